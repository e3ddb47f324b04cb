/*
 * Runs the whole of --verify. Each rules file is read once per path. The log is streamed through a
 * LogReader under a byte limit, and each load is judged against its file's expectations as the
 * reader hands it over. The log is then read a second time to keep only the lines the verdicts
 * cite, and Report turns the Findings into the text and JUnit outputs. The lambdas share findings
 * and the files map, and the order matters: a --rules file is checked before the log, loads are
 * sorted before log problems are attached to them, and quoting comes last.
 */
#include "Verify.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "Report.h"
#include "TraceLines.h"
#include "Wording.h"

namespace verify {

namespace {

// Gives "0x" and 16 lowercase digits, most significant nibble first, so 255 becomes
// 0x00000000000000ff; the array's remaining zero byte ends the string.
std::string Hex(std::uint64_t value)
{
    char digits[19] = "0x";
    for (int i = 0; i < 16; ++i)
        digits[2 + i] = "0123456789abcdef"[value >> (60 - 4 * i) & 15];
    return digits;
}

// Shown in pairs to compare the rules a load used with the file on disk.
std::string Identity(std::uint64_t size, std::uint64_t hash)
{
    return Number(size) + " bytes, hash " + Hex(hash);
}

// The whole file, up to limit bytes (one more shows it is larger).
bool ReadSmall(const FileReader& read, const std::string& path, std::size_t limit, std::string& text,
               std::string& why)
{
    // Keeps at most limit + 1 bytes; for example, with limit 10, 8 bytes then a piece of 5 append
    // 3, giving 11, and every later piece is dropped while the read runs on.
    text.clear();
    return read(
        path,
        [&](const char* bytes, std::size_t length) {
            if (text.size() <= limit)
                text.append(bytes, std::min(length, limit + 1 - text.size()));
        },
        why);
}

void ReadRulesFile(RulesFile& file, const FileReader& read, const rules::Function* functions,
                   std::size_t functionCount)
{
    std::string text, why;
    if (!ReadSmall(read, file.path, rules::maxFileBytes, text, why)) {
        file.error = "the rules file " + file.path + " cannot be read (" + why + ")";
        return;
    }
    file.size = text.size();
    file.hash = tracelines::ContentHash(text.data(), text.size());
    // Parse writes into these arrays, each given room for as many entries as the text has lines.
    const std::size_t room = rules::LineCount(text.data(), text.size());
    file.rules.resize(room);
    file.expectations.resize(room);
    std::vector<std::string> errors;
    const rules::Parsed parsed = rules::Parse(
        text.data(), text.size(), functions, functionCount, file.rules.data(), room, file.expectations.data(),
        room,
        [](void* context, const rules::Error& error) {
            // The lambda captures nothing; the errors vector reaches it through the context
            // argument, &errors below.
            char what[rules::messageRoom];
            rules::FormatError(error, what, sizeof what);
            static_cast<std::vector<std::string>*>(context)->push_back(what);
        },
        &errors);
    // Any parse error makes the file unusable; the details are kept as an indented block headed by
    // the path, for the report.
    if (parsed.errorCount != 0) {
        file.errors = "  rules    " + file.path + "\n";
        for (const std::string& error : errors)
            file.errors += "  " + error + "\n";
        file.error = "the rules file " + file.path + " has " + Number(parsed.errorCount) +
                     (parsed.errorCount == 1 ? " error" : " errors");
        return;
    }
    // Trims the arrays to what Parse actually filled.
    file.rules.resize(parsed.ruleCount);
    file.expectations.resize(parsed.expectationCount);
    // A file with no expectations is an error, though its rules parsed; the loop below then adds
    // no descriptions.
    if (file.expectations.empty())
        file.error = "the rules file " + file.path + " has no expect line: nothing to judge";
    for (const rules::Expectation& expectation : file.expectations) {
        char description[rules::messageRoom];
        rules::Describe(expectation, functions, functionCount, description, sizeof description);
        file.descriptions.push_back("line " + Number(expectation.line) + ": " + description);
    }
}

// Why a load's calls cannot be judged by file: its rules were not that file's, as far as the log shows.
void CheckRules(const Load& load, const RulesFile& file, std::vector<Problem>& problems)
{
    // Without a rules line nothing else can be compared, so this is the only problem added.
    if (!load.rules.named) {
        problems.push_back(
            Problem{load.line, "the load has no rules line: which rules were in force is unknown"});
        return;
    }
    if (!load.rules.inForce)
        return; // already a problem of the load
    // Size and hash are those of the bytes ReadRulesFile kept, compared with what the log says the
    // load read.
    if (load.rules.size != file.size || load.rules.hash != file.hash)
        problems.push_back(Problem{load.rules.line, "the load's rules were another version (" +
                                                        Identity(load.rules.size, load.rules.hash) +
                                                        ") than " + file.path + " (" +
                                                        Identity(file.size, file.hash) + ")"});
    // Rules count from 1, so rule == file.rules.size() is the last one; only the first call past
    // it is reported.
    for (const Call& call : load.calls)
        if (call.rule > file.rules.size()) {
            problems.push_back(Problem{call.line, "a call answered by rule " + Number(call.rule) +
                                                      ", which " + file.path + " does not have"});
            return;
        }
}

// The log line as the report shows it: its bytes in UTF-8 by the code page, control bytes as \xHH.
std::string Quote(const std::string& bytes, std::uint32_t codePage, const TextConverter& convert)
{
    // Escapes first, so a tab (0x09) shows as \x09; the escapes are ASCII and pass through the
    // conversion below unchanged.
    std::string shown;
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            const char escape[] = {'\\', 'x', "0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15],
                                   0};
            shown += escape;
        } else {
            shown += c;
        }
    }
    // Converts only when a byte is 0x80 or above and both a code page and a converter are given;
    // otherwise, or when conversion fails, the bytes stay as they are.
    std::string utf8;
    if (std::any_of(shown.begin(), shown.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) &&
        codePage != 0 && convert && convert(shown, codePage, utf8))
        return utf8;
    return shown;
}

