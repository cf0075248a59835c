/*
 * Shows an interactive dragger in a layer of the scene and turns its motion into changes of an
 * entity's transform. The component builds the dragger by type id and wraps it in a container
 * under an attach point. Each cull computes a placement from the transform's bound and hands it
 * over under a mutex; the update and event traversals then give it to the dragger, so picking
 * matches the picture. Motion commands reach a callback that writes the transform's matrix.
 * Callback and container look the transform up on each use, and the system releases both when that
 * transform is deleted.
 */
#include <VelmoraOSG/manipulatorcomponent.h>

#include "nametable.h"

#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/log.h>
#include <Velmora/stringid.h>

#include <osg/BoundingSphere>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/LineWidth>
#include <osg/NodeCallback>
#include <osg/PolygonMode>
#include <osg/Quat>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osg/StateSet>
#include <osg/Transform>
#include <osgGA/EventVisitor>
#include <osgManipulator/Command>
#include <osgManipulator/Scale1DDragger>
#include <osgManipulator/TabBoxDragger>
#include <osgManipulator/TabBoxTrackballDragger>
#include <osgManipulator/TabPlaneDragger>
#include <osgManipulator/TabPlaneTrackballDragger>
#include <osgManipulator/Translate1DDragger>
#include <osgManipulator/Translate2DDragger>
#include <osgManipulator/TranslateAxisDragger>
#include <osgUtil/CullVisitor>
#include <osgViewer/View>
#include <osgViewer/ViewerBase>

#include <algorithm>
#include <initializer_list>

