/*
 * Exercises SetupDataPaths, which turns command-line options, two environment variables and two
 * default folder names into entries of osgDB's data-file path list. The fixture gives a test its
 * own working folder and a list holding only /existing; the test calls Run with its arguments and
 * then compares the whole list, order included, through DataPaths. The path list, the working
 * directory and the environment belong to the process, so what SetUp changes TearDown has to put
 * back. The last test does without the fixture, and so without its TestSystemInterface.
 */
#include <Velmora/startup.h>

#include "logcapture.h"
#include "testsysteminterface.h"

#include <gtest/gtest.h>

#include <osgDB/Registry>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Velmora;
using VelmoraTest::LogCapture;
using VelmoraTest::TestSystemInterface;

namespace {

using Paths = std::vector<std::string>;

// Each test runs in a fresh empty working folder, with the data-file path list holding one
// known entry and neither environment variable set; all three are restored afterwards.
class SetupDataPathsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the six X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/velmora_startup_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        char previous[4096];
        // Asked before chdir, since afterwards getcwd would report the temporary folder and
        // TearDown could not find the way back.
        ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
        previousFolder = previous;
        ASSERT_EQ(chdir(folder.c_str()), 0);
        // Stored as a copy: the next line replaces the registry's list.
        savedPaths = osgDB::Registry::instance()->getDataFilePathList();
        osgDB::Registry::instance()->setDataFilePathList(osgDB::FilePathList{"/existing"});
        unsetenv("VELMORA_PROJECTASSETS");
        unsetenv("VELMORA_BASEASSETS");
    }

    void TearDown() override
    {
        osgDB::Registry::instance()->setDataFilePathList(savedPaths);
        unsetenv("VELMORA_PROJECTASSETS");
        unsetenv("VELMORA_BASEASSETS");
        // Leaves the folder before it is deleted; a process standing in a removed directory would
        // make getcwd fail in the next SetUp.
        ASSERT_EQ(chdir(previousFolder.c_str()), 0);
        std::system(("rm -rf " + folder).c_str());
    }

    // Builds a main-style argument vector. The pointers lead into the by-value strings, so
    // "program" has to be inserted before they are taken, and they hold only during this call. The
    // closing null pointer is not counted: two arguments give an argc of 3 and four pointers.
    bool Run(std::vector<std::string> arguments, bool checkPaths)
    {
        arguments.insert(arguments.begin(), "program");
        std::vector<char*> argv;
        for (std::string& argument : arguments)
        {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        return SetupDataPaths(static_cast<int>(arguments.size()), argv.data(), checkPaths);
    }

    // Copies the registry's list into a vector, so that it can be compared with a Paths literal
    // and does not change with later calls.
    static Paths DataPaths()
    {
        const osgDB::FilePathList& list = osgDB::Registry::instance()->getDataFilePathList();
        return Paths(list.begin(), list.end());
    }

    // Lives as long as the fixture object, which gtest makes anew for each test: built before
    // SetUp runs and destroyed after TearDown.
    TestSystemInterface systemInterface;
    std::string folder;
    std::string previousFolder;
    osgDB::FilePathList savedPaths;
};

const std::string MissingFoldersText =
    "Please give argument --projectAssets and --baseAssets with path to project assets dir!";

// The hint for missing folders: the fixed text first, then the missing folders, on a line of its own.
bool IsMissingFoldersHint(const std::string& output)
{
    // The prefix is compared first: on empty output it fails and the && stops there, so back() is
    // not called on an empty string.
    return output.compare(0, MissingFoldersText.size(), MissingFoldersText) == 0 && output.back() == '\n' &&
           std::count(output.begin(), output.end(), '\n') == 1;
}

}  // namespace

TEST_F(SetupDataPathsTest, DefaultFoldersInTheWorkingDirectory)
{
    ASSERT_EQ(mkdir("ProjectAssets", 0755), 0);
    ASSERT_EQ(mkdir("BaseAssets", 0755), 0);
    EXPECT_TRUE(Run({}, true));
    // New entries go behind those already in the list, project folders before base folders, and
    // the defaults are stored as absolute paths.
    EXPECT_EQ(DataPaths(), (Paths{"/existing", folder + "/ProjectAssets", folder + "/BaseAssets"}));
}

TEST_F(SetupDataPathsTest, AFileWithTheDefaultNameCountsAsPresent)
{
    // The unnamed stream closes at the end of this statement, so the file is on disk before Run
    // looks for it.
    std::ofstream("ProjectAssets") << "not a folder";
    EXPECT_TRUE(Run({"--baseAssets", "/base"}, true));
    EXPECT_EQ(DataPaths(), (Paths{"/existing", folder + "/ProjectAssets", "/base"}));
}

