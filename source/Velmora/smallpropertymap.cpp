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
    // Members copied from another map arrive in ascending order: each goes after the last.
    const bool appended = mSize == 0 || Data()[mSize - 1].first < id;
    const std::size_t index = appended ? mSize : static_cast<std::size_t>(LowerBound(id) - begin());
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
        mStorage.heap = grown;
        mCapacity = capacity;
    }
    Entry* entries = Data();
    std::copy_backward(entries + index, entries + mSize, entries + mSize + 1);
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
