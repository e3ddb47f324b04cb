/*
 * Builds one HTML page that embeds the picture's JSON data between the inline style and script
 * from timelineCss and timelineJs. WriteData numbers the loads from 1 in order and writes each
 * load's calls as parallel columns, with thread, function and answer strings replaced by indexes
 * into per-load tables. All text goes through Output in bounded pieces to a Sink; HtmlReport and
 * ReportData gather those pieces into one string.
 */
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

void WriteMark(JsonWriter& json, const Picture& picture, const Mark& mark)
{
    json.Object().Key("line").Number(mark.line).Key("us").Number(mark.microseconds);
    json.Key("thread").Number(mark.thread).Key("text").String(LineText(picture, mark.line)).End();
}

// Each distinct value's index, in the order of first appearance.
class Table {
public:
    // emplace inserts only a new value, whose index is the count so far: "a", "b", "a" give 0, 1,
    // 0.
    std::size_t IndexOf(const std::string& value)
    {
        const auto found = indexes.emplace(value, values.size());
        if (found.second)
            values.push_back(value);
        return found.first->second;
    }
    void Write(JsonWriter& json) const
    {
        json.Array();
        for (const std::string& value : values)
            json.String(value);
        json.End();
    }

private:
    std::map<std::string, std::size_t> indexes;
    std::vector<std::string> values;
};

void WriteColumn(JsonWriter& json, const char* name, const std::vector<std::uint64_t>& column)
{
    json.Key(name).Array();
    for (const std::uint64_t value : column)
        json.Number(value);
    json.End();
}

// A load's calls as columns, one array per field, so that a million calls stay a compact text.
void WriteLoad(JsonWriter& json, const Picture& picture, const Load& load, std::size_t number)
{
    Table threads, functions, answers;
    // Six columns of equal length, where entry i describes call i; lane is the thread's table
    // index, not its id.
    std::vector<std::uint64_t> us, lane, function, answer, rule, line;
    for (const Call& call : load.calls) {
        us.push_back(call.microseconds);
        // Thread ids are turned into strings so the same table class serves all three lookups.
        lane.push_back(threads.IndexOf(std::to_string(call.thread)));
        function.push_back(functions.IndexOf(call.function));
        answer.push_back(answers.IndexOf(call.answer));
        rule.push_back(call.rule);
        line.push_back(call.line);
    }
    json.Object().Key("number").Number(number).Key("process").Number(load.process);
    WriteMark(json.Key("attach"), picture, load.attach);
    if (load.detach.line != 0)
        WriteMark(json.Key("detach"), picture, load.detach);
    else
        json.Key("detach").Null();
    json.Key("end").String(load.end);
    json.Key("rulesPath").String(load.rulesPath).Key("rulesText").String(load.rulesText);
    json.Key("rulesLines").Array();
    for (const Mark& mark : load.rulesLines)
        WriteMark(json, picture, mark);
    json.End();
    threads.Write(json.Key("threads"));
    functions.Write(json.Key("functions"));
    answers.Write(json.Key("answers"));
    json.Key("calls").Object();
    WriteColumn(json, "us", us);
    WriteColumn(json, "lane", lane);
    WriteColumn(json, "function", function);
    WriteColumn(json, "answer", answer);
    WriteColumn(json, "rule", rule);
    WriteColumn(json, "line", line);
    // The text column follows the other columns' order, one log line per call.
    json.Key("text").Array();
    for (const Call& call : load.calls)
        json.String(LineText(picture, call.line));
    // Closes the text array, then the calls object.
    json.End().End();
    json.Key("expectations").Array();
    for (const Expectation& expectation : load.expectations) {
        json.Object().Key("verdict").String(VerdictText(expectation.verdict));
        json.Key("description").String(expectation.description).Key("why").String(expectation.why);
        json.Key("lines").Array();
        for (const std::uint32_t shown : expectation.lines)
            WriteMark(json, picture, Mark{shown, 0, 0});
        json.End().End();
    }
    // Closes the expectations array, then the load object.
    json.End().End();
}

// The data as one JSON value, into output.
void WriteData(Output& output, const Picture& picture)
{
    JsonWriter json(output);
    json.Object().Key("log").String(picture.logPath).Key("loads").Array();
    // A load's number is its position from 1, not its ordinal in the log.
    for (std::size_t l = 0; l < picture.loads.size(); ++l)
        WriteLoad(json, picture, picture.loads[l], l + 1);
    json.End().End();
}

std::string Gathered(void (*write)(const Picture&, const Sink&), const Picture& picture)
{
    std::string text;
    // Output's destructor flushes inside write, so text is complete when write returns.
    write(picture, [&](const char* bytes, std::size_t length) { text.append(bytes, length); });
    return text;
}

} // namespace

std::string ReportData(const Picture& picture)
{
    return Gathered(
        [](const Picture& picture, const Sink& sink) {
            // Output is destroyed at the end of this lambda, which flushes the last piece to the
            // sink.
            Output output(sink);
            WriteData(output, picture);
        },
        picture);
}

void WriteHtmlReport(const Picture& picture, const Sink& sink)
{
    Output output(sink);
    // The page may run inline script and style and show inline images; it may load, connect to and
    // send nothing, wherever it is opened from.
    output.Text() += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                     "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
                     "connect-src 'none'; form-action 'none'; base-uri 'none'\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width\">\n<title>VORN trace</title>\n"
                     "<style>\n";
    output.Text() += timelineCss;
    // AppendJsonString escapes '<', so a log line holding "</script>" cannot end this block early.
    output.Text() += "</style>\n</head>\n<body>\n<script type=\"application/json\" id=\"vorn-data\">";
    // WriteData shares this output, so its pieces follow the page's opening text in order.
    WriteData(output, picture);
    output.Text() += "</script>\n<script>\n";
    output.Text() += timelineJs;
    output.Text() += "</script>\n</body>\n</html>\n";
}

std::string HtmlReport(const Picture& picture) { return Gathered(WriteHtmlReport, picture); }

} // namespace report
