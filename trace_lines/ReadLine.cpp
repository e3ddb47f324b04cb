/*
 * Reads one trace line back into LineFacts. ReadLine first checks the raw bytes, then walks the
 * fixed head (timestamp, level, thread, tag, microseconds, process id and line number) with a
 * Cursor, and hands the rest to ReadText, which picks the kind from the tag and fills that kind's
 * facts. The parsers here accept some spellings the writer never produces, such as both plural
 * forms and leading zeros. A line is accepted only when Rewrite and FormatTraceLine, fed the facts
 * just read, give back the same bytes, so that last comparison rejects those spellings. Unescape
 * checks escaped text as AppendEscaped writes it and passes what it stands for to an Unescaped
 * sink.
 */
#include <cstring>

#include "TraceLines.h"

namespace tracelines {

namespace {

// A cursor over the line being read.
struct Cursor {
    // at moves forward only over matched text, while end stays the line's end; every step here
    // checks at against end before reading.
    const char* at;
    const char* end;

    // Advances past expected only when the rest of the line starts with all of it. On a mismatch
    // or too short a rest the cursor stays put, so alternatives can be tried in turn, as with "
    // rule from " and " rules from ".
    bool Take(const char* expected)
    {
        const std::size_t length = std::strlen(expected);
        if (static_cast<std::size_t>(end - at) < length || std::memcmp(at, expected, length) != 0)
            return false;
        at += length;
        return true;
    }

    bool AtEnd() const { return at == end; }

    // Decimal digits, at most maxDigits of them; false for none or more.
    bool Number(std::uint64_t& value, std::size_t maxDigits)
    {
        const char* first = at;
        value = 0;
        // With maxDigits 10, "4294967295" is read whole, while an eleventh digit returns false
        // with the cursor left inside the digits. Leading zeros count as digits and pass here.
        while (at < end && *at >= '0' && *at <= '9') {
            if (static_cast<std::size_t>(at - first) == maxDigits)
                return false;
            value = value * 10 + static_cast<std::uint64_t>(*at++ - '0');
        }
        return at != first;
    }

    bool Number32(std::uint32_t& value)
    {
        std::uint64_t wide = 0;
        // Ten digits can reach 9999999999, so the value is also held to the 32-bit maximum:
        // "4294967296" fails.
        if (!Number(wide, 10) || wide > 0xFFFFFFFFu)
            return false;
        value = static_cast<std::uint32_t>(wide);
        return true;
    }

    void Spaces()
    {
        while (at < end && *at == ' ')
            ++at;
    }

    // Up to the next '"', which escaped text never holds; false without one.
    bool Quoted(Span& span)
    {
        // The cursor stops on the quote, not past it, so the caller's next Take consumes the quote
        // together with the words that follow.
        const void* quote = std::memchr(at, '"', static_cast<std::size_t>(end - at));
        if (!quote)
            return false;
        span = Span{at, static_cast<std::size_t>(static_cast<const char*>(quote) - at)};
        at = static_cast<const char*>(quote);
        return true;
    }

