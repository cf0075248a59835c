#pragma once

#include <cstdint>

namespace Velmora {

/// 32-bit hash of a name (see stringid.h); 0 is the id of the empty name.
using StringId = std::uint32_t;

/// Id of an entity, issued by the entity manager counting up from 1; 0 means no entity.
using EntityId = std::uint32_t;

/// String id of a component (and entity-system) type name.
using ComponentType = StringId;

/// String id of a message type name.
using MessageType = StringId;

}  // namespace Velmora
