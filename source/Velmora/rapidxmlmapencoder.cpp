#include <Velmora/rapidxmlmapencoder.h>

#include <Velmora/component.h>
#include <Velmora/componentpluginmanager.h>
#include <Velmora/containerwatch.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/entitysystem.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/mapsystem.h>
#include <Velmora/property.h>
#include <Velmora/spawner.h>
#include <Velmora/stringid.h>
#include <Velmora/systeminterface.h>

#include <osgDB/Registry>

#include "mapfilereport.h"
#include "propertyconversion.h"
#include "rapidxmlheaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <locale>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Velmora {

/// What a scene load read but could not apply, and the systems whose settings it applied.
struct SceneLeftovers
{
    std::string scenePath;
    /// Library names in the order the scene gave them, each once, whether they loaded or not.
    std::vector<std::string> libraries;
    /// "entitysystem" elements, as the file wrote them, of types no system could be started for.
    std::vector<std::pair<ComponentType, std::string>> systems;
    /// Property elements of running systems' settings that name no property of their system, as
    /// the file wrote them, by system type in the file's order.
    std::multimap<ComponentType, std::string> systemProperties;
    /// Types whose running systems took settings from the scene.
    std::set<ComponentType> settings;
};

namespace {

using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;
using Document = rapidxml::xml_document<char>;

// The parser and the property readers recurse once per nesting level; beyond this a hostile
// file would exhaust the stack.
constexpr std::size_t MaxNestingDepth = 256;

//
// Reading
//

std::string_view NameOf(const Node& node)
{
    return std::string_view(node.name(), node.name_size());
}

std::string ValueOf(const Attribute& attribute)
{
    return std::string(attribute.value(), attribute.value_size());
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The last attribute of that name, or null. The parser leaves an element's link to its last
// attribute undefined while it has none, so that case is answered before the link is followed.
const Attribute* LastAttribute(const Node& element, const char* name)
{
    return element.first_attribute() != nullptr ? element.last_attribute(name) : nullptr;
}

// The value of the last attribute of that name, or "" when there is none.
std::string LastValue(const Node& element, const char* name)
{
    const Attribute* attribute = LastAttribute(element, name);
    return attribute != nullptr ? ValueOf(*attribute) : std::string();
}

template <typename Visit>
void ForEachValue(const Node& element, const char* name, Visit visit)
{
    for (const Attribute* attribute = element.first_attribute(name); attribute != nullptr;
         attribute = attribute->next_attribute(name))
    {
        visit(ValueOf(*attribute));
    }
}

template <typename Visit>
void ForEachElement(const Node& parent, Visit visit)
{
    for (const Node* child = parent.first_node(); child != nullptr; child = child->next_sibling())
    {
        if (child->type() == rapidxml::node_element)
        {
            visit(*child);
        }
    }
}

// Only elements have names, so the parser's name lookup finds nothing else.
template <typename Visit>
void ForEachElementNamed(const Node& parent, const char* name, Visit visit)
{
    for (const Node* child = parent.first_node(name); child != nullptr; child = child->next_sibling(name))
    {
        visit(*child);
    }
}

// The character data that comes before the first child element. CDATA sections are not text,
// and white space alone never becomes a data node.
std::string TextOf(const Node& element)
{
    for (const Node* child = element.first_node(); child != nullptr; child = child->next_sibling())
    {
        if (child->type() == rapidxml::node_element)
        {
            break;
        }
        if (child->type() == rapidxml::node_data)
        {
            return std::string(child->value(), child->value_size());
        }
    }
    return std::string();
}

// Cuts every value below the node at its first zero byte (a decoded "&#0;"), as a save cuts a
// live string: the printed text could not be parsed again past it.
void CutAtZeroBytes(Node& node)
{
    node.value(node.value(), ::strnlen(node.value(), node.value_size()));
    for (Attribute* attribute = node.first_attribute(); attribute != nullptr; attribute = attribute->next_attribute())
    {
        attribute->value(attribute->value(), ::strnlen(attribute->value(), attribute->value_size()));
    }
    for (Node* child = node.first_node(); child != nullptr; child = child->next_sibling())
    {
        CutAtZeroBytes(*child);
    }
}

// The element as the file wrote it, printed on one line, to be written back by a save. The copy
// that is printed shares the file's text, which it does not change.
std::string ElementText(const Node& element)
{
    Document copy;
    Node* printed = copy.clone_node(&element);
    CutAtZeroBytes(*printed);
    std::string text;
    rapidxml::print(std::back_inserter(text), *printed, rapidxml::print_no_indenting);
    return text;
}

// The depth pre-scan walks the buffer with the parser's own grammar and character classes, so
// that it sees exactly the elements the parser will open: markup inside attribute values,
// comments, CDATA sections, processing instructions and document types opens nothing. Where the
// parser would fail, the scan stops, as the parser goes no deeper either.
using CharacterClass = unsigned char[256];
using Tables = rapidxml::internal::lookup_tables<0>;

bool IsIn(const CharacterClass& characters, char character)
{
    return characters[static_cast<unsigned char>(character)] != 0;
}

void SkipWhile(const char*& text, const CharacterClass& characters)
{
    while (IsIn(characters, *text))
    {
        ++text;
    }
}

// Moves past the next occurrence of the terminator; false when the data ends first.
bool SkipPast(const char*& text, const char* terminator)
{
    const char* found = std::strstr(text, terminator);
    if (found == nullptr)
    {
        return false;
    }
    text = found + std::strlen(terminator);
    return true;
}

bool SkipDocumentType(const char*& text)
{
    while (*text != '>')
    {
        if (*text == '\0')
        {
            return false;
        }
        if (*text != '[')
        {
            ++text;
            continue;
        }
        ++text;
        for (std::size_t brackets = 1; brackets > 0; ++text)
        {
            if (*text == '\0')
            {
                return false;
            }
            brackets += *text == '[' ? 1 : 0;
            brackets -= *text == ']' ? 1 : 0;
        }
    }
    ++text;
    return true;
}

enum class Markup
{
    OpenElement,
    EmptyElement,
    Other,
    Broken
};

// Moves past a start tag, from its name on.
Markup SkipStartTag(const char*& text)
{
    const char* name = text;
    SkipWhile(text, Tables::lookup_node_name);
    if (text == name)
    {
        return Markup::Broken;
    }
    SkipWhile(text, Tables::lookup_whitespace);
    while (IsIn(Tables::lookup_attribute_name, *text))
    {
        ++text;
        SkipWhile(text, Tables::lookup_attribute_name);
        SkipWhile(text, Tables::lookup_whitespace);
        if (*text != '=')
        {
            return Markup::Broken;
        }
        ++text;
        SkipWhile(text, Tables::lookup_whitespace);
        const char quote = *text;
        if (quote != '\'' && quote != '"')
        {
            return Markup::Broken;
        }
        ++text;
        SkipWhile(text, quote == '\'' ? Tables::lookup_attribute_data_1 : Tables::lookup_attribute_data_2);
        if (*text != quote)
        {
            return Markup::Broken;
        }
        ++text;
        SkipWhile(text, Tables::lookup_whitespace);
    }
    if (*text == '>')
    {
        ++text;
        return Markup::OpenElement;
    }
    if (text[0] == '/' && text[1] == '>')
    {
        text += 2;
        return Markup::EmptyElement;
    }
    return Markup::Broken;
}

// Moves past the markup that follows a '<' other than an end tag.
Markup SkipMarkup(const char*& text)
{
    if (text[0] == '?')
    {
        ++text;
        return SkipPast(text, "?>") ? Markup::Other : Markup::Broken;
    }
    if (text[0] != '!')
    {
        return SkipStartTag(text);
    }
    if (text[1] == '-' && text[2] == '-')
    {
        text += 3;
        return SkipPast(text, "-->") ? Markup::Other : Markup::Broken;
    }
    if (std::strncmp(text + 1, "[CDATA[", 7) == 0)
    {
        text += 8;
        return SkipPast(text, "]]>") ? Markup::Other : Markup::Broken;
    }
    if (std::strncmp(text + 1, "DOCTYPE", 7) == 0 && IsIn(Tables::lookup_whitespace, text[8]))
    {
        text += 9;
        return SkipDocumentType(text) ? Markup::Other : Markup::Broken;
    }
    ++text;
    return SkipPast(text, ">") ? Markup::Other : Markup::Broken;
}

// Whether the parser would open more than `limit` nested elements in the zero-terminated buffer.
bool NestsDeeperThan(const char* text, std::size_t limit)
{
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
    }
    std::size_t depth = 0;
    for (;;)
    {
        SkipWhile(text, Tables::lookup_whitespace);
        if (depth > 0)
        {
            SkipWhile(text, Tables::lookup_text);
        }
        if (*text != '<')
        {
            return false;
        }
        ++text;
        if (depth > 0 && *text == '/')
        {
            ++text;
            SkipWhile(text, Tables::lookup_node_name);
            SkipWhile(text, Tables::lookup_whitespace);
            if (*text != '>')
            {
                return false;
            }
            ++text;
            --depth;
            continue;
        }
        const Markup markup = SkipMarkup(text);
        if (markup == Markup::Broken)
        {
            return false;
        }
        // An empty element lies one level deeper too, though it closes at once.
        const bool element = markup == Markup::OpenElement || markup == Markup::EmptyElement;
        if (element && depth + 1 > limit)
        {
            return true;
        }
        depth += markup == Markup::OpenElement ? 1 : 0;
    }
}

std::unique_ptr<Property> ParsePropertyAt(const Node& element, std::size_t depth, const std::string& file);

// Give a property to an array or group, which own it from then on. Until the container has
// stored it the pointer still owns it, so nothing leaks when storing it fails.
void AddTo(ArrayProperty& array, std::unique_ptr<Property> element)
{
    array.Add(element.get());
    element.release();
}

void AddTo(GroupProperty& group, StringId id, std::unique_ptr<Property> member)
{
    group.Add(id, member.get());
    member.release();
}

std::string UniqueIdIn(const Node& entity);

// What a property element belongs to, for records: "entity crate-1, component Light", "spawner
// Lamp, component Light" or "entity system Settings"; "" outside those.
std::string OwnerOf(const Node& property)
{
    const Node* holder = property.parent();
    while (holder != nullptr && NameOf(*holder) != "component" && NameOf(*holder) != "entitysystem")
    {
        holder = holder->parent();
    }
    if (holder == nullptr)
    {
        return std::string();
    }
    const std::string type = LastValue(*holder, "type");
    if (NameOf(*holder) == "entitysystem")
    {
        return "entity system " + type;
    }
    const Node* owner = holder->parent();
    std::string name;
    if (owner != nullptr && NameOf(*owner) == "spawner")
    {
        name = "spawner " + LastValue(*owner, "name");
    }
    else if (owner != nullptr)
    {
        const std::string uniqueId = UniqueIdIn(*owner);
        name = uniqueId.empty() ? "an entity without UniqueId" : "entity " + uniqueId;
    }
    return name + ", component " + type;
}

// Only "true" is true; any other text is false, which a file may not mean, so that is said.
std::unique_ptr<Property> ParseBoolProperty(const Node& element, const std::string& file)
{
    bool value = false;
    ForEachValue(element, "value", [&](const std::string& text) {
        value = value || text == "true";
        if (!file.empty() && text != "true" && text != "false")
        {
            ReportNotABool(file, OwnerOf(element), NameOf(element), LastValue(element, "name"), text);
        }
    });
    return std::make_unique<BoolProperty>(value);
}

// Whether the text holds one number of the type and nothing more than blanks around it, read as
// fromString reads it; `beginsWithNumber` tells whether there is a number at its start. The plain
// numbers the writer produces are answered by from_chars, without a string stream.
template <typename Number>
bool IsPlainNumber(const std::string& text, bool& beginsWithNumber)
{
    Number number{};
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars also takes "inf" and "nan", which the stream does not.
    const char* digits = begin != end && *begin == '-' ? begin + 1 : begin;
    beginsWithNumber = true;
    if (digits != end && *digits >= '0' && *digits <= '9')
    {
        const std::from_chars_result plain = std::from_chars(begin, end, number);
        if (plain.ec == std::errc() && plain.ptr == end)
        {
            return true;
        }
    }
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    stream >> std::dec >> number;
    beginsWithNumber = !stream.fail();
    if (!beginsWithNumber)
    {
        return false;
    }
    stream >> std::ws;
    return stream.eof();
}

// Reports a number attribute that is read only in part or not at all; the value read stays.
template <typename Number>
void CheckNumber(const Node& element, std::string_view attribute, const std::string& text, const std::string& file)
{
    bool beginsWithNumber = false;
    if (!file.empty() && !IsPlainNumber<Number>(text, beginsWithNumber))
    {
        ReportPartialNumber(file, NameOf(element), LastValue(element, "name"), attribute, text, beginsWithNumber);
    }
}

// Int, UInt, Float and Double: every "value" attribute is parsed in turn over the zero.
template <typename NumberKind>
std::unique_ptr<Property> ParseNumberProperty(const Node& element, const std::string& file)
{
    auto property = std::make_unique<NumberKind>();
    ForEachValue(element, "value", [&](const std::string& text) {
        CheckNumber<typename NumberKind::ValueType>(element, "value", text, file);
        property->SetString(text);
    });
    return property;
}

std::unique_ptr<Property> ParseMatrixProperty(const Node& element)
{
    auto property = std::make_unique<MatrixProperty>();
    const Attribute* value = LastAttribute(element, "value");
    property->SetString(value != nullptr ? ValueOf(*value) : TextOf(element));
    return property;
}

std::unique_ptr<Property> ParseStringProperty(const Node& element)
{
    return std::make_unique<StringProperty>(TextOf(element));
}

// A vector or quaternion component as fromString reads it, from a start of 0. The plain decimal
// numbers the writer produces are by far the most common and the string stream costs most of a
// load, so they are read with from_chars, which rounds them alike; any other text goes to
// fromString itself.
double ComponentFromText(const std::string& text)
{
    double value = 0.0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* digits = begin != end && *begin == '-' ? begin + 1 : begin;
    if (digits != end && *digits >= '0' && *digits <= '9')
    {
        const std::from_chars_result result = std::from_chars(begin, end, value);
        if (result.ec == std::errc() && result.ptr == end)
        {
            return value;
        }
        value = 0.0;
    }
    fromString(value, text, std::dec);
    return value;
}

// Vectors and quaternions: "x", "y", "z" and "w" as far as the kind has them; a missing or
// unreadable component is 0.
template <typename ComponentsKind, std::size_t Count>
std::unique_ptr<Property> ParseComponentsProperty(const Node& element, const std::string& file)
{
    static_assert(Count <= 4, "at most four components");
    static const char* const Axes[4] = {"x", "y", "z", "w"};
    double components[4] = {};
    for (std::size_t index = 0; index < Count; ++index)
    {
        const Attribute* attribute = LastAttribute(element, Axes[index]);
        if (attribute != nullptr)
        {
            const std::string text = ValueOf(*attribute);
            CheckNumber<double>(element, Axes[index], text, file);
            components[index] = ComponentFromText(text);
        }
    }
    return std::make_unique<ComponentsKind>(components);
}

std::unique_ptr<Property> ParseArrayProperty(const Node& element, std::size_t depth, const std::string& file)
{
    auto array = std::make_unique<ArrayProperty>();
    ForEachElement(element, [&array, depth, &file](const Node& child) {
        std::unique_ptr<Property> value = ParsePropertyAt(child, depth + 1, file);
        if (value)
        {
            AddTo(*array, std::move(value));
        }
    });
    return array;
}

// Warns that the group member carries further "name" attributes after `first`, which are ignored.
// `file` is "" when the element comes from no file.
void WarnOfFurtherNames(const Attribute& first, const std::string& file)
{
    std::string ignored;
    for (const Attribute* other = first.next_attribute("name"); other != nullptr; other = other->next_attribute("name"))
    {
        ignored += (ignored.empty() ? "\"" : ", \"") + ValueOf(*other) + "\"";
    }
    VELMORA_LOG_AS(LogLevel::SeverityWarning, "ParseGroupProperty",
                   (file.empty() ? std::string() : "In " + file + ": ")
                       << "Group member \"" << ValueOf(first) << "\" is read under its first name only, ignoring "
                       << ignored);
}

// A child becomes a member under its first "name" attribute, and not at all without one. A
// child is read once only: reading it again per further name would let each level of nesting
// double the work. The writer never gives an element two names.
std::unique_ptr<Property> ParseGroupProperty(const Node& element, std::size_t depth, const std::string& file)
{
    auto group = std::make_unique<GroupProperty>();
    ForEachElement(element, [&group, depth, &file](const Node& child) {
        const Attribute* name = child.first_attribute("name");
        if (name == nullptr)
        {
            return;
        }
        if (name->next_attribute("name") != nullptr)
        {
            WarnOfFurtherNames(*name, file);
        }
        std::unique_ptr<Property> value = ParsePropertyAt(child, depth + 1, file);
        if (value)
        {
            AddTo(*group, SID(ValueOf(*name)), std::move(value));
        }
    });
    return group;
}

// A reader of property elements, chosen by the prefix of the element name, and the attributes
// its elements take besides "name", blank-separated.
struct PropertyReader
{
    std::string_view prefix;
    std::unique_ptr<Property> (*read)(const Node& element, std::size_t depth, const std::string& file);
    std::string_view attributes;
};

// In the order in which the prefixes are tried.
const PropertyReader PropertyReaders[] = {
    {"array", &ParseArrayProperty, ""},
    {"bool", [](const Node& element, std::size_t, const std::string& file) { return ParseBoolProperty(element, file); },
     "value"},
    {"double", [](const Node& element, std::size_t, const std::string& file) {
         return ParseNumberProperty<DoubleProperty>(element, file);
     },
     "value"},
    {"float", [](const Node& element, std::size_t, const std::string& file) {
         return ParseNumberProperty<FloatProperty>(element, file);
     },
     "value"},
    {"group", &ParseGroupProperty, ""},
    {"int", [](const Node& element, std::size_t, const std::string& file) {
         return ParseNumberProperty<IntProperty>(element, file);
     },
     "value"},
    {"matrix", [](const Node& element, std::size_t, const std::string&) { return ParseMatrixProperty(element); },
     "value"},
    {"quat", [](const Node& element, std::size_t, const std::string& file) {
         return ParseComponentsProperty<QuatProperty, 4>(element, file);
     },
     "x y z w"},
    {"string", [](const Node& element, std::size_t, const std::string&) { return ParseStringProperty(element); }, ""},
    {"uint", [](const Node& element, std::size_t, const std::string& file) {
         return ParseNumberProperty<UIntProperty>(element, file);
     },
     "value"},
    {"vec2", [](const Node& element, std::size_t, const std::string& file) {
         return ParseComponentsProperty<Vec2dProperty, 2>(element, file);
     },
     "x y"},
    {"vec3", [](const Node& element, std::size_t, const std::string& file) {
         return ParseComponentsProperty<Vec3dProperty, 3>(element, file);
     },
     "x y z"},
    {"vec4", [](const Node& element, std::size_t, const std::string& file) {
         return ParseComponentsProperty<Vec4dProperty, 4>(element, file);
     },
     "x y z w"},
};

// Reports every attribute of the element that is neither "name" nor one of `taken`; the reader
// never looks at them, so a misspelled or upper-case one would otherwise go unnoticed.
void CheckAttributes(const Node& element, std::string_view taken, const std::string& file)
{
    for (const Attribute* attribute = element.first_attribute(); attribute != nullptr;
         attribute = attribute->next_attribute())
    {
        const std::string_view name(attribute->name(), attribute->name_size());
        bool known = name == "name";
        for (std::size_t start = 0; !known && start < taken.size();)
        {
            const std::size_t end = std::min(taken.find(' ', start), taken.size());
            known = taken.substr(start, end - start) == name;
            start = end + 1;
        }
        if (!known)
        {
            ReportIgnoredAttribute(file, NameOf(element), LastValue(element, "name"), name);
        }
    }
}

std::unique_ptr<Property> ParsePropertyAt(const Node& element, std::size_t depth, const std::string& file)
{
    if (depth > MaxNestingDepth)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, "ParseProperty",
                       "Could not parse property, nested deeper than " << MaxNestingDepth << " levels!");
        return nullptr;
    }
    const std::string_view name = NameOf(element);
    for (const PropertyReader& reader : PropertyReaders)
    {
        if (StartsWith(name, reader.prefix))
        {
            if (!file.empty())
            {
                CheckAttributes(element, reader.attributes, file);
            }
            return reader.read(element, depth, file);
        }
    }
    VELMORA_LOG_AS(LogLevel::SeverityError, "ParseProperty", "Could not parse property, unknown type!");
    if (!file.empty())
    {
        ReportUnknownPropertyElement(file, name, LastValue(element, "name"));
    }
    return nullptr;
}

