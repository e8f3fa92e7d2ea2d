// The little that the audio library reaches inside the object library.
// These are exported from PelloAPI under the pello_private_ prefix for
// PelloAudio alone; plug-ins and tools never use them.
#pragma once

#include <vector>

#include "audio/chain.hpp"
#include "pello/pello.h"

// The handler that the box's class registered under `name` with the
// private form, or null.
PELLO_EXPORT method pello_private_find_method(t_object *box, t_symbol *name);

// The audio chain: boxes that took part in the audio set-up, in the order
// they joined it. Attaching a box twice updates its inlet count.
PELLO_EXPORT bool pello_private_dsp_attach(t_object *box, long signal_inlets);
PELLO_EXPORT void pello_private_dsp_detach(t_object *box);
PELLO_EXPORT std::vector<t_object *> pello_private_dsp_boxes();
// The audio chain, rate and vector size, which the host's record owns.
PELLO_EXPORT PelloAudio &pello_private_audio();
// The box's signal inlets, or -1 when it is not (or no longer) in the chain.
PELLO_EXPORT long pello_private_dsp_inlets(t_object *box);

// A signal outlet for the box (signalout), or null when it is not a box.
PELLO_EXPORT t_outlet *pello_private_signal_outlet(t_object *box);
// How many signal outlets the box has.
PELLO_EXPORT long pello_private_signal_outlets(t_object *box);
// A cord from a signal outlet: `outlet` counts the box's signal outlets
// only, from the left, as a perform routine's outs do.
struct PelloSignalCord {
    t_object *from;
    long outlet;
    t_object *to;
    long inlet;
};
// Every cord from a signal outlet, boxes in creation order, each box's
// outlets from the left, each outlet's cords in the order made.
PELLO_EXPORT std::vector<PelloSignalCord> pello_private_signal_cords();
// Moves on whenever a cord, a box of the audio set-up or a signal outlet
// comes or goes, so that a chain built earlier knows it is stale.
PELLO_EXPORT long pello_private_patch_generation();
