#pragma once

#include <VelmoraOSG/groupcomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/property.h>
#include <Velmora/types.h>

#include <osg/ref_ptr>
#include <osgShadow/ShadowTechnique>

#include <vector>

namespace Velmora {
class Entity;
}

namespace osg {
class Light;
}

namespace osgShadow {
class ShadowedScene;
}

namespace VelmoraOSG {

/// Renders what hangs below its group with shadows ("Shadow"). The group is a shadowed scene
/// whose technique, parallel-split ("PSSM") or light-space perspective ("LISP") shadow maps,
/// is chosen by the "__SELECTED__" member of "ShadowType", which also holds each technique's
/// parameters. Everything takes effect in Finished(), which builds a fresh technique each time.
/// Parameters out of these bounds are logged and take their defaults: "MapCount" 1 to 8, "MapRes"
/// and "TexSize" 16 to 8192, "ShadowTexUnit" and "BaseTexUnit" 0 to 31, "ShadowTexCoordIndex"
/// and "BaseTexCoordIndex" 0 to 7.
class ShadowComponent : public GroupComponent
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId EnabledId;
    static const Velmora::StringId ShadowTypeId;
    static const Velmora::StringId __SELECTED__Id;
    static const Velmora::StringId PSSMId;
    static const Velmora::StringId LISPId;
    /// The names the "__SELECTED__" of ShadowType takes.
    static const std::vector<Velmora::StringId>& ShadowTypeNames();
    static const Velmora::StringId MapCountId;
    static const Velmora::StringId MapResId;
    static const Velmora::StringId DebugColorOnId;
    static const Velmora::StringId MinNearSplitId;
    static const Velmora::StringId MaxFarDistId;
    static const Velmora::StringId MoveVCamFactorId;
    static const Velmora::StringId PolyOffsetFactorId;
    static const Velmora::StringId PolyOffsetUnitId;
    static const Velmora::StringId TexSizeId;
    static const Velmora::StringId BaseTexUnitId;
    static const Velmora::StringId ShadowTexUnitId;
    static const Velmora::StringId MinLightMarginId;
    static const Velmora::StringId MaxFarPlaneId;
    static const Velmora::StringId ShadowTexCoordIndexId;
    static const Velmora::StringId BaseTexCoordIndexId;

    /// Enabled, parallel-split shadow maps with their default parameters, no technique yet.
    ShadowComponent();
    ~ShadowComponent() override;

    Velmora::ComponentType GetType() const override;
    void OnAddedToEntity(Velmora::Entity& entity) override;

    /// Attaches a new technique built from the properties, or detaches it when not enabled.
    /// With parallel-split maps it also moves every light component's light source below the
    /// shadowed scene. An unknown selection, or one without its parameter group, is logged (an
    /// unknown one once until the selection changes) and changes nothing; a missing parameter
    /// takes its default. A parameter out of its range is logged and replaced by its default,
    /// in the group as well, so that the group holds what is applied.
    void Finished() override;

    /// The technique attached by the last Finished(); null when none.
    osgShadow::ShadowTechnique* GetTechnique() const { return mTechnique.get(); }

private:
    osgShadow::ShadowedScene& GetShadowedScene() const;
    /// Builds the parallel-split technique from its parameter group.
    osgShadow::ShadowTechnique* CreatePSSM(const Velmora::PropertyMap& parameters);
    /// Sets up a light-space perspective technique from its parameter group.
    void ConfigureLISP(osgShadow::ShadowTechnique& technique, const Velmora::PropertyMap& parameters,
                       osg::Light* light);
    /// Hangs every light component's light source below the shadowed scene.
    void AdoptLights();

    EntityLink mEntity;
    Velmora::BoolProperty mEnabled;
    osg::ref_ptr<osgShadow::ShadowTechnique> mTechnique;
    Velmora::GroupProperty mShadowType;
    /// The unknown selection logged last, 0 when none: its record is not repeated.
    Velmora::StringId mUnknownSelection = 0;
};

/// The entity system of shadow components, with one switch for all of them.
class ShadowSystem : public Velmora::DefaultEntitySystem<ShadowComponent>
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId EnabledId;

    explicit ShadowSystem(Velmora::EntityManager& entityManager);

    /// Writes the flag into every component's "Enabled", without notification, and finishes
    /// each one. Components created later start enabled.
    void SetEnabled(bool enabled);
    bool GetEnabled() const;

private:
    bool mEnabled = true;
    Velmora::DynamicBoolProperty mEnabledProperty;
};

}  // namespace VelmoraOSG
