#pragma once

#include <windows.h>

#include <string>

// vorn-probe's command line: at most one adapter and the options, or the child mode the parent starts.
struct Options {
    std::wstring adapter;
    unsigned stepLimit = 5; // seconds
    std::wstring rules;     // --rules: a rules file to check, and no adapter
    bool help = false;
    std::string error;
    // Child mode.
    bool child = false;
    HANDLE channel = nullptr;
    unsigned first = 0;
    bool lookups = true;
    std::wstring original; // the adapter the copy was made of
};

// Options and at most one adapter path, in any order; each option is one branch.
Options ParseOptions(int argc, wchar_t** argv);

// The synopsis and what each command does and exits with, for --help and after a wrong command line.
void PrintUsage();
