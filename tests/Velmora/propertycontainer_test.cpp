/*
 * Checks that a property container maps ids to members it does not own, forwards typed reads and
 * writes to them, and announces each typed set through a virtual hook. Most tests register member
 * properties in a small subclass, call the container by id, then compare the stored values, the
 * hook's record and the log output. A log capture sees only what is logged after its construction,
 * so where it is declared decides which calls a test accounts for. The later tests try the
 * inherited group operations, which must be refused because they would replace or delete members.
 */
#include <Velmora/propertycontainer.h>

#include <Velmora/dynamicproperty.h>
#include <Velmora/stringid.h>

#include "logcapture.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Velmora;
using VelmoraTest::LogCapture;

namespace {

// A container with members of several kinds that records its hooks.
class Sample : public PropertyContainer
{
public:
    // The ids are shared constants so that tests, and other containers such as the InitFrom
    // source, can address the same entries.
    static const StringId CountId;
    static const StringId SpeedId;
    static const StringId PositionId;
    static const StringId LabelId;

    Sample()
        : mCount(0)
        , mSpeed(1.5f)
        , mLabel("none")
    {
        // Register receives the address of a member, so the entry and the member are one object
        // and a change to either is seen through both. Members are destroyed before the
        // PropertyContainer base, so the base destructor must not dereference these pointers.
        Register(CountId, &mCount);
        Register(SpeedId, &mSpeed);
        Register(PositionId, &mPosition);
        Register(LabelId, &mLabel);
    }

    // Reads the property at the moment of the call, so an entry such as "Count=5" proves that the
    // new value was stored before the hook ran.
    void OnPropertyChanged(StringId id, Property& property) override
    {
        changes.push_back(GetStringFromSID(id) + "=" + property.StringValue());
    }
    void Finished() override { ++finished; }

    IntProperty mCount;
    FloatProperty mSpeed;
    Vec3Property mPosition;
    StringProperty mLabel;
    std::vector<std::string> changes;
    int finished = 0;
};

const StringId Sample::CountId = SID("Count");
const StringId Sample::SpeedId = SID("Speed");
const StringId Sample::PositionId = SID("Position");
const StringId Sample::LabelId = SID("Label");

using Changes = std::vector<std::string>;

}  // namespace

TEST(PropertyContainer, EmptyContainer)
{
    // Started before the containers exist, so construction, the queries and InitFrom between two
    // empty containers must all stay silent.
    LogCapture capture;
    PropertyContainer first;
    PropertyContainer second;
    EXPECT_TRUE(first.Empty());
    EXPECT_TRUE(first.GroupValue().empty());
    first.InitFrom(second);
    EXPECT_TRUE(capture.Records().empty());
    EXPECT_EQ(first.GetDataType(), DataType::GROUP);
    EXPECT_EQ(first.StringValue(), "Group");
}

TEST(PropertyContainer, TypedSettersSetThenNotifyOnce)
{
    Sample sample;
    sample.SetInt(Sample::CountId, 5);
    EXPECT_EQ(sample.GetInt(Sample::CountId), 5);
    EXPECT_EQ(sample.GetString(Sample::CountId), "5");
    // Comparing the whole vector checks the number of notifications as well as their text: a
    // second announcement of the same set would fail here.
    EXPECT_EQ(sample.changes, Changes{"Count=5"});

    sample.changes.clear();
    sample.SetString(Sample::PositionId, "1 2 3");
    sample.SetString(Sample::PositionId, "7");  // too few numbers: unchanged, still announced
    EXPECT_EQ(sample.GetVec3(Sample::PositionId), osg::Vec3f(1, 2, 3));
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    EXPECT_EQ(sample.changes, (Changes{"Position=1.0000000000 2.0000000000 3.0000000000",
                                       "Position=1.0000000000 2.0000000000 3.0000000000"}));

    // Created only now, so that the expected list holds just the warning from the next set and
    // nothing from the earlier ones.
    LogCapture capture;
    sample.changes.clear();
    sample.SetFloat(Sample::CountId, 2.9f);  // the int property warns and truncates
    EXPECT_EQ(sample.GetInt(Sample::CountId), 2);
    EXPECT_EQ(capture.Texts(), Changes{"Setting int property from float value!"});
    sample.SetBool(Sample::LabelId, true);   // refused by the string property, announced all the same
    EXPECT_EQ(sample.GetString(Sample::LabelId), "none");
    EXPECT_EQ(sample.changes, (Changes{"Count=2", "Label=none"}));
}

