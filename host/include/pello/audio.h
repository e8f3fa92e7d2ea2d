/* The stand-in host's audio API: the audio set-up of box classes, the
 * 64-bit audio chain and the current sample rate. */
#ifndef PELLO_AUDIO_H
#define PELLO_AUDIO_H

#include "pello/types.h"

PELLO_BEGIN_C

/* One signal of the 32-bit audio chain, as the host hands it to "dsp". */
typedef struct t_signal {
    long n;      /* samples per vector */
    double sr;   /* sample rate, Hz */
    float *vec;  /* the samples */
} t_signal;

/* Makes a box class take part in the audio set-up: adds the host's
 * "signal" method, through which signals reach the box's audio inlets. */
PELLO_AUDIO_API void class_dspinitjbox(t_class *c);
/* Gives a box its audio inlets (the box's own inlet is the first). */
PELLO_AUDIO_API void z_jbox_dsp_setup(t_box *b, long signal_inlets);
PELLO_AUDIO_API void z_jbox_dsp_free(t_box *b);
/* The current sample rate, 0 when none is known. */
PELLO_AUDIO_API double sys_getsr(void);

/* A box's 64-bit perform routine. ins[i] (i < numins) and outs[j] (j < numouts)
 * each hold sampleframes samples; ins are the box's signal inlets (a silent
 * buffer where nothing is connected), outs its signal outlets. An out buffer
 * may not be read before it is written (the host may reuse buffers). */
typedef void (*t_perfroutine64)(t_object *x, t_object *chain, double **ins, long numins,
                                double **outs, long numouts, long sampleframes, long flags,
                                void *userparam);
/* Called from a box's "dsp64" method: puts the box's perform routine into
 * the chain that is being built (chain is what "dsp64" received). A call
 * with any other chain, a box that is not in the audio set-up or a null
 * routine does nothing. A box may add several routines; they run in the
 * order added, on the same buffers. */
PELLO_AUDIO_API void dsp_add64(t_object *chain, t_object *x, t_perfroutine64 perform,
                               long flags, void *userparam);
/* Adds a signal outlet to a box. As with listout, the outlet made last is
 * the leftmost; signal outlets carry no messages. Null when x is not a box
 * of the host's. */
PELLO_AUDIO_API t_outlet *signalout(t_object *x);

PELLO_END_C

#endif
