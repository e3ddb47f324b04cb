/*
 * Reads a rule file into caller-supplied arrays, reports each faulty line through a callback, and
 * later decides at call time which rule, if any, affects a call. Parser::Run checks the whole file
 * and splits it into lines at LF. ReadLine checks each line's encoding, drops any comment, splits
 * the line into fields at spaces and tabs, and hands it to the seed, expectation or rule reader by
 * its first field. A line with a fault is reported once and left out. RuleSet::Create copies the
 * kept rules and builds, for each function, a list of its rules in file order. RuleSet::Decide
 * walks that list, using only atomic counters and a draw computed from position, so concurrent
 * callers share no other state.
 */
#include "Rules.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "BoundedText.h"

namespace rules {

namespace {

// The most digits a number may have after its leading zeros: those of the largest bound, 4294967295.
constexpr std::size_t maxNumberDigits = 10;

// A piece of text: bytes [begin, end).
struct Span {
    const char* begin;
    const char* end;

    std::size_t Size() const { return static_cast<std::size_t>(end - begin); }
    bool Is(const char* word) const
    {
        // The lengths must be equal and the bytes identical, so "seeds" or "Seed" never matches
        // the word "seed".
        return std::strlen(word) == Size() && std::memcmp(begin, word, Size()) == 0;
    }
};

// A message in a caller's buffer, with the rules' own kinds of text.
class Text : public BoundedText<Text> {
public:
    using BoundedText::BoundedText;

    // A piece of the file in quotes, at most 40 bytes of it; bytes outside printable ASCII as \xHH.
    Text& AppendQuoted(Span span)
    {
        Append("\"");
        // Only the first 40 bytes are shown: a 50-byte field prints 40 bytes followed by an
        // ellipsis before the closing quote.
        const std::size_t shown = span.Size() > 40 ? 40 : span.Size();
        for (std::size_t i = 0; i < shown; ++i) {
            const unsigned char c = static_cast<unsigned char>(span.begin[i]);
            // Tabs, control bytes and every byte of a multibyte UTF-8 character are escaped, so a
            // message never carries raw non-ASCII text.
            if (c >= 0x20 && c < 0x7F) {
                const char plain = static_cast<char>(c);
                Append(&plain, 1);
            } else {
                // The high nibble comes first, then the low one: a tab (byte 9) becomes \x09.
                const char escaped[] = {'\\', 'x', "0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 15]};
                Append(escaped, sizeof escaped);
            }
        }
        return Append(shown < span.Size() ? "...\"" : "\"");
    }
    // A probability in billionths as a decimal: 100000000 as "0.1".
    Text& AppendProbability(std::uint32_t billionths)
    {
        // With certain as one whole in billionths, the whole part of a stored probability is 0 or
        // 1.
        AppendNumber(billionths / certain);
        std::uint32_t fraction = billionths % certain;
        if (fraction == 0)
            return *this;
        // The buffer holds the point and at most nine digits, one for each division of scale from
        // certain / 10 down to 1.
        char digits[10] = {'.'};
        std::size_t length = 1;
        // The loop stops once the fraction is used up, so trailing zeros never appear: 250000000
        // writes 2, leaves 50000000, writes 5, leaves 0, and yields ".25".
        for (std::uint32_t scale = certain / 10; scale > 0 && fraction > 0; scale /= 10) {
            digits[length++] = static_cast<char>('0' + fraction / scale);
            fraction %= scale;
        }
        return Append(digits, length);
    }
};

// Where a line starts, for the column of any byte in it.
struct Line {
    std::uint32_t number;
    const char* begin;

    // Characters before position, plus one: the bytes that do not continue a UTF-8 sequence.
    std::uint32_t Column(const char* position) const
    {
        // Only lead bytes and ASCII bytes advance the column, so in a line starting "é=" the two
        // bytes of é count once and '=' is at column 2.
        std::uint32_t column = 1;
        for (const char* c = begin; c < position; ++c)
            if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80)
                ++column;
        return column;
    }
};

// Holds one pass over a file: Run feeds each line to ReadLine, which dispatches to ReadSeed,
// ReadExpectation, MeantSeed or ReadRule. result collects the counts and the seed. Rules go into
// the caller's array up to capacity, and expectations into the public array when one is set before
// Run.
class Parser {
public:
    Parser(const Function* functions, std::size_t functionCount, Rule* rules, std::size_t capacity,
           ErrorHandler onError, void* context)
        : functions(functions), functionCount(functionCount), rules(rules), capacity(capacity),
          onError(onError), context(context)
    {
    }

    // The two whole-file checks come before any line is read, so an oversized or UTF-16 file
    // yields a single error and no rules.
    Parsed Run(const char* text, std::size_t size)
    {
        if (size > maxFileBytes) {
            Error error{0, 0, {}};
            Text(error.what, sizeof error.what)
                .Append("the file is larger than ")
                .AppendNumber(maxFileBytes)
                .Append(" bytes");
            Report(error);
            return result;
        }
        // Without this check, UTF-16 text would give a NUL error on nearly every line rather than
        // one useful message.
        if (LooksUtf16(text, size)) {
            Error error{1, 1, {}};
            Text(error.what, sizeof error.what)
                .Append("the file is UTF-16 text (Notepad's \"Unicode\"): save it as UTF-8");
            Report(error);
            return result;
        }
        const char* end = text + size;
        const char* position = text;
        // A UTF-8 byte order mark is skipped, so it never becomes part of the first line's first
        // field or its columns.
        if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)
            position += 3;
        // A last line without an LF is still read. A file ending in LF gets no extra empty line,
        // because position then equals end.
        for (std::uint32_t number = 1; position < end; ++number) {
            const char* lineEnd = static_cast<const char*>(std::memchr(position, '\n', end - position));
            const char* next = lineEnd ? lineEnd + 1 : end;
            if (!lineEnd)
                lineEnd = end;
            // Only the single CR directly before the LF, or before the end of the file, is
            // dropped. Any other CR stays in the line for ReadLine to report.
            if (lineEnd > position && lineEnd[-1] == '\r')
                --lineEnd;
            ReadLine(Line{number, position}, Span{position, lineEnd});
            position = next;
        }
        return result;
    }

private:
    void Report(const Error& error)
    {
        // Errors are counted even with no handler, so a caller passing a null onError still learns
        // from errorCount that the file had faults.
        ++result.errorCount;
        if (onError)
            onError(context, error);
    }

