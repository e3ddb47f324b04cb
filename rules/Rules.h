#pragma once

// The rules file of the trace build: which calls get which answer. Reading a file's text into rules
// and deciding each call are plain C++ without any call to the system, so that the tests and the
// probe use exactly the code the trace build runs.
//
//   # function     answer  options
//   BT_SPP_Connect   0      after=1 times=1
//   BT_SPP_*         -5     probability=0.1
//   BT_Exit          -      delay=500
//   seed 42
//   expect rule 1 then BT_SPP_Disconnect|BT_SPP_Connect within 2000
//   expect BT_SPP_Connect gap-at-least 500
//
// Expectation lines ("expect ...") state what the host must do over one load; the trace build reads
// them as part of the file and ignores them for its answers, and the probe's --verify judges a log by
// them.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace rules {

constexpr std::size_t maxFileBytes = 65536;
constexpr std::size_t maxLineBytes = 1024;
constexpr std::size_t maxFunctions = 32; // bits of Rule::functions
constexpr std::uint32_t maxDelayMilliseconds = 600000;
constexpr std::uint32_t certain = 1000000000; // probability= in billionths: 1
constexpr std::uint32_t defaultSeed = 1;

// The room of one message of this library, its terminating NUL included: an error as FormatError
// writes it, line and column first, and a rule or an expectation as Describe writes it. Every buffer
// that holds one is this size; a test holds the longest message of each kind below it, so none is cut.
constexpr std::size_t messageRoom = 2048;

// A function the rules can name: as the host's header writes it, and whether it returns nothing.
struct Function {
    const char* name;
    bool returnsNothing;
};

enum OptionBit : std::uint8_t {
    afterGiven = 1,
    everyGiven = 2,
    timesGiven = 4,
    probabilityGiven = 8,
    delayGiven = 16
};

struct Rule {
    std::uint32_t functions = 0; // bit i: the rule applies to function i
    bool keepsAnswer = true;     // "-": the answer the function gives anyway
    std::int32_t answer = 0;
    std::uint32_t after = 0;
    std::uint32_t every = 1;
    std::uint32_t times = 0;             // 0: no limit
    std::uint32_t probability = certain; // billionths
    std::uint32_t delayMilliseconds = 0;
    std::uint32_t line = 0;
    std::uint8_t given = 0; // OptionBits written in the file
};

// What an expectation line states, over one load of the library. P: the functions the line names
// before its word.
enum class Expect : std::uint8_t {
    exactly,      // exactly count calls of P, in all
    atLeast,      // at least count calls
    atMost,       // at most count calls
    none,         // no call
    after,        // no call of P before the first call of awaited ("after-init": of BT_Init)
    beforeExit,   // no call after the last BT_Exit
    beforeUnload, // a call after the last BT_Init, and the library unloaded after it
    reaction,     // after each call rule affected, a call of functions within milliseconds
    next,         // after each call rule affected, the next call on its thread is one of functions
    gap           // any two calls of P in a row at least gapMilliseconds apart
};

// The longest time an expectation can name.
constexpr std::uint32_t maxExpectedMilliseconds = 3600000;

// Each field says the kinds it serves; for every other kind it stays 0.
struct Expectation {
    Expect kind = Expect::none;
    // P, the functions counted, ordered or paced; for reaction and next, which name a rule instead, the
    // functions of which one must follow.
    std::uint32_t functions = 0;
    std::uint32_t awaited = 0;            // after: the functions whose first call P waits for
    std::uint32_t count = 0;              // exactly, at-least, at-most: the number of calls
    std::uint32_t rule = 0;               // reaction, next: the rule's number, from 1, in the file's order
    std::uint32_t withinMilliseconds = 0; // reaction: the time in which a call must follow
    std::uint32_t gapMilliseconds = 0;    // gap: the least time from one call of P to the next
    bool sameThread = false;              // reaction: the following call on the thread of the affected one
    std::uint32_t line = 0;
};

// Where FormatError puts an error, before its text: "line 4294967295, column 4294967295: ".
constexpr std::size_t errorPlaceRoom = 36;

// One thing wrong with a file. Line 0: the file as a whole (too large).
struct Error {
    std::uint32_t line;
    std::uint32_t column; // in characters, from 1
    char what[messageRoom - errorPlaceRoom];
};

using ErrorHandler = void (*)(void* context, const Error& error);

struct Parsed {
    std::size_t ruleCount;
    std::size_t errorCount; // when not 0, the file must not be used at all
    std::uint32_t seed;
    std::size_t expectationCount = 0; // read; more than the room given only when it was short
};

// The number of lines of a text: the most rules, and the most expectations, it can hold. Room enough
// for each of Parse's arrays.
std::size_t LineCount(const char* text, std::size_t size);

// Reads the text of a rules file (UTF-8, an optional byte order mark, LF or CRLF). Rules go to
// rules[0..], at most capacity; each error goes to onError, in the order of the file, one per line.
Parsed Parse(const char* text, std::size_t size, const Function* functions, std::size_t functionCount,
             Rule* rules, std::size_t capacity, ErrorHandler onError, void* context);

// The same, with the expectations to expectations[0..], at most expectationCapacity (LineCount is
// enough room too). Parse above checks them as strictly and keeps none.
Parsed Parse(const char* text, std::size_t size, const Function* functions, std::size_t functionCount,
             Rule* rules, std::size_t capacity, Expectation* expectations, std::size_t expectationCapacity,
             ErrorHandler onError, void* context);

// "line 5, column 17: unknown option "colour"", zero-terminated, cut to size (messageRoom holds it).
void FormatError(const Error& error, char* buffer, std::size_t size);

// "BT_SPP_Connect BT_SPP_SendData: answers 0, after=1 times=1", the rule as understood.
void Describe(const Rule& rule, const Function* functions, std::size_t functionCount, char* buffer,
              std::size_t size);

// "BT_SPP_Connect: at most 2 calls", the expectation as understood.
void Describe(const Expectation& expectation, const Function* functions, std::size_t functionCount,
              char* buffer, std::size_t size);

// The rules of one version of the file, with their counts: decides each call. Safe for any number of
// threads at once; every count is exact (an atomic step per rule a call reaches, no lock).
class RuleSet {
public:
    // Null when there is no memory for it.
    static RuleSet* Create(const Rule* rules, std::size_t ruleCount, std::uint32_t seed,
                           std::size_t functionCount);
    ~RuleSet();

    RuleSet(const RuleSet&) = delete;
    RuleSet& operator=(const RuleSet&) = delete;

    struct Decision {
        const Rule* rule;   // null: no rule affects the call, it gets the function's own answer
        std::size_t number; // of the rule, from 1, in the file's order
    };

    // For one call of function: the first rule for it, top to bottom, that affects this call.
    Decision Decide(std::size_t function);

private:
    struct Entry {
        std::uint32_t rule;
        std::atomic<std::uint64_t> reached;  // calls that reached this rule for this function
        std::atomic<std::uint32_t> affected; // of those, the ones it affected (for probability with times)
    };

    RuleSet() = default;
    bool Affects(Entry& entry, std::size_t function);

    Rule* rules = nullptr;
    std::uint32_t seed = defaultSeed;
    Entry* entries = nullptr;          // grouped by function, each group in the file's order
    std::size_t* firstEntry = nullptr; // entries of function f: [firstEntry[f], firstEntry[f + 1])
};

} // namespace rules
