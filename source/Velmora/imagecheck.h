#pragma once

#include <osg/Image>
#include <osg/Node>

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

/// Checks every image the model's state sets, pixel drawables and terrain layers hold, but those an
/// image reader decoded from a checked header: sizes within the caps and pixels, mipmaps included,
/// that fit in the bytes the image carries; and that every terrain tile can be built. Runs none of
/// the model's own traversals. False, with the reason in `why`, at the first that fails.
bool CheckModelImages(osg::Node& model, const std::vector<osg::ref_ptr<osg::Image>>& decoded, std::string& why);

}  // namespace Velmora
