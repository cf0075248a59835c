/*
 * Prepares a program's start: it fills the OSG data file path list with the asset folders and adds
 * the standard entity system and component factories. Each folder is looked for in three places,
 * and a later one overrides an earlier one: the working directory, the environment, then the
 * command line. The system interface must be installed before the paths are set up.
 */
#include <Velmora/startup.h>

#include <Velmora/componentpluginmanager.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapsystem.h>
#include <Velmora/property.h>
#include <Velmora/systeminterface.h>

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Velmora {

namespace {

// The working directory, or "" when it cannot be read (the default folders then do not count).
std::string WorkingDirectory()
{
    // Starts at 4096 bytes and doubles while the path does not fit. The limit is checked after a
    // failed try, so the last attempt uses 2 MiB.
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr)
    {
        if (errno != ERANGE || buffer.size() > (1u << 20))
        {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

// An unset variable leaves the value alone, but one set to an empty text replaces it with an empty
// one.
void ApplyEnvironment(const char* variable, std::string& value)
{
    const char* text = std::getenv(variable);
    if (text != nullptr)
    {
        value = text;
    }
}

// A misspelled folder is kept, as given, but said at once: otherwise the first sign of it is
// that every map and asset is missing.
void AppendOnce(osgDB::FilePathList& paths, const std::string& folder)
{
    // A folder already listed keeps its earlier place in the search order; only identical
    // spellings count as the same.
    if (std::find(paths.begin(), paths.end(), folder) != paths.end())
    {
        return;
    }
    paths.push_back(folder);
    if (!folder.empty() && osgDB::fileType(folder) != osgDB::DIRECTORY)
    {
        VELMORA_LOG_WARNING("Data folder not found: " << folder);
    }
}

// How a folder that SetupDataPaths requires can be given.
std::string MissingFolderHint(const char* kind, const char* option, const char* variable, const char* folder)
{
    return std::string("the ") + kind + " assets folder (give " + option + " <folder>, set " + variable +
           " or make a folder " + folder + " in the working directory).";
}

}  // namespace

bool SetupDataPaths(int argc, char** argv, bool checkPaths)
{
    SystemInterface* systemInterface = GetSystemInterface();
    if (systemInterface == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot set up data paths: no system interface installed");
        return false;
    }

    std::string projectAssets;
    std::string baseAssets;

    const std::string workingDirectory = WorkingDirectory();
    const std::string separator(1, osgDB::getNativePathSeparator());
    if (!workingDirectory.empty())
    {
        // The names are tested relative to the working directory but stored with it in front, so a
        // later change of directory does not move them.
        if (systemInterface->FileExists("ProjectAssets"))
        {
            projectAssets = workingDirectory + separator + "ProjectAssets";
        }
        if (systemInterface->FileExists("BaseAssets"))
        {
            baseAssets = workingDirectory + separator + "BaseAssets";
        }
    }

    ApplyEnvironment("VELMORA_PROJECTASSETS", projectAssets);
    ApplyEnvironment("VELMORA_BASEASSETS", baseAssets);

    for (int index = 1; index < argc; ++index)
    {
        const std::string argument = argv[index] != nullptr ? argv[index] : "";
        // An option in last place has no folder after it and is ignored.
        if (argument.empty() || index + 1 >= argc)
        {
            continue;
        }
        if (argument == "--projectAssets")
        {
            // Advancing the index consumes the folder, so that it is not read as an option in the
            // next round.
            projectAssets = argv[++index];
        }
        else if (argument == "--baseAssets")
        {
            baseAssets = argv[++index];
        }
    }

    // Both folders are required only when checkPaths is set, and a failure leaves the path list
    // untouched. Without the check an empty folder is just skipped below.
    if (checkPaths && (projectAssets.empty() || baseAssets.empty()))
    {
        std::cout << "Please give argument --projectAssets and --baseAssets with path to project assets dir!";
        if (projectAssets.empty())
        {
            std::cout << " Missing: " << MissingFolderHint("project", "--projectAssets", "VELMORA_PROJECTASSETS",
                                                            "ProjectAssets");
        }
        if (baseAssets.empty())
        {
            std::cout << " Missing: " << MissingFolderHint("base", "--baseAssets", "VELMORA_BASEASSETS", "BaseAssets");
        }
        std::cout << std::endl;
        return false;
    }

    projectAssets = osgDB::convertFileNameToUnixStyle(projectAssets);
    baseAssets = osgDB::convertFileNameToUnixStyle(baseAssets);

    // Works on a copy that is set back in one go. Folders registered earlier stay in front of the
    // new ones.
    osgDB::FilePathList paths = osgDB::Registry::instance()->getDataFilePathList();
    if (!projectAssets.empty())
    {
        // The project value may name several folders: "/a:/b" adds /a and then /b. They go in
        // before the base folder, so a project file is found ahead of a base file of the same
        // name.
        for (const std::string& folder : split(projectAssets, ':'))
        {
            AppendOnce(paths, folder);
        }
    }
    if (!baseAssets.empty())
    {
        AppendOnce(paths, baseAssets);
    }
    osgDB::Registry::instance()->setDataFilePathList(paths);
    return true;
}

bool AddDefaultEntitySystemsAndFactories(int, char**, EntityManager& entityManager)
{
    auto* mapSystem = new MapSystem(entityManager);
    // A refused system still belongs to this function and is deleted. The refusal does not make
    // the start fail: the result is that of the factory registration alone.
    if (!entityManager.AddEntitySystem(*mapSystem))
    {
        delete mapSystem;
    }
    return RegisterStandardFactories(*ComponentPluginManager::GetInstance());
}

}  // namespace Velmora
