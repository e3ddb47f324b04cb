/*
 * Helpers for the logging tests. TempFolder makes a fresh folder under the system temp directory
 * and removes it, with its contents, when it is destroyed. The free functions read, write and size
 * files, count line ends, and build a FileLogger for a path.
 */
#include "test_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

TempFolder::TempFolder()
{
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // create_directory reports false for a name that exists, so a folder of another run is never shared.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The folder name takes a random suffix; after 100 names that already exist, the
        // constructor gives up with an exception.
        path = base / ("vorn-logging-" + std::to_string(random()));
        if (std::filesystem::create_directory(path))
            return;
    }
    throw std::runtime_error("no fresh temporary folder");
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ignored);
}

std::string TempFolder::File(const std::string& name) const { return (path / name).string(); }

bool TempFolder::IsEmpty() const { return std::filesystem::is_empty(path); }

std::string ReadFileBytes(const std::string& path)
{
    // Binary mode returns the bytes unchanged; a missing file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uintmax_t FileSize(const std::string& path)
{
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(path, missing);
    return missing ? 0 : size;
}

std::size_t CountLineEnds(const std::string& bytes)
{
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

std::unique_ptr<FileLogger> MakeFileLogger(const std::string& path)
{
    return std::make_unique<FileLogger>(path.c_str());
}
