/*
 * Checks how a ScriptAccessor keeps functions under names, lists them and calls them for a caller
 * that knows just the name. ScriptedSystem registers its own member functions as delegates; a call
 * then runs from CallScriptedMethod through the delegate back into the system, which records the
 * name, the address of the argument vector and the result it made. The tests compare those records
 * with what the caller passed in and got back. Results are created with new and belong to the
 * caller.
 */
#include <Velmora/property.h>
#include <Velmora/scriptaccessor.h>

#include "logcapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Velmora;
using VelmoraTest::LogCapture;

namespace {

// A result kind carrying only the name of the function that made it.
class NamedResult : public Property
{
public:
    explicit NamedResult(std::string maker)
        : mMaker(std::move(maker))
    {
    }
    DataType::e GetDataType() const override { return DataType::STRING; }
    Property* Clone() const override { return new NamedResult(mMaker); }
    bool SetFrom(const Property&) override { return false; }
    // Not even equal to itself, so the tests compare results by address or by StringValue.
    bool operator==(const Property&) const override { return false; }
    std::string StringValue() const override { return mMaker; }
    void SetString(const std::string&) override {}

private:
    std::string mMaker;
};

// Stands for an entity system: the accessor is its second base, behind a polymorphic first one.
class SystemBase
{
public:
    virtual ~SystemBase() = default;
};

// Registers its functions like a system does and records every call it receives.
class ScriptedSystem : public SystemBase, public ScriptAccessor
{
public:
    Property* Create(const std::vector<const Property*>& arguments)
    {
        Record("create", arguments);
        mLastResult = new NamedResult("create");
        return mLastResult;
    }

    Property* Replacement(const std::vector<const Property*>& arguments)
    {
        Record("replacement", arguments);
        mLastResult = new NamedResult("replacement");
        return mLastResult;
    }

    Property* Nothing(const std::vector<const Property*>& arguments)
    {
        Record("nothing", arguments);
        return nullptr;
    }

    std::vector<std::string> mCalls;
    // Address of the caller's vector, kept for comparison. After a call with a temporary such as
    // {} it points to a vector that is gone, so it must not be read through.
    const std::vector<const Property*>* mLastArguments = nullptr;
    // Not owned: the unique_ptr around the call's result deletes the object. A call to the
    // function Nothing leaves this field unchanged.
    Property* mLastResult = nullptr;

private:
    void Record(const std::string& name, const std::vector<const Property*>& arguments)
    {
        mCalls.push_back(name);
        mLastArguments = &arguments;
    }
};

// The delegate holds the plain address of the system, so the system must outlive its
// registrations; here they end together, since the system is itself the accessor.
ScriptMethodDelegate Bind(ScriptedSystem& system, Property* (ScriptedSystem::*method)(const std::vector<const Property*>&))
{
    return fastdelegate::MakeDelegate(&system, method);
}

// Taking the vector by value lets a test hand in earlier contents and see whether GetMethodNames
// appends to them or clears them.
std::vector<std::string> NamesAfter(const ScriptAccessor& accessor, std::vector<std::string> names)
{
    accessor.GetMethodNames(names);
    return names;
}

}  // namespace

TEST(ScriptAccessor, NewAccessorHasNoFunctions)
{
    LogCapture log;
    ScriptedSystem system;

    EXPECT_EQ(NamesAfter(system, {"kept"}), (std::vector<std::string>{"kept"}));
    for (const std::string name : {"", "create", "getByName"})
    {
        EXPECT_EQ(system.CallScriptedMethod(name, {}), nullptr) << name;
    }
    EXPECT_TRUE(log.Records().empty());
}

TEST(ScriptAccessor, NamesAreAppendedInByteOrderBehindWhatTheVectorHeld)
{
    ScriptedSystem system;
    for (const std::string name : {"b", "a", "B", "getByName", "get"})
    {
        system.AddScriptedMethod(name, Bind(system, &ScriptedSystem::Create));
    }

    // 'B' is 0x42 and 'a' is 0x61, so capitals sort first, and "get" precedes "getByName" as its
    // prefix. "z" and "A" keep their places because just the appended part is in order.
    EXPECT_EQ(NamesAfter(system, {"z", "A"}), (std::vector<std::string>{"z", "A", "B", "a", "b", "get", "getByName"}));
    EXPECT_TRUE(system.mCalls.empty()) << "registering calls nothing";
}

TEST(ScriptAccessor, SecondRegistrationUnderANameReplacesTheFirst)
{
    LogCapture log;
    ScriptedSystem system;
    system.AddScriptedMethod("create", Bind(system, &ScriptedSystem::Create));
    system.AddScriptedMethod("create", Bind(system, &ScriptedSystem::Replacement));

    EXPECT_EQ(NamesAfter(system, {}), (std::vector<std::string>{"create"}));
    std::unique_ptr<Property> result(system.CallScriptedMethod("create", {}));
    EXPECT_EQ(system.mCalls, (std::vector<std::string>{"replacement"}));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->StringValue(), "replacement");
    EXPECT_TRUE(log.Records().empty());
}

TEST(ScriptAccessor, CallHandsTheArgumentsOverAndReturnsExactlyTheFunctionsResult)
{
    ScriptedSystem system;
    system.AddScriptedMethod("create", Bind(system, &ScriptedSystem::Create));
    system.AddScriptedMethod("nothing", Bind(system, &ScriptedSystem::Nothing));
    const NamedResult first("first");
    const NamedResult second("second");
    const std::vector<const Property*> arguments = {&first, &second};

    std::unique_ptr<Property> result(system.CallScriptedMethod("create", arguments));
    EXPECT_EQ(result.get(), system.mLastResult);
    EXPECT_EQ(system.mLastArguments, &arguments) << "the caller's vector itself, not a copy";

    EXPECT_EQ(system.CallScriptedMethod("nothing", arguments), nullptr);
    EXPECT_EQ(system.mCalls, (std::vector<std::string>{"create", "nothing"}));

    EXPECT_EQ(system.CallScriptedMethod("Create", arguments), nullptr) << "names are case-sensitive";
    EXPECT_EQ(system.CallScriptedMethod("creat", arguments), nullptr);
    EXPECT_EQ(system.mCalls.size(), 2u) << "an unknown name calls nothing";
}

TEST(ScriptAccessor, ReachedFromTheSystemByCastAndDeletedThroughIt)
{
    SystemBase* system = new ScriptedSystem;
    // SystemBase and ScriptAccessor are unrelated types, so getting from one to the other takes a
    // run-time cast through the whole object, which needs the first base to be polymorphic.
    ScriptAccessor* accessor = dynamic_cast<ScriptAccessor*>(system);
    ASSERT_NE(accessor, nullptr);

    accessor->AddScriptedMethod("nothing", Bind(*static_cast<ScriptedSystem*>(system), &ScriptedSystem::Nothing));
    EXPECT_EQ(accessor->CallScriptedMethod("nothing", {}), nullptr);
    EXPECT_EQ(static_cast<ScriptedSystem*>(system)->mCalls.size(), 1u);

    // Frees the whole ScriptedSystem through its second base, which needs a virtual destructor in
    // ScriptAccessor. The system pointer dangles afterwards.
    delete accessor;
}
