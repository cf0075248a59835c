/*
 * Exercises the shader system without a window: programs and uniforms go in through its scripted
 * methods, and the results are read from state sets in the scene graph. The fixture writes a model
 * to a temporary folder, loads it by name into a static mesh component and walks the loaded graph
 * to the state set a test wants to see. A program reaches a mesh when a shader component is
 * created beside it or when a new mesh is loaded beside an existing shader component, so the order
 * of these calls matters. Uniforms instead go to the node of the component that the entity's layer
 * attaches.
 */
#include <VelmoraOSG/shadercomponent.h>

#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/positionattitudetransformcomponent.h>
#include <VelmoraOSG/staticmeshcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/property.h>
#include <Velmora/resourcemanager.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include "bindingtest.h"
#include "logcapture.h"
#include "testmodel.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Material>
#include <osg/Program>
#include <osg/StateSet>
#include <osg/Uniform>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Velmora;
using VelmoraOSG::LayerComponent;
using VelmoraOSG::LayerSystem;
using VelmoraOSG::ShaderComponent;
using VelmoraOSG::ShaderSystem;
using VelmoraOSG::StaticMeshComponent;
using VelmoraOSG::StaticMeshSystem;
using VelmoraTest::LogCapture;
using VelmoraTest::NewTriangle;

namespace {

// Returns a new state set that nothing references yet, so the caller has to hand it straight to
// setStateSet(), which takes the first reference. The material outlives the local ref_ptr because
// the state set holds it.
osg::StateSet* MaterialStateSet(const std::string& name)
{
    osg::ref_ptr<osg::Material> material = new osg::Material;
    material->setName(name);
    auto* stateSet = new osg::StateSet;
    stateSet->setAttribute(material.get());
    return stateSet;
}

// A model whose inner group's state set holds material "N" and whose one triangle's state set
// holds material "M".
osg::ref_ptr<osg::Node> NewModel()
{
    // The materials sit at different depths, "M" on the drawable and "N" on a group above it, so a
    // test can tell which of them a program was matched to.
    osg::ref_ptr<osg::Geometry> triangle = NewTriangle();
    triangle->setStateSet(MaterialStateSet("M"));

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(triangle.get());
    osg::ref_ptr<osg::Group> coat = new osg::Group;
    coat->setStateSet(MaterialStateSet("N"));
    coat->addChild(geode.get());
    // The root gets no state set of its own. A program found there after loading was therefore
    // applied to the top node and not matched to a material.
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(coat.get());
    return root;
}

// An entity with a static mesh and a shader component; the models are written into a
// temporary folder on the data paths, under names no other test uses.
class ShaderSystemTest : public VelmoraTest::BindingTest
{
protected:
    ShaderSystemTest()
    {
        // mkdtemp() replaces the X characters in place, so the name has to be a writable array and
        // not a pointer to a literal.
        char folder[] = "/tmp/shadertestXXXXXX";
        mFolder = mkdtemp(folder);
        // With the folder on the data paths, a model can be loaded by its bare file name.
        osgDB::getDataFilePathList().push_back(mFolder);

        EntityManager& entityManager = GetEntityManager();
        entityManager.AddEntitySystem(*new StaticMeshSystem(entityManager));
        entityManager.AddEntitySystem(*new LayerSystem(entityManager));
        // The pointer is kept because the tests call the system directly, both to run scripted
        // methods and to look up stored programs.
        mShaders = new ShaderSystem(entityManager);
        entityManager.AddEntitySystem(*mShaders);
        Entity* entity = nullptr;
        entityManager.CreateEntity(entity);
        mId = entity->GetId();
        mMesh = Create<StaticMeshComponent>();
    }

    ~ShaderSystemTest() override
    {
        // rmdir() removes a folder only when it is empty, so the model files have to go first.
        for (const std::string& file : mFiles)
        {
            std::remove(file.c_str());
        }
        rmdir(mFolder.c_str());
    }

    // Creates a T on the fixture's entity, with T::TYPE choosing the component. The dynamic_cast
    // gives null when creation yields nothing or a component of another class, so a caller can
    // assert the result before using it.
    template <typename T>
    T* Create()
    {
        Component* component = nullptr;
        EXPECT_TRUE(GetEntityManager().CreateComponent(mId, T::TYPE, component));
        return dynamic_cast<T*>(component);
    }

