#pragma once

#include <unistd.h>

namespace VelmoraTest {

/// Ends the test process (SIGALRM) when the scope is not left within the given seconds, so a
/// test of something that could block (a FIFO opened for reading) fails instead of hanging.
class Watchdog
{
public:
    explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
    ~Watchdog() { ::alarm(0); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
};

}  // namespace VelmoraTest
