#pragma once

#include <Velmora/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Velmora {

class Property;

/// The members of a group: pairs of id and property pointer in ascending id order, at most one
/// per id. The first InlineCapacity pairs live inside the object, so a group of a few members
/// (a message, most components) allocates nothing for them. Owns no property.
class SmallPropertyMap
{
public:
    // Every message and most components have at most this many members; each further inline
    // pair would cost every entity's components 16 bytes whether they use it or not.
    static constexpr std::size_t InlineCapacity = 6;

    /// Named like the pairs of a PropertyMap, so code walks either alike.
    struct Entry
    {
        StringId first;
        Property* second;
    };

    SmallPropertyMap() = default;
    ~SmallPropertyMap();
    SmallPropertyMap(const SmallPropertyMap&) = delete;
    SmallPropertyMap& operator=(const SmallPropertyMap&) = delete;

    Entry* begin() { return Data(); }
    Entry* end() { return Data() + mSize; }
    const Entry* begin() const { return Data(); }
    const Entry* end() const { return Data() + mSize; }
    std::size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }

    /// The entry of the id, or end().
    Entry* find(StringId id) { return const_cast<Entry*>(static_cast<const SmallPropertyMap&>(*this).find(id)); }
    const Entry* find(StringId id) const
    {
        const Entry* found = LowerBound(id);
        return found != end() && found->first == id ? found : end();
    }

    /// The property pointer stored under the id; a null one is inserted when the id has none.
    Property*& operator[](StringId id)
    {
        // Members registered or copied in ascending order go after the last one, without a search.
        if (mSize < mCapacity && (mSize == 0 || Data()[mSize - 1].first < id))
        {
            Entry& appended = Data()[mSize++];
            appended = Entry{id, nullptr};
            return appended.second;
        }
        return Insert(id);
    }

    /// Removes the entry; the entries after it move up by one place.
    void erase(const Entry* position)
    {
        Entry* entries = Data();
        const auto index = static_cast<std::size_t>(position - entries);
        std::copy(entries + index + 1, entries + mSize, entries + index);
        --mSize;
    }

    /// Removes every entry and keeps the storage for the next ones.
    void clear() { mSize = 0; }

private:
    /// operator[] for an id that does not simply go last, or when the storage is full.
    Property*& Insert(StringId id);

    bool OnHeap() const { return mCapacity > InlineCapacity; }
    Entry* Data() { return OnHeap() ? mStorage.heap : mStorage.inlined; }
    const Entry* Data() const { return OnHeap() ? mStorage.heap : mStorage.inlined; }
    const Entry* LowerBound(StringId id) const
    {
        return std::lower_bound(begin(), end(), id, [](const Entry& entry, StringId key) { return entry.first < key; });
    }

    // Once the pairs move to the heap the inline room is unused, so it holds the heap pointer.
    union Storage
    {
        Entry inlined[InlineCapacity];
        Entry* heap;
    } mStorage;
    std::uint32_t mSize = 0;
    std::uint32_t mCapacity = InlineCapacity;
};

}  // namespace Velmora
