/*
 * Turns a trace log, fed in chunks of any size, into loads. Feed cuts the bytes into lines, Line
 * reads each one and routes it to the open load of its process id, and Done hands each finished
 * load to the caller's callback together with the unreadable lines and problems that concern it. A
 * load opens on an attach or restart line and ends on a detach line, when its process id is
 * reused, or at Finish. Unreadable lines wait in one shared list and are claimed by loads only as
 * they end. Lines that fit no load go to the log's own problems, and Decoder with DecodeText turns
 * a line's escaped text into UTF-8.
 */
#include <algorithm>
#include <cstring>

#include "TraceLines.h"
#include "Verify.h"
#include "Wording.h"

namespace verify {

namespace {

// UTF-16 units and code-page bytes in order, as UTF-8.
class Decoder final : public tracelines::Unescaped {
public:
    Decoder(std::uint32_t codePage, const TextConverter& convert) : codePage(codePage), convert(convert) {}

    // Pending UTF-16 units are written out first, so the text keeps the order its escapes gave it.
    // A run of ASCII bytes is copied as it stands. Any other run goes whole through the converter
    // in the load's code page, and a missing or failing converter marks the result bad while still
    // appending whatever it produced.
    void Bytes(const char* bytes, std::size_t length) override
    {
        if (length == 0)
            return;
        FlushUnits();
        bool ascii = true;
        for (std::size_t i = 0; i < length && ascii; ++i)
            ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
        if (ascii) {
            utf8.append(bytes, length);
            return;
        }
        std::string converted;
        if (!convert || !convert(std::string(bytes, length), codePage, converted))
            good = false;
        utf8 += converted;
    }

    // Units wait until the next byte run or Finish, so a surrogate pair that arrives over two Unit
    // calls is still joined.
    void Unit(std::uint16_t unit) override { units.push_back(unit); }

    // out receives the text even when the result is bad; false says that some byte run or unit
    // could not be converted.
    bool Finish(std::string& out)
    {
        FlushUnits();
        out = utf8;
        return good;
    }

private:
    // Encodes one code point as one to four UTF-8 bytes, the form chosen by its range: U+00E9
    // takes the two-byte form, 0xC0|0x03 then 0x80|0x29.
    void Put(std::uint32_t point)
    {
        if (point < 0x80) {
            utf8 += static_cast<char>(point);
        } else if (point < 0x800) {
            utf8 += static_cast<char>(0xC0 | point >> 6);
            utf8 += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            utf8 += static_cast<char>(0xE0 | point >> 12);
            utf8 += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | point >> 18);
            utf8 += static_cast<char>(0x80 | (point >> 12 & 0x3F));
            utf8 += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (point & 0x3F));
        }
    }

    void FlushUnits()
    {
        for (std::size_t i = 0; i < units.size(); ++i) {
            const std::uint32_t unit = units[i];
            // A high surrogate directly followed by a low one makes one point past the basic
            // plane: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] < 0xE000) {
                Put(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
                ++i;
            } else if (unit >= 0xD800 && unit < 0xE000) {
                good = false; // a lone surrogate names no character
            } else {
                Put(unit);
            }
        }
        units.clear();
    }

    std::uint32_t codePage;
    const TextConverter& convert;
    std::string utf8;
    std::vector<std::uint16_t> units;
    bool good = true;
};

} // namespace

// utf8 is written only when Unescape succeeds, because Finish is not reached otherwise.
bool DecodeText(const char* text, std::size_t length, std::uint32_t codePage, const TextConverter& convert,
                std::string& utf8)
{
    Decoder decoder(codePage, convert);
    return tracelines::Unescape(tracelines::Span{text, length}, decoder) && decoder.Finish(utf8);
}

LogReader::LogReader(const rules::Function* functionTable, std::size_t tableSize,
                     const TextConverter& converter, LoadDone done)
    : functions(functionTable), functionCount(tableSize), convert(converter), loadDone(std::move(done))
{
}

// A line may arrive in any number of pieces, since the unfinished part is carried in partial
// between calls. The LF itself is never stored; the CR before it is, so that Line can check it.
void LogReader::Feed(const char* bytes, std::size_t length)
{
    const char* end = bytes + length;
    while (bytes < end) {
        const char* feed =
            static_cast<const char*>(std::memchr(bytes, '\n', static_cast<std::size_t>(end - bytes)));
        const char* stop = feed ? feed : end;
        // A line longer than any the trace build writes is unreadable anyway: only its start is kept.
        const std::size_t room =
            tracelines::lineCapacity + 2 > partial.size() ? tracelines::lineCapacity + 2 - partial.size() : 0;
        const std::size_t piece = static_cast<std::size_t>(stop - bytes);
        partial.append(bytes, piece < room ? piece : room);
        // Once a piece does not fit, overlong stays set until the line's LF, even across calls.
        // With room 2 and a 5-byte piece, 2 bytes are kept and the line is reported as too long.
        overlong = overlong || piece > room;
        if (!feed)
            return;
        Line(partial.data(), partial.size(), true);
        partial.clear();
        overlong = false;
        bytes = feed + 1;
    }
}

