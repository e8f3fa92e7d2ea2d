// The plug-in's entry point and the object-properties text the host reads.
#include "tavlin.h"

#if defined(_WIN32)
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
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
