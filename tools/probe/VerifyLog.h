#pragma once

// vorn-probe --verify LOG [--rules FILE] [--junit FILE] [--name NAME] [--host-exit CODE]
// [--expect-exit CODE] [--time-limit SECONDS]: judges a trace log by the expectation lines of a rules
// file (the one named, else the one each load's rules line names) and prints, for each load, each
// expectation met, unmet with the log lines that show it, or not judged, and a load it cannot judge
// with the lines that keep it from it. --host-exit and --time-limit add what the host test saw of the
// host. Returns the exit code (verify::allMet, notAllMet, cannotJudge, cannotVerify; usageError for a
// mistake in the command); the JUnit file is written on every run that got that far.
int VerifyCommand(int argc, wchar_t** argv);

// Whether the command line asks for --verify.
bool AsksToVerify(int argc, wchar_t** argv);