// The two calls differ only in checkPaths. With true the missing folders make the call fail and
// print the hint, with false it succeeds silently; in neither case does a missing default folder
// enter the list.
TEST_F(SetupDataPathsTest, MissingFoldersFailOnlyWhenRequired)
{
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Run({}, true));
    EXPECT_TRUE(IsMissingFoldersHint(testing::internal::GetCapturedStdout()));
    EXPECT_EQ(DataPaths(), Paths{"/existing"});

    testing::internal::CaptureStdout();
    EXPECT_TRUE(Run({}, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(DataPaths(), Paths{"/existing"});
}

// A misspelled folder is kept as given, but said at start-up, instead of showing only as every
// map and asset missing later; a file where a folder is named is said too.
TEST_F(SetupDataPathsTest, AFolderThatDoesNotExistIsLogged)
{
    ASSERT_EQ(mkdir("assets", 0700), 0);
    std::ofstream("base") << "a file, not a folder";
    LogCapture log;
    // The project value splits at the colons into three entries. "assets" is found relative to the
    // working folder and stored as written; "dta" does not exist and "base" is a regular file, so
    // these two are logged, yet all four entries are kept.
    EXPECT_TRUE(Run({"--projectAssets", "assets:dta:" + folder + "/assets", "--baseAssets", "base"}, false));
    EXPECT_EQ(DataPaths(), (Paths{"/existing", "assets", "dta", folder + "/assets", "base"}));
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Data folder not found: dta", "Data folder not found: base"}));
}

TEST_F(SetupDataPathsTest, EnvironmentReplacesDefaultsAndOptionsReplaceEnvironment)
{
    ASSERT_EQ(mkdir("ProjectAssets", 0755), 0);
    ASSERT_EQ(mkdir("BaseAssets", 0755), 0);
    setenv("VELMORA_PROJECTASSETS", "/env/one:/env/two", 1);
    setenv("VELMORA_BASEASSETS", "/env/base", 1);
    // Both default folders exist but must not appear. The project folders come from the
    // environment, split in two at the colon, while the base folder is named in both places and
    // the option wins over /env/base.
    EXPECT_TRUE(Run({"--baseAssets", "/option/base"}, true));
    EXPECT_EQ(DataPaths(), (Paths{"/existing", "/env/one", "/env/two", "/option/base"}));
}

TEST_F(SetupDataPathsTest, EmptyEnvironmentValueRemovesTheDefault)
{
    ASSERT_EQ(mkdir("ProjectAssets", 0755), 0);
    ASSERT_EQ(mkdir("BaseAssets", 0755), 0);
    setenv("VELMORA_PROJECTASSETS", "", 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Run({}, true));
    EXPECT_TRUE(IsMissingFoldersHint(testing::internal::GetCapturedStdout()));
}

// The hint names the folder that is missing, and only that one, with the ways to give it.
TEST_F(SetupDataPathsTest, TheHintForMissingFoldersNamesEachMissingOne)
{
    struct Case
    {
        // Options handed to Run; "named" lists texts the hint must contain, "unnamed" texts it
        // must not. The temporary folder serves as the value that does exist.
        std::vector<std::string> arguments;
        std::vector<std::string> named;
        std::vector<std::string> unnamed;
    };
    const std::string project = "project assets folder";
    const std::string base = "base assets folder";
    const Case cases[] = {
        {{"--projectAssets", folder}, {base, "--baseAssets", "VELMORA_BASEASSETS", "BaseAssets"}, {project}},
        {{"--baseAssets", folder}, {project, "--projectAssets", "VELMORA_PROJECTASSETS", "ProjectAssets"}, {base}},
        {{}, {project, base}, {}},
    };
    for (const Case& test : cases)
    {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Run(test.arguments, true));
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(IsMissingFoldersHint(output)) << output;
        // The fixed text is cut off first because it already mentions --projectAssets and
        // --baseAssets; searching the whole output would find them even if the hint itself left
        // them out.
        const std::string hint = output.substr(MissingFoldersText.size());
        for (const std::string& text : test.named)
        {
            EXPECT_NE(hint.find(text), std::string::npos) << text << " in " << output;
        }
        for (const std::string& text : test.unnamed)
        {
            EXPECT_EQ(hint.find(text), std::string::npos) << text << " in " << output;
        }
        // A failing call adds nothing, not even the one folder that was given and exists.
        EXPECT_EQ(DataPaths(), Paths{"/existing"});
    }
}

TEST_F(SetupDataPathsTest, OptionArguments)
{
    struct Case
    {
        std::vector<std::string> arguments;
        Paths expected;
    };
    // The last of repeated options wins. An option takes the next argument as its value even if
    // that looks like an option, and one at the end without a value is ignored. Entries already in
    // the list are not added twice: /x:/x:/existing followed by /x adds a single /x. In "/a::/b:"
    // the double colon yields an empty entry, the trailing one yields none. Backslashes become
    // slashes.
    const std::vector<Case> cases = {
        {{"--projectAssets", "/first", "--projectAssets", "/second"}, {"/existing", "/second"}},
        {{"--projectAssets", "--baseAssets", "/folder"}, {"/existing", "--baseAssets"}},
        {{"--baseAssets"}, {"/existing"}},
        {{"", "--baseAssets", "/b", "other"}, {"/existing", "/b"}},
        {{"--projectAssets", "/x:/x:/existing", "--baseAssets", "/x"}, {"/existing", "/x"}},
        {{"--projectAssets", "/a::/b:"}, {"/existing", "/a", "", "/b"}},
        {{"--projectAssets", "\\data\\project", "--baseAssets", "\\data\\base"}, {"/existing", "/data/project", "/data/base"}},
    };
    for (const Case& testCase : cases)
    {
        // Starts each case from the same list; otherwise /second from the first case would still
        // be there in the second.
        osgDB::Registry::instance()->setDataFilePathList(osgDB::FilePathList{"/existing"});
        EXPECT_TRUE(Run(testCase.arguments, false));
        EXPECT_EQ(DataPaths(), testCase.expected) << testCase.arguments.front();
    }
}

// A plain TEST, so no fixture provides a system interface. The call fails although checkPaths is
// false, which with the interface present lets missing folders pass, and it reports the reason as
// one error record.
TEST(SetupDataPathsWithoutInterface, FailsWithAnErrorRecord)
{
    LogCapture capture;
    char program[] = "program";
    char* argv[] = {program, nullptr};
    EXPECT_FALSE(SetupDataPaths(1, argv, false));
    EXPECT_EQ(capture.Records().size(), 1u);
    EXPECT_EQ(capture.Records()[0].level, LogLevel::SeverityError);
}