    // Writes a new model file and loads it into the static mesh; returns the file's name.
    std::string LoadNewModel()
    {
        // The count is read before the new path is stored, so the first model of a test ends in
        // "0.osgt" and the second in "1.osgt". The differing names make the second load a change
        // of mesh.
        const std::string name = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                 std::to_string(mFiles.size()) + ".osgt";
        mFiles.push_back(mFolder + "/" + name);
        EXPECT_TRUE(osgDB::writeNodeFile(*NewModel(), mFiles.back()));
        Load(*mMesh, name);
        return name;
    }

    // Sets the file name and then finishes the component, after which the callers read the loaded
    // graph. It is static and takes the mesh as an argument so that a test can also load into
    // another entity's mesh.
    static void Load(StaticMeshComponent& mesh, const std::string& name)
    {
        mesh.SetString(StaticMeshComponent::MeshId, name);
        mesh.Finished();
    }

    // Dispatches by function name, as a script call does. The arguments are plain pointers, so the
    // properties behind them have to live until the call returns.
    Property* Call(const std::string& function, const std::vector<const Property*>& arguments)
    {
        return mShaders->CallScriptedMethod(function, arguments);
    }

    // Registers one program under all the given names: the arguments are the two sources followed
    // by the names, so two names make four arguments.
    void AddProgram(const std::vector<std::string>& names)
    {
        const StringProperty vertex("");
        const StringProperty fragment("");
        // This vector owns the name properties while the argument list only points at them.
        // Growing it moves the unique_ptrs but not the properties, so pointers taken earlier stay
        // valid.
        std::vector<std::unique_ptr<StringProperty>> nameProperties;
        std::vector<const Property*> arguments = {&vertex, &fragment};
        for (const std::string& name : names)
        {
            nameProperties.emplace_back(new StringProperty(name));
            arguments.push_back(nameProperties.back().get());
        }
        EXPECT_EQ(Call("addProgram", arguments), nullptr);
    }

    // Follows mMesh at the time of the call, so the result changes with a new load and when a test
    // points mMesh at another component.
    osg::Node& Model() { return *mMesh->GetNode(); }
    // The path mirrors NewModel(): root, then the group with "N". A model has to be loaded first,
    // because getChild(0) needs a child to return.
    osg::StateSet* CoatStateSet() { return Model().asGroup()->getChild(0)->getStateSet(); }
    // One level further down than the group with "N": root, group, geode, first drawable. The same
    // need for a loaded model applies.
    osg::StateSet* TriangleStateSet()
    {
        return Model().asGroup()->getChild(0)->asGroup()->getChild(0)->asGeode()->getDrawable(0)->getStateSet();
    }

    // Gives null both for a missing state set and for one without a program, so a test for "no
    // program" need not know which of the two it meets. Results are compared by address with what
    // GetProgram() returns.
    static const osg::StateAttribute* ProgramOf(const osg::StateSet* stateSet)
    {
        return stateSet == nullptr ? nullptr : stateSet->getAttribute(osg::StateAttribute::PROGRAM);
    }

