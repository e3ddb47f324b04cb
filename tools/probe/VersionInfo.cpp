/*
 * Turns the raw bytes of a VS_VERSIONINFO resource into a VersionInfo. Reader::Parse reads one
 * block: its header, its key, where its value lies and where its children begin, with every length
 * checked against the block that holds it. The first failure is kept in Reader::damage, and the
 * loops stop once it is set. ParseVersionInfo reads the root and its fixed part, then walks the
 * children and grandchildren to find the Translation entry and the string tables. It then reads
 * the chosen table's items into the named fields and records repeated names as duplicates.
 */
#include "VersionInfo.h"

#include "Console.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

std::string DottedVersion(DWORD high, DWORD low)
{
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(HIWORD(high)),
                  static_cast<unsigned>(LOWORD(high)), static_cast<unsigned>(HIWORD(low)),
                  static_cast<unsigned>(LOWORD(low)));
    return text;
}

// Each part of the resource starts on a four-byte boundary, counted from its start.
size_t Align(size_t offset) { return (offset + 3) & ~static_cast<size_t>(3); }

// One block of the resource: wLength, wValueLength, wType, a zero-terminated UTF-16 key, the value
// and the children, each part aligned to four bytes from the start of the resource.
struct Block {
    std::wstring key;
    const uint8_t* value = nullptr;
    size_t valueBytes = 0;
    // Set when wType is 1, meaning the value is UTF-16 text whose wValueLength counts characters
    // rather than bytes.
    bool text = false;
    // end is offset plus wLength. childrenBegin is the aligned offset just past the value, and it
    // may lie beyond end, in which case the loops read no children.
    size_t childrenBegin = 0, end = 0; // offsets into the resource
};

class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& data) : data(data) {}

    // The block at offset inside the holder's [offset, holderEnd); false, with damage named, when a
    // length runs past it.
    bool Parse(size_t offset, size_t holderEnd, const std::string& holder, Block& block)
    {
        // The header is copied with memcpy because blocks sit at arbitrary offsets in the vector.
        // offset must not exceed holderEnd, which every caller's loop condition ensures.
        uint16_t header[3];
        if (holderEnd - offset < sizeof header) {
            damage = "a block of " + holder + " is cut short";
            return false;
        }
        std::memcpy(header, data.data() + offset, sizeof header);
        size_t at = offset + sizeof header;
        block.key.clear();
        // The key is read as little-endian UTF-16 until a zero or holderEnd. A key that runs past
        // its own block is caught further down, once the block's end is known.
        while (at + 2 <= holderEnd) {
            wchar_t c = static_cast<wchar_t>(data[at] | (data[at + 1] << 8));
            at += 2;
            if (c == 0)
                break;
            block.key += c;
        }
        const std::string name = ToUtf8(block.key);
        // wLength must cover at least the six header bytes and fit inside the holder.
        if (header[0] < sizeof header || header[0] > holderEnd - offset) {
            damage = (name.empty() ? std::string("a block") : name + "'s") + " length (" +
                     std::to_string(header[0]) + " bytes) runs past its " + holder;
            return false;
        }
        block.end = offset + header[0];
        if (at > block.end) {
            damage = name + "'s key runs past its own length";
            return false;
        }
        at = Align(at);
        block.text = header[2] == 1;
        // A text wValueLength of 5 means 10 bytes.
        block.valueBytes = block.text ? 2u * header[1] : header[1];
        // An empty value is not checked, because alignment alone may carry at past end. value is
        // then set but no bytes are read through it.
        if (block.valueBytes > 0 && (at > block.end || block.valueBytes > block.end - at)) {
            damage = name + "'s value length (" + std::to_string(header[1]) +
                     (block.text ? " characters" : " bytes") + ") runs past its block";
            return false;
        }
        block.value = data.data() + at;
        block.childrenBegin = Align(at + block.valueBytes);
        return true;
    }

    std::string Text(const Block& block) const
    {
        std::wstring text;
        // Reading stops at the first zero or when fewer than two bytes remain, so an odd trailing
        // byte is dropped.
        for (size_t i = 0; i + 1 < block.valueBytes; i += 2) {
            const wchar_t c = static_cast<wchar_t>(block.value[i] | (block.value[i + 1] << 8));
            if (c == 0)
                break;
            text += c;
        }
        return ToUtf8(text);
    }

    // Only the first failure is kept. ParseVersionInfo checks it to stop every loop and copies it
    // into the result.
    std::string damage;

