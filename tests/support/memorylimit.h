#pragma once

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace VelmoraTest {

/// Lets the process's data (its heap and private mappings) grow by at most the given MiB while
/// the scope lives, so a test of something that could allocate what a file's fields say fails
/// on the allocation instead of taking the machine's memory. Relative to the data already
/// mapped, so it holds under the sanitizers' large reservations too.
class MemoryLimit
{
public:
    explicit MemoryLimit(rlim_t mebibytes)
    {
        ::getrlimit(RLIMIT_DATA, &mPrevious);
        rlimit limited = mPrevious;
        limited.rlim_cur = MappedData() + (mebibytes << 20);
        if (mPrevious.rlim_max == RLIM_INFINITY || limited.rlim_cur < mPrevious.rlim_max)
        {
            ::setrlimit(RLIMIT_DATA, &limited);
        }
    }
    ~MemoryLimit() { ::setrlimit(RLIMIT_DATA, &mPrevious); }
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;

private:
    // The data the process has mapped now, as the limit counts it.
    static rlim_t MappedData()
    {
        std::ifstream status("/proc/self/status");
        std::string field;
        while (status >> field)
        {
            rlim_t kibibytes = 0;
            if (field == "VmData:" && status >> kibibytes)
            {
                return kibibytes << 10;
            }
        }
        return 0;
    }

    rlimit mPrevious{};
};

}  // namespace VelmoraTest
