/*
 * Checks the contracts of the platform interfaces: that their global accessors hold a plain
 * pointer without owning it, that calls go through to the installed object, and that the small
 * records, phase names and axis ids have the expected values. Stub implementations supply objects
 * to install, and one typed test runs the same steps over the four setter and getter pairs. The
 * installed pointers are shared by the whole process, so a test that installs an object puts null
 * back before it ends.
 */
#include <Velmora/debugdrawinterface.h>
#include <Velmora/inputinterface.h>
#include <Velmora/stringid.h>
#include <Velmora/systeminterface.h>
#include <Velmora/windowinterface.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Velmora;

namespace {

// Sets a flag when the object holding it is destroyed.
struct DestructionWitness
{
    // Null means nobody is watching, so a stub that is not given a flag can be destroyed without
    // writing anywhere. The flag has to outlive the object that points at it.
    bool* destroyed = nullptr;
    ~DestructionWitness()
    {
        if (destroyed != nullptr)
        {
            *destroyed = true;
        }
    }
};

// The implementations below override every operation with the signature the binding uses,
// so a declaration that drifts in a type or a qualifier stops this file from compiling.

class TestSystemInterface : public SystemInterface
{
public:
    // As a member it is destroyed along with the stub, so a delete made through any pointer to the
    // stub that runs its destructor sets the flag.
    DestructionWitness witness;

    void EmitTickMessagesAndQueuedMessages() override {}
    void EmitPostUpdateMessage() override {}
    float GetDeltaSimTime() const override { return 0.0f; }
    float GetDeltaRealTime() const override { return 0.0f; }
    float GetTimeScale() const override { return 1.0f; }
    void SetTimeScale(float) override {}
    double GetSimulationTime() const override { return 0.0; }
    void SetSimulationTime(double) override {}
    void SetSimulationClockTime(unsigned long long) override {}
    unsigned long long GetSimulationClockTime() const override { return 0; }
    unsigned long long GetRealClockTime() override { return 0; }
    // The prefix makes the answer depend on the argument, so a caller can tell that this override
    // ran and that the name reached it unchanged.
    std::string FindDataFile(const std::string& fileName) override { return "found/" + fileName; }
    bool FileExists(const std::string&) override { return false; }
    int GetArgC() override { return 0; }
    char** GetArgV() override { return nullptr; }
};

// The typed test uses this stub by address alone, so the returned values are neutral placeholders
// and what counts is that the signatures match the interface.
class TestWindowInterface : public WindowInterface
{
public:
    DestructionWitness witness;

    bool OpenWindow(const std::string&, unsigned int& contextId) override
    {
        // The id is an output parameter, so it is set before success is reported.
        contextId = 1;
        return true;
    }
    void CloseWindow(unsigned int) override {}
    osg::Vec3f GetPickRay(unsigned int, float, float, bool) const override { return osg::Vec3f(0, 0, -1); }
    bool GetWindowGeometry(unsigned int, int&, int&, int&, int&) const override { return false; }
    bool SetWindowGeometry(unsigned int, int, int, int, int) override { return false; }
    void SetFullscreen(unsigned int, bool) override {}
    bool GetFullscreen(unsigned int) const override { return false; }
    EntityId PickEntity(double, double, unsigned int, unsigned int, bool) const override { return 0; }
    void SetShowCursor(unsigned int, bool) override {}
    osg::Vec3d ConvertWorldToScreenCoords(unsigned int, const osg::Vec3d& position) override { return position; }
    void SetContinuousRedraw(unsigned int, bool) override {}
    void RequestRedraw(unsigned int) override {}
    bool GetIntersections(const osg::Vec3d&, const osg::Vec3d&, std::vector<Intersection>&, unsigned int,
                          unsigned int) const override
    {
        return false;
    }
};

// Answers as if no device were present: no touches, no keys, no buttons and zero on the axes.
// RemoveInputCallback returns false, in keeping with AddInputCallback storing nothing.
class TestInputInterface : public InputInterface
{
public:
    DestructionWitness witness;

    bool GetMultiTouchEnabled() const override { return false; }
    void SetMultiTouchEnabled(bool) override {}
    bool GetLockCursor() const override { return false; }
    void SetLockCursor(bool) override {}
    unsigned GetNumTouches() const override { return 0; }
    std::vector<TouchPoint> GetTouches() const override { return {}; }
    bool GetKey(const std::string&, unsigned) const override { return false; }
    bool GetKeyUp(const std::string&, unsigned) const override { return false; }
    bool GetKeyDown(const std::string&, unsigned) const override { return false; }
    bool AnyKeyDown() const override { return false; }
    std::string GetInputString() const override { return std::string(); }
    bool GetMouseButton(int, unsigned) const override { return false; }
    bool GetMouseButtonDown(int, unsigned) const override { return false; }
    bool GetMouseButtonUp(int, unsigned) const override { return false; }
    double GetAxis(StringId) const override { return 0.0; }
    int GetMouseWheelState(unsigned) const override { return 0; }
    void AddInputCallback(InputCallbackInterface*) override {}
    bool RemoveInputCallback(InputCallbackInterface*) override { return false; }
    void GetKeyNames(std::map<std::string, unsigned>&) const override {}
};

// Discards whatever is drawn and reports itself as disabled, whatever was passed to SetEnabled.
class TestDebugDrawInterface : public DebugDrawInterface
{
public:
    DestructionWitness witness;

