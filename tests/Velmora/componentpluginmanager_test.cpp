/*
 * Checks how the plug-in manager registers factories, starts entity systems with their
 * dependencies and stops them again, without opening a shared library. Scripted factories create
 * traced systems, and both write into one shared trace, so a test can compare the exact order of
 * creating, finishing, adding, removing and deleting. The manager's log records are compared
 * alongside, since they are what tells a missing dependency, a failed one and a cycle apart. The
 * last tests cover the stock factory template, the standard factories and the free start function,
 * which works on the process-wide manager.
 */
#include <Velmora/componentpluginmanager.h>

#include <Velmora/dynamicscomponent.h>
#include <Velmora/entitymanager.h>
#include <Velmora/stringid.h>

#include "logcapture.h"
#include "testentities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Velmora;
using namespace VelmoraTest;

namespace {

using Trace = std::vector<std::string>;
using Level = LogLevel::e;

const std::string Unit = "componentpluginmanager";

// A tagged test system that reports, into a shared trace, when it is finished, added to and
// removed from its entity manager, and deleted.
template <typename System>
class TracedSystem : public System
{
public:
    // The trace is held by reference and is written to even from the destructor, so it has to
    // outlive the system.
    TracedSystem(EntityManager& em, Trace& trace)
        : System(em)
        , mTrace(trace)
    {
    }

    ~TracedSystem() override { Report("deleted"); }

    void Finished() override
    {
        // The manager calls Finished before it adds the system, so the plain text is the normal
        // case. The other one appears when the entity manager already holds a system of this type,
        // be it this object or another.
        Report(this->GetEntityManager().HasEntitySystem(System::TYPE) ? "finished after adding" : "finished");
    }

    void OnAddedToEntityManager(EntityManager&) override { Report("added"); }
    void OnRemoveFromEntityManager(EntityManager&) override { Report("removed"); }

private:
    // Uses the static type of System and no virtual call, so it also works in the destructor. An
    // event reads like "Alpha added", whatever name the factory has.
    void Report(const std::string& event) { mTrace.push_back(GetStringFromSID(System::TYPE) + " " + event); }

    Trace& mTrace;
};

// A factory under any name that creates a traced System, with scripted dependencies and an
// optional failure; each Create call is traced.
template <typename System>
class ScriptedFactory : public ComponentPluginFactory
{
public:
    ScriptedFactory(const std::string& name, Trace& trace, std::vector<std::string> dependencies = {},
                    bool fails = false)
        : mName(name)
        , mTrace(trace)
        , mDependencies(std::move(dependencies))
        , mFails(fails)
    {
    }

    std::string GetName() const override { return mName; }

    // Traces the call before it can fail, so failed attempts can be counted too. On failure the
    // output pointer is left as it was; on success the caller takes over the new system.
    bool Create(EntityManager* em, EntitySystem*& system) override
    {
        mTrace.push_back("create " + mName);
        if (mFails)
        {
            return false;
        }
        system = new TracedSystem<System>(*em, mTrace);
        return true;
    }

    // Appends in the scripted order, which matters because the manager works through the
    // dependencies in that order and can stop part way.
    void GetDependencies(std::list<ComponentType>& deps) override
    {
        for (const std::string& dependency : mDependencies)
        {
            deps.push_back(SID(dependency));
        }
    }

private:
    std::string mName;
    Trace& mTrace;
    std::vector<std::string> mDependencies;
    bool mFails;
};

// Leaves out the unit, because ManagerRecords has already filtered by it. Records from other
// units, such as the entity manager's, therefore cannot disturb a comparison.
struct Record
{
    Level level;
    std::string function;
    std::string text;

