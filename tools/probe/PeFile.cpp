/*
 * Reads a 32-bit Windows PE image from disk into memory and answers questions about its exports,
 * imports and version resource without loading it. The constructor reads the whole file, checks
 * the MZ and PE headers, rejects anything not built for 32-bit x86, and keeps the headers and
 * section table. On any failure it sets unloadable to a reason and returns, and At then refuses
 * every request, so every later reader gets nothing. At maps an RVA to file bytes through the
 * headers or a section's raw data. String, Exports, Imports and VersionResource read every
 * structure through At, so a damaged table yields a damage message or an empty result instead of a
 * read outside the file.
 */
#include "PeFile.h"

#include "Console.h"

#include <algorithm>
#include <cstring>

namespace {

// Names only machine types other than 32-bit x86, for the message that rejects an image built for
// another machine.
std::string MachineName(WORD machine)
{
    switch (machine) {
    case 0x8664:
        return "64-bit x64 (AMD64)";
    case 0xAA64:
        return "64-bit ARM (ARM64)";
    case 0x0200:
        return "64-bit Itanium (IA-64)";
    case 0x01C4:
        return "32-bit ARM (ARMv7)";
    default:
        return "machine type " + Hex(machine, 4);
    }
}

template <typename T> bool Read(const std::vector<uint8_t>& data, size_t offset, T& value)
{
    // Comparing offset with the size first, and then checking the remaining length, avoids
    // computing offset + sizeof(T), which could wrap.
    if (offset > data.size() || data.size() - offset < sizeof(T))
        return false;
    std::memcpy(&value, data.data() + offset, sizeof(T));
    return true;
}

} // namespace

PeFile::PeFile(const std::wstring& path)
{
    // All share modes are granted so that a file another process holds open, even for writing or
    // deletion, can still be read.
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        unloadable = "the file cannot be opened (" + SystemMessage(GetLastError()) + ")";
        return;
    }
    LARGE_INTEGER size{};
    // The cap keeps the size within a DWORD for the single ReadFile below and bounds the memory
    // the copy takes.
    if (!GetFileSizeEx(handle, &size) || size.QuadPart > 256 * 1024 * 1024) {
        CloseHandle(handle);
        unloadable = "the file cannot be read or is larger than 256 MiB";
        return;
    }
    file.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file skips ReadFile and counts as read; the MZ check below then rejects it.
    const bool read =
        file.empty() ||
        (ReadFile(handle, file.data(), static_cast<DWORD>(file.size()), &got, nullptr) && got == file.size());
    CloseHandle(handle);
    if (!read) {
        unloadable = "the file cannot be read (" + SystemMessage(GetLastError()) + ")";
        return;
    }

    IMAGE_DOS_HEADER dos{};
    if (!Read(file, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) {
        unloadable = "not a PE image: the file does not start with an MZ header";
        return;
    }
    DWORD signature = 0;
    IMAGE_FILE_HEADER fileHeader{};
    // e_lfanew is signed; going through uint32_t turns a negative value into a large offset that
    // Read rejects.
    const size_t at = static_cast<size_t>(static_cast<uint32_t>(dos.e_lfanew));
    if (!Read(file, at, signature) || signature != IMAGE_NT_SIGNATURE || !Read(file, at + 4, fileHeader)) {
        unloadable = "not a PE image: there is no PE header where the MZ header points";
        return;
    }
    WORD magic = 0;
    // If this read fails, magic stays 0, which the check below reports as a damaged optional
    // header once the machine check has passed.
    Read(file, at + 4 + sizeof fileHeader, magic);
    // The machine check comes first, so a DLL for another architecture is reported as such and not
    // as damage; an i386 machine with a PE32+ optional header is reported as 64-bit too.
    if (fileHeader.Machine != IMAGE_FILE_MACHINE_I386 || magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        unloadable = "built for " +
                     (fileHeader.Machine != IMAGE_FILE_MACHINE_I386 ? MachineName(fileHeader.Machine)
                                                                    : std::string("64-bit Windows (PE32+)")) +
                     ", not for 32-bit x86: a 32-bit host cannot load it; an adapter must be a 32-bit DLL";
        return;
    }
    // headers takes the signature, file header and full 32-bit optional header in one read, and
    // the declared optional header must reach at least the data directories.
    if (magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC || !Read(file, at, headers) ||
        fileHeader.SizeOfOptionalHeader < offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory)) {
        unloadable = "not a PE image: its optional header is missing or damaged";
        return;
    }
    // The section table starts after the optional header at its declared size, not at the size of
    // the structure.
    const size_t sectionsAt = at + 4 + sizeof fileHeader + fileHeader.SizeOfOptionalHeader;
    for (unsigned i = 0; i < fileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section{};
        if (!Read(file, sectionsAt + i * sizeof section, section)) {
            unloadable = "not a PE image: its section table runs past the end of the file";
            return;
        }
        sections.push_back(section);
    }
}

