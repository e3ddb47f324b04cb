#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a module's version resource says, in UTF-8. Empty strings where the resource lacks an item.
struct VersionInfo {
    bool present = false;
    std::string damage;         // the first length that runs past its block; the items read before it stay
    std::string fileVersion;    // from the fixed part, as a.b.c.d
    std::string productVersion; // likewise
    std::string stringTable;    // the block the strings come from, e.g. "000004b0"
    std::string fileVersionText;
    std::string productVersionText;
    std::string internalName;
    std::string originalFilename;
    bool specialBuild = false;    // VS_FF_SPECIALBUILD set in both the file flags and their mask
    std::string specialBuildText; // the SpecialBuild string
    // A string given more than once: the first value is the one the version API answers and the one
    // above; each later one is named here.
    struct Duplicate {
        std::string key, first, later;
    };
    std::vector<Duplicate> duplicates;
};

// Reads a version resource's raw bytes (VS_VERSIONINFO), every block's length and value length
// checked against the block that holds it.
VersionInfo ParseVersionInfo(const std::vector<uint8_t>& data);