// Reads every property element under `element` into the container's property of the same name,
// announcing each. The names the container lacks go to `reportMissing`. A value that does not
// convert to the property's kind goes to `reportRefused` and leaves the property as it was,
// unannounced; one that a string property refuses goes there too but is announced all the same.
// Either element also goes to `keep`, as the value did not reach the container. A member of an
// array or group that does not convert to its kind goes to `reportRefused` under its path
// ("Texts[0].CharacterHeight") where the property declares its members' kinds, and the property
// keeps its own member; the rest is applied.
// Stops as soon as a setter's announcement or a change hook did away with the container; false then.
template <typename ReportMissing, typename ReportRefused, typename Keep>
bool ApplyProperties(const Node& element, PropertyContainer& container, const std::string& file,
                     ReportMissing reportMissing, ReportRefused reportRefused, Keep keep)
{
    ContainerWatch watch(container);
    bool there = true;
    ForEachElement(element, [&](const Node& child) {
        if (!there)
        {
            return;
        }
        const std::string name = LastValue(child, "name");
        const StringId id = SID(name);
        const std::unique_ptr<Property> value = ParsePropertyAt(child, 1, file);
        if (!value)
        {
            return;
        }
        Property* target = container.Get(id);
        if (target == nullptr)
        {
            reportMissing(name, id);
            keep(child, "no such property");
            return;
        }
        std::unique_ptr<Property> fitted;
        std::vector<RefusedMember> refused;
        const Property* fit = FitValue(*value, *target, fitted, refused);
        for (const RefusedMember& member : refused)
        {
            reportRefused(name + member.path, KindMismatch(member.wanted, member.given));
        }
        if (fit == nullptr)
        {
            keep(child, "a value of a kind the property does not take");
            return;
        }
        const bool taken = target->SetFrom(*fit);
        if (watch.Destroyed())
        {
            there = false;
            return;
        }
        if (!taken)
        {
            reportRefused(name, KindMismatch(target->GetDataType(), value->GetDataType()));
            keep(child, "a value of a kind the property does not take");
        }
        there = watch.Announce(id, *target);
    });
    return there;
}

