// A plug-in file without the entry point the host looks for.
#include "pello/types.h"

extern "C" PELLO_EXPORT int not_the_entry(void) { return 1; }
