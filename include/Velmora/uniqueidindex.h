#pragma once

#include <Velmora/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace Velmora {

/// The entities by unique id: a hash table with open addressing and linear probing whose slots
/// hold the key's full hash, the entity id and, up to InlineLength characters, the key itself,
/// so a lookup reads one cache line and compares strings only where the hashes match. An
/// erasure shifts the entries behind it back instead of leaving a mark, so erasing and inserting
/// for ever keeps probes short. The table offers no walk: nothing depends on an order.
class UniqueIdIndex
{
public:
    /// Keys up to this length live in the slot; longer ones in a block the slot owns.
    static constexpr std::size_t InlineLength = 40;

    /// The entity stored under the key, or null. Valid until the next insertion or erasure.
    const EntityId* Find(std::string_view key) const { return Find(Probe{key, StoredHash(key)}); }

    /// A key with its hash, for a lookup in two steps.
    struct Probe
    {
        std::string_view key;
        std::uint64_t hash;
    };

    /// Starts loading the key's home slot and gives the probe that finds it, so that a caller
    /// can do other work while the slot is on its way.
    Probe Fetch(std::string_view key) const
    {
        const Probe probe{key, StoredHash(key)};
        if (!mSlots.empty())
        {
            __builtin_prefetch(&mSlots[Home(probe.hash)]);
        }
        return probe;
    }

    /// The entity stored under the probe's key, or null, as Find(key) gives it.
    const EntityId* Find(const Probe& probe) const
    {
        const std::size_t slot = Locate(probe.key, probe.hash);
        return slot == NotFound ? nullptr : &mSlots[slot].id;
    }

    /// Stores the entity under the key unless the key has one; whether it was stored.
    bool Insert(std::string_view key, EntityId id)
    {
        const std::uint64_t hash = StoredHash(key);
        if (Locate(key, hash) != NotFound)
        {
            return false;
        }
        // At most three quarters of the slots in use, so that every probe ends soon at a free one.
        if ((mSize + 1) * 4 > mSlots.size() * 3)
        {
            Grow();
        }
        Slot& slot = mSlots[FreeSlotFor(hash)];
        slot.hash = hash;
        slot.id = id;
        slot.length = static_cast<std::uint32_t>(key.size());
        char* text = slot.inlineKey;
        if (key.size() > InlineLength)
        {
            slot.longKey = std::make_unique<char[]>(key.size());
            text = slot.longKey.get();
        }
        if (!key.empty())
        {
            std::memcpy(text, key.data(), key.size());
        }
        ++mSize;
        return true;
    }

    /// Removes the key's entry; whether there was one.
    bool Erase(std::string_view key)
    {
        std::size_t hole = Locate(key, StoredHash(key));
        if (hole == NotFound)
        {
            return false;
        }
        // Each entry behind the hole whose home is not between the hole and itself moves into
        // the hole, so no probe meets a free slot before the entry it looks for.
        for (std::size_t slot = Next(hole); mSlots[slot].hash != 0; slot = Next(slot))
        {
            const std::size_t home = Home(mSlots[slot].hash);
            if (((slot - home) & Mask()) >= ((slot - hole) & Mask()))
            {
                mSlots[hole] = std::move(mSlots[slot]);
                hole = slot;
            }
        }
        mSlots[hole] = Slot();
        --mSize;
        return true;
    }

    void Clear()
    {
        mSlots.clear();
        mSize = 0;
    }

    std::size_t Size() const { return mSize; }

private:
    // One cache line: hash, id, length and the inline key fill it, the long key's owner ends it.
    struct alignas(64) Slot
    {
        // Zero while the slot is free.
        std::uint64_t hash = 0;
        EntityId id = 0;
        std::uint32_t length = 0;
        char inlineKey[InlineLength] = {};
        std::unique_ptr<char[]> longKey;

        const char* Key() const { return length > InlineLength ? longKey.get() : inlineKey; }
    };

    static constexpr std::size_t NotFound = static_cast<std::size_t>(-1);

    // The top bit set tells a full slot from a free one; the home slot comes from the low bits.
    static std::uint64_t StoredHash(std::string_view key)
    {
        return static_cast<std::uint64_t>(std::hash<std::string_view>()(key)) | (std::uint64_t(1) << 63);
    }

    // The table's size is a power of two.
    std::size_t Mask() const { return mSlots.size() - 1; }
    std::size_t Home(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & Mask(); }
    std::size_t Next(std::size_t slot) const { return (slot + 1) & Mask(); }

    std::size_t Locate(std::string_view key, std::uint64_t hash) const
    {
        if (mSlots.empty())
        {
            return NotFound;
        }
        for (std::size_t slot = Home(hash);; slot = Next(slot))
        {
            const Slot& entry = mSlots[slot];
            if (entry.hash == 0)
            {
                return NotFound;
            }
            if (entry.hash == hash && entry.length == key.size() &&
                (key.empty() || std::memcmp(entry.Key(), key.data(), key.size()) == 0))
            {
                return slot;
            }
        }
    }

    std::size_t FreeSlotFor(std::uint64_t hash) const
    {
        std::size_t slot = Home(hash);
        while (mSlots[slot].hash != 0)
        {
            slot = Next(slot);
        }
        return slot;
    }

    /// Doubles the table (from 16 slots) and moves the entries over by their stored hashes.
    void Grow()
    {
        std::vector<Slot> slots(mSlots.empty() ? 16 : 2 * mSlots.size());
        slots.swap(mSlots);
        for (Slot& entry : slots)
        {
            if (entry.hash != 0)
            {
                mSlots[FreeSlotFor(entry.hash)] = std::move(entry);
            }
        }
    }

    std::vector<Slot> mSlots;
    std::size_t mSize = 0;
};

}  // namespace Velmora
