// Prints the property tables of docs/components.md from the registered properties, to start a
// new section or to check an old one by eye: velmora_component_reference > tables.md
#include "componentreference.h"

#include <Velmora/entitymanager.h>

#include <iostream>

int main()
{
    Velmora::EntityManager entityManager;
    std::cout << VelmoraTest::FormatReference(VelmoraTest::CollectReference(entityManager));
    return 0;
}
