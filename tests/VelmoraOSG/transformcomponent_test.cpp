/*
 * Checks how the transform components take a matrix apart, change one part of it and put it
 * together again. The position-attitude kind must return scale, rotation and translation, the base
 * operations drop the scale, and the matrix kind edits its matrix in place. Most tests set a
 * matrix or one part, then read the other parts back through the getters, the properties or the
 * node. The last test goes through an entity manager to check how a lookup by the base type
 * reaches the derived kinds. Products follow the row-vector order of osg, so the leftmost factor
 * applies first.
 */
#include "bindingtest.h"

#include <VelmoraOSG/matrixtransformcomponent.h>
#include <VelmoraOSG/positionattitudetransformcomponent.h>
#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>

#include <osg/MatrixTransform>

#include <gtest/gtest.h>

using VelmoraOSG::MatrixTransformComponent;
using VelmoraOSG::PositionAttitudeTransformComponent;
using VelmoraOSG::TransformComponent;

namespace {

// Absolute tolerance for values that went through matrix or quaternion arithmetic; values that are
// merely stored and read back are compared exactly.
constexpr double kTolerance = 1e-9;

void ExpectNear(const osg::Vec3d& expected, const osg::Vec3d& actual)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(expected[axis], actual[axis], kTolerance) << "axis " << axis;
    }
}

void ExpectNear(const osg::Matrixd& expected, const osg::Matrixd& actual)
{
    for (int row = 0; row < 4; ++row)
    {
        for (int column = 0; column < 4; ++column)
        {
            EXPECT_NEAR(expected(row, column), actual(row, column), kTolerance) << row << "," << column;
        }
    }
}

// The same rotation, whatever sign the quaternion was given.
void ExpectSameRotation(const osg::Quat& expected, const osg::Quat& actual)
{
    // A quaternion and its negative describe one rotation, so a negative dot product flips the
    // actual one before comparing. For (0, 0, 0, 1) against (0, 0, 0, -1) the product is -1, the
    // sign becomes -1 and the elements agree.
    const double sign = expected.asVec4() * actual.asVec4() < 0 ? -1.0 : 1.0;
    for (int index = 0; index < 4; ++index)
    {
        EXPECT_NEAR(expected[index], sign * actual[index], kTolerance) << "element " << index;
    }
}

// The tilted axis makes all four quaternion elements non-zero and different, so a swapped axis or
// a transposed matrix shows up in the comparisons.
const osg::Quat kRotation(0.7, osg::Vec3d(1, 2, 3) / osg::Vec3d(1, 2, 3).length());
const osg::Vec3d kTranslation(5, -6, 7);

// A transform that keeps the base's matrix operations, as the camera does.
class PlainTransform : public TransformComponent
{
public:
    PlainTransform()
        : TransformComponent(new osg::MatrixTransform)
    {
    }
    osg::Vec3d GetTranslation() const override { return mTranslation; }
    void SetTranslation(const osg::Vec3d& translation) override { mTranslation = translation; }
    osg::Quat GetRotation() const override { return mRotation; }
    void SetRotation(const osg::Quat& rotation) override { mRotation = rotation; }

private:
    // The setters write only these fields and leave the osg node alone. There is no field for a
    // scale, so a scale in a matrix has nowhere to go in this class.
    osg::Vec3d mTranslation;
    osg::Quat mRotation;
};

}  // namespace

TEST(PositionAttitudeTransformComponent, StartsAtTheIdentity)
{
    PositionAttitudeTransformComponent transform;
    EXPECT_EQ(osg::Vec3d(1, 1, 1), transform.GetScale());
    EXPECT_EQ(osg::Vec3d(0, 0, 0), transform.GetTranslation());
    EXPECT_EQ(osg::Quat(0, 0, 0, 1), transform.GetRotation());
    // A default-constructed osg matrix is the identity.
    EXPECT_EQ(osg::Matrixd(), transform.GetMatrix());
    EXPECT_EQ(osg::Vec3d(1, 1, 1), transform.GetVec3d(PositionAttitudeTransformComponent::ScaleId));
    EXPECT_EQ("PositionAttitudeTransformComponent", transform.GetNode()->getName());
}

