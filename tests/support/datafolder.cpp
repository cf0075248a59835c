/*
 * Gives a test its own temporary data folder at the head of osgDB's data-file search. The
 * constructor creates the folder, links the installed font into two subfolders and then registers
 * the path; the destructor unregisters the path before it deletes the folder. The path list
 * belongs to the process, so the folder affects each osgDB lookup made while the object lives.
 */
#include "datafolder.h"

#include <Velmora/assetreader.h>

#include <osgDB/FileUtils>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace VelmoraTest {

namespace {

const char* const InstalledFont = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";

}  // namespace

DataFolder::DataFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-data-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // The buffer must be writable and null-terminated, because mkdtemp replaces the X characters
    // in place.
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr)
    {
        mFolder = buffer.data();
    }
    for (const char* link : {"fonts", "TrueTypeFonts"})
    {
        const std::filesystem::path folder = std::filesystem::path(mFolder) / link;
        std::filesystem::create_directories(folder);
        // With an error code the link call reports failure here instead of throwing.
        std::error_code ignored;
        std::filesystem::create_symlink(InstalledFont, folder / "FreeSans.ttf", ignored);
    }
    osgDB::getDataFilePathList().push_front(mFolder);
}

DataFolder::~DataFolder()
{
    osgDB::FilePathList& paths = osgDB::getDataFilePathList();
    // Removed by value, because other entries may have been pushed in front since.
    paths.erase(std::remove(paths.begin(), paths.end(), mFolder), paths.end());
    std::error_code ignored;
    std::filesystem::remove_all(mFolder, ignored);
}

std::string DataFolder::PathOf(const std::string& name) const
{
    return (std::filesystem::path(mFolder) / name).string();
}

std::string DataFolder::Found(const std::string& name)
{
    return osgDB::findDataFile(name);
}

}  // namespace VelmoraTest

namespace VelmoraTest {

std::string DataFolder::MissingText(const std::string& component, const std::string& property,
                                    const std::string& path)
{
    std::string folders;
    for (const std::string& folder : Velmora::DataFolders())
    {
        folders += (folders.empty() ? "" : ", ") + folder;
    }
    return "Missing " + component + " " + property + " path " + path + ": not found in the data folders " + folders;
}

}  // namespace VelmoraTest