    // A UTF-16 byte order mark, or ASCII text in UTF-16: every second byte of the first character NUL.
    static bool LooksUtf16(const char* text, std::size_t size)
    {
        // Fewer than two bytes cannot show the pattern; a one-byte file is left to the line
        // checks.
        if (size < 2)
            return false;
        const unsigned char first = static_cast<unsigned char>(text[0]);
        const unsigned char second = static_cast<unsigned char>(text[1]);
        // This covers either byte order mark, or exactly one of the first two bytes being zero, as
        // in "A\0" or "\0A". Two zeros are left to the NUL check of the first line.
        return (first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF) ||
               ((first == 0) != (second == 0));
    }

    Error At(const Line& line, const char* position) const
    {
        // The message starts empty for the caller to fill through Text.
        return Error{line.number, line.Column(position), {}};
    }

    // The first byte that is not UTF-8 (or a NUL, which no text file holds), or null.
    static const char* FirstNonText(Span span, bool& nul)
    {
        const unsigned char* c = reinterpret_cast<const unsigned char*>(span.begin);
        const unsigned char* end = reinterpret_cast<const unsigned char*>(span.end);
        // The span is walked one whole sequence at a time, so a continuation byte met here has no
        // lead byte and falls to the final else.
        while (c < end) {
            if (*c == 0) {
                nul = true;
                return reinterpret_cast<const char*>(c);
            }
            std::size_t length = 0;
            std::uint32_t least = 0;
            std::uint32_t value = 0;
            if (*c < 0x80) {
                ++c;
                continue;
            } else if ((*c & 0xE0) == 0xC0) {
                // least is the smallest value that needs this many bytes; a smaller value written
                // this long is an overlong form.
                length = 2, least = 0x80, value = *c & 0x1F;
            } else if ((*c & 0xF0) == 0xE0) {
                length = 3, least = 0x800, value = *c & 0x0F;
            } else if ((*c & 0xF8) == 0xF0) {
                length = 4, least = 0x10000, value = *c & 0x07;
            } else {
                return reinterpret_cast<const char*>(c);
            }
            // A sequence cut off by the end of the span is reported at its lead byte.
            if (static_cast<std::size_t>(end - c) < length)
                return reinterpret_cast<const char*>(c);
            for (std::size_t i = 1; i < length; ++i) {
                if ((c[i] & 0xC0) != 0x80)
                    return reinterpret_cast<const char*>(c);
                // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC,
                // which is at least 0x800 and so accepted.
                value = value << 6 | (c[i] & 0x3F);
            }
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
            if (value < least || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
                return reinterpret_cast<const char*>(c);
            c += length;
        }
        return nullptr;
    }

    void ReadLine(const Line& line, Span content)
    {
        // Encoding is checked only up to the length limit, so NUL and non-UTF-8 faults are
        // reported before the length fault, and the scan stays bounded.
        const Span checked{content.begin,
                           content.Size() > maxLineBytes ? content.begin + maxLineBytes : content.end};
        bool nul = false;
        if (const char* bad = FirstNonText(checked, nul)) {
            Error error = At(line, bad);
            Text(error.what, sizeof error.what).Append(nul ? "a NUL byte" : "not UTF-8 text");
            return Report(error);
        }
        // Lines are split at LF and a CR before it is dropped: any CR left ended a line on its own.
        if (const void* cr = std::memchr(content.begin, '\r', content.Size())) {
            Error error = At(line, static_cast<const char*>(cr));
            Text(error.what, sizeof error.what)
                .Append("a line ends in CR alone: save the file with LF or CRLF line ends");
            return Report(error);
        }
        // The field array below is sized for maxLineBytes, so a longer line must stop here. The
        // error points at the first byte past the limit.
        if (content.Size() > maxLineBytes) {
            Error error = At(line, checked.end);
            Text(error.what, sizeof error.what)
                .Append("the line is longer than ")
                .AppendNumber(maxLineBytes)
                .Append(" bytes");
            return Report(error);
        }
        // A '#' anywhere, even inside a field, ends the line's content. Moving content.end also
        // makes "missing" errors point at the comment's start.
        if (const void* comment = std::memchr(content.begin, '#', content.Size()))
            content.end = static_cast<const char*>(comment);

        // Each field takes at least one byte plus a separator, so a line of L bytes has at most (L
        // + 1) / 2 fields, which this bound covers.
        Span fields[maxLineBytes / 2 + 1];
        std::size_t count = 0;
        for (const char* c = content.begin; c < content.end;) {
            if (*c == ' ' || *c == '\t') {
                ++c;
                continue;
            }
            const char* start = c;
            while (c < content.end && *c != ' ' && *c != '\t')
                ++c;
            fields[count++] = Span{start, c};
        }
        // Blank lines and lines holding only a comment produce nothing.
        if (count == 0)
            return;
        if (fields[0].Is("seed"))
            return ReadSeed(line, fields, count, content.end);
        if (fields[0].Is("expect"))
            return ReadExpectation(line, fields, count, content.end);
        // Near-misses of "seed" are caught before ReadRule, which would otherwise report them as
        // an unknown function.
        if (MeantSeed(line, fields, count))
            return;
        ReadRule(line, fields, count, content.end);
    }

    // "seed=42", "Seed 42", "SEED:42": a seed line written as a person might; says how it is written.
    bool MeantSeed(const Line& line, const Span* fields, std::size_t count)
    {
        const Span first = fields[0];
        if (first.Size() < 4)
            return false;
        // OR-ing 0x20 lowercases ASCII capitals, so "Seed" and "SEED" pass. Only 'S' and 's' map
        // to 's'.
        for (std::size_t i = 0; i < 4; ++i)
            if ((first.begin[i] | 0x20) != "seed"[i])
                return false;
        Span number{first.begin + 4, first.end};
        // The forms "seed=42" and "SEED:42" keep their number. A first field such as "seedCount"
        // continues with a letter and is left to ReadRule.
        if (number.Size() > 0 && (*number.begin == '=' || *number.begin == ':'))
            ++number.begin;
        else if (number.Size() > 0)
            return false; // a longer name, such as a function's
        // For "Seed 42", or "seed= 42" where the part after the punctuation is empty, the number
        // is taken from the next field.
        if (number.Size() == 0 && count > 1)
            number = fields[1];
        Error error = At(line, first.begin);
        Text text(error.what, sizeof error.what);
        text.AppendQuoted(first).Append(": write the seed as \"seed ");
        if (number.Size() == 0)
            text.Append("N");
        else
            text.Append(number.begin, number.Size() > 20 ? 20 : number.Size());
        text.Append("\", a small s and a space before the number");
        Report(error);
        return true;
    }

    // A whole number in [least, most], in decimal digits only, with any number of leading zeros.
    static bool ReadNumber(Span span, std::uint64_t least, std::uint64_t most, std::uint64_t& value)
    {
        // An empty span, such as the value in "after=", is no number.
        if (span.Size() == 0)
            return false;
        // A sign or any other non-digit fails the whole span.
        value = 0;
        std::size_t significant = 0;
        for (const char* c = span.begin; c < span.end; ++c) {
            if (*c < '0' || *c > '9')
                return false;
            // Past the digits of the largest bound the value is out of range, and would overflow.
            if ((value != 0 || *c != '0') && ++significant > maxNumberDigits)
                return false;
            value = value * 10 + static_cast<std::uint64_t>(*c - '0');
        }
        return value >= least && value <= most;
    }

    void ReadSeed(const Line& line, const Span* fields, std::size_t count, const char* end)
    {
        std::uint64_t value = 0;
        // Extra fields are reported before the number is checked, so "seed x y" names y rather
        // than x.
        if (count > 2) {
            Error error = At(line, fields[2].begin);
            Text(error.what, sizeof error.what)
                .Append("unexpected ")
                .AppendQuoted(fields[2])
                .Append(" after the seed");
            return Report(error);
        }
        if (count < 2 || !ReadNumber(fields[1], 0, 0xFFFFFFFFu, value)) {
            // With no number, the error points at the end of the line's content.
            Error error = At(line, count < 2 ? end : fields[1].begin);
            Text(error.what, sizeof error.what).Append("seed takes a whole number from 0 to 4294967295");
            return Report(error);
        }
        // A second seed is an error even when it repeats the first value; the first one stays in
        // force.
        if (seedLine != 0) {
            Error error = At(line, fields[0].begin);
            Text(error.what, sizeof error.what)
                .Append("a second seed (the first is on line ")
                .AppendNumber(seedLine)
                .Append(")");
            return Report(error);
        }
        // seedLine stays 0 until a seed is read, because line numbers start at 1. Without a seed
        // line, result.seed keeps defaultSeed.
        seedLine = line.number;
        result.seed = static_cast<std::uint32_t>(value);
    }

    // '*' matches any run of characters, every other character itself. Greedy, going back only to
    // the last star: time linear in the two lengths whatever the pattern, so no pattern can hang.
    static bool Matches(const char* pattern, const char* patternEnd, const char* name)
    {
        const char* star = nullptr;
        const char* resume = nullptr;
        // The name is NUL-terminated, while the pattern is a span with no terminator, so every
        // read of the pattern is checked against patternEnd.
        while (*name) {
            // Tracing "a*c" against "abbc": 'a' matches, the star records "bbc", and each mismatch
            // at 'b' retries from one character further on, until 'c' meets 'c'.
            if (pattern < patternEnd && *pattern == '*') {
                star = pattern++;
                resume = name;
            } else if (pattern < patternEnd && *pattern == *name) {
                ++pattern;
                ++name;
            } else if (star) {
                pattern = star + 1;
                name = ++resume;
            } else {
                return false;
            }
        }
        // Trailing stars match nothing, so "ab*" matches "ab".
        while (pattern < patternEnd && *pattern == '*')
            ++pattern;
        return pattern == patternEnd;
    }

    // The answer field: "-", a signed 32-bit decimal, or 0x and up to eight hexadecimal digits.
    static bool ReadAnswer(Span span, Rule& rule)
    {
        // The assignment yields true, so "-" reads as a valid answer that keeps the function's
        // own.
        if (span.Is("-"))
            return rule.keepsAnswer = true;
        rule.keepsAnswer = false;
        const char* c = span.begin;
        // A bare "0x" is too short for this branch and then fails as a decimal at 'x'.
        if (span.Size() > 2 && c[0] == '0' && (c[1] == 'x' || c[1] == 'X')) {
            // Leading zeros are skipped but the last digit is kept, so "0x000" reads 0 and
            // "0x00000000FF" passes the eight-digit limit.
            for (c += 2; c + 1 < span.end && *c == '0';)
                ++c;
            if (span.end - c > 8)
                return false;
            std::uint32_t value = 0;
            for (; c < span.end; ++c) {
                const char d = *c;
                const int digit = d >= '0' && d <= '9'   ? d - '0'
                                  : d >= 'a' && d <= 'f' ? d - 'a' + 10
                                  : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                         : -1;
                if (digit < 0)
                    return false;
                value = value << 4 | static_cast<std::uint32_t>(digit);
            }
            // Hexadecimal gives the raw 32 bits, so 0xFFFFFFFF is read as -1.
            rule.answer = static_cast<std::int32_t>(value);
            return true;
        }
        const bool negative = *c == '-';
        std::uint64_t value = 0;
        // A minus sign allows up to 2147483648, so the lowest 32-bit value can be written. A plus
        // sign is not accepted.
        if (!ReadNumber(Span{c + (negative ? 1 : 0), span.end}, 0, negative ? 0x80000000u : 0x7FFFFFFFu,
                        value))
            return false;
        // Negating in 64 bits and then narrowing takes 2147483648 to -2147483648.
        rule.answer = negative ? static_cast<std::int32_t>(0 - value) : static_cast<std::int32_t>(value);
        return true;
    }

    // A probability above 0 and at most 1, with at most nine decimals, in billionths.
    static bool ReadProbability(Span span, std::uint32_t& billionths)
    {
        const char* point = static_cast<const char*>(std::memchr(span.begin, '.', span.Size()));
        std::uint64_t whole = 0;
        // The whole part must be 0 or 1 and cannot be empty, so ".5" fails while "0.5" and "00.5"
        // pass.
        if (!ReadNumber(Span{span.begin, point ? point : span.end}, 0, 1, whole))
            return false;
        std::uint64_t fraction = 0;
        std::uint64_t scale = certain;
        if (point) {
            // A point needs one to nine digits after it, so "1." and a tenth decimal both fail.
            if (point + 1 == span.end || span.end - point - 1 > 9)
                return false;
            for (const char* c = point + 1; c < span.end; ++c) {
                if (*c < '0' || *c > '9')
                    return false;
                // Each digit carries a tenth of the weight of the one before it: "0.25" adds 2 ×
                // 100000000 and 5 × 10000000, giving 250000000.
                scale /= 10;
                fraction += static_cast<std::uint64_t>(*c - '0') * scale;
            }
        }
        const std::uint64_t value = whole * certain + fraction;
        // Zero is rejected, and so is anything above one, such as "1.5". "1.0" gives exactly
        // certain.
        if (value == 0 || value > certain)
            return false;
        billionths = static_cast<std::uint32_t>(value);
        return true;
    }

    // Holds the bounds handed to ReadNumber for each option. The probability entry's 0 and 0 are
    // never used, because ReadProbability reads that value.
    struct KnownOption {
        const char* name;
        OptionBit bit;
        std::uint64_t least;
        std::uint64_t most;
    };

    // every starts at 1, which keeps a parsed every from being zero; RuleSet::Affects divides by
    // it.
    static constexpr KnownOption options[] = {
        {"after", afterGiven, 0, 0xFFFFFFFFu},          {"every", everyGiven, 1, 0xFFFFFFFFu},
        {"times", timesGiven, 1, 0xFFFFFFFFu},          {"probability", probabilityGiven, 0, 0},
        {"delay", delayGiven, 0, maxDelayMilliseconds},
    };

    // One "name=value" field into rule; false after reporting what is wrong with it.
    bool ReadOption(const Line& line, Span field, Rule& rule)
    {
        const char* equals = static_cast<const char*>(std::memchr(field.begin, '=', field.Size()));
        const Span name{field.begin, equals ? equals : field.end};
        const KnownOption* known = nullptr;
        // A name matches only when an '=' is present, so a bare "after" is reported as unknown,
        // with the name=value hint.
        for (const KnownOption& option : options)
            if (equals && name.Is(option.name))
                known = &option;
        if (!known) {
            Error error = At(line, field.begin);
            Text(error.what, sizeof error.what)
                .Append("unknown option ")
                .AppendQuoted(name)
                .Append(equals ? "" : " (options are name=value)");
            Report(error);
            return false;
        }
        // A repeated option is rejected before its value is read, so the first value stays.
        if (rule.given & known->bit) {
            Error error = At(line, field.begin);
            Text(error.what, sizeof error.what).Append(known->name).Append("= given twice");
            Report(error);
            return false;
        }
        // equals cannot be null here, because known is set only when an '=' was found.
        const Span value{equals + 1, field.end};
        std::uint64_t number = 0;
        const bool read = known->bit == probabilityGiven
                              ? ReadProbability(value, rule.probability)
                              : ReadNumber(value, known->least, known->most, number);
        if (!read) {
            Error error = At(line, value.begin);
            Text text(error.what, sizeof error.what);
            text.Append(known->name).Append("= takes ");
            if (known->bit == probabilityGiven)
                text.Append("a number above 0 and at most 1, with at most 9 decimals");
            else
                text.Append("a whole number from ")
                    .AppendNumber(known->least)
                    .Append(" to ")
                    .AppendNumber(known->most);
            Report(error);
            return false;
        }
        // The given bit is set only after the value is read, so Describe prints only options that
        // really hold values.
        rule.given |= known->bit;
        // Every numeric bound is at most 0xFFFFFFFF, so narrowing loses nothing. The probability
        // was already stored by ReadProbability and falls to the default case.
        const std::uint32_t narrow = static_cast<std::uint32_t>(number);
        switch (known->bit) {
        case afterGiven:
            rule.after = narrow;
            break;
        case everyGiven:
            rule.every = narrow;
            break;
        case timesGiven:
            rule.times = narrow;
            break;
        case delayGiven:
            rule.delayMilliseconds = narrow;
            break;
        default:
            break;
        }
        return true;
    }

    // The functions a name or pattern matches into matched; false after reporting that it matches none.
    bool ReadPattern(const Line& line, Span pattern, std::uint32_t& matched)
    {
        // Any other character, such as '-' or '.', matches nothing and is then reported as an
        // unknown function.
        bool nameCharacters = true;
        for (const char* c = pattern.begin; c < pattern.end; ++c)
            nameCharacters = nameCharacters && ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                                                (*c >= '0' && *c <= '9') || *c == '_' || *c == '*');
        matched = 0;
        // Bit f of matched stands for functions[f], and only that many leading table entries can
        // be named.
        for (std::size_t f = 0; nameCharacters && f < functionCount && f < maxFunctions; ++f)
            if (Matches(pattern.begin, pattern.end, functions[f].name))
                matched |= 1u << f;
        if (matched != 0)
            return true;
        Error error = At(line, pattern.begin);
        Text text(error.what, sizeof error.what);
        // An empty pattern arises only in a reaction's list, as in "F||G".
        if (pattern.Size() == 0)
            text.Append("a name is missing");
        else if (nameCharacters && std::memchr(pattern.begin, '*', pattern.Size()))
            text.AppendQuoted(pattern).Append(" matches no function");
        else
            text.Append("unknown function ").AppendQuoted(pattern);
        Report(error);
        return false;
    }

