#pragma once

#include <Velmora/component.h>
#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include <string>
#include <vector>

namespace VelmoraTest {

/// What happened to a test component, kept outside it so tests can read it after deletion.
struct ComponentJournal
{
    std::vector<std::string> events;
};

/// A component with an int "Value" and a string "Name", reporting its hooks to a journal;
/// one class per tag, whose Name gives the component type ("Alpha", ...).
template <typename Tag>
class TaggedComponent : public Velmora::Component
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId ValueId;
    static const Velmora::StringId NameId;

    /// Journal that every new component of this tag reports to; null for none.
    static ComponentJournal*& Journal()
    {
        static ComponentJournal* journal = nullptr;
        return journal;
    }

    TaggedComponent()
        : mValue(0)
        , mName("")
    {
        Register(ValueId, &mValue);
        Register(NameId, &mName);
    }

    ~TaggedComponent() override { Report("deleted"); }

    Velmora::ComponentType GetType() const override { return TYPE; }

    void OnAddedToEntity(Velmora::Entity& entity) override
    {
        Report("added to " + std::to_string(entity.GetId()));
    }

    void OnRemovedFromEntity(Velmora::Entity& entity) override
    {
        Report("removed from " + std::to_string(entity.GetId()));
    }

    void OnPropertyChanged(Velmora::StringId id, Velmora::Property& property) override
    {
        Report("changed " + Velmora::GetStringFromSID(id) + "=" + property.StringValue());
    }

    void Finished() override { Report("finished"); }

    int Value() const { return mValue.IntValue(); }
    void SetValue(int value) { mValue.SetInt(value); }

private:
    void Report(const std::string& event)
    {
        if (Journal() != nullptr)
        {
            Journal()->events.push_back(std::string(Tag::Name) + " " + event);
        }
    }

    Velmora::IntProperty mValue;
    Velmora::StringProperty mName;
};

template <typename Tag>
const Velmora::ComponentType TaggedComponent<Tag>::TYPE = Velmora::SID(Tag::Name);
template <typename Tag>
const Velmora::StringId TaggedComponent<Tag>::ValueId = Velmora::SID("Value");
template <typename Tag>
const Velmora::StringId TaggedComponent<Tag>::NameId = Velmora::SID("Name");

/// The default entity system of a tagged component, with an optional base type.
template <typename Tag>
class TaggedSystem : public Velmora::DefaultEntitySystem<TaggedComponent<Tag>>
{
public:
    static const Velmora::ComponentType TYPE;

    explicit TaggedSystem(Velmora::EntityManager& entityManager, Velmora::ComponentType baseType = 0)
        : Velmora::DefaultEntitySystem<TaggedComponent<Tag>>(entityManager, baseType)
    {
    }
};

template <typename Tag>
const Velmora::ComponentType TaggedSystem<Tag>::TYPE = TaggedComponent<Tag>::TYPE;

struct AlphaTag
{
    static constexpr const char* Name = "Alpha";
};
struct BetaTag
{
    static constexpr const char* Name = "Beta";
};
struct GammaTag
{
    static constexpr const char* Name = "Gamma";
};

using AlphaComponent = TaggedComponent<AlphaTag>;
using BetaComponent = TaggedComponent<BetaTag>;
using GammaComponent = TaggedComponent<GammaTag>;
using AlphaSystem = TaggedSystem<AlphaTag>;
using BetaSystem = TaggedSystem<BetaTag>;
using GammaSystem = TaggedSystem<GammaTag>;

/// A component that kills its own entity (or, as Deed() says, deletes only itself) from one of
/// its hooks, as KillOn() says for every component of the class: when a property of it changes,
/// when it is finished, or in the setter of "Announced", as a handler of a setter's announcement
/// would.
class SelfKillingComponent : public Velmora::Component
{
public:
    enum class Hook
    {
        None,
        PropertyChanged,
        Finished,
        Setter
    };
    enum class Deed
    {
        KillEntity,
        DeleteComponent
    };

    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId FirstId;
    static const Velmora::StringId SecondId;
    static const Velmora::StringId AnnouncedId;

    static Hook& KillOn()
    {
        static Hook hook = Hook::None;
        return hook;
    }

    static Deed& Does()
    {
        static Deed deed = Deed::KillEntity;
        return deed;
    }

    SelfKillingComponent()
        : mAnnounced(Velmora::DynamicIntProperty::SetValueCB(this, &SelfKillingComponent::SetAnnounced),
                     Velmora::DynamicIntProperty::GetValueCB(this, &SelfKillingComponent::GetAnnounced))
    {
        Register(FirstId, &mFirst);
        Register(SecondId, &mSecond);
        Register(AnnouncedId, &mAnnounced);
    }

    Velmora::ComponentType GetType() const override { return TYPE; }
    void OnAddedToEntity(Velmora::Entity& entity) override { mEntity = &entity; }
    void OnPropertyChanged(Velmora::StringId, Velmora::Property&) override { KillAt(Hook::PropertyChanged); }
    void Finished() override { KillAt(Hook::Finished); }

private:
    void SetAnnounced(int value)
    {
        mAnnouncedValue = value;
        KillAt(Hook::Setter);
    }
    int GetAnnounced() const { return mAnnouncedValue; }

    // Deletes this component: nothing of it is touched afterwards.
    void KillAt(Hook hook)
    {
        if (KillOn() != hook || mEntity == nullptr)
        {
            return;
        }
        Velmora::EntityManager& entityManager = mEntity->GetEntityManager();
        if (Does() == Deed::DeleteComponent)
        {
            entityManager.DeleteComponent(mEntity->GetId(), TYPE);
            return;
        }
        entityManager.KillEntity(mEntity->GetId());
    }

    Velmora::IntProperty mFirst;
    Velmora::IntProperty mSecond;
    Velmora::DynamicIntProperty mAnnounced;
    int mAnnouncedValue = 0;
    Velmora::Entity* mEntity = nullptr;
};

inline const Velmora::ComponentType SelfKillingComponent::TYPE = Velmora::SID("SelfKilling");
inline const Velmora::StringId SelfKillingComponent::FirstId = Velmora::SID("First");
inline const Velmora::StringId SelfKillingComponent::SecondId = Velmora::SID("Second");
inline const Velmora::StringId SelfKillingComponent::AnnouncedId = Velmora::SID("Announced");

using SelfKillingSystem = Velmora::DefaultEntitySystem<SelfKillingComponent>;

/// The system of the Gamma components with a float "Speed" whose change hook removes the system
/// from its manager and deletes it, as a host's handler of a setter's announcement might. It
/// counts the Finished() calls of all its instances.
class SelfRemovingSystem : public GammaSystem
{
public:
    static const Velmora::StringId SpeedId;

    explicit SelfRemovingSystem(Velmora::EntityManager& entityManager)
        : GammaSystem(entityManager)
    {
        Register(SpeedId, &mSpeed);
    }

    static int& Finishes()
    {
        static int count = 0;
        return count;
    }

    void OnPropertyChanged(Velmora::StringId, Velmora::Property&) override
    {
        GetEntityManager().RemoveEntitySystem(*this);
        delete this;
    }

    void Finished() override { ++Finishes(); }

private:
    Velmora::FloatProperty mSpeed{1.0f};
};

inline const Velmora::StringId SelfRemovingSystem::SpeedId = Velmora::SID("Speed");

}  // namespace VelmoraTest
