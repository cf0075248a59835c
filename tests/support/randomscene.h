#pragma once

#include <Velmora/entitymanager.h>
#include <Velmora/messagepump.h>
#include <Velmora/types.h>

#include <osg/Group>
#include <osgViewer/CompositeViewer>

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace VelmoraTest {

/// What differs between a scene drawn by the cull harness and one drawn into windows: the host
/// owns the entity manager, the interfaces and the viewer, and tears them down in a host's order.
class RandomSceneHost
{
public:
    virtual ~RandomSceneHost() = default;

    virtual Velmora::EntityManager& GetEntityManager() = 0;
    virtual osgViewer::CompositeViewer& GetViewer() = 0;
    /// The scene root that start-up hung into the first view.
    virtual osg::Group& GetRoot() = 0;

    /// Update, then cull (and draw where windows exist).
    virtual void DrawFrame() = 0;

    /// Whether the window steps apply (open, close, inject input).
    virtual bool HasWindows() const { return false; }
    /// Context ids of the open windows, ascending.
    virtual std::vector<unsigned> ContextIds() const = 0;
    virtual void OpenWindow() {}
    virtual void CloseWindow(unsigned /*contextId*/) {}
    /// Queues a random key, button or pointer event on the window; the next frame delivers it.
    virtual void InjectInput(unsigned /*contextId*/, std::mt19937& /*random*/) {}
};

/// A host without display: start-up as InitOSGViewer does it, but with a view drawing into an
/// embedded window without GL context; frames run the update traversal and a cull traversal as
/// the view's scene view would run it, without drawing.
std::unique_ptr<RandomSceneHost> CreateHeadlessHost(const std::string& dataFolder);

/// A host with one window opened by InitOSGViewer and a camera on it; the viewer runs in the
/// threading model given (SingleThreaded or AutomaticSelection). Null when no window opened.
std::unique_ptr<RandomSceneHost> CreateWindowHost(const std::string& dataFolder,
                                                  osgViewer::ViewerBase::ThreadingModel threading);

/// Applies seeded random operations to the live scene of a host and checks the scene's
/// invariants after each one. Deterministic for a seed: every choice is drawn from sorted lists.
class RandomScene
{
public:
    RandomScene(RandomSceneHost& host, const std::string& mapFolder, std::uint32_t seed);
    ~RandomScene();

    RandomScene(const RandomScene&) = delete;
    RandomScene& operator=(const RandomScene&) = delete;

    /// Runs the steps, echoing each to standard error (so a crash shows the trail); the empty
    /// text on success, else the first broken invariant with the seed and the last steps.
    std::string Run(int steps);

    /// The seconds a step may take; 5 unless set.
    void SetStepBound(double seconds) { mStepBound = seconds; }

private:
    class DeletionWatch;
    class Listener;
    enum class Reaction
    {
        None,
        Kill,
        DeleteComponent,
        RemoveFromScene,
        // Remove a random system, the map system included, from the manager and delete it.
        DeleteSystem,
        // Take a system out and add it back at once: on a system's arrival or departure that
        // system itself, else a random one, the map system included.
        RestartSystem,
        // Move a listener to another priority, and now and then withdraw it at once.
        MoveListener,
        // Wait for a kill the steps make, then create a component on the dying entity (from the
        // first armed message or component deletion during that kill).
        CreateDuringKill,
        // On a setter's announcement: kill the entity it names, the other entities of that
        // entity's spawner, or the source of the clone that runs, or give the entity it names
        // another unique id.
        KillAnnounced,
        KillSpawnerSiblings,
        KillCloneSource,
        RenameAnnounced
    };

    void Step();
    std::string CheckInvariants() const;

    void CreateRandomEntity();
    void DeleteRandomComponent();
    void KillRandomEntity();
    void ToggleSceneMembership();
    void SetRandomProperty();
    void SpawnFromSpawner();
    void CloneRandomEntity();
    void ChangeLayer();
    void ChangeGroupChildren();
    void ChangeDragger();
    void ChangeCamera();
    void RemoveRandomSystem();
    void StartMissingSystem();
    void SaveAndReloadMap();
    void LoadSampleScene();
    void EmitRandomMessage();
    void ReRegisterListener();
    void ArmReaction();
    void PickAtRandom();

    void React(const Velmora::Message& message);
    void OnSceneMembership(const Velmora::Message& message);
    void ActOnRandomEntity(Reaction reaction, const char* origin);
    void ReactToAnnouncement(Reaction reaction, Velmora::EntityId announced);
    void Kill(Velmora::EntityId id);
    void DeleteRandomSystem(const char* origin);
    /// See Reaction::RestartSystem; `announced` is the type of the system whose arrival or
    /// departure is announced, else 0.
    void RestartSystem(const char* origin, Velmora::ComponentType announced);
    /// Registers a listener first when few are registered; see Reaction::MoveListener.
    void MoveListener(const char* origin);
    void CreateOnDyingEntity(const char* origin);
    void RenameAnnounced(Velmora::EntityId announced);
    /// Called by the deletion watch before each component deletion.
    void OnComponentDeleting(Velmora::EntityId id);
    /// The unique ids announced so far that the map system's index maps to an entity, each to
    /// the living entity whose map component holds it; every map component's id maps to its own.
    std::string CheckUniqueIds() const;
    /// Whether the node is that of the entity's component in a system removed from the manager.
    bool HeldByRemovedSystem(const osg::Node& node, Velmora::EntityId id) const;
    /// Sets random values on the entity's component of the type, one by one; a setter's
    /// announcement may delete the component, so it is looked up again before each.
    void RandomizeProperties(Velmora::EntityId id, Velmora::ComponentType type);
    /// The entity's own component of the type, or null: steps look components up again after
    /// anything that can run handlers instead of keeping pointers.
    Velmora::Component* Find(Velmora::EntityId id, Velmora::ComponentType type) const;

    /// Entity ids in ascending order, without the root attach point's entity.
    std::vector<Velmora::EntityId> Entities() const;
    Velmora::EntityId PickEntity();
    Velmora::StringId PickStringId();
    std::string PickString();
    double PickReal();
    std::size_t Below(std::size_t count);
    void Log(const std::string& text);

    RandomSceneHost& mHost;
    Velmora::EntityManager& mEntityManager;
    std::string mMapFolder;
    std::uint32_t mSeed;
    std::mt19937 mRandom;
    int mStep = 0;
    double mStepBound = 5.0;
    std::deque<std::string> mHistory;
    std::set<Velmora::EntityId> mInScene;
    Velmora::EntityId mRootEntity = 0;
    /// Entities whose layers a removed layer system holds: their nodes need not follow membership.
    std::set<Velmora::EntityId> mFrozen;
    std::unique_ptr<DeletionWatch> mDeletionWatch;
    Velmora::MessageHandlerDelegate mReactionHandler;
    Velmora::MessageHandlerDelegate mMembershipHandler;
    /// Every message type of the framework's catalogues, ascending: harmful reactions answer any.
    std::vector<Velmora::MessageType> mReactionTypes;
    /// The reaction types delivered so far, which a handler is armed for half of the time.
    std::set<Velmora::MessageType> mSeenTypes;
    /// The announcements of setters, among the reaction types.
    std::vector<Velmora::MessageType> mAnnouncementTypes;
    Velmora::MessageType mArmedType = 0;
    Reaction mArmedReaction = Reaction::None;
    /// The entity being copied while a clone runs, else 0.
    Velmora::EntityId mCloneSource = 0;
    /// The names of the spawners the steps made, in order.
    std::vector<std::string> mSpawners;
    /// Systems removed from the entity manager and held for a later step to delete or add back.
    std::vector<Velmora::EntitySystem*> mRemovedSystems;
    /// Every listener made, registered or withdrawn; a withdrawn one must not be called again.
    std::vector<std::unique_ptr<Listener>> mListeners;
    /// The unique ids the announcements named.
    std::set<std::string> mAnnouncedUniqueIds;
    /// The entity a step is killing, else 0.
    Velmora::EntityId mKilling = 0;
    /// A fault seen by a handler, reported by the next check.
    std::string mFault;
};

/// The seeds of a run in batches of `batchSize` (one process each: start-up dominates a short
/// run): `count` seeds from `first`, unless VELMORA_RANDOM_SEED names one seed, replayed alone.
std::vector<std::vector<std::uint32_t>> SeedBatches(std::uint32_t first, std::uint32_t count,
                                                    std::uint32_t batchSize);
/// The steps of a run: the default unless VELMORA_RANDOM_STEPS is set.
int StepsToRun(int steps);
/// A test name for the batch: "Seed<n>" or "Seeds<first>to<last>".
std::string BatchName(const std::vector<std::uint32_t>& seeds);

}  // namespace VelmoraTest
