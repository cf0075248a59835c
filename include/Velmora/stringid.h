#pragma once

#include <Velmora/singleton.h>
#include <Velmora/types.h>

#include <map>
#include <shared_mutex>
#include <string>

namespace Velmora {

/// Hash of the name (MurmurHash3 x86 32-bit, seed 0); records nothing and takes no lock.
StringId SIDHash(const std::string& name);

/// Hash of the name; records the name for GetStringFromSID unless its id is known already
/// (the first text recorded for an id stays).
StringId SID(const std::string& name);

/// The number unchanged, for code that holds an id as a plain number.
StringId SID(unsigned int number);

unsigned int SIDToUInt(StringId id);

/// The name recorded for the id, "" for 0, or "<String not found>".
std::string GetStringFromSID(StringId id);

/// A new random (version 4) UUID in its 36-character text form. Each thread draws from a
/// generator seeded from the system's random source on its first call (and again in the child
/// of a fork), so the calls after that make no system call.
std::string CreateUniqueIdString();

/// Process-wide reverse table from string id to name, seeded from "sids.txt" in the
/// working directory when it is created. Lookups share the read side of the lock; recording
/// takes the write side. (A standard shared mutex: the toolkit's read-write mutex unlocks its
/// inner mutex from whichever reader leaves last, which POSIX leaves undefined.)
class StringIdManager : public Singleton<StringIdManager>
{
public:
    StringIdManager();
    virtual ~StringIdManager() = default;

    /// Records the name under the id unless an entry exists already.
    void Record(StringId id, const std::string& name);

    /// Whether an entry exists for the id.
    bool Has(StringId id) const;

    /// Copies the text recorded for the id into `name`; false when there is none.
    bool Find(StringId id, std::string& name) const;

private:
    void ReadSeedFile();

    std::map<StringId, std::string> mNames;
    mutable std::shared_mutex mMutex;
};

extern template class Singleton<StringIdManager>;

}  // namespace Velmora
