#pragma once

// Included once by a window test executable whose frames compile GLSL programs.
// The driver's GLSL compiler leaks a few bytes per compiled program, and the driver is unloaded
// before the leak check runs, so those reports carry no module name a suppression could match.
// The executable that includes this runs without the leak check; every other test keeps it.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}