// As above, for settings that nothing keeps.
template <typename ReportMissing, typename ReportRefused>
bool ApplyProperties(const Node& element, PropertyContainer& container, const std::string& file,
                     ReportMissing reportMissing, ReportRefused reportRefused)
{
    return ApplyProperties(element, container, file, reportMissing, reportRefused, [](const Node&, const char*) {});
}

void SetupEntitySystem(EntityManager& entityManager, const Node& element, const std::string& scenePath,
                       SceneLeftovers& leftovers)
{
    const ComponentType type = SID(LastValue(element, "type"));
    EntitySystem* system = StartEntitySystem(entityManager, type) ? entityManager.GetEntitySystem(type) : nullptr;
    if (system == nullptr)
    {
        VELMORA_LOG_WARNING("In scene " << scenePath << ": Cannot setup entity system. Component type not found: "
                                        << GetStringFromSID(type));
        leftovers.systems.emplace_back(type, ElementText(element));
        ReportKeptAsWritten("LoadSceneFromFile", scenePath, "Entity system " + GetStringFromSID(type),
                            "it cannot be started");
        return;
    }
    ForEachElement(element, [&leftovers, type](const Node&) { leftovers.settings.insert(type); });
    const bool applied = ApplyProperties(
        element, *system, scenePath,
        [type](const std::string& name, StringId) {
            VELMORA_LOG_AS(LogLevel::SeverityWarning, "SetupEntitySystem",
                           "Property " << name << " does not exist in entity system " << GetStringFromSID(type));
        },
        [&scenePath, type](const std::string& name, const std::string& mismatch) {
            VELMORA_LOG_AS(LogLevel::SeverityError, "SetupEntitySystem",
                           "In scene " << scenePath << ": Property " << name << " of entity system "
                                       << GetStringFromSID(type) << " " << mismatch);
        },
        // A value the system refused has a live counterpart, which every scene save writes; a
        // name the system lacks has none, so its element is kept for the save to write back.
        [&](const Node& property, const char*) {
            const std::string name = LastValue(property, "name");
            if (system->Get(SID(name)) != nullptr)
            {
                return;
            }
            leftovers.systemProperties.emplace(type, ElementText(property));
            ReportKeptAsWritten("LoadSceneFromFile", scenePath,
                                "Property " + name + " of entity system " + GetStringFromSID(type),
                                "no such property");
        });
    if (applied)
    {
        system->Finished();
    }
}

void FindMapsToLoad(const Node& maps, std::vector<std::string>& out)
{
    ForEachElementNamed(maps, "map", [&out](const Node& map) {
        ForEachValue(map, "path", [&out](const std::string& path) { out.push_back(path); });
    });
}

// Libraries first, then entity systems, then the map list, whatever the order in the file. What
// cannot be applied goes to `leftovers`, for a scene save to write back.
void ParseScene(EntityManager& entityManager, const Node& scene, std::vector<std::string>& maps,
                const std::string& scenePath, SceneLeftovers& leftovers)
{
    ForEachElementNamed(scene, "libraries", [&leftovers](const Node& libraries) {
        ForEachElementNamed(libraries, "library", [&leftovers](const Node& library) {
            const std::string name = TextOf(library);
            if (ComponentPluginManager::IsPlainPluginName(name))
            {
                ComponentPluginManager::GetInstance()->AddPlugin(
                    osgDB::Registry::instance()->createLibraryNameForNodeKit(name), true);
            }
            std::vector<std::string>& names = leftovers.libraries;
            if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            {
                names.push_back(name);
            }
        });
    });
    ForEachElementNamed(scene, "entitysystem", [&](const Node& system) {
        SetupEntitySystem(entityManager, system, scenePath, leftovers);
    });
    ForEachElementNamed(scene, "maps", [&maps](const Node& list) { FindMapsToLoad(list, maps); });
}

void AddComponentToSpawner(const Node& element, Spawner& spawner, const std::string& mapPath)
{
    const std::string type = LastValue(element, "type");
    if (type.empty())
    {
        return;
    }
    GroupProperty values;
    ForEachElement(element, [&values, &mapPath](const Node& child) {
        const std::string name = LastValue(child, "name");
        std::unique_ptr<Property> value = ParsePropertyAt(child, 1, mapPath);
        if (value)
        {
            AddTo(values, SID(name), std::move(value));
        }
    });
    spawner.AddComponent(SID(type), values);
}

void ParseSpawner(MapSystem& mapSystem, const Node& element, const std::string& mapPath)
{
    const std::string name = LastValue(element, "name");
    const std::string parentName = LastValue(element, "parent");
    const std::string category = LastValue(element, "guicategory");
    const std::string addToStore = LastValue(element, "addtospawnerstore");
    const std::string iconPath = LastValue(element, "iconpath");

    if (!MapSystem::AcceptsSpawnerName(name))
    {
        mapSystem.KeepUnloadedElement(mapPath, ElementText(element));
        ReportKeptAsWritten("LoadMapFromFile", mapPath, "Spawner \"" + name + "\"", "its name is empty or blank");
        return;
    }
    Spawner* parent = nullptr;
    if (!parentName.empty() && !mapSystem.GetSpawner(parentName, parent))
    {
        VELMORA_LOG_ERROR("Cannot initialize spawner: Parent spawner not found. Name: " << parentName);
        mapSystem.KeepUnloadedElement(mapPath, ElementText(element));
        ReportKeptAsWritten("LoadMapFromFile", mapPath, "Spawner " + name,
                            "parent spawner " + parentName + " not found");
        return;
    }
    const osg::ref_ptr<Spawner> spawner = new Spawner(name, mapPath, parent);
    if (!category.empty())
    {
        spawner->SetGUICategory(category);
    }
    if (!iconPath.empty())
    {
        spawner->SetIconPath(iconPath);
    }
    if (!addToStore.empty())
    {
        spawner->SetAddToSpawnerStore(addToStore == "true" || addToStore == "TRUE");
    }
    ForEachElement(element,
                   [&spawner, &mapPath](const Node& child) { AddComponentToSpawner(child, *spawner, mapPath); });

    // The spawner's identity comes from the file's structure, whatever its map values say.
    GroupProperty identity = spawner->GetComponentValues(MapComponent::TYPE);
    AddTo(identity, MapComponent::SpawnerNameId, std::make_unique<StringIdProperty>(SID(name)));
    AddTo(identity, MapComponent::MapNameId, std::make_unique<StringProperty>(mapPath));
    spawner->AddComponent(MapComponent::TYPE, identity);
    mapSystem.AddSpawner(*spawner);
}

void CreateComponent(EntityManager& entityManager, const Node& element, EntityId id, const std::string& mapPath)
{
    for (const Attribute* attribute = element.first_attribute("type"); attribute != nullptr;
         attribute = attribute->next_attribute("type"))
    {
        const ComponentType type = SID(ValueOf(*attribute));
        // A component made for an id without entity would stay behind in its system.
        if (!entityManager.EntityExists(id))
        {
            return;
        }
        if (entityManager.HasComponent(id, type, false))
        {
            continue;
        }
        if (!StartEntitySystem(entityManager, type))
        {
            VELMORA_LOG_WARNING("In Map " << mapPath
                                          << ": Cannot add component, no entity system of this type registered: "
                                          << GetStringFromSID(type));
            return;
        }
        Component* component = nullptr;
        entityManager.CreateComponent(id, type, component);
    }
}

// The last property element of a map component element that gives the unique id, or null.
const Node* UniqueIdElement(const Node& mapComponent)
{
    const Node* given = nullptr;
    ForEachElement(mapComponent, [&given](const Node& property) {
        if (SID(LastValue(property, "name")) == MapComponent::UniqueIdId)
        {
            given = &property;
        }
    });
    return given;
}

// The unique id that the entity element gives its map component, or "" when it gives none.
std::string UniqueIdIn(const Node& entity)
{
    std::string uniqueId;
    ForEachElementNamed(entity, "component", [&uniqueId](const Node& component) {
        if (SID(LastValue(component, "type")) != MapComponent::TYPE)
        {
            return;
        }
        if (const Node* given = UniqueIdElement(component))
        {
            uniqueId = TextOf(*given);
        }
    });
    return uniqueId;
}

// A component element whose type no system took is kept by the entity's map component, so that
// a save writes its values back; an entity that has none (it was killed) keeps nothing.
void KeepUnloadedComponent(EntityManager& entityManager, const Node& element, EntityId id,
                           const std::string& mapPath)
{
    Component* mapComponent = nullptr;
    if (!entityManager.GetComponent(id, MapComponent::TYPE, mapComponent, false))
    {
        return;
    }
    auto& map = static_cast<MapComponent&>(*mapComponent);
    const std::string type = LastValue(element, "type");
    map.KeepUnloadedComponent(type, ElementText(element));
    // The map component may take its unique id from a later element.
    const std::string uniqueId = element.parent() != nullptr ? UniqueIdIn(*element.parent()) : std::string();
    ReportKeptAsWritten("LoadMapFromFile", mapPath,
                        "Component " + type + " of entity " + (uniqueId.empty() ? map.GetUniqueId() : uniqueId),
                        "no entity system for its type");
}

// A unique id that the file gives and another entity holds already: the entity took the next free
// one instead, and the file's id goes on naming the other entity.
void ReportTakenUniqueId(const Node& element, const MapComponent& map, const std::string& mapPath)
{
    const Node* given = UniqueIdElement(element);
    if (given == nullptr)
    {
        return;
    }
    const std::string asked = TextOf(*given);
    const std::string held = map.GetUniqueId();
    if (held != asked)
    {
        ReportRenamedEntity(mapPath, asked, held);
    }
}

