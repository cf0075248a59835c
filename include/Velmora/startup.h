#pragma once

namespace Velmora {

class EntityManager;

/// Decides the project and base asset folders - a "ProjectAssets" or "BaseAssets" folder in the
/// working directory, replaced by VELMORA_PROJECTASSETS / VELMORA_BASEASSETS when set, replaced
/// by --projectAssets / --baseAssets when given - and appends them to the toolkit's data-file
/// path list (the project value may list several folders separated by ":"; entries already in
/// the list are not added again). With `checkPaths`, a missing folder prints a line on standard
/// output naming it and how to give it, and returns false without touching the list. Needs the
/// system interface (false without).
bool SetupDataPaths(int argc, char** argv, bool checkPaths);

/// A host sets up, in this order: a log listener (nothing is logged without one), the system
/// interface, SetupDataPaths, AddDefaultEntitySystemsAndFactories, then its own factories.
/// Gives the entity manager a map system (which makes the core and command messages creatable)
/// and registers the core's standard factories with the plug-in manager. Returns the result of
/// that registration, false when it was done before. A map system that the entity manager
/// refuses (it has one already) is deleted again. The arguments are not used.
bool AddDefaultEntitySystemsAndFactories(int argc, char** argv, EntityManager& entityManager);

}  // namespace Velmora