    void ReadRule(const Line& line, const Span* fields, std::size_t count, const char* end)
    {
        Rule rule;
        rule.line = line.number;
        // The count rises before any check, so a rule line with an error still takes its number,
        // and "expect rule N" counts rule lines as they stand in the file.
        ++ruleLines;
        const Span pattern = fields[0];
        if (!ReadPattern(line, pattern, rule.functions))
            return;
        if (count < 2) {
            Error error = At(line, end);
            Text(error.what, sizeof error.what)
                .Append("an answer is missing: a number, or - for the function's own");
            return Report(error);
        }
        if (!ReadAnswer(fields[1], rule)) {
            Error error = At(line, fields[1].begin);
            Text(error.what, sizeof error.what)
                .Append("bad answer ")
                .AppendQuoted(fields[1])
                .Append(": a signed 32-bit number, in decimal or 0x hexadecimal, or -");
            return Report(error);
        }
        // A numeric answer is refused only when every matched function returns nothing. One
        // value-returning function among them allows it.
        bool onlyNothing = true;
        for (std::size_t f = 0; f < functionCount && f < maxFunctions; ++f)
            if ((rule.functions >> f & 1) && !functions[f].returnsNothing)
                onlyNothing = false;
        if (onlyNothing && !rule.keepsAnswer) {
            Error error = At(line, fields[1].begin);
            Text(error.what, sizeof error.what)
                .AppendQuoted(pattern)
                .Append(" returns nothing: its answer must be -");
            return Report(error);
        }
        // The first bad option drops the whole rule.
        for (std::size_t i = 2; i < count; ++i)
            if (!ReadOption(line, fields[i], rule))
                return;
        // Rules beyond capacity are dropped without an error and not counted. A capacity from
        // MaxRules always leaves room for every line.
        if (result.ruleCount < capacity)
            rules[result.ruleCount++] = rule;
    }