    std::string mFolder;
    // Full paths of the models written so far. The destructor deletes them, LoadNewModel() numbers
    // new names by their count, and the reload test passes the last one on.
    std::vector<std::string> mFiles;
    ShaderSystem* mShaders = nullptr;
    EntityId mId = 0;
    // The mesh that Model() and the state set helpers look at.
    StaticMeshComponent* mMesh = nullptr;
};

// Within a scripted call a name that is already taken is refused by itself: it is logged and keeps
// its program, while the other names of that call are still stored. Adding "Cloth" and "Metal"
// after "Skin" and "Cloth" thus leaves "Cloth" on the first program and puts "Metal" on a second
// one.
TEST_F(ShaderSystemTest, AddProgramStoresOneProgramUnderEveryNewName)
{
    LogCapture log;
    AddProgram({"Skin", "Cloth"});
    osg::Program* first = mShaders->GetProgram("Skin");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(mShaders->GetProgram("Cloth"), first);
    EXPECT_EQ(first->getNumShaders(), 0u);
    EXPECT_TRUE(log.Texts().empty());

    AddProgram({"Cloth", "Metal"});
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "shadercomponent", "ScriptAddProgram", "Shader already exists: Cloth"));
    EXPECT_EQ(mShaders->GetProgram("Cloth"), first);
    ASSERT_NE(mShaders->GetProgram("Metal"), nullptr);
    EXPECT_NE(mShaders->GetProgram("Metal"), first);
    EXPECT_EQ(mShaders->GetProgram("Wood"), nullptr);

    const StringProperty vertex("void main() { gl_Position = ftransform(); }");
    const StringProperty fragment("void main() { gl_FragColor = vec4(1.0); }");
    const StringProperty name("Lit");
    Call("addProgram", {&vertex, &fragment, &name});
    osg::Program* lit = mShaders->GetProgram("Lit");
    ASSERT_NE(lit, nullptr);
    // The sources become two shaders in argument order, vertex at index 0 and fragment at index 1.
    ASSERT_EQ(lit->getNumShaders(), 2u);
    EXPECT_EQ(lit->getShader(0)->getType(), osg::Shader::VERTEX);
    EXPECT_EQ(lit->getShader(0)->getShaderSource(), vertex.StringValue());
    EXPECT_EQ(lit->getShader(1)->getType(), osg::Shader::FRAGMENT);

    // The C++ AddProgram() overwrites a name that is in use, unlike the scripted function, which
    // refuses it.
    osg::ref_ptr<osg::Program> replacement = new osg::Program;
    mShaders->AddProgram("Lit", replacement.get());
    EXPECT_EQ(mShaders->GetProgram("Lit"), replacement.get());
}

TEST_F(ShaderSystemTest, ScriptFunctionsWithTooFewArgumentsLogTheirUsage)
{
    struct Case
    {
        const char* function;
        std::size_t count;
        const char* caller;
        const char* usage;
    };
    // Each count is one below what the function needs: addProgram takes two sources and at least
    // one name, addUniform takes three arguments and removeUniform two.
    const Case cases[] = {
        {"addProgram", 2, "ScriptAddProgram", "Usage: addProgram(vertex_source, fragment_source, name1, name2, ....)"},
        {"addUniform", 2, "ScriptAddUniform", "Usage: addUniform(eid, name, value)"},
        {"removeUniform", 1, "ScriptRemoveUniform", "Usage: removeUniform(eid, name)"},
    };
    const StringProperty argument("1");
    for (const Case& c : cases)
    {
        // A fresh capture for each case lets the check below demand exactly one log text.
        LogCapture log;
        // The same property is repeated to fill the list, since the case is about the number of
        // arguments and not their content.
        const std::vector<const Property*> arguments(c.count, &argument);
        EXPECT_EQ(Call(c.function, arguments), nullptr);
        EXPECT_TRUE(log.Has(LogLevel::SeverityError, "shadercomponent", c.caller, c.usage)) << c.function;
        EXPECT_EQ(log.Texts().size(), 1u) << c.function;
    }
    std::vector<std::string> names;
    mShaders->GetMethodNames(names);
    // The vectors are compared element by element, so the order of the names counts too.
    EXPECT_EQ(names, (std::vector<std::string>{"addProgram", "addUniform", "removeUniform"}));
}

TEST_F(ShaderSystemTest, ProgramsReachTheMaterialsNamedWithThePrefixAndTheTopNode)
{
    AddProgram({"PM"});
    AddProgram({"Top"});
    ShaderComponent* shader = Create<ShaderComponent>();
    ASSERT_NE(shader, nullptr);
    // The prefix is put before the material's name to form the program's name: "P" and "M" give
    // "PM", which exists, while "P" and "N" give "PN", which does not, so the group's material
    // stays without a program. The top-level name is used as it is, without the prefix.
    shader->SetString(ShaderComponent::MaterialNamePrefixId, "P");
    shader->SetString(ShaderComponent::TopLevelMaterialNameId, "Top");

    // Loading comes after both properties are set, because the arrival of the mesh is what applies
    // the programs with the values held at that moment.
    LoadNewModel();
    EXPECT_EQ(ProgramOf(TriangleStateSet()), mShaders->GetProgram("PM"));
    EXPECT_EQ(ProgramOf(CoatStateSet()), nullptr);
    EXPECT_EQ(ProgramOf(Model().getStateSet()), mShaders->GetProgram("Top"));
}

