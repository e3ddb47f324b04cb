// The decision on each call of the trace build: which rule, if any, affects it. On the hot path of
// every traced call: an atomic step per rule reached, no lock, no allocation.
#include "Rules.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace rules {

namespace {

// SplitMix64's output function: spreads every bit of its input over the result.
std::uint64_t Mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

constexpr std::uint64_t golden = 0x9E3779B97F4A7C15u;

// The draw-th number of the generator of one rule and function, from 1: SplitMix64 started at a point
// that seed, rule and function choose. Reached by position, so that threads need share no state.
std::uint32_t Draw(std::uint32_t seed, std::uint32_t rule, std::size_t function, std::uint64_t draw)
{
    const std::uint64_t start = Mix(Mix(seed + golden) ^ (static_cast<std::uint64_t>(rule) << 8 | function));
    return static_cast<std::uint32_t>(Mix(start + draw * golden) >> 32);
}

} // namespace

RuleSet* RuleSet::Create(const Rule* rules, std::size_t ruleCount, std::uint32_t seed,
                         std::size_t functionCount)
{
    RuleSet* set = new (std::nothrow) RuleSet;
    if (!set)
        return nullptr;
    std::size_t entryCount = 0;
    for (std::size_t r = 0; r < ruleCount; ++r)
        for (std::size_t f = 0; f < functionCount && f < maxFunctions; ++f)
            entryCount += rules[r].functions >> f & 1;
    // Arrays from malloc: the array forms of new would link the C++ run-time's exception machinery.
    set->rules = static_cast<Rule*>(std::malloc((ruleCount ? ruleCount : 1) * sizeof(Rule)));
    set->entries = static_cast<Entry*>(std::malloc((entryCount ? entryCount : 1) * sizeof(Entry)));
    set->firstEntry = static_cast<std::size_t*>(std::malloc((functionCount + 1) * sizeof(std::size_t)));
    if (!set->rules || !set->entries || !set->firstEntry) {
        delete set;
        return nullptr;
    }
    set->seed = seed;
    std::memcpy(set->rules, rules, ruleCount * sizeof *rules);
    std::size_t next = 0;
    for (std::size_t f = 0; f < functionCount; ++f) {
        set->firstEntry[f] = next;
        for (std::size_t r = 0; r < ruleCount && f < maxFunctions; ++r)
            if (rules[r].functions >> f & 1) {
                Entry* entry = new (&set->entries[next++]) Entry;
                entry->rule = static_cast<std::uint32_t>(r);
                entry->reached.store(0, std::memory_order_relaxed);
                entry->affected.store(0, std::memory_order_relaxed);
            }
    }
    set->firstEntry[functionCount] = next;
    return set;
}

RuleSet::~RuleSet()
{
    // Rules and entries need no destruction: plain values and lock-free atomics.
    std::free(rules);
    std::free(entries);
    std::free(firstEntry);
}

bool RuleSet::Affects(Entry& entry, std::size_t function)
{
    const Rule& rule = rules[entry.rule];
    // Each call that reaches the rule takes a number of its own, so threads never share one.
    const std::uint64_t reached = entry.reached.fetch_add(1, std::memory_order_relaxed) + 1;
    if (reached <= rule.after)
        return false;
    const std::uint64_t counted = reached - rule.after;
    if (counted % rule.every != 0)
        return false;
    const std::uint64_t eligible = counted / rule.every; // the how-many-th eligible call this is
    if (rule.probability == certain)
        return rule.times == 0 || eligible <= rule.times;
    const std::uint64_t threshold =
        static_cast<std::uint64_t>(rule.probability) * (std::uint64_t{1} << 32) / certain;
    if (Draw(seed, entry.rule, function, eligible) >= threshold)
        return false;
    if (rule.times == 0)
        return true;
    // Which eligible calls the draw picks is not known in advance: the affected ones are counted.
    std::uint32_t affected = entry.affected.load(std::memory_order_relaxed);
    do {
        if (affected >= rule.times)
            return false;
    } while (!entry.affected.compare_exchange_weak(affected, affected + 1, std::memory_order_relaxed));
    return true;
}

RuleSet::Decision RuleSet::Decide(std::size_t function)
{
    for (std::size_t i = firstEntry[function]; i < firstEntry[function + 1]; ++i)
        if (Affects(entries[i], function))
            return Decision{&rules[entries[i].rule], entries[i].rule + 1u};
    return Decision{nullptr, 0};
}

} // namespace rules
