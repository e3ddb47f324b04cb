#pragma once

// The trace log's lines, written and read in this one place: the trace build writes them, vorn-probe
// --verify and the tests read them (or write them to make a log). Plain C++ without any call to the
// system, and nothing allocated on the write side, so that the trace build's calls can use it.
//
// A line: "<timestamp>-INFO -<thread>-<tag>-<microseconds> us-pid <process id> #<n>-<text>\r\n"
//   timestamp     "YYYY-MM-DD hh:mm:ss.mmm", local time
//   thread        the writing thread's id, in decimal, at least four digits (zeros in front)
//   tag           right-aligned in 20 characters: "DllMain" (attach, detach), "rules", "log" (the head of
//                 a restarted file) or the function called
//   microseconds  since the load, right-aligned in 10 characters; in file order they never go back
//   n             the line's number within its load, from 1 (the attach line), in file order; a
//                 restarted file's head line continues the count
//   text          the kind's own text (Format* below)
// Every text the trace build copies into a line (paths, module names, rules messages) is escaped
// (AppendEscaped): it holds no byte below 0x20, no 0x7F, no '"', and '\' only to start "\\", "\xHH"
// (the byte HH) or "\uXXXX" (the UTF-16 unit XXXX, for a character the code page cannot write). Its
// other bytes are in the code page the attach line states.

#include <cstddef>
#include <cstdint>

#include "BoundedText.h"

