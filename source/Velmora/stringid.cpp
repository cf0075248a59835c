#include <Velmora/stringid.h>

#include <Velmora/murmurhash3.h>

#include <pthread.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace Velmora {

template class Singleton<StringIdManager>;

namespace {

// Reads the id field of a seed line as formatted stream input reads an unsigned number.
// False when the field holds no number at all; such a line is skipped.
bool ParseSeedId(const std::string& field, StringId& id)
{
    std::size_t pos = 0;
    while (pos < field.size() && std::isspace(static_cast<unsigned char>(field[pos])))
    {
        ++pos;
    }
    if (pos < field.size() && (field[pos] == '+' || field[pos] == '-'))
    {
        ++pos;
    }
    if (pos >= field.size() || !std::isdigit(static_cast<unsigned char>(field[pos])))
    {
        return false;
    }
    std::istringstream stream(field);
    unsigned int value = 0;
    stream >> value;
    id = value;
    return true;
}

}  // namespace

StringIdManager::StringIdManager()
{
    ReadSeedFile();
    mNames[0] = std::string();
}

void StringIdManager::ReadSeedFile()
{
    std::ifstream file("sids.txt");
    std::string line;
    while (file.good() && std::getline(file, line))
    {
        if (line.empty())
        {
            continue;
        }
        const std::size_t blank = line.find(' ');
        StringId id = 0;
        if (blank == std::string::npos || !ParseSeedId(line.substr(0, blank), id))
        {
            continue;
        }
        mNames[id] = line.substr(blank + 1);
    }
}

void StringIdManager::Record(StringId id, const std::string& name)
{
    std::unique_lock<std::shared_mutex> lock(mMutex);
    mNames.emplace(id, name);
}

bool StringIdManager::Has(StringId id) const
{
    std::shared_lock<std::shared_mutex> lock(mMutex);
    return mNames.find(id) != mNames.end();
}

bool StringIdManager::Find(StringId id, std::string& name) const
{
    std::shared_lock<std::shared_mutex> lock(mMutex);
    const auto found = mNames.find(id);
    if (found == mNames.end())
    {
        return false;
    }
    name = found->second;
    return true;
}

StringId SIDHash(const std::string& name)
{
    StringId id = 0;
    MurmurHash3_x86_32(name.data(), static_cast<int>(name.size()), 0, &id);
    return id;
}

namespace {

// Names this thread has seen recorded, with their ids. Nothing is ever removed from the table, so
// a name once seen recorded stays recorded: a name looked up again, as constructors do for their
// members, finds its id here without the table's lock and search. A short name is kept whole and
// found by a cheap mix of its length and bytes, so it is not even hashed; a longer one is found by
// its id after hashing, and marked by a length no short name has. A blank slot holds the empty
// name and its id 0, which the table records from the start.
struct RecentName
{
    static constexpr std::size_t TextSize = 24;
    static constexpr std::uint32_t Hashed = UINT32_MAX;

