#pragma once

#include <VelmoraOSG/nodecomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/property.h>
#include <Velmora/scriptaccessor.h>
#include <Velmora/types.h>

#include <osg/Referenced>
#include <osg/Vec3f>

#include <vector>

namespace VelmoraOSG {

/// An editable poly-line ("Path") in the local frame of the component's geode. "Verts" holds the
/// points; Finished() rebuilds what the geode shows: a red line strip through them while
/// "PathVisible", one pickable blue sphere per point while "VertsVisible". Edits of the points
/// reach the drawables only with the next Finished().
class PathComponent : public NodeComponent
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId VertsId;
    static const Velmora::StringId PathVisibleId;
    static const Velmora::StringId VertsVisibleId;

    /// No points, nothing shown, lighting off on the geode.
    PathComponent();
    ~PathComponent() override;

    /// Rebuilds the geode's drawables from the current points and switches.
    void Finished() override;
    Velmora::ComponentType GetType() const override;
    virtual bool IsInstanceOf(Velmora::ComponentType type) const;

    unsigned long GetNumVertices() const;
    /// The point at the index; an index out of range logs an error and gives (0, 0, 0).
    osg::Vec3f GetVertex(unsigned long index) const;
    /// Writes the point at the index in place; an index out of range logs an error and
    /// changes nothing.
    void SetVertex(unsigned long index, const osg::Vec3f& vertex);

private:
    Velmora::ArrayProperty mVerts;
    Velmora::BoolProperty mPathVisible;
    Velmora::BoolProperty mVertsVisible;
};

/// User data of a point's sphere: the index of the point it shows.
class VertexIndexHolder : public osg::Referenced
{
public:
    explicit VertexIndexHolder(unsigned index)
        : mIndex(index)
    {
    }

    unsigned GetIndex() const { return mIndex; }

protected:
    ~VertexIndexHolder() override;

private:
    unsigned mIndex;
};

/// The entity system of paths, with the script functions "pickVertex", "getVertexWorldPosition",
/// "setVertexWorldPosition" and "duplicateVertex" on a path named by its entity id; positions
/// given to and returned by them are in world coordinates.
class PathSystem : public Velmora::DefaultEntitySystem<PathComponent>, public Velmora::ScriptAccessor
{
public:
    static const Velmora::ComponentType TYPE;

    explicit PathSystem(Velmora::EntityManager& entityManager);
    ~PathSystem() override;

    /// (entity id, ray start, ray direction): the index of the first point whose sphere the
    /// ray meets, as shown since the last Finished(), or null.
    Velmora::Property* ScriptPickVertex(const std::vector<const Velmora::Property*>& arguments);
    /// (entity id, index): the point in world coordinates, or null.
    Velmora::Property* ScriptGetVertexWorldPosition(const std::vector<const Velmora::Property*>& arguments);
    /// (entity id, index, world position): moves the point; returns null.
    Velmora::Property* ScriptSetVertexWorldPosition(const std::vector<const Velmora::Property*>& arguments);
    /// (entity id, source index, target index): inserts a copy of the source point before the
    /// target index; a bad source index copies (0, 0, 0). Returns null.
    Velmora::Property* ScriptDuplicateVertex(const std::vector<const Velmora::Property*>& arguments);

private:
    /// The path of the entity named by the first argument, or null. With an argument count
    /// outside [count, maxCount] it logs the usage text as `function` and returns null.
    PathComponent* ScriptTarget(const std::vector<const Velmora::Property*>& arguments, std::size_t count,
                                std::size_t maxCount, const char* function, const char* usage);
};

}  // namespace VelmoraOSG
