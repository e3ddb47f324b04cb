#pragma once

// What the probe's child says to its parent, one message a line: a kind's word, then what it carries.
// The child writes its lines with the functions below (ChildMode.cpp) and the parent reads them with
// the ones after them (CallsSection.cpp), so that neither side can change a word or a layout alone.
//   step <step>                           load | call <i> | after | unload | exit
//   loaded <address>                      loadfailed <why>   (several lines)
//   call <i> ok|wrong <answer>            unresolved <i> <error>
//   problem <sentence>                    crash calling|other <exception>
// Plain C++, without the system's headers: its test runs wherever the tests do.

#include <string>

enum class ChildKind { step, loaded, loadFailed, call, unresolved, problem, crash, unknown };

// The steps of a child in their order: its start (the parent's own, never said by the child), the load,
// each call, the moment after the calls, the unload and the end of its process.
enum class ChildStepName { start, load, call, after, unload, exit, unknown };

// Writing: each returns the line without its end.
std::string ChildLine(ChildKind kind, const std::string& text);
std::string ChildStepLine(ChildStepName step, unsigned call = 0);
std::string ChildCallLine(unsigned index, bool asExpected, const std::string& answer);
std::string ChildUnresolvedLine(unsigned index, const std::string& why);
std::string ChildCrashLine(bool calling, const std::string& exception);

// Reading. A line of no kind here is ChildKind::unknown, and the parent passes over it.
struct ChildMessage {
    ChildKind kind;
    std::string text; // what follows the kind's word and its space
};
ChildMessage ReadChildMessage(const std::string& line);

struct ChildStep {
    ChildStepName name;
    unsigned call; // the function's index, for a call
};
// The step a step message names; unknown for anything else, a call index of more than three digits too.
ChildStep ReadChildStep(const std::string& text);
// The step's place in a child's order with `calls` functions: the start 0, the load 1, each call
// 2 + its index, then after, unload and exit; -1 for an unknown step or a call past the functions.
int ChildStepOrder(const ChildStep& step, unsigned calls);

struct ChildCall {
    unsigned index;
    bool asExpected;  // a call's "ok"
    std::string text; // a call's answer, or why the function did not resolve
};
// A call or unresolved message's text.
ChildCall ReadChildCall(ChildKind kind, const std::string& text);

struct ChildCrash {
    bool calling;          // on the thread that calls the adapter, else another
    std::string exception; // the exception in words
};
ChildCrash ReadChildCrash(const std::string& text);

// The words, for the test that holds writer and reader together.
const char* ChildKindWord(ChildKind kind);
const char* ChildStepWord(ChildStepName step);
