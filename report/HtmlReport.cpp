#include "HtmlReport.h"

#include <map>

#include "Json.h"
#include "PageSources.h" // timelineCss, timelineJs: the files beside this one, embedded by the build

namespace report {

namespace {

const char* VerdictText(Verdict verdict)
{
    return verdict == Verdict::met ? "met" : verdict == Verdict::unmet ? "unmet" : "not judged";
}

void AppendMark(std::string& out, const Picture& picture, const Mark& mark)
{
    out += "{\"line\":";
    AppendJsonNumber(out, mark.line);
    out += ",\"us\":";
    AppendJsonNumber(out, mark.microseconds);
    out += ",\"thread\":";
    AppendJsonNumber(out, mark.thread);
    out += ",\"text\":";
    AppendJsonString(out, LineText(picture, mark.line));
    out += '}';
}

// Each distinct value's index, in the order of first appearance.
class Table {
public:
    std::size_t IndexOf(const std::string& value)
    {
        const auto found = indexes.emplace(value, values.size());
        if (found.second)
            values.push_back(value);
        return found.first->second;
    }
    void AppendTo(std::string& out) const
    {
        out += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            out += i ? "," : "";
            AppendJsonString(out, values[i]);
        }
        out += ']';
    }

private:
    std::map<std::string, std::size_t> indexes;
    std::vector<std::string> values;
};

template <typename Value>
void AppendColumn(std::string& out, const char* name, const std::vector<Value>& column)
{
    out += '"';
    out += name;
    out += "\":[";
    for (std::size_t i = 0; i < column.size(); ++i) {
        out += i ? "," : "";
        AppendJsonNumber(out, column[i]);
    }
    out += ']';
}

// A load's calls as columns, one array per field, so that a million calls stay a compact text.
void AppendLoad(std::string& out, const Picture& picture, const Load& load, std::size_t number)
{
    Table threads, functions, answers;
    std::vector<std::uint64_t> us, lane, function, answer, rule, line;
    for (const Call& call : load.calls) {
        us.push_back(call.microseconds);
        lane.push_back(threads.IndexOf(std::to_string(call.thread)));
        function.push_back(functions.IndexOf(call.function));
        answer.push_back(answers.IndexOf(call.answer));
        rule.push_back(call.rule);
        line.push_back(call.line);
    }
    out += "{\"number\":";
    AppendJsonNumber(out, number);
    out += ",\"process\":";
    AppendJsonNumber(out, load.process);
    out += ",\"attach\":";
    AppendMark(out, picture, load.attach);
    out += ",\"detach\":";
    if (load.detach.line != 0)
        AppendMark(out, picture, load.detach);
    else
        out += "null";
    out += ",\"end\":";
    AppendJsonString(out, load.end);
    out += ",\"rulesPath\":";
    AppendJsonString(out, load.rulesPath);
    out += ",\"rulesText\":";
    AppendJsonString(out, load.rulesText);
    out += ",\"rulesLines\":[";
    for (std::size_t i = 0; i < load.rulesLines.size(); ++i) {
        out += i ? "," : "";
        AppendMark(out, picture, load.rulesLines[i]);
    }
    out += "],\"threads\":";
    threads.AppendTo(out);
    out += ",\"functions\":";
    functions.AppendTo(out);
    out += ",\"answers\":";
    answers.AppendTo(out);
    out += ",\"calls\":{";
    AppendColumn(out, "us", us);
    out += ',';
    AppendColumn(out, "lane", lane);
    out += ',';
    AppendColumn(out, "function", function);
    out += ',';
    AppendColumn(out, "answer", answer);
    out += ',';
    AppendColumn(out, "rule", rule);
    out += ',';
    AppendColumn(out, "line", line);
    out += ",\"text\":[";
    for (std::size_t i = 0; i < load.calls.size(); ++i) {
        out += i ? "," : "";
        AppendJsonString(out, LineText(picture, load.calls[i].line));
    }
    out += "]},\"expectations\":[";
    for (std::size_t e = 0; e < load.expectations.size(); ++e) {
        const Expectation& expectation = load.expectations[e];
        out += e ? "," : "";
        out += "{\"verdict\":";
        AppendJsonString(out, VerdictText(expectation.verdict));
        out += ",\"description\":";
        AppendJsonString(out, expectation.description);
        out += ",\"why\":";
        AppendJsonString(out, expectation.why);
        out += ",\"lines\":[";
        for (std::size_t l = 0; l < expectation.lines.size(); ++l) {
            out += l ? "," : "";
            AppendMark(out, picture, Mark{expectation.lines[l], 0, 0});
        }
        out += "]}";
    }
    out += "]}";
}

} // namespace

std::string ReportData(const Picture& picture)
{
    std::string out = "{\"log\":";
    AppendJsonString(out, picture.logPath);
    out += ",\"loads\":[";
    for (std::size_t l = 0; l < picture.loads.size(); ++l) {
        out += l ? "," : "";
        AppendLoad(out, picture, picture.loads[l], l + 1);
    }
    out += "]}";
    return out;
}

std::string HtmlReport(const Picture& picture)
{
    // The page may run inline script and style and show inline images; it may load, connect to and
    // send nothing, wherever it is opened from.
    return std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                       "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
                       "connect-src 'none'; form-action 'none'; base-uri 'none'\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width\">\n<title>VORN trace</title>\n"
                       "<style>\n") +
           timelineCss + "</style>\n</head>\n<body>\n" +
           "<script type=\"application/json\" id=\"vorn-data\">" + ReportData(picture) + "</script>\n" +
           "<script>\n" + timelineJs + "</script>\n</body>\n</html>\n";
}

} // namespace report