    bool operator==(const Record& other) const
    {
        return level == other.level && function == other.function && text == other.text;
    }
};

std::ostream& operator<<(std::ostream& out, const Record& record)
{
    return out << "{" << record.level << ", " << record.function << ", \"" << record.text << "\"}";
}

// The records of the manager's own unit, in order.
std::vector<Record> ManagerRecords(const LogCapture& capture)
{
    std::vector<Record> records;
    for (const LogRecord& record : capture.Records())
    {
        if (record.unit == Unit)
        {
            records.push_back(Record{record.level, record.function, record.text});
        }
    }
    return records;
}

// Shorthand for a debug record of StartEntitySystem, where most of the expected records below come
// from. Error does the same at error level.
Record Debug(const std::string& text)
{
    return Record{LogLevel::SeverityDebug, "StartEntitySystem", text};
}

Record Error(const std::string& text)
{
    return Record{LogLevel::SeverityError, "StartEntitySystem", text};
}

// A private manager per test: the process-wide one never forgets a factory.
class PluginManagerTest : public ::testing::Test
{
protected:
    // The manager owns the factory once it is accepted. The assertion sits in a helper, so a
    // failure marks the test as failed but returns from this function alone.
    void Add(ComponentPluginFactory* factory) { ASSERT_TRUE(manager.AddFactory(factory)); }

    // Hands out the events so far and empties the trace, so the next comparison starts afresh.
    Trace TakeTrace()
    {
        Trace taken = trace;
        trace.clear();
        return taken;
    }

    // Declared first and so destroyed last: systems still held by the entity manager and factories
    // held by the manager refer to it until they are gone.
    Trace trace;
    EntityManager em;
    ComponentPluginManager manager;
    LogCapture capture;
};

}  // namespace

TEST_F(PluginManagerTest, AddFactoryRefusesEmptyAndDuplicateNamesAndKeepsTheFirst)
{
    auto* first = new ScriptedFactory<AlphaSystem>("Alpha", trace);
    Add(first);
    // A refused factory stays with the caller, so these two are held by unique pointers. The
    // accepted one is a bare pointer because the manager deletes it.
    std::unique_ptr<ComponentPluginFactory> second(new ScriptedFactory<AlphaSystem>("Alpha", trace));
    std::unique_ptr<ComponentPluginFactory> unnamed(new ScriptedFactory<AlphaSystem>("", trace));

    EXPECT_FALSE(manager.AddFactory(second.get()));
    EXPECT_FALSE(manager.AddFactory(unnamed.get()));

    // Compares the address, because a factory of the same name would not show whether the first
    // had been replaced.
    EXPECT_EQ(manager.GetPluginFactory(SID("Alpha")), first);
    EXPECT_TRUE(manager.FactoryExists(SID("Alpha")));
    EXPECT_FALSE(manager.FactoryExists(0));
    EXPECT_FALSE(manager.FactoryExists(SID("Beta")));
    EXPECT_EQ(manager.GetPluginFactory(SID("Beta")), nullptr);
    const std::vector<Record> expected = {
        {LogLevel::SeverityError, "AddFactory", "Factory already registered with type Alpha"},
        {LogLevel::SeverityError, "AddFactory", "Factory already registered with type "},
    };
    EXPECT_EQ(ManagerRecords(capture), expected);
}

TEST_F(PluginManagerTest, StartingARunningSystemAsksNothing)
{
    Add(new ScriptedFactory<AlphaSystem>("Alpha", trace));
    // Added directly, without the manager. The empty trace then shows that the factory was not
    // asked, and the empty log that the check for a running system comes before the first record.
    ASSERT_TRUE(em.AddEntitySystem(*new AlphaSystem(em)));

    EXPECT_TRUE(manager.StartEntitySystem(em, SID("Alpha")));

    EXPECT_TRUE(trace.empty());
    EXPECT_TRUE(capture.Records().empty());
}