// Bytes after the last LF make a torn line. A line already cut for length is reported even when
// none of its bytes were kept.
void LogReader::Finish()
{
    if (!partial.empty() || overlong)
        Line(partial.data(), partial.size(), false);
    partial.clear();
    // In the order of their attach lines, as the log has them.
    std::vector<std::pair<std::size_t, std::uint32_t>> unended;
    for (const auto& load : open)
        unended.emplace_back(load.second.ordinal, load.first);
    // Pairs sort by ordinal first, so unended loads are handed over in attach order whatever order
    // open, keyed by process id, holds them in.
    std::sort(unended.begin(), unended.end());
    for (const auto& load : unended)
        Done(load.second, End::none, 0);
}

// Caps what is added here at maxProblems per load; Done cuts the total back to the same bound
// after merging unreadable lines.
void LogReader::ProblemOf(Load& load, std::uint32_t line, const std::string& why)
{
    // The first few say enough; a damaged log must not grow the memory with its damage.
    if (load.problems.size() < maxProblems)
        load.problems.push_back(Problem{line, why});
}

// Needs an open load for process: found is dereferenced without a check.
void LogReader::Done(std::uint32_t process, End end, std::uint32_t endLine)
{
    const auto found = open.find(process);
    Load load = std::move(found->second);
    open.erase(found);
    load.end = end;
    load.endLine = endLine;
    // upper_bound finds the first unreadable line after the load's attach line. Lines from there
    // up to, but not including, its end line are taken, or up to the log's end for an unended
    // load, at most maxProblems of them.
    const auto first =
        std::upper_bound(unreadableLines.begin(), unreadableLines.end(), load.line,
                         [](std::uint32_t line, const std::pair<std::uint32_t, const char*>& unreadable) {
                             return line < unreadable.first;
                         });
    if (first != unreadableLines.end() && (endLine == 0 || first->first < endLine)) {
        for (auto at = first; at != unreadableLines.end() && (endLine == 0 || at->first < endLine) &&
                              at - first < static_cast<std::ptrdiff_t>(maxProblems);
             ++at)
            load.problems.push_back(Problem{at->first, at->second});
        // The stable sort merges them into the load's own problems in line order, and the total is
        // then cut to maxProblems.
        std::stable_sort(load.problems.begin(), load.problems.end(),
                         [](const Problem& a, const Problem& b) { return a.line < b.line; });
        if (load.problems.size() > maxProblems)
            load.problems.resize(maxProblems);
    }
    // Only a load that really ended is remembered per process, so later lines of that process can
    // be reported as coming after its detach. lastEnded lets unreadable lines seen with no load
    // open be tied to it.
    if (end != End::none) {
        ended[process] = Ended{load.ordinal, false};
        lastEnded = load.ordinal;
    }
    loadDone(load);
}

