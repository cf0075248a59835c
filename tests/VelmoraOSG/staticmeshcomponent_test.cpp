/*
 * Exercises the static mesh component against small model files written to the working directory.
 * Tests set a path and call Finished(), then compare the node now in place, its name and mask, the
 * log and the recorded MeshChangedMessages. Reloads go through the resource manager, which empties
 * a matching mesh and sets it again, so one reload normally gives two announcements. The later
 * tests delete meshes, entities or the whole system from inside message handlers, at points where
 * the component or the system is still in the middle of its work.
 */
#include <VelmoraOSG/staticmeshcomponent.h>

#include <VelmoraOSG/groupcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/resourcemanager.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include "bindingtest.h"
#include "logcapture.h"
#include "messagereaction.h"
#include "messagerecorder.h"
#include "testmodel.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Velmora;
using namespace VelmoraOSG;
using namespace VelmoraTest;

namespace {

// Bits 5, 6, 8 and 9. The terrain bit 0x80 is not among them, so a terrain mesh's initial node has
// 0x360 | 0x80 = 0x3E0.
constexpr unsigned MeshMask = 0x360;
// A node's default mask 0xFFFFFFFF with this bit cleared is 0xFFFFFF7F, which the tests write as
// ~TerrainBit for a loaded model.
constexpr unsigned TerrainBit = 0x80;

// A group above a geode with one triangle, so the model's top node and its subtree can be told apart.
osg::ref_ptr<osg::Node> MakeModel()
{
    osg::ref_ptr<osg::Geometry> geometry = NewTriangle();
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(geode.get());
    return root;
}

// Fixture that provides the model files and a running static mesh and group system, and records
// announcements and log output from before SetUp() on. Tests that delete the static mesh system
// set the system pointer to null and add a new system before they create further meshes.
class StaticMeshTest : public BindingTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(osgDB::writeNodeFile(*MakeModel(), "model.osgt"));
        ASSERT_TRUE(osgDB::writeNodeFile(*MakeModel(), "other.osgt"));
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before a test reads it. The file exists but cannot be parsed, unlike a missing one.
        std::ofstream("broken.osgt") << "no scene graph";
        GetEntityManager().AddEntitySystem(*new StaticMeshSystem(GetEntityManager()));
        GetEntityManager().AddEntitySystem(*new GroupSystem(GetEntityManager()));
        GetEntityManager().GetES(system);
    }

    /// A new entity with a static mesh; the mesh is returned.
    StaticMeshComponent& NewMesh(EntityId* id = nullptr)
    {
        Entity* entity = nullptr;
        GetEntityManager().CreateEntity(entity);
        Component* component = nullptr;
        GetEntityManager().CreateComponent(entity->GetId(), StaticMeshComponent::TYPE, component);
        if (id != nullptr)
        {
            *id = entity->GetId();
        }
        // The reference is valid only as long as the entity, the component and the system live.
        // Tests that delete one of these go on with the id instead.
        return *static_cast<StaticMeshComponent*>(component);
    }

    // Goes through the property and Finished() instead of SetMesh(), so the cache hint and
    // optimize flag set on the component beforehand take part in the load.
    static void Load(StaticMeshComponent& mesh, const std::string& path)
    {
        mesh.Get(StaticMeshComponent::MeshId)->SetString(path);
        mesh.Finished();
    }

    // Paths of the announcements since the last recorder.Clear(), in order of arrival. An empty
    // string stands for a mesh that was emptied, either by an empty path or as the first half of a
    // reload.
    std::vector<std::string> MeshPaths() const
    {
        std::vector<std::string> paths;
        for (const Message* message : recorder.OfType(MeshChangedMessage::TYPE))
        {
            paths.push_back(message->GetString(MeshChangedMessage::FilePathId));
        }
        return paths;
    }

    StaticMeshSystem* system = nullptr;
    // Initialised after the base class, whose message pump it needs, and destroyed before it.
    MessageRecorder recorder{GetMessagePump(), {MeshChangedMessage::TYPE}};
    LogCapture log;
};