// Asking for an unknown type directly is reported at debug level. The same lack in a dependency is
// an error, as a later test shows.
TEST_F(PluginManagerTest, StartingATypeWithoutFactoryFailsWithTwoDebugRecords)
{
    EXPECT_FALSE(manager.StartEntitySystem(em, SID("Alpha")));

    const std::vector<Record> expected = {
        Debug("Starting entity system Alpha"),
        Debug("Cannot start entity system Alpha: no factory found"),
    };
    EXPECT_EQ(ManagerRecords(capture), expected);
}

TEST_F(PluginManagerTest, DependenciesAreCreatedFinishedAndAddedFirst)
{
    Add(new ScriptedFactory<AlphaSystem>("Alpha", trace, {"Beta"}));
    Add(new ScriptedFactory<BetaSystem>("Beta", trace));

    EXPECT_TRUE(manager.StartEntitySystem(em, SID("Alpha")));

    // Beta goes through all three steps before Alpha is even created, so a system may rely on its
    // dependencies from its constructor on.
    const Trace expectedTrace = {"create Beta", "Beta finished", "Beta added",
                                 "create Alpha", "Alpha finished", "Alpha added"};
    EXPECT_EQ(TakeTrace(), expectedTrace);
    const std::vector<Record> expected = {
        Debug("Starting entity system Alpha"),
        Debug("Starting entity system Beta"),
        Debug("Created entity system of type Beta"),
        Debug("Created entity system of type Alpha"),
    };
    EXPECT_EQ(ManagerRecords(capture), expected);
    EXPECT_TRUE(em.HasEntitySystem(SID("Alpha")));
    EXPECT_TRUE(em.HasEntitySystem(SID("Beta")));
}

TEST_F(PluginManagerTest, ARunningDependencyIsSkippedSilently)
{
    Add(new ScriptedFactory<AlphaSystem>("Alpha", trace, {"Beta"}));
    Add(new ScriptedFactory<BetaSystem>("Beta", trace));
    ASSERT_TRUE(em.AddEntitySystem(*new BetaSystem(em)));

    EXPECT_TRUE(manager.StartEntitySystem(em, SID("Alpha")));

    // The dependency was already running, so it gets no "Starting" record of its own.
    const std::vector<Record> expected = {
        Debug("Starting entity system Alpha"),
        Debug("Created entity system of type Alpha"),
    };
    EXPECT_EQ(ManagerRecords(capture), expected);
}

// Alpha needs Beta, Delta and Gamma in this order, and Delta has no factory. Beta has been started
// by then and is not rolled back, Gamma is never reached and Alpha is not created.
TEST_F(PluginManagerTest, AMissingDependencyStopsTheStartButKeepsEarlierDependencies)
{
    Add(new ScriptedFactory<AlphaSystem>("Alpha", trace, {"Beta", "Delta", "Gamma"}));
    Add(new ScriptedFactory<BetaSystem>("Beta", trace));
    Add(new ScriptedFactory<GammaSystem>("Gamma", trace));

    EXPECT_FALSE(manager.StartEntitySystem(em, SID("Alpha")));

    const std::vector<Record> expected = {
        Debug("Starting entity system Alpha"),
        Debug("Starting entity system Beta"),
        Debug("Created entity system of type Beta"),
        Error("Cannot start plugin Alpha: It depends on plugin Delta which was not found."),
    };
    EXPECT_EQ(ManagerRecords(capture), expected);
    EXPECT_TRUE(em.HasEntitySystem(SID("Beta")));
    EXPECT_FALSE(em.HasEntitySystem(SID("Alpha")));
    EXPECT_FALSE(em.HasEntitySystem(SID("Gamma")));
}

