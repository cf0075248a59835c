#pragma once

#include <osg/Image>
#include <osg/Object>
#include <osg/ref_ptr>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace Velmora {

/// The most pixels an image of any content may have along one side (and in depth), and the most
/// bytes its pixels may take once decoded: past them a reader's own arithmetic wraps or a small
/// file decodes to gigabytes.
constexpr std::uint64_t MaxImageSide = 16384;
constexpr std::uint64_t MaxImageBytes = std::uint64_t(256) << 20;

/// Reads the header of the image file `path` in the format its lower-case extension names, and
/// says whether that format's reader may decode it: the sizes are read from the header and a
/// zero, negative or inconsistent size, one over the caps, or a file too short for its own header
/// is refused with the reason in `why`. The file is never opened in a blocking way; extensions of
/// no image format pass unchecked.
bool CheckImageHeader(const std::string& path, const std::string& extension, std::string& why);
/// The same for an image read from a stream, from where the stream stands; the stream is left there.
bool CheckImageHeader(std::istream& stream, const std::string& extension, std::string& why);

/// The bytes the image's pixels take as the toolkit lays them out for the driver, mipmaps
/// included, computed from the image's own fields (sizes, pixel format and type, row packing,
/// mipmap offsets) without overflow; false when they describe no such layout (a packing other
/// than 1, 2, 4 or 8, an unknown format) or one past the caps.
bool ImageBytes(const osg::Image& image, std::uint64_t& bytes);

/// Checks the images, textures and terrain tiles among a model's objects, as WalkContent lists
/// them: an image's own fields within the caps and, unless an image reader decoded it from a
/// checked header, within the bytes the image carries; a texture's own size, the size the driver
/// allocates when no image gives it one, within the caps like an image's and then spent from the
/// read's budget; every terrain tile buildable. False, with the reason in `why`, at the first
/// that fails.
bool CheckModelImages(const std::vector<osg::ref_ptr<osg::Object>>& objects,
                      const std::vector<osg::ref_ptr<osg::Image>>& decoded, std::string& why);

}  // namespace Velmora