    Span Rest()
    {
        const Span rest{at, static_cast<std::size_t>(end - at)};
        at = end;
        return rest;
    }
};

// An Unescaped sink that drops everything, so that Unescape serves only as a check of an escaped
// text.
class Discarded final : public Unescaped {
public:
    void Bytes(const char*, std::size_t) override {}
    void Unit(std::uint16_t) override {}
};

bool Escaped(Span text)
{
    Discarded nothing;
    return Unescape(text, nothing);
}

bool Equal(Span span, const char* text)
{
    return span.length == std::strlen(text) && std::memcmp(span.data, text, span.length) == 0;
}

bool ReadTimestamp(Cursor& line, Span& timestamp)
{
    // Only the shape is checked: each 'd' is any digit and every other character must be itself,
    // so digits that make no real time still pass.
    static const char shape[] = "dddd-dd-dd dd:dd:dd.ddd";
    if (static_cast<std::size_t>(line.end - line.at) < timestampLength)
        return false;
    for (std::size_t i = 0; i < timestampLength; ++i) {
        const char c = line.at[i];
        if (shape[i] == 'd' ? c < '0' || c > '9' : c != shape[i])
            return false;
    }
    timestamp = Span{line.at, timestampLength};
    line.at += timestampLength;
    return true;
}

// What a rules line says after "rules: " (and a restart's head after "rules in force: ").
bool ReadRulesBody(Cursor& text, RulesFacts& rules)
{
    // Every field is cleared first, so a body in one state leaves the other states' fields zero
    // and empty, and Rewrite writes from exactly these values.
    rules.ruleCount = rules.seed = 0;
    rules.size = rules.hash = 0;
    rules.path = rules.why = Span{nullptr, 0};
    // The three states are told apart by their first bytes: "no file \"", a bare quote, or else
    // the rule count's digits.
    if (text.Take("no file \"")) {
        rules.state = RulesState::noFile;
        return text.Quoted(rules.path) && text.Take("\", every call gets the product's answer") &&
               Escaped(rules.path);
    }
    if (text.Take("\"")) {
        rules.state = RulesState::notUsed;
        if (!text.Quoted(rules.path) || !text.Take("\" not used, every call gets the product's answer: "))
            return false;
        rules.why = text.Rest();
        return Escaped(rules.path) && Escaped(rules.why);
    }
    rules.state = RulesState::inForce;
    std::uint64_t hash = 0;
    // Both singular and plural words are taken here. The final rewrite rejects "1 rules" or "2
    // rule", since the writer picks the word by the count.
    if (!text.Number32(rules.ruleCount) || !(text.Take(" rule from \"") || text.Take(" rules from \"")) ||
        !text.Quoted(rules.path) || !text.Take("\", seed ") || !text.Number32(rules.seed) ||
        !text.Take(", ") || !text.Number(rules.size, 19) ||
        !(text.Take(" byte, hash 0x") || text.Take(" bytes, hash 0x")))
        return false;
    // Exactly sixteen lowercase hex digits are required, as AppendHash writes them; an uppercase
    // digit or a shorter hash fails. For "0x00000000000000ff" the hash ends as 255.
    for (int i = 0; i < 16; ++i, ++text.at) {
        if (text.AtEnd())
            return false;
        const char c = *text.at;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        hash = hash << 4 | static_cast<std::uint64_t>(digit);
    }
    rules.hash = hash;
    return Escaped(rules.path);
}

// Returns nullptr when the text matched its kind's words, and otherwise the reason the line is
// unreadable. The kind is set before the words are checked.
const char* ReadText(Cursor& text, LineFacts& facts)
{
    const char* const unknown = "unknown wording";
    if (Equal(facts.tag, entryTag) && text.Take("process attach: ")) {
        facts.kind = Kind::attach;
        const Span rest = text.Rest();
        const char* const codePageWord = ", code page ";
        const char* found = nullptr;
        // The last ", code page " is taken, since the build text before it may hold those words
        // while the number after it cannot.
        for (const char* at = rest.data; at + std::strlen(codePageWord) <= rest.data + rest.length; ++at)
            if (std::memcmp(at, codePageWord, std::strlen(codePageWord)) == 0)
                found = at;
        if (!found)
            return unknown;
        facts.build = Span{rest.data, static_cast<std::size_t>(found - rest.data)};
        Cursor codePage{found + std::strlen(codePageWord), rest.data + rest.length};
        return codePage.Number32(facts.codePage) && codePage.AtEnd() ? nullptr : unknown;
    }
    if (Equal(facts.tag, entryTag) && text.Take("process detach: ")) {
        facts.kind = Kind::detach;
        if (text.Take("FreeLibrary, "))
            facts.end = End::freeLibrary;
        else if (text.Take("process exit, "))
            facts.end = End::processExit;
        else
            return unknown;
        if (text.Take("BT_Exit was not called"))
            facts.exitState = ExitState::neverCalled;
        else if (text.Take("BT_Exit was called"))
            facts.exitState = ExitState::calledLast;
        else if (text.Take("BT_Init was called again after the last BT_Exit"))
            facts.exitState = ExitState::initAfterExit;
        else
            return unknown;
        return text.AtEnd() ? nullptr : unknown;
    }
    if (Equal(facts.tag, rulesTag)) {
        facts.kind = Kind::rules;
        facts.rules.again = text.Take("rules read again: ");
        if (!facts.rules.again && !text.Take("rules: "))
            return unknown;
        return ReadRulesBody(text, facts.rules) && text.AtEnd() ? nullptr : unknown;
    }
    if (Equal(facts.tag, restartTag)) {
        facts.kind = Kind::restart;
        if (!text.Take("log restarted: continues a load of "))
            return unknown;
        const char* const codePageWord = ", code page ";
        const char* at = text.at;
        // Here the first ", code page " is taken, since the rules text that can follow the code
        // page, path included, may hold the same words.
        while (at + std::strlen(codePageWord) <= text.end &&
               std::memcmp(at, codePageWord, std::strlen(codePageWord)))
            ++at;
        if (at + std::strlen(codePageWord) > text.end)
            return unknown;
        facts.build = Span{text.at, static_cast<std::size_t>(at - text.at)};
        text.at = at + std::strlen(codePageWord);
        if (!text.Number32(facts.codePage) || !text.Take(", after ") || !text.Number(facts.linesBefore, 19) ||
            !(text.Take(" lines") || text.Take(" line")))
            return unknown;
        // The rules in force are optional. Take advances only on a match, so a line that ends
        // after " lines" reads with hasRules false.
        facts.hasRules = text.Take("; rules in force: ");
        if (facts.hasRules && !ReadRulesBody(text, facts.rules))
            return unknown;
        return text.AtEnd() ? nullptr : unknown;
    }
    // Any other tag is a function's call line; whether the function is known is the reader's question.
    facts.kind = Kind::call;
    const CallWords& words = callWords;
    if (!text.Take(words.site))
        return unknown;
    // The site is copied text: the last "-answered " starts what follows it, which holds none.
    const std::size_t answeredLength = std::strlen(words.answered);
    const char* answered = nullptr;
    for (const char* at = text.at; at + answeredLength <= text.end; ++at)
        if (std::memcmp(at, words.answered, answeredLength) == 0)
            answered = at;
    if (!answered)
        return unknown;
    CallFacts& call = facts.call;
    call = CallFacts{Span{text.at, static_cast<std::size_t>(answered - text.at)}, false, 0, 0, 0, 0};
    // A site that fails the escape check gets its own reason rather than the general one.
    if (!Escaped(call.site))
        return "a broken escape in the call site";
    text.at = answered + answeredLength;
    if (text.Take(words.nothing)) {
        call.answeredNothing = true;
    } else {
        const bool negative = text.Take("-");
        std::uint64_t magnitude = 0;
        // The magnitude's limit depends on the sign: "-2147483648" is accepted, but "2147483648"
        // is not.
        if (!text.Number(magnitude, 10) || magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu))
            return unknown;
        call.answer =
            negative ? static_cast<std::int32_t>(0 - magnitude) : static_cast<std::int32_t>(magnitude);
    }
    // A product answer leaves rule at 0, which is what makes FormatCall choose the product's words
    // again in the rewrite.
    if (text.Take(words.productAnswer))
        return text.AtEnd() ? nullptr : unknown;
    // Rule 0 means no rule, so a 0 after " by rule " is refused.
    if (!text.Take(words.byRule) || !text.Number32(call.rule) || call.rule == 0 ||
        !text.Take(words.ruleLine) || !text.Number32(call.ruleLine) || !text.Take(words.ruleLineEnd))
        return unknown;
    // The delay is optional. An "after 0 ms" reads here, but FormatCall writes a delay only above
    // zero, so the rewrite drops it and the line is refused.
    if (text.Take(words.delay) && (!text.Number32(call.delayMilliseconds) || !text.Take(words.delayUnit)))
        return unknown;
    return text.AtEnd() ? nullptr : unknown;
}

// The kind's text the facts give, as the writer writes it.
std::size_t Rewrite(const LineFacts& facts, char* out, std::size_t room)
{
    // Dispatches to the Format* function for the kind that was read; unreadable gives an empty
    // text.
    switch (facts.kind) {
    case Kind::attach:
    case Kind::restart: {
        char build[textCapacity];
        // The build span is copied into a NUL-terminated buffer for the Format* functions, cut to
        // textCapacity - 1 bytes.
        const std::size_t length = facts.build.length < sizeof build ? facts.build.length : sizeof build - 1;
        std::memcpy(build, facts.build.data, length);
        build[length] = '\0';
        if (facts.kind == Kind::attach)
            return FormatAttach(out, room, build, facts.codePage);
        // The rules are formatted in full, with "rules: " included, because FormatRestart keeps
        // only what follows the first ": ". Here again is false, since ReadLine cleared facts and
        // the restart path never sets it.
        char rules[textCapacity] = "";
        if (facts.hasRules)
            FormatRules(rules, sizeof rules, facts.rules);
        return FormatRestart(out, room, build, facts.codePage, facts.linesBefore, rules);
    }
    case Kind::detach:
        return FormatDetach(out, room, facts.end, facts.exitState);
    case Kind::call:
        return FormatCall(out, room, facts.call);
    case Kind::rules:
        return FormatRules(out, room, facts.rules);
    case Kind::unreadable:
        break;
    }
    return 0;
}

Kind Unreadable(LineFacts& facts, const char* why)
{
    facts.kind = Kind::unreadable;
    facts.why = why;
    return Kind::unreadable;
}

} // namespace

