/*
 * Writes the trace log's lines. Each kind's Format* function builds its text into a caller's
 * buffer through Out, and FormatTraceLine puts the fixed head before that text and the line end
 * after it. Copied texts (the call site and a rules path or message) are cut by Cut before the
 * fixed words that follow them, so those words stay on the line. ReadLine writes each line's facts
 * back through these same functions, so changing a word or a width here changes what ReadLine
 * accepts.
 */
#include "TraceLines.h"

#include <cstring>

namespace tracelines {

namespace {

// The concrete BoundedText type that every function here writes through, over a caller's buffer of
// the given size.
class Out : public BoundedText<Out> {
public:
    Out(char* buffer, std::size_t size) : BoundedText(buffer, size) {}
};

// The hash as sixteen hexadecimal digits after "0x", so that its width never varies.
Out& AppendHash(Out& out, std::uint64_t hash)
{
    // Digits are taken from the top nibble down, so 0xff gives "0x00000000000000ff", the fixed
    // sixteen digits the reader requires.
    char digits[18] = {'0', 'x'};
    for (int i = 0; i < 16; ++i)
        digits[2 + i] = detail::hexDigits[hash >> (60 - 4 * i) & 15];
    return out.Append(digits, sizeof digits);
}

// A span with no data, such as a cleared path or message, appends nothing.
Out& AppendSpan(Out& out, Span span) { return span.data ? out.Append(span.data, span.length) : out; }

// Escaped text cut to at most most bytes, never inside an escape, so that the fixed words after it
// always fit the line and the cut text stays readable.
Span Cut(Span text, std::size_t most)
{
    if (!text.data || text.length <= most)
        return text;
    std::size_t length = 0;
    while (length < most) {
        // A backslash as the text's last byte counts as a single byte.
        const std::size_t step = text.data[length] != '\\'      ? 1
                                 : length + 1 >= text.length    ? 1
                                 : text.data[length + 1] == 'x' ? 4
                                 : text.data[length + 1] == 'u' ? 6
                                                                : 2;
        if (length + step > most)
            break;
        length += step;
    }
    return Span{text.data, length};
}

// The most a copied text takes of a line: the call site, or a rules line's path and message.
constexpr std::size_t siteMost = 768;
// Even at these limits, a path of 480 bytes and a message of 320 together stay below
// textCapacity's 1024.
constexpr std::size_t pathMost = 480;
constexpr std::size_t whyMost = 320;

} // namespace

std::size_t FormatTraceLine(char* out, std::size_t room, const char* timestamp, std::uint32_t thread,
                            const char* tag, std::uint64_t microseconds, std::uint32_t processId,
                            std::uint64_t number, const char* text)
{
    // Written short of the line end's two bytes, which always follow.
    Out line(out, room - 2);
    line.Append(timestamp, timestampLength).Append("-INFO -");
    // Padded with one append each: this runs for every line, while the thread writing holds the turn.
    static constexpr char zeros[] = "0000";
    static constexpr char spaces[] = "                    ";
    static_assert(sizeof spaces - 1 == tagWidth, "a tag is padded to its width");
    char digits[16];
    Out threadField(digits, sizeof digits);
    threadField.AppendNumber(thread);
    const std::size_t threadLength = threadField.Length();
    // The thread field is padded with zeros to four digits, so thread 42 gives "0042"; five or
    // more digits go out unpadded.
    if (threadLength < sizeof zeros - 1)
        line.Append(zeros, sizeof zeros - 1 - threadLength);
    line.Append(threadField.Get(), threadLength).Append("-");
    // A tag of 20 characters or more gets no spaces, while "rules" gets 15.
    const std::size_t tagLength = std::strlen(tag);
    if (tagLength < tagWidth)
        line.Append(spaces, tagWidth - tagLength);
    line.Append(tag, tagLength)
        .Append("-")
        .AppendNumber(microseconds, microsecondsWidth)
        .Append(" us-pid ")
        .AppendNumber(processId)
        .Append(" #")
        .AppendNumber(number)
        .Append("-")
        .Append(text);
    std::size_t length = line.Length();
    // The line end is written after whatever the bounded text kept, so even a cut line ends in
    // "\r\n".
    out[length++] = '\r';
    out[length++] = '\n';
    out[length] = '\0';
    return length;
}

std::size_t FormatAttach(char* out, std::size_t room, const char* build, std::uint32_t codePage)
{
    Out text(out, room);
    text.Append("process attach: ").Append(build).Append(", code page ").AppendNumber(codePage);
    return text.Length();
}

std::size_t FormatDetach(char* out, std::size_t room, End end, ExitState exitState)
{
    Out text(out, room);
    // Any end other than processExit writes FreeLibrary.
    text.Append(end == End::processExit ? "process detach: process exit, " : "process detach: FreeLibrary, ");
    switch (exitState) {
    case ExitState::neverCalled:
        text.Append("BT_Exit was not called");
        break;
    case ExitState::calledLast:
        text.Append("BT_Exit was called");
        break;
    case ExitState::initAfterExit:
        text.Append("BT_Init was called again after the last BT_Exit");
        break;
    }
    return text.Length();
}

// "called from host.exe+0x1234-answered 1, the product's answer",
// "called from host.exe+0x1234-answered 0 by rule 1 (line 2) after 5 ms".
const CallWords callWords = {
    "called from ", "-answered ", "nothing", ", the product's answer", " by rule ", " (line ", ")",
    " after ",      " ms",
};

std::size_t FormatCall(char* out, std::size_t room, const CallFacts& call)
{
    Out text(out, room);
    text.Append(callWords.site);
    AppendSpan(text, Cut(call.site, siteMost)).Append(callWords.answered);
    if (call.answeredNothing)
        text.Append(callWords.nothing);
    else
        text.AppendSigned(call.answer);
    // Rule 0 stands for no rule: the product's answer words end the line, and any delay is left
    // out.
    if (call.rule == 0)
        return text.Append(callWords.productAnswer).Length();
    text.Append(callWords.byRule)
        .AppendNumber(call.rule)
        .Append(callWords.ruleLine)
        .AppendNumber(call.ruleLine)
        .Append(callWords.ruleLineEnd);
    // A delay of zero writes no delay words, and the reader takes their absence as no delay.
    if (call.delayMilliseconds > 0)
        text.Append(callWords.delay).AppendNumber(call.delayMilliseconds).Append(callWords.delayUnit);
    return text.Length();
}

namespace {

// The rules text without its "rules: " or "rules read again: ", which a restarted file's head repeats.
Out& AppendRulesBody(Out& text, const RulesFacts& rules)
{
    switch (rules.state) {
    case RulesState::inForce:
        // The singular is chosen only for exactly 1, both for this count and for the size below.
        // The reader takes either word and relies on this choice in its rewrite.
        text.AppendNumber(rules.ruleCount).Append(rules.ruleCount == 1 ? " rule from \"" : " rules from \"");
        AppendSpan(text, Cut(rules.path, pathMost)).Append("\", seed ").AppendNumber(rules.seed).Append(", ");
        text.AppendNumber(rules.size).Append(rules.size == 1 ? " byte, hash " : " bytes, hash ");
        return AppendHash(text, rules.hash);
    case RulesState::noFile:
        text.Append("no file \"");
        return AppendSpan(text, Cut(rules.path, pathMost)).Append("\", every call gets the product's answer");
    case RulesState::notUsed:
        text.Append("\"");
        AppendSpan(text, Cut(rules.path, pathMost))
            .Append("\" not used, every call gets the product's answer: ");
        return AppendSpan(text, Cut(rules.why, whyMost));
    }
    return text;
}

} // namespace

std::size_t FormatRules(char* out, std::size_t room, const RulesFacts& rules)
{
    Out text(out, room);
    text.Append(rules.again ? "rules read again: " : "rules: ");
    return AppendRulesBody(text, rules).Length();
}

std::size_t FormatRestart(char* out, std::size_t room, const char* build, std::uint32_t codePage,
                          std::uint64_t linesBefore, const char* rulesText)
{
    Out text(out, room);
    text.Append("log restarted: continues a load of ")
        .Append(build)
        .Append(", code page ")
        .AppendNumber(codePage)
        .Append(", after ")
        .AppendNumber(linesBefore)
        .Append(linesBefore == 1 ? " line" : " lines");
    // rulesText starts with "rules: " or "rules read again: ", and the first ':' lies inside that
    // prefix, so body + 2 is the body after it. An empty rulesText has no ':' and adds nothing.
    const char* body = rulesText ? std::strchr(rulesText, ':') : nullptr;
    if (body && body[1] == ' ')
        text.Append("; rules in force: ").Append(body + 2);
    return text.Length();
}

std::size_t FormatEscaped(char* out, std::size_t room, const char* bytes, std::size_t length)
{
    Out text(out, room);
    return AppendEscaped(text, bytes, length).Length();
}

std::uint64_t ContentHash(const char* bytes, std::size_t size)
{
    // Each byte is XORed in and then multiplied, so an empty input returns the starting value
    // unchanged.
    std::uint64_t hash = 14695981039346656037u; // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211u;
    return hash;
}

} // namespace tracelines
