#pragma once

#include <Velmora/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace Velmora {

// Records that name where in a map or scene file a mistake sits, logged beside the reader's own
// records (whose texts stay as they are) under this unit's name. `file` is the path the load was
// given, or the file's full path where the parser's position within it is reported.

/// The parser stopped at the byte `offset` of the file: names the file, the line and column
/// (counted in the file as it is on disk) and the byte.
void ReportSyntaxError(const char* loadName, const std::string& file, std::size_t offset, const std::string& what);

/// A property element whose name begins none of the kinds: names the element, the property and the file.
void ReportUnknownPropertyElement(const std::string& file, std::string_view element, const std::string& name);

/// A number attribute the reader takes only in part ("4/3" reads as 4) or not at all ("abc").
void ReportPartialNumber(const std::string& file, std::string_view element, const std::string& name,
                         std::string_view attribute, const std::string& text, bool beginsWithNumber);

/// An attribute that the property element does not take (upper-case "X", "value" on a vector).
void ReportIgnoredAttribute(const std::string& file, std::string_view element, const std::string& name,
                            std::string_view attribute);

/// A boolean value other than "true" and "false", which reads as false. `owner` says what the
/// property belongs to ("entity crate-1, component Light"), or is "".
void ReportNotABool(const std::string& file, const std::string& owner, std::string_view element,
                    const std::string& name, const std::string& text);

/// An entity whose unique id `asked` another entity held already took `held` instead.
void ReportRenamedEntity(const std::string& file, const std::string& asked, const std::string& held);

/// Something the load could not apply (`what`: "Component Ghost of entity crate-1") is kept as
/// the file wrote it and written back by the next save.
void ReportKeptAsWritten(const char* loadName, const std::string& file, const std::string& what,
                         const std::string& reason);

/// Marks, on this thread, the entity that a map file is being read into, so that records name it
/// by the unique id the file gives it (which its map component may take only after other
/// components have had their values). `uniqueId` is asked only when a record names the entity.
class EntityBeingRead
{
public:
    EntityBeingRead(EntityId id, std::function<std::string()> uniqueId);
    ~EntityBeingRead();
    EntityBeingRead(const EntityBeingRead&) = delete;
    EntityBeingRead& operator=(const EntityBeingRead&) = delete;

    /// The unique id the innermost file being read gives the entity; "" when no file is reading
    /// it or the file gives none.
    static std::string UniqueIdOf(EntityId id);

private:
    EntityId mId;
    std::function<std::string()> mUniqueId;
    EntityBeingRead* mOuter;
};

/// A map that no data folder holds: names the folders searched, in their order.
void ReportMapNotFound(const std::string& path);

}  // namespace Velmora
