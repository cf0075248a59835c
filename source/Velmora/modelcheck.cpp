#include "modelcheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace Velmora {

namespace {

// The most digits an index may have: the reader parses it into an int.
constexpr std::size_t MaxIndexDigits = 9;

// White space as the `.stl` reader's C library sees it.
const char* const StlSpace = " \t\n\v\f\r";

// The longest `.stl` line the reader reads whole, carriage return included: it reads lines into a
// buffer of 256 bytes, and reads a piece of a longer one as a line.
constexpr std::size_t MaxStlLineBytes = 255;

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
        {
            return parts;
        }
        start = end + 1;
    }
}

// The words of a statement, separated by runs of spaces only.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    for (const std::string& part : Split(text, ' '))
    {
        if (!part.empty())
        {
            words.push_back(part);
        }
    }
    return words;
}

bool IsDigit(char character)
{
    return character >= '0' && character <= '9';
}

// A plain decimal number: sign, digits with at most one point, an exponent; no "nan", "inf" or hex.
bool IsPlainNumber(const std::string& word)
{
    std::size_t at = word[0] == '-' || word[0] == '+' ? 1 : 0;
    std::size_t digits = 0;
    for (; at < word.size() && IsDigit(word[at]); ++at, ++digits)
    {
    }
    if (at < word.size() && word[at] == '.')
    {
        for (++at; at < word.size() && IsDigit(word[at]); ++at, ++digits)
        {
        }
    }
    if (digits == 0)
    {
        return false;
    }
    if (at < word.size() && (word[at] == 'e' || word[at] == 'E'))
    {
        ++at;
        at += at < word.size() && (word[at] == '-' || word[at] == '+') ? 1 : 0;
        const std::size_t exponent = at;
        for (; at < word.size() && IsDigit(word[at]); ++at)
        {
        }
        if (at == exponent)
        {
            return false;
        }
    }
    return at == word.size();
}

// Walks an `.obj` line by line, counting the data each statement defines and following each
// index to what it names; the first fault ends the walk.
class ObjWalk
{
public:
    // False, with the reason, at the first fault of the line.
    bool Line(const std::string& line, std::string& why)
    {
        // The reader skips spaces and tabs before a statement, no other white space.
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
        {
            return true;
        }
        const std::vector<std::string> words = Words(line.substr(start));
        const std::string& statement = words[0];
        const std::size_t values = words.size() - 1;
        if (statement == "v" || statement == "vt" || statement == "vn")
        {
            return Data(words, statement == "v" ? mVertices : statement == "vt" ? mTexCoords : mNormals,
                        statement == "vt" ? 2 : 3, 3, why);
        }
        if (statement == "f" || statement == "l" || statement == "p")
        {
            const std::size_t fewest = statement == "f" ? 3 : statement == "l" ? 2 : 1;
            if (values < fewest)
            {
                why = "an \"" + statement + "\" with fewer than " + std::to_string(fewest) + " corners";
                return false;
            }
            for (std::size_t word = 1; word < words.size(); ++word)
            {
                if (!Corner(words[word], why))
                {
                    return false;
                }
            }
            return true;
        }
        if (statement == "o" || statement == "g" || statement == "s" || statement == "usemtl" ||
            statement == "mtllib")
        {
            return true;
        }
        why = "the statement \"" + statement + "\", which is not read";
        return false;
    }

private:
    bool Data(const std::vector<std::string>& words, std::uint64_t& count, std::size_t fewest, std::size_t most,
              std::string& why)
    {
        const std::size_t values = words.size() - 1;
        bool plain = values >= fewest && values <= most;
        for (std::size_t word = 1; plain && word < words.size(); ++word)
        {
            plain = IsPlainNumber(words[word]);
        }
        if (!plain)
        {
            why = "a \"" + words[0] + "\" that is not " +
                  (fewest == most ? std::to_string(fewest) : std::to_string(fewest) + " or " + std::to_string(most)) +
                  " plain numbers";
            return false;
        }
        ++count;
        return true;
    }