// Every line is numbered from 1 in arrival order, readable or not. The checks run from the
// strongest down, so a torn line is never tested for CR LF, and the CR is stripped before ReadLine
// sees the line.
void LogReader::Line(const char* bytes, std::size_t length, bool endedByFeed)
{
    const std::uint32_t number = ++lineNumber;
    tracelines::LineFacts facts;
    const char* unreadable = nullptr;
    if (!endedByFeed)
        unreadable = "a torn line: the log ends inside it";
    else if (overlong)
        unreadable = "longer than any line the trace build writes";
    else if (length == 0 || bytes[length - 1] != '\r')
        unreadable = "a line that does not end in CR LF";
    else if (tracelines::ReadLine(bytes, length - 1, facts) == tracelines::Kind::unreadable)
        unreadable = facts.why;
    if (unreadable) {
        // It may belong to any load under way: none of them is proven whole. Kept for the loads to take
        // at their ends, the first few after each attach line: enough for every load under way, in time
        // and memory that do not grow with the loads under way.
        if (!open.empty() && unreadableWanted > 0) {
            unreadableLines.emplace_back(number, unreadable);
            --unreadableWanted;
        }
        // With no load under way it may be a line of the load that ended last, after its end.
        const std::size_t last = lastEnded;
        // With no load open, this keeps at most one unreadable line per ended load (the check on
        // back's load), any number before the first load ends (last is 0), and 64 in all.
        if (open.empty() && (logProblems.empty() || logProblems.back().load != last || last == 0) &&
            logProblems.size() < 64)
            logProblems.push_back(Problem{number, unreadable, last});
        return;
    }

    const std::uint32_t process = facts.processId;
    auto found = open.find(process);
    if (facts.kind == tracelines::Kind::attach || facts.kind == tracelines::Kind::restart) {
        // A process id used again: the earlier process's load ended without its detach line.
        if (found != open.end())
            Done(process, End::none, 0);
        // Without this, the new load's lines would be reported as coming after the earlier load's
        // detach.
        ended.erase(process);
        Load load;
        // Ordinals count loads from 1 in the order of their attach lines; Finish sorts by them.
        load.ordinal = ++loadCount;
        load.line = number;
        load.processId = process;
        load.codePage = facts.codePage;
        load.timestamp.assign(facts.timestamp.data, facts.timestamp.length);
        load.lastMicroseconds = facts.microseconds;
        load.lastNumber = facts.number;
        if (facts.kind == tracelines::Kind::restart)
            ProblemOf(load, number,
                      "the log was restarted after " + Number(facts.linesBefore) +
                          " lines of this load, which are gone");
        else if (facts.number != 1)
            ProblemOf(load, number, "an attach line numbered #" + Number(facts.number) + ", not #1");
        open.emplace(process, std::move(load));
        // Each attach resets the budget of kept unreadable lines, so the new load can claim the
        // first maxProblems after its attach line.
        unreadableWanted = maxProblems;
        return;
    }
    if (found == open.end()) {
        const auto after = ended.find(process);
        // Its first such line says it; the rest would only repeat it.
        if (after != ended.end() && !after->second.said) {
            after->second.said = true;
            logProblems.push_back(
                Problem{number, "a line of process " + Number(process) + " after its load's detach line",
                        after->second.ordinal});
        } else if (after == ended.end() && logProblems.size() < 8) {
            logProblems.push_back(Problem{number, "a line of process " + Number(process) +
                                                      " outside any load (no attach line before it)"});
        }
        return;
    }
    Load& load = found->second;
    // Each line of a load must carry the next number: #6 after #5 passes, while #8 after #5 is a
    // problem.
    if (facts.number != load.lastNumber + 1)
        ProblemOf(load, number,
                  "line #" + Number(facts.number) + " follows #" + Number(load.lastNumber) +
                      " of the load: lines were lost, torn or inserted");
    if (facts.microseconds < load.lastMicroseconds)
        ProblemOf(load, number, "its microseconds go back from " + Number(load.lastMicroseconds));
    load.lastNumber = facts.number;
    // The largest time seen is kept, so after 100, 90 and 95 microseconds, both 90 and 95 are
    // reported as going back from 100.
    load.lastMicroseconds = std::max(load.lastMicroseconds, facts.microseconds);

    switch (facts.kind) {
    case tracelines::Kind::detach:
        // The detach line's own number becomes the end line that bounds which unreadable lines
        // this load claims.
        Done(process, facts.end == tracelines::End::freeLibrary ? End::freeLibrary : End::processExit,
             number);
        return;
    case tracelines::Kind::rules: {
        const tracelines::RulesFacts& said = facts.rules;
        const bool inForce = said.state == tracelines::RulesState::inForce;
        // The trace build writes "rules:" once, first, and "rules read again:" after it only.
        if (said.again != load.rules.named)
            ProblemOf(load, number,
                      load.rules.named ? "a second rules line in one load"
                                       : "rules read again before the load's first rules line");
        // Only the first rules line fills in the load's rules. A later one that is not in force,
        // or differs in size or hash, is recorded as a problem and does not replace them.
        if (!load.rules.named) {
            load.rules.named = true;
            load.rules.inForce = inForce;
            load.rules.size = said.size;
            load.rules.hash = said.hash;
            load.rules.ruleCount = said.ruleCount;
            load.rules.line = number;
            if (!DecodeText(said.path.data, said.path.length, load.codePage, convert, load.rules.path)) {
                // A path that fails to convert is cleared rather than shown half converted.
                load.rules.path.clear();
                ProblemOf(load, number,
                          "the rules file's path cannot be converted from code page " +
                              Number(load.codePage));
            }
            if (!inForce)
                ProblemOf(load, number,
                          std::string(said.state == tracelines::RulesState::noFile
                                          ? "the load found no rules file "
                                          : "the load did not use its rules file ") +
                              load.rules.path + ": no rule was in force");
        } else if (!inForce || said.size != load.rules.size || said.hash != load.rules.hash) {
            ProblemOf(load, number, "the rules were read again mid-load, to another version");
        }
        return;
    }
    case tracelines::Kind::call: {
        const std::string tag(facts.tag.data, facts.tag.length);
        std::size_t function = 0;
        // A linear search by name; an index equal to functionCount means the tag names no function
        // in the table.
        while (function < functionCount && tag != functions[function].name)
            ++function;
        if (function == functionCount) {
            ProblemOf(load, number, "a call of " + tag + ", which is not a function of the library");
            return;
        }
        if (!load.rules.named)
            ProblemOf(load, number, "a call before the load's rules line");
        // Rule 0 means no rule answered the call. Any other rule must fall within the rule count
        // of rules that are in force.
        if (facts.call.rule != 0 && (facts.call.rule > load.rules.ruleCount || !load.rules.inForce))
            ProblemOf(load, number,
                      "a call answered by rule " + Number(facts.call.rule) +
                          ", which the load's rules do not have");
        // A load that cannot be judged keeps no calls: it is reported by its problems alone.
        if (load.problems.empty())
            load.calls.push_back(Call{function, facts.thread, facts.microseconds, facts.call.rule, number,
                                      facts.call.answer, facts.call.answeredNothing});
        return;
    }
    // Attach and restart lines returned earlier, and unreadable lines never reach this switch.
    case tracelines::Kind::attach:
    case tracelines::Kind::restart:
    case tracelines::Kind::unreadable:
        break;
    }
}

} // namespace verify