IMAGE_DATA_DIRECTORY PeFile::Directory(unsigned index) const
{
    // An index beyond the count the image declares, or beyond the fixed array, gives a zeroed
    // entry, which every caller treats as absent through its zero VirtualAddress.
    if (index >= headers.OptionalHeader.NumberOfRvaAndSizes || index >= IMAGE_NUMBEROF_DIRECTORY_ENTRIES)
        return {};
    return headers.OptionalHeader.DataDirectory[index];
}

const uint8_t* PeFile::At(DWORD rva, DWORD size) const
{
    // Computed in 64 bits so that rva + size cannot wrap past the 32-bit range and slip under
    // SizeOfImage.
    const uint64_t end = static_cast<uint64_t>(rva) + size;
    if (!unloadable.empty() || end > headers.OptionalHeader.SizeOfImage)
        return nullptr;
    // Within the headers an RVA is also the file offset.
    if (end <= headers.OptionalHeader.SizeOfHeaders && end <= file.size())
        return file.data() + rva;
    for (const IMAGE_SECTION_HEADER& section : sections) {
        const uint64_t start = section.VirtualAddress;
        // Only a section's raw data is mapped, so a range reaching beyond SizeOfRawData gets
        // nullptr. A section at RVA 0x1000 with raw data at 0x400 serves RVA 0x1010 from file
        // offset 0x410, and the first section that holds the whole range wins.
        if (rva >= start && end <= start + section.SizeOfRawData) {
            const uint64_t offset = section.PointerToRawData + (rva - start);
            if (offset + size <= file.size())
                return file.data() + offset;
        }
    }
    return nullptr;
}

bool PeFile::String(DWORD rva, std::string& text, DWORD limit) const
{
    text.clear();
    // Reads one byte at a time through At, and rva + i < rva catches an RVA that wraps past the
    // 32-bit range. If no terminator appears within limit bytes the result is false, and text
    // keeps what was read.
    for (DWORD i = 0; i < limit; ++i) {
        const uint8_t* c = At(rva + i, 1);
        if (!c || rva + i < rva)
            return false;
        if (*c == 0)
            return true;
        text += static_cast<char>(*c);
    }
    return false;
}

