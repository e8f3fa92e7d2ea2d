/* The stand-in host's basic types: symbols, atoms, the object header and
 * the export macros. Everything a plug-in sees of the host is plain C. */
#ifndef PELLO_TYPES_H
#define PELLO_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PELLO_EXTERN_C extern "C"
#define PELLO_BEGIN_C extern "C" {
#define PELLO_END_C }
#else
#define PELLO_EXTERN_C
#define PELLO_BEGIN_C
#define PELLO_END_C
#endif

/* PELLO_API marks what the object-and-drawing library exports, PELLO_AUDIO_API
 * what the audio library exports. The build defines PELLO_BUILDING_API or
 * PELLO_BUILDING_AUDIO while it compiles the library itself. */
#if defined(_WIN32)
#define PELLO_EXPORT __declspec(dllexport)
#define PELLO_IMPORT __declspec(dllimport)
#else
#define PELLO_EXPORT __attribute__((visibility("default")))
#define PELLO_IMPORT
#endif

#ifdef PELLO_BUILDING_API
#define PELLO_API PELLO_EXPORT
#else
#define PELLO_API PELLO_IMPORT
#endif

#ifdef PELLO_BUILDING_AUDIO
#define PELLO_AUDIO_API PELLO_EXPORT
#else
#define PELLO_AUDIO_API PELLO_IMPORT
#endif

PELLO_BEGIN_C

typedef int64_t t_atom_long;
typedef int32_t t_result; /* 0 is success; the negative codes are below */

enum {
    RESULT_OK = 0,
    RESULT_GENERIC = -1,
    RESULT_INVALID_PTR = -2,
    RESULT_NOT_FOUND = -3,
    RESULT_OUT_OF_MEMORY = -4,
    RESULT_BAD_ARGUMENT = -5
};

/* An interned string. Two symbols are the same text exactly when they are
 * the same pointer. `thing` is what the symbol is bound to (see
 * symbol_bind), or null. */
typedef struct t_symbol {
    const char *name;
    void *thing;
} t_symbol;

enum {
    ATOM_NOTHING = 0,
    ATOM_LONG = 1,
    ATOM_FLOAT = 2,
    ATOM_SYM = 3
};

typedef struct t_atom {
    int16_t type;
    union {
        t_atom_long w_long;
        double w_float;
        t_symbol *w_sym;
    } w;
} t_atom;

/* Every object record begins with this header; the host fills it in when
 * it allocates the record. Its content is the host's own. */
typedef struct t_object {
    void *host;
} t_object;

/* A box (a user-interface object) begins with this header in place of
 * t_object; its first member makes it usable as a t_object. */
typedef struct t_box {
    t_object ob;
} t_box;

typedef struct t_class t_class;
typedef struct t_dictionary t_dictionary;
typedef struct t_outlet t_outlet;
typedef struct t_hashtab t_hashtab;

/* A generic function pointer. Handlers are registered as `method` and
 * called back through the exact type that their argument form implies
 * (see object.h); a handler must be defined with that type. */
typedef void (*method)(void);

PELLO_END_C

#endif
