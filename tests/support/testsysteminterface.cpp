/*
 * Puts the object in the global interface slot while it lives and answers file queries through
 * osgDB.
 */
#include "testsysteminterface.h"

#include <osgDB/FileUtils>

namespace VelmoraTest {

TestSystemInterface::TestSystemInterface()
    : mPrevious(Velmora::GetSystemInterface())
{
    Velmora::SetSystemInterface(this);
}

TestSystemInterface::~TestSystemInterface()
{
    // Nested instances must end in reverse order, or this reinstalls one already destroyed.
    Velmora::SetSystemInterface(mPrevious);
}

std::string TestSystemInterface::FindDataFile(const std::string& fileName)
{
    return osgDB::findDataFile(fileName, osgDB::CASE_SENSITIVE);
}

bool TestSystemInterface::FileExists(const std::string& path)
{
    return osgDB::fileExists(path);
}

}  // namespace VelmoraTest
