// The reference pages against the code: every property a standard component type or its entity
// system registers has its row in docs/components.md (and no row names one that is gone), and the
// complete map of docs/map-format.md loads without a single record.
#include "componentreference.h"

#include "datafolder.h"
#include "logcapture.h"
#include "scenetest.h"

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/lightcomponent.h>
#include <VelmoraOSG/standardfactories.h>
#include <VelmoraOSG/textlabelcomponent.h>

#include <Velmora/assetreader.h>
#include <Velmora/componentpluginmanager.h>
#include <Velmora/entity.h>
#include <Velmora/mapsystem.h>

#include <gtest/gtest.h>

#include <osg/Camera>
#include <osgDB/Registry>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

using namespace Velmora;
using namespace VelmoraTest;

namespace {

const std::string DocsFolder = VELMORA_DOCS_DIR;

std::string ReadFile(const std::string& path)
{
    std::ifstream stream(path);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The cells of a table row, trimmed; none for a line that is no table row.
std::vector<std::string> Cells(const std::string& line)
{
    std::vector<std::string> cells;
    if (line.empty() || line.front() != '|')
    {
        return cells;
    }
    std::istringstream row(line.substr(1));
    std::string cell;
    while (std::getline(row, cell, '|'))
    {
        const std::size_t first = cell.find_first_not_of(' ');
        const std::size_t last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? std::string() : cell.substr(first, last - first + 1));
    }
    return cells;
}

// Per "## " section of the page, the rows whose first cell is a name in backticks: of the property
// tables as "name holder KIND", of the two-column tables of named values as the generator writes
// them.
struct DocumentedSection
{
    std::set<std::string> properties;
    std::set<std::string> namedValues;
};

std::map<std::string, DocumentedSection> DocumentedRows(const std::string& page)
{
    std::map<std::string, DocumentedSection> sections;
    std::istringstream lines(page);
    std::string line;
    DocumentedSection* section = nullptr;
    while (std::getline(lines, line))
    {
        if (line.rfind("## ", 0) == 0)
        {
            section = &sections[line.substr(3)];
            continue;
        }
        const std::vector<std::string> cells = Cells(line);
        if (section == nullptr || cells.size() < 2 || cells[0].size() < 3 || cells[0].front() != '`' ||
            cells[0].back() != '`')
        {
            continue;
        }
        if (cells.size() == 2)
        {
            section->namedValues.insert("| " + cells[0] + " | " + cells[1] + " |");
            continue;
        }
        section->properties.insert(cells[0].substr(1, cells[0].size() - 2) + " " + cells[1] + " " + cells[2]);
    }
    return sections;
}

TEST(ComponentReference, EveryRegisteredPropertyHasItsRowAndEveryRowItsProperty)
{
    EntityManager entityManager;
    const std::vector<ReferenceSection> registered = CollectReference(entityManager);
    std::map<std::string, DocumentedSection> documented = DocumentedRows(ReadFile(DocsFolder + "/components.md"));

    for (const ReferenceSection& section : registered)
    {
        SCOPED_TRACE("section ## " + section.type + " of docs/components.md");
        ASSERT_EQ(documented.count(section.type), 1u);
        std::set<std::string> expected;
        for (const ReferenceRow& row : section.rows)
        {
            expected.insert(row.name + " " + row.holder + " " + row.kind);
        }
        // A missing row prints as the generator would write it (velmora_component_reference).
        for (const ReferenceRow& row : section.rows)
        {
            EXPECT_EQ(documented[section.type].properties.count(row.name + " " + row.holder + " " + row.kind), 1u)
                << "| `" << row.name << "` | " << row.holder << " | " << row.kind << " | " << row.value << " | |";
        }
        for (const std::string& row : documented[section.type].properties)
        {
            EXPECT_EQ(expected.count(row), 1u) << "documented but not registered: " << row;
        }
    }
}

// A value that takes fixed names lists exactly the names its component's table holds, so a map
// written from the page never meets "unknown"; and a name property of a new kind cannot slip by
// without its list.
TEST(ComponentReference, EveryValueOfFixedNamesListsTheNamesTheProgramTakes)
{
    EntityManager entityManager;
    const std::vector<ReferenceSection> registered = CollectReference(entityManager);
    std::map<std::string, DocumentedSection> documented = DocumentedRows(ReadFile(DocsFolder + "/components.md"));
    const std::vector<std::string>& free = FreeNameProperties();

    for (const ReferenceSection& section : registered)
    {
        SCOPED_TRACE("section ## " + section.type + " of docs/components.md");
        std::set<std::string> expected;
        for (const NamedValueRow& row : section.namedValues)
        {
            const std::string line = FormatNamedValue(row);
            expected.insert(line);
            EXPECT_EQ(documented[section.type].namedValues.count(line), 1u) << "missing or different: " << line;
        }
        for (const std::string& line : documented[section.type].namedValues)
        {
            EXPECT_EQ(expected.count(line), 1u) << "documented but not what the program takes: " << line;
        }
        for (const ReferenceRow& row : section.rows)
        {
            const bool named = std::any_of(section.namedValues.begin(), section.namedValues.end(),
                                           [&](const NamedValueRow& value) { return value.path == row.name; });
            const bool freeName = std::find(free.begin(), free.end(), section.type + "." + row.name) != free.end();
            EXPECT_TRUE(row.kind != "STRINGID" || named || freeName)
                << row.name << " takes names: list them, or count it among the free ones";
        }
    }
}

// The formats the page lists for a mesh, "(`osg osgt ...`)" in the row of StaticMesh's Mesh, are
// the ones a mesh is read in: a file of each, in a data folder, is found and not refused.
TEST(ComponentReference, TheMeshFormatsListedAreTheOnesAMeshIsReadIn)
{
    const std::string page = ReadFile(DocsFolder + "/components.md");
    const std::size_t row = page.find("| `Mesh` |", page.find("## StaticMesh"));
    ASSERT_NE(row, std::string::npos);
    const std::size_t open = page.find("(`", row);
    const std::size_t close = page.find("`)", open);
    ASSERT_LT(close, page.find('\n', row));
    std::istringstream listed(page.substr(open + 2, close - open - 2));

    DataFolder folder;
    std::size_t formats = 0;
    for (std::string format; listed >> format; ++formats)
    {
        const std::string name = "probe." + format;
        std::ofstream(folder.PathOf(name)) << "";
        std::string found;
        EXPECT_EQ(FindAssetFile(name, AssetKind::Model, AssetUser{"StaticMesh", "Mesh"}, found), AssetStatus::Read)
            << format;
    }
    EXPECT_GT(formats, 0u);
}

// The first xml block after the heading "## A complete map".
std::string CompleteMap(const std::string& page)
{
    const std::size_t heading = page.find("## A complete map");
    const std::size_t start = heading == std::string::npos ? heading : page.find("```xml\n", heading);
    if (start == std::string::npos)
    {
        return std::string();
    }
    const std::size_t body = start + 7;
    return page.substr(body, page.find("```", body) - body);
}

// The scene as start-up leaves it, the label font on the data paths, then a scratch folder for
// the map and the example's data for its models.
class CompleteMapTest : public SceneTest
{
protected:
    CompleteMapTest()
        : mScratch(std::filesystem::current_path() / "complete-map")
    {
        std::filesystem::create_directories(mScratch / "maps");
        osgDB::FilePathList& paths = osgDB::Registry::instance()->getDataFilePathList();
        paths.push_back(mScratch.string());
        paths.push_back(VELMORA_EXAMPLE_DATA);
        VelmoraOSG::RegisterStandardFactories(*ComponentPluginManager::GetInstance());
    }

