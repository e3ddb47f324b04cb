#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// One entry of a module's export address table. An ordinal exported under several names appears
// once per name; one exported by ordinal only has an empty name.
struct Export {
    unsigned ordinal;
    std::string name;
    bool forwarded;        // the entry points at a forwarder string, not at code
    std::string forwardTo; // "DLL.Function" or "DLL.#ordinal" for a forwarder
};

struct ExportTable {
    std::string moduleName; // as the export directory records it; empty without a directory
    unsigned ordinalBase = 0;
    unsigned functionCount = 0;
    unsigned nameCount = 0;
    std::vector<Export> exports;     // ascending by ordinal
    std::vector<std::string> damage; // what lies outside the image; the table is then not looked up
};

struct Import {
    std::string dll;
    std::vector<std::string> functions; // by name, or "#ordinal"
};

// An adapter file read as the loader would map it, every count, offset and address checked against
// the file and the image before it is used: a damaged file yields named damage, never a read past
// the data. Nothing of the file is loaded or run.
class PeFile {
public:
    explicit PeFile(const std::wstring& path);

    // Empty when the file is a 32-bit x86 PE image; otherwise why a host cannot load it.
    const std::string& Unloadable() const { return unloadable; }

    ExportTable Exports() const;
    std::vector<Import> Imports() const;
    // The raw bytes of the first version resource; false, with damage set when the resource directory
    // is damaged, when there is none.
    bool VersionResource(std::vector<uint8_t>& data, std::string& damage) const;

private:
    // The file bytes of [rva, rva + size) when they lie in the image and in one section's data (or in
    // the headers); null otherwise.
    const uint8_t* At(DWORD rva, DWORD size) const;
    // A zero-terminated string at rva, at most limit bytes; false when it does not end inside the data.
    bool String(DWORD rva, std::string& text, DWORD limit = 4096) const;
    IMAGE_DATA_DIRECTORY Directory(unsigned index) const;

    std::vector<uint8_t> file;
    std::string unloadable;
    IMAGE_NT_HEADERS32 headers{};
    std::vector<IMAGE_SECTION_HEADER> sections;
};