namespace VelmoraOSG {

const Velmora::ComponentType ManipulatorComponent::TYPE = Velmora::SID("Manipulator");
const Velmora::StringId ManipulatorComponent::LayerId = Velmora::SID("Layer");
const Velmora::StringId ManipulatorComponent::DraggerTypeId = Velmora::SID("DraggerType");
const Velmora::StringId ManipulatorComponent::OffsetFromStartId = Velmora::SID("OffsetFromStart");
const Velmora::StringId ManipulatorComponent::UseLocalCoordsId = Velmora::SID("UseLocalCoords");
const Velmora::StringId ManipulatorComponent::KeepSizeConstantId = Velmora::SID("KeepSizeConstant");
const Velmora::StringId ManipulatorComponent::PivotAtBottomId = Velmora::SID("PivotAtBottom");

// These ids are the keys of the table in DraggerMakers; SetDraggerType logs an error for an id
// that has no entry there.
const Velmora::StringId ManipulatorComponent::TabPlaneDraggerId = Velmora::SID("TabPlaneDragger");
const Velmora::StringId ManipulatorComponent::TabPlaneTrackballDraggerId = Velmora::SID("TabPlaneTrackballDragger");
const Velmora::StringId ManipulatorComponent::TabBoxTrackballDraggerId = Velmora::SID("TabBoxTrackballDragger");
const Velmora::StringId ManipulatorComponent::TrackballDraggerId = Velmora::SID("TrackballDragger");
const Velmora::StringId ManipulatorComponent::Translate1DDraggerId = Velmora::SID("Translate1DDragger");
const Velmora::StringId ManipulatorComponent::Translate2DDraggerId = Velmora::SID("Translate2DDragger");
const Velmora::StringId ManipulatorComponent::TranslateAxisDraggerId = Velmora::SID("TranslateAxisDragger");
const Velmora::StringId ManipulatorComponent::TabBoxDraggerId = Velmora::SID("TabBoxDragger");
const Velmora::StringId ManipulatorComponent::TerrainTranslateDraggerId = Velmora::SID("TerrainTranslateDragger");
const Velmora::StringId ManipulatorComponent::ScaleDraggerId = Velmora::SID("ScaleDragger");

// Has the same value as ManipulatorComponent::TYPE, the id by which OnAddedToEntity looks up the
// system.
const Velmora::ComponentType ManipulatorSystem::TYPE = Velmora::SID("Manipulator");
const Velmora::StringId ManipulatorSystem::UseLocalCoordsId = Velmora::SID("UseLocalCoords");
const Velmora::StringId ManipulatorSystem::UseGroundClampingId = Velmora::SID("UseGroundClamping");

namespace {

// The manipulator bit is needed for picking, since FinishComposite narrows the intersection mask
// to it; a handle without the bit could not be hit.
constexpr unsigned HandleNodeMask = NodeMaskManipulator | NodeMaskVisible;
constexpr float LineWidth = 5.0f;
constexpr unsigned DraggerRenderBin = 80;
// Radius of the sphere whose pixel size sizes a dragger of constant screen size.
constexpr float PixelSizeRadius = 0.48f;

// The left-button filter of the binding's composite draggers: a press of another button is
// refused; every other event goes to the handles as the toolkit hands it on.
bool HandleLeftPressOnly(osgManipulator::CompositeDragger& dragger, const osgManipulator::PointerInfo& pointer,
                         const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action)
{
    if (event.getEventType() == osgGA::GUIEventAdapter::PUSH &&
        event.getButton() != osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON)
    {
        return false;
    }
    // The qualified name bypasses virtual dispatch. The draggers' own handle overrides call this
    // function, so a plain dragger.handle would recurse without end.
    return dragger.osgManipulator::CompositeDragger::handle(pointer, event, action);
}

// A geode with one geometry drawing the vertices as a primitive of the mode.
osg::Geode* MakeLines(GLenum mode, const std::initializer_list<osg::Vec3f>& vertices)
{
    auto* geometry = new osg::Geometry;
    geometry->setVertexArray(new osg::Vec3Array(vertices.begin(), vertices.end()));
    geometry->addPrimitiveSet(new osg::DrawArrays(mode, 0, static_cast<GLsizei>(vertices.size())));
    auto* geode = new osg::Geode;
    geode->addDrawable(geometry);
    // Nothing holds a reference to the geode yet: the caller has to give it to a parent, which
    // then owns it.
    return geode;
}

// A shape drawable that is picked but never drawn.
osg::ShapeDrawable* MakePickOnly(osg::Shape* shape)
{
    auto* drawable = new osg::ShapeDrawable(shape);
    // The toolkit does this with a cull callback, which intersection traversals do not consult, so
    // the shape can still be hit.
    osgManipulator::setDrawableToAlwaysCull(*drawable);
    return drawable;
}

void SetLineState(osg::Node& node)
{
    osg::StateSet* state = node.getOrCreateStateSet();
    // MakeLines supplies no normals, so with lighting on the shade of the lines would depend on
    // whatever normal was set last.
    state->setAttributeAndModes(new osg::LineWidth(LineWidth), osg::StateAttribute::ON);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
}

// Hands the composite's parent to its handles, lets them pick with the manipulator bit only and
// turns lighting off.
void FinishComposite(osgManipulator::CompositeDragger& dragger)
{
    // Runs after the handles were added, because the composite passes these values on to the
    // handles it has at that moment. A handle dispatches its commands through its parent dragger,
    // which is how a callback registered on the composite hears about motion of each handle.
    dragger.setParentDragger(dragger.getParentDragger());
    dragger.setIntersectionMask(NodeMaskManipulator);
    dragger.getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
}

template <typename Handle>
void AddHandle(osgManipulator::CompositeDragger& dragger, const osg::ref_ptr<Handle>& handle)
{
    // Both calls are needed: addChild puts the handle in the scene graph and keeps it alive, while
    // addDragger puts it in the list that the composite offers events to.
    dragger.addChild(handle.get());
    dragger.addDragger(handle.get());
}

using DraggerMaker = osgManipulator::Dragger* (*)();

template <typename Dragger>
osgManipulator::Dragger* MakeDragger()
{
    // Returned as the base type so that every instantiation matches DraggerMaker and fits in the
    // table.
    return new Dragger;
}

const NameTable<DraggerMaker>& DraggerMakers()
{
    using Component = ManipulatorComponent;
    // Built on the first call and shared from then on. Creation and DraggerTypeNames both read it,
    // so a new entry shows up in both. The plane dragger has a lambda because MakeDragger passes
    // no constructor argument.
    static const NameTable<DraggerMaker> makers = {
        {Component::TabPlaneDraggerId,
         []() -> osgManipulator::Dragger* { return new osgManipulator::TabPlaneDragger(20.0f); }},
        {Component::TabPlaneTrackballDraggerId, &MakeDragger<osgManipulator::TabPlaneTrackballDragger>},
        {Component::TabBoxTrackballDraggerId, &MakeDragger<osgManipulator::TabBoxTrackballDragger>},
        {Component::TrackballDraggerId, &MakeDragger<TrackballDragger>},
        {Component::Translate1DDraggerId, &MakeDragger<osgManipulator::Translate1DDragger>},
        {Component::Translate2DDraggerId, &MakeDragger<osgManipulator::Translate2DDragger>},
        {Component::TranslateAxisDraggerId, &MakeDragger<osgManipulator::TranslateAxisDragger>},
        {Component::TabBoxDraggerId, &MakeDragger<osgManipulator::TabBoxDragger>},
        {Component::TerrainTranslateDraggerId, &MakeDragger<TerrainTranslateDragger>},
        {Component::ScaleDraggerId, &MakeDragger<ScaleDragger>}};
    return makers;
}

osgManipulator::Dragger* CreateDragger(Velmora::StringId type)
{
    DraggerMaker maker = nullptr;
    // Null stands for a type that is not in the table. A dragger comes back without a reference,
    // so the caller must take one at once, as SetDraggerType does with its ref_ptr.
    return DraggerMakers().Find(type, maker) ? maker() : nullptr;
}

LayerAttachPointComponent* FindAttachPoint(Velmora::Entity& entity, Velmora::StringId name)
{
    // The cast gives null for a missing system as well as for one of another class, so callers see
    // a single result, null, for every way the lookup can fail.
    auto* system = dynamic_cast<LayerAttachPointSystem*>(
        entity.GetEntityManager().GetEntitySystem(LayerAttachPointComponent::TYPE));
    LayerAttachPointComponent* point = nullptr;
    if (system == nullptr || !system->GetByName(name, point))
    {
        return nullptr;
    }
    return point;
}

}  // namespace

// --- TerrainTranslateDragger

TerrainTranslateDragger::TerrainTranslateDragger()
{
    // All three axis handles are built to slide along z from 0 to 1; setupDefaultGeometry later
    // turns two of them onto x and y. The loop runs over the addresses of the members, so the
    // assignment reaches the members and not copies.
    for (osg::ref_ptr<osgManipulator::Translate1DDragger>* handle : {&mXDragger, &mYDragger, &mZDragger})
    {
        *handle = new osgManipulator::Translate1DDragger(osg::Vec3d(0.0, 0.0, 0.0), osg::Vec3d(0.0, 0.0, 1.0));
        AddHandle(*this, *handle);
    }
    // The plane (0, 0, 1, 0) is z = 0, so this handle moves along x and y of the dragger's own
    // frame.
    mPlaneDragger = new osgManipulator::Translate2DDragger(osg::Plane(0.0, 0.0, 1.0, 0.0));
    mPlaneDragger->setColor(osg::Vec4f(0.7f, 0.7f, 0.7f, 1.0f));
    AddHandle(*this, mPlaneDragger);
    FinishComposite(*this);
}

TerrainTranslateDragger::~TerrainTranslateDragger() = default;

bool TerrainTranslateDragger::handle(const osgManipulator::PointerInfo& pointer, const osgGA::GUIEventAdapter& event,
                                     osgGA::GUIActionAdapter& action)
{
    return HandleLeftPressOnly(*this, pointer, event, action);
}

void TerrainTranslateDragger::setupDefaultGeometry()
{
    // A unit square around the origin, lying in the plane handle's plane z = 0.
    osg::Geode* outline = MakeLines(GL_QUADS, {osg::Vec3f(-0.5f, 0.5f, 0.0f), osg::Vec3f(-0.5f, -0.5f, 0.0f),
                                               osg::Vec3f(0.5f, -0.5f, 0.0f), osg::Vec3f(0.5f, 0.5f, 0.0f)});
    // Cannot be null: MakeLines puts an osg::Geometry in slot 0.
    auto* outlineGeometry = outline->getDrawable(0)->asGeometry();
    auto* normals = new osg::Vec3Array;
    normals->push_back(osg::Vec3f(0.0f, 1.0f, 0.0f));
    outlineGeometry->setNormalArray(normals, osg::Array::BIND_OVERALL);
    // Only the drawing is reduced to edges. To an intersector the quad is still a full surface, so
    // the plane handle can be grabbed anywhere inside the outline.
    outline->getOrCreateStateSet()->setAttributeAndModes(
        new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE),
        osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    mPlaneDragger->addChild(outline);

    // One geode hangs under all three handles and each handle's matrix turns it onto its own axis,
    // so a change to this geode shows on every axis.
    osg::Geode* axis = MakeLines(GL_LINES, {osg::Vec3f(0.0f, 0.0f, 0.0f), osg::Vec3f(0.0f, 0.0f, 1.0f)});
    SetLineState(*axis);
    mXDragger->addChild(axis);
    mYDragger->addChild(axis);
    mZDragger->addChild(axis);

    for (osgManipulator::Dragger* handle : {static_cast<osgManipulator::Dragger*>(mXDragger.get()),
                                            static_cast<osgManipulator::Dragger*>(mYDragger.get()),
                                            static_cast<osgManipulator::Dragger*>(mZDragger.get()),
                                            static_cast<osgManipulator::Dragger*>(mPlaneDragger.get())})
    {
        handle->setNodeMask(HandleNodeMask);
    }

    // Centred at z = 0.5 with height 1, the cylinder covers the axis from 0 to 1. Its radius of
    // 0.1 is twice that of the cone, so a press beside the thin line still hits. The three handles
    // share it, and the ref_ptr keeps it alive until the first geode holds it.
    osg::ref_ptr<osg::ShapeDrawable> pickCylinder =
        MakePickOnly(new osg::Cylinder(osg::Vec3f(0.0f, 0.0f, 0.5f), 0.1f, 1.0f));
    const struct
    {
        osgManipulator::Translate1DDragger* handle;
        osg::Vec4f colour;
    } axes[] = {{mXDragger.get(), osg::Vec4f(1.0f, 0.0f, 0.0f, 1.0f)},
                {mYDragger.get(), osg::Vec4f(0.0f, 1.0f, 0.0f, 1.0f)},
                {mZDragger.get(), osg::Vec4f(0.0f, 0.0f, 1.0f, 1.0f)}};
    for (const auto& entry : axes)
    {
        // An osg::Cone is placed by its centre of mass, a quarter of the height above the base:
        // with height 0.2 around z = 1 it reaches from 0.95 to 1.15, which caps the end of the
        // line.
        auto* cone = new osg::ShapeDrawable(new osg::Cone(osg::Vec3f(0.0f, 0.0f, 1.0f), 0.05f, 0.2f));
        cone->setColor(entry.colour);
        auto* geode = new osg::Geode;
        geode->addDrawable(cone);
        geode->addDrawable(pickCylinder.get());
        entry.handle->addChild(geode);
    }

    // The matrix turns the whole handle, so line, cone, pick shape and direction of motion change
    // together. The z handle already points the right way and gets no matrix.
    mXDragger->setMatrix(osg::Matrixd::rotate(osg::Vec3d(0.0, 0.0, 1.0), osg::Vec3d(1.0, 0.0, 0.0)));
    mYDragger->setMatrix(osg::Matrixd::rotate(osg::Vec3d(0.0, 0.0, 1.0), osg::Vec3d(0.0, 1.0, 0.0)));

    for (const auto& entry : axes)
    {
        entry.handle->setColor(entry.colour);
    }
}

// --- ScaleAllDragger

ScaleAllDragger::ScaleAllDragger() = default;

ScaleAllDragger::~ScaleAllDragger() = default;

// Makes a uniform scale out of pointer travel in normalised window coordinates. The press stores
// the start point and the matrices, each drag is measured against that press, and the release ends
// the command sequence. Where the pointer meets the geometry plays no part in the amount.
bool ScaleAllDragger::handle(const osgManipulator::PointerInfo& pointer, const osgGA::GUIEventAdapter& event,
                             osgGA::GUIActionAdapter&)
{
    // The node path of the current hit has to run through this handle; otherwise the event is left
    // to the composite's other handles.
    if (!pointer.contains(this))
    {
        return false;
    }
    // The toolkit normalises from the event's last pointer data when it carries any.
    const float x = event.getXnormalized();
    const float y = event.getYnormalized();

    osg::ref_ptr<osgManipulator::ScaleUniformCommand> command = new osgManipulator::ScaleUniformCommand;
    switch (event.getEventType())
    {
    case osgGA::GUIEventAdapter::PUSH:
    {
        // The matrices are taken once per drag and reused until the release, so all commands of a
        // drag refer to one frame even if the dragger is placed anew meanwhile.
        const osg::NodePathList paths = getParentalNodePaths();
        mLocalToWorld = paths.empty() ? osg::Matrixd() : osg::computeLocalToWorld(paths.front(), true);
        mWorldToLocal = osg::Matrixd::inverse(mLocalToWorld);
        mStartX = x;
        mStartY = y;
        command->setStage(osgManipulator::MotionCommand::START);
        break;
    }
    case osgGA::GUIEventAdapter::DRAG:
    {
        // Travel to the right or up enlarges, to the left or down shrinks, and no travel gives 1.
        // From a press at (0.1, 0.2) to (0.3, 0.1) the result is 0.2 + 1 - 0.1 = 1.1. It is the
        // total since the press, not a step since the last event.
        const float scale = (x - mStartX) + 1.0f + (y - mStartY);
        command->setStage(osgManipulator::MotionCommand::MOVE);
        command->setScale(scale);
        command->setScaleCenter(osg::Vec3d(0.0, 0.0, 0.0));
        break;
    }
    case osgGA::GUIEventAdapter::RELEASE:
        command->setStage(osgManipulator::MotionCommand::FINISH);
        break;
    default:
        // Other events leave before the dispatch, so no command without a stage goes out.
        return false;
    }
    // Comes after the switch so that the START command already carries the matrices its own press
    // has just stored.
    command->setLocalToWorldAndWorldToLocal(mLocalToWorld, mWorldToLocal);
    dispatch(*command);
    return true;
}

// --- ScaleDragger

ScaleDragger::ScaleDragger()
{
    // With the origin as pivot the scaling is about the dragger's centre, so both sides of the
    // object move and the centre stays.
    for (osg::ref_ptr<osgManipulator::Scale1DDragger>* handle : {&mFirstDragger, &mSecondDragger, &mThirdDragger})
    {
        *handle = new osgManipulator::Scale1DDragger(osgManipulator::Scale1DDragger::SCALE_WITH_ORIGIN_AS_PIVOT);
        AddHandle(*this, *handle);
    }
    mAllDragger = new ScaleAllDragger;
    AddHandle(*this, mAllDragger);
    FinishComposite(*this);
}

ScaleDragger::~ScaleDragger() = default;

bool ScaleDragger::handle(const osgManipulator::PointerInfo& pointer, const osgGA::GUIEventAdapter& event,
                          osgGA::GUIActionAdapter& action)
{
    return HandleLeftPressOnly(*this, pointer, event, action);
}

// Builds a handle along x, the direction a Scale1DDragger works in; setupDefaultGeometry then
// turns the finished handle where needed.
void ScaleDragger::setupGeometry(osgManipulator::Scale1DDragger* handle, const osg::Vec4f& colour)
{
    handle->setNodeMask(HandleNodeMask);
    handle->setColor(colour);

    osg::Geode* line = MakeLines(GL_LINES, {osg::Vec3f(0.1f, 0.0f, 0.0f), osg::Vec3f(0.5f, 0.0f, 0.0f)});
    SetLineState(*line);
    handle->addChild(line);

    auto* knob = new osg::ShapeDrawable(new osg::Box(osg::Vec3f(0.5f, 0.0f, 0.0f), 0.05f));
    knob->setColor(colour);
    auto* geode = new osg::Geode;
    geode->addDrawable(knob);
    // Centre 0.3 and length 0.4 cover x from 0.1 to 0.5, the same stretch as the line. The space
    // nearer the origin stays free for the uniform scale cube.
    geode->addDrawable(MakePickOnly(new osg::Box(osg::Vec3f(0.3f, 0.0f, 0.0f), 0.4f, 0.05f, 0.05f)));
    handle->addChild(geode);
}

void ScaleDragger::setupDefaultGeometry()
{
    setupGeometry(mFirstDragger.get(), osg::Vec4f(1.0f, 0.0f, 0.0f, 1.0f));
    setupGeometry(mSecondDragger.get(), osg::Vec4f(0.0f, 1.0f, 0.0f, 1.0f));
    setupGeometry(mThirdDragger.get(), osg::Vec4f(0.0f, 0.0f, 1.0f, 1.0f));

    // Turns the first handle onto y and the second onto z; the third keeps the x direction it was
    // built with.
    mFirstDragger->setMatrix(osg::Matrixd::rotate(osg::Vec3d(1.0, 0.0, 0.0), osg::Vec3d(0.0, 1.0, 0.0)));
    mSecondDragger->setMatrix(osg::Matrixd::rotate(osg::Vec3d(1.0, 0.0, 0.0), osg::Vec3d(0.0, 0.0, 1.0)));

    // With side 0.1 the cube reaches 0.05 from the origin, short of the 0.1 where the lines and
    // their pick boxes begin, so a press on it does not compete with an axis handle seen from the
    // side.
    auto* cube = new osg::ShapeDrawable(new osg::Box(osg::Vec3f(0.0f, 0.0f, 0.0f), 0.1f));
    cube->setColor(osg::Vec4f(1.0f, 1.0f, 1.0f, 1.0f));
    auto* geode = new osg::Geode;
    geode->addDrawable(cube);
    mAllDragger->addChild(geode);
}

// --- TrackballDragger

TrackballDragger::TrackballDragger()
    : osgManipulator::TrackballDragger(false)
{
}

TrackballDragger::~TrackballDragger() = default;

bool TrackballDragger::handle(const osgManipulator::PointerInfo& pointer, const osgGA::GUIEventAdapter& event,
                              osgGA::GUIActionAdapter& action)
{
    return HandleLeftPressOnly(*this, pointer, event, action);
}

// --- TransformLink

TransformLink::TransformLink(Velmora::EntityManager& entityManager, Velmora::EntityId entity,
                             const TransformComponent& transform)
    : mEntityManager(&entityManager)
    , mEntity(entity)
    , mType(transform.GetType())
{
}

// Asks the entity manager on each call, so a deleted transform gives null instead of a dangling
// pointer. Callers use the result at once and do not store it. A link without a manager refers to
// nothing.
TransformComponent* TransformLink::Find() const
{
    Velmora::Component* component = nullptr;
    if (mEntityManager == nullptr || !mEntityManager->GetComponent(mEntity, mType, component, false))
    {
        return nullptr;
    }
    // The type is the transform's own: whatever its system holds for the entity is a transform.
    return static_cast<TransformComponent*>(component);
}

// --- DraggerCallback

DraggerCallback::DraggerCallback(const TransformLink& transform)
    : mTransform(transform)
    , mOffset(0.0f, 0.0f, 0.0f)
{
}

DraggerCallback::~DraggerCallback() = default;

// START records the transform's matrix and frame, and each MOVE rebuilds the matrix from that
// record. Since a command holds the whole motion since the press, nothing accumulates from one
// MOVE to the next. The result is false when the transform is gone or the stage is unknown.
bool DraggerCallback::receive(const osgManipulator::MotionCommand& command)
{
    TransformComponent* transform = mTransform.Find();
    if (transform == nullptr)
    {
        return false;
    }
    switch (command.getStage())
    {
    case osgManipulator::MotionCommand::START:
    {
        // An offset belongs to one drag: a new one begins without it.
        mOffset.set(0.0f, 0.0f, 0.0f);
        mStartMatrix = transform->GetMatrix();
        // The path includes the transform's own node, so mLocalToWorld goes from inside the
        // transform to the world. The motion computed from it therefore stands before mStartMatrix
        // in the MOVE product.
        osg::NodePath path;
        osgManipulator::computeNodePathToRoot(*transform->GetNode(), path);
        mLocalToWorld = osg::computeLocalToWorld(path, true);
        mWorldToLocal = osg::Matrixd::inverse(mLocalToWorld);
        return true;
    }
    case osgManipulator::MotionCommand::MOVE:
    {
        // Matrices apply from left to right: out of the transform to the world, into the dragger's
        // frame, the motion, and the same way back. For a root transform at x = 10 with scale 2
        // and a world motion of 4, the local motion is 2, and 2 * 2 + 10 = 14 is the new position.
        const osg::Matrixd localMotion = mLocalToWorld * command.getWorldToLocal() * command.getMotionMatrix() *
                                         command.getLocalToWorld() * mWorldToLocal;
        // The offset comes last, so it shifts in the parent's frame, unaffected by the transform's
        // own rotation and scale.
        transform->SetMatrix(localMotion * mStartMatrix * osg::Matrixd::translate(osg::Vec3d(mOffset)));
        return true;
    }
    // The last MOVE has already written the final matrix.
    case osgManipulator::MotionCommand::FINISH:
        return true;
    default:
        return false;
    }
}

void DraggerCallback::SetOffsetFromStart(const osg::Vec3d& offset)
{
    // Only the difference from the previous offset is applied, so setting the same value twice
    // moves nothing: going from 1 to 3 shifts by 2. The stored offset is also what the next MOVE
    // adds, which keeps both ways of placing the transform in agreement.
    const osg::Vec3d delta = offset - osg::Vec3d(mOffset);
    mOffset = osg::Vec3f(offset);
    if (TransformComponent* transform = mTransform.Find())
    {
        transform->SetMatrix(transform->GetMatrix() * osg::Matrixd::translate(delta));
    }
}

// --- DraggerContainer

namespace {

// Brings a culled placement to the dragger on the frame thread, before the frame's culls. A copy
// of a container is a plain group that shares the callback; it is only traversed.
class InteractionPlacementCallback : public osg::NodeCallback
{
public:
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        if (auto* container = dynamic_cast<DraggerContainer*>(node))
        {
            container->PlaceForInteraction();
        }
        // An update callback takes the place of the node's own traversal, so the children would
        // get no update without this call.
        traverse(node, visitor);
    }
};

// The viewer whose view the camera belongs to; null for a camera of no viewer's view.
osgViewer::ViewerBase* ViewerOf(osg::Camera* camera)
{
    auto* view = camera != nullptr ? dynamic_cast<osgViewer::View*>(camera->getView()) : nullptr;
    return view != nullptr ? view->getViewerBase() : nullptr;
}

}  // namespace