// A setter whose announcement runs a handler that deletes the container (a component whose
// entity is killed): the typed setter tells a container only while it is there.
TEST(PropertyContainer, ATypedSetterTellsNoContainerItsSetterDeleted)
{
    class Doomed : public PropertyContainer
    {
    public:
        Doomed()
            : mFate(DynamicIntProperty::SetValueCB(this, &Doomed::SetFate), DynamicIntProperty::GetValueCB(this, &Doomed::GetFate))
        {
            Register(SID("Fate"), &mFate);
        }
        void OnPropertyChanged(StringId, Property&) override { ++Changes(); }
        // The count lives in a function static because it must be readable after the object is
        // gone, and a local class cannot have static data members.
        static int& Changes()
        {
            static int changes = 0;
            return changes;
        }

    private:
        void SetFate(int fate)
        {
            mValue = fate;
            if (fate != 0)
            {
                // Destroys mFate too, while its own callback is still running. Once this returns,
                // neither the property nor the typed setter may touch the object, and the object
                // must have come from new.
                delete this;
            }
        }
        int GetFate() const { return mValue; }
        DynamicIntProperty mFate;
        int mValue = 0;
    };
    // The control case: fate 0 leaves the object alive, so the hook runs and the count becomes 1.
    // The second object deletes itself on fate 1, and the count staying at 1 shows that its hook
    // was not called.
    auto* kept = new Doomed;
    kept->SetInt(SID("Fate"), 0);
    EXPECT_EQ(Doomed::Changes(), 1);
    delete kept;
    (new Doomed)->SetInt(SID("Fate"), 1);
    EXPECT_EQ(Doomed::Changes(), 1);
}

TEST(PropertyContainer, EveryTypedAccessorReachesItsKind)
{
    struct Everything : PropertyContainer
    {
        Everything()
        {
            int index = 0;
            // The position in this list determines the id: array becomes "p0", flag "p1", and so
            // on up to vec4d as "p16". The numbers passed to key() below depend on this order, so
            // a new kind belongs at the end.
            for (Property* property : std::initializer_list<Property*>{
                     &array, &flag, &real, &single, &group, &integer, &matrix, &quat, &text, &id, &unsigned32,
                     &vec2, &vec3, &vec4, &vec2d, &vec3d, &vec4d})
            {
                Register(SID("p" + std::to_string(index++)), property);
            }
        }
        ArrayProperty array;
        BoolProperty flag;
        DoubleProperty real;
        FloatProperty single;
        GroupProperty group;
        IntProperty integer;
        MatrixProperty matrix;
        QuatProperty quat;
        StringProperty text;
        StringIdProperty id;
        UIntProperty unsigned32;
        Vec2Property vec2;
        Vec3Property vec3;
        Vec4Property vec4;
        Vec2dProperty vec2d;
        Vec3dProperty vec3d;
        Vec4dProperty vec4d;
    } all;
    const auto key = [](int index) { return SID("p" + std::to_string(index)); };
    LogCapture capture;
    // Lives on the stack and is passed to both the array and the group, so neither may take
    // ownership of it.
    IntProperty element(4);
    all.SetArray(key(0), PropertyVector{&element});
    all.SetBool(key(1), true);
    all.SetDouble(key(2), 0.25);
    all.SetFloat(key(3), 0.5f);
    all.SetGroup(key(4), PropertyMap{{SID("e"), &element}});
    all.SetInt(key(5), -3);
    all.SetMatrix(key(6), osg::Matrixd::translate(1, 2, 3));
    all.SetQuat(key(7), osg::Quat(0, 0, 1, 0));
    all.SetString(key(8), "text");
    all.SetStringId(key(9), SID("name"));
    all.SetUInt(key(10), 7u);
    all.SetVec2(key(11), osg::Vec2f(1, 2));
    all.SetVec3(key(12), osg::Vec3f(1, 2, 3));
    all.SetVec4(key(13), osg::Vec4f(1, 2, 3, 4));
    all.SetVec2d(key(14), osg::Vec2d(5, 6));
    all.SetVec3d(key(15), osg::Vec3d(5, 6, 7));
    all.SetVec4d(key(16), osg::Vec4d(5, 6, 7, 8));
    // Silence shows that each setter met a property of its own kind; a mismatch such as SetFloat
    // on an int property would have logged a warning.
    EXPECT_TRUE(capture.Records().empty());

    ASSERT_EQ(all.GetArray(key(0)).size(), 1u);
    // A different address means the array holds its own copy of the element rather than the
    // caller's pointer.
    EXPECT_NE(all.GetArray(key(0))[0], &element);
    EXPECT_TRUE(all.GetBool(key(1)));
    EXPECT_EQ(all.GetDouble(key(2)), 0.25);
    EXPECT_EQ(all.GetFloat(key(3)), 0.5f);
    EXPECT_EQ(all.GetGroup(key(4)).size(), 1u);
    EXPECT_EQ(all.GetInt(key(5)), -3);
    EXPECT_EQ(all.GetMatrix(key(6)), osg::Matrixd::translate(1, 2, 3));
    EXPECT_EQ(all.GetQuat(key(7)), osg::Quat(0, 0, 1, 0));
    EXPECT_EQ(all.GetString(key(8)), "text");
    EXPECT_EQ(all.GetStringId(key(9)), SID("name"));
    EXPECT_EQ(all.GetUInt(key(10)), 7u);
    EXPECT_EQ(all.GetVec2(key(11)), osg::Vec2f(1, 2));
    EXPECT_EQ(all.GetVec3(key(12)), osg::Vec3f(1, 2, 3));
    EXPECT_EQ(all.GetVec4(key(13)), osg::Vec4f(1, 2, 3, 4));
    EXPECT_EQ(all.GetVec2d(key(14)), osg::Vec2d(5, 6));
    EXPECT_EQ(all.GetVec3d(key(15)), osg::Vec3d(5, 6, 7));
    EXPECT_EQ(all.GetVec4d(key(16)), osg::Vec4d(5, 6, 7, 8));
}