    // A word the line must have at fields[index]; false after reporting its absence.
    bool Want(const Line& line, const Span* fields, std::size_t count, std::size_t index, const char* end,
              const char* word, const char* why)
    {
        if (index < count && fields[index].Is(word))
            return true;
        // With the field missing, the error points at the end of the line's content.
        Error error = At(line, index < count ? fields[index].begin : end);
        Text text(error.what, sizeof error.what);
        text.Append("expected \"").Append(word).Append("\" ").Append(why);
        if (index < count)
            text.Append(", not ").AppendQuoted(fields[index]);
        Report(error);
        return false;
    }

    // Always returns false, so callers can report and return in one statement.
    bool Unexpected(const Line& line, Span field, const char* after)
    {
        Error error = At(line, field.begin);
        Text(error.what, sizeof error.what).Append("unexpected ").AppendQuoted(field).Append(after);
        Report(error);
        return false;
    }

    // "rule N then F|G within T [same-thread]", from fields[1].
    bool ReadReaction(const Line& line, const Span* fields, std::size_t count, const char* end,
                      Expectation& expectation)
    {
        std::uint64_t number = 0;
        // Only rule lines above this one can be named. With none above, the range 1 to 0 fails for
        // every number: after three rule lines, "rule 4" fails with "from 1 to 3".
        if (count < 3 || !ReadNumber(fields[2], 1, ruleLines, number)) {
            Error error = At(line, count < 3 ? end : fields[2].begin);
            Text text(error.what, sizeof error.what);
            if (ruleLines == 0)
                text.Append("there is no rule above this line to name");
            else
                text.Append("rule takes the number of a rule above this line, from 1 to ")
                    .AppendNumber(ruleLines);
            Report(error);
            return false;
        }
        expectation.rule = static_cast<std::uint32_t>(number);
        if (!Want(line, fields, count, 3, end, "then", "and the functions of which one must follow"))
            return false;
        if (count < 5) {
            Error error = At(line, end);
            Text(error.what, sizeof error.what)
                .Append("the functions of which one must follow are missing, as F or F|G");
            Report(error);
            return false;
        }
        // The list is split at '|' and each part is read as a pattern; "F|G*" combines F with
        // every function that G* matches.
        for (const char* part = fields[4].begin;;) {
            const char* bar = static_cast<const char*>(std::memchr(part, '|', fields[4].end - part));
            std::uint32_t matched = 0;
            if (!ReadPattern(line, Span{part, bar ? bar : fields[4].end}, matched))
                return false;
            expectation.functions |= matched;
            if (!bar)
                break;
            part = bar + 1;
        }
        if (!Want(line, fields, count, 5, end, "within", "and a number of milliseconds"))
            return false;
        if (count < 7 || !ReadNumber(fields[6], 1, maxWithinMilliseconds, number)) {
            Error error = At(line, count < 7 ? end : fields[6].begin);
            Text(error.what, sizeof error.what)
                .Append("within takes a whole number of milliseconds from 1 to ")
                .AppendNumber(maxWithinMilliseconds);
            Report(error);
            return false;
        }
        expectation.withinMilliseconds = static_cast<std::uint32_t>(number);
        // Only the literal same-thread may stand as the eighth field; a ninth field of any kind is
        // rejected.
        if (count > 7 && !fields[7].Is("same-thread"))
            return Unexpected(line, fields[7], ": only same-thread may follow the time");
        expectation.sameThread = count > 7;
        return count <= 8 || Unexpected(line, fields[8], " after the expectation");
    }

