/*
 * Lists a loaded 32-bit module's exports from its export directory in memory. Image checks every
 * offset against SizeOfImage, which only Headers sets, so Headers must run before any At or
 * String; until then every lookup yields null. Named entries are added first, then unnamed
 * non-zero slots, and a stable sort by ordinal keeps several names of one ordinal in name-table
 * order.
 */
#include "ExportTable.h"

#include <algorithm>

namespace {

// Offsets inside the mapped image, each checked against its size so that a damaged table yields
// fewer entries rather than a fault.
class Image {
public:
    explicit Image(HMODULE module) : base(reinterpret_cast<const unsigned char*>(module)) {}

    const IMAGE_NT_HEADERS32* Headers()
    {
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        if (dos->e_magic != IMAGE_DOS_SIGNATURE)
            return nullptr;
        auto headers = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
        // Only a PE32 optional header is accepted; a PE32+ image yields null and so an empty
        // table.
        if (headers->Signature != IMAGE_NT_SIGNATURE ||
            headers->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
            return nullptr;
        size = headers->OptionalHeader.SizeOfImage;
        return headers;
    }

    template <typename T> const T* At(DWORD rva, DWORD count = 1) const
    {
        // Dividing the room left by the element size avoids overflow in rva + count * sizeof(T):
        // with size 0x1000, rva 0xFF8 and three DWORDs, 8 / 4 = 2 < 3 gives null. A zero rva means
        // absent.
        if (rva == 0 || rva > size || (size - rva) / sizeof(T) < count)
            return nullptr;
        return reinterpret_cast<const T*>(base + rva);
    }

    // A zero-terminated string that lies wholly inside the image.
    std::string String(DWORD rva) const
    {
        const char* text = At<char>(rva);
        if (!text)
            return {};
        DWORD length = 0;
        // A name with no terminator before the image's end is cut off there.
        while (rva + length < size && text[length] != '\0')
            ++length;
        return std::string(text, length);
    }

private:
    const unsigned char* base;
    DWORD size = 0;
};

} // namespace

ExportTable ReadExportTable(HMODULE module)
{
    ExportTable table;
    Image image(module);
    const IMAGE_NT_HEADERS32* headers = image.Headers();
    // The data directory array may end before the export entry, and then there is no table to
    // read.
    if (!headers || headers->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
        return table;
    const IMAGE_DATA_DIRECTORY& where = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto directory = image.At<IMAGE_EXPORT_DIRECTORY>(where.VirtualAddress);
    if (!directory)
        return table;

    table.moduleName = image.String(directory->Name);
    table.ordinalBase = directory->Base;
    table.functionCount = directory->NumberOfFunctions;
    table.nameCount = directory->NumberOfNames;
    auto functions = image.At<DWORD>(directory->AddressOfFunctions, directory->NumberOfFunctions);
    auto names = image.At<DWORD>(directory->AddressOfNames, directory->NumberOfNames);
    auto nameOrdinals = image.At<WORD>(directory->AddressOfNameOrdinals, directory->NumberOfNames);
    if (!functions)
        return table;

    std::vector<bool> named(directory->NumberOfFunctions, false);
    auto add = [&](DWORD index, std::string name) {
        DWORD rva = functions[index];
        // An address inside the export directory's own range holds a forwarder string, not code.
        bool forwarded = rva >= where.VirtualAddress && rva - where.VirtualAddress < where.Size;
        // The ordinal is Base plus the slot index: with Base 1, slot 2 is ordinal 3.
        table.exports.push_back({directory->Base + index, std::move(name), rva, forwarded});
    };
    if (names && nameOrdinals) {
        for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
            WORD index = nameOrdinals[i];
            if (index < directory->NumberOfFunctions) {
                named[index] = true;
                add(index, image.String(names[i]));
            }
        }
    }
    for (DWORD index = 0; index < directory->NumberOfFunctions; ++index) {
        // Zero slots are gaps in the ordinal range and are left out.
        if (!named[index] && functions[index] != 0)
            add(index, {});
    }
    std::stable_sort(table.exports.begin(), table.exports.end(),
                     [](const Export& a, const Export& b) { return a.ordinal < b.ordinal; });
    return table;
}

const Export* FindExport(const ExportTable& table, const std::string& name)
{
    for (const Export& entry : table.exports) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}
