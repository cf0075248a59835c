#pragma once

#include <vector>

namespace Velmora {

/// Keeps a value on top of a stack of work in progress until the scope ends, by return or by
/// throw, so that nested calls can tell what is still running.
template <typename T>
class StackMark
{
public:
    StackMark(std::vector<T>& stack, const T& value)
        : mStack(stack)
    {
        mStack.push_back(value);
    }
    ~StackMark() { mStack.pop_back(); }
    StackMark(const StackMark&) = delete;
    StackMark& operator=(const StackMark&) = delete;

private:
    std::vector<T>& mStack;
};

}  // namespace Velmora
