#pragma once

#include <osg/Image>
#include <osg/Node>
#include <osg/Object>
#include <osg/ref_ptr>

#include <string>
#include <vector>

namespace Velmora {

/// The kinds of asset file that scene and map content may name, each read only in its own
/// formats (by the file name's last extension, any case):
///  - Model: osg, osgt, osgb, ive, obj, stl;
///  - Image: rgb, rgba, sgi, int, inta, bw, png, jpg, jpeg, bmp, tga, dds, tif, tiff, gif;
///  - Font: ttf, otf;
///  - Shader: vert, frag, glsl (read as text).
/// Files that a model reads in turn (its textures, external nodes, and the children that the
/// database and image pagers load later) obey the same lists and must lie in the data folders.
enum class AssetKind
{
    Model,
    Image,
    Font,
    Shader
};

/// How an asset read ended. Refused and Missing have been logged, by the reader itself, with
/// the user, the path and the map being loaded; for Unreadable the caller says what it does
/// without the file.
enum class AssetStatus
{
    Read,
    /// The data-file search found nothing under the name; the record names the data folders.
    Missing,
    /// The format's reader gave nothing.
    Unreadable,
    /// A URL, a file found outside the data folders, not a regular file, a format outside the
    /// kind's list, an image whose header gives sizes that are zero, negative, inconsistent or
    /// over 16384 pixels a side or 256 MiB decoded, a model that would make the process load a
    /// library, holds an object of a class off the content list, an image needing more bytes
    /// than it carries, a texture or image over the caps or an emitter over the particle caps,
    /// a read that with the reads nested in it inflates and decodes more than 256 MiB, or a
    /// reader that threw.
    Refused
};

/// Who reads an asset, named with the path in the record of a refused read.
struct AssetUser
{
    const char* component;
    const char* property;
};

/// The full path of the file the system interface's data-file search finds for `path`, when the
/// name is no URL, the file found lies inside a data folder (an absolute path or a "../" that
/// leaves them, or a file found only in the working folder, is refused), the file is a regular one
/// (never opened otherwise: a FIFO would block) and its extension is in the kind's list. Without a
/// system interface the toolkit's case-sensitive data-file search stands in.
AssetStatus FindAssetFile(const std::string& path, AssetKind kind, const AssetUser& user, std::string& found);

/// Each reads the asset through FindAssetFile and then the one reader registered for its
/// extension, never the toolkit's search through every plug-in; the result is set only on Read.
/// A model file that fails its format's check (an .obj's indices, an .stl's facets, the blocks of
/// an .osg or .osgt), or that ends inside its model, is refused.
AssetStatus ReadModelAsset(const std::string& path, const AssetUser& user, osg::ref_ptr<osg::Node>& node);
AssetStatus ReadImageAsset(const std::string& path, const AssetUser& user, osg::ref_ptr<osg::Image>& image);
/// The font as the font reader makes it; the caller casts it to its font class.
AssetStatus ReadFontAsset(const std::string& path, const AssetUser& user, osg::ref_ptr<osg::Object>& font);
/// Reads the whole file as text; a file over 1 MiB is refused.
AssetStatus ReadShaderAsset(const std::string& path, const AssetUser& user, std::string& source);

/// Reads a model file that another model names (a paged child, whose path the toolkit composes and
/// so is often absolute) by the rules of the files a model reads in turn: the file found must lie
/// inside a data folder; otherwise as ReadModelAsset.
AssetStatus ReadReferencedModel(const std::string& name, const AssetUser& user, osg::ref_ptr<osg::Node>& node);

/// The data folders: the toolkit's data-file path list, each made absolute against the working
/// folder (an empty entry is the working folder itself). With no entry at all the working folder
/// is the one data folder, as the toolkit's search then looks only there.
std::vector<std::string> DataFolders();

/// The maps being loaded on this thread, innermost last; the map loader marks its map here (with a
/// StackMark), and the records of failed assets name the innermost.
std::vector<std::string>& MapsBeingLoaded();

}  // namespace Velmora
