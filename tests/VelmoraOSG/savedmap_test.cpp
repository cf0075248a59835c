// A map that the program fills in code and saves reloads cleanly, with the sample data as the only
// data folder: every value a component is made with, defaults included, is one a load accepts.
#include "logcapture.h"
#include "scenetest.h"

#include <VelmoraOSG/standardfactories.h>
#include <VelmoraOSG/textlabelcomponent.h>

#include <Velmora/componentpluginmanager.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/mapsystem.h>
#include <Velmora/stringid.h>

#include <osgDB/FileUtils>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Velmora;

namespace {

const char* const MapPath = "maps/everything.velmap";

// The component types of the binding's systems, and the core's Dynamics. The binding's 21st system,
// Transform, is of the abstract type that the two concrete transforms derive from: it makes no
// components.
const std::vector<std::string>& ComponentTypes()
{
    static const std::vector<std::string> types = {
        "Camera", "GroundClamping", "Group", "Layer", "LayerAttachPoint", "Light", "Manipulator",
        "MatrixTransform", "Node", "OSGAnimation", "Particle", "Path", "PickShape",
        "PositionAttitudeTransform", "Shader", "Shadow", "SkyBox", "StaticMesh", "TextLabel", "TextureLabel",
        "Dynamics",
    };
    return types;
}

class SavedMapTest : public VelmoraTest::SceneTest
{
protected:
    SavedMapTest()
        : mMapFolder(std::filesystem::current_path() / "savedmap")
    {
        VelmoraOSG::RegisterStandardFactories(*ComponentPluginManager::GetInstance());
        std::filesystem::remove_all(mMapFolder);
        std::filesystem::create_directories(mMapFolder / "maps");
        mSavedPaths = osgDB::getDataFilePathList();
        osgDB::getDataFilePathList() = {VELMORA_EXAMPLE_DATA, mMapFolder.string()};
        GetEntityManager().GetES(mMaps);
    }

    ~SavedMapTest() override
    {
        osgDB::getDataFilePathList() = mSavedPaths;
        std::filesystem::remove_all(mMapFolder);
    }

    std::filesystem::path mMapFolder;
    osgDB::FilePathList mSavedPaths;
    MapSystem* mMaps = nullptr;
};

TEST_F(SavedMapTest, AMapOfEveryComponentTypeMadeInCodeReloadsWithoutARecord)
{
    ASSERT_NE(mMaps, nullptr);
    ASSERT_EQ(ComponentTypes().size(), 21u);
    ASSERT_TRUE(mMaps->AddEmptyMap(mMapFolder.string(), MapPath));
    for (const std::string& type : ComponentTypes())
    {
        SCOPED_TRACE(type);
        Entity* entity = nullptr;
        ASSERT_TRUE(GetEntityManager().CreateEntity(entity));
        Component* map = nullptr;
        ASSERT_TRUE(entity->CreateComponent(MapComponent::TYPE, map));
        map->SetString(MapComponent::MapNameId, MapPath);
        static_cast<MapComponent*>(map)->SetUniqueId(type);
        Component* component = nullptr;
        if (type == "GroundClamping")
        {
            // It clamps the entity's transform.
            ASSERT_TRUE(entity->CreateComponent(SID("PositionAttitudeTransform"), component));
            component->Finished();
        }
        ASSERT_TRUE(entity->CreateComponent(SID(type), component));
        if (type == "TextLabel")
        {
            auto* labels = static_cast<VelmoraOSG::TextLabelComponent*>(component);
            labels->Create(0);
            labels->SetText(0, "made in code");
        }
        component->Finished();
    }

    VelmoraTest::LogCapture log;
    ASSERT_TRUE(mMaps->SaveMap(MapPath));
    ASSERT_TRUE(mMaps->UnloadMap(MapPath));
    ASSERT_TRUE(mMaps->LoadMap(MapPath));

    std::vector<EntityId> loaded;
    mMaps->GetEntitiesInMap(MapPath, loaded);
    EXPECT_EQ(loaded.size(), ComponentTypes().size());
    for (const VelmoraTest::LogRecord& record : log.Records())
    {
        ADD_FAILURE() << record.unit << " " << record.function << ": " << record.text;
    }
}

}  // namespace
