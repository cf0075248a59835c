#pragma once

#include <Velmora/types.h>

#include <cstddef>
#include <memory>

namespace Velmora {

class Property;

/// The members of a group: pairs of id and property pointer in ascending id order, at most one
/// per id. The first InlineCapacity pairs live inside the object, so a group of a few members
/// (a message, most components) allocates nothing for them. Owns no property.
class SmallPropertyMap
{
public:
    static constexpr std::size_t InlineCapacity = 8;

    /// Named like the pairs of a PropertyMap, so code walks either alike.
    struct Entry
    {
        StringId first;
        Property* second;
    };

    SmallPropertyMap() = default;
    SmallPropertyMap(const SmallPropertyMap&) = delete;
    SmallPropertyMap& operator=(const SmallPropertyMap&) = delete;

    Entry* begin() { return Data(); }
    Entry* end() { return Data() + mSize; }
    const Entry* begin() const { return Data(); }
    const Entry* end() const { return Data() + mSize; }
    std::size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }

    /// The entry of the id, or end().
    Entry* find(StringId id);
    const Entry* find(StringId id) const;

    /// The property pointer stored under the id; a null one is inserted when the id has none.
    Property*& operator[](StringId id);

    /// Removes the entry; the entries after it move up by one place.
    void erase(const Entry* position);

    /// Removes every entry and keeps the storage for the next ones.
    void clear() { mSize = 0; }

private:
    Entry* Data() { return mHeap ? mHeap.get() : mInline; }
    const Entry* Data() const { return mHeap ? mHeap.get() : mInline; }
    const Entry* LowerBound(StringId id) const;

    Entry mInline[InlineCapacity];
    std::unique_ptr<Entry[]> mHeap;
    std::size_t mSize = 0;
    std::size_t mCapacity = InlineCapacity;
};

}  // namespace Velmora