    void AddPoint(const osg::Vec3f&, const osg::Vec4f&, int, float, bool) override {}
    void AddPoints(const std::vector<osg::Vec3f>&, const osg::Vec4f&, int, float, bool) override {}
    void AddLine(const osg::Vec3f&, const osg::Vec3f&, const osg::Vec4f&, int, float, bool) override {}
    void AddLines(const std::vector<osg::Vec3f>&, const osg::Vec4f&, int, float, bool) override {}
    void AddCross(const osg::Vec3f&, const osg::Vec4f&, float, float, bool) override {}
    void AddSphere(const osg::Vec3f&, float, const osg::Vec4f&, float, bool) override {}
    void AddTriangle(const osg::Vec3f&, const osg::Vec3f&, const osg::Vec3f&, const osg::Vec4f&, int, float,
                     bool) override
    {
    }
    void AddTriangles(const std::vector<osg::Vec3f>&, const osg::Vec4f&, int, float, bool) override {}
    void AddCircle(const osg::Vec3f&, const osg::Vec3f&, float, const osg::Vec4f&, float, bool) override {}
    void AddString(const osg::Vec3f&, const std::string&, const osg::Vec4f&, float, bool) override {}
    void AddAABB(const osg::Vec3f&, const osg::Vec3f&, const osg::Vec4f&, int, float, bool) override {}
    void AddOBB(const osg::Matrixd&, const osg::Vec3f&, const osg::Vec3f&, const osg::Vec4f&, int, float,
                bool) override
    {
    }
    void AddAxes(const osg::Matrixd&, const osg::Vec4f&, float, float, bool) override {}
    void SetEnabled(bool) override {}
    bool IsEnabled() const override { return false; }
    void Clear() override {}
};

// Bundles an interface, its stub and its two accessor functions into one type, because a typed
// test can vary over types alone. The functions are template arguments, so a setter or getter
// whose signature does not fit the interface is rejected at compile time.
template <typename Interface, typename TestImplementation, void (*Set)(Interface*), Interface* (*Get)()>
struct AccessorPair
{
    using Implementation = TestImplementation;
    static void Install(Interface* object) { Set(object); }
    static Interface* Installed() { return Get(); }
};

// The fixture is empty: the pair arrives in the test body as TypeParam, and the test does its own
// setup and cleanup.
template <typename Pair>
class InterfaceAccessors : public testing::Test
{
};

using AccessorPairs =
    testing::Types<AccessorPair<SystemInterface, TestSystemInterface, &SetSystemInterface, &GetSystemInterface>,
                   AccessorPair<WindowInterface, TestWindowInterface, &SetWindowInterface, &GetWindowInterface>,
                   AccessorPair<InputInterface, TestInputInterface, &SetInputInterface, &GetInputInterface>,
                   AccessorPair<DebugDrawInterface, TestDebugDrawInterface, &SetDebugDrawInterface,
                                &GetDebugDrawInterface>>;
// Instantiates the typed test once for each pair in the list, so a further interface needs a stub
// and one more entry there.
TYPED_TEST_SUITE(InterfaceAccessors, AccessorPairs);

}  // namespace

TYPED_TEST(InterfaceAccessors, NullUntilSetAndReplacingLeavesThePreviousObjectAlone)
{
    using Pair = TypeParam;
    // This holds because the other test that installs a system interface clears it again; a
    // pointer left behind by an earlier test would fail here.
    EXPECT_EQ(Pair::Installed(), nullptr);

    // Declared before the object that writes to it, so it is still alive if the test ends early
    // and the unique_ptr deletes the stub.
    bool firstDestroyed = false;
    auto first = std::make_unique<typename Pair::Implementation>();
    first->witness.destroyed = &firstDestroyed;
    // A stack object that is installed later; its witness has no flag, and a setter that took
    // ownership could not legally delete it.
    typename Pair::Implementation second;

    Pair::Install(first.get());
    EXPECT_EQ(Pair::Installed(), first.get());
    // Replacing is the moment when an owning setter would delete the first object, so the flag is
    // read right after it.
    Pair::Install(&second);
    EXPECT_EQ(Pair::Installed(), &second);
    EXPECT_FALSE(firstDestroyed);
    // Clearing is checked apart from replacing, and it also removes the pointer to the stack
    // object before that object goes out of scope.
    Pair::Install(nullptr);
    EXPECT_EQ(Pair::Installed(), nullptr);
    EXPECT_FALSE(firstDestroyed);

    // Proves that the witness works: without this step, a flag that could not be set at all would
    // make the two checks above pass for nothing.
    first.reset();
    EXPECT_TRUE(firstDestroyed);
}