    ~CompleteMapTest() override
    {
        osgDB::Registry::instance()->setDataFilePathList(mSavedDataPaths);
        std::filesystem::remove_all(mScratch);
    }

    osgDB::FilePathList mSavedDataPaths = osgDB::Registry::instance()->getDataFilePathList();
    DataFolder mFonts;
    std::filesystem::path mScratch;
};

TEST_F(CompleteMapTest, TheAnnotatedMapLoadsWithoutARecord)
{
    const std::string map = CompleteMap(ReadFile(DocsFolder + "/map-format.md"));
    ASSERT_FALSE(map.empty());
    std::ofstream(mScratch / "maps/garden.velmap") << map;

    LogCapture log;
    MapSystem* mapSystem = nullptr;
    ASSERT_TRUE(GetEntityManager().GetES(mapSystem));
    ASSERT_TRUE(mapSystem->LoadMap("maps/garden.velmap"));
    for (const LogRecord& record : log.Records())
    {
        EXPECT_TRUE(record.level == LogLevel::SeverityInfo || record.level == LogLevel::SeverityDebug)
            << record.unit << " " << record.function << ": " << record.text;
    }

    // A few values as the page explains them, one per kind of rule it states.
    Entity* lamp = nullptr;
    ASSERT_TRUE(mapSystem->GetEntityByUniqueId("lamp", lamp));
    VelmoraOSG::LightComponent* light = nullptr;
    ASSERT_TRUE(lamp->GetComponent(light));
    EXPECT_EQ(light->GetInt(VelmoraOSG::LightComponent::LightNumId), 1);
    EXPECT_EQ(light->GetDiffuse(), osg::Vec4f(1.0f, 0.9f, 0.7f, 1.0f));

    Entity* crate = nullptr;
    ASSERT_TRUE(mapSystem->GetEntityByUniqueId("crate", crate));
    VelmoraOSG::TextLabelComponent* label = nullptr;
    ASSERT_TRUE(crate->GetComponent(label));
    EXPECT_EQ(label->GetText(0), "crate");
    EXPECT_EQ(label->GetCharacterHeight(0), 18.0f);

    // The camera takes the program's first window, context 0, as the page says.
    ASSERT_EQ(ContextId(), 0u);
    Entity* eye = nullptr;
    ASSERT_TRUE(mapSystem->GetEntityByUniqueId("cam_0", eye));
    VelmoraOSG::CameraComponent* camera = nullptr;
    ASSERT_TRUE(eye->GetComponent(camera));
    EXPECT_EQ(camera->GetCamera()->getGraphicsContext(), &GetWindow());
}

}  // namespace