TEST_F(ShaderSystemTest, ProgramsAreAppliedAtCreationAndAgainOnEveryNewMesh)
{
    AddProgram({"M"});
    LoadNewModel();
    osg::Node* first = &Model();
    // A stored program and a loaded mesh are not enough: without a shader component on the entity
    // nothing is applied.
    EXPECT_EQ(ProgramOf(TriangleStateSet()), nullptr);

    // At creation the properties hold their defaults: bare material names, no top-level program.
    ShaderComponent* shader = Create<ShaderComponent>();
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(ProgramOf(TriangleStateSet()), mShaders->GetProgram("M"));
    EXPECT_EQ(Model().getStateSet(), nullptr);

    // A later program reaches the mesh only when the mesh changes; set programs stay.
    AddProgram({"N"});
    EXPECT_EQ(ProgramOf(CoatStateSet()), nullptr);
    LoadNewModel();
    ASSERT_NE(&Model(), first);
    EXPECT_EQ(ProgramOf(TriangleStateSet()), mShaders->GetProgram("M"));
    EXPECT_EQ(ProgramOf(CoatStateSet()), mShaders->GetProgram("N"));
}

// A MeshChangedMessage handler that, on the first message, deletes the static mesh of the one of
// two entities that the message is not about: the mesh that the reload reaches later.
class MeshDeleter
{
public:
    // The handler is built from this object and stays registered for its lifetime. The destructor
    // unregisters the same delegate, so the message pump is not left calling into an object that
    // is gone.
    MeshDeleter(EntityManager& entityManager, EntityId first, EntityId second)
        : mEntityManager(entityManager)
        , mFirst(first)
        , mSecond(second)
        , mHandler(this, &MeshDeleter::OnMeshChanged)
    {
        mEntityManager.GetMessagePump().RegisterForMessages(MeshChangedMessage::TYPE, mHandler, 1, "MeshDeleter");
    }
    ~MeshDeleter() { mEntityManager.GetMessagePump().UnregisterForMessages(MeshChangedMessage::TYPE, mHandler); }

    EntityId GetVictim() const { return mVictim; }

private:
    void OnMeshChanged(const Message& message)
    {
        // The first message settles the victim and later ones are ignored. Because mVictim is set
        // before the deletion, a message sent during the deletion would also return here.
        if (mVictim != 0)
        {
            return;
        }
        // A message about the first entity makes the second the victim; any other message makes it
        // the first.
        mVictim = message.GetUInt(MeshChangedMessage::AboutEntityId) == mFirst ? mSecond : mFirst;
        mEntityManager.DeleteComponent(mVictim, StaticMeshComponent::TYPE);
    }

    EntityManager& mEntityManager;
    EntityId mFirst;
    EntityId mSecond;
    // Zero means that no message has arrived yet, which the test checks before it uses the id.
    EntityId mVictim = 0;
    MessageHandlerDelegate mHandler;
};

TEST_F(ShaderSystemTest, AReloadGivesTheProgramsBackWhileAHandlerDeletesAnotherMesh)
{
    AddProgram({"M"});
    Create<ShaderComponent>();
    const std::string name = LoadNewModel();
    Entity* other = nullptr;
    GetEntityManager().CreateEntity(other);
    Component* component = nullptr;
    // The second entity gets its shader component before its mesh, so loading the mesh applies the
    // programs there as well.
    ASSERT_TRUE(GetEntityManager().CreateComponent(other->GetId(), ShaderComponent::TYPE, component));
    ASSERT_TRUE(GetEntityManager().CreateComponent(other->GetId(), StaticMeshComponent::TYPE, component));
    auto* otherMesh = static_cast<StaticMeshComponent*>(component);
    // Both meshes load the same file, so one reload concerns both of them.
    Load(*otherMesh, name);
    // Holding references keeps the old nodes alive, so a reloaded node cannot be given one of
    // their addresses and the comparisons below stay meaningful.
    const osg::ref_ptr<osg::Node> before[] = {&Model(), otherMesh->GetNode()};

    MeshDeleter deleter(GetEntityManager(), mId, other->GetId());
    ResourceManager::GetInstance()->TriggerReload(mFiles.back(), GetEntityManager());

    ASSERT_NE(deleter.GetVictim(), 0u);
    EXPECT_FALSE(GetEntityManager().HasComponent(deleter.GetVictim(), StaticMeshComponent::TYPE, false));
    // The test does not assume which mesh the reload reaches first; it works out the survivor from
    // the victim the handler picked.
    StaticMeshComponent* survivor = deleter.GetVictim() == mId ? otherMesh : mMesh;
    // Model() and TriangleStateSet() read mMesh, whose component may be the one just deleted, so
    // it has to be redirected before they are used.
    mMesh = survivor;
    EXPECT_NE(&Model(), before[0].get());
    EXPECT_NE(&Model(), before[1].get());
    EXPECT_EQ(Model().getName(), "StaticMeshComponent " + mFiles.back());
    EXPECT_EQ(ProgramOf(TriangleStateSet()), mShaders->GetProgram("M"));
}