TEST_F(StaticMeshTest, NewComponentHasTheInitialNodeAndLoadsNothingForAnEmptyPath)
{
    StaticMeshComponent& mesh = NewMesh();
    osg::Node* initial = mesh.GetNode();

    EXPECT_EQ(initial->getName(), "StaticMeshComponent Initial");
    EXPECT_EQ(initial->getNodeMask(), MeshMask);
    EXPECT_EQ(mesh.GetMesh(), "");
    EXPECT_EQ(mesh.Get(StaticMeshComponent::CacheHintId)->StringIdValue(), StaticMeshComponent::CacheNoneId);
    EXPECT_FALSE(mesh.Get(StaticMeshComponent::OptimizeId)->BoolValue());
    EXPECT_FALSE(mesh.Get(StaticMeshComponent::IsTerrainId)->BoolValue());

    // The path is still the empty one the component started with, so there is no change to carry
    // out or announce.
    mesh.Finished();
    EXPECT_EQ(mesh.GetNode(), initial);
    EXPECT_TRUE(MeshPaths().empty());
}

TEST_F(StaticMeshTest, LoadsThroughTheCacheAndTakesTheGroupPlaceOfTheOldNode)
{
    EntityId id = 0;
    StaticMeshComponent& mesh = NewMesh(&id);
    Component* groupComponent = nullptr;
    GetEntityManager().CreateComponent(id, GroupComponent::TYPE, groupComponent);
    auto* group = static_cast<GroupComponent*>(groupComponent);
    // The mesh joins the group while it still has its initial node, so the load below has to swap
    // the node inside the group.
    ASSERT_TRUE(group->AddChildComponent(StaticMeshComponent::TYPE));

    // The hint must be set before the load: changing it later has no effect while the path stays
    // the same, as the end of this test shows.
    mesh.Get(StaticMeshComponent::CacheHintId)->SetStringId(StaticMeshComponent::CacheNodesId);
    mesh.Get(StaticMeshComponent::OptimizeId)->SetBool(true);
    Load(mesh, "model.osgt");

    osg::Node* model = mesh.GetNode();
    EXPECT_EQ(model->getName(), "StaticMeshComponent model.osgt");
    EXPECT_EQ(model->getNodeMask(), ~TerrainBit);
    EXPECT_TRUE(ResourceManager::GetInstance()->IsInNodeCache("model.osgt"));
    // Exactly one parent means the model hangs in the group and nowhere else.
    ASSERT_EQ(model->getNumParents(), 1u);
    EXPECT_EQ(model->getParent(0), group->GetAttachmentGroup());
    ASSERT_EQ(MeshPaths(), std::vector<std::string>{"model.osgt"});
    EXPECT_EQ(recorder.Messages()[0]->GetUInt(MeshChangedMessage::AboutEntityId), id);

    // The same path again does nothing, whatever the cache hint says now.
    mesh.Get(StaticMeshComponent::CacheHintId)->SetStringId(StaticMeshComponent::CacheAllId);
    mesh.Finished();
    EXPECT_EQ(mesh.GetNode(), model);
    EXPECT_EQ(MeshPaths().size(), 1u);
}

TEST_F(StaticMeshTest, CacheHintNoneLeavesTheModelOutOfTheCache)
{
    // A new mesh already has the hint CacheNoneId, so none is set here.
    StaticMeshComponent& mesh = NewMesh();
    Load(mesh, "model.osgt");
    EXPECT_EQ(mesh.GetNode()->getName(), "StaticMeshComponent model.osgt");
    EXPECT_FALSE(ResourceManager::GetInstance()->IsInNodeCache("model.osgt"));
}

TEST_F(StaticMeshTest, UnloadableModelsGetTheNotFoundNodeAndAreStillAnnounced)
{
    for (const std::string path : {"missing.osgt", "broken.osgt"})
    {
        SCOPED_TRACE(path);
        // Both records are emptied for each path, so the single expected announcement belongs to
        // this round.
        recorder.Clear();
        log.Clear();
        StaticMeshComponent& mesh = NewMesh();
        Load(mesh, path);

        EXPECT_EQ(mesh.GetNode()->getName(), "StaticMeshComponent NotFound");
        EXPECT_EQ(mesh.GetNode()->getNodeMask(), ~TerrainBit);
        EXPECT_TRUE(log.Has(LogLevel::SeverityError, "staticmeshcomponent", "SetMesh",
                            "Could not load static mesh from path " + path));
        // The announcement carries the requested path, although the node in place is the NotFound
        // one.
        EXPECT_EQ(MeshPaths(), std::vector<std::string>{path});

        // The failing path is kept, so finishing again does not retry.
        mesh.Finished();
        EXPECT_EQ(MeshPaths().size(), 1u);
    }
}