// Differs from a missing factory: here one exists but its Create returns false. That is logged as
// an error, yet Alpha is still created and its start reported as a success, so a system cannot
// take for granted that its dependencies are running.
TEST_F(PluginManagerTest, ADependencyThatFailsToStartDoesNotStopTheDependent)
{
    Add(new ScriptedFactory<AlphaSystem>("Alpha", trace, {"Beta"}));
    Add(new ScriptedFactory<BetaSystem>("Beta", trace, {}, true));

    EXPECT_TRUE(manager.StartEntitySystem(em, SID("Alpha")));

    const std::vector<Record> expected = {
        Debug("Starting entity system Alpha"),
        Debug("Starting entity system Beta"),
        Error("Error starting entity system Beta"),
        Debug("Created entity system of type Alpha"),
    };
    EXPECT_EQ(ManagerRecords(capture), expected);
    EXPECT_TRUE(em.HasEntitySystem(SID("Alpha")));
    EXPECT_FALSE(em.HasEntitySystem(SID("Beta")));
}

TEST_F(PluginManagerTest, ADependencyCycleIsReportedAndBrokenWhereItCloses)
{
    Add(new ScriptedFactory<AlphaSystem>("Alpha", trace, {"Beta"}));
    Add(new ScriptedFactory<BetaSystem>("Beta", trace, {"Alpha"}));
    Add(new ScriptedFactory<GammaSystem>("Gamma", trace, {"Gamma"}));

    // Alpha asks for Beta, which asks for Alpha again. That inner request is refused as a cycle,
    // and Beta treats it like any dependency that failed to start and goes on. Beta is created
    // first, then Alpha, and the outer call succeeds.
    EXPECT_TRUE(manager.StartEntitySystem(em, SID("Alpha")));
    // Gamma names itself as a dependency, the shortest cycle, and is handled the same way.
    EXPECT_TRUE(manager.StartEntitySystem(em, SID("Gamma")));

    const std::vector<Record> expected = {
        Debug("Starting entity system Alpha"),
        Debug("Starting entity system Beta"),
        Error("Cannot start entity system Alpha: its dependencies lead back to it"),
        Debug("Created entity system of type Beta"),
        Debug("Created entity system of type Alpha"),
        Debug("Starting entity system Gamma"),
        Error("Cannot start entity system Gamma: its dependencies lead back to it"),
        Debug("Created entity system of type Gamma"),
    };
    EXPECT_EQ(ManagerRecords(capture), expected);
    EXPECT_TRUE(em.HasEntitySystem(SID("Alpha")));
    EXPECT_TRUE(em.HasEntitySystem(SID("Beta")));
    EXPECT_TRUE(em.HasEntitySystem(SID("Gamma")));
}

// Beta fails on the first branch and is asked again on the second: that is no cycle.
TEST_F(PluginManagerTest, ASharedDependencyAskedTwiceIsNoCycle)
{
    Add(new ScriptedFactory<AlphaSystem>("Alpha", trace, {"Beta", "Gamma"}));
    Add(new ScriptedFactory<BetaSystem>("Beta", trace, {}, true));
    Add(new ScriptedFactory<GammaSystem>("Gamma", trace, {"Beta"}));

    // Alpha first asks for Beta, which fails, then for Gamma, which asks for Beta once more. The
    // manager must forget that Beta was being started as soon as the attempt ends, or this second
    // request would look like a cycle.
    EXPECT_TRUE(manager.StartEntitySystem(em, SID("Alpha")));

    // Two calls, because a failure is not remembered and each request tries the factory again.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "create Beta"), 2);
    EXPECT_EQ(capture.Count("Error starting entity system Beta"), 2u);
    for (const Record& record : ManagerRecords(capture))
    {
        EXPECT_EQ(record.text.find("lead back"), std::string::npos) << record;
    }
    EXPECT_TRUE(em.HasEntitySystem(SID("Gamma")));
    EXPECT_TRUE(em.HasEntitySystem(SID("Alpha")));
}

