/*
 * Both entity hooks do nothing here and ignore their argument.
 */
#include <Velmora/component.h>

namespace Velmora {

void Component::OnAddedToEntity(Entity&)
{
}

void Component::OnRemovedFromEntity(Entity&)
{
}

}  // namespace Velmora
