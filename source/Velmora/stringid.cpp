#include <Velmora/stringid.h>

#include <Velmora/murmurhash3.h>

#include <uuid/uuid.h>

#include <cctype>
#include <fstream>
#include <mutex>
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

StringId SID(const std::string& name)
{
    const StringId id = SIDHash(name);
    StringIdManager* manager = StringIdManager::GetInstance();
    if (!manager->Has(id))
    {
        manager->Record(id, name);
    }
    return id;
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

std::string CreateUniqueIdString()
{
    uuid_t uuid;
    uuid_generate(uuid);
    char text[37];
    uuid_unparse(uuid, text);
    return std::string(text, 36);
}

}  // namespace Velmora