DraggerContainer::DraggerContainer(osgManipulator::Dragger* dragger, const TransformLink& transform)
    : mDragger(dragger)
    , mTransform(transform)
{
    addChild(dragger);
    // A node's bound is its initial bound expanded by the computed one, so the container's bound
    // reaches at least 100 units around the origin, however small the dragger is.
    setInitialBound(osg::BoundingSphere(osg::Vec3f(0.0f, 0.0f, 0.0f), 100.0f));
    setUpdateCallback(new InteractionPlacementCallback);
    // The link has to find its transform here, since the result is used unchecked; AddToLayer
    // tests it beforehand. The dragger waits at the centre of the transform's bound until a cull
    // hands over a placement.
    dragger->setMatrix(osg::Matrixd::scale(1.0, 1.0, 1.0) *
                       osg::Matrixd::translate(osg::Vec3d(transform.Find()->GetNode()->getBound().center())));
}

DraggerContainer::~DraggerContainer() = default;

// Treats three kinds of traversal differently. Events first bring the dragger to the placement
// last culled for their view; culls compute a new placement and draw with it, leaving the
// dragger's matrix alone; the rest pass through as in a plain group.
void DraggerContainer::traverse(osg::NodeVisitor& visitor)
{
    if (osgGA::EventVisitor* events = visitor.asEventVisitor())
    {
        // The dragger picks and drags with its own matrix: placed as this view shows it.
        PlaceFor(dynamic_cast<const osg::View*>(events->getActionAdapter()));
        osg::Group::traverse(visitor);
        return;
    }
    osgUtil::CullVisitor* cull = visitor.asCullVisitor();
    // Looked up for culls only. When the transform is gone, the dragger is culled like an ordinary
    // child, with the matrix it has.
    TransformComponent* transform = cull != nullptr ? mTransform.Find() : nullptr;
    if (!mDragger.valid() || transform == nullptr)
    {
        osg::Group::traverse(visitor);
        return;
    }
    const osg::Matrixd placement = ComputePlacement(*cull, *transform);
    HandOver(*cull, placement);
    for (unsigned index = 0; index < getNumChildren(); ++index)
    {
        osg::Node* child = getChild(index);
        if (child == mDragger.get())
        {
            CullPlaced(*cull, placement);
            continue;
        }
        child->accept(*cull);
    }
}