namespace tracelines {

constexpr std::size_t textCapacity = 1024;               // a kind's text, with its terminating zero
constexpr std::size_t lineCapacity = textCapacity + 160; // a whole line, with "\r\n" and the zero
constexpr std::size_t timestampLength = 23;
constexpr std::size_t tagWidth = 20;
constexpr std::size_t microsecondsWidth = 10;

constexpr char entryTag[] = "DllMain"; // the attach and detach lines
constexpr char rulesTag[] = "rules";
constexpr char restartTag[] = "log";

// A piece of a line being read: no copy, valid while the line is.
struct Span {
    const char* data;
    std::size_t length;
};

// ---- Writing ----

// The whole line, with its "\r\n", into out (room bytes, at least three); its length without the
// terminating zero. A text too long for the room is cut, the line end kept.
std::size_t FormatTraceLine(char* out, std::size_t room, const char* timestamp, std::uint32_t thread,
                            const char* tag, std::uint64_t microseconds, std::uint32_t processId,
                            std::uint64_t number, const char* text);

// Each kind's text, into out (room bytes, at least one, textCapacity enough); its length.

// "process attach: <build>, code page <cp>": the code page of every copied text of the load.
std::size_t FormatAttach(char* out, std::size_t room, const char* build, std::uint32_t codePage);

enum class End { freeLibrary, processExit };
enum class ExitState { neverCalled, calledLast, initAfterExit };

// "process detach: FreeLibrary, BT_Exit was called" and the like.
std::size_t FormatDetach(char* out, std::size_t room, End end, ExitState exitState);

struct CallFacts {
    Span site;              // escaped: "host.exe+0x1234", "0x10000000+0x1234", "0x00401234"
    bool answeredNothing;   // a function that returns nothing (BT_Exit)
    std::int32_t answer;    // otherwise
    std::uint32_t rule;     // the rule that affected the call, from 1; 0 for none
    std::uint32_t ruleLine; // its line in the rules file
    std::uint32_t delayMilliseconds;
};

// The words of a call line, in their order; FormatCall writes them and ReadLine takes them, so that a
// word is changed in one place (TraceLines.cpp).
struct CallWords {
    const char* site;          // before the call site
    const char* answered;      // after it, before the answer; the last one in the line
    const char* nothing;       // the answer of a function that returns nothing
    const char* productAnswer; // after the answer of a call no rule affected
    const char* byRule;        // before the number of the rule that affected it
    const char* ruleLine;      // before the rule's line
    const char* ruleLineEnd;   // after it
    const char* delay;         // before the delay, when there was one
    const char* delayUnit;     // after it
};
extern const CallWords callWords;

// A call line's text: the call site and the answer, as the words above put it.
std::size_t FormatCall(char* out, std::size_t room, const CallFacts& call);

enum class RulesState { inForce, noFile, notUsed };

struct RulesFacts {
    bool again;                    // "rules read again: " rather than "rules: "
    RulesState state;              //
    Span path;                     // escaped
    std::uint32_t ruleCount, seed; // inForce
    std::uint64_t size, hash;      // inForce: the file's bytes (ContentHash)
    Span why;                      // notUsed, escaped
};

// inForce: "rules: 2 rules from "<path>", seed 1, 345 bytes, hash 0x0123456789abcdef"
// noFile:  "rules: no file "<path>", every call gets the product's answer"
// notUsed: "rules: "<path>" not used, every call gets the product's answer: <why>"
std::size_t FormatRules(char* out, std::size_t room, const RulesFacts& rules);

// "log restarted: continues a load of <build>, code page <cp>, after <n> lines; rules in force: ...":
// rulesText is the load's latest rules text (FormatRules), or empty when it has none.
std::size_t FormatRestart(char* out, std::size_t room, const char* build, std::uint32_t codePage,
                          std::uint64_t linesBefore, const char* rulesText);

// Bytes escaped (AppendEscaped) into out (room bytes, at least one); its length.
std::size_t FormatEscaped(char* out, std::size_t room, const char* bytes, std::size_t length);

// The hash of a rules file's bytes that its rules line carries (64-bit FNV-1a).
std::uint64_t ContentHash(const char* bytes, std::size_t size);

// Appends bytes escaped, never cutting an escape: a text cut at the buffer's end stays readable.
template <typename Self> Self& AppendEscaped(BoundedText<Self>& text, const char* bytes, std::size_t length);
// Appends one UTF-16 unit, as itself when it is printable ASCII (escaped like any byte), else "\uXXXX".
template <typename Self> Self& AppendEscapedUnit(BoundedText<Self>& text, std::uint16_t unit);

// ---- Reading ----

enum class Kind { attach, detach, call, rules, restart, unreadable };

struct LineFacts {
    Kind kind;
    const char* why; // for unreadable, in words
    // Every line:
    Span timestamp;
    std::uint32_t thread;
    Span tag;
    std::uint64_t microseconds;
    std::uint32_t processId;
    std::uint64_t number;
    // attach, restart:
    Span build;
    std::uint32_t codePage;
    std::uint64_t linesBefore; // restart
    bool hasRules;             // restart: rules in force named
    // detach:
    End end;
    ExitState exitState;
    // call (the function is the tag):
    CallFacts call;
    // rules, and a restart's rules in force:
    RulesFacts rules;
};

// One line, without its "\r\n": its kind and facts, or unreadable with why. A line is read only when
// writing its facts gives back exactly its bytes: another wording, a field out of range or a broken
// escape is unreadable, never read as something else.
Kind ReadLine(const char* line, std::size_t length, LineFacts& facts);

// The bytes an escaped text stands for: runs of the code page's bytes and UTF-16 units, in order.
class Unescaped {
public:
    virtual void Bytes(const char* bytes, std::size_t length) = 0;
    virtual void Unit(std::uint16_t unit) = 0;

protected:
    ~Unescaped() = default;
};
// False, with nothing said, for a text that is not escaped as AppendEscaped writes.
bool Unescape(Span text, Unescaped& out);

// ---- Templates ----

namespace detail {
constexpr char hexDigits[] = "0123456789abcdef";
inline bool Plain(unsigned char byte) { return byte >= 0x20 && byte != 0x7F && byte != '"' && byte != '\\'; }
} // namespace detail

template <typename Self> Self& AppendEscaped(BoundedText<Self>& text, const char* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (detail::Plain(byte)) {
            if (text.Room() < 1)
                break;
            text.Append(bytes + i, 1);
        } else if (byte == '\\') {
            if (text.Room() < 2)
                break;
            text.Append("\\\\", 2);
        } else {
            if (text.Room() < 4)
                break;
            const char escape[] = {'\\', 'x', detail::hexDigits[byte >> 4], detail::hexDigits[byte & 15]};
            text.Append(escape, sizeof escape);
        }
    }
    return static_cast<Self&>(text);
}

template <typename Self> Self& AppendEscapedUnit(BoundedText<Self>& text, std::uint16_t unit)
{
    if (unit < 0x80) {
        const char byte = static_cast<char>(unit);
        return AppendEscaped(text, &byte, 1);
    }
    if (text.Room() < 6)
        return static_cast<Self&>(text);
    const char escape[] = {'\\',
                           'u',
                           detail::hexDigits[unit >> 12 & 15],
                           detail::hexDigits[unit >> 8 & 15],
                           detail::hexDigits[unit >> 4 & 15],
                           detail::hexDigits[unit & 15]};
    return text.Append(escape, sizeof escape);
}

} // namespace tracelines
