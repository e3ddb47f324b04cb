// Writes a trace log through the trace log's own library, for the tests that cannot link it (Python):
// a script on standard input, one line each, fields separated by tabs, the log to the file named.
//   attach  PID                       the load's attach line (code page 1252)
//   rules   PID  COUNT  PATH          COUNT rules in force from the file at PATH, its bytes' identity
//   nofile  PID  PATH                 no rules file at PATH
//   call    PID  THREAD  FUNCTION  MILLISECONDS  RULE    (RULE 0: the product's answer)
//   detach  PID  MILLISECONDS  freelibrary|exit
// Each process's lines are numbered in the order written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TraceLines.h"

namespace {

std::string Escaped(const std::string& bytes)
{
    char text[tracelines::textCapacity];
    return std::string(text, tracelines::FormatEscaped(text, sizeof text, bytes.data(), bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_trace_log LOG < script\n");
        return 64;
    }
    std::ofstream log(argv[1], std::ios::binary);
    std::map<unsigned long, std::uint64_t> numbers;
    std::map<unsigned long, std::uint64_t> microsecondsOf; // each process's own clock
    std::string script;
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        if (fields.size() < 2)
            continue;
        const std::string& kind = fields[0];
        const unsigned long process = std::strtoul(fields[1].c_str(), nullptr, 10);
        std::uint64_t& microseconds = microsecondsOf[process];
        char text[tracelines::textCapacity];
        const char* tag = tracelines::entryTag;
        std::uint32_t thread = 9;
        if (kind == "attach" && fields.size() == 2) {
            numbers[process] = 0;
            microseconds = 0;
            tracelines::FormatAttach(text, sizeof text, "VORN.dll 1.0.0.1, trace build", 1252);
        } else if ((kind == "rules" && fields.size() == 4) || (kind == "nofile" && fields.size() == 3)) {
            const std::string& path = fields.back();
            std::ifstream file(path, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            const std::string escaped = Escaped(path);
            tracelines::FormatRules(
                text, sizeof text,
                tracelines::RulesFacts{
                    false,
                    kind == "rules" ? tracelines::RulesState::inForce : tracelines::RulesState::noFile,
                    {escaped.data(), escaped.size()},
                    kind == "rules" ? static_cast<std::uint32_t>(std::atoi(fields[2].c_str())) : 0,
                    1,
                    bytes.size(),
                    tracelines::ContentHash(bytes.data(), bytes.size()),
                    {nullptr, 0}});
            tag = tracelines::rulesTag;
        } else if (kind == "call" && fields.size() == 6) {
            thread = static_cast<std::uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 10));
            tag = fields[3].c_str();
            microseconds = std::strtoull(fields[4].c_str(), nullptr, 10) * 1000;
            const std::uint32_t rule =
                static_cast<std::uint32_t>(std::strtoul(fields[5].c_str(), nullptr, 10));
            const char site[] = "host.exe+0x1234";
            tracelines::FormatCall(
                text, sizeof text,
                tracelines::CallFacts{
                    {site, sizeof site - 1}, fields[3] == "BT_Exit", rule ? 0 : 1, rule, rule + 1, 0});
        } else if (kind == "detach" && fields.size() == 4) {
            microseconds = std::strtoull(fields[2].c_str(), nullptr, 10) * 1000;
            tracelines::FormatDetach(text, sizeof text,
                                     fields[3] == "exit" ? tracelines::End::processExit
                                                         : tracelines::End::freeLibrary,
                                     tracelines::ExitState::calledLast);
        } else {
            std::fprintf(stderr, "make_trace_log: cannot read \"%s\"\n", line.c_str());
            return 64;
        }
        char written[tracelines::lineCapacity];
        log.write(written, static_cast<std::streamsize>(tracelines::FormatTraceLine(
                               written, sizeof written, "2026-12-15 02:33:48.123", thread, tag, microseconds,
                               static_cast<std::uint32_t>(process), ++numbers[process], text)));
    }
    return log ? 0 : 1;
}
