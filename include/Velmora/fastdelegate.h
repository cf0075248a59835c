#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace fastdelegate {

template <typename R>
class FastDelegate0;

template <typename A, typename R = void>
class FastDelegate1;

namespace detail {

// The public delegate type for a member function's return type and parameters.
template <typename R, typename... Args>
struct DelegateFor;

template <typename R>
struct DelegateFor<R>
{
    using type = FastDelegate0<R>;
};

template <typename R, typename A>
struct DelegateFor<R, A>
{
    using type = FastDelegate1<A, R>;
};

// What a delegate needs to know about a member function pointer type: the class it is called
// on (const-qualified for const member functions) and its call signature.
template <typename Class, typename R, typename... Args>
struct MemberSignature
{
    using Object = Class;
    using Signature = R(Args...);
    using Delegate = typename DelegateFor<R, Args...>::type;
};

template <typename M>
struct MemberFunction;

template <typename X, typename R, typename... Args>
struct MemberFunction<R (X::*)(Args...)> : MemberSignature<X, R, Args...>
{
};

template <typename X, typename R, typename... Args>
struct MemberFunction<R (X::*)(Args...) const> : MemberSignature<const X, R, Args...>
{
};

// noexcept is part of the function type, so these need their own patterns.
template <typename X, typename R, typename... Args>
struct MemberFunction<R (X::*)(Args...) noexcept> : MemberSignature<X, R, Args...>
{
};

template <typename X, typename R, typename... Args>
struct MemberFunction<R (X::*)(Args...) const noexcept> : MemberSignature<const X, R, Args...>
{
};

// Raw bytes of a member function pointer. On the Itanium ABI such a pointer is two words
// (function address or vtable offset, and this-adjustment), whatever the class hierarchy.
struct MethodBytes
{
    alignas(void*) unsigned char bytes[2 * sizeof(void*)];
};

// Object pointer, member function bytes and a typed invoker that restores both; holds no
// heap memory, so copies are plain byte copies.
template <typename Signature>
class Delegate;

template <typename R, typename... Args>
class Delegate<R(Args...)>
{
public:
    Delegate() = default;

    template <typename Y, typename M>
    Delegate(Y* object, M method)
    {
        bind(object, method);
    }

    /// Binds the object to one of its member functions (or one of a base class); a virtual
    /// member function is looked up on the object at each call.
    template <typename Y, typename M>
    void bind(Y* object, M method)
    {
        using Object = typename MemberFunction<M>::Object;
        static_assert(std::is_same_v<typename MemberFunction<M>::Signature, R(Args...)>,
                      "the member function's signature differs from the delegate's");
        static_assert(sizeof(M) <= sizeof(MethodBytes) && alignof(M) <= alignof(MethodBytes),
                      "member function pointers are expected to be at most two words");

        // Converting to the member function's own class here applies any base-class offset
        // while the static type is still known.
        Object* target = object;
        mObject = const_cast<void*>(static_cast<const void*>(target));
        mMethod = MethodBytes{};
        std::memcpy(mMethod.bytes, &method, sizeof(M));
        mInvoke = &Invoke<Object, M>;
    }

    bool empty() const { return mInvoke == nullptr; }

    explicit operator bool() const { return mInvoke != nullptr; }

    /// Calls the bound member function; the delegate must not be empty.
    R operator()(Args... args) const
    {
        assert(mInvoke != nullptr);
#if defined(__x86_64__) && defined(__GNUC__)
        // On this ABI a non-virtual member function pointer holds the function's address (an
        // even number) and the this-adjustment, and the function takes the object as its first
        // argument: such a call needs no trip through the invoker.
        std::uintptr_t address;
        std::ptrdiff_t adjustment;
        std::memcpy(&address, mMethod.bytes, sizeof(address));
        std::memcpy(&adjustment, mMethod.bytes + sizeof(address), sizeof(adjustment));
        if ((address & 1) == 0)
        {
            const auto function = reinterpret_cast<R (*)(void*, Args...)>(address);
            return function(static_cast<char*>(mObject) + adjustment, std::forward<Args>(args)...);
        }
#endif
        return mInvoke(mObject, mMethod, std::forward<Args>(args)...);
    }

    /// Equal when bound to the same object and the same member function, or when both are empty.
    bool operator==(const Delegate& other) const
    {
        return mObject == other.mObject && mInvoke == other.mInvoke &&
               std::memcmp(mMethod.bytes, other.mMethod.bytes, sizeof(MethodBytes)) == 0;
    }

    bool operator!=(const Delegate& other) const { return !(*this == other); }

private:
    using Invoker = R (*)(void*, const MethodBytes&, Args...);

    template <typename Object, typename M>
    static R Invoke(void* object, const MethodBytes& method, Args... args)
    {
        M typed;
        std::memcpy(&typed, method.bytes, sizeof(M));
        return (static_cast<Object*>(object)->*typed)(std::forward<Args>(args)...);
    }

    void* mObject = nullptr;
    MethodBytes mMethod{};
    Invoker mInvoke = nullptr;
};

}  // namespace detail

/// Delegate without argument: an object bound to one of its member functions returning R.
template <typename R>
class FastDelegate0 : public detail::Delegate<R()>
{
public:
    using detail::Delegate<R()>::Delegate;
};

/// Delegate with one argument of type A: an object bound to one of its member functions
/// taking A and returning R.
template <typename A, typename R>
class FastDelegate1 : public detail::Delegate<R(A)>
{
public:
    using detail::Delegate<R(A)>::Delegate;
};

/// The delegate matching the member function's signature, bound to the object.
template <typename Y, typename M>
typename detail::MemberFunction<M>::Delegate MakeDelegate(Y* object, M method)
{
    return typename detail::MemberFunction<M>::Delegate(object, method);
}

}  // namespace fastdelegate