// A property element that the entity's live component could not take is kept by the entity's map
// component, so that a save writes it back inside that component.
void KeepUnloadedProperty(EntityManager& entityManager, const Node& component, const Node& property, EntityId id,
                          ComponentType type, const std::string& mapPath, const char* reason)
{
    Component* mapComponent = nullptr;
    if (!entityManager.GetComponent(id, MapComponent::TYPE, mapComponent, false))
    {
        return;
    }
    auto& map = static_cast<MapComponent&>(*mapComponent);
    map.KeepUnloadedProperty(type, ElementText(property));
    const std::string uniqueId = component.parent() != nullptr ? UniqueIdIn(*component.parent()) : std::string();
    ReportKeptAsWritten("LoadMapFromFile", mapPath,
                        "Property " + LastValue(property, "name") + " of component " + GetStringFromSID(type) +
                            " of entity " + (uniqueId.empty() ? map.GetUniqueId() : uniqueId),
                        reason);
}

void SetupComponent(EntityManager& entityManager, const Node& element, EntityId id, const std::string& mapPath)
{
    const Attribute* typeAttribute = LastAttribute(element, "type");
    if (typeAttribute == nullptr)
    {
        return;
    }
    const ComponentType type = SID(ValueOf(*typeAttribute));
    Component* component = nullptr;
    if (!entityManager.GetComponent(id, type, component, false))
    {
        KeepUnloadedComponent(entityManager, element, id, mapPath);
        return;
    }
    const bool applied = ApplyProperties(
        element, *component, mapPath,
        [&mapPath, type](const std::string&, StringId property) {
            VELMORA_LOG_AS(LogLevel::SeverityWarning, "SetupComponent",
                           "In Map " << mapPath << ": Property " << GetStringFromSID(property)
                                     << " does not exist in component " << GetStringFromSID(type));
        },
        [&mapPath, type](const std::string& name, const std::string& mismatch) {
            VELMORA_LOG_AS(LogLevel::SeverityError, "SetupComponent",
                           "In Map " << mapPath << ": Property " << name << " of component "
                                     << GetStringFromSID(type) << " " << mismatch);
        },
        [&](const Node& property, const char* reason) {
            KeepUnloadedProperty(entityManager, element, property, id, type, mapPath, reason);
        });
    if (!applied)
    {
        return;
    }
    if (type == MapComponent::TYPE)
    {
        ReportTakenUniqueId(element, static_cast<const MapComponent&>(*component), mapPath);
    }
    component->Finished();
}

// Gives the entity a map component if it has none and sets its map name directly: the map name
// is bookkeeping of the map system, not a change to announce.
void RecordMapName(EntityManager& entityManager, EntityId id, const std::string& mapPath)
{
    Component* mapComponent = nullptr;
    if (!entityManager.GetComponent(id, MapComponent::TYPE, mapComponent, false))
    {
        entityManager.CreateComponent(id, MapComponent::TYPE, mapComponent);
    }
    Property* mapName = mapComponent != nullptr ? mapComponent->Get(MapComponent::MapNameId) : nullptr;
    if (mapName != nullptr)
    {
        mapName->SetString(mapPath);
    }
}

// Every component of the entity, its spawners' and its own alike, exists before any of them gets
// its values, so that a component naming another (a transform's Children) finds it whatever its
// origin; all have finished before the entity joins the scene. The map name is set before the
// values too, so that components can name the map in their records. Hooks and handlers run
// meanwhile may kill the entity: it is reached by its id, and its remaining steps are dropped
// once the id has no entity.
bool ParseEntity(EntityManager& entityManager, MapSystem& mapSystem, const Node& element, const std::string& mapPath)
{
    Entity* entity = nullptr;
    if (!entityManager.CreateEntity(entity))
    {
        return false;
    }
    const EntityId id = entity->GetId();
    const EntityBeingRead reading(id, [&element] { return UniqueIdIn(element); });
    // Held: a handler run by a spawn may unload the spawner's map.
    std::vector<osg::ref_ptr<Spawner>> spawners;
    for (const Attribute* attribute = element.first_attribute("spawner"); attribute != nullptr;
         attribute = attribute->next_attribute("spawner"))
    {
        const std::string name = ValueOf(*attribute);
        if (name.empty())
        {
            continue;
        }
        Spawner* spawner = nullptr;
        if (!mapSystem.GetSpawner(name, spawner))
        {
            VELMORA_LOG_ERROR("Spawner not found: " << name);
            mapSystem.KeepUnloadedElement(mapPath, ElementText(element));
            ReportKeptAsWritten("LoadMapFromFile", mapPath, "Entity " + UniqueIdIn(element),
                                "spawner " + name + " not found");
            return false;
        }
        spawners.emplace_back(spawner);
    }
    for (const osg::ref_ptr<Spawner>& spawner : spawners)
    {
        if (!spawner->CreateComponents(*entity))
        {
            return false;
        }
    }
    ForEachElementNamed(element, "component", [&](const Node& component) {
        CreateComponent(entityManager, component, id, mapPath);
    });
    if (!entityManager.EntityExists(id))
    {
        return false;
    }
    RecordMapName(entityManager, id, mapPath);
    for (const osg::ref_ptr<Spawner>& spawner : spawners)
    {
        if (!entityManager.EntityExists(id) || !spawner->Spawn(*entity))
        {
            return false;
        }
    }
    ForEachElementNamed(element, "component", [&](const Node& component) {
        SetupComponent(entityManager, component, id, mapPath);
    });
    if (!entityManager.EntityExists(id))
    {
        return false;
    }
    RecordMapName(entityManager, id, mapPath);
    return entityManager.AddToScene(id);
}

// Keeps the unique ids that a map file gives its entities from being handed to other entities
// while the file loads. They are gathered the first time a rename looks for a suffix, which most
// loads never do.
class FileUniqueIds
{
public:
    FileUniqueIds(MapSystem& mapSystem, const Node& map)
        : mMapSystem(mapSystem)
        , mWatch(mapSystem)
        , mMap(map)
    {
        mMapSystem.PushUniqueIdReservation([this](const std::string& id) { return Gives(id); });
    }

    ~FileUniqueIds()
    {
        if (!mWatch.Destroyed())
        {
            mMapSystem.PopUniqueIdReservation();
        }
    }

    FileUniqueIds(const FileUniqueIds&) = delete;
    FileUniqueIds& operator=(const FileUniqueIds&) = delete;

private:
    bool Gives(const std::string& id)
    {
        if (!mGathered)
        {
            mGathered = true;
            ForEachElementNamed(mMap, "entity", [this](const Node& entity) { mIds.insert(UniqueIdIn(entity)); });
        }
        return mIds.count(id) != 0;
    }

    MapSystem& mMapSystem;
    const ContainerWatch mWatch;
    const Node& mMap;
    bool mGathered = false;
    std::set<std::string> mIds;
};

void ParseMap(EntityManager& entityManager, MapSystem& mapSystem, const Node& map, const std::string& mapPath)
{
    // A handler run by an entity or spawner may remove and delete the map system: the rest of the
    // map has nothing to join.
    const ContainerWatch system(mapSystem);
    const FileUniqueIds reserved(mapSystem, map);
    ForEachElement(map, [&](const Node& child) {
        if (system.Destroyed())
        {
            return;
        }
        const std::string_view name = NameOf(child);
        if (name == "entity")
        {
            ParseEntity(entityManager, mapSystem, child, mapPath);
        }
        else if (name == "spawner")
        {
            ParseSpawner(mapSystem, child, mapPath);
        }
    });
}

// An open file descriptor, closed with its owner; -1 when the open failed.
class FileDescriptor
{
public:
    explicit FileDescriptor(int descriptor)
        : mDescriptor(descriptor)
    {
    }
    ~FileDescriptor()
    {
        if (mDescriptor >= 0)
        {
            ::close(mDescriptor);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return mDescriptor; }

    /// Closes now and tells whether the close succeeded, which completes a write.
    bool Close()
    {
        const int descriptor = mDescriptor;
        mDescriptor = -1;
        return ::close(descriptor) == 0;
    }

private:
    int mDescriptor;
};

// Reads the whole file at the path into `text`, followed by one zero byte. Only a regular file
// (or a link to one) is opened: a FIFO would block the open, and a directory or device does not
// hold a document. The check is repeated on what was opened, in case the path changed in between,
// and the read goes on to the end of the data whatever size the file reports (files under /proc
// report none). False after an error record under the load's name.
bool ReadRegularFile(const char* loadName, const std::string& path, std::vector<char>& text)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, loadName, "Not a regular file: " << path);
        return false;
    }
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, loadName, "XML Parsing error: cannot open file " << path);
        return false;
    }
    if (!S_ISREG(status.st_mode))
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, loadName, "Not a regular file: " << path);
        return false;
    }
    // The reported size only sizes the first read; the buffer doubles while data keeps coming.
    text.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t used = 0;
    for (;;)
    {
        if (used == text.size())
        {
            text.resize(std::max<std::size_t>(2 * used, 4096));
        }
        const ssize_t count = ::read(file.Get(), text.data() + used, text.size() - used);
        if (count == 0)
        {
            break;
        }
        if (count > 0)
        {
            used += static_cast<std::size_t>(count);
        }
        else if (errno != EINTR)
        {
            VELMORA_LOG_AS(LogLevel::SeverityError, loadName, "XML Parsing error: cannot read file " << path);
            return false;
        }
    }
    text.resize(used);
    text.push_back('\0');
    return true;
}

// Reads, checks and parses the file and hands its root element of the given name to `apply`,
// all under one handler: whatever fails is logged under the load's name, and what `apply` did
// before the failure stays done. False when anything failed or there is no such root.
template <typename Apply>
bool ReadDocument(const char* loadName, const std::string& foundPath, const char* rootName, Apply apply)
{
    std::vector<char> text;
    try
    {
        if (!ReadRegularFile(loadName, foundPath, text))
        {
            return false;
        }
        if (NestsDeeperThan(text.data(), MaxNestingDepth))
        {
            VELMORA_LOG_AS(LogLevel::SeverityError, loadName,
                           "XML Parsing error: elements nested deeper than " << MaxNestingDepth << " levels");
            return false;
        }
        Document document;
        document.parse<0>(text.data());
        const Node* root = document.first_node(rootName);
        if (root == nullptr)
        {
            VELMORA_LOG_AS(LogLevel::SeverityError, loadName, foundPath << " has no " << rootName << " element");
            return false;
        }
        apply(*root);
        return true;
    }
    catch (const rapidxml::parse_error& error)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, loadName, "XML Parsing error: " << error.what());
        ReportSyntaxError(loadName, foundPath, static_cast<std::size_t>(error.where<char>() - text.data()),
                          error.what());
        return false;
    }
    catch (const std::exception& error)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, loadName, "XML Parsing error: " << error.what());
        return false;
    }
}

//
// Writing
//