// Calls through the pointer that the getter returns, so the virtual call has to end in the stub
// and return its prefixed name.
TEST(SystemInterfaceAccess, CallsReachTheInstalledImplementation)
{
    TestSystemInterface system;
    SetSystemInterface(&system);
    EXPECT_EQ(GetSystemInterface()->FindDataFile("meshes/box.osgt"), "found/meshes/box.osgt");
    // The stub dies at the end of this scope, so the global pointer must be cleared first or it
    // would dangle into later tests.
    SetSystemInterface(nullptr);
}

// Covers values on both sides of the named phases: 0 lies below BEGAN, while 5 and 7 lie above
// ENDED, and all three must give UNKNOWN.
TEST(TouchPhase, NamesOfThePhases)
{
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "UNKNOWN"}, {1, "BEGAN"}, {2, "MOVED"}, {3, "STATIONARY"}, {4, "ENDED"}, {5, "UNKNOWN"}, {7, "UNKNOWN"},
    };
    for (const auto& [value, name] : cases)
    {
        // The number is streamed into the message, because a bare name mismatch would not tell
        // which of the three UNKNOWN cases failed.
        EXPECT_EQ(TouchPhase::ToString(static_cast<TouchPhase::e>(value)), name) << value;
    }
}

TEST(PlatformRecords, FieldsInTheirOrder)
{
    // The braces fill the fields by position. Neighbours of the same type get different values,
    // such as 1.5 and -2.0 for x and y, so exchanging two of them in the declaration would show
    // up. These floats are exact in binary, which makes plain equality sound.
    const TouchPoint touch{7u, 1.5f, -2.0f, 2u, TouchPhase::MOVED};
    EXPECT_EQ(touch.id, 7u);
    EXPECT_EQ(touch.x, 1.5f);
    EXPECT_EQ(touch.y, -2.0f);
    EXPECT_EQ(touch.tapCount, 2u);
    EXPECT_EQ(touch.phase, TouchPhase::MOVED);

    const WindowInterface::Intersection hit{osg::Vec3d(1.0, 2.0, 3.0), osg::Vec3f(0.0f, 0.0f, 1.0f), 42u};
    EXPECT_EQ(hit.position, osg::Vec3d(1.0, 2.0, 3.0));
    EXPECT_EQ(hit.normal, osg::Vec3f(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(hit.entity, 42u);
}

TEST(InputInterfaceAxes, IdsAreTheStringIdsOfTheirRecordedNames)
{
    const std::vector<std::pair<StringId, std::string>> axes = {
        {InputInterface::MouseXId, "MouseX"},
        {InputInterface::MouseYId, "MouseY"},
        {InputInterface::MouseXRawId, "MouseXRaw"},
        {InputInterface::MouseYRawId, "MouseYRaw"},
        {InputInterface::MouseDeltaXId, "MouseDeltaX"},
        {InputInterface::MouseDeltaYId, "MouseDeltaY"},
        {InputInterface::MouseDeltaXRawId, "MouseDeltaXRaw"},
        {InputInterface::MouseDeltaYRawId, "MouseDeltaYRaw"},
    };
    for (const auto& [id, name] : axes)
    {
        // The hash records nothing, so the reverse lookup shows what the library recorded itself.
        EXPECT_EQ(id, SIDHash(name)) << name;
        // Must return the full name, so an id with the right hash but no recorded text still
        // fails.
        EXPECT_EQ(GetStringFromSID(id), name);
    }
}

// The class is instantiated directly, so it has to stay concrete: a listener can override just the
// events it wants.
TEST(InputCallbackInterface, DefaultsHandleNothing)
{
    InputCallbackInterface listener;
    // Both values are passed because a default that merely returned its handled argument would
    // pass with false and fail with true.
    for (bool handled : {false, true})
    {
        EXPECT_FALSE(listener.KeyUp("a", handled, 0));
        EXPECT_FALSE(listener.KeyDown("a", handled, 0));
        EXPECT_FALSE(listener.MouseButtonUp(0, handled, 0));
        EXPECT_FALSE(listener.MouseButtonDown(1, handled, 0));
        EXPECT_FALSE(listener.MouseWheel(-1, handled, 0));
        EXPECT_FALSE(listener.MouseMove(0.5f, -0.5f, handled, 0));
    }
    // These two calls have no result to compare; they check that the default accepts both
    // directions.
    listener.MouseEnterLeave(true, 0);
    listener.MouseEnterLeave(false, 0);
}
