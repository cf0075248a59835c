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

/// The registered properties of one component type, component rows first, each part by name.
struct ReferenceSection
{
    std::string type;
    std::vector<ReferenceRow> rows;
};

/// The core's Map and Dynamics, then the binding's standard factories, in that order.
const std::vector<std::string>& ReferenceTypes();

/// Starts the map system, the core's factories, the binding's standard factories and every
/// system of ReferenceTypes on the manager, and reads one new component of each type.
std::vector<ReferenceSection> CollectReference(Velmora::EntityManager& entityManager);

/// The sections as the page's tables: a heading per type and one row per property, with an empty
/// meaning column to be written by hand.
std::string FormatReference(const std::vector<ReferenceSection>& sections);

}  // namespace VelmoraTest
