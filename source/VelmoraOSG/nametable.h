#pragma once

#include <Velmora/types.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace VelmoraOSG {

/// The fixed set of names a property takes, each with what it selects. A component keeps one per
/// such property: its setter reads the table and its accessor of the accepted names returns the
/// table's names, so the component reference lists exactly what the setter knows.
template <typename Value>
class NameTable
{
public:
    NameTable(std::initializer_list<std::pair<Velmora::StringId, Value>> entries)
        : mEntries(entries)
    {
        for (const auto& entry : mEntries)
        {
            mNames.push_back(entry.first);
        }
    }

    /// What the name selects; false, leaving the value as it was, for a name not in the table.
    bool Find(Velmora::StringId name, Value& value) const
    {
        for (const auto& entry : mEntries)
        {
            if (entry.first == name)
            {
                value = entry.second;
                return true;
            }
        }
        return false;
    }

    /// The names in the table's order.
    const std::vector<Velmora::StringId>& Names() const { return mNames; }

private:
    std::vector<std::pair<Velmora::StringId, Value>> mEntries;
    std::vector<Velmora::StringId> mNames;
};

}  // namespace VelmoraOSG