    // One corner: "v", "v/t", "v//n" or "v/t/n", in one form throughout the file.
    bool Corner(const std::string& word, std::string& why)
    {
        const std::vector<std::string> parts = Split(word, '/');
        const bool formed = parts.size() <= 3 && !parts[0].empty() && (parts.size() != 2 || !parts[1].empty()) &&
                            (parts.size() != 3 || !parts[2].empty());
        const int form = formed ? static_cast<int>(parts.size()) * 2 + (parts.size() > 1 && parts[1].empty()) : 0;
        if (!formed || (mForm != 0 && form != mForm))
        {
            why = formed ? "corners of more than one form (\"" + word + "\")" : "the corner \"" + word + "\"";
            return false;
        }
        mForm = form;
        const std::array<std::uint64_t*, 3> counts = {&mVertices, &mTexCoords, &mNormals};
        const char* const names[] = {"vertex", "texture coordinate", "normal"};
        for (std::size_t part = 0; part < parts.size(); ++part)
        {
            if (!parts[part].empty() && !Index(parts[part], *counts[part]))
            {
                why = "a corner \"" + word + "\" naming a " + names[part] + " not defined above it (" +
                      std::to_string(*counts[part]) + " are)";
                return false;
            }
        }
        return true;
    }

    // Whether an index (from 1, or from -1 backwards) names one of `count` items.
    static bool Index(const std::string& text, std::uint64_t count)
    {
        const std::size_t start = text[0] == '-' ? 1 : 0;
        const std::size_t digits = text.size() - start;
        if (digits == 0 || digits > MaxIndexDigits)
        {
            return false;
        }
        std::uint64_t value = 0;
        for (std::size_t at = start; at < text.size(); ++at)
        {
            if (!IsDigit(text[at]))
            {
                return false;
            }
            value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
        }
        return value >= 1 && value <= count;
    }

    std::uint64_t mVertices = 0;
    std::uint64_t mTexCoords = 0;
    std::uint64_t mNormals = 0;
    // The corner form of the file's first element: 2 for "v", 4 for "v/t", 6 "v/t/n", 7 "v//n".
    int mForm = 0;
};

// A model file opened without blocking (opening a FIFO would wait for a writer) and read from its
// start a window at a time.
class ModelFile
{
public:
    explicit ModelFile(const std::string& path)
        : mDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
        struct stat info
        {
        };
        mRegular = mDescriptor >= 0 && ::fstat(mDescriptor, &info) == 0 && S_ISREG(info.st_mode);
        mSize = mRegular ? static_cast<std::uint64_t>(info.st_size) : 0;
    }

    ~ModelFile()
    {
        if (mDescriptor >= 0)
        {
            ::close(mDescriptor);
        }
    }

    ModelFile(const ModelFile&) = delete;
    ModelFile& operator=(const ModelFile&) = delete;

    bool Regular() const { return mRegular; }
    std::uint64_t Size() const { return mSize; }

    // Hands each window of the file, in order, to `take` until it answers false; false, with the
    // reason, when the file cannot be read to its end.
    template <typename Take>
    bool Walk(const Take& take, std::string& why)
    {
        // On the heap: a pager's thread may have a small stack.
        std::vector<char> window(1 << 16);
        off_t offset = 0;
        ssize_t count = 0;
        while ((count = ::pread(mDescriptor, window.data(), window.size(), offset)) > 0)
        {
            if (!take(window.data(), static_cast<std::size_t>(count)))
            {
                return true;
            }
            offset += count;
        }
        if (count < 0)
        {
            why = "the file could not be read";
            return false;
        }
        return true;
    }

private:
    int mDescriptor;
    bool mRegular = false;
    std::uint64_t mSize = 0;
};

// How a reader cuts its file into lines: the characters that end one, the most bytes it reads of
// one whole, and a character the walk cannot follow the reader through.
struct LineRules
{
    const char* ends;
    std::size_t longest;
    char unfollowed;
    const char* unfollowedName;
};