// A FIFO, a script (also behind a model extension) or a URL as the mesh is refused with a record
// naming the property; the component gets the NotFound node and nothing blocks or runs.
TEST_F(StaticMeshTest, MeshesAreReadAsModelAssetsOnly)
{
    // Leftovers of an earlier run would spoil the test: mkfifo() fails if the name exists, and an
    // old marker would look like a script that ran.
    std::remove("pipe.osgt");
    std::remove("marker");
    ASSERT_EQ(::mkfifo("pipe.osgt", 0600), 0);
    for (const char* script : {"mesh.lua", "mesh.osgt.lua"})
    {
        // Running either script would create the file "marker", so its absence at the end proves
        // that neither was executed.
        std::ofstream(script) << "io.open(\"marker\", \"w\"):close()\n";
    }
    for (const std::string path : {"pipe.osgt", "mesh.lua", "mesh.osgt.lua", "http://localhost:1/mesh.osgt"})
    {
        SCOPED_TRACE(path);
        // Opening a FIFO for reading blocks until a writer appears, and none ever does here, so a
        // wrong read would hang without the watchdog.
        VelmoraTest::Watchdog watchdog(20);
        log.Clear();
        StaticMeshComponent& mesh = NewMesh();
        Load(mesh, path);
        EXPECT_EQ(mesh.GetNode()->getName(), "StaticMeshComponent NotFound");
        ASSERT_FALSE(log.Records().empty());
        // rfind() with position 0 tests for a prefix. The reason that follows the colon is left
        // open.
        EXPECT_EQ(log.Records()[0].text.rfind("Refused StaticMesh Mesh path " + path + ": ", 0), 0u)
            << log.Records()[0].text;
    }
    EXPECT_FALSE(osgDB::fileExists("marker"));
}

TEST_F(StaticMeshTest, TerrainFlagIsKeptForLaterModelsAndChangesTheTopNodeOnly)
{
    StaticMeshComponent& mesh = NewMesh();
    mesh.Get(StaticMeshComponent::IsTerrainId)->SetBool(true);
    // The flag acts at once on the node in place, without a call to Finished().
    EXPECT_EQ(mesh.GetNode()->getNodeMask(), MeshMask | TerrainBit);

    Load(mesh, "model.osgt");
    osg::Group* model = mesh.GetNode()->asGroup();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->getNodeMask() & (MeshMask | TerrainBit), MeshMask | TerrainBit);

    // 0xFF contains the terrain bit. If clearing the flag reached into the subtree, the child
    // would end up with 0x7F.
    model->getChild(0)->setNodeMask(0xFFu);
    mesh.Get(StaticMeshComponent::IsTerrainId)->SetBool(false);
    EXPECT_EQ(model->getNodeMask(), ~TerrainBit);
    EXPECT_EQ(model->getChild(0)->getNodeMask(), 0xFFu);
}

// Emptying a loaded mesh does not bring back the initial node: the replacement has another name
// and the full mask 0xFFFFFFFF instead of 0x360. It counts as a change and is announced with an
// empty path.
TEST_F(StaticMeshTest, EmptyingThePathPutsTheEmptyNodeInPlace)
{
    StaticMeshComponent& mesh = NewMesh();
    Load(mesh, "model.osgt");
    Load(mesh, "");

    EXPECT_EQ(mesh.GetNode()->getName(), "StaticMeshComponent Empty");
    EXPECT_EQ(mesh.GetNode()->getNodeMask(), 0xFFFFFFFFu);
    EXPECT_EQ(MeshPaths(), (std::vector<std::string>{"model.osgt", ""}));
}

TEST_F(StaticMeshTest, ResourceChangeReloadsTheMeshesOfThatFileOnly)
{
    StaticMeshComponent& first = NewMesh();
    StaticMeshComponent& second = NewMesh();
    Load(first, "model.osgt");
    Load(second, "other.osgt");
    recorder.Clear();

    ResourceManager::GetInstance()->TriggerReload("unrelated.osgt", GetEntityManager());
    EXPECT_TRUE(MeshPaths().empty());

    ResourceManager::GetInstance()->TriggerReload("model.osgt", GetEntityManager());
    // The reload first empties the mesh and then sets the path again, because setting an unchanged
    // path would do nothing. That gives two announcements for the first mesh and none for the
    // second.
    EXPECT_EQ(MeshPaths(), (std::vector<std::string>{"", "model.osgt"}));
    EXPECT_EQ(first.GetNode()->getName(), "StaticMeshComponent model.osgt");
    EXPECT_EQ(second.GetNode()->getName(), "StaticMeshComponent other.osgt");
}

