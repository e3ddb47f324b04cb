#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "FileLogger.h"

// A folder of its own for one test's files, removed with everything in it afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The path of name inside the folder, as the narrow string a FileLogger takes.
    std::string File(const std::string& name) const;
    const std::filesystem::path& Path() const { return path; }
    bool IsEmpty() const;

private:
    std::filesystem::path path;
};

// Everything the operating system holds for the file; "" when it is missing.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Bytes that reached the operating system, whatever still sits in a stream's buffer; 0 when missing.
std::uintmax_t FileSize(const std::string& path);
std::size_t CountLineEnds(const std::string& bytes);

std::unique_ptr<FileLogger> MakeFileLogger(const std::string& path);