// The vocabulary of the format, copied once into the pool of the document being built.
struct Names
{
    explicit Names(Document& document)
        : addToSpawnerStore(document.allocate_string("addtospawnerstore"))
        , component(document.allocate_string("component"))
        , entity(document.allocate_string("entity"))
        , entitySystem(document.allocate_string("entitysystem"))
        , falseText(document.allocate_string("false"))
        , guiCategory(document.allocate_string("guicategory"))
        , iconPath(document.allocate_string("iconpath"))
        , library(document.allocate_string("library"))
        , libraries(document.allocate_string("libraries"))
        , map(document.allocate_string("map"))
        , maps(document.allocate_string("maps"))
        , name(document.allocate_string("name"))
        , path(document.allocate_string("path"))
        , parent(document.allocate_string("parent"))
        , scene(document.allocate_string("scene"))
        , spawner(document.allocate_string("spawner"))
        , trueText(document.allocate_string("true"))
        , type(document.allocate_string("type"))
        , value(document.allocate_string("value"))
        , x(document.allocate_string("x"))
        , y(document.allocate_string("y"))
        , z(document.allocate_string("z"))
        , w(document.allocate_string("w"))
        , boolProperty(document.allocate_string("boolproperty"))
        , intProperty(document.allocate_string("intproperty"))
        , uintProperty(document.allocate_string("uintproperty"))
        , doubleProperty(document.allocate_string("doubleproperty"))
        , floatProperty(document.allocate_string("floatproperty"))
        , matrixProperty(document.allocate_string("matrixproperty"))
        , vec2Property(document.allocate_string("vec2property"))
        , vec3Property(document.allocate_string("vec3property"))
        , vec4Property(document.allocate_string("vec4property"))
        , quatProperty(document.allocate_string("quatproperty"))
        , stringProperty(document.allocate_string("stringproperty"))
        , arrayProperty(document.allocate_string("arrayproperty"))
        , groupProperty(document.allocate_string("groupproperty"))
    {
    }

    const char* addToSpawnerStore;
    const char* component;
    const char* entity;
    const char* entitySystem;
    const char* falseText;
    const char* guiCategory;
    const char* iconPath;
    const char* library;
    const char* libraries;
    const char* map;
    const char* maps;
    const char* name;
    const char* path;
    const char* parent;
    const char* scene;
    const char* spawner;
    const char* trueText;
    const char* type;
    const char* value;
    const char* x;
    const char* y;
    const char* z;
    const char* w;
    const char* boolProperty;
    const char* intProperty;
    const char* uintProperty;
    const char* doubleProperty;
    const char* floatProperty;
    const char* matrixProperty;
    const char* vec2Property;
    const char* vec3Property;
    const char* vec4Property;
    const char* quatProperty;
    const char* stringProperty;
    const char* arrayProperty;
    const char* groupProperty;
};

// Members of a container or group by name; of two ids with the same name the higher one wins,
// as a file can carry only one value per name.
// Properties by their names; two ids may give the same name (an unrecorded id gives
// "<String not found>").
using NamedProperties = std::multimap<std::string, const Property*>;

// The text up to its first zero byte, copied into the pool.
const char* PoolString(Document& document, const std::string& text)
{
    return document.allocate_string(text.c_str());
}

// The number in fixed notation with ten decimals, copied into the pool.
const char* ToString(Document& document, double value)
{
    // Room for the largest double in fixed notation: 309 digits, sign, point, ten decimals.
    char text[400];
    const std::to_chars_result result =
        std::to_chars(std::begin(text), std::end(text) - 1, value, std::chars_format::fixed, 10);
    *result.ptr = '\0';
    return document.allocate_string(text, static_cast<std::size_t>(result.ptr - text) + 1);
}

Node* NewElement(Document& document, const char* name, const char* value = nullptr)
{
    return document.allocate_node(rapidxml::node_element, name, value);
}

Node* AppendElement(Document& document, Node& parent, const char* name)
{
    Node* element = NewElement(document, name);
    parent.append_node(element);
    return element;
}

void AddAttribute(Document& document, Node& element, const char* name, const char* value)
{
    element.append_attribute(document.allocate_attribute(name, value));
}

// Which of several properties of one name are written: every one (the members of spawners and
// components), or the one of the highest id (entity systems and groups).
enum class SameName
{
    WriteEvery,
    WriteLast
};

NamedProperties ByName(const PropertyMap& properties, SameName sameName)
{
    NamedProperties named;
    for (const auto& [id, property] : properties)
    {
        if (property == nullptr)
        {
            continue;
        }
        const std::string name = GetStringFromSID(id);
        if (sameName == SameName::WriteLast)
        {
            named.erase(name);
        }
        named.emplace(name, property);
    }
    return named;
}

template <typename Properties>
void AppendProperties(Document& document, const Names& names, Node& parent, const Properties& properties);
Node* SerializeProperty(Document& document, const Names& names, const char* name, const Property& property);

Node* SerializePropertyFromString(Document& document, const Names& names, const char* elementName,
                                  const Property& property)
{
    Node* element = NewElement(document, elementName);
    AddAttribute(document, *element, names.value, PoolString(document, property.StringValue()));
    return element;
}

Node* SerializeStringProperty(Document& document, const Names& names, const std::string& value)
{
    return NewElement(document, names.stringProperty, PoolString(document, value));
}

// Vectors and quaternions: the components in the order x, y, z, w.
Node* SerializeComponentsProperty(Document& document, const Names& names, const char* elementName,
                                  std::initializer_list<double> components)
{
    const char* const axes[] = {names.x, names.y, names.z, names.w};
    Node* element = NewElement(document, elementName);
    const char* const* axis = axes;
    for (const double component : components)
    {
        AddAttribute(document, *element, *axis++, ToString(document, component));
    }
    return element;
}

Node* SerializeArrayProperty(Document& document, const Names& names, const Property& property)
{
    Node* element = NewElement(document, names.arrayProperty);
    const PropertyVector elements = property.ArrayValue();
    for (std::size_t index = 0; index < elements.size(); ++index)
    {
        if (elements[index] == nullptr)
        {
            continue;
        }
        Node* child =
            SerializeProperty(document, names, PoolString(document, std::to_string(index)), *elements[index]);
        if (child != nullptr)
        {
            element->append_node(child);
        }
    }
    return element;
}

Node* SerializeGroupProperty(Document& document, const Names& names, const Property& property)
{
    Node* element = NewElement(document, names.groupProperty);
    AppendProperties(document, names, *element, ByName(property.GroupValue(), SameName::WriteLast));
    return element;
}

// The element of the property's kind with "name" as its first attribute; null for a kind that
// has no element.
Node* SerializeProperty(Document& document, const Names& names, const char* name, const Property& property)
{
    Node* element = nullptr;
    switch (property.GetDataType())
    {
    case DataType::ARRAY:
        element = SerializeArrayProperty(document, names, property);
        break;
    case DataType::BOOL:
        element = SerializePropertyFromString(document, names, names.boolProperty, property);
        break;
    case DataType::DOUBLE:
        element = SerializePropertyFromString(document, names, names.doubleProperty, property);
        break;
    case DataType::FLOAT:
        element = SerializePropertyFromString(document, names, names.floatProperty, property);
        break;
    case DataType::GROUP:
        element = SerializeGroupProperty(document, names, property);
        break;
    case DataType::INT:
        element = SerializePropertyFromString(document, names, names.intProperty, property);
        break;
    case DataType::MATRIX:
        element = SerializePropertyFromString(document, names, names.matrixProperty, property);
        break;
    case DataType::QUAT:
    {
        const osg::Quat value = property.QuatValue();
        element = SerializeComponentsProperty(document, names, names.quatProperty,
                                              {value.x(), value.y(), value.z(), value.w()});
        break;
    }
    case DataType::STRING:
    case DataType::STRINGID:
        element = SerializeStringProperty(document, names, property.StringValue());
        break;
    case DataType::UINT:
        element = SerializePropertyFromString(document, names, names.uintProperty, property);
        break;
    case DataType::VEC2:
    case DataType::VEC2D:
    {
        const osg::Vec2d value = property.Vec2dValue();
        element = SerializeComponentsProperty(document, names, names.vec2Property, {value.x(), value.y()});
        break;
    }
    case DataType::VEC3:
    case DataType::VEC3D:
    {
        const osg::Vec3d value = property.Vec3dValue();
        element = SerializeComponentsProperty(document, names, names.vec3Property, {value.x(), value.y(), value.z()});
        break;
    }
    case DataType::VEC4:
    case DataType::VEC4D:
    {
        const osg::Vec4d value = property.Vec4dValue();
        element = SerializeComponentsProperty(document, names, names.vec4Property,
                                              {value.x(), value.y(), value.z(), value.w()});
        break;
    }
    default:
        VELMORA_LOG_ERROR("Unknown property type, cannot serialize");
        return nullptr;
    }
    element->prepend_attribute(document.allocate_attribute(names.name, name));
    return element;
}

template <typename Properties>
void AppendProperties(Document& document, const Names& names, Node& parent, const Properties& properties)
{
    for (const auto& [name, property] : properties)
    {
        if (property == nullptr)
        {
            continue;
        }
        Node* element = SerializeProperty(document, names, PoolString(document, name), *property);
        if (element != nullptr)
        {
            parent.append_node(element);
        }
    }
}

void SerializeMap(Document& document, const Names& names, Node& maps, const std::string& mapPath)
{
    Node* element = AppendElement(document, maps, names.map);
    AddAttribute(document, *element, names.path, PoolString(document, mapPath));
}

// Reads an element that a load kept as the file wrote it (ElementText) into the document's pool,
// where the copied nodes' names and values stay. Null after an error record when the text cannot
// be read back.
Node* ReadKept(const char* saveName, Document& document, const std::string& text)
{
    char* buffer = document.allocate_string(text.c_str(), text.size() + 1);
    try
    {
        Document kept;
        kept.parse<0>(buffer);
        const Node* root = kept.first_node();
        if (root == nullptr)
        {
            VELMORA_LOG_AS(LogLevel::SeverityError, saveName, "A kept element is empty: " << text);
            return nullptr;
        }
        return document.clone_node(root);
    }
    catch (const rapidxml::parse_error& error)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, saveName,
                       "A kept element cannot be read back (" << error.what() << "): " << text);
        return nullptr;
    }
}

// Appends a kept element (see ReadKept); false after an error record when it cannot be read back.
bool AppendKept(const char* saveName, Document& document, Node& parent, const std::string& text)
{
    Node* kept = ReadKept(saveName, document, text);
    if (kept == nullptr)
    {
        return false;
    }
    parent.append_node(kept);
    return true;
}

// What stands live, at one level of a map file, in the places of elements a load kept: the
// spawner names the map defines and the unique ids of its entities; the component types of an
// entity; the properties a component writes values of.
struct LiveCounterparts
{
    std::set<std::string> spawners;
    std::set<std::string> uniqueIds;
    std::set<std::string> components;
    std::set<std::string> properties;
};