    struct KnownCondition {
        const char* word;
        Expect kind;
        bool takesCount;
    };

    static constexpr KnownCondition conditions[] = {
        {"exactly", Expect::exactly, true},
        {"at-least", Expect::atLeast, true},
        {"at-most", Expect::atMost, true},
        {"none", Expect::none, false},
        {"after-init", Expect::afterInit, false},
        {"before-exit", Expect::beforeExit, false},
        {"before-unload", Expect::beforeUnload, false},
    };

    // "expect PATTERN CONDITION [N]" or "expect rule N then ...".
    void ReadExpectation(const Line& line, const Span* fields, std::size_t count, const char* end)
    {
        Expectation expectation;
        expectation.line = line.number;
        if (count < 2) {
            Error error = At(line, end);
            Text(error.what, sizeof error.what)
                .Append("expect takes a function or pattern and what must hold, or rule N then F within T");
            return Report(error);
        }
        // A second field of "rule" always selects the reaction form, so a function named rule
        // cannot be the pattern here.
        if (fields[1].Is("rule")) {
            expectation.kind = Expect::reaction;
            if (!ReadReaction(line, fields, count, end, expectation))
                return;
        } else {
            if (!ReadPattern(line, fields[1], expectation.functions))
                return;
            const KnownCondition* known = nullptr;
            for (const KnownCondition& condition : conditions)
                if (count > 2 && fields[2].Is(condition.word))
                    known = &condition;
            if (!known) {
                Error error = At(line, count > 2 ? fields[2].begin : end);
                Text text(error.what, sizeof error.what);
                if (count > 2)
                    text.Append("unknown expectation ").AppendQuoted(fields[2]).Append(": ");
                else
                    text.Append("what must hold is missing: ");
                text.Append(
                    "exactly N, at-least N, at-most N, none, after-init, before-exit or before-unload");
                return Report(error);
            }
            expectation.kind = known->kind;
            // used counts the fields consumed so far, so any field after them is reported as
            // unexpected.
            std::size_t used = 3;
            if (known->takesCount) {
                std::uint64_t number = 0;
                if (count < 4 || !ReadNumber(fields[3], 0, 0xFFFFFFFFu, number)) {
                    Error error = At(line, count < 4 ? end : fields[3].begin);
                    Text(error.what, sizeof error.what)
                        .Append(known->word)
                        .Append(" takes a whole number from 0 to 4294967295");
                    return Report(error);
                }
                expectation.count = static_cast<std::uint32_t>(number);
                used = 4;
            }
            if (count > used) {
                Unexpected(line, fields[used], " after the expectation");
                return;
            }
        }
        // With the overload that takes no expectation array, the capacity is 0, so every
        // expectation is checked and counted but none is stored.
        if (result.expectationCount < expectationCapacity)
            expectations[result.expectationCount++] = expectation;
        else
            ++result.expectationCount; // checked, not kept
    }