TEST(PositionAttitudeTransformComponent, MatrixRoundTripsScaleRotationAndTranslation)
{
    // The scale comes before the rotation here, so it stretches the object's own axes. Three
    // different factors reveal any mix-up between axes.
    const osg::Matrixd matrix =
        osg::Matrixd::scale(2, 3, 4) * osg::Matrixd::rotate(kRotation) * osg::Matrixd::translate(kTranslation);
    PositionAttitudeTransformComponent transform;
    transform.SetMatrix(matrix);

    ExpectNear(osg::Vec3d(2, 3, 4), transform.GetScale());
    ExpectSameRotation(kRotation, transform.GetRotation());
    ExpectNear(kTranslation, transform.GetTranslation());
    ExpectNear(matrix, transform.GetMatrix());
    // The properties read the node, which the matrix was written to.
    ExpectNear(kTranslation, transform.GetVec3d(PositionAttitudeTransformComponent::PositionId));
}

TEST(TransformComponent, DefaultMatrixOperationsDropTheScale)
{
    PlainTransform transform;
    // Without a scale the matrix must survive the round trip whole, which separates the loss
    // checked below from a fault in the rotation or translation.
    transform.SetMatrix(osg::Matrixd::rotate(kRotation) * osg::Matrixd::translate(kTranslation));
    ExpectSameRotation(kRotation, transform.GetRotation());
    ExpectNear(osg::Matrixd::rotate(kRotation) * osg::Matrixd::translate(kTranslation), transform.GetMatrix());

    transform.SetMatrix(osg::Matrixd::scale(2, 3, 4) * osg::Matrixd::rotate(kRotation) *
                        osg::Matrixd::translate(kTranslation));
    ExpectNear(kTranslation, transform.GetTranslation());
    ExpectNear(osg::Vec3d(1, 1, 1), transform.GetMatrix().getScale());
    EXPECT_EQ(osg::Vec3d(1, 1, 1), transform.GetScale());
}

TEST(MatrixTransformComponent, RotationReplacesTheScaleAndTranslationKeepsIt)
{
    MatrixTransformComponent transform;
    EXPECT_EQ("MatrixTransformComponent", transform.GetNode()->getName());
    transform.SetMatrix(osg::Matrixd::scale(2, 3, 4));

    // The translation goes first, while there is still a scale to lose. Setting the rotation
    // afterwards resets the scale to 1, so the reverse order could not show that a translation
    // preserves it.
    transform.SetTranslation(kTranslation);
    ExpectNear(osg::Vec3d(2, 3, 4), transform.GetScale());
    ExpectNear(kTranslation, transform.GetTranslation());

    // Rotation and scale share the upper 3x3 of the matrix. A new rotation replaces that whole
    // block, and only the translation row stays.
    transform.SetRotation(kRotation);
    ExpectNear(osg::Vec3d(1, 1, 1), transform.GetScale());
    ExpectSameRotation(kRotation, transform.GetRotation());
    ExpectNear(kTranslation, transform.GetTranslation());
}

