/*
 * Prints the report sections that come before the calls, each adding a sentence to the shared
 * problems list for whatever it finds wrong. ShowExports lists the export table, then checks every
 * entry of knownExports against it by exact name and ordinal, naming undecorated or
 * stdcall-decorated near misses. ShowVersion compares the parsed version resource with the kit's
 * version strings. ShowLogPath runs the module's own log-path code for the probe's executable.
 * ShowRules first makes VORN_RULES a full path in this process's environment, then names the rules
 * file a trace build would follow.
 */
#include "ReportSections.h"

#include <windows.h>

#include <dbghelp.h>

#include <cstring>

#include "Console.h"
#include "KitVersion.h"
#include "KnownExports.h"
#include "log_path.h"

namespace {

// Linear search of knownExports by exact exported name. Null means the name is not one of them,
// and ShowExports then marks the row as not an interface function.
const KnownExport* KnownByName(const std::string& name)
{
    for (const KnownExport& known : knownExports) {
        if (name == known.exportedName)
            return &known;
    }
    return nullptr;
}

// The name a stdcall build gives a plain function: "BT_Init@0", or "_BT_Init@0" with the C prefix kept.
const Export* StdcallExport(const ExportTable& table, const std::string& function)
{
    // Strips one leading underscore, splits at the last '@', and needs a non-empty prefix equal to
    // function with one or more digits after the '@'. For example, "_BT_Init@0" becomes
    // "BT_Init@0", '@' sits at 7, the prefix is "BT_Init" and the suffix is "0", so it matches;
    // "BT_Init@" fails because nothing follows the '@'.
    for (const Export& entry : table.exports) {
        std::string name = entry.name;
        if (!name.empty() && name[0] == '_')
            name.erase(0, 1);
        const std::string::size_type at = name.rfind('@');
        if (at != std::string::npos && at > 0 && name.substr(0, at) == function &&
            name.find_first_not_of("0123456789", at + 1) == std::string::npos && at + 1 < name.size())
            return &entry;
    }
    return nullptr;
}

} // namespace

