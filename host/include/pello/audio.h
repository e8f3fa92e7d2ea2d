/* The stand-in host's audio API: the audio set-up of box classes and the
 * current sample rate. */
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

PELLO_END_C

#endif