Kind ReadLine(const char* line, std::size_t length, LineFacts& facts)
{
    // facts is reset first, so fields a kind does not use stay zero and empty for Rewrite.
    facts = LineFacts{};
    // Every byte is checked before parsing, so no later step meets a NUL or a control byte; a tab,
    // for one, ends the read here.
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(line[i]);
        if (byte == 0)
            return Unreadable(facts, "a NUL byte inside the line");
        if (byte < 0x20 || byte == 0x7F)
            return Unreadable(facts, "a control character inside the line");
    }
    // The line, its "\r\n" and the terminating zero must all fit lineCapacity, so at most
    // lineCapacity - 3 bytes are read.
    if (length + 3 > lineCapacity)
        return Unreadable(facts, "longer than any line the trace build writes");
    Cursor cursor{line, line + length};
    if (!ReadTimestamp(cursor, facts.timestamp) || !cursor.Take("-INFO -"))
        return Unreadable(facts, "not a trace line (no timestamp and level)");
    std::uint64_t thread = 0;
    // Up to twenty digits are taken, then the value is held to 32 bits. The writer's leading zeros
    // ("0042") pass here, and the rewrite checks their count.
    if (!cursor.Number(thread, 20) || !cursor.Take("-"))
        return Unreadable(facts, "no thread id");
    if (thread > 0xFFFFFFFFu)
        return Unreadable(facts, "a thread id past 32 bits");
    facts.thread = static_cast<std::uint32_t>(thread);
    // The writer right-aligns the tag with spaces, which are skipped before its letters, digits
    // and underscores.
    cursor.Spaces();
    const char* tag = cursor.at;
    while (!cursor.AtEnd() &&
           ((*cursor.at >= 'A' && *cursor.at <= 'Z') || (*cursor.at >= 'a' && *cursor.at <= 'z') ||
            (*cursor.at >= '0' && *cursor.at <= '9') || *cursor.at == '_'))
        ++cursor.at;
    facts.tag = Span{tag, static_cast<std::size_t>(cursor.at - tag)};
    if (facts.tag.length == 0 || !cursor.Take("-"))
        return Unreadable(facts, "no tag");
    cursor.Spaces();
    // The microseconds are right-aligned with spaces as well, hence the second skip.
    if (!cursor.Number(facts.microseconds, 19) || !cursor.Take(" us-"))
        return Unreadable(facts, "no microseconds, or more than 19 digits of them");
    // Line numbers start at 1, so 0 is refused.
    if (!cursor.Take("pid ") || !cursor.Number32(facts.processId) || !cursor.Take(" #") ||
        !cursor.Number(facts.number, 19) || facts.number == 0 || !cursor.Take("-"))
        return Unreadable(facts, "no process id and line number");
    // A non-null result is the reason ReadText gives for refusing the kind's text.
    if (const char* why = ReadText(cursor, facts))
        return Unreadable(facts, why);

    // Read only when the facts give back the very bytes: no second spelling of any field.
    char tagText[lineCapacity];
    std::memcpy(tagText, facts.tag.data, facts.tag.length);
    tagText[facts.tag.length] = '\0';
    char timestamp[timestampLength + 1];
    std::memcpy(timestamp, facts.timestamp.data, timestampLength);
    timestamp[timestampLength] = '\0';
    char text[textCapacity + 1];
    // Rewrite gets one byte more than textCapacity. A text that fills the whole buffer may have
    // been cut, so such a line is refused below.
    const std::size_t textLength = Rewrite(facts, text, sizeof text);
    char again[lineCapacity + 1];
    const std::size_t againLength = FormatTraceLine(again, sizeof again, timestamp, facts.thread, tagText,
                                                    facts.microseconds, facts.processId, facts.number, text);
    // FormatTraceLine appends "\r\n", hence length + 2. Matching the first length bytes then shows
    // every field was written back exactly as it was read.
    if (textLength + 1 >= sizeof text || againLength != length + 2 || std::memcmp(again, line, length) != 0)
        return Unreadable(facts, "not in the trace build's own spelling");
    return facts.kind;
}

