#pragma once

// Files in memory for --verify's reader, handed over in pieces of a given size: small pieces cut the
// log's lines anywhere, large ones keep logs of millions of lines quick.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "Verify.h"

inline verify::FileReader FilesInMemory(const std::map<std::string, std::string>& files, std::size_t piece)
{
    return [files, piece](const std::string& path, const std::function<void(const char*, std::size_t)>& take,
                          std::string& why) {
        const auto found = files.find(path);
        if (found == files.end()) {
            why = "no such file";
            return false;
        }
        for (std::size_t at = 0; at < found->second.size(); at += piece)
            take(found->second.data() + at, std::min(piece, found->second.size() - at));
        return true;
    };
}
