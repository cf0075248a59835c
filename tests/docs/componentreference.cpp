/*
 * Turns live objects into reference tables in two steps. CollectReference registers the factories,
 * creates an entity and component per type name, and copies the properties into rows of plain
 * text; FormatReference then writes Markdown from those rows alone. The type name ties the parts
 * together: the same string creates the component, finds its entity system and picks its list of
 * named values.
 */
#include "componentreference.h"

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/groundclampingcomponent.h>
#include <VelmoraOSG/manipulatorcomponent.h>
#include <VelmoraOSG/particlecomponent.h>
#include <VelmoraOSG/shadowcomponent.h>
#include <VelmoraOSG/standardfactories.h>
#include <VelmoraOSG/staticmeshcomponent.h>
#include <VelmoraOSG/textlabelcomponent.h>

#include <Velmora/component.h>
#include <Velmora/componentpluginmanager.h>
#include <Velmora/entity.h>
#include <Velmora/entitysystem.h>
#include <Velmora/property.h>
#include <Velmora/startup.h>
#include <Velmora/stringid.h>

#include <algorithm>
#include <iomanip>
#include <locale>
#include <map>
#include <sstream>

namespace VelmoraTest {

namespace {

// A number of the text form in at most 7 significant digits, which is what a float holds:
// "0.3000000119" reads "0.3" and "2.0000000000" reads "2"; other words stay as they are.
std::string ShortNumber(const std::string& word)
{
    // An exponent form such as "1e-05" also leaves here unchanged, because "e" is not in the set.
    if (word.find_first_not_of("-0123456789.") != std::string::npos)
    {
        return word;
    }
    std::istringstream text(word);
    // A new stream takes the global locale, which might expect a comma as the decimal separator;
    // the classic one reads and writes a point.
    text.imbue(std::locale::classic());
    double value = 0.0;
    // A lone "-" passes the character test above but is no number, so it comes back as it was.
    if (!(text >> value))
    {
        return word;
    }
    std::ostringstream number;
    number.imbue(std::locale::classic());
    // Without std::fixed the precision counts significant digits and trailing zeros are dropped; a
    // large value such as 12345678 turns into "1.234568e+07".
    number << std::setprecision(7) << value;
    // A negative zero, as read from "-0.0", would otherwise print its sign.
    return number.str() == "-0" ? "0" : number.str();
}

// Keeps each value short enough for one table cell: containers are reduced to a count, a matrix to
// whether it is the identity, and the remaining kinds go through their text form.
std::string ShortValue(const Velmora::Property& property)
{
    switch (property.GetDataType())
    {
    case Velmora::DataType::ARRAY:
    {
        const std::size_t count = property.ArrayValue().size();
        return count == 0 ? "empty" : std::to_string(count) + " elements";
    }
    case Velmora::DataType::GROUP:
    {
        const std::size_t count = property.GroupValue().size();
        return count == 0 ? "empty" : std::to_string(count) + " members";
    }
    case Velmora::DataType::MATRIX:
        return property.MatrixValue().isIdentity() ? "identity" : "a matrix";
    // The quotes make an empty string visible as "" instead of leaving the cell blank.
    case Velmora::DataType::STRING:
    case Velmora::DataType::STRINGID:
        return property.StringValue().empty() ? "\"\"" : "\"" + property.StringValue() + "\"";
    default:
        break;
    }
    // Values of several parts are shortened word by word, so "0.50 1.00 2.00" becomes "0.5 1 2"; a
    // word such as "true" passes through ShortNumber untouched.
    std::istringstream words(property.StringValue());
    std::string word;
    std::string value;
    while (words >> word)
    {
        value += (value.empty() ? "" : " ") + ShortNumber(word);
    }
    return value;
}

// Sorts its own rows before appending them. Sorting the whole of out would mix the system's rows
// into the component's, which CollectReference adds first.
void AddRows(const Velmora::PropertyContainer& container, const std::string& holder, std::vector<ReferenceRow>& out)
{
    std::vector<ReferenceRow> rows;
    for (const auto& entry : container.GroupValue())
    {
        rows.push_back({Velmora::GetStringFromSID(entry.first), holder,
                        Velmora::DataType::ToString(entry.second->GetDataType()), ShortValue(*entry.second)});
    }
    std::sort(rows.begin(), rows.end(), [](const ReferenceRow& a, const ReferenceRow& b) { return a.name < b.name; });
    out.insert(out.end(), rows.begin(), rows.end());
}

std::vector<std::string> Names(const std::vector<Velmora::StringId>& ids)
{
    std::vector<std::string> names;
    for (Velmora::StringId id : ids)
    {
        names.push_back(Velmora::GetStringFromSID(id));
    }
    return names;
}

// Per type, the values that take fixed names, from the components' own tables.
std::vector<NamedValueRow> NamedValuesOf(const std::string& type)
{
    using namespace VelmoraOSG;
    // A path that stands for a whole property, such as "Shape", must equal the registered name,
    // since docs_test.cpp compares the two. AlignmentNames already returns strings and so skips
    // the conversion by Names.
    const std::map<std::string, std::vector<NamedValueRow>> namedValues = {
        {"Camera",
         {{"CullingMode", Names(CameraComponent::CullingModeNames())},
          {"ProjectionMode", Names(CameraComponent::ProjectionModeNames())}}},
        {"GroundClamping", {{"ClampingMode", Names(GroundClampingComponent::ClampingModeNames())}}},
        {"Manipulator", {{"DraggerType", Names(ManipulatorComponent::DraggerTypeNames())}}},
        {"Particle",
         {{"Counter.__SELECTED__", Names(ParticleComponent::CounterNames())},
          {"Operators[].__SELECTED__", Names(ParticleComponent::OperatorNames())},
          {"Operators[].BounceOperator.Domains[].__SELECTED__", Names(ParticleComponent::DomainNames())},
          {"Placer.__SELECTED__", Names(ParticleComponent::PlacerNames())},
          {"Shape", Names(ParticleComponent::ShapeNames())}}},
        {"Shadow", {{"ShadowType.__SELECTED__", Names(ShadowComponent::ShadowTypeNames())}}},
        {"StaticMesh", {{"CacheHint", Names(StaticMeshComponent::CacheHintNames())}}},
        {"TextLabel", {{"Texts[].Alignment", TextLabelComponent::AlignmentNames()}}}};
    const auto found = namedValues.find(type);
    // A type without an entry, such as "Light", gets an empty list, and FormatReference then
    // leaves out its second table.
    return found == namedValues.end() ? std::vector<NamedValueRow>() : found->second;
}

}  // namespace

// docs_test.cpp joins type and property with a point and looks the result up here; a STRINGID
// property found neither here nor among the named values fails that test.
const std::vector<std::string>& FreeNameProperties()
{
    static const std::vector<std::string> properties = {
        "Camera.LayerAttachPoint", "GroundClamping.IntersectLayer", "Layer.AttachedComponent", "Layer.Layer",
        "LayerAttachPoint.Name",   "Manipulator.Layer"};
    return properties;
}

// This order is also the order in which CollectReference starts the systems and in which the
// sections appear on the page.
const std::vector<std::string>& ReferenceTypes()
{
    static const std::vector<std::string> types = {
        "Map",         "Dynamics",  "Camera",       "GroundClamping", "Group",    "Layer",
        "LayerAttachPoint", "Light", "Manipulator", "MatrixTransform", "Node",    "OSGAnimation",
        "Particle",    "Path",      "PickShape",    "PositionAttitudeTransform", "Shader", "Shadow",
        "SkyBox",      "StaticMesh", "TextLabel",   "TextureLabel",   "Transform"};
    return types;
}

std::vector<ReferenceSection> CollectReference(Velmora::EntityManager& entityManager)
{
    Velmora::ComponentPluginManager& plugins = *Velmora::ComponentPluginManager::GetInstance();
    // Both registrations must precede the loop, which asks the plug-in manager for each system by
    // type.
    Velmora::AddDefaultEntitySystemsAndFactories(0, nullptr, entityManager);
    VelmoraOSG::RegisterStandardFactories(plugins);

    std::vector<ReferenceSection> sections;
    for (const std::string& name : ReferenceTypes())
    {
        const Velmora::ComponentType type = Velmora::SID(name);
        ReferenceSection section{name, {}, NamedValuesOf(name)};
        Velmora::Entity* entity = nullptr;
        Velmora::Component* component = nullptr;
        // The steps depend on each other from left to right, and the first failure skips the rest,
        // so component is read only after it was created.
        if (plugins.StartEntitySystem(entityManager, type) && entityManager.CreateEntity(entity) &&
            entity->CreateComponent(type, component))
        {
            AddRows(*component, "component", section.rows);
        }
        // Looked up apart from the block above, so a type that yields no component can still list
        // its system's properties.
        if (const Velmora::EntitySystem* system = entityManager.GetEntitySystem(type))
        {
            AddRows(*system, "system", section.rows);
        }
        // Added even when no rows were found, which keeps one section per type and lets a gap show
        // up.
        sections.push_back(section);
    }
    return sections;
}

std::string FormatReference(const std::vector<ReferenceSection>& sections)
{
    std::ostringstream page;
    for (const ReferenceSection& section : sections)
    {
        page << "## " << section.type << "\n\n| Property | Of | Kind | Default | Meaning |\n|---|---|---|---|---|\n";
        for (const ReferenceRow& row : section.rows)
        {
            page << "| `" << row.name << "` | " << row.holder << " | " << row.kind << " | " << row.value << " | |\n";
        }
        // The blank line ends the Markdown table; without it the next table's header would be read
        // as another row.
        page << "\n";
        if (section.namedValues.empty())
        {
            continue;
        }
        page << "| Value | Names it takes |\n|---|---|\n";
        for (const NamedValueRow& row : section.namedValues)
        {
            page << FormatNamedValue(row) << "\n";
        }
        page << "\n";
    }
    return page.str();
}

// docs_test.cpp compares this line as exact text, so the order of the names and the spacing both
// matter. For the path "Shape" and the names A and B it gives "| `Shape` | `A`, `B` |".
std::string FormatNamedValue(const NamedValueRow& row)
{
    std::string names;
    for (const std::string& name : row.names)
    {
        names += (names.empty() ? "`" : ", `") + name + "`";
    }
    return "| `" + row.path + "` | " + names + " |";
}

}  // namespace VelmoraTest
