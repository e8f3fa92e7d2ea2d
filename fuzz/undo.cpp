// The sequences of sequences.cpp with the host's undo: every step one
// action, and steps that undo and redo, checked against the box as it was.
#define FUZZ_UNDO 1
#include "sequences.cpp"
