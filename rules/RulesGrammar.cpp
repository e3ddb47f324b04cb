// The rules file's grammar: its text read into rules and expectations, each mistake reported with
// its line and column. The words and what their values take come from the table in RulesWords.cpp.
#include "Rules.h"

#include <cstring>

#include "RulesText.h"
#include "RulesWords.h"

namespace rules {

namespace {

// Where a line starts, for the column of any byte in it.
struct Line {
    std::uint32_t number;
    const char* begin;

    // Characters before position, plus one: the bytes that do not continue a UTF-8 sequence.
    std::uint32_t Column(const char* position) const
    {
        // Counts the bytes that do not continue a UTF-8 sequence, one per character: for a line
        // starting "aé=", the bytes a, C3, A9 before '=' give column 3.
        std::uint32_t column = 1;
        for (const char* c = begin; c < position; ++c)
            if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80)
                ++column;
        return column;
    }
};

// One Parser reads one text: Run splits it into lines, ReadLine splits each into fields and
// dispatches to the seed, expectation or rule reader, and every error goes through Report. result,
// seedLine and ruleLines carry over from line to line.
class Parser {
public:
    Parser(const Function* functions, std::size_t functionCount, Rule* rules, std::size_t capacity,
           ErrorHandler onError, void* context)
        : functions(functions), functionCount(functionCount), rules(rules), capacity(capacity),
          onError(onError), context(context)
    {
    }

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
        // Tested before the UTF-8 byte order mark is skipped, so UTF-16 text gets its own message
        // instead of an error at every line.
        if (LooksUtf16(text, size)) {
            Error error{1, 1, {}};
            Text(error.what, sizeof error.what)
                .Append("the file is UTF-16 text (Notepad's \"Unicode\"): save it as UTF-8");
            Report(error);
            return result;
        }
        const char* end = text + size;
        const char* position = text;
        if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)
            position += 3;
        // Each LF ends a line, and a last piece without LF is a line too; a text ending in LF
        // gives no empty last line, since position then equals end.
        for (std::uint32_t number = 1; position < end; ++number) {
            const char* lineEnd = static_cast<const char*>(std::memchr(position, '\n', end - position));
            const char* next = lineEnd ? lineEnd + 1 : end;
            if (!lineEnd)
                lineEnd = end;
            // Only the CR just before an LF is dropped; a CR elsewhere stays in the content, where
            // ReadLine reports it.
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
        // Every error is counted even when there is no handler, so errorCount alone tells the
        // caller not to use the rules.
        ++result.errorCount;
        if (onError)
            onError(context, error);
    }

    // A UTF-16 byte order mark, or ASCII text in UTF-16: every second byte of the first character NUL.
    static bool LooksUtf16(const char* text, std::size_t size)
    {
        if (size < 2)
            return false;
        const unsigned char first = static_cast<unsigned char>(text[0]);
        const unsigned char second = static_cast<unsigned char>(text[1]);
        // The last test holds when exactly one of the first two bytes is zero: "B\0" is ASCII in
        // UTF-16LE and "\0B" is ASCII in UTF-16BE. Two zeros, or two non-zero bytes, pass.
        return (first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF) ||
               ((first == 0) != (second == 0));
    }

    Error At(const Line& line, const char* position) const
    {
        return Error{line.number, line.Column(position), {}};
    }

