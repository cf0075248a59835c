#pragma once

#include <cstddef>
#include <string>

namespace Velmora {

/// Reads the model file `path` in the format its lower-case extension names, and says whether
/// that format's reader may parse it. An `.obj` passes only in a strict form whose every index
/// the check can follow as the reader does: lines of at most MaxObjLineBytes with no
/// backslash, only the statements v (three plain numbers), vt (two or three), vn (three),
/// f, l and p (with one corner form throughout the file, each index naming data defined above
/// it), and comments, o, g, s, usemtl and mtllib. An `.stl` passes as binary when its length is
/// exactly that of the facets its header counts, and as text only as whole solids of whole facets
/// of three vertices (plain numbers, lines of at most 255 bytes, no zero byte). An `.osg` or
/// `.osgt` passes when every block it opens closes and no quoted string is left open, which a file
/// cut short never does. Anything else is refused with the reason in `why`. The file is never
/// opened in a blocking way; other extensions pass unchecked.
bool CheckModelFile(const std::string& path, const std::string& extension, std::string& why);

/// The longest `.obj` line the check lets through: the reader cuts longer lines into pieces,
/// and a piece of a comment is read as a statement.
constexpr std::size_t MaxObjLineBytes = 1024;

}  // namespace Velmora