TEST(PropertyContainer, UnregisteredIdsAreReportedAndGiveNeutralValues)
{
    LogCapture capture;
    Sample sample;
    const StringId missing = SID("Missing");
    sample.SetInt(missing, 3);
    EXPECT_EQ(sample.GetInt(missing), 0);
    EXPECT_EQ(sample.GetString(missing), "");
    // The neutral quaternion is the identity rotation, with w equal to 1, not four zeros.
    EXPECT_EQ(sample.GetQuat(missing), osg::Quat(0, 0, 0, 1));
    EXPECT_TRUE(sample.GetMatrix(missing).isIdentity());
    EXPECT_TRUE(sample.changes.empty());
    // One report for each of the five calls above, the set and the four gets, so a failed lookup
    // is logged once and reading is no quieter than writing.
    ASSERT_EQ(capture.Records().size(), 5u);
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "propertycontainer", "SetInt",
                            "PropertyContainer has no property named Missing"));
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "propertycontainer", "GetQuat",
                            "PropertyContainer has no property named Missing"));
}

TEST(PropertyContainer, InitFromCopiesMatchingIdsAndReportsTheRest)
{
    struct Other : PropertyContainer
    {
        Other()
            : count(9)
            , extra(true)
        {
            Register(Sample::CountId, &count);
            Register(SID("Extra"), &extra);
            Register(Sample::SpeedId, &speed);
        }
        IntProperty count;
        BoolProperty extra;
        // Deliberately an int under an id that Sample registers as a float, so the copy has to
        // convert between kinds.
        IntProperty speed{4};
    } other;
    Sample sample;
    LogCapture capture;
    // Walks three source entries: Count is copied, Extra has no counterpart and is logged, and
    // Speed is converted. Position and Label are absent from the source and keep their values.
    sample.InitFrom(other);
    EXPECT_EQ(sample.GetInt(Sample::CountId), 9);
    EXPECT_EQ(sample.GetFloat(Sample::SpeedId), 4.0f);  // a float property takes an int's value
    EXPECT_EQ(sample.GetString(Sample::LabelId), "none");
    EXPECT_EQ(capture.Texts(), Changes{"Error in InitFrom: PropertyContainer has no property named Extra"});
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "propertycontainer", "InitFrom",
                            "Error in InitFrom: PropertyContainer has no property named Extra"));
    // InitFrom is a bulk copy that bypasses both hooks, unlike the typed setters, so subclasses
    // get no notice of the values it changed.
    EXPECT_TRUE(sample.changes.empty());
    EXPECT_EQ(sample.finished, 0);
}

