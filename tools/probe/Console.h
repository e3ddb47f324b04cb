#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The probe's exit code for a wrong command line, apart from what its reports exit with.
constexpr int usageError = 64;

// The probe's output. Text is UTF-8 inside the probe; a console receives it as UTF-16 so that any
// path shows as it is, a pipe or file receives the UTF-8 bytes with Windows line ends.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string ToUtf8(const std::wstring& text);
std::wstring ToUtf16(const std::string& text);

// A number as the report writes codes and addresses: "0x0040A1F0", or with fewer digits "0x8664".
std::string Hex(uint32_t value, int digits = 8);

// The path of a loaded module, or of the executable for null.
std::wstring ModulePath(HMODULE module);
// A path's folder with its trailing separator ("C:\Tools\"), and its last part ("host.exe").
std::wstring FolderOf(const std::wstring& path);
std::wstring FileNameOf(const std::wstring& path);
// A path made full against the working folder; the path itself where the system cannot.
std::wstring FullPath(const wchar_t* path);

// A system error code with its message, "error 126: The specified module could not be found."
std::string SystemMessage(unsigned long error);
