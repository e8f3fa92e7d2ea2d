/* Everything a plug-in sees of the stand-in host. */
#ifndef PELLO_PELLO_H
#define PELLO_PELLO_H

#include "pello/types.h"
#include "pello/object.h"
#include "pello/audio.h"
#include "pello/draw.h"

#endif