ExportTable PeFile::Exports() const
{
    // Problems are collected in table.damage, and the table comes back with whatever was read, so
    // a caller checks damage and not just an empty export list.
    ExportTable table;
    const IMAGE_DATA_DIRECTORY where = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (where.VirtualAddress == 0)
        return table;
    IMAGE_EXPORT_DIRECTORY directory{};
    if (const uint8_t* raw = At(where.VirtualAddress, sizeof directory))
        std::memcpy(&directory, raw, sizeof directory);
    else {
        table.damage.push_back("the export directory (at " + Hex(where.VirtualAddress) +
                               ") lies outside the image");
        return table;
    }
    table.ordinalBase = directory.Base;
    table.functionCount = directory.NumberOfFunctions;
    table.nameCount = directory.NumberOfNames;
    if (!String(directory.Name, table.moduleName, 260))
        table.damage.push_back("the export directory's module name lies outside the image");

    // Ordinals are 16 bits: no export directory has more entries than that.
    const auto array = [&](DWORD rva, DWORD count, DWORD size, const char* what) -> const uint8_t* {
        // An empty table gives nullptr without damage; the loops below never index it, because a
        // name whose index reaches NumberOfFunctions is rejected first.
        if (count == 0)
            return nullptr;
        // Capping count at 0x10000 keeps count * size, at most 0x40000, within a DWORD; only the
        // first table that fails is reported.
        const uint8_t* raw = count <= 0x10000 ? At(rva, count * size) : nullptr;
        if (!raw && table.damage.empty())
            table.damage.push_back(std::string(what) + " (" + std::to_string(count) + " entries at " +
                                   Hex(rva) + ") runs past the image");
        return raw;
    };
    const uint8_t* functions =
        array(directory.AddressOfFunctions, directory.NumberOfFunctions, 4, "the export address table");
    const uint8_t* names =
        array(directory.AddressOfNames, directory.NumberOfNames, 4, "the export name table");
    const uint8_t* nameOrdinals =
        array(directory.AddressOfNameOrdinals, directory.NumberOfNames, 2, "the export ordinal table");
    // Any damage so far, including an unreadable module name, returns here before any entry is
    // listed.
    if (!table.damage.empty())
        return table;

    const auto functionRva = [&](DWORD index) {
        DWORD rva;
        std::memcpy(&rva, functions + 4 * index, 4);
        return rva;
    };
    // named marks the address slots reached through a name, so the second pass lists only the
    // exports reachable by ordinal alone.
    std::vector<bool> named(directory.NumberOfFunctions, false);
    const auto add = [&](DWORD index, std::string name) {
        const DWORD rva = functionRva(index);
        // The ordinal is the slot index plus Base: index 2 with Base 1 is ordinal 3.
        Export entry{directory.Base + index, std::move(name), false, {}};
        // An address inside the export directory's own range is a forwarder: it points at text
        // that names the export elsewhere, not at code.
        entry.forwarded = rva >= where.VirtualAddress && rva - where.VirtualAddress < where.Size;
        if (entry.forwarded && !String(rva, entry.forwardTo, 512))
            table.damage.push_back("the forwarder of ordinal " + std::to_string(entry.ordinal) +
                                   " does not end inside the image");
        else if (!entry.forwarded && rva != 0 && !At(rva, 1))
            table.damage.push_back("the address of ordinal " + std::to_string(entry.ordinal) + " (" +
                                   Hex(rva) + ") lies outside the image");
        table.exports.push_back(std::move(entry));
    };
    for (DWORD i = 0; i < directory.NumberOfNames; ++i) {
        DWORD nameRva;
        WORD index;
        std::memcpy(&nameRva, names + 4 * i, 4);
        std::memcpy(&index, nameOrdinals + 2 * i, 2);
        std::string name;
        if (!String(nameRva, name, 1024)) {
            table.damage.push_back("export name " + std::to_string(i) + " (at " + Hex(nameRva) +
                                   ") does not lie inside the image");
            continue;
        }
        // A name whose ordinal-table entry points past the address table is recorded as damage and
        // skipped; two valid names for one slot both appear.
        if (index >= directory.NumberOfFunctions) {
            table.damage.push_back("the export named \"" + name + "\" has index " + std::to_string(index) +
                                   ", past the " + std::to_string(directory.NumberOfFunctions) +
                                   " functions");
            continue;
        }
        named[index] = true;
        add(index, std::move(name));
    }
    for (DWORD index = 0; index < directory.NumberOfFunctions; ++index) {
        // A zero address is an unused slot in the ordinal range and is not listed.
        if (!named[index] && functionRva(index) != 0)
            add(index, {});
    }
    // stable_sort keeps name-table order among entries that share an ordinal.
    std::stable_sort(table.exports.begin(), table.exports.end(),
                     [](const Export& a, const Export& b) { return a.ordinal < b.ordinal; });
    return table;
}

std::vector<Import> PeFile::Imports() const
{
    std::vector<Import> imports;
    const IMAGE_DATA_DIRECTORY where = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (where.VirtualAddress == 0)
        return imports;
    // Descriptors are read until one has no name, one does not map, or 4096 have been read, which
    // bounds the loop when there is no terminating descriptor.
    for (DWORD i = 0; i < 4096; ++i) {
        IMAGE_IMPORT_DESCRIPTOR descriptor{};
        const uint8_t* raw = At(where.VirtualAddress + i * sizeof descriptor, sizeof descriptor);
        if (!raw)
            break;
        std::memcpy(&descriptor, raw, sizeof descriptor);
        if (descriptor.Name == 0)
            break;
        Import import;
        // An unreadable DLL name ends the whole list and leaves that descriptor out.
        if (!String(descriptor.Name, import.dll, 260))
            break;
        // The lookup table is preferred; FirstThunk, the address table, is read when
        // OriginalFirstThunk is 0.
        const DWORD thunks =
            descriptor.OriginalFirstThunk ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
        for (DWORD j = 0; j < 65536; ++j) {
            const uint8_t* thunk = At(thunks + 4 * j, 4);
            DWORD value = 0;
            if (!thunk || (std::memcpy(&value, thunk, 4), value == 0))
                break;
            std::string name;
            // With the top bit set, the low 16 bits are an ordinal, so 0x80000005 is listed as
            // "#5"; otherwise the value is the RVA of a 2-byte hint followed by the name, hence
            // the + 2.
            if (value & IMAGE_ORDINAL_FLAG32)
                name = "#" + std::to_string(value & 0xFFFF);
            else if (!String(value + 2, name, 1024))
                break;
            import.functions.push_back(name);
        }
        // A DLL is kept even when its function list stopped early at an unreadable thunk or name.
        imports.push_back(std::move(import));
    }
    return imports;
}

