#pragma once

#include <Velmora/fastdelegate.h>

#include <map>
#include <string>
#include <vector>

namespace Velmora {

class Property;

/// A script function: reads the caller's arguments and returns a new property that the caller
/// owns and deletes, or null when it has no result.
using ScriptMethodDelegate = fastdelegate::FastDelegate1<const std::vector<const Property*>&, Property*>;

/// Table of functions that hosts and script bindings call by name. An entity system that offers
/// such functions takes this class as a second base and registers them in its constructor; the
/// delegates are bound to that system, so the table must not outlive it.
class ScriptAccessor
{
public:
    virtual ~ScriptAccessor();

    /// Stores the function under the name, silently replacing one registered there before.
    void AddScriptedMethod(const std::string& name, const ScriptMethodDelegate& method);

    /// The result of the function of that name, called with the arguments; null, without any
    /// record, when no function has that name.
    Property* CallScriptedMethod(const std::string& name, const std::vector<const Property*>& arguments) const;

    /// Appends the names of all functions in ascending byte-wise order; keeps what the vector held.
    void GetMethodNames(std::vector<std::string>& names) const;

private:
    std::map<std::string, ScriptMethodDelegate> mScriptMethods;
};

}  // namespace Velmora
