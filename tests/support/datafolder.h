#pragma once

#include <string>

namespace VelmoraTest {

/// A temporary folder of its own at the front of the toolkit's data-file path list, with links
/// "fonts/FreeSans.ttf" and "TrueTypeFonts/FreeSans.ttf" to the installed FreeFont file. The
/// destructor takes it off the list and deletes it with everything in it.
class DataFolder
{
public:
    DataFolder();
    ~DataFolder();
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    /// The absolute path of a file in the folder.
    std::string PathOf(const std::string& name) const;

    /// What the toolkit's data-file search finds for the name.
    static std::string Found(const std::string& name);

    /// The asset reader's record of an asset that no data folder holds.
    static std::string MissingText(const std::string& component, const std::string& property,
                                   const std::string& path);

private:
    std::string mFolder;
};

}  // namespace VelmoraTest