    const Function* functions;
    std::size_t functionCount;
    Rule* rules;
    std::size_t capacity;
    ErrorHandler onError;
    void* context;

public:
    // These are public so the second Parse can set them before Run. By default they are null and
    // 0.
    Expectation* expectations = nullptr;
    std::size_t expectationCapacity = 0;

private:
    Parsed result{0, 0, defaultSeed, 0};
    std::uint32_t seedLine = 0;
    // Unlike result.ruleCount, this count includes rule lines dropped for errors or for lack of
    // capacity.
    std::uint32_t ruleLines = 0; // rule lines so far, read or not: the numbers an expectation can name
};

// Before C++17 these definitions are needed because the range-for loops refer to the arrays
// themselves, not just their values.
constexpr Parser::KnownOption Parser::options[];
constexpr Parser::KnownCondition Parser::conditions[];

// SplitMix64's output function: spreads every bit of its input over the result.
std::uint64_t Mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

constexpr std::uint64_t golden = 0x9E3779B97F4A7C15u;

// The draw-th number of the generator of one rule and function, from 1: SplitMix64 started at a point
// that seed, rule and function choose. Reached by position, so that threads need share no state.
std::uint32_t Draw(std::uint32_t seed, std::uint32_t rule, std::size_t function, std::uint64_t draw)
{
    // The seed chooses a base point, and the rule index, shifted left by 8, together with the
    // function index moves it, so each rule and function pair draws its own sequence.
    const std::uint64_t start = Mix(Mix(seed + golden) ^ (static_cast<std::uint64_t>(rule) << 8 | function));
    // SplitMix64's state advances by golden at each step, so the draw-th state is start + draw ×
    // golden, reached without stepping. The top 32 bits of the output are kept.
    return static_cast<std::uint32_t>(Mix(start + draw * golden) >> 32);
}

} // namespace

