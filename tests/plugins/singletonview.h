#pragma once

namespace VelmoraTest {

/// The process-wide objects as a plug-in's own code reaches them; the terrain test plug-in
/// records one while its factory entry point runs, so a test can compare it with the host's.
struct SingletonView
{
    const void* logManager = nullptr;
    const void* messageFactory = nullptr;
    const void* pluginManager = nullptr;
    const void* stringIdManager = nullptr;
};

/// Exported by the terrain test plug-in as "TerrainSingletonView": the view its factory entry
/// point recorded last.
using SingletonViewFunction = const SingletonView* (*)();

}  // namespace VelmoraTest