    // The first byte that is not UTF-8 (or a NUL, which no text file holds), or null.
    static const char* FirstNonText(Span span, bool& nul)
    {
        const unsigned char* c = reinterpret_cast<const unsigned char*>(span.begin);
        const unsigned char* end = reinterpret_cast<const unsigned char*>(span.end);
        while (c < end) {
            if (*c == 0) {
                nul = true;
                return reinterpret_cast<const char*>(c);
            }
            std::size_t length = 0;
            std::uint32_t least = 0;
            std::uint32_t value = 0;
            // The lead byte sets the sequence length, the least value allowed for that length and
            // the lead's payload bits. A lone continuation byte (10xxxxxx), or a byte of F8 or
            // above, falls through to the else branch.
            if (*c < 0x80) {
                ++c;
                continue;
            } else if ((*c & 0xE0) == 0xC0) {
                length = 2, least = 0x80, value = *c & 0x1F;
            } else if ((*c & 0xF0) == 0xE0) {
                length = 3, least = 0x800, value = *c & 0x0F;
            } else if ((*c & 0xF8) == 0xF0) {
                length = 4, least = 0x10000, value = *c & 0x07;
            } else {
                return reinterpret_cast<const char*>(c);
            }
            if (static_cast<std::size_t>(end - c) < length)
                return reinterpret_cast<const char*>(c);
            for (std::size_t i = 1; i < length; ++i) {
                if ((c[i] & 0xC0) != 0x80)
                    return reinterpret_cast<const char*>(c);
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
        // The UTF-8 scan is bounded to the first maxLineBytes bytes. Because the length check
        // comes later, a bad byte or a stray CR is reported before "too long".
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
        if (content.Size() > maxLineBytes) {
            Error error = At(line, checked.end);
            Text(error.what, sizeof error.what)
                .Append("the line is longer than ")
                .AppendNumber(maxLineBytes)
                .Append(" bytes");
            return Report(error);
        }
        // A '#' anywhere, even inside a field, ends the line's content.
        if (const void* comment = std::memchr(content.begin, '#', content.Size()))
            content.end = static_cast<const char*>(comment);

        // Once a line has passed the length check it holds at most 1024 bytes. Each field takes at
        // least one byte plus a separator, so the line has at most 512 fields.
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
        if (count == 0)
            return;
        // "seed" and "expect" must match exactly. Near-misses of seed are caught before a line
        // would be read as a rule and reported as an unknown function.
        if (fields[0].Is("seed"))
            return ReadSeed(line, fields, count, content.end);
        if (fields[0].Is("expect"))
            return ReadExpectation(line, fields, count, content.end);
        if (MeantSeed(line, fields, count))
            return;
        ReadRule(line, fields, count, content.end);
    }

    // "seed=42", "Seed 42", "SEED:42": a seed line written as a person might; says how it is written.
    bool MeantSeed(const Line& line, const Span* fields, std::size_t count)
    {
        // Compares the first four bytes with "seed" without regard to case. "SEED:42" leaves
        // ":42", read as the number 42. "Seed 42" leaves nothing, so the next field, 42, is taken.
        // "seedling" leaves "ling", which is not a seed.
        const Span first = fields[0];
        if (first.Size() < 4)
            return false;
        for (std::size_t i = 0; i < 4; ++i)
            if ((first.begin[i] | 0x20) != "seed"[i])
                return false;
        Span number{first.begin + 4, first.end};
        if (number.Size() > 0 && (*number.begin == '=' || *number.begin == ':'))
            ++number.begin;
        else if (number.Size() > 0)
            return false; // a longer name, such as a function's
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

    void ReadSeed(const Line& line, const Span* fields, std::size_t count, const char* end)
    {
        std::uint64_t value = 0;
        if (count > 2) {
            Error error = At(line, fields[2].begin);
            Text(error.what, sizeof error.what)
                .Append("unexpected ")
                .AppendQuoted(fields[2])
                .Append(" after the seed");
            return Report(error);
        }
        // The checks run in order: extra fields first, then a missing or bad number, then a
        // duplicate seed, so each line reports one error. Without any seed line, result.seed stays
        // defaultSeed.
        if (count < 2 || !ReadNumber(fields[1], 0, 0xFFFFFFFFu, value)) {
            Error error = At(line, count < 2 ? end : fields[1].begin);
            Text(error.what, sizeof error.what).Append("seed takes a whole number from 0 to 4294967295");
            return Report(error);
        }
        // Line numbers start at 1, so seedLine 0 means no seed line has been read yet. Only the
        // first seed is kept.
        if (seedLine != 0) {
            Error error = At(line, fields[0].begin);
            Text(error.what, sizeof error.what)
                .Append("a second seed (the first is on line ")
                .AppendNumber(seedLine)
                .Append(")");
            return Report(error);
        }
        seedLine = line.number;
        result.seed = static_cast<std::uint32_t>(value);
    }

    // '*' matches any run of characters, every other character itself. Greedy, going back only to
    // the last star: time linear in the two lengths whatever the pattern, so no pattern can hang.
    static bool Matches(const char* pattern, const char* patternEnd, const char* name)
    {
        const char* star = nullptr;
        const char* resume = nullptr;
        // The pattern is a span and the name is zero-terminated. On a mismatch after a star, the
        // star absorbs one more character of the name and matching restarts. "BT_*" against
        // "BT_Exit" matches "BT_" and then lets the star take "Exit".
        while (*name) {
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
        // Trailing stars match the empty rest of the name.
        while (pattern < patternEnd && *pattern == '*')
            ++pattern;
        return pattern == patternEnd;
    }

    // The answer field: "-", a signed 32-bit decimal, or 0x and up to eight hexadecimal digits.
    static bool ReadAnswer(Span span, Rule& rule)
    {
        // The assignment's value, true, is also the return value.
        if (span.Is("-"))
            return rule.keepsAnswer = true;
        rule.keepsAnswer = false;
        const char* c = span.begin;
        // "0x" on its own is not taken as hexadecimal and goes to the decimal read below. Leading
        // zeros are skipped, but at least one digit is kept, so "0x000000001" passes the
        // eight-digit limit. With at most eight digits the value fits in 32 bits, and "0xFFFFFFFF"
        // gives -1.
        if (span.Size() > 2 && c[0] == '0' && (c[1] == 'x' || c[1] == 'X')) {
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
            rule.answer = static_cast<std::int32_t>(value);
            return true;
        }
        const bool negative = *c == '-';
        std::uint64_t value = 0;
        // A minus sign raises the limit to 0x80000000, so "-2147483648", the least int32, is
        // accepted.
        if (!ReadNumber(Span{c + (negative ? 1 : 0), span.end}, 0, negative ? 0x80000000u : 0x7FFFFFFFu,
                        value))
            return false;
        rule.answer = negative ? static_cast<std::int32_t>(0 - value) : static_cast<std::int32_t>(value);
        return true;
    }

    // One "name=value" field into rule; false after reporting what is wrong with it.
    bool ReadOption(const Line& line, Span field, Rule& rule)
    {
        const char* equals = static_cast<const char*>(std::memchr(field.begin, '=', field.Size()));
        const Span name{field.begin, equals ? equals : field.end};
        const OptionWord* known = nullptr;
        // The search needs an '=', so a bare word such as "times" is reported as unknown, with the
        // hint that options are written name=value.
        for (std::size_t i = 0; i < optionWordCount && equals && !known; ++i)
            if (name.Is(optionWords[i].word))
                known = &optionWords[i];
        if (!known) {
            Error error = At(line, field.begin);
            Text text(error.what, sizeof error.what);
            text.Append("unknown option ")
                .AppendQuoted(name)
                .Append(equals ? ": " : " (options are name=value): ");
            // Lists every synopsis: three options read "a, b or c".
            for (std::size_t i = 0; i < optionWordCount; ++i)
                text.Append(optionWords[i].synopsis)
                    .Append(i + 2 == optionWordCount   ? " or "
                            : i + 1 == optionWordCount ? ""
                                                       : ", ");
            Report(error);
            return false;
        }
        if (rule.given & known->bit) {
            Error error = At(line, field.begin);
            Text(error.what, sizeof error.what).Append(known->word).Append("= given twice");
            Report(error);
            return false;
        }
        const Span value{equals + 1, field.end};
        std::uint32_t read = 0;
        if (!known->value->read(value, *known, read)) {
            Error error = At(line, value.begin);
            Text text(error.what, sizeof error.what);
            text.Append(known->word).Append("= takes ");
            known->value->takes(text, *known);
            Report(error);
            return false;
        }
        rule.given |= known->bit;
        rule.*known->field = read;
        return true;
    }

    // The functions a name or pattern matches into matched; false after reporting that it matches none.
    bool ReadPattern(const Line& line, Span pattern, std::uint32_t& matched)
    {
        // Only letters, digits, '_' and '*' are matched. Any other character skips matching, and
        // the line is reported as naming an unknown function.
        bool nameCharacters = true;
        for (const char* c = pattern.begin; c < pattern.end; ++c)
            nameCharacters = nameCharacters && ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                                                (*c >= '0' && *c <= '9') || *c == '_' || *c == '*');
        matched = 0;
        // Only the first 32 functions can match, one bit each in a uint32.
        for (std::size_t f = 0; nameCharacters && f < functionCount && f < maxFunctions; ++f)
            if (Matches(pattern.begin, pattern.end, functions[f].name))
                matched |= 1u << f;
        if (matched != 0)
            return true;
        Error error = At(line, pattern.begin);
        Text text(error.what, sizeof error.what);
        // An empty part, as in "F|" or "|F", is a missing name. A pattern of valid characters with
        // a star that matched nothing gets its own message.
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
        // The line is counted before any check, so a rule line with an error still takes its
        // number, and "rule N" in an expectation follows the file's rule lines.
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
        // A number answer is refused only when every matched function returns nothing. A pattern
        // that matches both kinds of function may take a number.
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
        // The first bad option ends the line, so a line reports at most one error.
        for (std::size_t i = 2; i < count; ++i)
            if (!ReadOption(line, fields[i], rule))
                return;
        // Each rule takes one line, so a capacity of LineCount holds every rule.
        if (result.ruleCount < capacity)
            rules[result.ruleCount++] = rule;
    }

    bool Unexpected(const Line& line, Span field, const char* after)
    {
        Error error = At(line, field.begin);
        Text(error.what, sizeof error.what).Append("unexpected ").AppendQuoted(field).Append(after);
        Report(error);
        return false;
    }

    // The words of the rows that name a rule, or of those that do not, for a message: as synopses
    // ("then F within T or next F") or quoted ("\"then\" or \"next\"").
    static void AppendWords(Text& text, bool namesRule, bool synopsis)
    {
        // Counts the matching rows first, so the last word gets no separator after it and the one
        // before it gets " or ": "\"then\" or \"next\"".
        std::size_t left = 0;
        for (std::size_t i = 0; i < expectationWordCount; ++i)
            left += expectationWords[i].namesRule == namesRule;
        for (std::size_t i = 0; i < expectationWordCount; ++i) {
            const ExpectationWord& row = expectationWords[i];
            if (row.namesRule != namesRule)
                continue;
            if (synopsis)
                text.Append(row.synopsis);
            else
                text.Append("\"").Append(row.word).Append("\"");
            --left;
            text.Append(left == 0 ? "" : left == 1 ? " or " : ", ");
        }
    }

    // "F", "F|G", "BT_SPP_*|BT_Exit" at fields[index] into matched; false after reporting what is wrong.
    bool ReadFunctionList(const Line& line, const Span* fields, std::size_t count, std::size_t index,
                          const char* end, const char* missing, std::uint32_t& matched)
    {
        if (index >= count) {
            Error error = At(line, end);
            Text(error.what, sizeof error.what).Append(missing).Append(", as F or F|G");
            Report(error);
            return false;
        }
        // Splits the field at each '|', reads each part as a pattern, and merges the matches into
        // matched. matched is not cleared here, so the caller's field must start at 0.
        for (const char* part = fields[index].begin;;) {
            const char* bar = static_cast<const char*>(std::memchr(part, '|', fields[index].end - part));
            std::uint32_t one = 0;
            if (!ReadPattern(line, Span{part, bar ? bar : fields[index].end}, one))
                return false;
            matched |= one;
            if (!bar)
                return true;
            part = bar + 1;
        }
    }

    // A whole number of milliseconds at fields[index]; false after reporting that word takes one.
    bool ReadMilliseconds(const Line& line, const Span* fields, std::size_t count, std::size_t index,
                          const char* end, const char* word, std::uint32_t& milliseconds)
    {
        std::uint64_t number = 0;
        // Zero is refused: a time runs from 1 ms to maxExpectedMilliseconds.
        if (index < count && ReadNumber(fields[index], 1, maxExpectedMilliseconds, number)) {
            milliseconds = static_cast<std::uint32_t>(number);
            return true;
        }
        Error error = At(line, index < count ? fields[index].begin : end);
        Text(error.what, sizeof error.what)
            .Append(word)
            .Append(" takes a whole number of milliseconds from 1 to ")
            .AppendNumber(maxExpectedMilliseconds);
        Report(error);
        return false;
    }

    // "rule N" at fields[1] and [2] into expectation.rule; false after reporting what is wrong.
    bool ReadRuleNumber(const Line& line, const Span* fields, std::size_t count, const char* end,
                        Expectation& expectation)
    {
        std::uint64_t number = 0;
        // The limit ruleLines counts only rule lines read so far, so an expectation can name only
        // a rule above it. fields[1] is the word "rule" itself.
        if (count >= 3 && ReadNumber(fields[2], 1, ruleLines, number)) {
            expectation.rule = static_cast<std::uint32_t>(number);
            return true;
        }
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

    // The row whose word the line has at fields[at]; null after reporting that it has none.
    const ExpectationWord* ReadWord(const Line& line, const Span* fields, std::size_t count, std::size_t at,
                                    const char* end, bool namesRule)
    {
        // Only rows of the same form are searched: a word meant for "rule N" after a pattern is
        // reported as an unknown expectation.
        for (std::size_t i = 0; i < expectationWordCount && at < count; ++i)
            if (expectationWords[i].namesRule == namesRule && fields[at].Is(expectationWords[i].word))
                return &expectationWords[i];
        Error error = At(line, at < count ? fields[at].begin : end);
        Text text(error.what, sizeof error.what);
        if (namesRule) {
            text.Append("expected ");
            AppendWords(text, true, false);
            text.Append(" and the functions of which one must follow");
            if (at < count)
                text.Append(", not ").AppendQuoted(fields[at]);
        } else {
            if (at < count)
                text.Append("unknown expectation ").AppendQuoted(fields[at]).Append(": ");
            else
                text.Append("what must hold is missing: ");
            AppendWords(text, false, true);
        }
        Report(error);
        return nullptr;
    }

    // What follows row's word, from fields[at]; the index of the first field not read, or 0 after
    // reporting what is wrong.
    std::size_t ReadValue(const Line& line, const Span* fields, std::size_t count, std::size_t at,
                          const char* end, const ExpectationWord& row, Expectation& expectation)
    {
        // Returns 0 for an error. This cannot be confused with a real index, because the value
        // starts at field 3 or later.
        switch (row.value) {
        case ExpectationValue::nothing:
            // An implied function, such as BT_Init for after-init, is read like a written name, so
            // it must be one of the host's functions.
            if (row.implied && !ReadPattern(line, Span{row.implied, row.implied + std::strlen(row.implied)},
                                            expectation.awaited))
                return 0;
            return at;
        case ExpectationValue::count: {
            std::uint64_t number = 0;
            if (at >= count || !ReadNumber(fields[at], 0, 0xFFFFFFFFu, number)) {
                Error error = At(line, at < count ? fields[at].begin : end);
                Text(error.what, sizeof error.what)
                    .Append(row.word)
                    .Append(" takes a whole number from 0 to 4294967295");
                Report(error);
                return 0;
            }
            expectation.count = static_cast<std::uint32_t>(number);
            return at + 1;
        }
        case ExpectationValue::functions:
            return ReadFunctionList(line, fields, count, at, end, "the functions to wait for are missing",
                                    expectation.awaited)
                       ? at + 1
                       : 0;
        case ExpectationValue::milliseconds:
            // Only gap takes a bare time, so the time goes to gapMilliseconds.
            return ReadMilliseconds(line, fields, count, at, end, row.word, expectation.gapMilliseconds)
                       ? at + 1
                       : 0;
        case ExpectationValue::next:
            return ReadFunctionList(line, fields, count, at, end,
                                    "the functions of which one must follow are missing",
                                    expectation.functions)
                       ? at + 1
                       : 0;
        // Example: "expect rule 1 then A|B within 2000" puts A|B at field 4, "within" at 5 and
        // 2000 at 6, and returns 7, the field count. An optional "same-thread" after the time
        // returns 8.
        case ExpectationValue::reaction:
            if (!ReadFunctionList(line, fields, count, at, end,
                                  "the functions of which one must follow are missing",
                                  expectation.functions))
                return 0;
            if (at + 1 >= count || !fields[at + 1].Is("within")) {
                Error error = At(line, at + 1 < count ? fields[at + 1].begin : end);
                Text text(error.what, sizeof error.what);
                text.Append("expected \"within\" and a number of milliseconds");
                if (at + 1 < count)
                    text.Append(", not ").AppendQuoted(fields[at + 1]);
                Report(error);
                return 0;
            }
            if (!ReadMilliseconds(line, fields, count, at + 2, end, "within", expectation.withinMilliseconds))
                return 0;
            if (at + 3 < count && !fields[at + 3].Is("same-thread")) {
                Unexpected(line, fields[at + 3], ": only same-thread may follow the time");
                return 0;
            }
            expectation.sameThread = at + 3 < count;
            return expectation.sameThread ? at + 4 : at + 3;
        }
        return 0;
    }

    // "expect P WORD ..." or "expect rule N WORD ...", the words those of the table.
    void ReadExpectation(const Line& line, const Span* fields, std::size_t count, const char* end)
    {
        Expectation expectation;
        expectation.line = line.number;
        if (count < 2) {
            Error error = At(line, end);
            Text text(error.what, sizeof error.what);
            text.Append("expect takes a function or pattern and what must hold, or rule N ");
            AppendWords(text, true, true);
            return Report(error);
        }
        // "rule" at fields[1] selects the form "rule N WORD ...". Any other word is read as a
        // function or pattern.
        const bool namesRule = fields[1].Is("rule");
        if (namesRule ? !ReadRuleNumber(line, fields, count, end, expectation)
                      : !ReadPattern(line, fields[1], expectation.functions))
            return;
        const std::size_t wordAt = namesRule ? 3 : 2;
        const ExpectationWord* row = ReadWord(line, fields, count, wordAt, end, namesRule);
        if (!row)
            return;
        expectation.kind = row->kind;
        const std::size_t used = ReadValue(line, fields, count, wordAt + 1, end, *row, expectation);
        if (used == 0)
            return;
        // Fields left after the value are an error, so a line holds exactly one expectation.
        if (count > used) {
            Unexpected(line, fields[used], " after the expectation");
            return;
        }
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
    // Public so the second Parse can set them after construction. Left at null and 0, the parser
    // keeps no expectations.
    Expectation* expectations = nullptr;
    std::size_t expectationCapacity = 0;

private:
    Parsed result{0, 0, defaultSeed, 0};
    std::uint32_t seedLine = 0;
    std::uint32_t ruleLines = 0; // rule lines so far, read or not: the numbers an expectation can name
};

} // namespace

std::size_t LineCount(const char* text, std::size_t size)
{
    // One more than the number of LFs: "a\nb\n" gives 3, although Run reads 2 lines. Each rule or
    // expectation takes one line, so this bounds both arrays.
    std::size_t lines = 1;
    for (std::size_t i = 0; i < size; ++i)
        lines += text[i] == '\n';
    return lines;
}

Parsed Parse(const char* text, std::size_t size, const Function* functions, std::size_t functionCount,
             Rule* rules, std::size_t capacity, ErrorHandler onError, void* context)
{
    // This form gives the parser no room for expectations, so they are checked and counted but not
    // returned.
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

} // namespace rules