TEST_F(ShaderSystemTest, AddUniformTypesTheUniformByTheValuesKind)
{
    LayerComponent* layer = Create<LayerComponent>();
    ASSERT_NE(layer, nullptr);
    // addUniform finds its target node through the layer, so the layer has to name the static mesh
    // before the first call.
    layer->SetStringId(LayerComponent::AttachedComponentId, StaticMeshComponent::TYPE);
    const UIntProperty id(mId);
    const StringProperty name("Tint");

    struct Case
    {
        std::unique_ptr<Property> value;
        osg::Uniform::Type type;
    };
    // Values held as doubles come out as float uniforms: a double gives FLOAT, a Vec2d FLOAT_VEC2
    // and a Vec3d FLOAT_VEC3.
    Case cases[] = {
        {std::make_unique<BoolProperty>(true), osg::Uniform::BOOL},
        {std::make_unique<DoubleProperty>(0.5), osg::Uniform::FLOAT},
        {std::make_unique<FloatProperty>(0.25f), osg::Uniform::FLOAT},
        {std::make_unique<IntProperty>(-3), osg::Uniform::INT},
        {std::make_unique<UIntProperty>(7u), osg::Uniform::UNSIGNED_INT},
        {std::make_unique<Vec2dProperty>(osg::Vec2d(1.0, 2.0)), osg::Uniform::FLOAT_VEC2},
        {std::make_unique<Vec3dProperty>(osg::Vec3d(1.0, 2.0, 3.0)), osg::Uniform::FLOAT_VEC3},
        {std::make_unique<Vec4Property>(osg::Vec4f(1.0f, 2.0f, 3.0f, 4.0f)), osg::Uniform::FLOAT_VEC4},
    };
    LogCapture log;
    for (const Case& c : cases)
    {
        EXPECT_EQ(Call("addUniform", {&id, &name, c.value.get()}), nullptr);
        const osg::StateSet* stateSet = Model().getStateSet();
        ASSERT_NE(stateSet, nullptr);
        const osg::Uniform* uniform = stateSet->getUniform("Tint");
        ASSERT_NE(uniform, nullptr) << c.value->GetDataType();
        EXPECT_EQ(uniform->getType(), c.type) << c.value->GetDataType();
        // All cases use the same name. A list that stays at one entry shows that each call
        // replaces the previous uniform, even when its type changes.
        EXPECT_EQ(stateSet->getUniformList().size(), 1u);
    }
    EXPECT_TRUE(log.Texts().empty());

    // The four-component vector was the last case, so its value is the one left under "Tint".
    const osg::Uniform* vector = Model().getStateSet()->getUniform("Tint");
    osg::Vec4f vectorValue;
    vector->get(vectorValue);
    EXPECT_EQ(vectorValue, osg::Vec4f(1.0f, 2.0f, 3.0f, 4.0f));
    // 0.5 has an exact float form, so the value survives the narrowing and can be compared for
    // equality.
    const DoubleProperty half(0.5);
    Call("addUniform", {&id, &name, &half});
    float halfValue = 0.0f;
    Model().getStateSet()->getUniform("Tint")->get(halfValue);
    EXPECT_EQ(halfValue, 0.5f);

    // An unhandled kind is logged by its number, and the old uniform stays removed.
    const StringProperty text("red");
    Call("addUniform", {&id, &name, &text});
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "shadercomponent", "ScriptAddUniform",
                        "Unhandled uniform input value: 9"));
    EXPECT_EQ(Model().getStateSet()->getUniform("Tint"), nullptr);
}