osg::BoundingSphere DraggerContainer::computeBound() const
{
    // Nothing else computes the bound of a transform outside the scene before the culls, which
    // would otherwise compute it at once on several threads. A container that hangs below its own
    // transform is asked again from within the transform's bound, which the outer call computes.
    const TransformComponent* transform = mComputingBound ? nullptr : mTransform.Find();
    if (transform != nullptr)
    {
        mComputingBound = true;
        // Called for its side effect: the node stores its bound, and ComputePlacement later reads
        // the stored value on the cull threads.
        transform->GetNode()->getBound();
        mComputingBound = false;
    }
    return osg::Group::computeBound();
}

// Combines scale, optional rotation and translation, in that order, so the dragger grows and turns
// about its own centre before it moves to the object. It changes no member, because several cull
// threads may run it at once.
osg::Matrixd DraggerContainer::ComputePlacement(osgUtil::CullVisitor& cull, const TransformComponent& transform) const
{
    const osg::BoundingSphere& bound = transform.GetNode()->getBound();
    osg::Vec3f centre = bound.center();
    float radius = bound.radius();
    // The bound of an empty node has radius -1, which would turn into a negative scale; the
    // transform's own position and a radius of 1 stand in for it.
    if (!bound.valid())
    {
        centre = osg::Vec3f(transform.GetTranslation());
        radius = 1.0f;
    }
    // Only the height changes: x and y stay at the centre of the bound.
    if (mPivotAtBottom)
    {
        centre.z() = static_cast<float>(transform.GetTranslation().z());
    }

    float scale = radius;
    if (mKeepSizeConstant)
    {
        // The scale brings the reference sphere to mTargetSize pixels: if it covers 24 pixels and
        // the target were 96, the scale would be 4. For a centre behind the eye the size is not
        // positive, and 1 is used so that the dragger is neither mirrored nor divided by zero.
        const float pixelSize = cull.pixelSize(centre, PixelSizeRadius);
        scale = pixelSize > 0.0f ? mTargetSize / pixelSize : 1.0f;
    }
    osg::Matrixd placement = osg::Matrixd::scale(scale, scale, scale);
    if (mUseLocalCoords)
    {
        placement *= osg::Matrixd::rotate(transform.GetRotation());
    }
    return placement * osg::Matrixd::translate(osg::Vec3d(centre));
}