// A MeshChangedMessage handler that deletes the other meshes while the reload walks the system.
class MeshDeleter
{
public:
    // Registers on construction and unregisters on destruction, so the pump holds no delegate to a
    // dead object. The victims may include the mesh whose message is being handled.
    MeshDeleter(EntityManager& entityManager, std::vector<EntityId> victims)
        : mEntityManager(entityManager)
        , mVictims(std::move(victims))
        , mHandler(this, &MeshDeleter::OnMeshChanged)
    {
        mEntityManager.GetMessagePump().RegisterForMessages(MeshChangedMessage::TYPE, mHandler, 1, "MeshDeleter");
    }
    ~MeshDeleter() { mEntityManager.GetMessagePump().UnregisterForMessages(MeshChangedMessage::TYPE, mHandler); }

private:
    void OnMeshChanged(const Message&)
    {
        for (EntityId victim : mVictims)
        {
            mEntityManager.KillEntity(victim);
        }
        // Emptying the list makes the handler act once; later messages find no victims.
        mVictims.clear();
    }

    EntityManager& mEntityManager;
    std::vector<EntityId> mVictims;
    MessageHandlerDelegate mHandler;
};

TEST_F(StaticMeshTest, ReloadSurvivesHandlersThatDeleteMeshes)
{
    std::vector<EntityId> ids(6);
    for (EntityId& id : ids)
    {
        Load(NewMesh(&id), "model.osgt");
    }
    recorder.Clear();
    // Created after the loads, since their announcements would already trigger the deletion.
    MeshDeleter deleter(GetEntityManager(), ids);

    ResourceManager::GetInstance()->TriggerReload("model.osgt", GetEntityManager());

    // The first reloaded mesh's first message deletes every mesh, itself included.
    EXPECT_EQ(MeshPaths(), std::vector<std::string>{""});
    // The first mesh died during its emptying message, so it never reached the second
    // announcement, and the other five were gone before their turn.
    EXPECT_TRUE(system->GetComponent(ids[0]) == nullptr);
}

// A handler of a reloaded mesh's announcement removes and deletes the system, every mesh with
// it: the reload touches neither the system nor a mesh again, at either of a mesh's two
// announcements.
TEST_F(StaticMeshTest, ReloadEndsWhenAHandlerDeletesTheSystem)
{
    // Announcement 1 is the emptying of the first reloaded mesh and announcement 2 its new path.
    // An undisturbed reload of the three meshes would send six.
    for (const std::size_t at : {std::size_t(1), std::size_t(2)})
    {
        SCOPED_TRACE(at);
        // The previous round deleted the system, so the next one needs a new one.
        if (system == nullptr)
        {
            GetEntityManager().AddEntitySystem(*new StaticMeshSystem(GetEntityManager()));
            GetEntityManager().GetES(system);
        }
        for (int count = 0; count < 3; ++count)
        {
            Load(NewMesh(), "model.osgt");
        }
        recorder.Clear();
        std::size_t seen = 0;
        const MessageReaction deleter(GetMessagePump(), MeshChangedMessage::TYPE, [this, at, &seen](const Message&) {
            if (++seen == at)
            {
                StaticMeshSystem* doomed = system;
                // Cleared before the deletion, so the fixture never holds a pointer to a deleted
                // system. The check after the reload also uses it to see that the handler ran.
                system = nullptr;
                GetEntityManager().RemoveEntitySystem(*doomed);
                delete doomed;
            }
        });

        ResourceManager::GetInstance()->TriggerReload("model.osgt", GetEntityManager());
        EXPECT_EQ(system, nullptr);
        // The count equals the position of the deleting message, so nothing was announced after
        // the system was gone.
        EXPECT_EQ(recorder.Messages().size(), at);
    }
}

