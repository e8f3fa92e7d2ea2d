// Attributes: their definition on a class, the host's own accessors, the
// sub-attributes, and the run-time calls against one instance.
//
// Defaults fill in what the constructor left alone. object_alloc hands out
// a zero-filled record and the constructor sets its start values; then
// attr_dictionary_process gives each attribute the saved value, or else its
// "default". A default reaches an attribute with a setter of its own
// through that setter, as the host cannot see where such a value lives;
// an attribute that the host stores itself gets its default only while its
// field is still as object_alloc made it (all zero, or a count of 0), so a
// start value the constructor worked out (say, from the sample rate) stands.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "internal.hpp"
#include "pello/draw.h"

using namespace pello::detail;

namespace {

using Getter = t_result (*)(t_object *, t_object *, long *, t_atom **);
using Setter = t_result (*)(t_object *, t_object *, long, t_atom *);
using Notify = t_result (*)(t_object *, t_symbol *, t_symbol *, void *, void *);

size_t element_size(t_symbol *type)
{
    const t_common_symbols &c = host().common;
    if (type == c.sym_long || type == c.sym_float32)
        return 4;
    if (type == c.sym_float64)
        return sizeof(double);
    if (type == c.sym_symbol)
        return sizeof(t_symbol *);
    if (type == c.sym_atom)
        return sizeof(t_atom);
    if (type == c.sym_char)
        return 1;
    return 0;
}

// An atom as it may be stored: an unknown type becomes the empty atom, a
// symbol atom without a symbol the empty symbol.
t_atom clean(const t_atom &a)
{
    t_atom out{};
    switch (a.type) {
    case ATOM_LONG:
        atom_setlong(&out, a.w.w_long);
        break;
    case ATOM_FLOAT:
        atom_setfloat(&out, a.w.w_float);
        break;
    case ATOM_SYM:
        atom_setsym(&out, a.w.w_sym);
        break;
    default:
        break;
    }
    return out;
}

// The host's accessors read and write the field at the attribute's offset,
// in the object's record or in the host's record of the box. The field
// must lie inside that record and after the object header.
struct Field {
    char *base;
    size_t bytes;  // the record's size
    size_t first;  // the first byte a field may use
};

Field field_of(Instance &inst, const Attr &a)
{
    if (a.storage == Attr::Storage::box)
        return {reinterpret_cast<char *>(&inst.box), sizeof(BoxState), 0};
    return {reinterpret_cast<char *>(inst.object), static_cast<size_t>(inst.cls->size), sizeof(t_object)};
}

bool fits(const Field &f, long offset, size_t bytes)
{
    return offset >= 0 && static_cast<size_t>(offset) >= f.first && static_cast<size_t>(offset) <= f.bytes &&
           bytes <= f.bytes - static_cast<size_t>(offset);
}

bool read_count(Instance &inst, const Attr &a, long &count)
{
    Field f = field_of(inst, a);
    if (!fits(f, a.countoffset, sizeof(int32_t)))
        return false;
    int32_t n;
    std::memcpy(&n, f.base + a.countoffset, sizeof n);
    count = n < 0 ? 0 : n > a.size ? a.size : n;
    return true;
}

t_atom read_element(t_symbol *type, const char *p)
{
    const t_common_symbols &c = host().common;
    t_atom out{};
    if (type == c.sym_long) {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        atom_setlong(&out, v);
    } else if (type == c.sym_char) {
        unsigned char v;
        std::memcpy(&v, p, sizeof v);
        atom_setlong(&out, v);
    } else if (type == c.sym_float32) {
        float v;
        std::memcpy(&v, p, sizeof v);
        atom_setfloat(&out, v);
    } else if (type == c.sym_float64) {
        double v;
        std::memcpy(&v, p, sizeof v);
        atom_setfloat(&out, v);
    } else if (type == c.sym_symbol) {
        t_symbol *v;
        std::memcpy(&v, p, sizeof v);
        atom_setsym(&out, v);
    } else if (type == c.sym_atom) {
        t_atom v;
        std::memcpy(&v, p, sizeof v);
        out = clean(v);
    }
    return out;
}

template <class T>
T clamp_to(t_atom_long v)
{
    if (v < std::numeric_limits<T>::min())
        return std::numeric_limits<T>::min();
    if (v > std::numeric_limits<T>::max())
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

void write_element(t_symbol *type, char *p, const t_atom &a)
{
    const t_common_symbols &c = host().common;
    if (type == c.sym_long) {
        int32_t v = clamp_to<int32_t>(atom_getlong(&a));
        std::memcpy(p, &v, sizeof v);
    } else if (type == c.sym_char) {
        unsigned char v = clamp_to<unsigned char>(atom_getlong(&a));
        std::memcpy(p, &v, sizeof v);
    } else if (type == c.sym_float32) {
        double d = atom_getfloat(&a);
        // A finite double beyond the float range becomes the largest float.
        if (std::isfinite(d))
            d = d > FLT_MAX ? FLT_MAX : d < -FLT_MAX ? -FLT_MAX : d;
        float v = static_cast<float>(d);
        std::memcpy(p, &v, sizeof v);
    } else if (type == c.sym_float64) {
        double v = atom_getfloat(&a);
        std::memcpy(p, &v, sizeof v);
    } else if (type == c.sym_symbol) {
        // A number given to a symbol attribute keeps its text.
        t_symbol *v = a.type == ATOM_SYM ? atom_getsym(&a)
                      : a.type == ATOM_LONG || a.type == ATOM_FLOAT
                          ? host().intern(pello::format_atom(a))
                          : c.sym_nothing;
        std::memcpy(p, &v, sizeof v);
    } else if (type == c.sym_atom) {
        t_atom v = clean(a);
        std::memcpy(p, &v, sizeof v);
    }
}

std::optional<std::vector<t_atom>> host_get(Instance &inst, const Attr &a)
{
    size_t es = element_size(a.type);
    Field f = field_of(inst, a);
    if (es == 0 || !fits(f, a.offset, es * static_cast<size_t>(a.size)))
        return std::nullopt;
    long count = a.size;
    if (a.countoffset && !read_count(inst, a, count))
        return std::nullopt;
    std::vector<t_atom> out;
    out.reserve(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i)
        out.push_back(read_element(a.type, f.base + a.offset + es * static_cast<size_t>(i)));
    return out;
}

t_result host_set(Instance &inst, const Attr &a, std::span<const t_atom> value)
{
    size_t es = element_size(a.type);
    Field f = field_of(inst, a);
    if (es == 0 || !fits(f, a.offset, es * static_cast<size_t>(a.size)))
        return RESULT_GENERIC;
    // A counted array takes up to its size and records how many it took; a
    // plain value or fixed array takes what is given, in order, and keeps
    // the rest as it was.
    long n = value.size() < static_cast<size_t>(a.size) ? static_cast<long>(value.size()) : a.size;
    if (a.countoffset && !fits(f, a.countoffset, sizeof(int32_t)))
        return RESULT_GENERIC;
    for (long i = 0; i < n; ++i)
        write_element(a.type, f.base + a.offset + es * static_cast<size_t>(i), value[static_cast<size_t>(i)]);
    if (a.countoffset) {
        int32_t count = static_cast<int32_t>(n);
        std::memcpy(f.base + a.countoffset, &count, sizeof count);
    }
    return RESULT_OK;
}

// True while the host-stored field holds what a zero-filled record holds.
bool field_is_unset(Instance &inst, const Attr &a)
{
    size_t es = element_size(a.type);
    Field f = field_of(inst, a);
    size_t bytes = es * static_cast<size_t>(a.size);
    if (a.countoffset) {
        int32_t count = 0;
        if (!fits(f, a.countoffset, sizeof count))
            return false;
        std::memcpy(&count, f.base + a.countoffset, sizeof count);
        return count == 0;
    }
    if (es == 0 || !fits(f, a.offset, bytes))
        return false;
    const char *p = f.base + a.offset;
    return std::all_of(p, p + bytes, [](char c) { return c == 0; });
}

// Calls the attribute's setter (the class's, else the host's) and nothing more.
t_result call_setter(Instance &inst, Attr *a, std::span<const t_atom> value)
{
    if (!a->set)
        return host_set(inst, *a, value);
    AtomBuffer buf(value);
    return reinterpret_cast<Setter>(a->set)(inst.object, &a->ob, buf.size(), buf.data());
}

void notify_changed(Instance &inst, Attr *a)
{
    Host &h = host();
    if (method fn = private_method(inst.cls, h.sym_notify))
        reinterpret_cast<Notify>(fn)(inst.object, h.common.sym_nothing, h.sym_attr_modified, inst.object, &a->ob);
}

Attr *lookup(t_object *x, t_symbol *name, Instance *&inst)
{
    inst = find_instance(x);
    return inst && name ? class_attr(inst->cls, name) : nullptr;
}

t_result add_subattr(t_class *c, const char *attrname, const char *subname, t_symbol *type,
                     std::vector<t_atom> value)
{
    if (!valid_class(c) || !attrname || !subname || !*subname)
        return RESULT_INVALID_PTR;
    Attr *a = class_attr(c, host().intern(attrname));
    if (!a)
        return RESULT_NOT_FOUND;
    set_subattr(a->subattrs, host().intern(subname), type ? type : host().common.sym_symbol, std::move(value));
    return RESULT_OK;
}

// Hands atoms to the caller of a getter: into its array when it gave one
// that is large enough, else into a new block that it frees.
t_result give_atoms(const std::vector<t_atom> &values, long *ac, t_atom **av)
{
    if (!ac || !av)
        return RESULT_INVALID_PTR;
    if (*av) {
        if (*ac < static_cast<long>(values.size()))
            return RESULT_BAD_ARGUMENT;
    } else if (!values.empty()) {
        *av = static_cast<t_atom *>(sysmem_newptr(static_cast<long>(values.size() * sizeof(t_atom))));
        if (!*av)
            return RESULT_OUT_OF_MEMORY;
    }
    if (!values.empty())
        std::memcpy(*av, values.data(), values.size() * sizeof(t_atom));
    *ac = static_cast<long>(values.size());
    return RESULT_OK;
}

}  // namespace

namespace pello::detail {

const SubAttr *find_subattr(const SubAttrs &list, t_symbol *name)
{
    for (const SubAttr &s : list)
        if (s.name == name)
            return &s;
    return nullptr;
}

void set_subattr(SubAttrs &list, t_symbol *name, t_symbol *type, std::vector<t_atom> value)
{
    for (SubAttr &s : list) {
        if (s.name == name) {
            s.type = type;
            s.value = std::move(value);
            return;
        }
    }
    list.push_back(SubAttr{name, type, std::move(value)});
}

bool subattr_flag(const SubAttr *s)
{
    return s && !s->value.empty() && atom_getfloat(&s->value[0]) != 0.0;
}

Attr *find_attr(const void *ob)
{
    Record *r = find_record(ob);
    if (!r)
        return nullptr;
    if (r->kind == Record::Kind::attribute)
        return static_cast<Attr *>(r);
    if (r->kind == Record::Kind::attribute_view)
        return static_cast<AttrView *>(r)->attr;
    return nullptr;
}

Attr *make_attr(const char *name, t_symbol *type, long size, long flags, method get, method set,
                long countoffset, long offset, bool array)
{
    if (!name || !*name || !type || element_size(type) == 0 || size < 1 || offset < 0 || countoffset < 0) {
        report(pello::Event::Kind::error, nullptr,
               std::string("cannot make attribute ") + (name ? name : "(null)") + " of type " +
                   (type ? type->name : "(null)"));
        return nullptr;
    }
    Host &h = host();
    auto a = std::make_unique<Attr>();
    a->name = h.intern(name);
    a->type = type;
    a->size = size;
    a->flags = flags;
    a->get = get;
    a->set = set;
    a->countoffset = countoffset;
    a->offset = offset;
    a->array = array;
    Attr *p = a.get();
    add_object(&p->ob, p);
    h.class_records.push_back(std::move(a));
    return p;
}

Attr *class_attr(t_class *c, t_symbol *name)
{
    auto it = c->attr_index.find(name);
    return it == c->attr_index.end() ? nullptr : c->attrs[it->second];
}

const std::vector<Attr *> &class_attrs(t_class *c) { return c->attrs; }

void add_class_attr(t_class *c, Attr *a)
{
    a->owner = c;
    for (const auto &[name, value] : c->sticky)
        set_subattr(a->subattrs, name, host().common.sym_symbol, value);
    auto it = c->attr_index.find(a->name);
    if (it != c->attr_index.end()) {
        c->attrs[it->second] = a;  // a redefinition keeps the first one's place
    } else {
        c->attr_index.emplace(a->name, c->attrs.size());
        c->attrs.push_back(a);
    }
}

std::vector<t_atom> parse_subattr(t_symbol *type, const char *text)
{
    std::vector<t_atom> atoms;
    std::string error;
    if (!pello::parse_atoms(text ? text : "", atoms, &error)) {
        // Text that is not a line of atoms is kept whole, as one symbol.
        t_atom a{};
        atom_setsym(&a, host().intern(text));
        return {a};
    }
    const t_common_symbols &c = host().common;
    for (t_atom &a : atoms) {
        if (a.type != ATOM_LONG && a.type != ATOM_FLOAT)
            continue;
        if (type == c.sym_long || type == c.sym_char)
            atom_setlong(&a, atom_getlong(&a));
        else if (type == c.sym_float32 || type == c.sym_float64)
            atom_setfloat(&a, atom_getfloat(&a));
    }
    return atoms;
}

std::optional<std::vector<t_atom>> attr_value(Instance &inst, Attr *a)
{
    if (!a->get)
        return host_get(inst, *a);
    long ac = 0;
    t_atom *av = nullptr;
    t_result r = reinterpret_cast<Getter>(a->get)(inst.object, &a->ob, &ac, &av);
    std::vector<t_atom> out;
    if (r == RESULT_OK && av && ac > 0)
        out.assign(av, av + ac);
    sysmem_freeptr(av);
    if (r != RESULT_OK)
        return std::nullopt;
    return out;
}

t_result attr_assign(Instance &inst, Attr *a, std::span<const t_atom> value)
{
    t_result r = call_setter(inst, a, value);
    if (r == RESULT_OK && find_instance(inst.object) == &inst)
        notify_changed(inst, a);
    return r;
}

AttrView &attr_view(Instance &inst, Attr *a)
{
    auto &slot = inst.views[a];
    if (!slot) {
        slot = std::make_unique<AttrView>();
        slot->attr = a;
        slot->owner = &inst;
        add_object(&slot->ob, slot.get());
    }
    return *slot;
}

const SubAttr *instance_subattr(Instance &inst, Attr *a, t_symbol *name)
{
    auto it = inst.views.find(a);
    if (it != inst.views.end())
        if (const SubAttr *s = find_subattr(it->second->overrides, name))
            return s;
    return find_subattr(a->subattrs, name);
}

SubAttrs instance_subattrs(Instance &inst, Attr *a)
{
    SubAttrs out = a->subattrs;
    auto it = inst.views.find(a);
    if (it != inst.views.end())
        for (const SubAttr &s : it->second->overrides)
            set_subattr(out, s.name, s.type, s.value);
    return out;
}

void init_box_attrs(Instance &inst)
{
    for (Attr *a : inst.cls->attrs)
        if (a->storage == Attr::Storage::box)
            if (const SubAttr *def = find_subattr(a->subattrs, host().common.sym_default))
                host_set(inst, *a, def->value);
}

bool attr_disabled(Instance &inst, Attr *a)
{
    auto it = inst.views.find(a);
    return it != inst.views.end() && it->second->disabled;
}

}  // namespace pello::detail

// ---- definition ---------------------------------------------------------------

t_object *attr_offset_new(const char *name, t_symbol *type, long flags, method get, method set, long offset)
{
    Attr *a = make_attr(name, type, 1, flags, get, set, 0, offset, false);
    return a ? &a->ob : nullptr;
}

t_object *attr_offset_array_new(const char *name, t_symbol *type, long size, long flags, method get, method set,
                                long countoffset, long offset)
{
    Attr *a = make_attr(name, type, size, flags, get, set, countoffset, offset, true);
    return a ? &a->ob : nullptr;
}

t_result class_addattr(t_class *c, t_object *attr)
{
    Attr *a = find<Attr>(attr, Record::Kind::attribute);
    if (!valid_class(c) || !a)
        return RESULT_INVALID_PTR;
    if (a->owner && a->owner != c)
        return RESULT_BAD_ARGUMENT;  // an attribute object belongs to one class
    add_class_attr(c, a);
    return RESULT_OK;
}

t_object *class_attr_get(t_class *c, t_symbol *name)
{
    if (!valid_class(c) || !name)
        return nullptr;
    Attr *a = class_attr(c, name);
    return a ? &a->ob : nullptr;
}

t_result class_attr_accessors(t_class *c, const char *name, method get, method set)
{
    if (!valid_class(c) || !name)
        return RESULT_INVALID_PTR;
    Attr *a = class_attr(c, host().intern(name));
    if (!a)
        return RESULT_NOT_FOUND;
    a->get = get;
    a->set = set;
    return RESULT_OK;
}

t_result class_attr_addattr_parse(t_class *c, const char *attrname, const char *subname, t_symbol *type, long flags,
                                  const char *text)
{
    (void)flags;
    return add_subattr(c, attrname, subname, type, parse_subattr(type, text));
}

t_result class_attr_addattr_format(t_class *c, const char *attrname, const char *subname, t_symbol *type,
                                   long flags, const char *fmt, ...)
{
    (void)flags;
    if (!fmt)
        return RESULT_INVALID_PTR;
    std::vector<t_atom> value;
    va_list ap;
    va_start(ap, fmt);
    for (const char *p = fmt; *p; ++p) {
        t_atom a{};
        if (*p == 's') {
            atom_setsym(&a, va_arg(ap, t_symbol *));
        } else if (*p == 'l') {
            atom_setlong(&a, va_arg(ap, t_atom_long));
        } else if (*p == 'f') {
            atom_setfloat(&a, va_arg(ap, double));
        } else {
            va_end(ap);
            return RESULT_BAD_ARGUMENT;
        }
        value.push_back(a);
    }
    va_end(ap);
    return add_subattr(c, attrname, subname, type, std::move(value));
}

t_result class_attr_addattr_atoms(t_class *c, const char *attrname, const char *subname, t_symbol *type,
                                  long flags, long ac, t_atom *av)
{
    (void)flags;
    if (ac < 0 || (ac > 0 && !av))
        return RESULT_INVALID_PTR;
    std::vector<t_atom> value;
    for (long i = 0; i < ac; ++i)
        value.push_back(clean(av[i]));
    return add_subattr(c, attrname, subname, type, std::move(value));
}

void class_sticky_begin(t_class *c, const char *subname, const char *text)
{
    if (!valid_class(c) || !subname)
        return;
    t_symbol *name = host().intern(subname);
    std::vector<t_atom> value = parse_subattr(host().common.sym_symbol, text);
    for (auto &sticky : c->sticky) {
        if (sticky.first == name) {
            sticky.second = std::move(value);
            return;
        }
    }
    c->sticky.emplace_back(name, std::move(value));
}

void class_sticky_end(t_class *c, const char *subname)
{
    if (!valid_class(c) || !subname)
        return;
    t_symbol *name = host().intern(subname);
    std::erase_if(c->sticky, [name](const auto &s) { return s.first == name; });
}

t_result class_attr_setstyle(t_class *c, const char *attrname)
{
    t_atom one{};
    atom_setlong(&one, 1);
    return add_subattr(c, attrname, "usestyle", host().common.sym_long, {one});
}

t_result class_attr_stylemap(t_class *c, const char *attrname, const char *mapname)
{
    t_atom map{};
    atom_setsym(&map, host().intern(mapname ? mapname : ""));
    return add_subattr(c, attrname, "stylemap", host().common.sym_symbol, {map});
}

t_result class_attr_style_alias(t_class *c, const char *attrname, const char *aliasname, long legacy)
{
    (void)legacy;  // every alias is handled alike here
    if (!valid_class(c) || !attrname || !aliasname)
        return RESULT_INVALID_PTR;
    Attr *target = class_attr(c, host().intern(attrname));
    if (!target)
        return RESULT_NOT_FOUND;
    // The alias reads the target's field; its setter (set by the class)
    // writes through the target.
    Attr *a = make_attr(aliasname, target->type, target->size, target->flags, nullptr, nullptr, target->countoffset,
                        target->offset, target->array);
    if (!a)
        return RESULT_BAD_ARGUMENT;
    a->storage = target->storage;
    a->target = target;
    add_class_attr(c, a);
    return RESULT_OK;
}

// ---- the host's accessors -------------------------------------------------------

t_result jgraphics_attr_setrgba(t_object *x, t_object *attr, long ac, t_atom *av)
{
    Instance *inst = find_instance(x);
    Attr *a = find_attr(attr);
    if (!inst || !a)
        return RESULT_INVALID_PTR;
    if (ac < 4 || !av)
        return RESULT_OK;  // a colour needs all four values; fewer change nothing
    t_atom rgba[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(&rgba[i], atom_getfloat(&av[i]));
    return host_set(*inst, *a, rgba);
}

t_result jgraphics_attr_setrgb_alias(t_object *x, t_object *attr, long ac, t_atom *av)
{
    Instance *inst = find_instance(x);
    Attr *a = find_attr(attr);
    if (!inst || !a)
        return RESULT_INVALID_PTR;
    if (!a->target)
        return RESULT_BAD_ARGUMENT;
    if (ac < 3 || !av)
        return RESULT_OK;
    t_atom rgba[4];
    for (int i = 0; i < 3; ++i)
        atom_setfloat(&rgba[i], atom_getfloat(&av[i]));
    atom_setfloat(&rgba[3], 1.0);
    return call_setter(*inst, a->target, rgba);
}

t_result attr_obsolete_getter(t_object *x, t_object *attr, long *ac, t_atom **av)
{
    Instance *inst = find_instance(x);
    Attr *a = find_attr(attr);
    if (!inst || !a)
        return RESULT_INVALID_PTR;
    auto it = inst->obsolete_values.find(a);
    static const std::vector<t_atom> none;
    return give_atoms(it == inst->obsolete_values.end() ? none : it->second, ac, av);
}

t_result attr_obsolete_setter(t_object *x, t_object *attr, long ac, t_atom *av)
{
    Instance *inst = find_instance(x);
    Attr *a = find_attr(attr);
    if (!inst || !a || ac < 0 || (ac > 0 && !av))
        return RESULT_INVALID_PTR;
    std::vector<t_atom> &kept = inst->obsolete_values[a];
    kept.clear();
    for (long i = 0; i < ac; ++i)
        kept.push_back(clean(av[i]));
    return RESULT_OK;
}

// ---- saved state ------------------------------------------------------------------

t_result attr_dictionary_process(t_object *x, t_dictionary *d)
{
    Instance *inst = find_instance(x);
    Dictionary *dict = d ? find_dictionary(d) : nullptr;
    if (!inst || (d && !dict))
        return RESULT_INVALID_PTR;
    t_symbol *sym_default = host().common.sym_default;
    // Setters run between the steps: walk a copy of the list.
    std::vector<Attr *> attrs = inst->cls->attrs;
    for (Attr *a : attrs) {
        const Dictionary::Entry *e = dict ? dictionary_entry(dict, a->name) : nullptr;
        if (e && !e->child) {
            std::vector<t_atom> value = e->atoms;
            attr_assign(*inst, a, value);
        } else if (const SubAttr *def = instance_subattr(*inst, a, sym_default)) {
            if (a->set || field_is_unset(*inst, *a)) {
                std::vector<t_atom> value = def->value;
                attr_assign(*inst, a, value);
            }
        }
    }
    return RESULT_OK;
}

void jbox_processlegacydefaults(t_box *b, t_dictionary *d, long flags)
{
    (void)flags;
    Instance *inst = find_instance(b);
    Dictionary *dict = d ? find_dictionary(d) : nullptr;
    if (!inst || (d && !dict))
        return;
    t_hashtab *table = class_extra_lookup(inst->cls, host().common.sym_legacydefaults);
    if (!table)
        return;
    std::vector<std::pair<t_symbol *, void *>> entries = table->entries;
    for (const auto &entry : entries) {
        if (dict && dictionary_entry(dict, entry.first))
            continue;
        Attr *a = class_attr(inst->cls, entry.first);
        if (!a)
            continue;
        if (const SubAttr *legacy = instance_subattr(*inst, a, host().common.sym_legacydefault)) {
            std::vector<t_atom> value = legacy->value;
            attr_assign(*inst, a, value);
        }
    }
}

// ---- run-time calls against one instance -----------------------------------------

t_result object_attr_setdisabled(t_object *x, t_symbol *name, long flag)
{
    Instance *inst;
    Attr *a = lookup(x, name, inst);
    if (!a)
        return RESULT_NOT_FOUND;
    // A box without a view of the attribute has it enabled: enabling it
    // again needs none (every box enables some of its attributes when made).
    if (flag != 0 || inst->views.count(a))
        attr_view(*inst, a).disabled = flag != 0;
    if (has_sink()) {
        pello::Event e = event(pello::Event::Kind::attr_disabled, x);
        e.text = name->name;
        e.value = flag != 0;
        emit(std::move(e));
    }
    return RESULT_OK;
}

t_result object_attr_touch(t_object *x, t_symbol *name)
{
    Instance *inst;
    if (!lookup(x, name, inst))
        return RESULT_NOT_FOUND;
    report(pello::Event::Kind::attr_touched, x, name->name);
    return RESULT_OK;
}

t_result object_attr_setvalueof(t_object *x, t_symbol *name, long ac, t_atom *av)
{
    Instance *inst;
    Attr *a = lookup(x, name, inst);
    if (!a)
        return RESULT_NOT_FOUND;
    if (ac < 0 || (ac > 0 && !av))
        return RESULT_INVALID_PTR;
    return attr_assign(*inst, a, std::span<const t_atom>(av, static_cast<size_t>(ac)));
}

t_result object_attr_setlong(t_object *x, t_symbol *name, t_atom_long v)
{
    t_atom a{};
    atom_setlong(&a, v);
    return object_attr_setvalueof(x, name, 1, &a);
}

t_result object_attr_getvalueof(t_object *x, t_symbol *name, long *ac, t_atom **av)
{
    Instance *inst;
    Attr *a = lookup(x, name, inst);
    if (!a)
        return RESULT_NOT_FOUND;
    if (!ac || !av)
        return RESULT_INVALID_PTR;
    std::optional<std::vector<t_atom>> value = attr_value(*inst, a);
    if (!value)
        return RESULT_GENERIC;
    return give_atoms(*value, ac, av);
}

t_object *object_attr_get(t_object *x, t_symbol *name)
{
    Instance *inst;
    Attr *a = lookup(x, name, inst);
    return a ? &attr_view(*inst, a).ob : nullptr;
}

t_result object_attr_setparse(t_object *attr, const char *subname, const char *text)
{
    Record *r = find_record(attr);
    if (!r || !subname || !*subname)
        return RESULT_INVALID_PTR;
    t_symbol *name = host().intern(subname);
    if (r->kind == Record::Kind::attribute_view) {
        // This instance's own value; the class's stays as it is.
        AttrView *view = static_cast<AttrView *>(r);
        const SubAttr *base = find_subattr(view->attr->subattrs, name);
        t_symbol *type = base ? base->type : host().common.sym_symbol;
        set_subattr(view->overrides, name, type, parse_subattr(type, text));
        return RESULT_OK;
    }
    if (r->kind == Record::Kind::attribute) {
        Attr *a = static_cast<Attr *>(r);
        const SubAttr *base = find_subattr(a->subattrs, name);
        t_symbol *type = base ? base->type : host().common.sym_symbol;
        set_subattr(a->subattrs, name, type, parse_subattr(type, text));
        return RESULT_OK;
    }
    return RESULT_INVALID_PTR;
}

t_result object_attr_getjrgba(t_object *x, t_symbol *name, t_rgba *c)
{
    if (!c)
        return RESULT_INVALID_PTR;
    Instance *inst;
    Attr *a = lookup(x, name, inst);
    if (!a)
        return RESULT_NOT_FOUND;
    std::optional<std::vector<t_atom>> value = attr_value(*inst, a);
    if (!value || value->size() < 4)
        return RESULT_BAD_ARGUMENT;
    const std::vector<t_atom> &v = *value;
    *c = t_rgba{atom_getfloat(&v[0]), atom_getfloat(&v[1]), atom_getfloat(&v[2]), atom_getfloat(&v[3])};
    return RESULT_OK;
}

t_result object_attr_setjrgba(t_object *x, t_symbol *name, const t_rgba *c)
{
    if (!c)
        return RESULT_INVALID_PTR;
    t_atom rgba[4];
    atom_setfloat(&rgba[0], c->red);
    atom_setfloat(&rgba[1], c->green);
    atom_setfloat(&rgba[2], c->blue);
    atom_setfloat(&rgba[3], c->alpha);
    return object_attr_setvalueof(x, name, 4, rgba);
}
