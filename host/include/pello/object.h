/* The stand-in host's object API: symbols and atoms, classes and methods,
 * objects and boxes, inlets and outlets, attributes, dictionaries,
 * presets, memory, console and clock. All calls run on the host's main
 * thread. */
#ifndef PELLO_OBJECT_H
#define PELLO_OBJECT_H

#include <stdarg.h>

#include "pello/types.h"

PELLO_BEGIN_C

/* ---- symbols ---------------------------------------------------------- */

PELLO_API t_symbol *gensym(const char *text);
/* Translation hooks for labels: this host has one language, so both
 * return their text unchanged (interned, for gensym_tr). */
PELLO_API t_symbol *gensym_tr(const char *text);
PELLO_API const char *str_tr(const char *text);

/* Symbols the host itself uses, interned once. */
typedef struct t_common_symbols {
    t_symbol *sym_nothing; /* "" */
    t_symbol *sym_bang, *sym_int, *sym_float, *sym_list, *sym_set, *sym_anything;
    t_symbol *sym_long, *sym_float32, *sym_float64, *sym_atom, *sym_symbol, *sym_char;
    t_symbol *sym_box, *sym_modified, *sym_dictionary, *sym_methods;
    t_symbol *sym_bgcolor, *sym_textcolor, *sym_color, *sym_rgba;
    t_symbol *sym_default, *sym_label, *sym_style, *sym_order, *sym_category;
    t_symbol *sym_save, *sym_paint, *sym_basic, *sym_enumvals, *sym_invisible;
    t_symbol *sym_obsolete, *sym_undocumented, *sym_introduced;
    t_symbol *sym_legacydefault, *sym_legacydefaults;
    t_symbol *sym_patching_rect, *sym_fontname, *sym_fontsize;
} t_common_symbols;

PELLO_API t_common_symbols *common_symbols_gettable(void);

/* ---- atoms ------------------------------------------------------------ */

/* The getters convert between integer and float. A float that is NaN reads
 * as integer 0; one beyond the integer range saturates. A symbol or an
 * empty atom reads as 0 (atom_getsym: the empty symbol for a non-symbol). */
PELLO_API t_atom_long atom_getlong(const t_atom *a);
PELLO_API double atom_getfloat(const t_atom *a);
PELLO_API t_symbol *atom_getsym(const t_atom *a);
PELLO_API t_result atom_setlong(t_atom *a, t_atom_long v);
PELLO_API t_result atom_setfloat(t_atom *a, double v);
PELLO_API t_result atom_setsym(t_atom *a, t_symbol *s);

/* Room for a getter's one result atom: when *av is null, allocates one
 * atom with sysmem_newptr, sets *ac to 1 and *alloc to 1; otherwise uses
 * the caller's array, which must hold at least one atom. */
PELLO_API t_result atom_alloc(long *ac, t_atom **av, char *alloc);

/* ---- memory, console, clock, formatting -------------------------------- */

PELLO_API void *sysmem_newptr(long size);      /* null on failure or size <= 0 */
PELLO_API void *sysmem_newptrclear(long size); /* the same, zero-filled */
PELLO_API void sysmem_freeptr(void *p);        /* null is allowed */