std::size_t MaxRules(const char* text, std::size_t size)
{
    // One more than the number of LFs bounds the lines Run reads: "a\nb\n" gives 3, though only
    // two lines exist.
    std::size_t lines = 1;
    for (std::size_t i = 0; i < size; ++i)
        lines += text[i] == '\n';
    return lines;
}

Parsed Parse(const char* text, std::size_t size, const Function* functions, std::size_t functionCount,
             Rule* rules, std::size_t capacity, ErrorHandler onError, void* context)
{
    // No expectation array is set, so expectations are checked and counted but not kept.
    return Parser(functions, functionCount, rules, capacity, onError, context).Run(text, size);
}

Parsed Parse(const char* text, std::size_t size, const Function* functions, std::size_t functionCount,
             Rule* rules, std::size_t capacity, Expectation* expectations, std::size_t expectationCapacity,
             ErrorHandler onError, void* context)
{
    Parser parser(functions, functionCount, rules, capacity, onError, context);
    parser.expectations = expectations;
    parser.expectationCapacity = expectationCapacity;
    return parser.Run(text, size);
}

void FormatError(const Error& error, char* buffer, std::size_t size)
{
    Text text(buffer, size);
    if (error.line != 0)
        text.Append("line ")
            .AppendNumber(error.line)
            .Append(", column ")
            .AppendNumber(error.column)
            .Append(": ");
    text.Append(error.what);
}

namespace {

// The names of the functions in set, in the table's order, with separator between them.
void AppendFunctions(Text& text, std::uint32_t set, const Function* functions, std::size_t functionCount,
                     const char* separator)
{
    // The separator goes before every name but the first.
    const char* before = "";
    for (std::size_t f = 0; f < functionCount && f < maxFunctions; ++f)
        if (set >> f & 1) {
            text.Append(before).Append(functions[f].name);
            before = separator;
        }
}

} // namespace

void Describe(const Expectation& expectation, const Function* functions, std::size_t functionCount,
              char* buffer, std::size_t size)
{
    Text text(buffer, size);
    if (expectation.kind == Expect::reaction) {
        text.Append("after each call rule ").AppendNumber(expectation.rule).Append(" affected, a call of ");
        AppendFunctions(text, expectation.functions, functions, functionCount, " or ");
        text.Append(" within ")
            .AppendNumber(expectation.withinMilliseconds)
            .Append(expectation.sameThread ? " ms, on the same thread" : " ms, on any thread");
        return;
    }
    // The mask of all nameable functions. 32 is a special case because shifting 1u by 32 is
    // undefined.
    const std::size_t known = functionCount < maxFunctions ? functionCount : maxFunctions;
    const std::uint32_t all = known == 32 ? ~0u : (1u << known) - 1;
    if (expectation.functions == all)
        text.Append("every function"); // a list of all would hide what the line says
    else
        AppendFunctions(text, expectation.functions, functions, functionCount, " ");
    // Clearing the lowest set bit leaves something only when two or more bits are set: 0b0110 &
    // 0b0101 is 0b0100.
    const bool several = (expectation.functions & (expectation.functions - 1)) != 0;
    const char* calls = expectation.count == 1 ? " call" : " calls";
    switch (expectation.kind) {
    case Expect::exactly:
        text.Append(": exactly ").AppendNumber(expectation.count).Append(calls);
        break;
    case Expect::atLeast:
        text.Append(": at least ").AppendNumber(expectation.count).Append(calls);
        break;
    case Expect::atMost:
        text.Append(": at most ").AppendNumber(expectation.count).Append(calls);
        break;
    case Expect::none:
        text.Append(": no call");
        break;
    case Expect::afterInit:
        // Conditions without a count return here, so they never get " in all".
        text.Append(": no call before the first BT_Init");
        return;
    case Expect::beforeExit:
        text.Append(": no call after the last BT_Exit");
        return;
    case Expect::beforeUnload:
        text.Append(": a call after the last BT_Init, and then the library unloaded");
        return;
    case Expect::reaction:
        return;
    }
    if (several)
        text.Append(" in all");
}

