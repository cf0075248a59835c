#include <Velmora/scriptaccessor.h>

namespace Velmora {

// Defined here so that the class's type information lives in libVelmora alone, and a cast
// from an entity system to its accessor works across the libraries and plug-ins.
ScriptAccessor::~ScriptAccessor() = default;

void ScriptAccessor::AddScriptedMethod(const std::string& name, const ScriptMethodDelegate& method)
{
    mScriptMethods[name] = method;
}

Property* ScriptAccessor::CallScriptedMethod(const std::string& name,
                                             const std::vector<const Property*>& arguments) const
{
    const auto found = mScriptMethods.find(name);
    if (found == mScriptMethods.end())
    {
        return nullptr;
    }
    return found->second(arguments);
}

void ScriptAccessor::GetMethodNames(std::vector<std::string>& names) const
{
    for (const auto& entry : mScriptMethods)
    {
        names.push_back(entry.first);
    }
}

}  // namespace Velmora
