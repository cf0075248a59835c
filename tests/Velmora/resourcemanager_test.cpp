/*
 * Tests which node GetNode hands back under each cache flag, when it reads the file again, and
 * what it announces. The node cache sits in one ResourceManager instance shared by all tests, so
 * the fixture writes the model files once and drops their entries before each test. Two measures
 * carry most checks: pointer comparison shows which levels of a tree are shared with the cache,
 * and the number of recorded messages shows whether a call loaded the file or was served from the
 * cache.
 */
#include <Velmora/resourcemanager.h>

#include <Velmora/entitymanager.h>
#include <Velmora/systemmessages.h>

#include "logcapture.h"
#include "messagerecorder.h"
#include "testmodel.h"
#include "testsysteminterface.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/ValueObject>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <fstream>

using namespace Velmora;
using namespace VelmoraTest;

namespace {

// A root group above an inner group with a state set, above a geode with one geometry: enough
// structure to tell a shared subtree from a copied one.
osg::ref_ptr<osg::Node> MakeModel()
{
    osg::ref_ptr<osg::Geometry> geometry = NewTriangle();
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    osg::ref_ptr<osg::Group> inner = new osg::Group;
    // Gives the tests a second pointer to compare: a copied inner group may still share its state
    // set, while a deep copy has its own.
    inner->getOrCreateStateSet();
    inner->addChild(geode.get());
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(inner.get());
    return root;
}

class ResourceManagerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(osgDB::writeNodeFile(*MakeModel(), "model.osgt"));
        ASSERT_TRUE(osgDB::writeNodeFile(*MakeModel(), "other.osgt"));
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // test reads it. The file can be found but not parsed, which reaches a different error
        // from a missing file.
        std::ofstream("broken.osgt") << "this is no scene graph";
    }

    // The cache outlives the fixture object. An entry left by an earlier test would turn a first
    // load into a hit and upset the message counts. A new model file needs its own line here.
    void SetUp() override
    {
        resources.RemoveFromNodeCache("model.osgt");
        resources.RemoveFromNodeCache("other.osgt");
    }

    osg::ref_ptr<osg::Node> Get(const std::string& path, unsigned int flags)
    {
        return resources.GetNode(manager, path, flags);
    }

    // Looks one level below the top node, because even CACHE_ALL copies the top node. The root
    // must be a group with a group as its first child; nothing is checked.
    static const osg::Group* Inner(const osg::Node* root) { return root->asGroup()->getChild(0)->asGroup(); }

    // Members are built in this order and destroyed in reverse: the recorder takes its pump from
    // the manager, so the manager must come first.
    TestSystemInterface systemInterface;
    EntityManager manager;
    MessageRecorder recorder{manager.GetMessagePump(), {ResourceLoadedMessage::TYPE, ResourceChangedMessage::TYPE}};
    ResourceManager& resources = *ResourceManager::GetInstance();
};

}  // namespace

TEST_F(ResourceManagerTest, CacheAllSharesEverythingBelowACopiedTopNode)
{
    osg::ref_ptr<osg::Node> first = Get("model.osgt", ResourceManager::CACHE_ALL);
    ASSERT_TRUE(first.valid());
    EXPECT_TRUE(resources.IsInNodeCache("model.osgt"));
    ASSERT_EQ(recorder.Messages().size(), 1u);
    EXPECT_EQ(recorder.Messages()[0]->GetString(ResourceLoadedMessage::PathId), "model.osgt");

    // User data marks the first caller's top node. A copy made from that node would carry the
    // mark, so its absence on the second result shows that the cache keeps a separate top node.
    first->setUserData(new osg::StringValueObject("tag", "value"));
    osg::ref_ptr<osg::Node> second = Get("model.osgt", ResourceManager::CACHE_ALL);
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(recorder.Messages().size(), 1u);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(Inner(second.get()), Inner(first.get()));
    EXPECT_EQ(second->getUserData(), nullptr);
    EXPECT_NE(first->getUserData(), nullptr);
}

TEST_F(ResourceManagerTest, CacheNodesCopiesTheTreeAndSharesState)
{
    osg::ref_ptr<osg::Node> cached = Get("model.osgt", ResourceManager::CACHE_NODES);
    osg::ref_ptr<osg::Node> copy = Get("model.osgt", ResourceManager::CACHE_NODES);
    ASSERT_TRUE(copy.valid());
    EXPECT_EQ(recorder.Messages().size(), 1u);
    EXPECT_NE(copy.get(), cached.get());
    EXPECT_NE(Inner(copy.get()), Inner(cached.get()));
    EXPECT_EQ(Inner(copy.get())->getStateSet(), Inner(cached.get())->getStateSet());
}

TEST_F(ResourceManagerTest, CacheNoneReadsEveryTimeAndDeepCopiesWhatOthersCached)
{
    osg::ref_ptr<osg::Node> first = Get("model.osgt", ResourceManager::CACHE_NONE);
    osg::ref_ptr<osg::Node> second = Get("model.osgt", ResourceManager::CACHE_NONE);
    ASSERT_TRUE(first.valid() && second.valid());
    EXPECT_NE(first.get(), second.get());
    EXPECT_FALSE(resources.IsInNodeCache("model.osgt"));
    EXPECT_EQ(recorder.Messages().size(), 2u);

    // The earlier calls stored nothing, so this one has to load and brings the count to three. The
    // next call finds the entry and leaves the count at three, yet returns its own inner group and
    // state set.
    osg::ref_ptr<osg::Node> cached = Get("model.osgt", ResourceManager::CACHE_ALL);
    osg::ref_ptr<osg::Node> deep = Get("model.osgt", ResourceManager::CACHE_NONE);
    EXPECT_EQ(recorder.Messages().size(), 3u);
    EXPECT_NE(Inner(deep.get()), Inner(cached.get()));
    EXPECT_NE(Inner(deep.get())->getStateSet(), Inner(cached.get())->getStateSet());
}

