#pragma once

#include <windows.h>

#include <string>
#include <vector>

// One entry of a module's export address table. An ordinal exported under several names appears
// once per name; one exported by ordinal only has an empty name.
struct Export {
    unsigned ordinal;
    std::string name;
    DWORD rva;
    bool forwarded; // the entry points at a forwarder string, not at code
};

struct ExportTable {
    std::string moduleName; // as the export directory records it; empty without a directory
    unsigned ordinalBase = 0;
    unsigned functionCount = 0;
    unsigned nameCount = 0;
    std::vector<Export> exports; // ascending by ordinal
};

// Reads the export directory of a module as the loader mapped it, not the file on disk: that is
// what GetProcAddress sees.
ExportTable ReadExportTable(HMODULE module);

const Export* FindExport(const ExportTable& table, const std::string& name);