TEST_F(PluginManagerTest, ASystemTheEntityManagerRefusesIsDeletedAndTheStartStillSucceeds)
{
    // A factory whose name differs from the type of the system it makes.
    Add(new ScriptedFactory<AlphaSystem>("Impostor", trace));
    // Takes the place of the type Alpha, so the entity manager will refuse the system that the
    // Impostor factory makes. The manager cannot foresee this, since no system of type Impostor is
    // running.
    ASSERT_TRUE(em.AddEntitySystem(*new AlphaSystem(em)));

    EXPECT_TRUE(manager.StartEntitySystem(em, SID("Impostor")));

    // The text "after adding" comes from the Alpha that was already there; the new one was never
    // added. It has no "added" event and is deleted directly, so the refusal causes no leak.
    const Trace expectedTrace = {"create Impostor", "Alpha finished after adding", "Alpha deleted"};
    EXPECT_EQ(TakeTrace(), expectedTrace);
    EXPECT_TRUE(capture.Has(LogLevel::SeverityDebug, Unit, "StartEntitySystem",
                            "Created entity system of type Impostor"));
}

TEST_F(PluginManagerTest, UnloadAllPluginsStopsTheSystemsOfRegisteredTypesInTypeOrder)
{
    Add(new ScriptedFactory<AlphaSystem>("Alpha", trace));
    Add(new ScriptedFactory<BetaSystem>("Beta", trace));
    ASSERT_TRUE(manager.StartEntitySystem(em, SID("Alpha")));
    ASSERT_TRUE(manager.StartEntitySystem(em, SID("Beta")));
    // Gamma has no factory in this manager, so unloading must leave it running.
    ASSERT_TRUE(em.AddEntitySystem(*new GammaSystem(em)));
    // Drops the events of the two starts, so the trace compared below holds just those of the
    // unloading.
    TakeTrace();

    manager.UnloadAllPlugins(em);

    std::vector<std::string> order = {"Alpha", "Beta"};
    // The systems are stopped in the order of their type values, which need not follow the
    // alphabet, so the expected order is worked out from the ids.
    if (SID("Beta") < SID("Alpha"))
    {
        std::swap(order[0], order[1]);
    }
    const Trace expectedTrace = {order[0] + " removed", order[0] + " deleted", order[1] + " removed",
                                 order[1] + " deleted"};
    EXPECT_EQ(TakeTrace(), expectedTrace);
    EXPECT_FALSE(em.HasEntitySystem(SID("Alpha")));
    EXPECT_FALSE(em.HasEntitySystem(SID("Beta")));
    EXPECT_TRUE(em.HasEntitySystem(SID("Gamma")));

    // A second call finds no running system of a registered type and does nothing.
    manager.UnloadAllPlugins(em);
    EXPECT_TRUE(TakeTrace().empty());

    // Unloading stops systems but keeps the factories, so the same type can be started again. This
    // makes the second "Created" record counted below.
    EXPECT_TRUE(manager.StartEntitySystem(em, SID("Alpha")));
    EXPECT_TRUE(em.HasEntitySystem(SID("Alpha")));
    EXPECT_EQ(capture.Count("Created entity system of type Alpha"), 2u);
}

// A system whose reported type no longer matches the one it was added under cannot be removed.
TEST_F(PluginManagerTest, UnloadAllPluginsLeavesASystemItCannotRemove)
{
    // Reports a type that can be changed after the system was added, which is how the test brings
    // it out of step with its entity manager.
    class DriftingSystem : public AlphaSystem
    {
    public:
        using AlphaSystem::AlphaSystem;
        ComponentType GetComponentType() const override { return mType; }
        ComponentType mType = AlphaSystem::TYPE;
    };
    Add(new ScriptedFactory<AlphaSystem>("Alpha", trace));
    auto* drifting = new DriftingSystem(em);
    ASSERT_TRUE(em.AddEntitySystem(*drifting));
    // From here on the entity manager still finds the system under Alpha, but the system calls
    // itself Elsewhere, so the removal fails.
    drifting->mType = SID("Elsewhere");

    manager.UnloadAllPlugins(em);

    // The system stays in place and is not deleted, since the entity manager still refers to it.
    // One error record names the registered type, not the reported one.
    EXPECT_EQ(em.GetEntitySystem(SID("Alpha")), drifting);
    const std::vector<Record> expected = {
        {LogLevel::SeverityError, "UnloadAllPlugins", "Could not cleanly remove entity system Alpha"},
    };
    EXPECT_EQ(ManagerRecords(capture), expected);
}

