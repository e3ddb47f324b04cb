#pragma once

// vorn-probe --verify LOG [--rules FILE] [--junit FILE]: judges a trace log by the expectation lines
// of a rules file (the one named, else the one each load's rules line names) and prints, for each
// load, each expectation met, unmet with the log lines that show it, or not judged. Returns the exit
// code: 0 every expectation met, 1 any unmet or not judged (or no load in the log), 2 a usage
// mistake, 3 a log, rules or JUnit file that cannot be read or written, or a rules file in error or
// without expectations.
int VerifyCommand(int argc, wchar_t** argv);

// Whether the command line asks for --verify.
bool AsksToVerify(int argc, wchar_t** argv);