TEST_F(ShaderSystemTest, AddUniformWithoutLayerOrNodeDoesNothing)
{
    const StringProperty name("Tint");
    const FloatProperty value(1.0f);
    LogCapture log;
    // This entity exists and has a static mesh, but no layer to lead to a node.
    const UIntProperty id(mId);
    Call("addUniform", {&id, &name, &value});
    // An id for which the test has created no entity.
    const UIntProperty nobody(mId + 1);
    Call("addUniform", {&nobody, &name, &value});
    // The mesh's node must not even have gained an empty state set.
    EXPECT_EQ(Model().getStateSet(), nullptr);
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(ShaderSystemTest, RemoveUniformWorksOnTheStaticMeshNodeOnly)
{
    const UIntProperty id(mId);
    const StringProperty name("Tint");
    LayerComponent* layer = Create<LayerComponent>();
    ASSERT_NE(layer, nullptr);
    // The layer attaches the static mesh here, so both scripted functions act on the mesh's node.
    // The next test attaches a transform instead.
    layer->SetStringId(LayerComponent::AttachedComponentId, StaticMeshComponent::TYPE);
    const FloatProperty value(1.0f);
    Call("addUniform", {&id, &name, &value});
    ASSERT_NE(Model().getStateSet()->getUniform("Tint"), nullptr);

    LogCapture log;
    EXPECT_EQ(Call("removeUniform", {&id, &name}), nullptr);
    EXPECT_EQ(Model().getStateSet()->getUniform("Tint"), nullptr);

    // Without a static mesh, or without a state set, nothing happens and nothing is logged.
    Entity* bare = nullptr;
    GetEntityManager().CreateEntity(bare);
    const UIntProperty bareId(bare->GetId());
    EXPECT_EQ(Call("removeUniform", {&bareId, &name}), nullptr);
    // Dropping the whole state set also checks that removeUniform does not create one merely to
    // look for the uniform.
    Model().setStateSet(nullptr);
    EXPECT_EQ(Call("removeUniform", {&id, &name}), nullptr);
    EXPECT_EQ(Model().getStateSet(), nullptr);
    EXPECT_TRUE(log.Texts().empty());
}

// When the layer attaches a transform, removeUniform takes the uniform from the transform that
// addUniform wrote it to, and leaves the mesh alone.
TEST_F(ShaderSystemTest, RemoveUniformActsOnTheNodeAddUniformWroteTo)
{
    // The fixture does not add this system, and it has to be in place before a component of its
    // type can be created.
    GetEntityManager().AddEntitySystem(*new VelmoraOSG::PositionAttitudeTransformSystem(GetEntityManager()));
    auto* transform = Create<VelmoraOSG::PositionAttitudeTransformComponent>();
    ASSERT_NE(transform, nullptr);
    LayerComponent* layer = Create<LayerComponent>();
    ASSERT_NE(layer, nullptr);
    layer->SetStringId(LayerComponent::AttachedComponentId, VelmoraOSG::PositionAttitudeTransformComponent::TYPE);
    // A uniform of the same name on the mesh acts as a decoy: it would vanish if removeUniform
    // went to the mesh and not to the attached node.
    Model().getOrCreateStateSet()->addUniform(new osg::Uniform("Tint", 2.0f));
    const UIntProperty id(mId);
    const StringProperty name("Tint");
    const FloatProperty value(1.0f);

    Call("addUniform", {&id, &name, &value});
    const osg::StateSet* stateSet = transform->GetNode()->getStateSet();
    ASSERT_NE(stateSet, nullptr);
    ASSERT_NE(stateSet->getUniform("Tint"), nullptr);

    Call("removeUniform", {&id, &name});
    EXPECT_EQ(stateSet->getUniform("Tint"), nullptr);
    EXPECT_NE(Model().getStateSet()->getUniform("Tint"), nullptr);
}

}  // namespace
