/*
 * Collects all that an object graph holds and turns the graph down at the first object whose class
 * is not in a fixed table. WalkContent works through a list of waiting objects: it checks an
 * object's class name, records the object, then asks what it holds, first through the toolkit's
 * serializers for that class and then through direct member access. Both sources report to one
 * callback, which drops nulls and repeats and puts the rest on the waiting list. The serializers
 * found for a class are kept for the whole process, behind a mutex.
 */
#include "contentwalk.h"

#include <osg/Geometry>
#include <osg/Group>
#include <osg/ImageSequence>
#include <osg/Program>
#include <osg/StateSet>
#include <osg/Texture>
#include <osg/UserDataContainer>
#include <osgAnimation/AnimationManagerBase>
#include <osgAnimation/MorphGeometry>
#include <osgAnimation/UpdateMatrixTransform>
#include <osgDB/ObjectWrapper>
#include <osgDB/Registry>
#include <osgParticle/Emitter>
#include <osgParticle/ModularProgram>
#include <osgParticle/ParticleEffect>
#include <osgParticle/ParticleSystem>
#include <osgParticle/ParticleSystemUpdater>
#include <osgTerrain/Layer>
#include <osgTerrain/TerrainTile>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_set>

namespace Velmora {

namespace {

// The content list, sorted; the README's trust section lists it too. Left out on purpose, among
// others: cameras (render targets of any size), shape drawables (tessellated to any detail),
// script callbacks, overlay, shadow, effect and volume nodes, image streams other than sequences
// (an animated GIF plays on a thread of its own), and the fire and smoke particle effects, whose
// emitters make particles for the distance they move, past any counter.
const char* const Classes[] = {
    "osg::AlphaFunc",
    "osg::AnimationPath",
    "osg::AnimationPathCallback",
    "osg::AutoTransform",
    "osg::Billboard",
    "osg::BlendColor",
    "osg::BlendEquation",
    "osg::BlendFunc",
    "osg::BoolValueObject",
    "osg::ByteArray",
    "osg::CharValueObject",
    "osg::ColorMask",
    "osg::CoordinateSystemNode",
    "osg::CullFace",
    "osg::DefaultUserDataContainer",
    "osg::Depth",
    "osg::DoubleArray",
    "osg::DoubleValueObject",
    "osg::DrawArrayLengths",
    "osg::DrawArrays",
    "osg::DrawElementsUByte",
    "osg::DrawElementsUInt",
    "osg::DrawElementsUShort",
    "osg::ElementBufferObject",
    "osg::EllipsoidModel",
    "osg::FloatArray",
    "osg::FloatValueObject",
    "osg::Fog",
    "osg::FragmentProgram",
    "osg::FrontFace",
    "osg::Geode",
    "osg::Geometry",
    "osg::Group",
    "osg::HeightField",
    "osg::Hint",
    "osg::Image",
    "osg::ImageSequence",
    "osg::IntArray",
    "osg::IntValueObject",
    "osg::LOD",
    "osg::Light",
    "osg::LightModel",
    "osg::LightSource",
    "osg::LineStipple",
    "osg::LineWidth",
    "osg::Material",
    "osg::MatrixTransform",
    "osg::MatrixdValueObject",
    "osg::MatrixfValueObject",
    "osg::Node",
    "osg::PagedLOD",
    "osg::PixelBufferObject",
    "osg::PlaneValueObject",
    "osg::Point",
    "osg::PointSprite",
    "osg::PolygonMode",
    "osg::PolygonOffset",
    "osg::PositionAttitudeTransform",
    "osg::Program",
    "osg::ProxyNode",
    "osg::QuatValueObject",
    "osg::Sequence",
    "osg::ShadeModel",
    "osg::Shader",
    "osg::ShortArray",
    "osg::ShortValueObject",
    "osg::StateAttributeCallback",
    "osg::StateSet",
    "osg::Stencil",
    "osg::StringValueObject",
    "osg::Switch",
    "osg::TexEnv",
    "osg::TexEnvCombine",
    "osg::TexGen",
    "osg::TexMat",
    "osg::Texture1D",
    "osg::Texture2D",
    "osg::TextureCubeMap",
    "osg::TextureRectangle",
    "osg::UByteArray",
    "osg::UCharValueObject",
    "osg::UIntArray",
    "osg::UIntValueObject",
    "osg::UShortArray",
    "osg::UShortValueObject",
    "osg::Uniform",
    "osg::Vec2Array",
    "osg::Vec2bArray",
    "osg::Vec2dArray",
    "osg::Vec2dValueObject",
    "osg::Vec2fValueObject",
    "osg::Vec2iArray",
    "osg::Vec2sArray",
    "osg::Vec2ubArray",
    "osg::Vec2uiArray",
    "osg::Vec2usArray",
    "osg::Vec3Array",
    "osg::Vec3bArray",
    "osg::Vec3dArray",
    "osg::Vec3dValueObject",
    "osg::Vec3fValueObject",
    "osg::Vec3iArray",
    "osg::Vec3sArray",
    "osg::Vec3ubArray",
    "osg::Vec3uiArray",
    "osg::Vec3usArray",
    "osg::Vec4Array",
    "osg::Vec4bArray",
    "osg::Vec4dArray",
    "osg::Vec4dValueObject",
    "osg::Vec4fValueObject",
    "osg::Vec4iArray",
    "osg::Vec4sArray",
    "osg::Vec4ubArray",
    "osg::Vec4uiArray",
    "osg::Vec4usArray",
    "osg::VertexBufferObject",
    "osg::VertexProgram",
    "osgAnimation::Animation",
    "osgAnimation::BasicAnimationManager",
    "osgAnimation::Bone",
    "osgAnimation::MorphGeometry",
    "osgAnimation::MorphTransformSoftware",
    "osgAnimation::RigComputeBoundingBoxCallback",
    "osgAnimation::RigGeometry",
    "osgAnimation::RigTransformHardware",
    "osgAnimation::RigTransformSoftware",
    "osgAnimation::Skeleton",
    "osgAnimation::StackedMatrixElement",
    "osgAnimation::StackedQuaternionElement",
    "osgAnimation::StackedRotateAxisElement",
    "osgAnimation::StackedScaleElement",
    "osgAnimation::StackedTranslateElement",
    "osgAnimation::UpdateBone",
    "osgAnimation::UpdateMaterial",
    "osgAnimation::UpdateMatrixTransform",
    "osgAnimation::UpdateMorph",
    "osgAnimation::UpdateMorphGeometry",
    "osgAnimation::UpdateRigGeometry",
    "osgAnimation::UpdateSkeleton",
    "osgParticle::AccelOperator",
    "osgParticle::BounceOperator",
    "osgParticle::BoxPlacer",
    "osgParticle::ConstantRateCounter",
    "osgParticle::ExplosionEffect",
    "osgParticle::FluidFrictionOperator",
    "osgParticle::FluidProgram",
    "osgParticle::ForceOperator",
    "osgParticle::LinearInterpolator",
    "osgParticle::ModularEmitter",
    "osgParticle::ModularProgram",
    "osgParticle::ParticleSystem",
    "osgParticle::ParticleSystemUpdater",
    "osgParticle::PointPlacer",
    "osgParticle::RadialShooter",
    "osgParticle::RandomRateCounter",
    "osgParticle::SectorPlacer",
    "osgTerrain::CompositeLayer",
    "osgTerrain::GeometryTechnique",
    "osgTerrain::HeightFieldLayer",
    "osgTerrain::ImageLayer",
    "osgTerrain::Locator",
    "osgTerrain::Terrain",
    "osgTerrain::TerrainTile",
    "osgText::Text",
    "osgText::Text3D",
};

// Gives the form used both by the table above and as the key of the wrapper map: library "osg" and
// class "Group" make "osg::Group".
std::string CompoundName(const osg::Object& object)
{
    return std::string(object.libraryName()) + "::" + object.className();
}

// A binary search, so the table must stay in the byte order of std::string, where capitals come
// before small letters: "osg::LOD" stands before "osg::Light" because 'O' is less than 'i'. An
// entry put in the wrong place can be missed, and can hide others from the search.
bool IsContentClass(const std::string& name)
{
    return std::binary_search(std::begin(Classes), std::end(Classes), name,
                              [](const std::string& left, const std::string& right) { return left < right; });
}

// A serializer that hands over a held object, or an image.
struct HoldingSerializer
{
    // Counted, so the cached lists keep their serializers alive on their own account.
    osg::ref_ptr<osgDB::BaseSerializer> serializer;
    // Tells HeldBy which pointer type the serializer writes.
    bool image;
};

// The serializers of a listed class and of every class it derives from that hand over what they
// hold. Found once per class: the walk runs on the pagers' threads too.
const std::vector<HoldingSerializer>& HoldingSerializers(const std::string& name)
{
    static std::mutex finding;
    // The references returned stay good after the lock is released: a map never moves its entries
    // when others are added, none is erased here, and a list is not changed once it has been
    // filled.
    static std::map<std::string, std::vector<HoldingSerializer>> found;
    // Held for the whole search, not just the lookup: the entry goes into the map before it is
    // filled, and another thread must not find it half done.
    const std::lock_guard<std::mutex> lock(finding);
    const auto known = found.find(name);
    if (known != found.end())
    {
        return known->second;
    }
    // Made before the wrapper is looked for, so a class without one is remembered with an empty
    // list and not searched for again.
    std::vector<HoldingSerializer>& serializers = found[name];
    // Looked up in the map itself: a missing wrapper is not loaded from a library here.
    const osgDB::ObjectWrapperManager::WrapperMap& wrappers =
        osgDB::Registry::instance()->getObjectWrapperManager()->getWrapperMap();
    const auto wrapper = wrappers.find(name);
    if (wrapper == wrappers.end())
    {
        return serializers;
    }
    // The associates name the class itself and its bases. For osg::Group they include osg::Node,
    // and that is where the serializer of a group's state set is found.
    for (const osgDB::ObjectWrapperAssociate& associate : wrapper->second->getAssociates())
    {
        const auto base = wrappers.find(associate._name);
        if (base == wrappers.end())
        {
            // A base without a wrapper adds nothing, but the other bases still count.
            continue;
        }
        const osgDB::ObjectWrapper::SerializerList& list = base->second->getSerializerList();
        const osgDB::ObjectWrapper::TypeList& types = base->second->getTypeList();
        // The two lists run in parallel, the type at an index describing the serializer at the
        // same index; the shorter one sets the end.
        for (std::size_t index = 0; index < list.size() && index < types.size(); ++index)
        {
            const bool image = types[index] == osgDB::BaseSerializer::RW_IMAGE;
            // Numbers, strings and the like hold no objects. A serializer that cannot get would
            // give nothing, so what lies behind those has to come from HoldMembers.
            if ((image || types[index] == osgDB::BaseSerializer::RW_OBJECT) && list[index]->supportsGet())
            {
                serializers.push_back({list[index], image});
            }
        }
    }
    return serializers;
}

// What the serializer hands over: an image serializer gives an image, any other an object.
const osg::Object* HeldBy(const HoldingSerializer& holding, const osg::Object& object)
{
    if (holding.image)
    {
        // Starts as null, so a serializer that writes nothing counts as holding nothing.
        const osg::Image* image = nullptr;
        // The serializer sees only an untyped address, so the variable must have exactly the
        // pointer type it writes; the conversion to osg::Object is left to the return.
        holding.serializer->get(object, &image);
        return image;
    }
    const osg::Object* held = nullptr;
    holding.serializer->get(object, &held);
    return held;
}

// A particle is not an osg::Object and cannot be walked itself, so its interpolators are handed
// over in its place.
template <typename Hold>
void HoldTemplate(const osgParticle::Particle& particle, const Hold& hold)
{
    hold(particle.getSizeInterpolator());
    hold(particle.getAlphaInterpolator());
    hold(particle.getColorInterpolator());
}

// An attribute list maps a key to the attribute paired with its override value; only the attribute
// is an object. Serves the general list of a state set and the list of each texture unit alike.
template <typename Hold>
void HoldAttributes(const osg::StateSet::AttributeList& attributes, const Hold& hold)
{
    for (const auto& attribute : attributes)
    {
        hold(attribute.second.first.get());
    }
}

// The objects held where the listed classes' serializers read and write with code of their own,
// or hold lists: those places hand nothing over to the serializer interface.
template <typename Hold>
void HoldMembers(osg::Object& object, const Hold& hold)
{
    // User data may be anything reference counted. What is not an osg::Object casts to null, which
    // the callback ignores.
    hold(dynamic_cast<const osg::Object*>(object.getUserData()));
    // The tests from here on are separate, with no else between them, because one object can pass
    // several: a MorphGeometry is also an osg::Geometry and must yield its arrays as well as its
    // targets.
    if (const auto* container = dynamic_cast<const osg::UserDataContainer*>(&object))
    {
        for (unsigned int index = 0; index < container->getNumUserObjects(); ++index)
        {
            hold(container->getUserObject(index));
        }
    }
    if (const auto* group = dynamic_cast<const osg::Group*>(&object))
    {
        // Reads the child list itself, so children that a switch or a level of detail is not
        // showing are taken in too.
        for (unsigned int index = 0; index < group->getNumChildren(); ++index)
        {
            hold(group->getChild(index));
        }
    }
    if (const auto* geometry = dynamic_cast<const osg::Geometry*>(&object))
    {
        for (const auto& primitives : geometry->getPrimitiveSetList())
        {
            hold(primitives.get());
        }
        // Indexed by texture unit and possibly with gaps: setting only unit 2 leaves null entries
        // for 0 and 1.
        for (const auto& array : geometry->getTexCoordArrayList())
        {
            hold(array.get());
        }
        for (const auto& array : geometry->getVertexAttribArrayList())
        {
            hold(array.get());
        }
    }
    if (const auto* stateSet = dynamic_cast<const osg::StateSet*>(&object))
    {
        HoldAttributes(stateSet->getAttributeList(), hold);
        // One attribute list for each texture unit; the textures are found here.
        for (const osg::StateSet::AttributeList& attributes : stateSet->getTextureAttributeList())
        {
            HoldAttributes(attributes, hold);
        }
        for (const auto& uniform : stateSet->getUniformList())
        {
            hold(uniform.second.first.get());
        }
    }
    if (const auto* program = dynamic_cast<const osg::Program*>(&object))
    {
        for (unsigned int index = 0; index < program->getNumShaders(); ++index)
        {
            hold(program->getShader(index));
        }
    }
    if (const auto* texture = dynamic_cast<const osg::Texture*>(&object))
    {
        // For a cube map this counts the six faces, and a face without an image gives null.
        for (unsigned int index = 0; index < texture->getNumImages(); ++index)
        {
            hold(texture->getImage(index));
        }
    }
    if (const auto* sequence = dynamic_cast<const osg::ImageSequence*>(&object))
    {
        // A frame known only by its file name has no image yet and gives null.
        for (unsigned int index = 0; index < sequence->getNumImageData(); ++index)
        {
            hold(sequence->getImage(index));
        }
    }
    // An osg::ImageSequence is a stream too and comes through here. No audio class is in the
    // table, so a sequence with an audio stream gets the whole model turned down.
    if (auto* stream = dynamic_cast<osg::ImageStream*>(&object))
    {
        for (const auto& audio : stream->getAudioStreams())
        {
            hold(audio.get());
        }
    }
    if (const auto* manager = dynamic_cast<const osgAnimation::AnimationManagerBase*>(&object))
    {
        for (const auto& animation : manager->getAnimationList())
        {
            hold(animation.get());
        }
    }
    // Covers UpdateBone as well, which derives from this class.
    if (const auto* update = dynamic_cast<const osgAnimation::UpdateMatrixTransform*>(&object))
    {
        for (const auto& element : update->getStackedTransforms())
        {
            hold(element.get());
        }
    }
    if (const auto* morph = dynamic_cast<const osgAnimation::MorphGeometry*>(&object))
    {
        // A morph target is a plain value around a geometry, so the geometry is what gets handed
        // over.
        for (const auto& target : morph->getMorphTargetList())
        {
            hold(target.getGeometry());
        }
    }
    if (const auto* emitter = dynamic_cast<const osgParticle::Emitter*>(&object))
    {
        HoldTemplate(emitter->getParticleTemplate(), hold);
    }
    if (const auto* particles = dynamic_cast<const osgParticle::ParticleSystem*>(&object))
    {
        HoldTemplate(particles->getDefaultParticleTemplate(), hold);
    }
    // An effect, its updater and its children may lead to the same particle system; the set of
    // objects met lets it through once.
    if (const auto* effect = dynamic_cast<const osgParticle::ParticleEffect*>(&object))
    {
        hold(effect->getParticleSystem());
    }
    if (const auto* updater = dynamic_cast<const osgParticle::ParticleSystemUpdater*>(&object))
    {
        for (unsigned int index = 0; index < updater->getNumParticleSystems(); ++index)
        {
            hold(updater->getParticleSystem(index));
        }
    }
    if (const auto* program = dynamic_cast<const osgParticle::ModularProgram*>(&object))
    {
        for (int index = 0; index < program->numOperators(); ++index)
        {
            hold(program->getOperator(index));
        }
    }
    if (const auto* tile = dynamic_cast<const osgTerrain::TerrainTile*>(&object))
    {
        for (unsigned int index = 0; index < tile->getNumColorLayers(); ++index)
        {
            hold(tile->getColorLayer(index));
        }
    }
    if (const auto* layer = dynamic_cast<const osgTerrain::ImageLayer*>(&object))
    {
        hold(layer->getImage());
    }
    if (const auto* composite = dynamic_cast<const osgTerrain::CompositeLayer*>(&object))
    {
        // A composite inside a composite needs nothing special: it goes on the waiting list and
        // comes back here as an object of its own.
        for (unsigned int index = 0; index < composite->getNumLayers(); ++index)
        {
            hold(composite->getLayer(index));
        }
    }
}

}  // namespace

// Appends to `objects` without clearing it, and after a failure leaves there what was accepted
// before. The last object found is looked at first, so of two children A and B, B comes before A.
// As `objects` takes counted references, the caller should already hold `root` by one, or emptying
// the list would delete it.
bool WalkContent(osg::Object& root, std::vector<osg::ref_ptr<osg::Object>>& objects, std::string& why)
{
    // A loop over a list rather than a recursion: a model's depth is whatever its file says.
    std::unordered_set<const osg::Object*> met{&root};
    // Plain pointers are enough: an object waiting here is held by one already in `objects`.
    std::vector<osg::Object*> waiting{&root};
    const auto hold = [&](const osg::Object* held) {
        // Marked as met when queued, not when visited, so a texture shared by two state sets waits
        // only once and a cycle of references comes to an end.
        if (held != nullptr && met.insert(held).second)
        {
            waiting.push_back(const_cast<osg::Object*>(held));
        }
    };
    while (!waiting.empty())
    {
        osg::Object* object = waiting.back();
        waiting.pop_back();
        const std::string name = CompoundName(*object);
        // Comes before anything is recorded or asked of the object. The objects still waiting are
        // then left unchecked, so a false return says nothing about them.
        if (!IsContentClass(name))
        {
            // For a camera this reads "an object of the class osg::Camera, which is not read as
            // content".
            why = "an object of the class " + name + ", which is not read as content";
            return false;
        }
        objects.push_back(object);
        for (const HoldingSerializer& serializer : HoldingSerializers(name))
        {
            hold(HeldBy(serializer, *object));
        }
        // May name objects the serializers gave already; the callback lets those pass without
        // effect.
        HoldMembers(*object, hold);
    }
    return true;
}

}  // namespace Velmora
