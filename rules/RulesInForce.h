#pragma once

// The rules a call goes by, kept in step with the rules file while the host runs: when a call looks
// at the file again, what a read leaves recorded and says, and when a superseded rule set is freed.
// The system is behind RulesSource and the clock is passed in, so that the trace build and the tests
// run the same code.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Rules.h"

namespace rules {

// What the file looked like: a change to any of it reads the file again.
struct FileVersion {
    bool exists;
    std::uint64_t size;
    std::uint64_t written; // time of the last change, in the system's units
};

struct FileRead {
    enum Result { whole, missing, failed } result;
    std::size_t size;    // bytes read
    std::uint32_t error; // the system's error code, when failed
};

// The rules file as the system has it.
class RulesSource {
public:
    virtual FileVersion Look() = 0;
    // Up to capacity bytes of the file, from its start.
    virtual FileRead Read(char* buffer, std::size_t capacity) = 0;
    // A line for the log; a problem is also told to a debugger.
    virtual void Say(const char* text, bool problem) = 0;

protected:
    ~RulesSource() = default;
};

class RulesInForce {
public:
    // A call looks at the file at most this often, so a saved change takes effect within a second.
    static constexpr std::uint32_t checkInterval = 500; // milliseconds

    // How a call is answered: a copy of the rule, so the set it came from may go at once.
    struct Decided {
        bool byRule;
        Rule rule;
        std::size_t number; // of the rule, from 1, in the file's order
    };

    constexpr RulesInForce() = default;
    RulesInForce(const RulesInForce&) = delete;
    RulesInForce& operator=(const RulesInForce&) = delete;

    // At the load: reads the file and puts its rules in force (or none), with the line that says so.
    // pathText: the file's name as the log writes it, escaped (tracelines::AppendEscaped); kept, like
    // the source and the functions.
    void Load(RulesSource& source, const Function* functions, std::size_t functionCount, const char* pathText,
              std::uint32_t now);

    // A file up to this size is read by the call that finds it changed, so that this call already
    // answers by it; a larger one is left to a reader of the caller's own, so that no call waits for it.
    static constexpr std::uint64_t readByCallBytes = 4096;

    // On a call's path: whether this call must have the file read again, and by whom. At most one
    // call per interval looks, and only while no read is under way; a read handed out ends with
    // ReadAgain (on any thread) or, when it cannot be started, Abandon.
    enum class Due { no, readHere, readElsewhere };
    Due Look(std::uint32_t now);
    void ReadAgain();
    void Abandon();

    // For one call of functions[function]. Takes no lock: a call counts itself as a user of the set
    // it decides by, and the reader frees a superseded set only once no call can still be using it.
    Decided Decide(std::size_t function);

    // When no call can come any more (the unload): frees every set.
    void FreeAll();

private:
    struct Held {
        RuleSet* set;
        std::atomic<std::uint32_t> users;
        Held* next; // in the list of superseded sets
    };

    void Read(bool again, const FileVersion& version);
    bool Publish(RuleSet* set); // whether rules are in force now
    void FreeUnused();

    RulesSource* source = nullptr;
    const Function* functions = nullptr;
    std::size_t functionCount = 0;
    const char* pathText = "";

    std::atomic<std::uint32_t> lastCheck{0};
    std::atomic<bool> reading{false};
    // Written by the one reader; the guard above orders them with the next look.
    FileVersion recorded{};
    FileVersion pending{};
    // The bytes last read, by their hash: a file whose time and size stay the same across a change
    // (a coarse clock, two saves within its tick) is read once more after a read that found new
    // bytes, and a read that finds the same bytes says nothing.
    bool confirm = false;
    bool haveContent = false;
    std::uint64_t contentHash = 0;
    std::size_t contentSize = 0;

    std::atomic<Held*> inForce{nullptr};
    std::atomic<std::uint32_t> entering{0}; // calls between taking the set in force and counting
    Held* superseded = nullptr;             // the reader's own

    char content[maxFileBytes + 1] = {}; // one more byte shows a file too large
};

} // namespace rules
