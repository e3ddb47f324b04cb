/*
 * Collects each load that verification reads and the findings it reports, through the callbacks
 * set in verify::Options, keyed by the load's ordinal in the log, and later turns them into a
 * Picture. Hook must run before verification, and the object must outlive it. LoadRead records the
 * marks, calls and code page of a load, and Found adds its expectations and its rules path.
 * TakePicture then reads the log and rules files again, fills in the thread and time of the
 * non-call marks, converts the lines it uses to UTF-8, and moves the loads out in ordinal order.
 */
#include "FromVerify.h"

#include <vector>

#include "Report.h"
#include "TraceLines.h"

namespace report {

namespace {

// Any verdict other than met or unmet becomes notJudged.
Verdict VerdictOf(verify::Verdict verdict)
{
    return verdict == verify::Verdict::met     ? Verdict::met
           : verdict == verify::Verdict::unmet ? Verdict::unmet
                                               : Verdict::notJudged;
}

// Gathers the whole file from the reader's pieces. The reader's reason in why is dropped, so
// callers clear text themselves when the read fails.
bool ReadWhole(const verify::FileReader& read, const std::string& path, std::string& text)
{
    std::string why;
    text.clear();
    return read(
        path, [&](const char* bytes, std::size_t length) { text.append(bytes, length); }, why);
}

} // namespace

FromVerify::FromVerify(const rules::Function* functions) : functions(functions) {}

void FromVerify::Hook(verify::Options& options)
{
    // Both lambdas capture this, so they are valid only while this object lives.
    options.loadRead = [this](const verify::Load& load) { LoadRead(load); };
    options.found = [this](const verify::Findings& findings) { Found(findings); };
}

void FromVerify::LoadRead(const verify::Load& from)
{
    // operator[] creates the load when its ordinal is first seen; Found reaches the same entry by
    // ordinal.
    Load& load = loads[from.ordinal];
    codePages[from.ordinal] = from.codePage;
    load.process = from.processId;
    // Only the line is known here; the attach and rules marks get their thread and time from the
    // log line in TakePicture.
    load.attach = {from.line, 0, 0};
    if (from.end != verify::End::none)
        load.detach = {from.endLine, 0, from.lastMicroseconds};
    load.end = verify::EndText(from.end);
    if (from.rules.named)
        load.rulesLines.push_back({from.rules.line, 0, 0});
    // call.function indexes the constructor's functions table; a call that answered nothing shows
    // "nothing" as its answer.
    load.calls.reserve(from.calls.size());
    for (const verify::Call& call : from.calls)
        load.calls.push_back({call.thread, call.microseconds, functions[call.function].name,
                              call.answeredNothing ? "nothing" : std::to_string(call.answer), call.rule,
                              call.line});
}

void FromVerify::Found(const verify::Findings& findings)
{
    for (const verify::LoadResult& result : findings.loads) {
        Load& load = loads[result.ordinal];
        if (result.file)
            rulesPaths[result.ordinal] = result.file->path;
        // A load that cannot be judged shows why, with the lines that tell it, in place of verdicts.
        if (!result.problems.empty()) {
            // The problems' reasons are joined with "; ", so problems "a" and "b" give why "a; b"
            // and both of their lines.
            Expectation problem{Verdict::notJudged, "the load cannot be judged", "", {}};
            for (const verify::Problem& found : result.problems) {
                problem.why += (problem.why.empty() ? "" : "; ") + found.why;
                problem.lines.push_back(found.line);
            }
            load.expectations.push_back(problem);
            // Its expectations listed as the text report lists them, none judged.
            for (std::size_t e = 0; result.file && e < result.file->descriptions.size(); ++e)
                load.expectations.push_back(
                    {Verdict::notJudged, result.file->descriptions[e], "the load cannot be judged", {}});
        }
        // Judgement e pairs with description e of the rules file; with no file, no judgement is
        // listed.
        for (std::size_t e = 0; e < result.judgements.size() && result.file; ++e) {
            const verify::Judgement& judgement = result.judgements[e];
            load.expectations.push_back(
                {VerdictOf(judgement.verdict), result.file->descriptions[e], judgement.why, judgement.lines});
        }
    }
}

Picture FromVerify::TakePicture(const std::string& logPath, const verify::FileReader& read,
                                const verify::TextConverter& convert)
{
    Picture picture{logPath, {}, {}};
    std::string text;
    // An unreadable log gives a picture with no lines, so every mark's text is empty.
    if (!ReadWhole(read, logPath, text))
        text.clear();
    // Splits on '\n' and drops one '\r' before it: "a\r\nb\n" gives "a" and "b". A last line with
    // no end is kept, and a trailing '\n' adds no empty line.
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        if (end > begin && text[end - 1] == '\r')
            --end;
        picture.lines.push_back(text.substr(begin, end - begin));
        begin = next;
    }
    // The lines now hold their own copies, so the whole log's buffer is freed before the per-load
    // work.
    text.clear();
    text.shrink_to_fit();

    // The thread and time of a line that is no call, as the line says them.
    const auto timeOf = [&](Mark& mark) {
        tracelines::LineFacts facts{};
        if (mark.line == 0 || mark.line > picture.lines.size())
            return;
        const std::string& line = picture.lines[mark.line - 1];
        if (tracelines::ReadLine(line.data(), line.size(), facts) != tracelines::Kind::unreadable) {
            mark.thread = facts.thread;
            mark.microseconds = facts.microseconds;
        }
    };
    std::map<std::string, std::string> rulesTexts;
    // One flag per log line, so a line used by several loads or expectations is converted at most
    // once. Converting it again would read its UTF-8 as code-page bytes.
    std::vector<bool> converted(picture.lines.size());
    for (auto& numbered : loads) {
        Load& load = numbered.second;
        timeOf(load.attach);
        timeOf(load.detach);
        for (Mark& mark : load.rulesLines)
            timeOf(mark);
        // Each line of the load in UTF-8, once: the copied texts in it are in the load's code page.
        const std::uint32_t codePage = codePages[numbered.first];
        // A line of ASCII bytes only is left untouched. Any other line is flagged first and then
        // converted once; it stays raw when there is no code page or converter, or when conversion
        // fails.
        const auto inUtf8 = [&](std::uint32_t line) {
            if (line == 0 || line > picture.lines.size() || converted[line - 1])
                return;
            converted[line - 1] = true;
            std::string& said = picture.lines[line - 1];
            std::string utf8;
            for (const char c : said)
                if (static_cast<unsigned char>(c) >= 0x80) {
                    if (codePage != 0 && convert && convert(said, codePage, utf8))
                        said = utf8;
                    return;
                }
        };
        inUtf8(load.attach.line);
        inUtf8(load.detach.line);
        for (const Call& call : load.calls)
            inUtf8(call.line);
        for (const Mark& mark : load.rulesLines)
            inUtf8(mark.line);
        for (const Expectation& expectation : load.expectations)
            for (const std::uint32_t line : expectation.lines)
                inUtf8(line);
        const auto path = rulesPaths.find(numbered.first);
        if (path != rulesPaths.end()) {
            load.rulesPath = path->second;
            // A rules file shared by several loads is read once per picture; a failed read caches
            // an empty text.
            if (!rulesTexts.count(path->second) && !ReadWhole(read, path->second, rulesTexts[path->second]))
                rulesTexts[path->second].clear();
            load.rulesText = rulesTexts[path->second];
        }
        // The load is moved out, and loads is cleared afterwards, so a second TakePicture has no
        // loads to show.
        picture.loads.push_back(std::move(load));
    }
    loads.clear();
    return picture;
}

} // namespace report
