// The plug-in's entry point, and on Windows what the system calls when it
// loads the library.
#include "biquads_box.hpp"
#include "pello/types.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// The box keeps nothing per thread.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(module);
    return TRUE;
}
#endif

extern "C" PELLO_EXPORT void ext_main(void *) { biquads_ext_main(); }
