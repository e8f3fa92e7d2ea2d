// The plug-in's entry point, what the system calls when it loads the
// library, and the object-properties text the host reads (on Windows a
// resource, properties.rc; elsewhere a section of the library file).
#include "tavlin.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// The object keeps nothing per thread, so it asks not to be told when the
// host's threads start and end.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(module);
    return TRUE;
}
#else
// The host reads this section of the library file; it is never called.
__attribute__((section("VQ3OBJECTPROPERTIES"), used))
static const char object_properties[] = "{\"vq3factoryexternal\" : \"yes\"}";
#endif

extern "C" PELLO_EXPORT void ext_main(void *) { tavlin_ext_main(); }