// Hands each line, without its end, to `line`, which answers false, with the reason, at a fault;
// the text after the last line end is a line too. False at the first fault, with "its line N holds
// ..." in `why`, lines counted by line feeds.
template <typename Line>
bool WalkLines(ModelFile& file, const LineRules& rules, const Line& line, std::string& why)
{
    std::string text;
    std::uint64_t number = 1;
    bool sound = true;
    const bool read = file.Walk(
        [&](const char* bytes, std::size_t count) {
            for (std::size_t at = 0; sound && at < count; ++at)
            {
                const char character = bytes[at];
                if (std::strchr(rules.ends, character) != nullptr && character != '\0')
                {
                    sound = line(text, why);
                    text.clear();
                    number += sound && character == '\n' ? 1 : 0;
                    continue;
                }
                if (character == rules.unfollowed)
                {
                    why = rules.unfollowedName;
                    sound = false;
                }
                else if (text.size() == rules.longest)
                {
                    why = "a line longer than " + std::to_string(rules.longest) + " bytes";
                    sound = false;
                }
                text.push_back(character);
            }
            return sound;
        },
        why);
    if (!read)
    {
        return false;
    }
    sound = sound && line(text, why);
    if (!sound)
    {
        why = "its line " + std::to_string(number) + " holds " + why;
    }
    return sound;
}

bool CheckObj(ModelFile& file, std::string& why)
{
    ObjWalk walk;
    // The reader ends a line at a line feed or a carriage return, and joins a line ending in a
    // backslash to the next.
    const LineRules rules{"\n\r", MaxObjLineBytes, '\\', "a backslash"};
    return WalkLines(
        file, rules, [&walk](const std::string& line, std::string& fault) { return walk.Line(line, fault); }, why);
}

