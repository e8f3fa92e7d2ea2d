// The host's one state, and the interface the tools use: making and
// freeing boxes, sending them messages, connecting them, and reading what
// an inspector shows.
#include <algorithm>
#include <cmath>

#include "internal.hpp"

using namespace pello::detail;

namespace pello::detail {

// The first call constructs the Host and later calls return that same object, so a reference to it
// stays good for as long as the process runs.
Host &host()
{
    // Made once and never destroyed: plug-ins may call in while the
    // process ends, and everything stays reachable for leak checkers.
    static Host *h = new Host;
    return *h;
}

}  // namespace pello::detail

namespace {

using Constructor = void *(*)(t_symbol *, long, t_atom *);
using Info = void (*)(t_object *, t_object *, long);
using OkSize = long (*)(t_object *, t_boxrect *);
using Assist = void (*)(t_object *, void *, long, long, char *);

// One attribute assignment waiting to be applied: the name without its '@' and the atoms that go
// with it, which may be none.
struct Setting {
    t_symbol *name;
    std::vector<t_atom> value;
};

// Calls the constructor with `saved` as the box's dictionary (the host's
// copy, freed here afterwards), then applies `settings` as attributes.
t_object *construct(t_class *c, std::string_view classname, std::span<const t_atom> args, Dictionary *saved,
                    const std::vector<Setting> &settings, std::string *error)
{
    Host &h = host();
    // Kept and put back after the call because a constructor can itself make a box. The inner
    // construct then leaves the outer box's dictionary in place when it returns.
    t_dictionary *before = h.constructor_dictionary;
    h.constructor_dictionary = saved ? handle(saved) : nullptr;
    // The constructor takes writable atoms, so it works on a copy and args is still intact when it
    // is stored in the instance below.
    AtomBuffer buf(args);
    void *made = reinterpret_cast<Constructor>(c->constructor)(h.intern(classname), buf.size(), buf.data());
    h.constructor_dictionary = before;
    // This comes before the check on the result, so a constructor that fails leaves no copy
    // behind. It goes through free_dictionary because the constructor may have appended the
    // dictionary into another, which then owns it, or registered it, in which case its name must
    // go and a reference still held delays the end.
    if (saved)
        free_dictionary(saved);
    // What the constructor returned is looked up in the object table, so null or a pointer the
    // host does not know counts as a failure.
    Instance *inst = find_instance(made);
    if (!inst) {
        fail(error, std::string(class_name(c)->name) + ": could not make the box");
        return nullptr;
    }
    inst->args.assign(args.begin(), args.end());
    // A setting that fails is reported as an error event and the rest are still tried; the box is
    // returned either way.
    for (const Setting &s : settings) {
        std::string why;
        if (!pello::attr_set(inst->object, s.name, s.value, &why))
            report(pello::Event::Kind::error, inst->object, why);
    }
    return inst->object;
}

// The outlet a cord leaves from, once both of its ends are checked. A
// signal outlet reaches only the inlets that the box declared for signals.
bool cord_ends(t_object *from, long outlet, t_object *to, long inlet, t_outlet *&o, std::string *error)
{
    Instance *source = find_instance(from);
    Instance *target = find_instance(to);
    if (!source || !target)
        return fail(error, "a cord joins two boxes");
    // Written through the reference for connect and disconnect to use; it is null when there is no
    // such outlet.
    o = outlet_at(*source, outlet);
    if (!o)
        return fail(error, std::string(source->cls->name->name) + ": no outlet " + std::to_string(outlet));
    if (!has_inlet(*target, inlet))
        return fail(error, std::string(target->cls->name->name) + ": no inlet " + std::to_string(inlet));
    // Signal inlets are the lowest numbered ones: if the call gives 2, inlets 0 and 1 pass and
    // inlet 2 is refused. A message outlet skips this test.
    if (o->signal && inlet >= pello_private_dsp_inlets(to))
        return fail(error, std::string(target->cls->name->name) + ": inlet " + std::to_string(inlet) +
                               " takes no signal");
    return true;
}

bool is_attribute_word(const t_atom &a)
{
    // The type is tested before the union is read as a symbol. A bare "@" counts as an attribute
    // word here, and new_box turns it down with an error.
    return a.type == ATOM_SYM && a.w.w_sym && a.w.w_sym->name[0] == '@';
}

// A box made through the tools' interface is a step to take back.
t_object *noted(t_object *box)
{
    // A null box, from a construct that failed, passes through without leaving a step.
    if (box)
        undo_note_made(box);
    return box;
}

}  // namespace

