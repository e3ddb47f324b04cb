/*
 * Backs vorn-probe --rules. It reads the file up to one byte past rules::maxFileBytes, sizes the
 * rule and expectation buffers by rules::LineCount, and passes everything to rules::Parse with the
 * known exports as the function list. Parse reports each error through PrintError; with zero
 * errors, every rule and expectation is described and counted in the result line.
 */
#include "RulesCheck.h"

#include <windows.h>

#include <vector>

#include "Console.h"
#include "Interface.h"
#include "Rules.h"

namespace {

// Error callback for rules::Parse. The void* context is the caller's std::size_t error counter,
// incremented once per printed message.
void PrintError(void* errors, const rules::Error& error)
{
    char text[rules::messageRoom];
    rules::FormatError(error, text, sizeof text);
    Print("  %s\n", text);
    ++*static_cast<std::size_t*>(errors);
}

} // namespace

// Builds one rules::Function per known export, in knownExports order, with its flag set when the
// export's answers field is false. VerifyCommand passes the same list to verify::Verify.
std::vector<rules::Function> RulesFunctions()
{
    std::vector<rules::Function> functions;
    for (const KnownExport& known : knownExports)
        functions.push_back({known.function, !known.answers});
    return functions;
}

int CheckRulesFile(const std::wstring& path)
{
    Print("VORN probe\n  rules    %s\n", ToUtf8(path).c_str());
    const std::vector<rules::Function> functions = RulesFunctions();

    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Print("\nResult: the file cannot be read (error %lu)\n", GetLastError());
        return 1;
    }
    // One byte past the limit is enough to tell a file that is too large.
    std::vector<char> text(rules::maxFileBytes + 1);
    DWORD size = 0;
    // ReadFile may return less than asked, so the loop keeps reading until the buffer is full, a
    // read fails or a read returns 0 bytes at end of file. size ends as the byte count read.
    for (DWORD got = 0; size < text.size(); size += got)
        if (!ReadFile(file, text.data() + size, static_cast<DWORD>(text.size() - size), &got, nullptr) ||
            got == 0)
            break;
    CloseHandle(file);

    // LineCount sizes both arrays, so each has one slot per line of the text read.
    std::vector<rules::Rule> read(rules::LineCount(text.data(), size));
    std::vector<rules::Expectation> expectations(read.size());
    std::size_t errors = 0;
    const rules::Parsed parsed =
        rules::Parse(text.data(), size, functions.data(), functions.size(), read.data(), read.size(),
                     expectations.data(), expectations.size(), PrintError, &errors);
    // A failing file prints no rules at all, only the errors already shown and their count.
    if (parsed.errorCount != 0) {
        Print("\nResult: %u error%s: the trace build would not use this file\n",
              static_cast<unsigned>(parsed.errorCount), parsed.errorCount == 1 ? "" : "s");
        return 1;
    }
    for (std::size_t i = 0; i < parsed.ruleCount; ++i) {
        char description[rules::messageRoom];
        rules::Describe(read[i], functions.data(), functions.size(), description, sizeof description);
        Print("  rule %u (line %u): %s\n", static_cast<unsigned>(i + 1), static_cast<unsigned>(read[i].line),
              description);
    }
    Print("  seed     %lu\n", static_cast<unsigned long>(parsed.seed));
    for (std::size_t i = 0; i < parsed.expectationCount; ++i) {
        char description[rules::messageRoom];
        rules::Describe(expectations[i], functions.data(), functions.size(), description, sizeof description);
        Print("  expect   line %u: %s\n", static_cast<unsigned>(expectations[i].line), description);
    }
    Print("\nResult: OK: %u rule%s", static_cast<unsigned>(parsed.ruleCount),
          parsed.ruleCount == 1 ? "" : "s");
    if (parsed.expectationCount != 0)
        Print(", %u expectation%s", static_cast<unsigned>(parsed.expectationCount),
              parsed.expectationCount == 1 ? "" : "s");
    Print("\n");
    return 0;
}