// The rule of every map save: an element the load read is written once, as its live counterpart
// where one stands in its place, else as the file wrote it; never both, never neither. This is the
// one place that decides it, for every element a load kept: whether a live counterpart retires it.
// A spawner of its name in the map takes the place of a kept spawner, an entity of the map with
// its unique id that of a kept entity, a component of its type on the entity that of a kept
// component, and a value the component writes for its property that of a kept property element.
bool Retired(const Node& kept, const LiveCounterparts& live)
{
    const std::string_view element = NameOf(kept);
    if (element == "spawner")
    {
        return live.spawners.count(LastValue(kept, "name")) > 0;
    }
    if (element == "entity")
    {
        const std::string uniqueId = UniqueIdIn(kept);
        return !uniqueId.empty() && live.uniqueIds.count(uniqueId) > 0;
    }
    if (element == "component")
    {
        return live.components.count(LastValue(kept, "type")) > 0;
    }
    return live.properties.count(LastValue(kept, "name")) > 0;
}

// Moves the children of `from` that `take` accepts to the end of `to`, in their order.
template <typename Take>
void MoveElements(Node& from, Node& to, Take take)
{
    for (Node* child = from.first_node(); child != nullptr;)
    {
        Node* next = child->next_sibling();
        if (take(*child))
        {
            from.remove_node(child);
            to.append_node(child);
        }
        child = next;
    }
}

// Appends to `element`, by name, the elements of the values and the property elements a load kept
// for the element's owner, each where no value of its property is written. False after an error
// record when a kept element cannot be read back.
bool AppendValuesAndKept(const char* saveName, Document& document, const Names& names, Node& element,
                         const NamedProperties& values, const std::vector<const std::string*>& keptProperties)
{
    std::multimap<std::string, Node*> children;
    LiveCounterparts live;
    for (const auto& [name, property] : values)
    {
        Node* child = SerializeProperty(document, names, PoolString(document, name), *property);
        if (child != nullptr)
        {
            children.emplace(name, child);
            live.properties.insert(name);
        }
    }
    for (const std::string* text : keptProperties)
    {
        Node* kept = ReadKept(saveName, document, *text);
        if (kept == nullptr)
        {
            return false;
        }
        if (!Retired(*kept, live))
        {
            children.emplace(LastValue(*kept, "name"), kept);
        }
    }
    for (const auto& entry : children)
    {
        element.append_node(entry.second);
    }
    return true;
}

// The component element with only the values that differ from the defaults (a property without
// default always), and the property elements the load kept for the component, each by name where
// the component writes no value of its property. Null after an error record when a kept element
// cannot be read back.
Node* SerializeComponent(Document& document, const Names& names, const Component& component,
                         const GroupProperty& defaults, const std::vector<const std::string*>& keptProperties)
{
    Node* element = NewElement(document, names.component);
    AddAttribute(document, *element, names.type, PoolString(document, GetStringFromSID(component.GetType())));
    NamedProperties values = ByName(component.GroupValue(), SameName::WriteEvery);
    for (auto value = values.begin(); value != values.end();)
    {
        const Property* fallback = defaults.Get(SID(value->first));
        value = fallback != nullptr && HoldsValue(*value->second, *fallback) ? values.erase(value) : std::next(value);
    }
    return AppendValuesAndKept("SaveMapToFile", document, names, *element, values, keptProperties) ? element : nullptr;
}

// The system's element with all its settings, and the property elements the scene's load kept for
// it because they name no property of it, each where the system writes no value of that name.
// False after an error record when a kept element cannot be read back.
bool SerializeEntitySystem(Document& document, const Names& names, Node& scene, const EntitySystem& system,
                           const std::vector<const std::string*>& keptProperties)
{
    Node* element = AppendElement(document, scene, names.entitySystem);
    AddAttribute(document, *element, names.type, PoolString(document, GetStringFromSID(system.GetComponentType())));
    return AppendValuesAndKept("SaveSceneToFile", document, names, *element,
                               ByName(system.GroupValue(), SameName::WriteLast), keptProperties);
}

const MapComponent* FindMapComponent(const EntityManager& entityManager, EntityId id)
{
    Component* component = nullptr;
    entityManager.GetComponent(id, MapComponent::TYPE, component, false);
    return static_cast<const MapComponent*>(component);
}

// A copy of the values without those of the given ids.
GroupProperty Without(const GroupProperty& values, std::initializer_list<StringId> ids)
{
    GroupProperty kept;
    for (const auto& [id, value] : values.GroupValue())
    {
        if (value != nullptr && std::find(ids.begin(), ids.end(), id) == ids.end())
        {
            kept.Add(id, value->Clone());
        }
    }
    return kept;
}

// The spawners a map's file defines, and how its spawners and entities find theirs again when the
// maps are loaded again in the same order. A map defines the last spawner of each name that it read
// or that was added for it (the store's, or the one it kept when another map's replaced it), and an
// earlier one of that name where one of its spawners still names it as parent (a refining spawner,
// a child read before the name was defined again). The file holds them so that every name resolves
// as it did when they were read: a parent before its children, the definitions of one name in the
// order they were added, and a spawner before a later definition of its parent's name. Otherwise
// they go by name.
class MapSpawners
{
public:
    MapSpawners(const MapSystem& mapSystem, const std::string& mapPath)
        : mMapSystem(mapSystem)
        , mMapPath(mapPath)
    {
        std::map<std::string, std::vector<const Spawner*>> all;
        std::set<const Spawner*> seen;
        const auto add = [&all, &seen](const Spawner* spawner) {
            if (seen.insert(spawner).second)
            {
                all[spawner->GetName()].push_back(spawner);
            }
        };
        for (const Spawner* spawner : mapSystem.GetReplacedSpawners(mapPath))
        {
            add(spawner);
        }
        std::map<std::string, Spawner*> stored;
        mapSystem.GetAllSpawners(stored);
        for (const auto& [name, spawner] : stored)
        {
            if (spawner->GetMapName() == mapPath)
            {
                add(spawner);
            }
        }
        // The last definition of each name, and every earlier one that a written spawner names as
        // its parent.
        std::set<const Spawner*> written;
        std::vector<const Spawner*> pending;
        for (const auto& [name, definitions] : all)
        {
            pending.push_back(definitions.back());
        }
        while (!pending.empty())
        {
            const Spawner* spawner = pending.back();
            pending.pop_back();
            if (!written.insert(spawner).second)
            {
                continue;
            }
            const Spawner* parent = spawner->GetParent();
            if (parent != nullptr && seen.count(parent) > 0)
            {
                pending.push_back(parent);
            }
        }
        for (const auto& [name, definitions] : all)
        {
            for (const Spawner* spawner : definitions)
            {
                if (written.count(spawner) > 0)
                {
                    mDefinitions[name].push_back(spawner);
                }
            }
        }
        Order();
    }

    const std::vector<const Spawner*>& InWritingOrder() const { return mWritten; }

    /// Whether the spawner's parent is found under its name when the spawner is read again: it is
    /// written to this map, or it is the definition of its name that another map's file ends with.
    bool FindsParent(const Spawner& spawner) const
    {
        const Spawner* parent = spawner.GetParent();
        if (parent == nullptr)
        {
            return false;
        }
        if (mNodes.count(parent) > 0)
        {
            return true;
        }
        return parent->GetMapName() != mMapPath && EndsItsFile(*parent);
    }

    /// The spawner that the entity's spawner name resolves to when the map is read again: the last
    /// definition of the name in this map, else the linked spawner where its map's file still
    /// defines it last, else the store's spawner of the name; null when there is none.
    const Spawner* SpawnerOf(const MapComponent& mapComponent) const
    {
        const Spawner* linked = mapComponent.GetSpawner();
        if (linked == nullptr)
        {
            return nullptr;
        }
        const auto defined = mDefinitions.find(linked->GetName());
        if (defined != mDefinitions.end())
        {
            return defined->second.back();
        }
        if (EndsItsFile(*linked))
        {
            return linked;
        }
        Spawner* stored = nullptr;
        mMapSystem.GetSpawner(linked->GetName(), stored);
        return stored;
    }

private:
    // Whether the spawner is the last definition of its name in its own map's file: the store's,
    // or the last its map kept when a spawner of another map replaced it.
    bool EndsItsFile(const Spawner& spawner) const
    {
        Spawner* stored = nullptr;
        if (mMapSystem.GetSpawner(spawner.GetName(), stored) &&
            (stored == &spawner || stored->GetMapName() == spawner.GetMapName()))
        {
            return stored == &spawner;
        }
        auto kept = mReplaced.find(spawner.GetMapName());
        if (kept == mReplaced.end())
        {
            kept = mReplaced.emplace(spawner.GetMapName(), mMapSystem.GetReplacedSpawners(spawner.GetMapName())).first;
        }
        const auto last = std::find_if(kept->second.rbegin(), kept->second.rend(),
                                       [&spawner](const Spawner* other) { return other->GetName() == spawner.GetName(); });
        return last != kept->second.rend() && *last == &spawner;
    }

    // Sorts the written definitions by the rules above. Where they leave a choice, the first
    // spawner by name (and then order of addition) goes first, after what must precede it: from
    // it, the walk climbs to the first of its predecessors still to be written until it reaches
    // one that has none, and writes the climb from there down for as long as nothing else must
    // precede. A chain is thus climbed once, not once per link. A loop of rules (possible only for
    // spawners made in code) is broken where the climb meets itself.
    void Order()
    {
        using Key = std::pair<std::string, std::size_t>;
        std::vector<const Spawner*> nodes;
        std::vector<Key> keys;
        for (const auto& [name, definitions] : mDefinitions)
        {
            for (std::size_t index = 0; index < definitions.size(); ++index)
            {
                mNodes.emplace(definitions[index], nodes.size());
                nodes.push_back(definitions[index]);
                keys.emplace_back(name, index);
            }
        }
        // Nodes are numbered in key order, so the first pending number is the first pending key.
        std::vector<std::vector<std::size_t>> predecessors(nodes.size());
        for (std::size_t node = 0; node < nodes.size(); ++node)
        {
            if (keys[node].second > 0)
            {
                predecessors[node].push_back(node - 1);
            }
            const Spawner* parent = nodes[node]->GetParent();
            if (parent == nullptr || !FindsParent(*nodes[node]))
            {
                continue;
            }
            const auto parentNode = mNodes.find(parent);
            if (parentNode != mNodes.end())
            {
                predecessors[node].push_back(parentNode->second);
            }
            // Read before a later definition of its parent's name, or the name would resolve to that.
            const auto redefined = mDefinitions.find(parent->GetName());
            if (redefined == mDefinitions.end())
            {
                continue;
            }
            const std::size_t next = parentNode != mNodes.end() ? keys[parentNode->second].second + 1 : 0;
            if (next < redefined->second.size() && redefined->second[next] != nodes[node])
            {
                predecessors[mNodes.at(redefined->second[next])].push_back(node);
            }
        }
        std::vector<bool> written(nodes.size(), false);
        std::vector<bool> climbed(nodes.size(), false);
        const auto firstPendingBefore = [&](std::size_t node) {
            std::size_t first = nodes.size();
            for (const std::size_t before : predecessors[node])
            {
                if (!written[before])
                {
                    first = std::min(first, before);
                }
            }
            return first;
        };
        // Nodes below `first` are all written: it is the first spawner by key still to write.
        std::size_t first = 0;
        while (first < nodes.size())
        {
            if (written[first])
            {
                ++first;
                continue;
            }
            std::vector<std::size_t> climb{first};
            climbed[first] = true;
            for (std::size_t before = firstPendingBefore(first); before < nodes.size() && !climbed[before];
                 before = firstPendingBefore(climb.back()))
            {
                climb.push_back(before);
                climbed[before] = true;
            }
            for (auto step = climb.rbegin(); step != climb.rend(); ++step)
            {
                if (step != climb.rbegin() && firstPendingBefore(*step) < nodes.size())
                {
                    break;
                }
                mWritten.push_back(nodes[*step]);
                written[*step] = true;
            }
            for (const std::size_t node : climb)
            {
                climbed[node] = false;
            }
        }
    }