bool Unescape(Span text, Unescaped& out)
{
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    // run marks the start of the bytes not yet passed on. Each escape first flushes the run before
    // it, and the tail is flushed after the loop.
    const char* run = text.data;
    const char* end = text.data + text.length;
    for (const char* at = text.data; at < end;) {
        const unsigned char byte = static_cast<unsigned char>(*at);
        // A '"' or a control byte never appears in escaped text, so either one ends the check with
        // false.
        if (byte < 0x20 || byte == 0x7F || byte == '"')
            return false;
        if (byte != '\\') {
            ++at;
            continue;
        }
        out.Bytes(run, static_cast<std::size_t>(at - run));
        // "\\\\" stands for one backslash, passed on from the escape's first byte.
        if (end - at >= 2 && at[1] == '\\') {
            out.Bytes(at, 1);
            at += 2;
        } else if (end - at >= 4 && at[1] == 'x' && hex(at[2]) >= 0 && hex(at[3]) >= 0) {
            const char value = static_cast<char>(hex(at[2]) << 4 | hex(at[3]));
            // Only what the writer escapes: a byte it writes as itself has one spelling.
            if (detail::Plain(static_cast<unsigned char>(value)) || value == '\\')
                return false;
            out.Bytes(&value, 1);
            at += 4;
        } else if (end - at >= 6 && at[1] == 'u' && hex(at[2]) >= 0 && hex(at[3]) >= 0 && hex(at[4]) >= 0 &&
                   hex(at[5]) >= 0) {
            const std::uint16_t unit =
                static_cast<std::uint16_t>(hex(at[2]) << 12 | hex(at[3]) << 8 | hex(at[4]) << 4 | hex(at[5]));
            if (unit < 0x80)
                return false;
            out.Unit(unit);
            at += 6;
        } else {
            // Any other backslash fails, including one at the text's end or one before too short
            // an escape.
            return false;
        }
        run = at;
    }
    out.Bytes(run, static_cast<std::size_t>(end - run));
    return true;
}

} // namespace tracelines