void DraggerContainer::CullPlaced(osgUtil::CullVisitor& cull, const osg::Matrixd& placement)
{
    // The dragger's accept, which would test the node mask, is not called here, so the test is
    // made by hand.
    if (!cull.validNodeMask(*mDragger))
    {
        return;
    }
    // What the cull visitor does for a matrix transform, with the placement in place of the
    // dragger's own matrix, which other threads read meanwhile. The dragger's own bound is not
    // asked: it follows the placement for interaction, not this pass's.
    osg::StateSet* state = mDragger->getStateSet();
    if (state != nullptr)
    {
        cull.pushStateSet(state);
    }
    // The placement stands on the left because it applies first, followed by the view of the
    // container.
    cull.pushModelViewMatrix(new osg::RefMatrix(placement * *cull.getModelViewMatrix()),
                             osg::Transform::RELATIVE_RF);
    for (unsigned index = 0; index < mDragger->getNumChildren(); ++index)
    {
        mDragger->getChild(index)->accept(cull);
    }
    // Undone in the reverse order of the pushes, with the state set popped only if one was pushed.
    cull.popModelViewMatrix();
    if (state != nullptr)
    {
        cull.popStateSet();
    }
}

// Keeps one placement per camera, since views at different distances give different scales. A
// camera already listed is overwritten in place, so the list grows only when a new camera culls.
void DraggerContainer::HandOver(osgUtil::CullVisitor& cull, const osg::Matrixd& placement)
{
    osg::Camera* camera = cull.getCurrentCamera();
    std::lock_guard<std::mutex> lock(mHandOverMutex);
    if (CulledPlacement* culled = FindCulled(camera))
    {
        culled->placement = placement;
        return;
    }
    // Entries of cameras that went would otherwise pile up as cameras come and go.
    mCulled.erase(std::remove_if(mCulled.begin(), mCulled.end(),
                                 [](const CulledPlacement& entry) {
                                     // The entry for a null camera observes nothing and would look
                                     // expired, hence the first test.
                                     return entry.camera != nullptr && !entry.alive.valid();
                                 }),
                  mCulled.end());
    // The plain pointer serves for comparison, the observing one tells whether that camera still
    // exists; the entry does not keep the camera alive.
    mCulled.push_back({camera, camera, placement});
}