// The resource cache announces a fresh read before it hands the model over, in the middle of
// SetMesh: a handler may kill the entity, delete the mesh or remove and delete its system. The
// mesh then stays untouched and announces nothing, whether its load came from Finished() or from
// a reload.
TEST_F(StaticMeshTest, AHandlerOfTheReadMayDoAwayWithTheMeshBeingSet)
{
    // One way to destroy the mesh under test, with the text that names it in a failure. Each of
    // the three runs once during Finished() and once during a reload, six rounds in all.
    struct Reaction
    {
        const char* name;
        std::function<void(EntityId)> act;
    };
    const Reaction reactions[] = {
        {"kill the entity", [this](EntityId id) { GetEntityManager().KillEntity(id); }},
        {"delete the mesh", [this](EntityId id) { GetEntityManager().DeleteComponent(id, StaticMeshComponent::TYPE); }},
        {"delete the system",
         [this](EntityId) {
             StaticMeshSystem* doomed = std::exchange(system, nullptr);
             // A failed ASSERT returns from this lambda only, which skips the delete and leaves
             // the test itself running.
             ASSERT_TRUE(GetEntityManager().RemoveEntitySystem(*doomed));
             delete doomed;
         }},
    };
    for (const bool reload : {false, true})
    {
        for (const Reaction& reaction : reactions)
        {
            SCOPED_TRACE(std::string(reaction.name) + (reload ? " during a reload" : " during Finished()"));
            if (system == nullptr)
            {
                GetEntityManager().AddEntitySystem(*new StaticMeshSystem(GetEntityManager()));
                GetEntityManager().GetES(system);
            }
            EntityId id = 0;
            StaticMeshComponent& mesh = NewMesh(&id);
            if (reload)
            {
                // Loaded before the handler is registered, so that the handler reacts to the read
                // of the reload and not to this one.
                Load(mesh, "model.osgt");
            }
            recorder.Clear();
            bool reacted = false;
            const MessageReaction handler(GetMessagePump(), ResourceLoadedMessage::TYPE, [&](const Message&) {
                // The flag is set before the action runs, so a further read message cannot destroy
                // the mesh a second time.
                if (!std::exchange(reacted, true))
                {
                    reaction.act(id);
                }
            });

            if (reload)
            {
                ResourceManager::GetInstance()->TriggerReload("model.osgt", GetEntityManager());
            }
            else
            {
                Load(mesh, "model.osgt");
            }
            EXPECT_TRUE(reacted);
            // From here on the mesh reference may dangle, so the check goes by id, and skips the
            // lookup if the system itself is gone.
            EXPECT_EQ(system == nullptr ? nullptr : system->GetComponent(id), nullptr);
            // A reload announces the emptying before it reads the file, so that one message is
            // already out when the handler strikes. A first load has announced nothing by then.
            EXPECT_EQ(MeshPaths(), reload ? std::vector<std::string>{""} : std::vector<std::string>{});
        }
    }
}

// A handler of the read that sets another mesh on the same component has the last word: the
// model whose read it answered does not take that mesh's place afterwards.
TEST_F(StaticMeshTest, AMeshSetByAHandlerOfTheReadStays)
{
    StaticMeshComponent& mesh = NewMesh();
    bool reacted = false;
    const MessageReaction handler(GetMessagePump(), ResourceLoadedMessage::TYPE, [&](const Message&) {
        // SetMesh() below reads a file too and so sends the same message from within this handler.
        // Setting the flag first stops that nested call from setting the mesh again.
        if (!std::exchange(reacted, true))
        {
            mesh.SetMesh("other.osgt", StaticMeshComponent::CacheNoneId);
        }
    });

    Load(mesh, "model.osgt");
    EXPECT_EQ(mesh.GetMesh(), "other.osgt");
    EXPECT_EQ(mesh.GetNode()->getName(), "StaticMeshComponent other.osgt");
    // The outer load of model.osgt gives up after its read and sends no announcement, so the one
    // from the handler's SetMesh() stands alone.
    EXPECT_EQ(MeshPaths(), std::vector<std::string>{"other.osgt"});
}

TEST_F(StaticMeshTest, SetMeshWithoutEntityLogsAndChangesNothing)
{
    // Built directly instead of through the entity manager, so it has no entity.
    StaticMeshComponent mesh;
    mesh.SetMesh("model.osgt", StaticMeshComponent::CacheNoneId);

    EXPECT_EQ(mesh.GetNode()->getName(), "StaticMeshComponent Initial");
    EXPECT_EQ(mesh.GetMesh(), "");
    EXPECT_EQ(log.Count("Cannot set static mesh, component does not belong to an entity: model.osgt"), 1u);
}

TEST_F(StaticMeshTest, MeshesAreFoundAsNodeComponents)
{
    EntityId id = 0;
    StaticMeshComponent& mesh = NewMesh(&id);
    Component* found = nullptr;
    // With the last argument true, the lookup by the type NodeComponent also returns a component
    // of the static mesh type.
    EXPECT_TRUE(GetEntityManager().GetComponent(id, NodeComponent::TYPE, found, true));
    EXPECT_EQ(found, &mesh);
}

}  // namespace
