#include "FromVerify.h"

#include <map>

namespace report {

namespace {

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        if (end > begin && text[end - 1] == '\r')
            --end;
        lines.push_back(text.substr(begin, end - begin));
        begin = next;
    }
    return lines;
}

Verdict VerdictOf(verify::Verdict verdict)
{
    return verdict == verify::Verdict::met     ? Verdict::met
           : verdict == verify::Verdict::unmet ? Verdict::unmet
                                               : Verdict::notJudged;
}

const char* EndText(verify::End end)
{
    return end == verify::End::freeLibrary   ? "unloaded by FreeLibrary"
           : end == verify::End::processExit ? "unloaded at process exit"
                                             : "no unload in the log";
}

} // namespace

Picture PictureOf(const std::string& logPath, const verify::Outcome& outcome, const verify::FileReader& read,
                  const rules::Function* functions)
{
    Picture picture{logPath, LinesOf(outcome.log), {}};
    std::map<std::string, std::string> rulesTexts;
    for (const verify::JudgedLoad& judged : outcome.judged) {
        const verify::Load& from = judged.load;
        Load load;
        // This log layout names no process, and times the load from its attach line.
        load.attach = {from.line, 0, 0};
        if (from.end != verify::End::none)
            load.detach = {from.endLine, 0, from.lastMicroseconds};
        load.end = EndText(from.end);
        load.rulesPath = judged.rulesPath;
        if (!rulesTexts.count(judged.rulesPath)) {
            std::string why;
            if (!read(judged.rulesPath, rulesTexts[judged.rulesPath], why))
                rulesTexts[judged.rulesPath].clear();
        }
        load.rulesText = rulesTexts[judged.rulesPath];
        for (const std::uint32_t line : from.rulesLines)
            load.rulesLines.push_back({line, 0, 0});
        for (const verify::Call& call : from.calls)
            load.calls.push_back({call.thread, call.microseconds, functions[call.function].name, call.answer,
                                  call.rule, call.line});
        for (std::size_t e = 0; e < judged.judgements.size(); ++e) {
            const verify::Judgement& judgement = judged.judgements[e];
            load.expectations.push_back(
                {VerdictOf(judgement.verdict), judged.descriptions[e], judgement.why, judgement.lines});
        }
        picture.loads.push_back(std::move(load));
    }
    return picture;
}

} // namespace report
