#pragma once

#include <Velmora/types.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace Velmora {

/// The components of one entity system, or the entity manager's entities, by entity id: a hash
/// table with open addressing whose home slot is the id's low bits. The entity manager hands ids
/// out in sequence, so a table's ids sit side by side, a lookup touches one slot next to the
/// last one looked up, and a walk over the table visits them mostly in ascending order (no order
/// is promised, though). Erasing moves no entry (an erased one leaves a mark behind while
/// probes still pass its slot): a walk goes on past the erasure of any entry, its current one
/// included. An insertion may grow the table, which invalidates every walk in progress, as the
/// rehash of any hash map does.
template <typename T>
class ComponentTable
{
public:
    /// One stored component; named like the pairs of a map, so code walks either alike.
    class Entry
    {
    public:
        EntityId first;

    private:
        friend class ComponentTable;
        // Between the id and the pointer, in what would otherwise be padding.
        std::uint32_t mState;

    public:
        T* second;
    };

    /// A forward iterator over the stored entries, in slot order.
    template <typename Value>
    class Walk
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::remove_const_t<Value>;
        using difference_type = std::ptrdiff_t;
        using pointer = Value*;
        using reference = Value&;

        Walk(Value* at, Value* end)
            : mAt(at)
            , mEnd(end)
        {
            SkipFree();
        }
        Value& operator*() const { return *mAt; }
        Value* operator->() const { return mAt; }
        Walk& operator++()
        {
            ++mAt;
            SkipFree();
            return *this;
        }
        Walk operator++(int)
        {
            Walk before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Walk& other) const { return mAt == other.mAt; }
        bool operator!=(const Walk& other) const { return mAt != other.mAt; }

    private:
        void SkipFree()
        {
            while (mAt != mEnd && mAt->mState != Full)
            {
                ++mAt;
            }
        }

        Value* mAt;
        Value* mEnd;
    };
    using iterator = Walk<Entry>;
    using const_iterator = Walk<const Entry>;

    iterator begin() { return At(0); }
    iterator end() { return At(mSlots.size()); }
    const_iterator begin() const { return At(0); }
    const_iterator end() const { return At(mSlots.size()); }

    std::size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }

    /// The component stored under the id, or null: a lookup without an iterator.
    T* Get(EntityId id) const
    {
        const std::size_t slot = Find(id);
        return slot == NotFound ? nullptr : mSlots[slot].second;
    }

    iterator find(EntityId id)
    {
        const std::size_t slot = Find(id);
        return At(slot == NotFound ? mSlots.size() : slot);
    }
    const_iterator find(EntityId id) const
    {
        const std::size_t slot = Find(id);
        return At(slot == NotFound ? mSlots.size() : slot);
    }

    /// Stores the component under the id unless the id has one; the entry of the id, and
    /// whether it was stored.
    std::pair<iterator, bool> emplace(EntityId id, T* component)
    {
        const std::size_t found = Find(id);
        if (found != NotFound)
        {
            return {At(found), false};
        }
        // At most three quarters of the slots in use, marks included, so that every probe ends
        // soon at a free slot.
        if ((mUsed + 1) * 4 > mSlots.size() * 3)
        {
            Rehash();
        }
        std::size_t slot = Home(id);
        while (mSlots[slot].mState == Full)
        {
            slot = Next(slot);
        }
        if (mSlots[slot].mState == Free)
        {
            ++mUsed;
        }
        Entry& entry = mSlots[slot];
        entry.first = id;
        entry.mState = Full;
        entry.second = component;
        ++mSize;
        return {At(slot), true};
    }

    /// Removes the id's entry, if any.
    void erase(EntityId id) { Take(id); }

    /// Removes the id's entry and gives its component; null when the id had none.
    T* Take(EntityId id)
    {
        const std::size_t slot = Find(id);
        if (slot == NotFound)
        {
            return nullptr;
        }
        T* component = mSlots[slot].second;
        mSlots[slot].second = nullptr;
        --mSize;
        if (mSlots[Next(slot)].mState != Free)
        {
            mSlots[slot].mState = Erased;
            return component;
        }
        // No probe passes a slot whose next one is free: the slot becomes free, and so do the
        // marks just before it. So no mark is ever followed by a free slot, and a table whose
        // entries are all erased has no marks left to slow its probes or to force a rehash.
        for (std::size_t free = slot;; free = Previous(free))
        {
            mSlots[free].mState = Free;
            --mUsed;
            if (mSlots[Previous(free)].mState != Erased)
            {
                break;
            }
        }
        return component;
    }

    void clear()
    {
        mSlots.clear();
        mSize = 0;
        mUsed = 0;
    }

private:
    static constexpr std::uint32_t Free = 0;
    static constexpr std::uint32_t Full = 1;
    static constexpr std::uint32_t Erased = 2;
    static constexpr std::size_t NotFound = static_cast<std::size_t>(-1);

    iterator At(std::size_t slot) { return iterator(mSlots.data() + slot, mSlots.data() + mSlots.size()); }
    const_iterator At(std::size_t slot) const
    {
        return const_iterator(mSlots.data() + slot, mSlots.data() + mSlots.size());
    }

    // The table's size is a power of two.
    std::size_t Home(EntityId id) const { return id & (mSlots.size() - 1); }
    std::size_t Next(std::size_t slot) const { return (slot + 1) & (mSlots.size() - 1); }
    std::size_t Previous(std::size_t slot) const { return (slot - 1) & (mSlots.size() - 1); }

    std::size_t Find(EntityId id) const
    {
        if (mSlots.empty())
        {
            return NotFound;
        }
        for (std::size_t slot = Home(id);; slot = Next(slot))
        {
            const Entry& entry = mSlots[slot];
            if (entry.mState == Free)
            {
                return NotFound;
            }
            if (entry.mState == Full && entry.first == id)
            {
                return slot;
            }
        }
    }

    /// Moves the entries into a table at most half full after the coming insertion, dropping
    /// the marks of erased entries.
    void Rehash()
    {
        std::size_t capacity = 8;
        while (capacity < 2 * (mSize + 1))
        {
            capacity *= 2;
        }
        // Value-initialized: every slot free.
        std::vector<Entry> entries(capacity);
        entries.swap(mSlots);
        mSize = 0;
        mUsed = 0;
        for (const Entry& entry : entries)
        {
            if (entry.mState == Full)
            {
                emplace(entry.first, entry.second);
            }
        }
    }

    std::vector<Entry> mSlots;
    std::size_t mSize = 0;
    // Full slots and marks of erased entries: the slots a probe passes.
    std::size_t mUsed = 0;
};

}  // namespace Velmora
