#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The names of address ranges (the images of modules), for readers that never wait: each slot is
// a sequence lock whose version is odd while it is written; a reader copies a slot and keeps the
// copy only if the version is still the even one it started with. Writers claim a slot by making
// its version odd, so two never write one slot. Only std::atomic: the rules of the lock are tested
// natively, where threads show a torn copy at once. All zero is empty: static storage, or `{}`, with
// no constructor that would run at a module's load.
template <std::size_t slotCount, std::size_t nameCapacity> class ModuleNameCache {
public:
    static constexpr std::size_t longestName = nameCapacity - 1;

    // The name of the range holding address, appended to text, and the range's start in base;
    // false when no slot holds it whole (none names it, or a writer was changing it).
    template <typename Text> bool Find(std::uintptr_t address, std::uintptr_t& base, Text& text) const
    {
        const std::size_t used = slotsUsed.load(std::memory_order_acquire);
        for (std::size_t s = 0; s < used; ++s) {
            const Slot& slot = slots[s];
            const std::uint32_t version = slot.version.load(std::memory_order_acquire);
            const std::uintptr_t start = slot.start.load(std::memory_order_relaxed);
            if ((version & 1) != 0 || start == 0 || address < start ||
                address >= slot.end.load(std::memory_order_relaxed))
                continue;
            char copy[nameCapacity];
            const std::size_t length = slot.length.load(std::memory_order_relaxed);
            for (std::size_t i = 0; i < length && i < nameCapacity; ++i)
                copy[i] = slot.name[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (slot.version.load(std::memory_order_relaxed) != version)
                continue;
            base = start;
            text.Append(copy, length);
            return true;
        }
        return false;
    }

    // Keeps name (length bytes) for the range [start, end). False, and nothing kept, for a name
    // longer than longestName, which a reader could only have cut, or when the slot it would take
    // is being written by another thread.
    bool Keep(std::uintptr_t start, std::uintptr_t end, const char* name, std::size_t length)
    {
        if (length > longestName || start == 0 || end <= start)
            return false;
        Slot* chosen = nullptr;
        std::uint32_t published = 0;
        for (Slot& slot : slots)
            if (slot.start.load(std::memory_order_relaxed) == 0 && (published = Claim(slot)) != 0) {
                chosen = &slot;
                break;
            }
        if (!chosen) {
            chosen = &slots[nextEvicted.fetch_add(1, std::memory_order_relaxed) % slotCount];
            if ((published = Claim(*chosen)) == 0)
                return false;
        }
        chosen->start.store(start, std::memory_order_relaxed);
        chosen->end.store(end, std::memory_order_relaxed);
        chosen->length.store(length, std::memory_order_relaxed);
        for (std::size_t i = 0; i < length; ++i)
            chosen->name[i].store(name[i], std::memory_order_relaxed);
        chosen->version.store(published, std::memory_order_release);
        RaiseSlotsUsed(static_cast<std::size_t>(chosen - slots) + 1);
        return true;
    }

    // Forgets every range that starts at start. A slot being written is waited for, calling
    // yield between looks: its writer only copies a name.
    template <typename Yield> void Forget(std::uintptr_t start, Yield yield)
    {
        for (Slot& slot : slots)
            while (slot.start.load(std::memory_order_relaxed) == start) {
                if (const std::uint32_t published = Claim(slot)) {
                    slot.start.store(0, std::memory_order_relaxed);
                    slot.version.store(published, std::memory_order_release);
                } else {
                    yield();
                }
            }
    }

    // Forgets everything; only while no other thread uses the cache.
    void Clear()
    {
        for (Slot& slot : slots)
            slot.start.store(0, std::memory_order_relaxed);
        slotsUsed.store(0, std::memory_order_relaxed);
    }

private:
    struct Slot {
        std::atomic<std::uint32_t> version;
        std::atomic<std::uintptr_t> start; // 0: free
        std::atomic<std::uintptr_t> end;
        std::atomic<std::size_t> length;
        std::atomic<char> name[nameCapacity];
    };

    // The version to publish with once the slot is written, or 0 when another thread writes it.
    static std::uint32_t Claim(Slot& slot)
    {
        std::uint32_t version = slot.version.load(std::memory_order_relaxed);
        if ((version & 1) != 0 ||
            !slot.version.compare_exchange_strong(version, version + 1, std::memory_order_acquire))
            return 0;
        return version + 2;
    }

    void RaiseSlotsUsed(std::size_t used)
    {
        std::size_t seen = slotsUsed.load(std::memory_order_relaxed);
        while (seen < used &&
               !slotsUsed.compare_exchange_weak(seen, used, std::memory_order_release, std::memory_order_relaxed)) {
        }
    }

    Slot slots[slotCount];
    std::atomic<std::size_t> slotsUsed; // readers look at the slots below this only
    std::atomic<std::uint32_t> nextEvicted;
};