    StringId id = 0;
    std::uint32_t length = 0;
    char text[TextSize] = {};
};

struct RecentNames
{
    static constexpr std::size_t Size = 256;
    RecentName names[Size];
};

thread_local RecentNames Recent;

// This thread's names once reached: a pointer in the initial thread-local block, which a read
// reaches without a lookup of this library's block.
[[gnu::tls_model("initial-exec")]] thread_local RecentNames* ReachedRecent = nullptr;

RecentNames& RecentOfThread()
{
    RecentNames* recent = ReachedRecent;
    if (recent == nullptr)
    {
        recent = ReachedRecent = &Recent;
    }
    return *recent;
}

// The slot of a short name: its length and its first, middle and last bytes, mixed.
std::size_t ShortNameSlot(const char* text, std::size_t length)
{
    std::uint64_t mixed = length;
    if (length > 0)
    {
        const auto byte = [text](std::size_t index) { return static_cast<std::uint64_t>(static_cast<unsigned char>(text[index])); };
        mixed ^= byte(0) << 8 | byte(length / 2) << 16 | byte(length - 1) << 24;
    }
    return static_cast<std::size_t>((mixed * 0x9E3779B97F4A7C15ull) >> 56);
}

// Records the name under its id unless the id is known already.
void RecordIfNew(StringId id, const std::string& name)
{
    StringIdManager* manager = StringIdManager::GetInstance();
    if (!manager->Has(id))
    {
        manager->Record(id, name);
    }
}

// A short name its slot does not hold: hashed, recorded, and kept in the slot.
[[gnu::noinline]] StringId KeepShortName(RecentName& slot, const std::string& name)
{
    const StringId id = SIDHash(name);
    RecordIfNew(id, name);
    slot.id = id;
    slot.length = static_cast<std::uint32_t>(name.size());
    std::memcpy(slot.text, name.data(), name.size());
    return id;
}

// A name too long to keep: hashed each time, and recorded unless its slot holds its id.
[[gnu::noinline]] StringId HashLongName(RecentNames& recent, const std::string& name)
{
    const StringId id = SIDHash(name);
    RecentName& slot = recent.names[id % RecentNames::Size];
    if (slot.length == RecentName::Hashed && slot.id == id)
    {
        return id;
    }
    RecordIfNew(id, name);
    slot.id = id;
    slot.length = RecentName::Hashed;
    return id;
}

}  // namespace

StringId SID(const std::string& name)
{
    RecentNames& recent = RecentOfThread();
    const std::size_t length = name.size();
    if (length > RecentName::TextSize)
    {
        return HashLongName(recent, name);
    }
    RecentName& slot = recent.names[ShortNameSlot(name.data(), length)];
    if (slot.length == length && std::memcmp(slot.text, name.data(), length) == 0)
    {
        return slot.id;
    }
    return KeepShortName(slot, name);
}

StringId SID(unsigned int number)
{
    return number;
}

unsigned int SIDToUInt(StringId id)
{
    return id;
}

std::string GetStringFromSID(StringId id)
{
    std::string name;
    if (!StringIdManager::GetInstance()->Find(id, name))
    {
        return "<String not found>";
    }
    return name;
}

namespace {

// Counts the forks of this process; the child of a fork starts a new count, so every generator
// its forking thread copied along seeds itself afresh instead of repeating the parent's ids.
std::atomic<unsigned int> ForkCount{0};

void CountFork()
{
    ForkCount.fetch_add(1, std::memory_order_relaxed);
}

// A random generator per thread, seeded from the system's random source on first use and
// after a fork, so that making an id costs no system call.
class UniqueIdGenerator
{
public:
    void Fill(uuid_t uuid)
    {
        const unsigned int forks = ForkCount.load(std::memory_order_relaxed);
        if (!mSeeded || forks != mForks)
        {
            Seed();
            mForks = forks;
        }
        const std::uint64_t words[2] = {mEngine(), mEngine()};
        std::memcpy(uuid, words, sizeof(words));
    }

private:
    void Seed()
    {
        static std::once_flag registered;
        std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &CountFork); });
        std::random_device source;
        std::seed_seq seed{source(), source(), source(), source(), source(), source(), source(), source()};
        mEngine.seed(seed);
        mSeeded = true;
    }

    std::mt19937_64 mEngine;
    unsigned int mForks = 0;
    bool mSeeded = false;
};

}  // namespace

std::string CreateUniqueIdString()
{
    thread_local UniqueIdGenerator generator;
    uuid_t uuid;
    generator.Fill(uuid);
    // Version 4 (random) in the high nibble of byte 6, the RFC 4122 variant in the top bits of byte 8.
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0f) | 0x40);
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3f) | 0x80);
    char text[37];
    uuid_unparse(uuid, text);
    return std::string(text, 36);
}

}  // namespace Velmora