// SetScale sets the absolute length of each column instead of multiplying the present scale. Going
// from (5, 6, 7) to (2, 3, 4) means factors of 2/5, 3/6 and 4/7, with rotation and translation
// unchanged.
TEST(MatrixTransformComponent, ScaleRescalesTheAxesAndKeepsTheRest)
{
    struct Case
    {
        const char* name;
        osg::Matrixd start;
        osg::Matrixd expected;
    };
    // Column i of the upper 3x3 is axis i's image scaled by the scale applied after the rotation.
    const osg::Matrixd rotation = osg::Matrixd::rotate(kRotation);
    const osg::Matrixd translation = osg::Matrixd::translate(kTranslation);
    // In the flattened case the y column is all zeros, so it has no direction to stretch and no
    // length to divide by. The expected result gives that axis back as (0, 3, 0), along its own
    // unit axis.
    const Case cases[] = {
        {"rotated and scaled", rotation * osg::Matrixd::scale(5, 6, 7) * translation,
         rotation * osg::Matrixd::scale(2, 3, 4) * translation},
        {"flattened axis", osg::Matrixd::scale(1, 0, 1) * translation, osg::Matrixd::scale(2, 3, 4) * translation},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        MatrixTransformComponent transform;
        transform.SetMatrix(testCase.start);
        transform.SetScale(osg::Vec3d(2, 3, 4));
        ExpectNear(osg::Vec3d(2, 3, 4), transform.GetScale());
        ExpectNear(testCase.expected, transform.GetMatrix());
    }
}

TEST(MatrixTransformComponent, MatrixPropertyReachesTheNode)
{
    MatrixTransformComponent transform;
    // The sixteen numbers run row by row, so the translation is in the last four: 5 -6 7 1.
    transform.SetString(MatrixTransformComponent::MatrixId,
                        "1 0 0 0 0 1 0 0 0 0 1 0 5 -6 7 1");
    ExpectNear(kTranslation, transform.GetMatrixTransform()->getMatrix().getTrans());

    // This overload takes a property id and writes through the property, yet the plain GetScale
    // must see the change too.
    transform.SetMatrix(MatrixTransformComponent::MatrixId, osg::Matrixd::scale(2, 2, 2));
    ExpectNear(osg::Vec3d(2, 2, 2), transform.GetScale());
    EXPECT_EQ(osg::Matrixd::scale(2, 2, 2), transform.GetMatrix(MatrixTransformComponent::MatrixId));
}

// Registers the system of the base transform type along with those of the two concrete kinds, so
// that the base type can be used in lookups.
class TransformSystemTest : public VelmoraTest::BindingTest
{
protected:
    TransformSystemTest()
    {
        Velmora::EntityManager& entityManager = GetEntityManager();
        entityManager.AddEntitySystem(*new VelmoraOSG::TransformSystem(entityManager));
        entityManager.AddEntitySystem(*new VelmoraOSG::MatrixTransformSystem(entityManager));
        entityManager.AddEntitySystem(*new VelmoraOSG::PositionAttitudeTransformSystem(entityManager));
    }

    Velmora::EntityId CreateEntity()
    {
        Velmora::Entity* entity = nullptr;
        GetEntityManager().CreateEntity(entity);
        return entity->GetId();
    }
};

TEST_F(TransformSystemTest, TransformIsOnlyFoundThroughItsDerivedKinds)
{
    Velmora::EntityManager& entityManager = GetEntityManager();
    const Velmora::EntityId id = CreateEntity();
    // Starts as null so that the check after the refused creation can tell that no component was
    // handed out.
    Velmora::Component* component = nullptr;
    EXPECT_FALSE(entityManager.CreateComponent(id, TransformComponent::TYPE, component));
    EXPECT_EQ(nullptr, component);

    Velmora::Component* matrix = nullptr;
    entityManager.CreateComponent(id, MatrixTransformComponent::TYPE, matrix);
    // The second kind goes on an entity of its own, so each lookup by the base type has just one
    // transform to find.
    const Velmora::EntityId other = CreateEntity();
    Velmora::Component* positionAttitude = nullptr;
    entityManager.CreateComponent(other, PositionAttitudeTransformComponent::TYPE, positionAttitude);

    EXPECT_TRUE(entityManager.GetComponent(id, TransformComponent::TYPE, component, true));
    EXPECT_EQ(matrix, component);
    EXPECT_TRUE(entityManager.GetComponent(other, TransformComponent::TYPE, component, true));
    EXPECT_EQ(positionAttitude, component);
    // With the last argument false only the exact type counts, so the matrix transform on this
    // entity is no match for the base type.
    EXPECT_FALSE(entityManager.GetComponent(id, TransformComponent::TYPE, component, false));
}