private:
    const std::vector<uint8_t>& data;
};

} // namespace

VersionInfo ParseVersionInfo(const std::vector<uint8_t>& data)
{
    VersionInfo info;
    // present is set even if the root fails to parse, so the damage is reported alongside it.
    info.present = true;
    Reader reader(data);
    Block root;
    if (!reader.Parse(0, data.size(), "resource", root)) {
        info.damage = reader.damage;
        return info;
    }
    if (root.valueBytes >= sizeof(VS_FIXEDFILEINFO)) {
        VS_FIXEDFILEINFO fixed;
        std::memcpy(&fixed, root.value, sizeof fixed);
        // The fixed part is used only when the value is large enough and carries this signature;
        // otherwise both dotted versions stay empty.
        if (fixed.dwSignature == 0xFEEF04BD) {
            info.fileVersion = DottedVersion(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
            info.productVersion = DottedVersion(fixed.dwProductVersionMS, fixed.dwProductVersionLS);
            info.specialBuild = (fixed.dwFileFlags & fixed.dwFileFlagsMask & VS_FF_SPECIALBUILD) != 0;
        }
    }

    // The strings sit in the block named after the first translation entry, else in the first table.
    std::wstring wanted;
    std::vector<Block> tables;
    // A failed Parse in the inner loop leaves damage set, and the check after that loop then ends
    // the outer walk too.
    for (size_t at = root.childrenBegin; at < root.end;) {
        Block child;
        if (!reader.Parse(at, root.end, "resource", child))
            break;
        for (size_t inner = child.childrenBegin; inner < child.end;) {
            Block grandchild;
            if (!reader.Parse(inner, child.end, ToUtf8(child.key), grandchild))
                break;
            if (child.key == L"VarFileInfo" && grandchild.key == L"Translation" &&
                grandchild.valueBytes >= 4 && wanted.empty()) {
                wchar_t name[9];
                std::swprintf(name, 9, L"%04x%04x",
                              static_cast<unsigned>(grandchild.value[0] | (grandchild.value[1] << 8)),
                              static_cast<unsigned>(grandchild.value[2] | (grandchild.value[3] << 8)));
                wanted = name;
            }
            // Every grandchild of StringFileInfo becomes a candidate table, whatever its key. The
            // copies keep pointers into data.
            if (child.key == L"StringFileInfo")
                tables.push_back(grandchild);
            inner = Align(grandchild.end);
        }
        if (!reader.damage.empty())
            break;
        at = Align(child.end);
    }
    const Block* table = nullptr;
    // The first table is the fallback. A table whose key matches the wanted name, ignoring case,
    // replaces it and ends the search.
    for (const Block& candidate : tables) {
        if (!table || _wcsicmp(candidate.key.c_str(), wanted.c_str()) == 0)
            table = &candidate;
        if (_wcsicmp(candidate.key.c_str(), wanted.c_str()) == 0)
            break;
    }
    if (table) {
        info.stringTable = ToUtf8(table->key);
        std::vector<std::wstring> keys;
        for (size_t at = table->childrenBegin; at < table->end && reader.damage.empty();) {
            Block item;
            if (!reader.Parse(at, table->end, "table", item))
                break;
            const std::string value = reader.Text(item);
            // Names compare as the version API compares them, without regard to case.
            const auto is = [&item](const wchar_t* name) { return _wcsicmp(item.key.c_str(), name) == 0; };
            std::string* field = is(L"FileVersion")        ? &info.fileVersionText
                                 : is(L"ProductVersion")   ? &info.productVersionText
                                 : is(L"InternalName")     ? &info.internalName
                                 : is(L"OriginalFilename") ? &info.originalFilename
                                 : is(L"SpecialBuild")     ? &info.specialBuildText
                                                           : nullptr;
            // VerQueryValue answers the first block of a name: a later one is read by no one.
            bool seen = false;
            // The earlier keys include names no field is kept for, so any name seen before counts
            // as a repeat.
            for (const std::wstring& earlier : keys)
                seen = seen || is(earlier.c_str());
            // A repeated recognized name leaves the field at its first value and records both the
            // first and the later value.
            if (seen && field)
                info.duplicates.push_back({ToUtf8(item.key), *field, value});
            else if (field)
                *field = value;
            keys.push_back(item.key);
            at = Align(item.end);
        }
    }
    // The fields read before the damage keep their values.
    info.damage = reader.damage;
    return info;
}