    const MapSystem& mMapSystem;
    std::string mMapPath;
    std::map<std::string, std::vector<const Spawner*>> mDefinitions;
    std::unordered_map<const Spawner*, std::size_t> mNodes;
    std::vector<const Spawner*> mWritten;
    mutable std::map<std::string, std::vector<Spawner*>> mReplaced;
};

// The merged values of each spawner's chain, made once per save: entities of one spawner share
// them, so a long chain is walked once and not once per entity.
using ChainValues = std::map<const Spawner*, Spawner::ComponentValues>;

// The entity element: its components by type name, each with the values that differ from what its
// spawner and its system's defaults give, and the components and property elements the load kept
// for it where nothing live takes their places. False after an error record when a kept element
// cannot be written back.
bool SerializeEntity(const EntityManager& entityManager, const MapSpawners& spawners, Document& document,
                     const Names& names, Node& map, EntityId id, ChainValues& chainValues)
{
    const MapComponent* mapComponent = FindMapComponent(entityManager, id);
    const std::string spawnerName = mapComponent != nullptr ? mapComponent->GetSpawnerName() : std::string();
    const Spawner* spawner = mapComponent != nullptr ? spawners.SpawnerOf(*mapComponent) : nullptr;
    // An entity without a spawner shares the empty entry under null.
    const auto [entry, fresh] = chainValues.try_emplace(spawner);
    if (fresh && spawner != nullptr)
    {
        spawner->GetAllComponentPropertiesRecursive(entry->second);
    }
    const Spawner::ComponentValues& spawnerValues = entry->second;

    std::vector<const Component*> components;
    entityManager.GetComponents(id, components);
    Node* element = AppendElement(document, map, names.entity);
    if (!spawnerName.empty())
    {
        AddAttribute(document, *element, names.spawner, PoolString(document, spawnerName));
    }
    std::multimap<std::string, Node*> children;
    LiveCounterparts live;
    for (const Component* component : components)
    {
        const std::string typeName = GetStringFromSID(component->GetType());
        live.components.insert(typeName);
        const EntitySystem* system = entityManager.GetEntitySystem(component->GetType());
        if (system != nullptr && !system->StoreComponentToMap(id))
        {
            continue;
        }
        GroupProperty defaults = system != nullptr ? system->GetComponentProperties() : GroupProperty();
        // The map identity comes from the entity itself, whatever the spawner's map values say:
        // a spawn or a load sets the spawner and map names, and a unique id is the entity's own.
        const auto fromSpawner = spawnerValues.find(component->GetType());
        if (fromSpawner != spawnerValues.end())
        {
            defaults += component->GetType() == MapComponent::TYPE
                            ? Without(fromSpawner->second, {MapComponent::SpawnerNameId, MapComponent::MapNameId,
                                                            MapComponent::UniqueIdId})
                            : fromSpawner->second;
        }
        std::vector<const std::string*> keptProperties;
        if (mapComponent != nullptr)
        {
            const auto kept = mapComponent->GetUnloadedProperties().equal_range(component->GetType());
            for (auto property = kept.first; property != kept.second; ++property)
            {
                keptProperties.push_back(&property->second);
            }
        }
        Node* child = SerializeComponent(document, names, *component, defaults, keptProperties);
        if (child == nullptr)
        {
            return false;
        }
        children.emplace(typeName, child);
    }
    if (mapComponent != nullptr)
    {
        for (const auto& [typeName, text] : mapComponent->GetUnloadedComponents())
        {
            Node* kept = ReadKept("SaveMapToFile", document, text);
            if (kept == nullptr)
            {
                return false;
            }
            if (!Retired(*kept, live))
            {
                children.emplace(typeName, kept);
            }
        }
    }
    for (const auto& [typeName, child] : children)
    {
        element->append_node(child);
    }
    return true;
}

// The spawner element with the spawner's own values, its map values among them but for the
// identity that loading rebuilds from the element. A spawner whose parent would not be found
// under its name is written without parent and with the values of its whole chain, so that it
// keeps what it inherited.
void SerializeSpawner(const MapSpawners& spawners, Document& document, const Names& names, Node& map,
                      const Spawner& spawner)
{
    Node* element = AppendElement(document, map, names.spawner);
    AddAttribute(document, *element, names.name, PoolString(document, spawner.GetName()));
    AddAttribute(document, *element, names.guiCategory, PoolString(document, spawner.GetGUICategory()));
    AddAttribute(document, *element, names.addToSpawnerStore,
                 spawner.GetAddToSpawnerStore() ? names.trueText : names.falseText);
    AddAttribute(document, *element, names.iconPath, PoolString(document, spawner.GetIconPath()));
    const bool parentFound = spawners.FindsParent(spawner);
    if (parentFound)
    {
        AddAttribute(document, *element, names.parent, PoolString(document, spawner.GetParent()->GetName()));
    }

    Spawner::ComponentValues values;
    if (spawner.GetParent() != nullptr && !parentFound)
    {
        spawner.GetAllComponentPropertiesRecursive(values);
    }
    else
    {
        spawner.GetAllComponentProperties(values);
    }
    const auto mapValues = values.find(MapComponent::TYPE);
    if (mapValues != values.end())
    {
        // A group's assignment merges, so the values without identity take the group's place.
        GroupProperty own = Without(mapValues->second, {MapComponent::SpawnerNameId, MapComponent::MapNameId});
        values.erase(mapValues);
        if (!own.Empty())
        {
            values.emplace(MapComponent::TYPE, own);
        }
    }
    std::multimap<std::string, const GroupProperty*> byType;
    for (const auto& [type, group] : values)
    {
        byType.emplace(GetStringFromSID(type), &group);
    }
    for (const auto& [typeName, group] : byType)
    {
        Node* component = AppendElement(document, *element, names.component);
        AddAttribute(document, *component, names.type, PoolString(document, typeName));
        AppendProperties(document, names, *component, ByName(group->GroupValue(), SameName::WriteEvery));
    }
}

//
// Files
//

namespace fs = std::filesystem;

constexpr char Declaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\" ?>\n";

// Beyond this many hops a chain of links is taken as a loop, which the open then reports.
constexpr int MaxLinkHops = 40;

// The path a save finally writes: for a symbolic link, the file it leads to.
fs::path FollowLinks(const fs::path& path)
{
    fs::path target = path;
    std::error_code error;
    for (int hop = 0; hop < MaxLinkHops && fs::is_symlink(fs::symlink_status(target, error)); ++hop)
    {
        const fs::path next = fs::read_symlink(target, error);
        if (error)
        {
            break;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

// A new, empty file beside the target that carries the owner and permission bits of the file it
// will replace (those of a new file when there is none); "" when the folder allows no such file.
std::string CreateTemporaryBeside(const fs::path& target, const struct stat* replaced)
{
    static unsigned int counter = 0;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const fs::path candidate = folder / ("." + target.filename().string() + "." + std::to_string(getpid()) +
                                             "." + std::to_string(counter++) + ".tmp");
        const int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0)
        {
            if (errno == EEXIST)
            {
                continue;
            }
            return std::string();
        }
        // The owner first: changing it may clear the set-id bits.
        const bool carried = replaced == nullptr ||
                             (::fchown(descriptor, replaced->st_uid, replaced->st_gid) == 0 &&
                              ::fchmod(descriptor, replaced->st_mode & 07777) == 0);
        ::close(descriptor);
        if (!carried)
        {
            ::unlink(candidate.c_str());
            return std::string();
        }
        return candidate.string();
    }
    return std::string();
}

// The declaration and the tree, as the file holds them.
std::string Print(const Node& root)
{
    std::string text = Declaration;
    rapidxml::print(std::back_inserter(text), root, 0);
    return text;
}

// Writes the whole text from the descriptor's position on; false on the first failed write.
bool WriteAll(int descriptor, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size())
    {
        const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// Writes the text into the new temporary file and puts it in the target's place.
bool WriteReplacement(const char* saveName, const std::string& filePath, const fs::path& target,
                      const std::string& temporary, const std::string& text)
{
    std::error_code error;
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (file.Get() < 0)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, saveName, "Cannot open file for writing: " << filePath);
        fs::remove(temporary, error);
        return false;
    }
    const bool written = WriteAll(file.Get(), text);
    if (!file.Close() || !written)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, saveName, "Could not write file: " << filePath);
        fs::remove(temporary, error);
        return false;
    }
    fs::rename(temporary, target, error);
    if (error)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, saveName,
                       "Could not replace file: " << filePath << ": " << error.message());
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

// Writes the text into the file itself. A regular file keeps every byte of its old content until
// the new content has its space: the space is reserved before the first byte is overwritten, so a
// full disk fails the save and leaves the file as it was, and the file is cut to the new length
// once written. Anything else (a device) is simply written.
bool WriteInPlace(const char* saveName, const std::string& filePath, const std::string& text)
{
    FileDescriptor file(::open(filePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    struct stat status = {};
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, saveName, "Cannot open file for writing: " << filePath);
        return false;
    }
    const bool regular = S_ISREG(status.st_mode);
    const off_t size = static_cast<off_t>(text.size());
    const bool written = (!regular || ::posix_fallocate(file.Get(), 0, size) == 0) && WriteAll(file.Get(), text) &&
                         (!regular || ::ftruncate(file.Get(), size) == 0);
    if (!file.Close() || !written)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, saveName, "Could not write file: " << filePath);
        return false;
    }
    return true;
}