// A path that reaches past this machine's own disks: a share (\\server\share) or the device and
// long-path namespaces (\\.\, \\?\), which can name a share too. Opening one that a log names would
// connect out, on Windows with the user's credentials; a path the user gives with --rules is theirs.
bool BeyondLocalDisks(const std::string& path)
{
    // Any two leading separators count, so //host/x is caught as well as \\host\x.
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

} // namespace

Outcome Verify(const Options& options, const FileReader& read, const TextConverter& convert,
               const rules::Function* functions, std::size_t functionCount)
{
    Findings findings;
    findings.options = &options;
    // Rules files by path, each read once however many loads name it.
    std::map<std::string, std::unique_ptr<RulesFile>> files;
    // RulesFile pointers stored in results stay valid until Verify returns, which is after finish
    // has used them.
    auto fileAt = [&](const std::string& path) -> RulesFile& {
        std::unique_ptr<RulesFile>& file = files[path];
        if (!file) {
            file.reset(new RulesFile);
            file->path = path;
            ReadRulesFile(*file, read, functions, functionCount);
        }
        return *file;
    };
    // Calls the found hook, then builds the reports; every return of Verify goes through here.
    const auto finish = [&]() {
        if (options.found)
            options.found(findings);
        try {
            Reports reports = Report(findings);
            return Outcome{reports.exitCode, std::move(reports.text), std::move(reports.junit)};
        } catch (const std::bad_alloc&) {
            // Many loads, each with many expectations, can make reports larger than this process's
            // memory from a small log: said as such, with the memory of the verdicts given back.
            const std::size_t loads = findings.loads.size();
            // Swapping with an empty vector gives the memory back, which clear alone would not.
            std::vector<LoadResult>().swap(findings.loads);
            findings.logProblems.clear();
            findings.quoted.clear();
            findings.fatal =
                "the reports of " + Number(loads) +
                " loads are too large for this process's memory: judge fewer loads or expectations";
            Reports reports = Report(findings);
            return Outcome{reports.exitCode, std::move(reports.text), std::move(reports.junit)};
        }
    };
    // A --rules file that cannot be used is fatal before the log is read.
    if (!options.rulesPath.empty()) {
        RulesFile& file = fileAt(options.rulesPath);
        if (!file.error.empty()) {
            findings.fatal = file.error;
            findings.fatalDetails = file.errors;
            return finish();
        }
    }

    std::uint64_t bytesRead = 0;
    bool tooLarge = false;
    try {
        // Called once for each load, when it ends or at the log's end; loads arrive in that order,
        // not by ordinal.
        LogReader reader(functions, functionCount, convert, [&](Load& load) {
            if (options.loadRead)
                options.loadRead(load);
            LoadResult result;
            result.ordinal = load.ordinal;
            result.line = load.line;
            result.processId = load.processId;
            result.codePage = load.codePage;
            result.callCount = load.calls.size();
            result.end = load.end;
            result.timestamp = load.timestamp;
            result.microseconds = load.lastMicroseconds;
            result.problems = load.problems;
            // --rules overrides the path each load names.
            const std::string path = options.rulesPath.empty() ? load.rules.path : options.rulesPath;
            // A remote path is refused only when it comes from the log.
            const bool remote = options.rulesPath.empty() && BeyondLocalDisks(path);
            if (remote)
                result.problems.push_back(Problem{
                    load.line, "the load names its rules file " + path +
                                   ", a path beyond this machine's own disks, which --verify does not open "
                                   "on a log's word: give it with --rules"});
            // The "no file" problem is added only when the load has no other problem to explain
            // it.
            if (path.empty()) {
                if (result.problems.empty())
                    result.problems.push_back(Problem{
                        load.line, load.rules.named ? "the load's rules file cannot be named"
                                                    : "the load names no rules file: give one with --rules"});
            } else if (remote) {
                // Not opened at all.
            } else if (!result.problems.empty()) {
                // Not judged whatever the file says: it only lists the expectations, if it can be read.
                RulesFile& file = fileAt(path);
                // Not judged; a readable file is attached only so the report can list its
                // expectations.
                result.file = file.error.empty() ? &file : nullptr;
            } else {
                RulesFile& file = fileAt(path);
                // Only the first unusable file named by the log becomes fatal; the load is kept
                // with no file.
                if (!file.error.empty()) {
                    if (findings.fatal.empty())
                        findings.fatal = file.error, findings.fatalDetails = file.errors;
                } else {
                    result.file = &file;
                    CheckRules(load, file, result.problems);
                    // Every expectation is judged only if no problem was found, one judgement per
                    // expectation.
                    if (result.problems.empty())
                        for (const rules::Expectation& expectation : file.expectations)
                            result.judgements.push_back(Judge(expectation, load, functions, functionCount));
                }
            }
            findings.loads.push_back(std::move(result));
        });
        std::string why;
        const bool whole = read(
            options.logPath,
            [&](const char* bytes, std::size_t length) {
                // Once over the limit, later pieces are ignored but the read runs to its end.
                if (tooLarge)
                    return;
                bytesRead += length;
                if (bytesRead > options.logLimit) {
                    tooLarge = true;
                    return;
                }
                reader.Feed(bytes, length);
            },
            why);
        if (!whole) {
            findings.fatal = "the log cannot be read (" + why + ")";
            return finish();
        }
        if (tooLarge) {
            findings.fatal = "the log is larger than " + Number(options.logLimit) +
                             " bytes, the most --verify reads: judge a shorter log";
            return finish();
        }
        // Ends the loads still open, which passes each of them to the callback above.
        reader.Finish();
        findings.logProblems = reader.LogProblems();
    } catch (const std::bad_alloc&) {
        // Partial verdicts are dropped so the fatal message stands alone.
        findings.loads.clear();
        findings.fatal = "the log's loads are too large for this process's memory";
        return finish();
    }
    // Loads in the order of their attach lines, however their processes ended.
    std::sort(findings.loads.begin(), findings.loads.end(),
              [](const LoadResult& a, const LoadResult& b) { return a.ordinal < b.ordinal; });
    // A line of a process after its load's detach line: that load is not proven whole.
    for (const Problem& problem : findings.logProblems) {
        // lower_bound relies on the sort just above.
        const auto load = std::lower_bound(
            findings.loads.begin(), findings.loads.end(), problem.load,
            [](const LoadResult& result, std::size_t ordinal) { return result.ordinal < ordinal; });
        // An ordinal of 0 ties the problem to no load; a tied load loses its verdicts, since it is
        // not proven whole.
        if (problem.load != 0 && load != findings.loads.end() && load->ordinal == problem.load) {
            load->problems.push_back(Problem{problem.line, problem.why});
            load->judgements.clear();
        }
    }

    // The log lines the reports quote, read again: the first read kept none.
    std::set<std::uint32_t> wanted;
    // Lines of log problems that belong to no load get no entry, so codePageOf[number] gives 0
    // below and Quote leaves them unconverted.
    std::map<std::uint32_t, std::uint32_t> codePageOf;
    for (const LoadResult& load : findings.loads) {
        for (const Problem& problem : load.problems)
            wanted.insert(problem.line), codePageOf[problem.line] = load.codePage;
        for (const Judgement& judgement : load.judgements)
            for (const std::uint32_t line : judgement.lines)
                wanted.insert(line), codePageOf[line] = load.codePage;
    }
    for (const Problem& problem : findings.logProblems)
        wanted.insert(problem.line);
    if (!wanted.empty()) {
        // Counts log lines from 1 and stops taking bytes after the highest wanted line.
        std::uint32_t number = 1;
        const std::uint32_t last = *wanted.rbegin();
        bool keep = wanted.count(number) != 0;
        std::string line;
        std::string why;
        read(
            options.logPath,
            [&](const char* bytes, std::size_t length) {
                // A line at a time: whether it is wanted is asked once, at its start.
                for (std::size_t i = 0; i < length && number <= last;) {
                    const char* end = static_cast<const char*>(std::memchr(bytes + i, '\n', length - i));
                    const std::size_t next = end ? static_cast<std::size_t>(end - bytes) : length;
                    // A quoted line keeps at most lineCapacity bytes; the rest of the line is
                    // skipped up to its newline.
                    if (keep && line.size() < tracelines::lineCapacity)
                        line.append(bytes + i, std::min(next - i, tracelines::lineCapacity - line.size()));
                    i = next;
                    if (!end)
                        break;
                    ++i;
                    if (keep) {
                        // Strips the CR of CRLF line ends.
                        if (!line.empty() && line.back() == '\r')
                            line.pop_back();
                        findings.quoted[number] = Quote(line, codePageOf[number], convert);
                    }
                    line.clear();
                    keep = wanted.count(++number) != 0;
                }
            },
            why);
        // A last line without a newline is never ended in the loop, so it is quoted here.
        if (wanted.count(number) && !line.empty())
            findings.quoted[number] = Quote(line, codePageOf[number], convert);
    }
    return finish();
}

} // namespace verify