// Must be called with mHandOverMutex held. The result points into mCulled, so it is good only
// until the lock is released or the list changes.
DraggerContainer::CulledPlacement* DraggerContainer::FindCulled(const osg::Camera* camera)
{
    for (CulledPlacement& entry : mCulled)
    {
        // A new camera can be created at the address of a deleted one. The address alone is
        // therefore not enough: the observed camera must still exist and be the same.
        if (entry.camera == camera && (camera == nullptr || entry.alive.get() == camera))
        {
            return &entry;
        }
    }
    return nullptr;
}

// Gives the dragger the placement last culled for the view and returns whether there was one. The
// view's main camera is preferred, then its slaves in order; no view means the entry of the null
// camera.
bool DraggerContainer::PlaceFor(const osg::View* view)
{
    osg::Matrixd placement;
    {
        std::lock_guard<std::mutex> lock(mHandOverMutex);
        CulledPlacement* culled = FindCulled(view != nullptr ? view->getCamera() : nullptr);
        for (unsigned index = 0; culled == nullptr && view != nullptr && index < view->getNumSlaves(); ++index)
        {
            culled = FindCulled(view->getSlave(index)._camera.get());
        }
        if (culled == nullptr)
        {
            return false;
        }
        // Copied under the lock, so the dragger can be changed after it is released without a
        // pointer into the list.
        placement = culled->placement;
    }
    // Setting a matrix dirties the bounds up to the root, so an unchanged placement is not set
    // again.
    if (mDragger.valid() && mDragger->getMatrix() != placement)
    {
        mDragger->setMatrix(placement);
    }
    return true;
}

void DraggerContainer::PlaceForInteraction()
{
    osgViewer::ViewerBase* viewer = nullptr;
    {
        // The lock ends with this block because PlaceFor takes the same mutex, and a std::mutex
        // locked twice by one thread would deadlock. The search stops at the first live camera
        // that belongs to a viewer.
        std::lock_guard<std::mutex> lock(mHandOverMutex);
        for (auto entry = mCulled.begin(); viewer == nullptr && entry != mCulled.end(); ++entry)
        {
            viewer = ViewerOf(entry->alive.get());
        }
    }
    if (viewer == nullptr)
    {
        PlaceFor(nullptr);
    }
    else
    {
        // The same view every frame and every run, whichever camera culled first.
        osgViewer::ViewerBase::Views views;
        // With false the list is not limited to the views the viewer counts as valid.
        viewer->getViews(views, false);
        for (const osgViewer::View* view : views)
        {
            // The first view that has a culled placement wins; views that never culled this
            // container are passed over.
            if (PlaceFor(view))
            {
                break;
            }
        }
    }
    // Computed again, with the transform's, when the viewer computes the scene's bounds before the
    // culls: after whatever moved the transform since this traversal.
    dirtyBound();
}

// --- ManipulatorComponent

const std::vector<Velmora::StringId>& ManipulatorComponent::DraggerTypeNames()
{
    return DraggerMakers().Names();
}

