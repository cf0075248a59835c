#pragma once

#include <Velmora/blockstore.h>
#include <Velmora/component.h>
#include <Velmora/componenttable.h>
#include <Velmora/containerwatch.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/entitysystem.h>
#include <Velmora/log.h>
#include <Velmora/stackmark.h>

#include <algorithm>
#include <new>
#include <type_traits>
#include <vector>

namespace Velmora {

/// Allocation policy of the default entity system: components are made with T's default
/// constructor and deleted through their virtual destructor. A system with this policy builds
/// them in memory of its own; Create and Destroy make and delete one on the heap.
template <typename T>
class MemAllocPolicyNew
{
public:
    static T* Create() { return new T(); }
    static void Destroy(T* component) { delete component; }
};

/// Entity system that stores the components of type T by entity id, creates them with T's
/// default constructor, deletes them, and tells each component when it joins and leaves its
/// entity. It owns every stored component. Concrete systems derive from an instance. With the
/// default policy, the components are built in memory the system keeps for them while it lives.
template <typename T, template <typename> class AllocPolicy = MemAllocPolicyNew>
class DefaultEntitySystem : public EntitySystem, public AllocPolicy<T>
{
public:
    explicit DefaultEntitySystem(EntityManager& entityManager, ComponentType baseType = 0)
        : EntitySystem(entityManager, baseType)
        , mComponentType(T::TYPE)
    {
    }

    /// Deletes every stored component without telling it.
    ~DefaultEntitySystem() override
    {
        for (auto& entry : mComponents)
        {
            Unmake(entry.second);
        }
        mComponents.clear();
    }

    DefaultEntitySystem(const DefaultEntitySystem&) = delete;
    DefaultEntitySystem& operator=(const DefaultEntitySystem&) = delete;

    ComponentType GetComponentType() const override { return mComponentType; }

    bool HasComponent(EntityId id) const override { return mComponents.Get(id) != nullptr; }

    bool GetComponent(EntityId id, Component*& out) override
    {
        T* component = GetComponent(id);
        if (component == nullptr)
        {
            return false;
        }
        out = component;
        return true;
    }

    // The base's non-const lookup of a constant component answers too, so that the entity
    // manager's constant queries find the components of template-based systems.
    bool GetComponent(EntityId id, const Component*& out) override
    {
        return static_cast<const DefaultEntitySystem&>(*this).GetComponent(id, out);
    }

    virtual bool GetComponent(EntityId id, const Component*& out) const
    {
        const T* component = mComponents.Get(id);
        if (component == nullptr)
        {
            return false;
        }
        out = component;
        return true;
    }

    /// The component of the entity, or null.
    T* GetComponent(EntityId id) { return mComponents.Get(id); }

    /// Fails when the entity has a component already. A component made for an id without an
    /// entity stays stored (and is returned in `out`), but the call reports false. When storing
    /// runs out of memory, std::bad_alloc passes on and nothing is left made or stored. False
    /// with `out` null when the component's OnAddedToEntity did away with it (a handler killing
    /// the entity, or removing and deleting this system).
    bool CreateComponent(EntityId id, Component*& out) override
    {
        if (mComponents.Get(id) != nullptr)
        {
            VELMORA_LOG_ERROR("Could not create component: already exists!");
            return false;
        }
        T* component = Make();
        try
        {
            mComponents.emplace(id, component);
        }
        catch (...)
        {
            // The table ran out of memory growing: the failure passes on to the caller and the
            // new component goes with it.
            Unmake(component);
            throw;
        }
        out = component;

        Entity* entity = FindEntityOnFrameThread(id);
        if (entity == nullptr)
        {
            VELMORA_LOG_ERROR("Can't add component to entity: entity does not exist!");
            return false;
        }
        const ContainerWatch watch(*component);
        component->OnAddedToEntity(*entity);
        if (watch.Destroyed())
        {
            out = nullptr;
            return false;
        }
        return true;
    }

    /// False when there is no component, and for a call made while the component's
    /// OnRemovedFromEntity runs (a handler killing the entity): the running deletion completes it.
    /// True when a handler run by that hook removed and deleted this system, which deleted the
    /// component with the others.
    bool DeleteComponent(EntityId id) override
    {
        T* component = mComponents.Get(id);
        if (component == nullptr || IsBeingRemoved(id))
        {
            return false;
        }
        Entity* entity = FindEntityOnFrameThread(id);
        if (entity != nullptr)
        {
            const ContainerWatch system(*this);
            const StackMark<EntityId> mark(mBeingRemoved, id, &system);
            component->OnRemovedFromEntity(*entity);
            if (system.Destroyed())
            {
                return true;
            }
        }
        // Looked up again: the component may have added components meanwhile, which can move
        // the table's entries.
        mComponents.erase(id);
        Unmake(component);
        return true;
    }

    void GetEntitiesInSystem(std::list<EntityId>& out) const override
    {
        for (const auto& entry : mComponents)
        {
            out.push_back(entry.first);
        }
    }

    /// The values of a freshly constructed component.
    GroupProperty GetComponentProperties() const override
    {
        T initial;
        return GroupProperty(initial.GroupValue());
    }

protected:
    ComponentTable<T> mComponents;

private:
    // Components of the default policy come from the store: a burst of them made and deleted
    // again reuses the memory of the one before, where the heap would give its pages back to
    // the system at the end of each burst and fault them in again during the next.
    static constexpr bool Stored = std::is_same<AllocPolicy<T>, MemAllocPolicyNew<T>>::value;

    T* Make()
    {
        if constexpr (Stored)
        {
            void* memory = mStore.Take();
            try
            {
                return ::new (memory) T();
            }
            catch (...)
            {
                mStore.Give(memory);
                throw;
            }
        }
        else
        {
            return AllocPolicy<T>::Create();
        }
    }

    void Unmake(T* component) noexcept
    {
        if constexpr (Stored)
        {
            component->~T();
            mStore.Give(component);
        }
        else
        {
            AllocPolicy<T>::Destroy(component);
        }
    }

    bool IsBeingRemoved(EntityId id) const
    {
        return std::find(mBeingRemoved.begin(), mBeingRemoved.end(), id) != mBeingRemoved.end();
    }

    ComponentType mComponentType;
    BlockStore mStore{sizeof(T), alignof(T)};
    // Hooks nest only when one deletion sets off another, so this stays short and keeps its
    // capacity: deleting allocates nothing after the first time.
    std::vector<EntityId> mBeingRemoved;
};

}  // namespace Velmora