PELLO_API void object_post(t_object *x, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
PELLO_API void object_error(t_object *x, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
PELLO_API void object_warn(t_object *x, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Milliseconds on the host's clock. The runner's clock is virtual and
 * moves only when a script says so. */
PELLO_API long gettime(void);

/* snprintf that always terminates the buffer (also when it truncates). */
PELLO_API int snprintf_zero(char *buffer, size_t size, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* ---- classes and methods ---------------------------------------------- */

/* Argument forms of a method, as the host parses a message before it calls
 * the handler. Each form implies the handler's type:
 *   ARG_NONE     void f(t_object *x)
 *   ARG_LONG     void f(t_object *x, t_atom_long v)   missing: 0
 *   ARG_FLOAT    void f(t_object *x, double v)        missing: 0.
 *   ARG_SYM      void f(t_object *x, t_symbol *s)     missing: ""
 *   ARG_DEFLONG  void f(t_object *x, t_atom_long v)   missing: 0
 *   ARG_MESSAGE  void f(t_object *x, t_symbol *s, long ac, t_atom *av)
 *   ARG_PRIVATE  called only by the host, with the signature that the
 *                method's name implies (listed below).
 * Numbers convert between int and float; further atoms are ignored. */
enum {
    ARG_NONE = 0,
    ARG_LONG = 1,
    ARG_FLOAT = 2,
    ARG_SYM = 3,
    ARG_DEFLONG = 5,
    ARG_MESSAGE = 8,
    ARG_PRIVATE = 9
};

/* The modifier-key bits of a mouse call. */
enum {
    MODIFIER_SHIFT = 2,
    MODIFIER_CONTROL = 4, /* also command on a Mac keyboard */
    MODIFIER_ALT = 8
};

/* The codes of a key call for the keys that type no character; a key that
 * types one (a letter, '[', ']') has that character's code. Backspace, tab,
 * return, escape and delete keep their ASCII codes. */
enum {
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_RETURN = 13,
    KEY_ESCAPE = 27,
    KEY_DELETE = 127,
    KEY_LEFT = -1,
    KEY_RIGHT = -2,
    KEY_UP = -3,
    KEY_DOWN = -4
};

/* Signatures of the private methods the host calls, by name:
 *   dsp           void f(t_object *x, t_signal **sp, short *count)
 *   dsp64         void f(t_object *x, t_object *dsp64, short *count,
 *                        double samplerate, long maxvectorsize, long flags)
 *   paint         void f(t_object *x, t_object *view)
 *   oksize        long f(t_object *x, t_boxrect *newrect)
 *   mousedown, mousedrag, mouseup, mouseenter, mousemove, mouseleave
 *                 void f(t_object *x, t_object *view, t_point pt, long modifiers)
 *                 (modifiers holds the MODIFIER_ bits of the keys held)
 *   mousewheel    void f(t_object *x, t_object *view, t_point pt, long modifiers,
 *                        double dx, double dy)
 *                 (the pointer where the wheel turned; dx and dy in notches,
 *                 1 a notch; dy > 0 away from the user, dx > 0 to the right;
 *                 a trackpad gives fractions)
 *   key           long f(t_object *x, t_object *view, long keycode, long modifiers,
 *                        long character)
 *                 (keycode a KEY_ code or, for a key that types one, its
 *                 character; character what the key types, 0 for none;
 *                 returns 1 when the box used the key, 0 to leave it to the
 *                 host)
 *   auditionband  long f(t_object *x, double column, long section, double *coeffs)
 *                 (the band to be heard alone: section `section` when 0 or
 *                 more, else the band whose handle is in that column; writes
 *                 a0 a1 a2 b1 b2 into coeffs and returns its section, or -1
 *                 for none)
 *   jsave         void f(t_object *x, t_dictionary *d)
 *   getvalueof    t_result f(t_object *x, long *ac, t_atom **av)
 *   setvalueof    t_result f(t_object *x, long ac, t_atom *av)
 *   loadbang      void f(t_object *x)
 *   presetinterp  void f(t_object *x, t_dictionary *a, t_dictionary *b, double pos)
 *   info          void f(t_object *x, t_object *view, long flags)
 *   assist        void f(t_object *x, void *box, long kind, long index, char *text)
 *                 (kind 1 an inlet, 2 an outlet; text holds ASSIST_TEXT_SIZE)
 *   notify        t_result f(t_object *x, t_symbol *s, t_symbol *msg,
 *                            void *sender, void *data)
 *   stdargs       t_result f(t_dictionary *d, t_symbol *s, long ac, t_atom *av)
 * The constructor is called as void *f(t_symbol *classname, long ac, t_atom *av),
 * the destructor as void f(t_object *x). */
enum { ASSIST_TEXT_SIZE = 512 };

/* The class's constructor reads its saved state with object_dictionaryarg. */
enum { CLASS_FLAG_BOX_DICTIONARY = 4 };

PELLO_API t_class *class_new(const char *name, method constructor, method destructor,
                             long size, method menufun, short form, ...);
PELLO_API long class_getflags(t_class *c);
PELLO_API void class_setflags(t_class *c, long flags);
/* Adding a name a second time replaces the handler in place. */
PELLO_API t_result class_addmethod(t_class *c, method m, const char *name, short form, long end);
/* The class's named tables. "methods" holds an entry (a t_object that takes
 * attributes) for each method; "legacydefaults" is created by the class
 * when it first needs it. */
PELLO_API t_hashtab *class_extra_lookup(t_class *c, t_symbol *name);
PELLO_API t_result class_extra_store(t_class *c, t_symbol *name, t_hashtab *table);
PELLO_API t_result class_register(t_symbol *name_space, t_class *c);
PELLO_API t_result class_alias(t_class *c, t_symbol *alias);
PELLO_API t_symbol *class_nameget(t_class *c);

PELLO_API t_hashtab *hashtab_new(long slots);
PELLO_API t_result hashtab_store(t_hashtab *h, t_symbol *key, void *value);
PELLO_API t_result hashtab_lookup(t_hashtab *h, t_symbol *key, void **value);

/* ---- objects ---------------------------------------------------------- */

/* A zero-filled record of the class's size with its header set, or null. */
PELLO_API void *object_alloc(t_class *c);
/* Disposes of an object the host made: a proxy, a drawing object, a
 * dictionary, an instance (its destructor runs first). */
PELLO_API void freeobject(t_object *x);
PELLO_API t_symbol *object_classname(t_object *x);
PELLO_API t_result object_notify(t_object *x, t_symbol *msg, void *data);
/* Adds an attribute of the given type to one object, with its value parsed
 * from text; used to mark method entries "undocumented" or "obsolete". */
PELLO_API t_result object_addattr_parse(t_object *x, const char *name, const char *type,
                                        long flags, const char *text);
/* The saved dictionary handed to the constructor now running, or null. */
PELLO_API t_dictionary *object_dictionaryarg(long ac, t_atom *av);

/* ---- inlets and outlets ----------------------------------------------- */

/* Adds inlet n. Every proxy of an object shares the one cell: while a
 * message that came through inlet n is being handled the cell holds n. */
PELLO_API t_object *proxy_new(t_object *x, long n, int32_t *cell);
PELLO_API long proxy_getinlet(t_object *x);

/* The outlet made last is the leftmost, outlet 0. */
PELLO_API t_outlet *listout(t_object *x);
PELLO_API t_outlet *floatout(t_object *x);
PELLO_API t_outlet *intout(t_object *x);
/* Deliver at once to everything connected, before returning. */
PELLO_API void outlet_list(t_outlet *o, t_symbol *s, short ac, t_atom *av);
PELLO_API void outlet_float(t_outlet *o, double v);
PELLO_API void outlet_int(t_outlet *o, t_atom_long v);

/* ---- boxes ------------------------------------------------------------ */

typedef struct t_boxrect { double x, y, width, height; } t_boxrect;
typedef struct t_point { double x, y; } t_point;

/* Makes a class a box class: adds the host's box attributes
 * (patching_rect, fontname, fontsize, fontface, style, valuepopup,
 * valuepopuplabel) and its box methods. */
PELLO_API void jbox_initclass(t_class *c, long options);
PELLO_API t_result jbox_new(t_box *b, long options, long ac, t_atom *av);
PELLO_API void jbox_ready(t_box *b);
PELLO_API void jbox_free(t_box *b);
/* Marks the box for a later paint. */
PELLO_API void jbox_redraw(t_box *b);
/* The host's box notification handler; a class registers it as "notify". */
PELLO_API t_result jbox_notify(t_object *x, t_symbol *s, t_symbol *msg, void *sender, void *data);
/* Applies the legacy defaults of the class's "legacydefaults" table to the
 * attributes that the dictionary does not name. */
PELLO_API void jbox_processlegacydefaults(t_box *b, t_dictionary *d, long flags);
PELLO_API t_symbol *jbox_get_fontname(t_object *b);
PELLO_API double jbox_get_fontsize(t_object *b);
PELLO_API long jbox_get_font_weight(t_object *b);
PELLO_API long jbox_get_font_slant(t_object *b);
PELLO_API void jbox_get_rect_for_view(t_object *b, t_object *view, t_boxrect *rect);
/* The host's inspector; a class registers it as "info". */
PELLO_API void inspector_open(t_object *x, t_object *view, long flags);

/* ---- attributes ------------------------------------------------------- */

/* Accessor types:
 *   getter  t_result f(t_object *x, t_object *attr, long *ac, t_atom **av)
 *   setter  t_result f(t_object *x, t_object *attr, long ac, t_atom *av)
 * A null accessor means the host's own, which reads or writes the field at
 * the attribute's offset. Attribute types, by name: "long" (a 32-bit
 * signed field in this host), "float32", "float64", "symbol" (a t_symbol
 * pointer), "atom" (a t_atom). */
PELLO_API t_object *attr_offset_new(const char *name, t_symbol *type, long flags,
                                    method get, method set, long offset);
/* A fixed array of `size` values, or, when countoffset is not 0, a counted
 * array of up to `size` values whose count is the 32-bit field there. */
PELLO_API t_object *attr_offset_array_new(const char *name, t_symbol *type, long size,
                                          long flags, method get, method set,
                                          long countoffset, long offset);
PELLO_API t_result class_addattr(t_class *c, t_object *attr);
PELLO_API t_object *class_attr_get(t_class *c, t_symbol *name);
PELLO_API t_result class_attr_accessors(t_class *c, const char *name, method get, method set);

/* Sub-attributes: "default", "label", "style", "enumvals", "order",
 * "category", "save", "paint", "basic", "invisible", "obsolete",
 * "introduced", "legacydefault", "preview" and any other name. */
PELLO_API t_result class_attr_addattr_parse(t_class *c, const char *attrname, const char *subname,
                                            t_symbol *type, long flags, const char *text);
/* fmt holds one letter a value: 's' a t_symbol *, 'l' a t_atom_long, 'f' a double. */
PELLO_API t_result class_attr_addattr_format(t_class *c, const char *attrname, const char *subname,
                                             t_symbol *type, long flags, const char *fmt, ...);
PELLO_API t_result class_attr_addattr_atoms(t_class *c, const char *attrname, const char *subname,
                                            t_symbol *type, long flags, long ac, t_atom *av);

/* Every attribute added between these two calls gets the sub-attribute
 * subname with the given text (the sticky mechanism, used for categories). */
PELLO_API void class_sticky_begin(t_class *c, const char *subname, const char *text);
PELLO_API void class_sticky_end(t_class *c, const char *subname);

/* Style: marks a colour attribute as following the patcher's style; a
 * style map names the style entry it takes its colour from; a style alias
 * is an extra name for it (the caller then sets the alias's accessors). */
PELLO_API t_result class_attr_setstyle(t_class *c, const char *attrname);
PELLO_API t_result class_attr_stylemap(t_class *c, const char *attrname, const char *mapname);
PELLO_API t_result class_attr_style_alias(t_class *c, const char *attrname, const char *aliasname,
                                          long legacy);

/* The host's accessors for colours (four float64 values at the offset),
 * for three-value colour aliases (alpha 1, set through the target's
 * setter) and for obsolete attributes (they keep what they are given). */
PELLO_API t_result jgraphics_attr_setrgba(t_object *x, t_object *attr, long ac, t_atom *av);
PELLO_API t_result jgraphics_attr_setrgb_alias(t_object *x, t_object *attr, long ac, t_atom *av);
PELLO_API t_result attr_obsolete_getter(t_object *x, t_object *attr, long *ac, t_atom **av);
PELLO_API t_result attr_obsolete_setter(t_object *x, t_object *attr, long ac, t_atom *av);

/* Applies the dictionary's value, or else the attribute's "default", to
 * every attribute of the object, in definition order, through its setter.
 * A default does not replace a value the constructor already gave a field
 * that the host stores itself (one without a setter of the class's). */
PELLO_API t_result attr_dictionary_process(t_object *x, t_dictionary *d);

/* Run-time calls against one instance. object_attr_get returns the
 * instance's own view of the attribute: sub-attributes set on it with
 * object_attr_setparse belong to this instance only. */
PELLO_API t_result object_attr_setdisabled(t_object *x, t_symbol *name, long flag);
PELLO_API t_result object_attr_touch(t_object *x, t_symbol *name);
PELLO_API t_result object_attr_setvalueof(t_object *x, t_symbol *name, long ac, t_atom *av);
PELLO_API t_result object_attr_setlong(t_object *x, t_symbol *name, t_atom_long v);
/* The attribute's value through its getter; *av is allocated with
 * sysmem_newptr when null on entry, and the caller frees it. */
PELLO_API t_result object_attr_getvalueof(t_object *x, t_symbol *name, long *ac, t_atom **av);
PELLO_API t_object *object_attr_get(t_object *x, t_symbol *name);
PELLO_API t_result object_attr_setparse(t_object *attr, const char *subname, const char *text);

/* ---- dictionaries ----------------------------------------------------- */

/* Keys keep the order in which they were first added. Appending under a
 * key that is present replaces its value. Arrays returned by the getters
 * stay the dictionary's. Free a dictionary with freeobject. */
PELLO_API t_dictionary *dictionary_new(void);
PELLO_API long dictionary_hasentry(t_dictionary *d, t_symbol *key);
PELLO_API t_result dictionary_getsym(t_dictionary *d, t_symbol *key, t_symbol **value);
PELLO_API t_result dictionary_getlong(t_dictionary *d, t_symbol *key, t_atom_long *value);
PELLO_API t_result dictionary_getfloat(t_dictionary *d, t_symbol *key, double *value);
PELLO_API t_result dictionary_getatoms(t_dictionary *d, t_symbol *key, long *ac, t_atom **av);
PELLO_API t_result dictionary_appendatom(t_dictionary *d, t_symbol *key, const t_atom *value);
PELLO_API t_result dictionary_appendatoms(t_dictionary *d, t_symbol *key, long ac, const t_atom *av);
PELLO_API t_result dictionary_appendlong(t_dictionary *d, t_symbol *key, t_atom_long value);
PELLO_API t_result dictionary_appendfloat(t_dictionary *d, t_symbol *key, double value);
PELLO_API t_result dictionary_appendsym(t_dictionary *d, t_symbol *key, t_symbol *value);
PELLO_API t_result dictionary_appenddictionary(t_dictionary *d, t_symbol *key, t_dictionary *value);
PELLO_API t_result dictionary_getdictionary(t_dictionary *d, t_symbol *key, t_dictionary **value);

/* Registered dictionaries: a name shared by every object of the process. */
PELLO_API t_result dictobj_register(t_dictionary *d, t_symbol *name);
PELLO_API t_dictionary *dictobj_findregistered_retain(t_symbol *name);
PELLO_API t_result dictobj_release(t_dictionary *d);

/* ---- presets ---------------------------------------------------------- */

/* Adds one message line to the preset being recorded. Format letters:
 * 'o' the object (t_object *), 's' a t_symbol *, 'l' a t_atom_long,
 * 'f' a double. The line reads: object, class name, message, arguments.
 * Call only while the symbol "_preset" is bound to a collector. */
PELLO_API void preset_store(const char *fmt, ...);
/* Sends the lines of a stored preset back to the object they name. */
PELLO_API void preset_executedictionary(t_object *x, t_dictionary *preset);

PELLO_END_C

#endif
