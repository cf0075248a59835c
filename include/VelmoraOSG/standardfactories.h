#pragma once

namespace Velmora {
class ComponentPluginManager;
}

namespace VelmoraOSG {

/// Registers one factory per entity system of the binding with the manager, named after the
/// system's component type, with an empty description and no dependencies; starts no system.
/// A factory the manager refuses (its name is registered already) is logged by the manager and
/// deleted; the others are registered all the same.
void RegisterStandardFactories(Velmora::ComponentPluginManager& manager);

}  // namespace VelmoraOSG
