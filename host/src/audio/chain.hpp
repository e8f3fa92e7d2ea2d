// The audio chain as the host's record keeps it (Host::audio): the rate and
// vector size the next start uses, and the chain that start built, the
// boxes of the audio set-up in running order with the routines they added
// and the buffers those work on. The audio library builds and runs it;
// the object library owns it.
#pragma once

#include <utility>
#include <vector>

#include "pello/audio.h"
#include "pello/pello.h"

struct PelloAudio {
    static constexpr long default_vector_size = 64;

    struct Routine {
        t_perfroutine64 perform;
        long flags;
        void *userparam;
    };

    // One box of the running chain, with the buffers its routines work on.
    struct Node {
        t_object *box;
        long inlets;
        long outlets;
        std::vector<Routine> routines;
        std::vector<double> in_samples;   // inlets x vector size
        std::vector<double> out_samples;  // outlets x vector size
        std::vector<double *> ins;
        std::vector<double *> outs;
        struct Feed {
            const double *from;  // a signal outlet's buffer of an earlier node
            long inlet;
        };
        std::vector<Feed> feeds;
    };

    struct Chain {
        bool running = false;
        bool building = false;  // "dsp64" calls are under way
        // Fixed when it is built: a later set_vector_size waits for the next start.
        long vector_size = default_vector_size;
        long generation = -1;
        std::vector<Node> nodes;  // in the order they run
        std::vector<std::pair<t_object *, Routine>> added;  // by dsp_add64 while building
    };

    double rate = 0.0;  // 0: none known; the chain runs at this one too
    long vector_size = default_vector_size;  // for the next start
    t_object chain_object{};  // what "dsp64" receives as the audio chain
    Chain chain;
};
