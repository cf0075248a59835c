// Fuzz target of the XML encoder's reader. Every input is loaded as a map file and as a scene
// file; repeated to about the nesting limit, it is also loaded again and the encoder's depth
// verdict is checked against the depth the parser really reaches. Runs in an empty working
// folder with no library search path, so that no scene can load a library.
#include <Velmora/componentpluginfactory.h>
#include <Velmora/componentpluginmanager.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/rapidxmlmapencoder.h>
#include <Velmora/startup.h>

#include "testentities.h"
#include "testsysteminterface.h"

#include <osgDB/Registry>

#include "rapidxmlheaders.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr long NestingLimit = 256;

// Only short inputs are repeated, which keeps the runs fast and the measuring thread's stack
// ample.
constexpr std::size_t LongestRepeatedUnit = 64;

// Whether the encoder refused a file for its nesting.
class DepthVerdict : public Velmora::LogListener
{
public:
    void LogMessage(Velmora::LogLevel::e, const std::string&, const std::string&, int,
                    const std::string& text) override
    {
        refused = refused || text.find("nested deeper than") != std::string::npos;
    }

    bool refused = false;
};

// Writes the content to a file of this process's own, as parallel workers share the working
// folder, and returns the file's name.
std::string Save(const char* name, const std::string& content)
{
    const std::string owned = std::to_string(getpid()) + "-" + name;
    std::ofstream(owned, std::ios::binary | std::ios::trunc) << content;
    return owned;
}

std::string Repeat(const std::string& text, std::size_t count)
{
    std::string repeated;
    for (std::size_t index = 0; index < count; ++index)
    {
        repeated += text;
    }
    return repeated;
}

struct Measurement
{
    std::string text;
    std::string closed;
    long depth = -1;
};

enum class Outcome
{
    Parsed,
    TooFewEndTags,
    Refused
};

// Parses the text followed by `endTags` end tags (the parser does not compare their names) and
// notes the depth of the deepest element.
Outcome ParseClosed(Measurement& measurement, std::size_t endTags)
{
    std::string closed = measurement.text + Repeat("</x>", endTags);
    std::vector<char> buffer(closed.begin(), closed.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> document;
    try
    {
        document.parse<0>(buffer.data());
    }
    catch (const rapidxml::parse_error& error)
    {
        const bool atTheEnd = error.where<char>() == buffer.data() + closed.size();
        return atTheEnd ? Outcome::TooFewEndTags : Outcome::Refused;
    }
    std::vector<std::pair<const rapidxml::xml_node<char>*, long>> pending{{&document, 0}};
    measurement.depth = 0;
    while (!pending.empty())
    {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        measurement.depth = std::max(measurement.depth, depth);
        for (const rapidxml::xml_node<char>* child = node->first_node(); child != nullptr;
             child = child->next_sibling())
        {
            if (child->type() == rapidxml::node_element)
            {
                pending.emplace_back(child, depth + 1);
            }
        }
    }
    measurement.closed = std::move(closed);
    return Outcome::Parsed;
}

// Finds by bisection how many end tags close the text (each '<' opens at most one element), and
// measures the closed document. Leaves the depth at -1 when no number of end tags makes the
// parser take the text.
void* Measure(void* argument)
{
    Measurement& measurement = *static_cast<Measurement*>(argument);
    std::size_t low = 0;
    std::size_t high = static_cast<std::size_t>(std::count(measurement.text.begin(), measurement.text.end(), '<'));
    while (low <= high)
    {
        const std::size_t middle = low + (high - low) / 2;
        const Outcome outcome = ParseClosed(measurement, middle);
        if (outcome == Outcome::Parsed || (outcome == Outcome::Refused && middle == 0))
        {
            return nullptr;
        }
        if (outcome == Outcome::TooFewEndTags)
        {
            low = middle + 1;
        }
        else
        {
            high = middle - 1;
        }
    }
    return nullptr;
}

// The text closed into a document the parser takes and the parser's depth of it, measured on a
// thread whose stack holds any depth the text can reach; a depth of -1 when there is none.
Measurement MeasureClosed(const std::string& text)
{
    Measurement measurement{text, std::string(), -1};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t(64) << 20);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &Measure, &measurement) != 0)
    {
        std::abort();
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return measurement;
}

DepthVerdict* verdict = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    osgDB::Registry::instance()->getLibraryFilePathList().clear();
    osgDB::Registry::instance()->getDataFilePathList().clear();
    Velmora::ComponentPluginManager* plugins = Velmora::ComponentPluginManager::GetInstance();
    plugins->AddFactory(new Velmora::ComponentPluginFactoryImpl<VelmoraTest::AlphaSystem>("Alpha", ""));
    plugins->AddFactory(new Velmora::ComponentPluginFactoryImpl<VelmoraTest::BetaSystem>("Beta", ""));
    verdict = new DepthVerdict();
    Velmora::LogManager::GetInstance()->AddListener(verdict);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    static VelmoraTest::TestSystemInterface systemInterface;
    Velmora::EntityManager manager;
    Velmora::AddDefaultEntitySystemsAndFactories(0, nullptr, manager);
    Velmora::RapidXMLMapEncoder encoder(manager);

    const std::string input(reinterpret_cast<const char*>(data), size);
    encoder.LoadMapFromFile(Save("fuzz.velmap", input));
    encoder.LoadSceneFromFile(Save("fuzz.velscene", input));

    // The first byte chooses how often the rest is repeated, around the limit; the repetition is
    // closed into a document, whose depth the encoder has to judge as the parser sees it.
    const std::string unit = input.substr(1);
    const std::size_t copies = NestingLimit - 16 + data[0] % 32;
    if (unit.empty() || unit.size() > LongestRepeatedUnit)
    {
        return 0;
    }
    const Measurement measured = MeasureClosed(Repeat(unit, copies));
    if (measured.depth < 0)
    {
        return 0;
    }
    verdict->refused = false;
    encoder.LoadMapFromFile(Save("deep.velmap", measured.closed));
    if ((measured.depth > NestingLimit) != verdict->refused)
    {
        std::abort();
    }
    return 0;
}
