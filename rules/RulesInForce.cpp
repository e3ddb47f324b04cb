#include "RulesInForce.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "BoundedText.h"
#include "TraceLines.h"

namespace rules {

namespace {

class Message : public BoundedText<Message> {
public:
    Message() : BoundedText(buffer, sizeof buffer) {}

private:
    char buffer[1024];
};

bool operator==(const FileVersion& a, const FileVersion& b)
{
    return a.exists == b.exists && a.size == b.size && a.written == b.written;
}

struct FirstError {
    Error error;
    std::size_t count;
};

void KeepFirstError(void* context, const Error& error)
{
    FirstError& first = *static_cast<FirstError*>(context);
    if (first.count++ == 0)
        first.error = error;
}

} // namespace

void RulesInForce::Load(RulesSource& fileSource, const Function* functionTable, std::size_t tableSize,
                        const char* name, std::uint32_t now)
{
    source = &fileSource;
    functions = functionTable;
    functionCount = tableSize;
    pathText = name;
    Read(false, source->Look());
    lastCheck.store(now, std::memory_order_relaxed);
}

RulesInForce::Due RulesInForce::Look(std::uint32_t now)
{
    std::uint32_t last = lastCheck.load(std::memory_order_relaxed);
    if (!source || now - last < checkInterval ||
        !lastCheck.compare_exchange_strong(last, now, std::memory_order_relaxed) ||
        reading.exchange(true, std::memory_order_acquire))
        return Due::no;
    pending = source->Look();
    if (pending == recorded && !confirm) {
        reading.store(false, std::memory_order_release);
        return Due::no;
    }
    return pending.size <= readByCallBytes ? Due::readHere : Due::readElsewhere;
}

void RulesInForce::ReadAgain()
{
    Read(true, pending);
    reading.store(false, std::memory_order_release);
}

void RulesInForce::Abandon() { reading.store(false, std::memory_order_release); }

RulesInForce::Decided RulesInForce::Decide(std::size_t function)
{
    entering.fetch_add(1);
    Held* held = inForce.load();
    if (held)
        held->users.fetch_add(1);
    entering.fetch_sub(1);
    if (!held)
        return Decided{false, Rule{}, 0};
    const RuleSet::Decision decision = held->set->Decide(function);
    const Decided decided{decision.rule != nullptr, decision.rule ? *decision.rule : Rule{}, decision.number};
    held->users.fetch_sub(1);
    return decided;
}

void RulesInForce::FreeAll()
{
    Publish(nullptr);
    while (Held* held = superseded) {
        superseded = held->next;
        delete held->set;
        delete held;
    }
}

bool RulesInForce::Publish(RuleSet* set)
{
    Held* next = nullptr;
    if (set) {
        next = new (std::nothrow) Held{set, {0}, nullptr};
        if (!next)
            delete set;
    }
    if (Held* previous = inForce.exchange(next)) {
        previous->next = superseded;
        superseded = previous;
    }
    FreeUnused();
    return next != nullptr;
}

void RulesInForce::FreeUnused()
{
    // A call that took a set before it was superseded has counted itself as its user by the time no
    // call is between taking and counting; calls after that cannot take it. Calls pass that moment
    // in a few instructions, so a short look finds it, else the next read frees what is left.
    bool quiet = false;
    for (int look = 0; look < 100000 && !quiet; ++look)
        quiet = entering.load() == 0;
    if (!quiet)
        return;
    for (Held** link = &superseded; *link;) {
        Held* held = *link;
        if (held->users.load() != 0) {
            link = &held->next;
            continue;
        }
        *link = held->next;
        delete held->set;
        delete held;
    }
}

void RulesInForce::Read(bool again, const FileVersion& version)
{
    const FileRead got = source->Read(content, sizeof content);
    const bool confirming = version == recorded;
    // Whatever the read found stands for this version: a file that cannot be opened is not opened
    // again until it changes.
    recorded = version;
    const tracelines::Span path{pathText, std::strlen(pathText)};
    tracelines::RulesFacts facts{again, tracelines::RulesState::inForce, path, 0, 0, 0, 0, {nullptr, 0}};
    char text[tracelines::textCapacity];
    if (got.result != FileRead::whole) {
        confirm = false;
        haveContent = false;
        Publish(nullptr);
        if (got.result == FileRead::missing) {
            facts.state = tracelines::RulesState::noFile;
            FormatRules(text, sizeof text, facts);
            return source->Say(text, false);
        }
        Message why;
        why.Append("it cannot be read (error ").AppendNumber(got.error).Append(")");
        facts.state = tracelines::RulesState::notUsed;
        facts.why = tracelines::Span{why.Get(), why.Length()};
        FormatRules(text, sizeof text, facts);
        return source->Say(text, true);
    }

    const std::uint64_t hash = tracelines::ContentHash(content, got.size);
    const bool same = haveContent && hash == contentHash && got.size == contentSize;
    confirm = !same;
    // Saved again unchanged, the file still starts every count afresh; only a second look at the
    // same version passes over the same bytes.
    if (same && confirming)
        return;
    haveContent = true;
    contentHash = hash;
    contentSize = got.size;

    FirstError first{{}, 0};
    Parsed parsed{0, 0, defaultSeed};
    RuleSet* set = nullptr;
    const std::size_t capacity = LineCount(content, got.size);
    if (Rule* read = static_cast<Rule*>(std::malloc(capacity * sizeof(Rule)))) {
        parsed = Parse(content, got.size, functions, functionCount, read, capacity, KeepFirstError, &first);
        if (parsed.errorCount == 0)
            set = RuleSet::Create(read, parsed.ruleCount, parsed.seed, functionCount);
        std::free(read);
    }
    if (!Publish(set)) {
        // The message quotes the file, so it is escaped like every text the log copies.
        Message why;
        if (parsed.errorCount == 0) {
            // Read again at the next look: memory may be there then.
            haveContent = false;
            why.Append("no memory for its rules");
        } else {
            char what[messageRoom];
            FormatError(first.error, what, sizeof what);
            tracelines::AppendEscaped(why, what, std::strlen(what));
            if (first.count > 1)
                why.Append(" (and ")
                    .AppendNumber(first.count - 1)
                    .Append(first.count > 2 ? " more errors)" : " more error)");
        }
        facts.state = tracelines::RulesState::notUsed;
        facts.why = tracelines::Span{why.Get(), why.Length()};
        FormatRules(text, sizeof text, facts);
        return source->Say(text, true);
    }
    facts.ruleCount = static_cast<std::uint32_t>(parsed.ruleCount);
    facts.seed = parsed.seed;
    facts.size = got.size;
    facts.hash = hash;
    FormatRules(text, sizeof text, facts);
    source->Say(text, false);
}

} // namespace rules