// false with damage left unset means there is no version resource; false with damage set means one
// exists but cannot be read.
bool PeFile::VersionResource(std::vector<uint8_t>& data, std::string& damage) const
{
    const IMAGE_DATA_DIRECTORY where = Directory(IMAGE_DIRECTORY_ENTRY_RESOURCE);
    if (where.VirtualAddress == 0)
        return false;
    // Three levels: type, name, language; the first entry of each below RT_VERSION.
    const auto entries = [&](DWORD offset, std::vector<IMAGE_RESOURCE_DIRECTORY_ENTRY>& out) {
        IMAGE_RESOURCE_DIRECTORY directory{};
        const uint8_t* raw = At(where.VirtualAddress + offset, sizeof directory);
        if (!raw)
            return false;
        std::memcpy(&directory, raw, sizeof directory);
        // Named and ID entries follow the directory header together, 8 bytes each; two 16-bit
        // counts keep count * 8 far inside a DWORD.
        const DWORD count = static_cast<DWORD>(directory.NumberOfNamedEntries) + directory.NumberOfIdEntries;
        const uint8_t* list = At(where.VirtualAddress + offset + sizeof directory, count * 8);
        if (!list)
            return false;
        out.resize(count);
        std::memcpy(out.data(), list, count * 8);
        return true;
    };
    std::vector<IMAGE_RESOURCE_DIRECTORY_ENTRY> level;
    if (!entries(0, level)) {
        damage = "the resource directory lies outside the image";
        return false;
    }
    DWORD next = 0;
    bool found = false;
    for (const auto& entry : level) {
        // Type 16 is RT_VERSION; a type named by a string never matches.
        if (!entry.NameIsString && entry.Id == 16 && entry.DataIsDirectory) {
            next = entry.OffsetToDirectory;
            found = true;
            break;
        }
    }
    // An image without a version type gives false without damage.
    if (!found)
        return false;
    // The name level, then the language level, whose first entry holds the data.
    if (!entries(next, level) || level.empty() || !level[0].DataIsDirectory) {
        damage = "the version resource's directory entries are damaged";
        return false;
    }
    // Only the first name's first language is taken; other languages of the version resource are
    // ignored.
    next = level[0].OffsetToDirectory;
    if (!entries(next, level) || level.empty() || level[0].DataIsDirectory) {
        damage = "the version resource's directory entries are damaged";
        return false;
    }
    IMAGE_RESOURCE_DATA_ENTRY entry{};
    // Offsets within the resource tree are relative to the start of the resource directory, hence
    // the added VirtualAddress.
    const uint8_t* raw = At(where.VirtualAddress + level[0].OffsetToData, sizeof entry);
    if (!raw) {
        damage = "the version resource's data entry lies outside the image";
        return false;
    }
    std::memcpy(&entry, raw, sizeof entry);
    // Unlike the tree's offsets, the data entry's OffsetToData is an RVA of the image, so it goes
    // to At unchanged; the 0x10000 cap bounds the copy.
    const uint8_t* bytes = entry.Size <= 0x10000 ? At(entry.OffsetToData, entry.Size) : nullptr;
    if (!bytes) {
        damage = "the version resource's data (" + std::to_string(entry.Size) + " bytes at " +
                 Hex(entry.OffsetToData) + ") lies outside the image";
        return false;
    }
    data.assign(bytes, bytes + entry.Size);
    return true;
}
