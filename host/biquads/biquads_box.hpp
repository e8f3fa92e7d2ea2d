// The biquads~ box class, registered with the host.
#pragma once

// Registers the class; the module's ext_main calls it once, and tests that
// link the box call it as loading the plug-in would.
void biquads_ext_main();
