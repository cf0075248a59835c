#pragma once

// The properties every standard component type and its entity system register, read from live
// objects, as the reference page lists them.
#include <Velmora/entitymanager.h>

#include <string>
#include <vector>

namespace VelmoraTest {

/// One registered property: the string a map file uses, whether the component or its entity
/// system holds it, its kind, and its value on a new object in the page's short text form.
struct ReferenceRow
{
    std::string name;
    std::string holder;
    std::string kind;
    std::string value;
};

/// A value that takes one of a fixed set of names: where it sits, a property or a member of one
/// ("Texts[].Alignment": the member Alignment of every element of Texts), and the names, read from
/// the table the component itself reads, in its order.
struct NamedValueRow
{
    std::string path;
    std::vector<std::string> names;
};

/// The registered properties of one component type, component rows first, each part by name,
/// and its values that take fixed names, by path.
struct ReferenceSection
{
    std::string type;
    std::vector<ReferenceRow> rows;
    std::vector<NamedValueRow> namedValues;
};

/// The core's Map and Dynamics, then the binding's standard factories, in that order.
const std::vector<std::string>& ReferenceTypes();

/// The STRINGID properties, as "Type.Property", whose names are not fixed: they name an attach
/// point, a layer or a component type of the host's making.
const std::vector<std::string>& FreeNameProperties();

/// Starts the map system, the core's factories, the binding's standard factories and every
/// system of ReferenceTypes on the manager, and reads one new component of each type.
std::vector<ReferenceSection> CollectReference(Velmora::EntityManager& entityManager);

/// The sections as the page's tables: a heading per type and one row per property, with an empty
/// meaning column to be written by hand, then for a type with named values a table of them.
std::string FormatReference(const std::vector<ReferenceSection>& sections);

/// One row of the table of named values: "| `path` | `name`, `name` |".
std::string FormatNamedValue(const NamedValueRow& row);

}  // namespace VelmoraTest
