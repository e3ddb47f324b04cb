/*
 * Builds the expected export table from ExpectedExports.inc and offers two helpers: the rows that
 * answer one, and a copy of a loaded image's writable sections.
 */
#include "LoadedModule.h"

// The table a host expects, as the probe has it (VORN.exports).
const std::vector<ExportRow> exportTable = {
#define VORN_EXPECTED_EXPORT(ordinal, name, function, answers, arguments) {ordinal, name, #function, answers},
#include "ExpectedExports.inc"
#undef VORN_EXPECTED_EXPORT
};

std::vector<ExportRow> AnsweringExports()
{
    std::vector<ExportRow> answering;
    for (const ExportRow& row : exportTable)
        if (row.answersOne)
            answering.push_back(row);
    return answering;
}

std::vector<uint8_t> WritableState(HMODULE module)
{
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    std::vector<uint8_t> state;
    // Sections are walked in header order, and each writable one is copied for its in-memory size,
    // so two snapshots of the same image line up byte for byte; with no writable section the
    // result is empty.
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
        if (section->Characteristics & IMAGE_SCN_MEM_WRITE)
            state.insert(state.end(), base + section->VirtualAddress,
                         base + section->VirtualAddress + section->Misc.VirtualSize);
    return state;
}