ManipulatorComponent::ManipulatorComponent()
    : mLayer(Velmora::SIDHash("root"))
    , mOffsetFromStart(0.0f, 0.0f, 0.0f)
    , mLayerProperty(Velmora::DynamicStringIdProperty::SetValueCB(this, &ManipulatorComponent::SetLayer),
                     Velmora::DynamicStringIdProperty::GetValueCB(this, &ManipulatorComponent::GetLayer))
    , mDraggerTypeProperty(Velmora::DynamicStringIdProperty::SetValueCB(this, &ManipulatorComponent::SetDraggerType),
                           Velmora::DynamicStringIdProperty::GetValueCB(this, &ManipulatorComponent::GetDraggerType))
    , mOffsetFromStartProperty(
          Velmora::DynamicVec3dProperty::SetValueCB(this, &ManipulatorComponent::SetOffsetFromStart),
          Velmora::DynamicVec3dProperty::GetValueCB(this, &ManipulatorComponent::GetOffsetFromStart))
    , mUseLocalCoordsProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &ManipulatorComponent::SetUseLocalCoords),
                              Velmora::DynamicBoolProperty::GetValueCB(this, &ManipulatorComponent::GetUseLocalCoords))
    , mKeepSizeConstantProperty(
          Velmora::DynamicBoolProperty::SetValueCB(this, &ManipulatorComponent::SetKeepSizeConstant),
          Velmora::DynamicBoolProperty::GetValueCB(this, &ManipulatorComponent::GetKeepSizeConstant))
    , mPivotAtBottomProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &ManipulatorComponent::SetPivotAtBottom),
                             Velmora::DynamicBoolProperty::GetValueCB(this, &ManipulatorComponent::GetPivotAtBottom))
{
    Register(LayerId, &mLayerProperty);
    Register(DraggerTypeId, &mDraggerTypeProperty);
    Register(OffsetFromStartId, &mOffsetFromStartProperty);
    Register(UseLocalCoordsId, &mUseLocalCoordsProperty);
    Register(KeepSizeConstantId, &mKeepSizeConstantProperty);
    Register(PivotAtBottomId, &mPivotAtBottomProperty);
    // Gives the component a dragger from the start, so GetDragger has something to return before a
    // type is chosen.
    SetDraggerType(TabBoxDraggerId);
}

ManipulatorComponent::~ManipulatorComponent()
{
    // A system deletes its components untold when it is deleted itself.
    Detach();
}

Velmora::ComponentType ManipulatorComponent::GetType() const
{
    return TYPE;
}

bool ManipulatorComponent::IsInstanceOf(Velmora::ComponentType type) const
{
    return type == TYPE;
}

osgManipulator::Dragger* ManipulatorComponent::GetDragger() const
{
    // The unchecked cast relies on SetDraggerType being what sets the node, always to a dragger.
    return static_cast<osgManipulator::Dragger*>(GetNode());
}

void ManipulatorComponent::OnAddedToEntity(Velmora::Entity& entity)
{
    NodeComponent::OnAddedToEntity(entity);
    auto* system = dynamic_cast<ManipulatorSystem*>(entity.GetEntityManager().GetEntitySystem(TYPE));
    if (system != nullptr)
    {
        // A manipulator added after the system's setting was changed takes over the current value,
        // as the existing ones did when it changed.
        SetUseLocalCoords(system->GetUseLocalCoords());
    }
}

void ManipulatorComponent::OnRemovedFromEntity(Velmora::Entity& entity)
{
    Detach();
    NodeComponent::OnRemovedFromEntity(entity);
}

// Connects the dragger to the entity's transform and attaches it to its layer. It can run more
// than once, as the system calls it again when it is added to a manager, so the old callback goes
// first; otherwise one motion would be applied by two callbacks.
void ManipulatorComponent::Finished()
{
    DropCallback();
    const TransformLink transform = LinkTransform();
    if (transform.Find() != nullptr)
    {
        mCallback = new DraggerCallback(transform);
        GetDragger()->addDraggerCallback(mCallback.get());
    }
    // Not without effect: SetLayer compares with the layer really attached to, so this attaches a
    // component that is not attached yet.
    SetLayer(GetLayer());
}

void ManipulatorComponent::Detach()
{
    DropCallback();
    RemoveFromParent();
}

void ManipulatorComponent::DropCallback()
{
    if (!mCallback.valid())
    {
        return;
    }
    // Whoever else still holds it reaches no transform through it.
    mCallback->Forget();
    // Works on the current dragger, so it has to happen before SetNode replaces that dragger.
    GetDragger()->removeDraggerCallback(mCallback.get());
    mCallback = nullptr;
}

void ManipulatorComponent::SetLayer(Velmora::StringId layer)
{
    // mAttachedLayer is 0 while detached, so after a failed attempt the same name can be set again
    // to retry, whereas a repeated call on an attached component changes nothing.
    if (layer == mAttachedLayer)
    {
        return;
    }
    mLayer = layer;
    if (GetNodeEntity() != nullptr)
    {
        AddToLayer();
    }
}

void ManipulatorComponent::SetDraggerType(Velmora::StringId type)
{
    mDraggerType = type;
    // Has to precede SetNode: the callback is unregistered from the old dragger, and the container
    // that holds it is taken out of the scene. Only Finished makes a new callback, so the new
    // dragger drives the transform once Finished has run.
    Detach();
    osg::ref_ptr<osgManipulator::Dragger> dragger = CreateDragger(type);
    if (!dragger.valid())
    {
        VELMORA_LOG_ERROR("Unknown dragger type: " << Velmora::GetStringFromSID(type));
        return;
    }
    SetNode(dragger.get());

    // Without a depth test, and in a bin that is drawn after those with lower numbers, the dragger
    // shows on top of the object it surrounds.
    osg::StateSet* state = dragger->getOrCreateStateSet();
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    state->setRenderBinDetails(DraggerRenderBin, "RenderBin");
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);

    dragger->setupDefaultGeometry();
    // A dragger ignores events until this is switched on.
    dragger->setHandleEvents(true);

    if (GetNodeEntity() != nullptr)
    {
        AddToLayer();
    }
}

void ManipulatorComponent::SetOffsetFromStart(const osg::Vec3d& offset)
{
    // Kept even without a callback, so the getter returns what was set; the transform itself moves
    // only through a callback.
    mOffsetFromStart = osg::Vec3f(offset);
    if (mCallback.valid())
    {
        mCallback->SetOffsetFromStart(offset);
    }
}

osg::Vec3d ManipulatorComponent::GetOffsetFromStart() const
{
    return osg::Vec3d(mOffsetFromStart);
}

void ManipulatorComponent::SetUseLocalCoords(bool local)
{
    // Stored here as well as passed on, because every AddToLayer makes a new container and fills
    // it from these members. The two setters below follow the same pattern.
    mUseLocalCoords = local;
    if (mContainer.valid())
    {
        mContainer->SetUseLocalCoords(local);
    }
}

