// A plug-in file without the entry point the host looks for.
extern "C" __attribute__((visibility("default"))) int not_the_entry(void) { return 1; }