TEST_F(ResourceManagerTest, HardwareMeshesAreAlwaysCopies)
{
    osg::ref_ptr<osg::Node> fresh = Get("model.osgt", ResourceManager::CACHE_HARDWARE_MESHES);
    ASSERT_TRUE(resources.IsInNodeCache("model.osgt"));
    // CACHE_ALL shares the subtree, so this result exposes the cached inner group for comparison
    // with the copies.
    osg::ref_ptr<osg::Node> cached = Get("model.osgt", ResourceManager::CACHE_ALL);
    osg::ref_ptr<osg::Node> hit = Get("model.osgt", ResourceManager::CACHE_HARDWARE_MESHES);
    ASSERT_TRUE(fresh.valid() && hit.valid());
    EXPECT_NE(Inner(fresh.get()), Inner(cached.get()));
    EXPECT_NE(Inner(hit.get()), Inner(cached.get()));
    EXPECT_EQ(recorder.Messages().size(), 1u);
}

TEST_F(ResourceManagerTest, WithoutCacheFlagsEveryCallReadsAndReplacesTheEntry)
{
    osg::ref_ptr<osg::Node> first = Get("model.osgt", 0);
    osg::ref_ptr<osg::Node> second = Get("model.osgt", ResourceManager::OPTIMIZE_NODE);
    osg::ref_ptr<osg::Node> cached = Get("model.osgt", ResourceManager::CACHE_ALL);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(recorder.Messages().size(), 2u);
    // The entry now holds the tree of the second read: CACHE_ALL shares its inner group with that
    // result, without a third message.
    EXPECT_EQ(Inner(cached.get()), Inner(second.get()));
}

TEST_F(ResourceManagerTest, NodesProbeDecidesHitsWhileHardwareMeshesShapeFreshLoads)
{
    const unsigned int flags = ResourceManager::CACHE_NODES | ResourceManager::CACHE_HARDWARE_MESHES;
    osg::ref_ptr<osg::Node> fresh = Get("model.osgt", flags);
    osg::ref_ptr<osg::Node> cached = Get("model.osgt", ResourceManager::CACHE_ALL);
    EXPECT_NE(Inner(fresh.get()), Inner(cached.get()));
    osg::ref_ptr<osg::Node> hit = Get("model.osgt", flags);
    // On a hit the state set is the cached one, the same sharing that CACHE_NODES alone gives.
    EXPECT_EQ(Inner(hit.get())->getStateSet(), Inner(cached.get())->getStateSet());
}

TEST_F(ResourceManagerTest, MissingAndUnreadableFiles)
{
    LogCapture capture;
    EXPECT_FALSE(Get("nowhere.osgt", ResourceManager::CACHE_ALL).valid());
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "resourcemanager", "GetNode",
                            "Error loading node, could not find data file: nowhere.osgt"));
    EXPECT_FALSE(Get("broken.osgt", ResourceManager::CACHE_ALL).valid());
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "resourcemanager", "GetNode",
                            "Error loading node, could not interpret data file: broken.osgt"));
    // A failed load leaves neither a cache entry nor a message behind.
    EXPECT_FALSE(resources.IsInNodeCache("broken.osgt"));
    EXPECT_TRUE(recorder.Messages().empty());
}

TEST_F(ResourceManagerTest, ReloadDropsTheEntryAndAnnouncesThePath)
{
    Get("model.osgt", ResourceManager::CACHE_ALL);
    resources.TriggerReload("model.osgt", manager);
    EXPECT_FALSE(resources.IsInNodeCache("model.osgt"));
    // A path that was never cached is announced all the same.
    resources.TriggerReload("never/cached.osgt", manager);
    ASSERT_EQ(recorder.Names(),
              (std::vector<std::string>{"ResourceLoadedMessage", "ResourceChanged", "ResourceChanged"}));
    EXPECT_EQ(recorder.Messages()[2]->GetString(ResourceChangedMessage::PathId), "never/cached.osgt");
    // The dropped entry forces a new load: one load, two reloads and this load make four messages.
    Get("model.osgt", ResourceManager::CACHE_ALL);
    EXPECT_EQ(recorder.Messages().size(), 4u);
}

TEST_F(ResourceManagerTest, CacheIsKeyedByTheFoundPath)
{
    const std::string found = osgDB::findDataFile("./model.osgt");
    Get("./model.osgt", ResourceManager::CACHE_ALL);
    EXPECT_TRUE(resources.IsInNodeCache(found));
    // The path as requested is a key only if the search returned it unchanged, so both sides must
    // agree whichever form findDataFile yields.
    EXPECT_EQ(found == "./model.osgt", resources.IsInNodeCache("./model.osgt"));
    EXPECT_FALSE(resources.IsInNodeCache("model.osgt") && found != "model.osgt");
    // SetUp does not clear this key if it differs from the plain file name, so the test removes it
    // itself. The second removal returns false because the entry is gone.
    EXPECT_TRUE(resources.RemoveFromNodeCache(found));
    EXPECT_FALSE(resources.RemoveFromNodeCache(found));
}