TEST(PropertyContainer, OwnsNothingAndRefusesGroupOperationsThatWouldDeleteMembers)
{
    auto sample = std::make_unique<Sample>();
    IntProperty spare(1);
    LogCapture capture;
    GroupProperty other;
    other.Add(Sample::CountId, new IntProperty(8));

    // A stack object: if Add accepted it as an owned property, a later delete would hit memory
    // that never came from new.
    IntProperty refused(2);
    sample->Add(Sample::CountId, &refused);
    sample->Set(other.GroupValue());
    sample->SetGroup(other.GroupValue());
    EXPECT_FALSE(sample->SetFrom(other));
    // Assignment needs a base reference because Sample's implicit copy assignment hides the
    // inherited operator=, which accepts a group.
    PropertyContainer& container = *sample;
    container += other;
    container = other;
    // One record for each refused call: Add, Set, SetGroup, SetFrom, += and =.
    EXPECT_EQ(capture.Records().size(), 6u);
    EXPECT_EQ(sample->Get(Sample::CountId), &sample->mCount);
    EXPECT_EQ(sample->GetInt(Sample::CountId), 0);

    // Registering over an id replaces the pointer and deletes nothing.
    sample->Register(Sample::CountId, &spare);
    EXPECT_EQ(sample->Get(Sample::CountId), &spare);

    std::unique_ptr<Property> clone(sample->Clone());
    EXPECT_EQ(clone->GetDataType(), DataType::GROUP);
    // The clone is a plain group, not a container.
    EXPECT_NE(dynamic_cast<GroupProperty*>(clone.get()), nullptr);
    EXPECT_EQ(dynamic_cast<PropertyContainer*>(clone.get()), nullptr);
    EXPECT_FALSE(*clone == *sample);
    // Still four entries, because registering spare reused the Count id instead of adding a fifth.
    EXPECT_EQ(clone->GroupValue().size(), 4u);
    // Destroying the clone first shows that its entries are separate: the sample's members are
    // still used below.
    clone.reset();

    sample->Clear();
    EXPECT_TRUE(sample->Empty());
    EXPECT_EQ(sample->mLabel.StringValue(), "none");
    sample.reset();  // members are destroyed by the object alone (checked by the address sanitizer)
    EXPECT_EQ(spare.IntValue(), 1);
}

TEST(PropertyContainer, GroupOperationsReachedThroughTheBaseClassAreRefusedToo)
{
    Sample sample;
    GroupProperty other;
    other.Add(Sample::CountId, new IntProperty(8));
    IntProperty refused(2);
    LogCapture capture;

    // Through this reference the static type is GroupProperty, so the refusals must be resolved at
    // run time, the assignment operator included.
    GroupProperty& group = sample;
    group.Add(Sample::CountId, &refused);
    group.Set(other.GroupValue());
    group.SetGroup(other.GroupValue());
    EXPECT_FALSE(group.SetFrom(other));
    group += other;
    group = other;
    Changes expected;
    // The names follow the order of the calls above, since the captured texts are compared as a
    // sequence.
    for (const char* operation : {"Add", "Set", "SetGroup", "SetFrom", "operator+=", "operator="})
    {
        expected.push_back(std::string("PropertyContainer does not own its properties; ") + operation +
                           " is not supported");
    }
    EXPECT_EQ(capture.Texts(), expected);
    EXPECT_EQ(sample.Get(Sample::CountId), &sample.mCount);
    EXPECT_EQ(sample.GetInt(Sample::CountId), 0);
    // The rejected argument is left untouched as well, neither modified nor deleted.
    EXPECT_EQ(refused.IntValue(), 2);

    // Clear lets go of the members without deleting them (checked by the address sanitizer).
    group.Clear();
    EXPECT_TRUE(sample.Empty());
    EXPECT_EQ(sample.mLabel.StringValue(), "none");
}
