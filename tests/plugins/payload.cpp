#include <cstdio>

// Leaves "payload-ran" in the working folder when the library is loaded: no content a process
// reads may ever make it load this.
__attribute__((constructor)) static void LeaveMarker()
{
    std::FILE* marker = std::fopen("payload-ran", "w");
    if (marker != nullptr)
    {
        std::fclose(marker);
    }
}