// Writes the file of a save, logging failures under the save's name. A regular file, or one that
// does not exist yet, is written as a temporary file beside it that replaces it only when
// complete, so a failed save leaves the previous file; anything else (a device), or where no
// temporary file can be made, is written in place.
bool WriteDocument(const char* saveName, const std::string& filePath, const Node& root)
{
    const std::string text = Print(root);
    const fs::path target = FollowLinks(filePath);
    struct stat replaced = {};
    const bool exists = ::stat(target.c_str(), &replaced) == 0;
    const bool missing = !exists && errno == ENOENT;
    // A file that may not be written is not replaced either: the open reports it.
    const bool replaceable = target.has_filename() &&
                             (missing || (exists && S_ISREG(replaced.st_mode) && ::access(target.c_str(), W_OK) == 0));
    const std::string temporary =
        replaceable ? CreateTemporaryBeside(target, exists ? &replaced : nullptr) : std::string();
    return temporary.empty() ? WriteInPlace(saveName, filePath, text)
                             : WriteReplacement(saveName, filePath, target, temporary, text);
}

}  // namespace

RapidXMLMapEncoder::RapidXMLMapEncoder(EntityManager& entityManager)
    : mEntityManager(&entityManager)
    , mMapSystem(dynamic_cast<MapSystem*>(entityManager.GetEntitySystem(MapComponent::TYPE)))
    , mScene(std::make_unique<SceneLeftovers>())
{
}

RapidXMLMapEncoder::~RapidXMLMapEncoder() = default;

MapSystem* RapidXMLMapEncoder::RequireMapSystem(const char* operation) const
{
    if (mMapSystem == nullptr)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, operation,
                       "No map system was registered with the entity manager when the encoder was created");
    }
    return mMapSystem;
}

bool RapidXMLMapEncoder::AcceptsMapExtension(const std::string& extension) const
{
    return extension == "velmap";
}

bool RapidXMLMapEncoder::AcceptsSceneExtension(const std::string& extension) const
{
    return extension == "velscene";
}

bool RapidXMLMapEncoder::LoadMapFromFile(const std::string& path)
{
    MapSystem* mapSystem = RequireMapSystem(__func__);
    if (mapSystem == nullptr)
    {
        return false;
    }
    SystemInterface* system = GetSystemInterface();
    if (system == nullptr)
    {
        VELMORA_LOG_ERROR("No system interface installed, cannot look for map " << path);
        return false;
    }
    const std::string found = system->FindDataFile(path);
    if (found.empty())
    {
        VELMORA_LOG_ERROR("Map not found: " << path);
        ReportMapNotFound(path);
        return false;
    }
    return ReadDocument(__func__, found, "map",
                        [&](const Node& root) { ParseMap(*mEntityManager, *mapSystem, root, path); });
}

bool RapidXMLMapEncoder::LoadSceneFromFile(const std::string& path)
{
    MapSystem* mapSystem = RequireMapSystem(__func__);
    if (mapSystem == nullptr)
    {
        return false;
    }
    SystemInterface* system = GetSystemInterface();
    if (system == nullptr)
    {
        VELMORA_LOG_ERROR("No system interface installed, cannot look for scene " << path);
        return false;
    }
    const std::string found = system->FindDataFile(path);
    if (found.empty())
    {
        return false;
    }
    std::vector<std::string> maps;
    // A scene load replaces what an earlier one left.
    *mScene = SceneLeftovers{path, {}, {}, {}, {}};
    // A handler run by the scene or one of its maps may remove and delete the map system.
    const ContainerWatch watch(*mapSystem);
    if (!ReadDocument(__func__, found, "scene",
                      [&](const Node& root) { ParseScene(*mEntityManager, root, maps, path, *mScene); }))
    {
        return false;
    }
    std::string previous;
    for (const std::string& map : maps)
    {
        if (watch.Destroyed())
        {
            return false;
        }
        // A map that is missing or does not read stays in the scene, for a later load to try again.
        if (!mapSystem->LoadMap(map) && !watch.Destroyed() && !mapSystem->IsMapLoaded(map))
        {
            mapSystem->KeepUnloadedSceneMap(map, previous);
            ReportKeptAsWritten(__func__, path, "Map " + map, "it did not load");
        }
        previous = map;
    }
    return true;
}

bool RapidXMLMapEncoder::SaveSceneToFile(const std::string& path)
{
    const MapSystem* mapSystem = RequireMapSystem(__func__);
    if (mapSystem == nullptr)
    {
        return false;
    }
    Document document;
    const Names names(document);
    Node* scene = AppendElement(document, document, names.scene);

    // The scene's libraries in its order, those that did not load too, for a later load to try
    // again; a library whose flag was cleared since is left out. Then the other plug-ins to be
    // saved, in the order they were loaded: a library may need the symbols of one before it.
    const ComponentPluginManager& plugins = *ComponentPluginManager::GetInstance();
    const ComponentPluginManager::LoadedPlugins& loadedPlugins = plugins.GetLoadedPlugins();
    std::vector<std::string> libraryNames;
    for (const std::string& name : mScene->libraries)
    {
        const auto loaded = loadedPlugins.find(name);
        if (loaded == loadedPlugins.end() || loaded->second)
        {
            libraryNames.push_back(name);
        }
    }
    for (const std::string& name : plugins.GetPluginLoadOrder())
    {
        if (loadedPlugins.at(name) && std::find(libraryNames.begin(), libraryNames.end(), name) == libraryNames.end())
        {
            libraryNames.push_back(name);
        }
    }
    Node* libraries = AppendElement(document, *scene, names.libraries);
    for (const std::string& name : libraryNames)
    {
        libraries->append_node(NewElement(document, names.library, PoolString(document, name)));
    }

    std::vector<const EntitySystem*> systems;
    static_cast<const EntityManager*>(mEntityManager)->GetEntitySystems(systems);
    std::set<ComponentType> written;
    for (const EntitySystem* system : systems)
    {
        if (system->StorePropertiesToScene())
        {
            std::vector<const std::string*> keptProperties;
            const auto kept = mScene->systemProperties.equal_range(system->GetComponentType());
            for (auto property = kept.first; property != kept.second; ++property)
            {
                keptProperties.push_back(&property->second);
            }
            if (!SerializeEntitySystem(document, names, *scene, *system, keptProperties))
            {
                VELMORA_LOG_ERROR("Scene " << path << " is not saved: it would lose what its load kept");
                return false;
            }
            written.insert(system->GetComponentType());
        }
    }
    for (const auto& [type, text] : mScene->systems)
    {
        if (written.count(type) == 0 && !AppendKept(__func__, document, *scene, text))
        {
            VELMORA_LOG_ERROR("Scene " << path << " is not saved: it would lose what its load kept");
            return false;
        }
    }
    for (const ComponentType type : mScene->settings)
    {
        if (written.count(type) == 0)
        {
            VELMORA_LOG_WARNING("Scene " << path << " leaves out the settings that scene " << mScene->scenePath
                                         << " gave entity system " << GetStringFromSID(type) << ": "
                                         << (mEntityManager->HasEntitySystem(type)
                                                 ? "that system does not write its settings to scenes"
                                                 : "that system no longer runs"));
        }
    }

    // Save orders compare as unsigned numbers, so a negative order comes after every other.
    std::vector<std::string> listed = mapSystem->GetLoadedMaps();
    std::stable_sort(listed.begin(), listed.end(), [mapSystem](const std::string& left, const std::string& right) {
        return static_cast<unsigned int>(mapSystem->GetMapSaveOrder(left)) <
               static_cast<unsigned int>(mapSystem->GetMapSaveOrder(right));
    });
    // The scene's maps that did not load go back after the entry they followed in the scene, or
    // last when that entry is gone.
    for (const auto& [map, previous] : mapSystem->GetUnloadedSceneMaps())
    {
        if (mapSystem->IsMapLoaded(map) || std::find(listed.begin(), listed.end(), map) != listed.end())
        {
            continue;
        }
        auto place = listed.begin();
        if (!previous.empty())
        {
            place = std::find(listed.begin(), listed.end(), previous);
            place = place == listed.end() ? place : std::next(place);
        }
        listed.insert(place, map);
    }
    if (!listed.empty())
    {
        Node* maps = AppendElement(document, *scene, names.maps);
        for (const std::string& map : listed)
        {
            SerializeMap(document, names, *maps, map);
        }
    }
    return WriteDocument(__func__, path, *scene);
}

bool RapidXMLMapEncoder::SaveMapToFile(const std::string& mapPath, const std::string& filePath)
{
    const MapSystem* mapSystem = RequireMapSystem(__func__);
    if (mapSystem == nullptr)
    {
        return false;
    }
    Document document;
    const Names names(document);
    Node* map = AppendElement(document, document, names.map);

    const MapSpawners spawners(*mapSystem, mapPath);
    LiveCounterparts live;
    for (const Spawner* spawner : spawners.InWritingOrder())
    {
        SerializeSpawner(spawners, document, names, *map, *spawner);
        live.spawners.insert(spawner->GetName());
    }
    std::vector<EntityId> entities;
    mapSystem->GetEntitiesInMap(mapPath, entities);
    std::multimap<std::string, EntityId> byUniqueId;
    for (const EntityId id : entities)
    {
        const MapComponent* mapComponent = FindMapComponent(*mEntityManager, id);
        if (mapComponent == nullptr)
        {
            continue;
        }
        live.uniqueIds.insert(mapComponent->GetUniqueId());
        if (mapComponent->GetBool(MapComponent::SaveWithMapId))
        {
            byUniqueId.emplace(mapComponent->GetUniqueId(), id);
        }
    }
    // What the load kept follows the spawners and entities it stood among, in the order read:
    // spawners after the spawners, so that a parent defined after its child in the file comes
    // first now, and entities after the entities.
    Node kept(rapidxml::node_element);
    for (const std::string& text : mapSystem->GetUnloadedElements(mapPath))
    {
        Node* element = ReadKept(__func__, document, text);
        if (element == nullptr)
        {
            VELMORA_LOG_ERROR("Map " << mapPath << " is not saved: it would lose what its load kept");
            return false;
        }
        if (!Retired(*element, live))
        {
            kept.append_node(element);
        }
    }
    MoveElements(kept, *map, [](const Node& element) { return NameOf(element) != "entity"; });

    ChainValues chainValues;
    for (const auto& [uniqueId, id] : byUniqueId)
    {
        if (!SerializeEntity(*mEntityManager, spawners, document, names, *map, id, chainValues))
        {
            VELMORA_LOG_ERROR("Map " << mapPath << " is not saved: it would lose what its load kept");
            return false;
        }
    }
    MoveElements(kept, *map, [](const Node&) { return true; });
    return WriteDocument(__func__, filePath, *map);
}

std::unique_ptr<Property> RapidXMLMapEncoder::ParseProperty(const rapidxml::xml_node<char>& element)
{
    return ParsePropertyAt(element, 1, std::string());
}

void RapidXMLMapEncoder::SerializeProperties(rapidxml::xml_document<char>& document, rapidxml::xml_node<char>& parent,
                                             const std::map<std::string, const Property*>& properties)
{
    AppendProperties(document, Names(document), parent, properties);
}

}  // namespace Velmora
