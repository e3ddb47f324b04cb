/*
 * Turns the child's findings into one-line messages and reads them back, each line being a kind's
 * word, a space and what it carries. Writers prefix a word from kindWords and readers match a
 * line's first word against the same table, so each table must follow its enumeration's order.
 * Steps also get a rank from ChildStepOrder, which lets the parent ignore a step line that does
 * not move forward.
 */
#include "ChildMessages.h"

#include <cstdlib>

namespace {

// One word a kind and a step, in the order of their enumerations.
constexpr const char* kindWords[] = {"step",       "loaded",  "loadfailed", "call",
                                     "unresolved", "problem", "crash"};
constexpr const char* stepWords[] = {"start", "load", "call", "after", "unload", "exit"};
constexpr const char* calling = "calling";
constexpr const char* other = "other";
constexpr const char* asExpectedWord = "ok";
constexpr const char* wrongWord = "wrong";

// Each enumeration ends with unknown, so its number is the count of real values: adding one
// without a word fails the build, though a change of order does not.
static_assert(sizeof kindWords / sizeof *kindWords == static_cast<int>(ChildKind::unknown),
              "a word for each kind");
static_assert(sizeof stepWords / sizeof *stepWords == static_cast<int>(ChildStepName::unknown),
              "a word for each step");

bool StartsWithWord(const std::string& text, const char* word)
{
    // The word must be followed by a space, so "okay x" does not start with "ok" but "ok x" does.
    const std::string prefix = std::string(word) + ' ';
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

const char* ChildKindWord(ChildKind kind)
{
    return kind == ChildKind::unknown ? "" : kindWords[static_cast<int>(kind)];
}

const char* ChildStepWord(ChildStepName step)
{
    return step == ChildStepName::unknown ? "" : stepWords[static_cast<int>(step)];
}

std::string ChildLine(ChildKind kind, const std::string& text) { return ChildKindWord(kind) + (' ' + text); }

std::string ChildStepLine(ChildStepName step, unsigned call)
{
    std::string text = ChildStepWord(step);
    if (step == ChildStepName::call)
        text += ' ' + std::to_string(call);
    return ChildLine(ChildKind::step, text);
}

std::string ChildCallLine(unsigned index, bool asExpected, const std::string& answer)
{
    return ChildLine(ChildKind::call,
                     std::to_string(index) + ' ' + (asExpected ? asExpectedWord : wrongWord) + ' ' + answer);
}

std::string ChildUnresolvedLine(unsigned index, const std::string& why)
{
    return ChildLine(ChildKind::unresolved, std::to_string(index) + ' ' + why);
}

std::string ChildCrashLine(bool onCallingThread, const std::string& exception)
{
    return ChildLine(ChildKind::crash, (onCallingThread ? calling : other) + (' ' + exception));
}

ChildMessage ReadChildMessage(const std::string& line)
{
    // Without a space, substr(0, npos) takes the whole line as the word and the text is empty:
    // "loaded" alone reads as kind loaded with text "".
    const std::string::size_type space = line.find(' ');
    const std::string word = line.substr(0, space);
    ChildMessage message{ChildKind::unknown, space == std::string::npos ? "" : line.substr(space + 1)};
    // No two words are equal, so at most one matches; a line of no known word stays unknown.
    for (int kind = 0; kind < static_cast<int>(ChildKind::unknown); ++kind) {
        if (word == kindWords[kind])
            message.kind = static_cast<ChildKind>(kind);
    }
    return message;
}

ChildStep ReadChildStep(const std::string& text)
{
    if (StartsWithWord(text, stepWords[static_cast<int>(ChildStepName::call)])) {
        // StartsWithWord proved a space, so digits points past it: "call 12" gives 5, two digits,
        // call 12; "call " is unknown, and so is "call 1234", which keeps atoi well within range.
        const std::string::size_type digits = text.find(' ') + 1;
        if (text.size() > digits && text.size() - digits <= 3 &&
            text.find_first_not_of("0123456789", digits) == std::string::npos)
            return ChildStep{ChildStepName::call, static_cast<unsigned>(std::atoi(text.c_str() + digits))};
        return ChildStep{ChildStepName::unknown, 0};
    }
    for (int step = 0; step < static_cast<int>(ChildStepName::unknown); ++step) {
        // Exact matches only, so "load x" is unknown; call was handled above since it needs an
        // index.
        if (step != static_cast<int>(ChildStepName::call) && text == stepWords[step])
            return ChildStep{static_cast<ChildStepName>(step), 0};
    }
    return ChildStep{ChildStepName::unknown, 0};
}

int ChildStepOrder(const ChildStep& step, unsigned calls)
{
    const int callCount = static_cast<int>(calls);
    switch (step.name) {
    case ChildStepName::start:
        return 0;
    case ChildStepName::load:
        return 1;
    case ChildStepName::call:
        // With 10 functions, call 3 ranks 5, after 12, unload 13, exit 14; call 10 ranks -1, never
        // later than any step, so the parent skips it.
        return step.call < calls ? 2 + static_cast<int>(step.call) : -1;
    case ChildStepName::after:
        return 2 + callCount;
    case ChildStepName::unload:
        return 3 + callCount;
    case ChildStepName::exit:
        return 4 + callCount;
    case ChildStepName::unknown:
        break;
    }
    return -1;
}

ChildCall ReadChildCall(ChildKind kind, const std::string& text)
{
    // "3 ok 42" gives index 3 and text "ok 42", then asExpected true and text "42". Text with no
    // space keeps its whole self.
    ChildCall call{static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10)), false,
                   text.substr(text.find(' ') + 1)};
    if (kind == ChildKind::call) {
        call.asExpected = StartsWithWord(call.text, asExpectedWord);
        call.text = call.text.substr(call.text.find(' ') + 1);
    }
    return call;
}

ChildCrash ReadChildCrash(const std::string& text)
{
    // Anything not starting with "other " counts as the calling thread.
    if (StartsWithWord(text, other))
        return ChildCrash{false, text.substr(text.find(' ') + 1)};
    return ChildCrash{true, text.substr(text.find(' ') + 1)};
}