void ManipulatorComponent::SetKeepSizeConstant(bool keep)
{
    mKeepSizeConstant = keep;
    if (mContainer.valid())
    {
        mContainer->SetKeepSizeConstant(keep);
    }
}

void ManipulatorComponent::SetPivotAtBottom(bool pivot)
{
    mPivotAtBottom = pivot;
    if (mContainer.valid())
    {
        mContainer->SetPivotAtBottom(pivot);
    }
}

TransformComponent* ManipulatorComponent::FindTransform() const
{
    Velmora::Entity* entity = GetNodeEntity();
    Velmora::Component* component = nullptr;
    if (entity == nullptr || !entity->GetComponent(TransformComponent::TYPE, component, true))
    {
        return nullptr;
    }
    return dynamic_cast<TransformComponent*>(component);
}

TransformLink ManipulatorComponent::LinkTransform() const
{
    TransformComponent* transform = FindTransform();
    if (transform == nullptr)
    {
        return TransformLink();
    }
    // Not null here: FindTransform finds a transform only through this entity.
    Velmora::Entity* entity = GetNodeEntity();
    return TransformLink(entity->GetEntityManager(), entity->GetId(), *transform);
}

// Builds a fresh container around the dragger and hangs it under the attach point named by the
// layer. Each early return leaves the component detached with mAttachedLayer at 0, so a later
// SetLayer or Finished tries again.
void ManipulatorComponent::AddToLayer()
{
    // Goes first so that the dragger never hangs in two containers at once.
    RemoveFromParent();
    Velmora::Entity* entity = GetNodeEntity();
    if (entity == nullptr)
    {
        return;
    }
    LayerAttachPointComponent* point = FindAttachPoint(*entity, GetLayer());
    if (point == nullptr)
    {
        return;
    }
    const TransformLink transform = LinkTransform();
    if (transform.Find() == nullptr)
    {
        return;
    }
    mContainer = new DraggerContainer(GetDragger(), transform);
    // The flags are in place before the container joins the scene, so its first cull already uses
    // them.
    mContainer->SetUseLocalCoords(mUseLocalCoords);
    mContainer->SetKeepSizeConstant(mKeepSizeConstant);
    mContainer->SetPivotAtBottom(mPivotAtBottom);
    point->GetAttachmentGroup()->addChild(mContainer.get());
    // Recorded only after success, since SetLayer takes this value as proof of being attached.
    mAttachedLayer = GetLayer();
}

void ManipulatorComponent::RemoveFromParent()
{
    mAttachedLayer = 0;
    if (!mContainer.valid())
    {
        return;
    }
    // Out of every parent rather than the attach point's by name: the name may stand for
    // another attach point by now or for none, and an attach point given a new group keeps its
    // old children in the old one.
    while (mContainer->getNumParents() > 0)
    {
        mContainer->getParent(0)->removeChild(mContainer.get());
    }
    // Whoever else still holds it places nothing with it.
    mContainer->Forget();
    mContainer = nullptr;
}

// Callback and container are tested separately because they are linked at different times, in
// Finished and in AddToLayer, and so may refer to transforms of different types. Deleting a
// component of an unrelated type changes nothing.
void ManipulatorComponent::ReleaseTransform(Velmora::ComponentType type)
{
    if (mCallback.valid() && mCallback->GetTransformType() == type)
    {
        DropCallback();
    }
    if (mContainer.valid() && mContainer->GetTransformType() == type)
    {
        RemoveFromParent();
    }
}

// --- ManipulatorSystem

ManipulatorSystem::ManipulatorSystem(Velmora::EntityManager& entityManager)
    : DefaultEntitySystem(entityManager)
    , mUseLocalCoordsProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &ManipulatorSystem::SetUseLocalCoords),
                              Velmora::DynamicBoolProperty::GetValueCB(this, &ManipulatorSystem::GetUseLocalCoords))
    , mUseGroundClamping(false)
{
    Register(UseLocalCoordsId, &mUseLocalCoordsProperty);
    Register(UseGroundClampingId, &mUseGroundClamping);
}

ManipulatorSystem::~ManipulatorSystem()
{
    // The flag keeps adding and removing paired: a system already removed from its manager does
    // not unregister again, and one still registered does not leave the manager with a pointer to
    // a deleted object.
    if (mWatchingDeletions)
    {
        GetEntityManager().RemoveDeletedCallback(this);
    }
}

bool ManipulatorSystem::AllowComponentCreationBySpawner() const
{
    return false;
}

bool ManipulatorSystem::StoreComponentsToMap() const
{
    return false;
}

void ManipulatorSystem::OnAddedToEntityManager(Velmora::EntityManager& entityManager)
{
    if (!mWatchingDeletions)
    {
        entityManager.AddDeletedCallback(this);
        mWatchingDeletions = true;
    }
    // Manipulators detached when the system was removed; those whose entity is gone meanwhile
    // find no entity and stay detached.
    for (auto& entry : mComponents)
    {
        entry.second->Finished();
    }
}

void ManipulatorSystem::OnRemoveFromEntityManager(Velmora::EntityManager& entityManager)
{
    if (mWatchingDeletions)
    {
        entityManager.RemoveDeletedCallback(this);
        mWatchingDeletions = false;
    }
    // The components stay in the system and are only taken out of the scene, so
    // OnAddedToEntityManager can connect them again through Finished.
    for (auto& entry : mComponents)
    {
        entry.second->Detach();
    }
}

// Overwrites the value in each manipulator, including one set there individually, and stores it
// for those added later.
void ManipulatorSystem::SetUseLocalCoords(bool local)
{
    mUseLocalCoords = local;
    for (auto& entry : mComponents)
    {
        entry.second->SetUseLocalCoords(local);
    }
}

void ManipulatorSystem::ComponentDeleted(Velmora::ComponentType type, Velmora::EntityId entity)
{
    // The call comes for components of any type, so first an entity without a manipulator is
    // sorted out here, and then ReleaseTransform compares the type.
    if (ManipulatorComponent* manipulator = GetComponent(entity))
    {
        manipulator->ReleaseTransform(type);
    }
}

}  // namespace VelmoraOSG
