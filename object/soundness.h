// What a sound bank means, checked from outside the handlers: the fuzz
// targets, the soak test and the object's tests call these after each
// step. The object itself never calls them.
#pragma once

#include <cstddef>

#include "tavlin.h"

// What holds after every step. Returns 1 when the box's bank is sound;
// otherwise returns 0 and writes what is wrong first into why (size
// bytes, always terminated):
// - nfilters within 1..24; current, selected and editindex within the
//   bank; the focus none or a section of the bank; hocount within what
//   hocoefs holds;
// - the first nfilters entries of zorder a permutation of the sections in
//   use;
// - the sample rate finite and above 0; `domain` and `range` each a
//   minimum, then a maximum;
// - every section's six limits finite and above 0;
// - every entry of the coefficient list a float, equal to the bit to the
//   coefficient of its section (which for a display section is what was
//   entered or loaded).
int tavlin_bank_sound(const t_tavlin *x, char *why, size_t size);

// What holds for section i (not of type display) just after the update
// step designed it, until something else moves it: a constraint setter,
// a parameter attribute that moves the group or a number typed into a
// coefficient inlet may leave a section outside its limits or hold
// coefficients that are not its design until the next update. Its
// frequency, gain and Q within its limits (at one end when a minimum lies
// above its maximum, as a saved record may have it; a gain of 1 where the
// design forces it), and every number it holds finite: parameters,
// bandwidth, omega, alpha, cosw and coefficients. Returns and reports as
// tavlin_bank_sound does.
int tavlin_section_sound(const t_tavlin *x, int i, char *why, size_t size);

// Whether two boxes hold the same bank, bit for bit: the choice of
// sections, the stacking order, every section's flags, numbers and
// constraints, the coefficient list and the high-order coefficients. The
// handle rectangles (the last paint's), the pointer's state and whether
// the next paint shows the high-order curve are not part of it. Returns 1
// when they are the same; otherwise returns 0 and writes the first field
// that differs, with b's value and then a's, into why (size bytes, always
// terminated).
int tavlin_same_bank(const t_tavlin *a, const t_tavlin *b, char *why, size_t size);