namespace pello {

PELLO_EXPORT t_object *new_box(std::string_view classname, std::span<const t_atom> args, std::string *error)
{
    t_class *c = find_class(classname, error);
    if (!c)
        return nullptr;
    Host &h = host();
    // Counts the atoms before the first attribute word; these become the constructor's arguments.
    size_t first = 0;
    while (first < args.size() && !is_attribute_word(args[first]))
        ++first;
    // "@name values..." up to the next "@word".
    std::vector<Setting> settings;
    // The inner loop moves i on to the next attribute word, so this one has no step of its own.
    // For 5 @a 1 2 @b, first is 1 and the settings are a with 1 2 and b with no values.
    for (size_t i = first; i < args.size();) {
        // Here i is always at an attribute word, since it starts at the first one and the inner
        // loop stops at the next, so w_sym can be read without another check.
        const char *name = args[i].w.w_sym->name + 1;
        if (!*name) {
            fail(error, std::string(class_name(c)->name) + ": \"@\" without an attribute name");
            return nullptr;
        }
        Setting s{h.intern(name), {}};
        for (++i; i < args.size() && !is_attribute_word(args[i]); ++i)
            s.value.push_back(args[i]);
        settings.push_back(std::move(s));
    }
    std::span<const t_atom> ctor_args = args.first(first);
    if (!(class_flags(c) & CLASS_FLAG_BOX_DICTIONARY))
        return noted(construct(c, classname, ctor_args, nullptr, settings, error));
    // The dictionary a patcher makes for a box typed in: where it stands,
    // and the attributes typed after it.
    Dictionary *d = new_dictionary();
    // The default goes in first, so a rect typed by the user replaces it under the same key.
    if (Attr *rect = class_attr(c, h.common.sym_patching_rect))
        if (const SubAttr *def = find_subattr(rect->subattrs, h.common.sym_default))
            dictionary_appendatoms(handle(d), rect->name, static_cast<long>(def->value.size()), def->value.data());
    // Appending replaces what a key held, so an attribute typed twice keeps its last value.
    for (const Setting &s : settings)
        dictionary_appendatoms(handle(d), s.name, static_cast<long>(s.value.size()), s.value.data());
    // The settings are passed empty because the class reads them from the dictionary; construct
    // frees d.
    return noted(construct(c, classname, ctor_args, d, {}, error));
}

PELLO_EXPORT t_object *new_box_from_dictionary(std::string_view classname, t_dictionary *saved, std::string *error)
{
    return new_box_from_dictionary(classname, {}, saved, error);
}

PELLO_EXPORT std::vector<t_atom> box_args(t_object *box)
{
    Instance *inst = find_instance(box);
    return inst ? inst->args : std::vector<t_atom>{};
}

PELLO_EXPORT t_object *new_box_from_dictionary(std::string_view classname, std::span<const t_atom> args,
                                               t_dictionary *saved, std::string *error)
{
    t_class *c = find_class(classname, error);
    if (!c)
        return nullptr;
    // Looked up before anything is made, so a bad pointer leaves no half-made box.
    Dictionary *d = find_dictionary(saved);
    if (!d) {
        fail(error, std::string(class_name(c)->name) + ": the saved state is not a dictionary");
        return nullptr;
    }
    // construct frees the dictionary it is given, so it gets a deep copy and the caller keeps
    // saved.
    if (class_flags(c) & CLASS_FLAG_BOX_DICTIONARY)
        return noted(construct(c, classname, args, copy_dictionary(*d), {}, error));
    // A class that does not read a dictionary gets the saved attributes set
    // after it is made.
    std::vector<Setting> settings;
    // Keys that are not attributes of the class, and values that are dictionaries themselves, are
    // passed over without an error.
    for (const Dictionary::Entry &e : d->entries)
        if (!e.child && class_attr(c, e.key))
            settings.push_back(Setting{e.key, e.atoms});
    return noted(construct(c, classname, args, nullptr, settings, error));
}

PELLO_EXPORT void free_box(t_object *box)
{
    // A pointer that is not a live box is ignored. The undo record is told first, while the box
    // can still be read.
    if (find_instance(box)) {
        undo_note_freed(box);
        freeobject(box);
    }
}

PELLO_EXPORT void free_boxes(std::span<t_object *const> boxes)
{
    // Holds back the unbinding of symbols until the whole list is freed, so it is settled once and
    // not for each box. A box listed twice, or freed by an earlier one's destructor, fails the
    // lookup in free_box and is skipped.
    FreeingScope freeing;
    for (t_object *box : boxes)
        free_box(box);
}

PELLO_EXPORT bool send(t_object *box, long inlet, t_symbol *selector, std::span<const t_atom> atoms,
                       std::string *error)
{
    Instance *inst = find_instance(box);
    if (!inst)
        return fail(error, "not a box");
    return dispatch(*inst, inlet, selector, atoms, error);
}

PELLO_EXPORT bool send_to_symbol(t_symbol *name, t_symbol *selector, std::span<const t_atom> atoms,
                                 std::string *error)
{
    if (!name)
        return fail(error, "no name to send to");
    // A symbol may still point at a freed object until this runs, so it must come before thing is
    // read.
    settle_bindings();
    void *thing = name->thing;
    if (!thing)
        return fail(error, std::string(name->name) + ": nothing is bound to it");
    // A box bound to the name gets the message at inlet 0; a bound proxy passes it to its owner at
    // the proxy's own inlet.
    if (Instance *inst = find_instance(thing))
        return dispatch(*inst, 0, selector, atoms, error);
    if (Proxy *p = find<Proxy>(thing, Record::Kind::proxy))
        return dispatch(*p->owner, p->inlet, selector, atoms, error);
    return fail(error, std::string(name->name) + ": what it is bound to takes no messages");
}

PELLO_EXPORT bool connect(t_object *from, long outlet, t_object *to, long inlet, std::string *error)
{
    t_outlet *o = nullptr;
    if (!cord_ends(from, outlet, to, inlet, o, error))
        return false;
    // Only the same target and inlet on this one outlet count as a duplicate; another outlet may
    // feed the same inlet.
    auto same = [to, inlet](const t_outlet::Connection &c) { return c.to == to && c.inlet == inlet; };
    if (std::any_of(o->connections.begin(), o->connections.end(), same))
        return fail(error, "connect: outlet " + std::to_string(outlet) + " is connected to that inlet already");
    o->connections.push_back(t_outlet::Connection{to, inlet});
    // Counts cords per sending box: two cords from one box make 2, and disconnect takes the entry
    // out when the count reaches 0.
    ++find_instance(to)->senders[find_instance(from)];
    ++host().patch_generation;
    undo_note_cord(from, outlet, to, inlet, true);
    return true;
}

PELLO_EXPORT bool disconnect(t_object *from, long outlet, t_object *to, long inlet, std::string *error)
{
    t_outlet *o = nullptr;
    if (!cord_ends(from, outlet, to, inlet, o, error))
        return false;
    auto same = [to, inlet](const t_outlet::Connection &c) { return c.to == to && c.inlet == inlet; };
    // connect refuses duplicates, so at most one connection goes here, which matches the single
    // step down in the senders count below.
    if (!std::erase_if(o->connections, same))
        return fail(error, "disconnect: outlet " + std::to_string(outlet) + " is not connected to that inlet");
    auto &senders = find_instance(to)->senders;
    if (auto it = senders.find(find_instance(from)); it != senders.end() && --it->second == 0)
        senders.erase(it);
    ++host().patch_generation;
    undo_note_cord(from, outlet, to, inlet, false);
    return true;
}

PELLO_EXPORT std::vector<Cord> cords(t_object *box)
{
    std::vector<Cord> out;
    Instance *inst = find_instance(box);
    if (!inst)
        return out;
    long n = static_cast<long>(inst->outlets.size());
    // k is the outlet number that outlet_at counts by, not the place in the vector, so each Cord
    // can be handed back to disconnect as it is.
    for (long k = 0; k < n; ++k)
        for (const t_outlet::Connection &c : outlet_at(*inst, k)->connections)
            out.push_back(Cord{box, k, c.to, c.inlet});
    return out;
}

PELLO_EXPORT long inlet_count(t_object *box)
{
    Instance *inst = find_instance(box);
    if (!inst)
        return 0;
    // Gaps count as inlets: proxies on 1 and 3 give 4. A box without proxies has its one inlet,
    // and something that is not a box has 0.
    long highest = 0;
    for (const auto &p : inst->proxies)
        highest = std::max(highest, p->inlet);
    return highest + 1;
}

PELLO_EXPORT long outlet_count(t_object *box)
{
    Instance *inst = find_instance(box);
    return inst ? static_cast<long>(inst->outlets.size()) : 0;
}

PELLO_EXPORT std::vector<AttrInfo> inspect(t_object *box)
{
    std::vector<AttrInfo> out;
    Instance *inst = find_instance(box);
    if (!inst)
        return out;
    // Runs before any attribute is read, so that what it changes on the box shows in the result.
    // It is the class's own code and may free the box, hence the second lookup.
    if (method info = private_method(inst->cls, host().intern("info"))) {
        reinterpret_cast<Info>(info)(box, nullptr, 0);
        inst = find_instance(box);
        if (!inst)
            return out;
    }
    const t_common_symbols &s = host().common;
    auto text = [&](Attr *a, t_symbol *sub) {
        const SubAttr *v = instance_subattr(*inst, a, sub);
        return v ? plain_text(v->value) : std::string();
    };
    // A copy of the list, because attr_value below can run the class's getters while the loop is
    // going.
    std::vector<Attr *> attrs = class_attrs(inst->cls);
    for (Attr *a : attrs) {
        // The instance's override is asked before the class's value, so one box can hide an
        // attribute that another of its class shows.
        if (subattr_flag(instance_subattr(*inst, a, s.sym_invisible)))
            continue;
        AttrInfo info;
        info.name = a->name->name;
        info.category = text(a, s.sym_category);
        info.label = text(a, s.sym_label);
        info.style = text(a, s.sym_style);
        info.type = a->type && a->type->name ? a->type->name : "";
        info.size = a->size;
        // A getter that yields nothing appears as an empty value; the attribute is still listed.
        info.value = attr_value(*inst, a).value_or(std::vector<t_atom>{});
        info.disabled = attr_disabled(*inst, a);
        info.saved = subattr_flag(instance_subattr(*inst, a, s.sym_save));
        info.invisible = false;
        for (const SubAttr &sub : instance_subattrs(*inst, a))
            info.subattrs.emplace_back(sub.name->name, format_atoms(sub.value));
        out.push_back(std::move(info));
    }
    return out;
}

PELLO_EXPORT std::optional<std::vector<t_atom>> attr_get(t_object *box, t_symbol *name)
{
    Instance *inst = find_instance(box);
    Attr *a = inst && name ? class_attr(inst->cls, name) : nullptr;
    if (!a)
        return std::nullopt;
    return attr_value(*inst, a);
}

PELLO_EXPORT bool attr_set(t_object *box, t_symbol *name, std::span<const t_atom> value, std::string *error)
{
    Instance *inst = find_instance(box);
    if (!inst)
        return fail(error, "not a box");
    // Taken before attr_assign runs the setter and the object's notify method, so the message
    // below does not need inst afterwards.
    const char *cls = inst->cls->name->name;
    Attr *a = name ? class_attr(inst->cls, name) : nullptr;
    if (!a)
        return fail(error, std::string(cls) + ": no attribute " + (name ? name->name : "(null)"));
    if (attr_assign(*inst, a, value) != RESULT_OK)
        return fail(error, std::string(cls) + ": could not set " + name->name);
    return true;
}

PELLO_EXPORT t_boxrect box_rect(t_object *box)
{
    t_boxrect r{0, 0, 0, 0};
    jbox_get_rect_for_view(box, nullptr, &r);
    return r;
}

PELLO_EXPORT t_boxrect resize_box(t_object *box, double width, double height)
{
    t_boxrect now = box_rect(box);
    Instance *inst = find_instance(box);
    // NaN and infinite sizes leave the box as it is and return its present rect.
    if (!inst || !std::isfinite(width) || !std::isfinite(height))
        return now;
    t_boxrect proposed{now.x, now.y, width, height};
    // The class may change any field of the proposal, position included, and all four are stored
    // below.
    if (method oksize = private_method(inst->cls, host().intern("oksize")))
        reinterpret_cast<OkSize>(oksize)(box, &proposed);
    // The class's method may have freed the box, so inst must not be used until this has passed.
    if (!find_instance(box))
        return now;
    if (Attr *rect = class_attr(inst->cls, host().common.sym_patching_rect)) {
        t_atom value[4];
        atom_setfloat(&value[0], proposed.x);
        atom_setfloat(&value[1], proposed.y);
        atom_setfloat(&value[2], proposed.width);
        atom_setfloat(&value[3], proposed.height);
        // Goes through the attribute's setter, so the object is notified as for any other change
        // of its rect.
        attr_assign(*inst, rect, value);
    }
    // Read again, since the setter may have stored something other than the proposal.
    return box_rect(box);
}

PELLO_EXPORT std::string assist(t_object *box, long kind, long index)
{
    Instance *inst = find_instance(box);
    method fn = inst ? private_method(inst->cls, host().intern("assist")) : nullptr;
    if (!fn)
        return {};
    // Zeroed first, so a method that writes nothing gives an empty string.
    char text[ASSIST_TEXT_SIZE] = {};
    reinterpret_cast<Assist>(fn)(box, box, kind, index, text);
    text[ASSIST_TEXT_SIZE - 1] = '\0';
    return text;
}

}  // namespace pello
