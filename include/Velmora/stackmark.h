#pragma once

#include <Velmora/containerwatch.h>

#include <vector>

namespace Velmora {

/// Keeps a value on top of a stack of work in progress until the scope ends, by return or by
/// throw, so that nested calls can tell what is still running. Given a watch of the container
/// that holds the stack, the mark leaves the stack alone once that container was destroyed.
template <typename T>
class StackMark
{
public:
    StackMark(std::vector<T>& stack, const T& value, const ContainerWatch* owner = nullptr)
        : mStack(stack)
        , mOwner(owner)
    {
        mStack.push_back(value);
    }
    ~StackMark()
    {
        if (mOwner == nullptr || !mOwner->Destroyed())
        {
            mStack.pop_back();
        }
    }
    StackMark(const StackMark&) = delete;
    StackMark& operator=(const StackMark&) = delete;

private:
    std::vector<T>& mStack;
    const ContainerWatch* mOwner;
};

}  // namespace Velmora