void Describe(const Rule& rule, const Function* functions, std::size_t functionCount, char* buffer,
              std::size_t size)
{
    Text text(buffer, size);
    AppendFunctions(text, rule.functions, functions, functionCount, " ");
    text.Append(": answers ");
    // A kept answer is described in words, because the function's own value is not known here.
    if (rule.keepsAnswer)
        text.Append("as the function does");
    else
        text.AppendSigned(rule.answer);
    if (rule.given & afterGiven)
        text.Append(", after=").AppendNumber(rule.after);
    if (rule.given & everyGiven)
        text.Append(", every=").AppendNumber(rule.every);
    if (rule.given & timesGiven)
        text.Append(", times=").AppendNumber(rule.times);
    if (rule.given & probabilityGiven)
        text.Append(", probability=").AppendProbability(rule.probability);
    if (rule.given & delayGiven)
        text.Append(", delay=").AppendNumber(rule.delayMilliseconds);
}

RuleSet* RuleSet::Create(const Rule* rules, std::size_t ruleCount, std::uint32_t seed,
                         std::size_t functionCount)
{
    // The nothrow form gives null on failure rather than throwing, matching the malloc calls
    // below.
    RuleSet* set = new (std::nothrow) RuleSet;
    if (!set)
        return nullptr;
    std::size_t entryCount = 0;
    // entryCount is the number of (rule, function) pairs, one entry for each.
    for (std::size_t r = 0; r < ruleCount; ++r)
        for (std::size_t f = 0; f < functionCount && f < maxFunctions; ++f)
            entryCount += rules[r].functions >> f & 1;
    // Arrays from malloc: the array forms of new would link the C++ run-time's exception machinery.
    set->rules = static_cast<Rule*>(std::malloc((ruleCount ? ruleCount : 1) * sizeof(Rule)));
    set->entries = static_cast<Entry*>(std::malloc((entryCount ? entryCount : 1) * sizeof(Entry)));
    set->firstEntry = static_cast<std::size_t*>(std::malloc((functionCount + 1) * sizeof(std::size_t)));
    if (!set->rules || !set->entries || !set->firstEntry) {
        // The destructor frees whichever arrays were allocated.
        delete set;
        return nullptr;
    }
    set->seed = seed;
    // The rules are copied, so the caller's array may be freed once Create returns.
    std::memcpy(set->rules, rules, ruleCount * sizeof *rules);
    std::size_t next = 0;
    // Function f's entries lie from firstEntry[f] to firstEntry[f + 1], in rule order. For rule 0
    // on functions 0 and 1 and rule 1 on function 1, that gives firstEntry {0, 1, 3}.
    for (std::size_t f = 0; f < functionCount; ++f) {
        set->firstEntry[f] = next;
        for (std::size_t r = 0; r < ruleCount && f < maxFunctions; ++r)
            if (rules[r].functions >> f & 1) {
                // Placement new makes each Entry, with its atomics, a live object in the malloc'd
                // memory before the stores below.
                Entry* entry = new (&set->entries[next++]) Entry;
                entry->rule = static_cast<std::uint32_t>(r);
                entry->reached.store(0, std::memory_order_relaxed);
                entry->affected.store(0, std::memory_order_relaxed);
            }
    }
    set->firstEntry[functionCount] = next;
    return set;
}

RuleSet::~RuleSet()
{
    // Rules and entries need no destruction: plain values and lock-free atomics.
    std::free(rules);
    std::free(entries);
    std::free(firstEntry);
}

bool RuleSet::Affects(Entry& entry, std::size_t function)
{
    const Rule& rule = rules[entry.rule];
    // Each call that reaches the rule takes a number of its own, so threads never share one.
    const std::uint64_t reached = entry.reached.fetch_add(1, std::memory_order_relaxed) + 1;
    // With after=2, the first two calls pass and the third is counted as 1.
    if (reached <= rule.after)
        return false;
    const std::uint64_t counted = reached - rule.after;
    // With every=3, counted calls 3, 6, 9 and so on are eligible, so after=2 and every=3 make call
    // 5 the first eligible one.
    if (counted % rule.every != 0)
        return false;
    const std::uint64_t eligible = counted / rule.every; // the how-many-th eligible call this is
    // A certain probability needs no draw, so times limits the affected calls by their eligible
    // number directly. A times of 0 means no limit.
    if (rule.probability == certain)
        return rule.times == 0 || eligible <= rule.times;
    // This scales the probability to the 32-bit range of a draw: 250000000 billionths gives
    // 1073741824, so about a quarter of eligible calls fall below it.
    const std::uint64_t threshold =
        static_cast<std::uint64_t>(rule.probability) * (std::uint64_t{1} << 32) / certain;
    // The draw depends only on the seed, the rule, the function and the eligible number, so a seed
    // picks the same eligible calls on every run.
    if (Draw(seed, entry.rule, function, eligible) >= threshold)
        return false;
    if (rule.times == 0)
        return true;
    // Which eligible calls the draw picks is not known in advance: the affected ones are counted.
    std::uint32_t affected = entry.affected.load(std::memory_order_relaxed);
    // The count rises only while it is below times, so even under concurrent calls no more than
    // times calls are affected.
    do {
        if (affected >= rule.times)
            return false;
    } while (!entry.affected.compare_exchange_weak(affected, affected + 1, std::memory_order_relaxed));
    return true;
}

RuleSet::Decision RuleSet::Decide(std::size_t function)
{
    // Entries are tried in file order and the first that affects the call wins. Later rules'
    // counters then see only the calls that earlier rules let through. function must be below the
    // functionCount given to Create.
    for (std::size_t i = firstEntry[function]; i < firstEntry[function + 1]; ++i)
        if (Affects(entries[i], function))
            return Decision{&rules[entries[i].rule], entries[i].rule + 1u};
    // A null rule and 0 mean that no rule affects this call.
    return Decision{nullptr, 0};
}

} // namespace rules
