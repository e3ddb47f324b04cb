// The pictures' text on its own: JSON strings that stay valid whatever a log holds, a page that holds
// its data, style and script and reaches for nothing outside, and the trace events of each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "HtmlReport.h"
#include "Json.h"
#include "TraceEvents.h"

namespace {

// Returns only what AppendJsonString writes into an empty string; the cases show this includes the
// surrounding quotes.
std::string Json(const std::string& text)
{
    std::string out;
    report::AppendJsonString(out, text);
    return out;
}

struct JsonCase {
    const char* what;
    std::string text;
    std::string json;
};

class JsonString : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonString, IsWrittenSafely) { EXPECT_EQ(Json(GetParam().text), GetParam().json); }

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonString,
    testing::Values(JsonCase{"plain", "BT_Init answered 1", "\"BT_Init answered 1\""},
                    JsonCase{"quote and backslash", "C:\\Tools\\\"host\".exe",
                             "\"C:\\\\Tools\\\\\\\"host\\\".exe\""},
                    JsonCase{"controls", std::string("a\tb\x01\x7F", 5), "\"a\\u0009b\\u0001\\u007f\""},
                    JsonCase{"markup", "</script><b>&", "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\""},
                    JsonCase{"UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB6",
                             "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB6\""},
                    JsonCase{"code page byte", "caf\xE9.exe", "\"caf\\ufffd.exe\""},
                    JsonCase{"cut sequence at the end", "\xE2\x82", "\"\\ufffd\\ufffd\""},
                    JsonCase{"overlong slash", "\xC0\xAF", "\"\\ufffd\\ufffd\""},
                    JsonCase{"surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
                    JsonCase{"past U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
                    JsonCase{"line separators",
                             "a\xE2\x80\xA8"
                             "b\xE2\x80\xA9",
                             "\"a\\u2028b\\u2029\""}),
    [](const testing::TestParamInfo<JsonCase>& info) {
        // gtest names allow only letters, digits and '_', so "quote and backslash" becomes
        // "quote_and_backslash".
        std::string name;
        for (const char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// A load whose log lines try to end the page's elements and to reach the network.
report::Picture HostilePicture()
{
    report::Picture picture;
    picture.logPath = "C:\\logs\\host.exe-VORN.log";
    picture.lines = {"attach", "BT_Init</script><script>fetch('http://example.invalid/')</script>",
                     "BT_SPP_Connect </style><img src=x>", "detach"};
    // attach and detach are {line, thread, microseconds}, and calls are {thread, microseconds,
    // function, answer, rule, line}. TraceEvents shows the detach as tid 7 at ts 300. The load
    // names no process.
    report::Load load;
    load.attach = {1, 7, 0};
    load.detach = {4, 7, 300};
    load.end = "unloaded by FreeLibrary";
    load.rulesPath = "C:\\logs\\host.exe-VORN.rules";
    load.rulesText = "BT_SPP_Connect 0 times=1 </script>\nexpect BT_SPP_Connect at-most 0\n";
    load.calls = {{7, 100, "BT_Init", "1", 0, 2}, {9, 200, "BT_SPP_Connect", "0", 1, 3}};
    load.expectations = {{report::Verdict::unmet,
                          "line 2: BT_SPP_Connect at most 0 times",
                          "found 1 call; log line 3 is one too many",
                          {3}}};
    picture.loads.push_back(load);
    return picture;
}

std::string FileText(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(HtmlReport, HoldsItsDataWholeInOneBlock)
{
    const report::Picture picture = HostilePicture();
    const std::string page = report::HtmlReport(picture);
    const std::string opening = "<script type=\"application/json\" id=\"vorn-data\">";
    const std::size_t begin = page.find(opening);
    ASSERT_NE(begin, std::string::npos);
    const std::size_t end = page.find("</script>", begin);
    // The data must run unbroken from the opening tag to the first "</script>" after it. Log text
    // closing the element early would cut it short of ReportData.
    EXPECT_EQ(page.substr(begin + opening.size(), end - begin - opening.size()), report::ReportData(picture));
    // Three elements of script and style each: no log text opened or closed another.
    for (const char* tag : {"<script", "</script>", "<style", "</style>"}) {
        std::size_t count = 0;
        for (std::size_t at = page.find(tag); at != std::string::npos; at = page.find(tag, at + 1))
            ++count;
        // The expected count is two for each script tag (the data block and the page's script) and
        // one for each style tag.
        EXPECT_EQ(count, std::string(tag).find("script") != std::string::npos ? 2u : 1u) << tag;
    }
}

TEST(HtmlReport, CarriesItsOwnStyleAndScript)
{
    const std::string page = report::HtmlReport(HostilePicture());
    // VORN_REPORT_SOURCE is a directory prefix joined to each file name. The page must hold the
    // file's bytes verbatim between "<style>\n" and the closing tag, and likewise for the script.
    EXPECT_NE(page.find("<style>\n" + FileText(VORN_REPORT_SOURCE "/timeline.css") + "</style>"),
              std::string::npos);
    EXPECT_NE(page.find("<script>\n" + FileText(VORN_REPORT_SOURCE "/timeline.js") + "</script>"),
              std::string::npos);
}

TEST(HtmlReport, ForbidsEveryConnection)
{
    const std::string page = report::HtmlReport(HostilePicture());
    const std::size_t policy =
        page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';");
    ASSERT_NE(policy, std::string::npos);
    EXPECT_LT(policy, page.find("<script")); // in force before any script runs
    EXPECT_NE(page.find("connect-src 'none'", policy), std::string::npos);
    // The log's own text is data, never markup: its URL stays inside a JSON string.
    EXPECT_EQ(page.find("<script>fetch"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
}

TEST(TraceEvents, OneCompleteEventPerCallAndMarksForScriptedAndUnmet)
{
    const std::string events = report::TraceEvents(HostilePicture());
    // rfind with position 0 finds the text only at the very start, so this checks that events
    // begins with it.
    EXPECT_EQ(events.rfind("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[", 0), 0u);
    EXPECT_NE(
        events.find("{\"ph\":\"X\",\"name\":\"BT_Init\",\"cat\":\"call\",\"pid\":1,\"tid\":7,\"ts\":100,"
                    "\"dur\":0,\"args\":{\"answer\":\"1\",\"rule\":0,\"log line\":2,"),
        std::string::npos)
        << events;
    // A call answered by a rule (rule 1 here) gets the added category "scripted".
    EXPECT_NE(events.find("{\"ph\":\"X\",\"name\":\"BT_SPP_Connect\",\"cat\":\"call,scripted\",\"pid\":1,"
                          "\"tid\":9,\"ts\":200,"),
              std::string::npos);
    EXPECT_NE(events.find("{\"ph\":\"i\",\"name\":\"scripted: BT_SPP_Connect answered 0 by rule 1\","
                          "\"cat\":\"scripted\",\"pid\":1,\"tid\":9,\"ts\":200,\"s\":\"t\""),
              std::string::npos);
    EXPECT_NE(events.find("{\"ph\":\"i\",\"name\":\"unmet: line 2: BT_SPP_Connect at most 0 times\","
                          "\"cat\":\"unmet\",\"pid\":1,\"tid\":9,\"ts\":200,\"s\":\"t\""),
              std::string::npos);
    EXPECT_NE(
        events.find(
            "{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":1,\"tid\":9,\"args\":{\"name\":\"thread 9\"}}"),
        std::string::npos);
    EXPECT_NE(
        events.find("{\"ph\":\"i\",\"name\":\"detach\",\"cat\":\"load\",\"pid\":1,\"tid\":7,\"ts\":300,"),
        std::string::npos);
}

TEST(TraceEvents, TakeTheLoadsProcessWhenTheLogNamesIt)
{
    report::Picture picture = HostilePicture();
    picture.loads.push_back(picture.loads[0]);
    picture.loads[1].process = 4242;
    // The first load, given no process, is shown as pid 1, while the copy keeps the 4242 set on
    // it.
    EXPECT_EQ(report::ProcessOf(picture, 0), 1u);
    EXPECT_EQ(report::ProcessOf(picture, 1), 4242u);
    EXPECT_NE(report::TraceEvents(picture).find("\"pid\":4242,\"tid\":9,\"ts\":200"), std::string::npos);
}

// The pictures go to their file as they are made, in pieces, so that a million calls' text is never
// whole in the probe's 32-bit memory.
TEST(Pictures, AreWrittenInBoundedPieces)
{
    report::Picture picture = HostilePicture();
    for (std::uint32_t i = 0; i < 20000; ++i) {
        picture.lines.push_back("a line of the log, long enough to show in the trace events as its text");
        picture.loads[0].calls.push_back({7, 300 + i, "BT_QueryRadio", "1", 0, 5 + i});
    }
    // Both writers take the picture and a sink that is handed each piece as bytes and a length.
    for (const auto& write : {report::WriteHtmlReport, report::WriteTraceEvents}) {
        std::string whole;
        std::size_t pieces = 0, largest = 0;
        write(picture, [&](const char* bytes, std::size_t length) {
            whole.append(bytes, length);
            ++pieces;
            largest = std::max(largest, length);
        });
        EXPECT_GT(pieces, 10u);
        // 1 << 17 is 131072 bytes. Joining the pieces must also give exactly what the whole-string
        // HtmlReport or TraceEvents returns.
        EXPECT_LT(largest, std::size_t{1} << 17) << "one piece of " << largest << " bytes";
        EXPECT_EQ(whole, write == report::WriteHtmlReport ? report::HtmlReport(picture)
                                                          : report::TraceEvents(picture));
    }
}

} // namespace
