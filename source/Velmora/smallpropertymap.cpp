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

Property*& SmallPropertyMap::operator[](StringId id)
{
    // Searched from the back: members copied from another map arrive in ascending order, each
    // after the last, and the maps are small.
    Entry* entries = Data();
    std::size_t index = mSize;
    while (index > 0 && entries[index - 1].first > id)
    {
        --index;
    }
    if (index > 0 && entries[index - 1].first == id)
    {
        return entries[index - 1].second;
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
        mStorage.heap = grown;
        mCapacity = capacity;
        entries = grown;
    }
    for (std::size_t slot = mSize; slot > index; --slot)
    {
        entries[slot] = entries[slot - 1];
    }
    entries[index] = Entry{id, nullptr};
    ++mSize;
    return entries[index].second;
}

void SmallPropertyMap::erase(const Entry* position)
{
    Entry* entries = Data();
    const std::size_t index = static_cast<std::size_t>(position - entries);
    std::copy(entries + index + 1, entries + mSize, entries + index);
    --mSize;
}

}  // namespace Velmora
