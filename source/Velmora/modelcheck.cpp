#include "modelcheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Velmora {

namespace {

// The most digits an index may have: the reader parses it into an int.
constexpr std::size_t MaxIndexDigits = 9;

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

bool CheckObj(const std::string& path, std::string& why)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info
    {
    };
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
    {
        if (descriptor >= 0)
        {
            ::close(descriptor);
        }
        why = "not a regular file";
        return false;
    }
    ObjWalk walk;
    std::string line;
    std::uint64_t number = 1;
    // On the heap: a pager's thread may have a small stack.
    std::vector<char> buffer(1 << 16);
    ssize_t count = 0;
    bool sound = true;
    // The reader ends a line at a line feed or a carriage return, and joins a line ending in a
    // backslash to the next.
    while (sound && (count = ::read(descriptor, buffer.data(), buffer.size())) > 0)
    {
        for (ssize_t at = 0; sound && at < count; ++at)
        {
            const char character = buffer[static_cast<std::size_t>(at)];
            if (character == '\n' || character == '\r')
            {
                sound = walk.Line(line, why);
                line.clear();
                number += sound && character == '\n' ? 1 : 0;
                continue;
            }
            if (character == '\\')
            {
                why = "a backslash";
                sound = false;
            }
            else if (line.size() == MaxObjLineBytes)
            {
                why = "a line longer than " + std::to_string(MaxObjLineBytes) + " bytes";
                sound = false;
            }
            line.push_back(character);
        }
    }
    ::close(descriptor);
    if (sound && count < 0)
    {
        why = "the file could not be read";
        return false;
    }
    sound = sound && walk.Line(line, why);
    if (!sound)
    {
        why = "its line " + std::to_string(number) + " holds " + why;
    }
    return sound;
}

}  // namespace

bool CheckModelFile(const std::string& path, const std::string& extension, std::string& why)
{
    return extension != "obj" || CheckObj(path, why);
}

}  // namespace Velmora
