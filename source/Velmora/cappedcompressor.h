#pragma once

#include <osg/ref_ptr>
#include <osgDB/ObjectWrapper>

#include <iosfwd>
#include <string>

namespace Velmora {

/// Stands in the toolkit's registry for its "zlib" compressor of binary models. Inside a content
/// read it inflates the model itself, spending the read's budget, and refuses, with a note on the
/// read's scope, a stream that inflates past the decoded cap (MaxImageBytes), takes the read past
/// its budget (MaxContentReadBytes) or ends before its end; elsewhere, and for writing, the
/// toolkit's own compressor does the work, which this one owns.
class CappedZlibCompressor : public osgDB::BaseCompressor
{
public:
    /// Puts a capped compressor in place of the registered "zlib" one, once per process; nothing
    /// when the toolkit registered none.
    static void Install();

    explicit CappedZlibCompressor(osgDB::BaseCompressor* toolkit);

    bool compress(std::ostream& stream, const std::string& source) override;
    /// False, with nothing past the cap in `target`, when the stream is refused.
    bool decompress(std::istream& stream, std::string& target) override;

private:
    osg::ref_ptr<osgDB::BaseCompressor> mToolkit;
};

}  // namespace Velmora