// Returns the first entry with exactly this name, in table order, which is ascending by ordinal.
// The comparison is case-sensitive and exact.
const Export* FindExport(const ExportTable& table, const std::string& name)
{
    for (const Export& entry : table.exports) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

void ShowExports(const ExportTable& table, std::vector<std::string>& problems)
{
    // The counts are the ones the directory records. The rows below can outnumber functionCount,
    // because an ordinal exported under several names appears once per name.
    Print("\nExport table of %s (ordinal base %u, %u functions, %u names)\n",
          table.moduleName.empty() ? "(no export directory)" : table.moduleName.c_str(), table.ordinalBase,
          table.functionCount, table.nameCount);
    Print("  ordinal  name\n");
    for (const Export& entry : table.exports) {
        std::string note;
        // An unknown name only gets a note here and adds no problem. A known name under another
        // ordinal gets an arrow here and a problem in the check further down.
        const KnownExport* known = KnownByName(entry.name);
        if (!known)
            note = "   (not a BT_ interface function)";
        else if (entry.ordinal != known->ordinal)
            note = "   <- expected under ordinal " + std::to_string(known->ordinal);
        // The forwarder is appended after any other note, so one row can carry both.
        if (entry.forwarded)
            note += "   (forwarded to " + entry.forwardTo + ")";
        Print("  %7u  %s%s\n", entry.ordinal, entry.name.empty() ? "(no name)" : entry.name.c_str(),
              note.c_str());
        // Names beginning with '?' are C++-decorated. UnDecorateSymbolName writes the full
        // signature into the 1024-byte buffer and returns zero on failure, in which case only the
        // raw name is shown.
        if (!entry.name.empty() && entry.name[0] == '?') {
            char signature[1024];
            if (UnDecorateSymbolName(entry.name.c_str(), signature, sizeof signature, UNDNAME_COMPLETE))
                Print("           %s\n", signature);
        }
    }

    // Each damage item is both printed and recorded as a problem, in the order the table lists
    // them.
    for (const std::string& damage : table.damage) {
        Print("  damaged  %s\n", damage.c_str());
        problems.push_back("the export directory is damaged: " + damage);
    }
    // A damaged directory tells nothing reliable about what is missing.
    if (!table.damage.empty())
        return;
    // Each known export is looked up by its exact exported name. Only when that fails is a
    // stdcall-decorated form of its function name searched for, so a module exporting the plain
    // name never counts as decorated.
    std::vector<std::string> stdcallNames;
    for (const KnownExport& known : knownExports) {
        const Export* entry = FindExport(table, known.exportedName);
        const Export* decorated = entry ? nullptr : StdcallExport(table, known.function);
        if (decorated)
            stdcallNames.push_back(decorated->name);
        // The undecorated hint wins over the decorated one. When exportedName differs from
        // function and an export named function exists, that is reported; otherwise the stdcall
        // name found above is reported.
        if (!entry) {
            std::string problem = known.function + std::string(" is missing: no export named \"") +
                                  known.exportedName + "\" (expected under ordinal " +
                                  std::to_string(known.ordinal) + ")";
            // A decorated function exported under its plain name is a common slip of a .def file.
            if (known.exportedName != std::string(known.function) && FindExport(table, known.function))
                problem += "; it is exported undecorated as \"" + std::string(known.function) + "\"";
            else if (decorated)
                problem += "; it is exported as \"" + decorated->name + "\", a stdcall-decorated name";
            Print("  missing  %s\n", known.exportedName);
            problems.push_back(problem);
        } else if (entry->ordinal != known.ordinal) {
            problems.push_back(std::string(known.function) + " is exported under ordinal " +
                               std::to_string(entry->ordinal) + ", expected " +
                               std::to_string(known.ordinal));
        }
    }
    // Decorated names are gathered across all known exports but reported as one problem: the first
    // name plus a count of the rest. With three found, the text names the first and says "2 more".
    if (!stdcallNames.empty())
        problems.push_back(
            "the adapter was built with stdcall functions and decorated names (\"" + stdcallNames[0] +
            "\" and " + std::to_string(stdcallNames.size() - 1) +
            " more): a host calls the functions as cdecl under their plain names; declare them "
            "__cdecl and export each under its plain name and ordinal through a .def file");
}

// The version resource, each judged item marked where it differs from the kit's own (KitVersion.h,
// from the build's one version number); the descriptive strings are the adapter's to choose.
void ShowVersion(const VersionInfo& info, std::vector<std::string>& problems)
{
    Print("\nVersion resource\n");
    // With no resource at all, only this one problem is added and none of the item comparisons
    // run.
    if (!info.present) {
        Print("  (none)\n");
        problems.push_back("the adapter has no version resource (expected file and product version " +
                           std::string(VORN_VERSION_STRING) + ")");
        return;
    }
    // Prints one row and, when value differs from expected by exact comparison, adds a problem.
    // Leading spaces in item indent the printed row but are trimmed from the problem text, and
    // quoted adds quotes and " string". For example, "  InternalName" with an empty value gives
    // "InternalName string is absent, expected" followed by the expected text in quotes.
    auto show = [&problems](const char* item, const std::string& value, const char* expected, bool quoted) {
        const bool wrong = value != expected;
        std::string shown = value.empty() ? "(absent)" : value;
        Print("  %-18s %s%s%s\n", item, shown.c_str(), wrong ? "   <- expected " : "", wrong ? expected : "");
        if (!wrong)
            return;
        std::string name = item;
        name.erase(0, name.find_first_not_of(' '));
        const char* quote = quoted ? "\"" : "";
        problems.push_back(name + (quoted ? " string" : "") + " is " +
                           (value.empty() ? std::string("absent") : quote + value + quote) + ", expected " +
                           quote + expected + quote);
    };
    // Damage is reported, but the items below are still shown and compared.
    if (!info.damage.empty()) {
        Print("  damaged: %s\n", info.damage.c_str());
        problems.push_back("the version resource is damaged: " + info.damage);
    }
    show("file version", info.fileVersion, VORN_VERSION_STRING, false);
    show("product version", info.productVersion, VORN_VERSION_STRING, false);
    // The special-build text is only displayed, never judged against the kit. Text present without
    // the flag is shown at the end of the section.
    if (info.specialBuild)
        Print("  %-18s %s\n", "special build",
              info.specialBuildText.empty() ? "(no SpecialBuild string)" : info.specialBuildText.c_str());
    Print("  strings of block %s:\n", info.stringTable.c_str());
    show("  FileVersion", info.fileVersionText, VORN_KIT_VERSION_TEXT, true);
    show("  ProductVersion", info.productVersionText, VORN_KIT_VERSION_TEXT, true);
    show("  InternalName", info.internalName, VORN_KIT_INTERNAL_NAME, true);
    show("  OriginalFilename", info.originalFilename, VORN_KIT_ORIGINAL_FILENAME, true);
    // Every repeated key is shown, but it becomes a problem only when its later value differs from
    // the first, since an identical repeat changes nothing the version API answers.
    for (const VersionInfo::Duplicate& twice : info.duplicates) {
        Print("  %-18s given again as \"%s\": the version API answers the first\n",
              ("  " + twice.key).c_str(), twice.later.c_str());
        if (twice.later != twice.first)
            problems.push_back("the version resource gives " + twice.key + " twice (\"" + twice.first +
                               "\", then \"" + twice.later + "\"): the version API answers the first");
    }
    if (!info.specialBuildText.empty() && !info.specialBuild)
        Print("  %-18s %s   (not flagged as a special build)\n", "  SpecialBuild",
              info.specialBuildText.c_str());
}

// The log path VORN.dll derives for a host at the probe's own place, by the module's own rule (the same
// code the module runs at attach), and whether the module would register a logger for it at all.
void ShowLogPath()
{
    // ModulePath(nullptr) is the probe's own executable path, the host location this section
    // reports on.
    const std::wstring executable = ModulePath(nullptr);
    Print("\nLog file for a host at the probe's place (the executable's path + \"-VORN.log\")\n");
    log_path::LogPath logPath;
    // DeriveLogPath fills the wide and ANSI paths, the code page and a check verdict, using the
    // code page the module itself would choose. Every verdict except usable ends the section with
    // the reason no logger would be registered.
    log_path::DeriveLogPath(executable.c_str(), log_path::ChooseCodePage(), logPath);
    // The number behind CP_THREAD_ACP or CP_ACP, and the file the converted path would name there.
    const auto numberOf = [](UINT page) {
        CPINFOEXW info{};
        // GetCPInfoExW resolves pseudo code pages such as CP_ACP to their real number. If the call
        // fails, the given value is printed unchanged.
        return GetCPInfoExW(page, 0, &info) ? info.CodePage : page;
    };
    const auto readBack = [&logPath](UINT page) {
        // Converts the ANSI path back to UTF-16 in the given page, to show which file it really
        // names. units counts the terminator, which resize drops, and a failed conversion yields
        // an empty name.
        std::wstring path(log_path::widePathCapacity * 4, L'\0');
        const int units =
            MultiByteToWideChar(page, 0, logPath.ansi, -1, path.data(), static_cast<int>(path.size()));
        path.resize(units > 0 ? units - 1 : 0);
        return ToUtf8(path);
    };
    const std::string wide = ToUtf8(logPath.wide);
    switch (logPath.check) {
    case log_path::PathCheck::wideTooLong:
        // The derived wide path is not printed here; the name is rebuilt from the executable path
        // instead.
        Print("  %s-VORN.log\n  no logger: the path is longer than %u UTF-16 units\n",
              ToUtf8(executable).c_str(), static_cast<unsigned>(log_path::widePathCapacity - 1));
        return;
    case log_path::PathCheck::notConverted:
        Print("  %s\n  no logger: the path does not convert to this thread's ANSI code page\n", wide.c_str());
        return;
    case log_path::PathCheck::inexact:
        Print("  %s\n  no logger: this thread's ANSI code page (%u) lacks characters of the path, which"
              " converted would name another file: %s\n",
              wide.c_str(), numberOf(logPath.codePage), readBack(logPath.codePage).c_str());
        return;
    case log_path::PathCheck::inexactForFiles:
        Print("  %s\n  no logger: the file functions read ANSI names in code page %u, not in this"
              " thread's (%u), and there the converted path names another file: %s\n",
              wide.c_str(), numberOf(log_path::FileNameCodePage()), numberOf(logPath.codePage),
              readBack(log_path::FileNameCodePage()).c_str());
        return;
    case log_path::PathCheck::tooLong:
        Print("  %s\n  no logger: the path takes %u bytes in this thread's ANSI code page, more than %u\n",
              wide.c_str(), static_cast<unsigned>(std::strlen(logPath.ansi)),
              static_cast<unsigned>(log_path::ansiPathCapacity - 1));
        return;
    case log_path::PathCheck::usable:
        break;
    }
    // Existence is checked by attributes only. A missing file is normal, since the module creates
    // it only on its first line.
    const bool exists = GetFileAttributesW(logPath.wide) != INVALID_FILE_ATTRIBUTES;
    Print("  %s\n  %s\n", wide.c_str(),
          exists ? "exists" : "not present: the module creates it only when a line is written");
}

// The rules file a trace build in the child follows: the one VORN_RULES names (made a full path here,
// since the child runs in a folder of its own), else the copy of the one beside the probe. Named for a
// special build only: the product reads no rules.
void ShowRules(const HostCopy& host, const VersionInfo& version)
{
    // 32768 wide units is the largest value an environment variable can hold.
    // GetEnvironmentVariableW returns 0 when the variable is unset or empty, and the needed size
    // when the buffer is too small, so only 0 < length < size means the whole value was read.
    std::wstring named(32768, L'\0');
    const DWORD length =
        GetEnvironmentVariableW(L"VORN_RULES", named.data(), static_cast<DWORD>(named.size()));
    std::wstring rules;
    if (length > 0 && length < named.size()) {
        rules = FullPath(named.c_str());
        // Rewriting VORN_RULES in this process's environment is what the child inherits. This
        // happens before the special-build check, so it is done for every version.
        SetEnvironmentVariableW(L"VORN_RULES", rules.c_str());
    }
    // Nothing is printed unless the version resource flags a special build and some rules file is
    // known, either named or copied beside the host.
    if (!version.specialBuild || (rules.empty() && host.rules.empty()))
        return;
    Print("\nRules for a trace build\n  %s   (%s)\n  a trace build answers as this file says, where it "
          "applies\n",
          ToUtf8(rules.empty() ? host.rules : rules).c_str(),
          rules.empty() ? "the copy of the one beside the probe" : "named by VORN_RULES");
}
