/*
 * Inserts into a property map kept sorted by id, doubling into a heap array when its storage is
 * full.
 */
#include <Velmora/smallpropertymap.h>

#include <algorithm>

namespace Velmora {

SmallPropertyMap::~SmallPropertyMap()
{
    if (OnHeap())
    {
        delete[] mStorage.heap;
    }
}

Property*& SmallPropertyMap::Insert(StringId id)
{
    // Kept as an index, because a pointer would dangle once the storage grows.
    const std::size_t index = static_cast<std::size_t>(LowerBound(id) - begin());
    if (index < mSize && Data()[index].first == id)
    {
        return Data()[index].second;
    }
    if (mSize == mCapacity)
    {
        const std::uint32_t capacity = mCapacity * 2;
        Entry* grown = new Entry[capacity];
        std::copy(begin(), end(), grown);
        if (OnHeap())
        {
            delete[] mStorage.heap;
        }
        // Set last, since the copy and the delete still need the old storage.
        mStorage.heap = grown;
        mCapacity = capacity;
    }
    Entry* entries = Data();
    // Shifts from the back, so that no entry is overwritten before it has moved.
    std::copy_backward(entries + index, entries + mSize, entries + mSize + 1);
    entries[index] = Entry{id, nullptr};
    ++mSize;
    return entries[index].second;
}

}  // namespace Velmora
