#include "VersionInfo.h"

#include "Console.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

std::string DottedVersion(DWORD high, DWORD low)
{
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(HIWORD(high)),
                  static_cast<unsigned>(LOWORD(high)), static_cast<unsigned>(HIWORD(low)),
                  static_cast<unsigned>(LOWORD(low)));
    return text;
}

std::string QueryString(std::vector<unsigned char>& data, const std::wstring& table, const wchar_t* key)
{
    std::wstring query = L"\\StringFileInfo\\" + table + L"\\" + key;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), query.c_str(), &value, &length) || !value || length == 0)
        return {};
    // The length counts the terminating zero when there is one.
    std::wstring text(static_cast<const wchar_t*>(value), length);
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return ToUtf8(text);
}

} // namespace

VersionInfo ReadVersionInfo(const std::wstring& path)
{
    VersionInfo info;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return info;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return info;
    info.present = true;

    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        auto fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        info.fileVersion = DottedVersion(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
        info.productVersion = DottedVersion(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
        info.specialBuild = (fixed->dwFileFlags & fixed->dwFileFlagsMask & VS_FF_SPECIALBUILD) != 0;
    }

    // The strings sit in the block named after the first translation entry.
    WORD language = 0x0000;
    WORD codePage = 0x04B0;
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
        language = static_cast<const WORD*>(value)[0];
        codePage = static_cast<const WORD*>(value)[1];
    }
    wchar_t table[9];
    std::swprintf(table, 9, L"%04x%04x", static_cast<unsigned>(language), static_cast<unsigned>(codePage));
    info.stringTable = ToUtf8(table);
    info.fileVersionText = QueryString(data, table, L"FileVersion");
    info.productVersionText = QueryString(data, table, L"ProductVersion");
    info.internalName = QueryString(data, table, L"InternalName");
    info.originalFilename = QueryString(data, table, L"OriginalFilename");
    info.specialBuildText = QueryString(data, table, L"SpecialBuild");
    return info;
}
