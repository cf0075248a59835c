/*
 * Formats the log records that point to a mistake in a map or scene file, and tracks per thread
 * which entities are being read. The report functions only log, as an error or a warning; they
 * return nothing to the reader. EntityBeingRead objects form a stack linked through a thread-local
 * pointer, which UniqueIdOf searches to turn an entity id into the unique id its file gives. The
 * report functions do not search it themselves: owners and names reach them as finished text.
 */
#include "mapfilereport.h"

#include <Velmora/log.h>

#include <osgDB/Registry>

#include <fstream>
#include <iterator>

namespace Velmora {

namespace {

// "In maps/a.velmap: floatproperty CharacterHeight", the element named by its property.
std::string Where(const std::string& file, std::string_view element, const std::string& name)
{
    // An empty name still gives a readable record: "In maps/a.velmap: floatproperty without name".
    return "In " + file + ": " + std::string(element) + (name.empty() ? std::string(" without name") : " " + name);
}

// Returned by reference because the constructor and destructor assign through it. Each thread has
// its own pointer, null while no entity is marked there.
EntityBeingRead*& InnermostEntityBeingRead()
{
    thread_local EntityBeingRead* innermost = nullptr;
    return innermost;
}

}  // namespace

// mOuter takes the previous top before the body replaces it, so the objects themselves are the
// stack's links and must keep their addresses.
EntityBeingRead::EntityBeingRead(EntityId id, std::function<std::string()> uniqueId)
    : mId(id)
    , mUniqueId(std::move(uniqueId))
    , mOuter(InnermostEntityBeingRead())
{
    InnermostEntityBeingRead() = this;
}

// Correct only when objects end in the reverse order of their construction, on the thread that
// made them, as scoped locals do.
EntityBeingRead::~EntityBeingRead()
{
    InnermostEntityBeingRead() = mOuter;
}

// The innermost match decides, even when its callback answers "". The callback runs during this
// call, so whatever it refers to must live as long as the object.
std::string EntityBeingRead::UniqueIdOf(EntityId id)
{
    for (const EntityBeingRead* read = InnermostEntityBeingRead(); read != nullptr; read = read->mOuter)
    {
        if (read->mId == id)
        {
            return read->mUniqueId();
        }
    }
    return std::string();
}

void ReportSyntaxError(const char* loadName, const std::string& file, std::size_t offset, const std::string& what)
{
    // The parser works in place and rewrites the text it decodes, so lines are counted in the
    // file as it is on disk.
    std::ifstream stream(file, std::ios::binary);
    std::size_t line = 1;
    std::size_t column = 1;
    std::istreambuf_iterator<char> character(stream);
    for (std::size_t position = 0; position < offset && character != std::istreambuf_iterator<char>();
         ++position, ++character)
    {
        if (*character == '\n')
        {
            ++line;
            column = 1;
        }
        else
        {
            ++column;
        }
    }
    VELMORA_LOG_AS(LogLevel::SeverityError, loadName,
                   "XML syntax error in " << file << " at line " << line << ", column " << column << " (byte "
                                          << offset << "): " << what);
}

void ReportUnknownPropertyElement(const std::string& file, std::string_view element, const std::string& name)
{
    VELMORA_LOG_AS(LogLevel::SeverityError, "ParseProperty",
                   Where(file, element, name) << ": the element names no property kind, the property is left out");
}

void ReportPartialNumber(const std::string& file, std::string_view element, const std::string& name,
                         std::string_view attribute, const std::string& text, bool beginsWithNumber)
{
    VELMORA_LOG_AS(LogLevel::SeverityWarning, "ParseProperty",
                   Where(file, element, name)
                       << ": " << attribute << "=\"" << text << "\" "
                       << (beginsWithNumber ? "has text after its number, which is ignored"
                                            : "is not a number"));
}

void ReportIgnoredAttribute(const std::string& file, std::string_view element, const std::string& name,
                            std::string_view attribute)
{
    VELMORA_LOG_AS(LogLevel::SeverityWarning, "ParseProperty",
                   Where(file, element, name) << ": the element does not take the attribute " << attribute
                                              << ", which is ignored");
}

void ReportNotABool(const std::string& file, const std::string& owner, std::string_view element,
                    const std::string& name, const std::string& text)
{
    // With an owner the record reads "... On of entity crate-1, component Light: value=...".
    VELMORA_LOG_AS(LogLevel::SeverityWarning, "ParseProperty",
                   Where(file, element, name) << (owner.empty() ? std::string() : " of " + owner) << ": value=\""
                                              << text << "\" is neither \"true\" nor \"false\" and reads as false");
}

void ReportRenamedEntity(const std::string& file, const std::string& asked, const std::string& held)
{
    VELMORA_LOG_AS(LogLevel::SeverityWarning, "SetupComponent",
                   "In " << file << ": component Map, property UniqueId: another entity holds \"" << asked
                         << "\" already, so this entity takes \"" << held << "\"; messages and lookups for \""
                         << asked << "\" reach the other one");
}

void ReportKeptAsWritten(const char* loadName, const std::string& file, const std::string& what,
                         const std::string& reason)
{
    VELMORA_LOG_AS(LogLevel::SeverityWarning, loadName,
                   "In " << file << ": " << what << " is kept as the file wrote it (" << reason
                         << ") and written back by the next save");
}

void ReportMapNotFound(const std::string& path)
{
    // Stays empty when no folder is listed, which selects "none are set" below; folders "a" and
    // "b" give "a, b".
    std::string folders;
    for (const std::string& folder : osgDB::Registry::instance()->getDataFilePathList())
    {
        folders += (folders.empty() ? "" : ", ") + folder;
    }
    VELMORA_LOG_AS(LogLevel::SeverityError, "LoadMapFromFile",
                   "Map " << path << " is in none of the data folders"
                          << (folders.empty() ? std::string(": none are set") : " searched: " + folders));
}

}  // namespace Velmora