// The words of an `.stl` line as the reader's scanning sees them: runs of anything but white space.
std::vector<std::string> StlWords(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(StlSpace, at)) != std::string::npos)
    {
        const std::size_t end = line.find_first_of(StlSpace, at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return words;
}

// Walks an ASCII `.stl` line by line. The reader takes each facet's normal and each vertex line as
// it comes, and the mesh it makes of them trusts three vertices to a normal: a facet of other than
// three vertices, or a file that ends inside one, has it read past its arrays. So the file must be
// whole solids of whole facets:
//   solid [name] / { facet normal x y z / outer loop / 3 x vertex x y z / endloop / endfacet } /
//   endsolid [name]
class StlWalk
{
public:
    bool Line(const std::string& line, std::string& why)
    {
        const std::vector<std::string> words = StlWords(line);
        if (words.empty())
        {
            return true;
        }
        const std::string& statement = words[0];
        const Expected expected = Next();
        if (statement != expected.statement && !(mState == InSolid && statement == "endsolid"))
        {
            why = "\"" + statement + "\" where \"" + expected.statement + "\" belongs";
            return false;
        }
        const bool numbers = statement == "facet" || statement == "vertex";
        bool formed = statement == "solid" || statement == "endsolid" ||
                      words.size() == expected.words + (numbers ? 3 : 0);
        for (std::size_t word = expected.words; formed && numbers && word < words.size(); ++word)
        {
            formed = IsPlainNumber(words[word]);
        }
        if (!formed || (statement == "facet" && words[1] != "normal") || (statement == "outer" && words[1] != "loop"))
        {
            why = "a \"" + statement + "\" line not of the form \"" + expected.form + "\"";
            return false;
        }
        Advance(statement);
        return true;
    }

    // Whether the file ended outside every solid, after one at least.
    bool Ended(std::string& why) const
    {
        if (mState == Outside && mSolids != 0)
        {
            return true;
        }
        why = mSolids == 0 ? "the file holds no solid" : "the file ends inside a solid";
        return false;
    }

private:
    enum State
    {
        Outside,
        InSolid,
        InFacet,
        InLoop,
        LoopEnded
    };

    struct Expected
    {
        const char* statement;
        std::size_t words;
        const char* form;
    };

    Expected Next() const
    {
        switch (mState)
        {
        case Outside:
            return {"solid", 1, "solid [name]"};
        case InSolid:
            return {"facet", 2, "facet normal x y z"};
        case InFacet:
            return {"outer", 2, "outer loop"};
        case InLoop:
            return mVertices < 3 ? Expected{"vertex", 1, "vertex x y z"} : Expected{"endloop", 1, "endloop"};
        case LoopEnded:
            return {"endfacet", 1, "endfacet"};
        }
        return {"", 0, ""};
    }

    void Advance(const std::string& statement)
    {
        if (statement == "vertex")
        {
            ++mVertices;
            return;
        }
        const std::pair<const char*, State> next[] = {{"solid", InSolid},    {"endsolid", Outside},
                                                      {"facet", InFacet},    {"outer", InLoop},
                                                      {"endloop", LoopEnded}, {"endfacet", InSolid}};
        for (const auto& step : next)
        {
            if (statement == step.first)
            {
                mState = step.second;
            }
        }
        mSolids += statement == "solid" ? 1 : 0;
        mVertices = statement == "outer" ? 0 : mVertices;
    }

    State mState = Outside;
    std::uint64_t mSolids = 0;
    std::uint64_t mVertices = 0;
};

// A binary `.stl` is an 80-byte header, a count of facets and 50 bytes a facet; the reader takes a
// file of exactly that length as binary, and one that names a "solid" in its header as text.
bool CheckStl(ModelFile& file, std::string& why)
{
    constexpr std::uint64_t HeaderBytes = 84;
    constexpr std::uint64_t FacetBytes = 50;
    std::string head;
    file.Walk(
        [&head](const char* bytes, std::size_t count) {
            head.assign(bytes, std::min(count, std::size_t(HeaderBytes)));
            return false;
        },
        why);
    // The count is little-endian, in the header's last four bytes.
    std::uint64_t facets = 0;
    if (head.size() == HeaderBytes)
    {
        for (std::size_t at = HeaderBytes; at-- > HeaderBytes - 4;)
        {
            facets = facets << 8 | static_cast<unsigned char>(head[at]);
        }
        if (file.Size() == HeaderBytes + facets * FacetBytes)
        {
            return true;
        }
    }
    const std::vector<std::string> first = StlWords(head.substr(0, head.find('\n')));
    if (first.empty() || first[0] != "solid")
    {
        why = head.size() == HeaderBytes ? "a count of " + std::to_string(facets) + " facets in a file of " +
                                               std::to_string(file.Size()) + " bytes"
                                         : "not an STL model";
        return false;
    }
    // The reader strips every white space around a line; a zero byte ends one early for it.
    const LineRules rules{"\n", MaxStlLineBytes, '\0', "a zero byte"};
    StlWalk walk;
    return WalkLines(
               file, rules, [&walk](const std::string& line, std::string& fault) { return walk.Line(line, fault); },
               why) &&
           walk.Ended(why);
}

// Whether every block of a text model (`.osg`, `.osgt`) closes within the file. Their readers loop
// for ever at the end of a file cut inside a quoted string, and read through lists a cut leaves
// short; a file cut anywhere but in its last white space ends inside a block or a string. Braces in
// a quoted string, where a backslash takes the next character as it is, are its text.
bool CheckBlocks(ModelFile& file, std::string& why)
{
    std::uint64_t depth = 0;
    std::uint64_t line = 1;
    bool quoted = false;
    bool escaped = false;
    bool sound = true;
    const bool read = file.Walk(
        [&](const char* bytes, std::size_t count) {
            for (std::size_t at = 0; sound && at < count; ++at)
            {
                const char character = bytes[at];
                line += character == '\n' ? 1 : 0;
                if (quoted)
                {
                    quoted = escaped || character != '"';
                    escaped = !escaped && character == '\\';
                    continue;
                }
                quoted = character == '"';
                depth += character == '{' ? 1 : 0;
                if (character != '}')
                {
                    continue;
                }
                if (depth == 0)
                {
                    why = "its line " + std::to_string(line) + " closes a block that never opened";
                    sound = false;
                    continue;
                }
                --depth;
            }
            return sound;
        },
        why);
    if (!read || !sound)
    {
        return false;
    }
    if (quoted || depth != 0)
    {
        why = quoted ? "the file ends inside a quoted string"
                     : "the file ends inside " + std::to_string(depth) + (depth == 1 ? " block" : " blocks");
        return false;
    }
    return true;
}

}  // namespace

bool CheckModelFile(const std::string& path, const std::string& extension, std::string& why)
{
    using Check = bool (*)(ModelFile&, std::string&);
    const std::pair<const char*, Check> checks[] = {
        {"obj", CheckObj}, {"stl", CheckStl}, {"osg", CheckBlocks}, {"osgt", CheckBlocks}};
    for (const auto& check : checks)
    {
        if (extension != check.first)
        {
            continue;
        }
        ModelFile file(path);
        if (!file.Regular())
        {
            why = "not a regular file";
            return false;
        }
        return check.second(file, why);
    }
    return true;
}

}  // namespace Velmora
