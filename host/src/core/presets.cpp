// Presets: a box stores its state as message lines to itself while the
// symbol "_preset" is bound to a collector, and recalling a preset sends
// those lines back.
//
// A stored preset is a dictionary with one key a line ("line1", "line2",
// ... in storing order), each holding the class name, the message and its
// arguments. Recall walks the keys in order, whatever they are called.
#include <cstdarg>

#include "internal.hpp"

using namespace pello::detail;
using pello::Event;

namespace {

Collector *bound_collector()
{
    settle_bindings();
    void *thing = host().sym_preset->thing;
    return thing ? find<Collector>(thing, Record::Kind::collector) : nullptr;
}

using PresetInterp = void (*)(t_object *, t_dictionary *, t_dictionary *, double);

}  // namespace

void preset_store(const char *fmt, ...)
{
    Collector *collector = bound_collector();
    if (!collector || !fmt)
        return;
    std::vector<t_atom> line;
    va_list ap;
    va_start(ap, fmt);
    bool ok = true;
    for (const char *p = fmt; *p && ok; ++p) {
        t_atom a{};
        switch (*p) {
        case 'o':
            (void)va_arg(ap, t_object *);  // the line is for the box being stored
            continue;
        case 's':
            atom_setsym(&a, va_arg(ap, t_symbol *));
            break;
        case 'l':
            atom_setlong(&a, va_arg(ap, t_atom_long));
            break;
        case 'f':
            atom_setfloat(&a, va_arg(ap, double));
            break;
        default:
            ok = false;
            continue;
        }
        line.push_back(a);
    }
    va_end(ap);
    if (!ok) {
        report(Event::Kind::error, nullptr, std::string("preset_store: bad format \"") + fmt + "\"");
        return;
    }
    collector->lines.push_back(std::move(line));
}

void preset_executedictionary(t_object *x, t_dictionary *preset)
{
    Instance *inst = find_instance(x);
    Dictionary *d = find_dictionary(preset);
    if (!inst || !d)
        return;
    // Copies: the messages may change the dictionary or the instance's class view.
    std::vector<Dictionary::Entry> lines;
    for (const Dictionary::Entry &e : d->entries)
        if (!e.child)
            lines.push_back(Dictionary::Entry{e.key, e.atoms, nullptr});
    for (const Dictionary::Entry &line : lines) {
        const std::vector<t_atom> &a = line.atoms;
        if (a.size() < 2 || a[0].type != ATOM_SYM || a[1].type != ATOM_SYM) {
            report(Event::Kind::error, x, std::string("preset: line ") + line.key->name + " is not a message");
            continue;
        }
        t_symbol *cls = atom_getsym(&a[0]);
        Instance *now = find_instance(x);
        if (!now)
            return;
        bool ours = cls == now->cls->name;
        for (t_symbol *alias : now->cls->aliases)
            ours = ours || cls == alias;
        if (!ours) {
            report(Event::Kind::error, x,
                   std::string("preset: line ") + line.key->name + " is for " + cls->name + ", not " +
                       now->cls->name->name);
            continue;
        }
        std::string error;
        if (!dispatch(*now, 0, atom_getsym(&a[1]), std::span<const t_atom>(a).subspan(2), &error))
            report(Event::Kind::error, x, std::move(error));
    }
}

namespace pello {

PELLO_EXPORT t_dictionary *store_preset(t_object *box)
{
    Instance *inst = find_instance(box);
    if (!inst)
        return nullptr;
    Host &h = host();
    Collector collector;
    add_object(&collector.ob, &collector);
    void *before = h.sym_preset->thing;
    h.sym_preset->thing = &collector.ob;
    // A box without a "preset" method stores nothing: the preset is empty.
    if (const Method *m = find_method(inst->cls, h.intern("preset")); m && m->form != ARG_PRIVATE)
        dispatch(*inst, 0, m->name, {}, nullptr);
    h.sym_preset->thing = before;
    h.objects.erase(&collector.ob);
    Dictionary *d = new_dictionary();
    int n = 0;
    for (const std::vector<t_atom> &line : collector.lines)
        dictionary_appendatoms(handle(d), h.intern("line" + std::to_string(++n)), static_cast<long>(line.size()),
                               line.data());
    return handle(d);
}

PELLO_EXPORT void recall_preset(t_object *box, t_dictionary *preset) { preset_executedictionary(box, preset); }

PELLO_EXPORT bool interpolate_presets(t_object *box, t_dictionary *a, t_dictionary *b, double position)
{
    Instance *inst = find_instance(box);
    method fn = inst ? private_method(inst->cls, host().intern("presetinterp")) : nullptr;
    if (!fn)
        return false;
    reinterpret_cast<PresetInterp>(fn)(box, a, b, position);
    return true;
}

}  // namespace pello