TEST(ComponentPluginFactoryImpl, ReportsItsFieldsAndCreatesItsSystem)
{
    ComponentPluginFactoryImpl<AlphaSystem> factory("Alpha", "The first");
    EntityManager em;

    // The list starts with an entry to show that the stock factory neither adds dependencies nor
    // clears what others put there.
    std::list<ComponentType> deps = {SID("Existing")};
    factory.GetDependencies(deps);
    EntitySystem* system = nullptr;
    ASSERT_TRUE(factory.Create(&em, system));
    // The caller owns what Create returns. Declared after the entity manager, the system is
    // destroyed before it.
    std::unique_ptr<EntitySystem> owned(system);

    EXPECT_EQ(factory.GetName(), "Alpha");
    EXPECT_EQ(factory.GetDescription(), "The first");
    EXPECT_EQ(deps, std::list<ComponentType>{SID("Existing")});
    EXPECT_EQ(factory.GetLibrary(), nullptr);
    EXPECT_EQ(system->GetComponentType(), AlphaSystem::TYPE);
    EXPECT_EQ(&system->GetEntityManager(), &em);
}

TEST(RegisterStandardFactories, RegistersDynamicsOnceAndStartsIt)
{
    ComponentPluginManager manager;
    LogCapture capture;
    EntityManager em;

    EXPECT_TRUE(RegisterStandardFactories(manager));
    // The second call fails because the name Dynamics is already taken, and it leaves the usual
    // AddFactory error behind.
    EXPECT_FALSE(RegisterStandardFactories(manager));

    ComponentPluginFactory* factory = manager.GetPluginFactory(SID("Dynamics"));
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->GetDescription(), "");
    EXPECT_TRUE(
        capture.Has(LogLevel::SeverityError, Unit, "AddFactory", "Factory already registered with type Dynamics"));
    // Starts by the type constant of the system, while the factory was looked up by name above;
    // success shows that the two agree.
    EXPECT_TRUE(manager.StartEntitySystem(em, DynamicsSystem::TYPE));
    DynamicsSystem* system = nullptr;
    EXPECT_TRUE(em.GetES(system));
}

TEST(FreeStartEntitySystem, UsesTheProcessWideManagerOnlyWhenItCanStart)
{
    // The process-wide manager keeps the factory, and with it this trace, for good.
    static Trace trace;
    ComponentPluginManager::GetInstance()->AddFactory(new ScriptedFactory<GammaSystem>("Gamma", trace));
    EntityManager em;
    LogCapture capture;

    // The free function leaves no record for an unknown type, whereas the manager's own method
    // would write two. It therefore checks for a factory before it passes the request on.
    EXPECT_FALSE(StartEntitySystem(em, SID("NoSuchSystem")));
    EXPECT_TRUE(capture.Records().empty());

    EXPECT_TRUE(StartEntitySystem(em, SID("Gamma")));
    EXPECT_TRUE(em.HasEntitySystem(SID("Gamma")));
    capture.Clear();

    // The system is already running, so the call succeeds without another "create Gamma" in the
    // trace.
    EXPECT_TRUE(StartEntitySystem(em, SID("Gamma")));
    EXPECT_TRUE(capture.Records().empty());
    const Trace expectedTrace = {"create Gamma", "Gamma finished", "Gamma added"};
    EXPECT_EQ(trace, expectedTrace);

    // Stops Gamma while the entity manager is still alive. This comes after the trace comparison,
    // because the removal adds events of its own.
    ComponentPluginManager::GetInstance()->UnloadAllPlugins(em);
}
