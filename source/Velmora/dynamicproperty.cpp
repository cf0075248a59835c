/*
 * Reads string properties through their getter on each request, so the hash follows the current
 * text.
 */
#include <Velmora/dynamicproperty.h>

#include <Velmora/stringid.h>

#include <algorithm>

namespace Velmora {

// Compares all 16 elements exactly; a matrix with a NaN differs even from itself.
bool detail::SameValue(const osg::Matrixd& left, const osg::Matrixd& right)
{
    return std::equal(left.ptr(), left.ptr() + 16, right.ptr());
}

std::string DynamicStringProperty::StringValue() const
{
    return CallGetter();
}

void DynamicStringProperty::SetString(const std::string& text)
{
    CallSetter(text);
}

StringId DynamicStringProperty::StringIdValue() const
{
    return SIDHash(CallGetter());
}

}  // namespace Velmora
