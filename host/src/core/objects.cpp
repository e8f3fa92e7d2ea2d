// Object records, boxes, inlets and proxies, outlets, message dispatch and
// notifications.
#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "internal.hpp"

using namespace pello::detail;
using pello::Event;

namespace {

// The handler types that the argument forms imply.
using Fn0 = void (*)(t_object *);
using FnLong = void (*)(t_object *, t_atom_long);
using FnFloat = void (*)(t_object *, double);
using FnSym = void (*)(t_object *, t_symbol *);
using FnMessage = void (*)(t_object *, t_symbol *, long, t_atom *);

// Messages that lead to messages (a box connected to itself, say) stop here.
constexpr int max_depth = 256;

// The stored pointer has no signature of its own, so m.form picks the cast, and a method
// registered with the wrong form would be called with the wrong arguments. The one-argument forms
// read the first atom and ignore the rest: atoms 5 7 sent to an ARG_LONG method pass 5. With no
// atoms they pass 0, 0.0 or sym_nothing.
void call(const Method &m, t_object *x, t_symbol *selector, std::span<const t_atom> atoms)
{
    // Indexing an empty span is undefined, so null stands for "no argument" here.
    const t_atom *first = atoms.empty() ? nullptr : &atoms[0];
    switch (m.form) {
    case ARG_NONE:
        reinterpret_cast<Fn0>(m.fn)(x);
        break;
    case ARG_LONG:
    case ARG_DEFLONG:
        reinterpret_cast<FnLong>(m.fn)(x, first ? atom_getlong(first) : 0);
        break;
    case ARG_FLOAT:
        reinterpret_cast<FnFloat>(m.fn)(x, first ? atom_getfloat(first) : 0.0);
        break;
    case ARG_SYM:
        reinterpret_cast<FnSym>(m.fn)(x, first ? atom_getsym(first) : host().common.sym_nothing);
        break;
    case ARG_MESSAGE: {
        // The handler takes a non-const t_atom *, while the span is const, so the atoms go through
        // a buffer that lives until the handler returns.
        AtomBuffer buf(atoms);
        reinterpret_cast<FnMessage>(m.fn)(x, selector, buf.size(), buf.data());
        break;
    }
    default:
        break;  // the private form is never called from a message
    }
}

// Treats a private entry as absent, so that the fallbacks in deliver can go on to their next
// candidate.
const Method *public_method(t_class *c, t_symbol *name)
{
    const Method *m = find_method(c, name);
    return m && m->form != ARG_PRIVATE ? m : nullptr;
}

// Tries an exact method first. An int or float then tries the other number type, list and
// anything, in that order. After that comes an attribute of the selector's name, and last
// anything. Each branch returns straight after its call, because the handler may have freed inst.
bool deliver(Instance &inst, t_symbol *selector, std::span<const t_atom> atoms, std::string *error)
{
    const t_common_symbols &c = host().common;
    t_class *cls = inst.cls;
    t_object *x = inst.object;
    auto no_method = [&] { return fail(error, std::string(cls->name->name) + ": no method for " + selector->name); };
    if (const Method *m = find_method(cls, selector)) {
        // A private match ends the search with an error; it does not fall through to an anything
        // method.
        if (m->form == ARG_PRIVATE)
            return no_method();  // the host's own entry points are not messages
        call(*m, x, selector, atoms);
        return true;
    }
    if (selector == c.sym_int || selector == c.sym_float) {
        t_symbol *other = selector == c.sym_int ? c.sym_float : c.sym_int;
        // The handler gets the name it was found under, not the selector that was sent: a float
        // 2.5 to a class that has list but neither number method arrives as list with the one atom
        // 2.5. An anything method gets the original selector instead.
        for (t_symbol *name : {other, c.sym_list}) {
            if (const Method *m = public_method(cls, name)) {
                call(*m, x, name, atoms);
                return true;
            }
        }
        // For a number, anything is tried before the attribute lookup below; for other selectors
        // the attribute comes first.
        if (const Method *m = public_method(cls, c.sym_anything)) {
            call(*m, x, selector, atoms);
            return true;
        }
    }
    if (Attr *a = class_attr(cls, selector)) {
        attr_assign(inst, a, atoms);
        return true;
    }
    if (const Method *m = public_method(cls, c.sym_anything)) {
        call(*m, x, selector, atoms);
        return true;
    }
    return no_method();
}

void remove_proxy(Proxy *p)
{
    // Puts off the symbol sweep until p is gone. When free_instance is the caller, its own scope
    // is still open and the sweep waits for that one.
    FreeingScope freeing;
    Instance *inst = p->owner;
    host().objects.erase(&p->ob);
    host().unbinding.push_back(&p->ob);
    // The owner's vector holds the proxy, so this destroys it and p dangles from here on. The map
    // entry and the queued address had to be dealt with first.
    std::erase_if(inst->proxies, [p](const auto &owned) { return owned.get() == p; });
}

t_outlet *new_outlet(t_object *x, bool signal = false)
{
    Instance *inst = find_instance(x);
    if (!inst)
        return nullptr;
    // The instance owns the outlet through a unique_ptr, so the pointer handed out stays good when
    // the vector grows, and ends with the box.
    auto o = std::make_unique<t_outlet>();
    o->owner = inst;
    // Counts from 0 in order of creation; the outlet numbers used in events and by outlet_at run
    // the other way.
    o->position = inst->outlets.size();
    o->signal = signal;
    inst->outlets.push_back(std::move(o));
    return inst->outlets.back().get();
}

// Tells the sink first, then delivers to each connection in turn, with each receiver's handler
// finishing before the next begins. A refused message becomes an error report against the receiver
// and does not stop the others.
void send_out(t_outlet *o, t_symbol *selector, std::span<const t_atom> atoms)
{
    if (o->signal)
        return;  // a signal outlet carries sound only
    Instance *owner = o->owner;
    t_object *from = owner->object;
    if (has_sink()) {
        Event e = event(Event::Kind::outlet, from);
        // Turns creation order into the outlet number: of three outlets, the first made has
        // position 0 and becomes 3 - 1 - 0 = 2, and the last made becomes 0.
        e.outlet = static_cast<long>(owner->outlets.size() - 1 - o->position);
        e.selector = selector;
        e.atoms.assign(atoms.begin(), atoms.end());
        emit(std::move(e));
    }
    // By index: a receiver may connect more boxes, or free this one.
    for (size_t i = 0; i < o->connections.size(); ++i) {
        // A copy, since the handler may change the connections vector and leave a reference into
        // it dangling.
        t_outlet::Connection to = o->connections[i];
        Instance *target = find_instance(to.to);
        if (target && !target->dying) {
            std::string error;
            if (!dispatch(*target, to.inlet, selector, atoms, &error))
                report(Event::Kind::error, to.to, std::move(error));
        }
        // The outlet belongs to the sender, so if the sender was freed, even the loop condition
        // would read freed memory. The owner pointer is compared here, not followed.
        if (find_instance(from) != owner)
            return;
    }
}

// Gives null for an object whose class did not go through jbox_initclass, which is how the jbox
// functions below come to ignore such objects.
Instance *box_instance(const void *b)
{
    Instance *inst = find_instance(b);
    return inst && inst->cls->box ? inst : nullptr;
}

}  // namespace

namespace pello::detail {

// A plug-in binds a symbol by writing its `thing`, so only a look at every
// symbol finds the ones that still name a freed object: one look when a
// box goes (with the inlets its destructor frees), or when a batch of them
// has gone. Until then, nothing new is made (it could take a freed
// object's address) and nothing is delivered without that look first.
void settle_bindings()
{
    Host &h = host();
    if (h.unbinding.empty())
        return;
    // Sorted once, so that each bound symbol costs a binary search instead of a pass over the
    // whole list. The objects may already be freed: their addresses are compared, not followed.
    std::sort(h.unbinding.begin(), h.unbinding.end());
    for (auto &entry : h.symbols)
        if (entry.second.thing && std::binary_search(h.unbinding.begin(), h.unbinding.end(), entry.second.thing))
            entry.second.thing = nullptr;
    h.unbinding.clear();
}

// Scopes nest by counting, and the last one out does the sweep. Freeing a box with three proxies
// takes the count to 1, then to 2 and back three times, then to 0, so the symbols are walked once
// instead of four times.
FreeingScope::FreeingScope() { ++host().freeing; }

FreeingScope::~FreeingScope()
{
    if (--host().freeing == 0)
        settle_bindings();
}

void add_object(t_object *ob, Record *r)
{
    // Runs even while a FreeingScope is open. If the new object's address stayed in the queue, a
    // later sweep would clear symbols bound to the new object.
    settle_bindings();
    ob->host = r;
    host().objects[ob] = r;
}

// Searches by address without reading through ob, so a pointer the host does not know gives null.
// The const_cast is there only to match the key type.
Record *find_record(const void *ob)
{
    if (!ob)
        return nullptr;
    Host &h = host();
    auto it = h.objects.find(static_cast<t_object *>(const_cast<void *>(ob)));
    return it == h.objects.end() ? nullptr : it->second;
}

Instance *find_instance(const void *ob) { return find<Instance>(ob, Record::Kind::instance); }

bool has_inlet(const Instance &inst, long inlet)
{
    // Inlet 0 is the box itself and needs no proxy. The others exist only if a proxy was made with
    // that number, so there can be gaps: with proxies 1 and 3, inlet 2 is refused.
    if (inlet == 0)
        return true;
    return std::any_of(inst.proxies.begin(), inst.proxies.end(),
                       [inlet](const auto &p) { return p->inlet == inlet; });
}

t_outlet *outlet_at(Instance &inst, long n)
{
    // The reverse of the numbering in send_out: with three outlets, n = 0 gives index 2 and n = 2
    // gives index 0.
    long count = static_cast<long>(inst.outlets.size());
    if (n < 0 || n >= count)
        return nullptr;
    return inst.outlets[static_cast<size_t>(count - 1 - n)].get();
}

// Checks the selector, the inlet and the depth, then publishes the inlet number in the box's cell
// while the handler runs, where proxy_getinlet reads it. False means the message was not taken.
bool dispatch(Instance &inst, long inlet, t_symbol *selector, std::span<const t_atom> atoms, std::string *error)
{
    settle_bindings();
    Host &h = host();
    t_class *cls = inst.cls;
    if (!selector)
        return fail(error, std::string(cls->name->name) + ": a message needs a selector");
    if (!has_inlet(inst, inlet))
        return fail(error, std::string(cls->name->name) + ": no inlet " + std::to_string(inlet));
    // The depth is shared by the whole host, so a loop through several boxes is caught too. 256
    // dispatches may be open at once; the next is refused, send_out reports it, and the chain
    // unwinds.
    if (h.dispatch_depth >= max_depth)
        return fail(error, std::string(cls->name->name) + ": messages nest too deeply (is there a loop?)");
    // Object and cell are kept in locals because inst may no longer exist after deliver.
    t_object *x = inst.object;
    int32_t *cell = inst.cell;
    // Messages can come back to the same box: if a handler running for inlet 2 causes a message to
    // inlet 0, the cell goes 2, 0 and back to 2, so the rest of the outer handler still reads 2.
    int32_t saved = cell ? *cell : 0;
    // has_inlet bounds the inlet to a proxy's number, which fits the cell.
    if (cell)
        *cell = static_cast<int32_t>(inlet);
    ++h.dispatch_depth;
    bool taken = deliver(inst, selector, atoms, error);
    --h.dispatch_depth;
    // The handler may have freed the box, and the cell may lie in the box's own memory, so it is
    // written only if the same instance is still registered.
    if (cell && find_instance(x) == &inst)
        *cell = saved;
    return taken;
}

void free_instance(Instance *inst)
{
    if (inst->dying)
        return;
    // Set before the destructor runs, so that a destructor that frees its own object returns at
    // once. It also makes send_out skip this box and keeps it from joining the audio chain. The
    // record stays registered meanwhile, so the destructor can still use its inlets, outlets and
    // box state.
    inst->dying = true;
    FreeingScope freeing;
    Host &h = host();
    t_object *x = inst->object;
    if (inst->cls->destructor)
        reinterpret_cast<Fn0>(inst->cls->destructor)(x);
    // What the destructor left behind goes with the record.
    if (inst->dsp_inlets >= 0) {
        // dsp_place is a valid position only while dsp_inlets is 0 or more; -1 means "not in the
        // chain".
        h.dsp_chain.erase(inst->dsp_place);
        inst->dsp_inlets = -1;
    }
    // remove_proxy shrinks this vector, so the loop takes the last one until none is left instead
    // of iterating.
    while (!inst->proxies.empty())
        remove_proxy(inst->proxies.back().get());
    for (auto &[attr, view] : inst->views)
        h.objects.erase(&view->ob);
    if (inst->view)
        h.objects.erase(&inst->view->ob);
    // Cords into the box, then the boxes its own cords reach forget it.
    for (auto &[sender, count] : inst->senders)
        for (auto &o : sender->outlets)
            std::erase_if(o->connections, [x](const auto &c) { return c.to == x; });
    // erase drops the whole entry whatever its count: with two cords to one target, the first pass
    // removes it and the second finds nothing to do.
    for (auto &o : inst->outlets)
        for (const t_outlet::Connection &c : o->connections)
            if (Instance *target = find_instance(c.to))
                target->senders.erase(inst);
    ++h.patch_generation;
    // The lookup entry goes before the memory, and x is queued for the sweep that runs when the
    // scope closes.
    h.objects.erase(x);
    h.unbinding.push_back(x);
    h.instances.erase(inst->place);
    // x came from calloc and the instance from new, so each goes back its own way.
    std::free(x);
    delete inst;
}

}  // namespace pello::detail

// ---- objects ------------------------------------------------------------------

void *object_alloc(t_class *c)
{
    if (!valid_class(c))
        return nullptr;
    // The block starts out zeroed, and the class size has to cover the t_object header that
    // add_object writes to.
    auto *x = static_cast<t_object *>(std::calloc(1, static_cast<size_t>(c->size)));
    if (!x)
        return nullptr;
    auto *inst = new Instance;
    inst->object = x;
    inst->cls = c;
    add_object(x, inst);
    Host &h = host();
    // Keeps the position so that free_instance can erase without a search. Adding at the end keeps
    // the instances in order of creation.
    inst->place = h.instances.insert(h.instances.end(), inst);
    return x;
}

// The record's kind decides how the object is freed, since only instances have a destructor to run
// and cords to cut.
void freeobject(t_object *x)
{
    Record *r = find_record(x);
    if (!r)
        return;  // not the host's, or already freed
    switch (r->kind) {
    case Record::Kind::instance:
        free_instance(static_cast<Instance *>(r));
        break;
    case Record::Kind::proxy:
        remove_proxy(static_cast<Proxy *>(r));
        break;
    case Record::Kind::dictionary:
        free_dictionary(static_cast<Dictionary *>(r));
        break;
    case Record::Kind::drawing:
        free_drawing(r);
        break;
    default:
        break;  // attributes, method entries and collectors belong to the host
    }
}

t_symbol *object_classname(t_object *x)
{
    Host &h = host();
    Record *r = find_record(x);
    if (!r)
        return h.common.sym_nothing;
    switch (r->kind) {
    case Record::Kind::instance:
        return static_cast<Instance *>(r)->cls->name;
    case Record::Kind::dictionary:
        return h.common.sym_dictionary;
    case Record::Kind::proxy:
        return h.intern("proxy");
    default:
        return h.common.sym_nothing;
    }
}

t_result object_notify(t_object *x, t_symbol *msg, void *data)
{
    (void)data;
    if (!x || !msg)
        return RESULT_INVALID_PTR;
    // Only the message's name goes into the event; data is dropped.
    report(Event::Kind::notify, x, msg->name);
    return RESULT_OK;
}

t_result object_addattr_parse(t_object *x, const char *name, const char *type, long flags, const char *text)
{
    (void)flags;
    // x has to be a method entry here, not a box: the parsed text becomes an attribute of that
    // entry.
    MethodEntry *e = find<MethodEntry>(x, Record::Kind::method_entry);
    if (!e || !name || !*name || !type)
        return RESULT_INVALID_PTR;
    t_symbol *t = host().intern(type);
    set_subattr(e->attrs, host().intern(name), t, parse_subattr(t, text));
    return RESULT_OK;
}

t_dictionary *object_dictionaryarg(long ac, t_atom *av)
{
    (void)ac;
    (void)av;
    return host().constructor_dictionary;
}

// ---- inlets and outlets -----------------------------------------------------------

t_object *proxy_new(t_object *x, long n, int32_t *cell)
{
    Instance *inst = find_instance(x);
    // Inlet 0 is the box itself, the upper limit is what the int32_t cell can hold, and a number
    // already in use gives null.
    if (!inst || n < 1 || n > INT32_MAX || has_inlet(*inst, n))
        return nullptr;
    auto p = std::make_unique<Proxy>();
    p->owner = inst;
    p->inlet = n;
    add_object(&p->ob, p.get());
    // One cell serves all of a box's inlets, so a later non-null cell replaces the earlier one.
    if (cell)
        inst->cell = cell;
    // The move hands over ownership but leaves the proxy where it is, so the address registered
    // above stays right.
    inst->proxies.push_back(std::move(p));
    return &inst->proxies.back()->ob;
}

// A proxy answers with its fixed number. A box answers with the inlet of the message being
// handled, as dispatch left it in the cell, or 0 if it has no cell.
long proxy_getinlet(t_object *x)
{
    if (Proxy *p = find<Proxy>(x, Record::Kind::proxy))
        return p->inlet;
    Instance *inst = find_instance(x);
    return inst && inst->cell ? *inst->cell : 0;
}

t_outlet *listout(t_object *x) { return new_outlet(x); }
t_outlet *floatout(t_object *x) { return new_outlet(x); }
t_outlet *intout(t_object *x) { return new_outlet(x); }

void outlet_list(t_outlet *o, t_symbol *s, short ac, t_atom *av)
{
    // A negative count must stop here, as the cast to size_t would make it huge. A null av is fine
    // when ac is 0.
    if (!o || ac < 0 || (ac > 0 && !av))
        return;
    send_out(o, s ? s : host().common.sym_list, std::span<const t_atom>(av, static_cast<size_t>(ac)));
}

void outlet_float(t_outlet *o, double v)
{
    if (!o)
        return;
    // The atom can live on the stack, because send_out delivers before it returns and the event
    // takes its own copy.
    t_atom a{};
    atom_setfloat(&a, v);
    send_out(o, host().common.sym_float, std::span<const t_atom>(&a, 1));
}

void outlet_int(t_outlet *o, t_atom_long v)
{
    if (!o)
        return;
    t_atom a{};
    atom_setlong(&a, v);
    send_out(o, host().common.sym_int, std::span<const t_atom>(&a, 1));
}

// ---- boxes ------------------------------------------------------------------------

void jbox_initclass(t_class *c, long options)
{
    // The box flag also makes a second call do nothing, so the attributes are not added twice.
    if (!valid_class(c) || c->box)
        return;
    (void)options;  // this host draws every box alike
    c->box = true;
    Host &h = host();
    const t_common_symbols &s = h.common;
    // The offset is counted from the start of BoxState, not from the plug-in's own struct; the box
    // storage set below marks that.
    struct Row {
        const char *name;
        t_symbol *type;
        long size;
        size_t offset;
        const char *deflt;  // null: none
        const char *label;
    };
    const Row rows[] = {
        {"patching_rect", s.sym_float64, 4, offsetof(BoxState, rect), "0. 0. 100. 100.", "Patching Rectangle"},
        {"fontname", s.sym_symbol, 1, offsetof(BoxState, fontname), "Arial", "Font Name"},
        {"fontsize", s.sym_float64, 1, offsetof(BoxState, fontsize), "12.", "Font Size"},
        {"fontface", s.sym_long, 1, offsetof(BoxState, fontface), "0", "Font Style"},
        {"style", s.sym_symbol, 1, offsetof(BoxState, style), nullptr, "Style"},
        {"valuepopup", s.sym_long, 1, offsetof(BoxState, valuepopup), nullptr, "Value Popup"},
        {"valuepopuplabel", s.sym_long, 1, offsetof(BoxState, valuepopuplabel), nullptr, "Value Popup Label"},
    };
    for (const Row &row : rows) {
        Attr *a = make_attr(row.name, row.type, row.size, 0, nullptr, nullptr, 0, static_cast<long>(row.offset),
                            row.size > 1);
        a->storage = Attr::Storage::box;
        add_class_attr(c, a);
        // The text is parsed as the row's type, so "0. 0. 100. 100." supplies the four numbers of
        // the rectangle. A row with no text gets no default.
        if (row.deflt)
            set_subattr(a->subattrs, s.sym_default, row.type, parse_subattr(row.type, row.deflt));
        t_atom label{};
        atom_setsym(&label, h.intern(row.label));
        set_subattr(a->subattrs, s.sym_label, s.sym_symbol, {label});
    }
}

t_result jbox_new(t_box *b, long options, long ac, t_atom *av)
{
    (void)ac;
    (void)av;
    Instance *inst = box_instance(b);
    if (!inst)
        return RESULT_INVALID_PTR;
    (void)options;
    // Clears the state before the attributes are filled in, so a repeated call starts afresh. The
    // box is then made but not ready until jbox_ready.
    inst->box = BoxState{};
    init_box_attrs(*inst);
    inst->box_made = true;
    inst->box_ready = false;
    return RESULT_OK;
}

void jbox_ready(t_box *b)
{
    // Copies box_made instead of setting true, so a call before jbox_new or after jbox_free leaves
    // the box not ready.
    if (Instance *inst = box_instance(b))
        inst->box_ready = inst->box_made;
}

// Drops the box state only; the instance stays registered until free_instance has finished with
// it.
void jbox_free(t_box *b)
{
    if (Instance *inst = box_instance(b)) {
        inst->box = BoxState{};
        inst->box_made = false;
        inst->box_ready = false;
    }
}

void jbox_redraw(t_box *b)
{
    Instance *inst = box_instance(b);
    if (!inst)
        return;
    inst->dirty = true;
    report(Event::Kind::redraw, &b->ob, {});
}

t_result jbox_notify(t_object *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    (void)s;
    (void)sender;
    Instance *inst = box_instance(x);
    if (!inst)
        return RESULT_INVALID_PTR;
    // For this message data is the attribute that changed. The box is redrawn only if the
    // attribute's paint flag is set as seen by this instance; other messages are accepted without
    // effect.
    if (msg == host().sym_attr_modified) {
        Attr *a = find_attr(data);
        if (a && subattr_flag(instance_subattr(*inst, a, host().common.sym_paint)))
            jbox_redraw(reinterpret_cast<t_box *>(x));
    }
    return RESULT_OK;
}

t_symbol *jbox_get_fontname(t_object *b)
{
    Instance *inst = box_instance(b);
    return inst && inst->box.fontname ? inst->box.fontname : host().intern("Arial");
}

double jbox_get_fontsize(t_object *b)
{
    Instance *inst = box_instance(b);
    // The fallback is the same size as the class default in jbox_initclass.
    return inst ? inst->box.fontsize : 12.0;
}

long jbox_get_font_weight(t_object *b)
{
    Instance *inst = box_instance(b);
    // The lowest bit of fontface is weight and the next is slant, so a fontface of 3 gives 1 from
    // both functions.
    return inst && (inst->box.fontface & 1) ? 1 : 0;
}

long jbox_get_font_slant(t_object *b)
{
    Instance *inst = box_instance(b);
    return inst && (inst->box.fontface & 2) ? 1 : 0;
}

void jbox_get_rect_for_view(t_object *b, t_object *view, t_boxrect *rect)
{
    (void)view;  // a box has one rectangle here, whatever the view
    if (!rect)
        return;
    Instance *inst = box_instance(b);
    *rect = inst ? t_boxrect{inst->box.rect[0], inst->box.rect[1], inst->box.rect[2], inst->box.rect[3]}
                 : t_boxrect{0, 0, 0, 0};
}

void inspector_open(t_object *x, t_object *view, long flags)
{
    // There is no window to open in this host: the tools read what an
    // inspector would show with pello::inspect.
    (void)x;
    (void)view;
    (void)flags;
}

// ---- the audio chain, for the audio library ---------------------------------------------

method pello_private_find_method(t_object *box, t_symbol *name)
{
    Instance *inst = find_instance(box);
    return inst ? private_method(inst->cls, name) : nullptr;
}

bool pello_private_dsp_attach(t_object *box, long signal_inlets)
{
    Instance *inst = find_instance(box);
    if (!inst || inst->dying || signal_inlets < 0)
        return false;
    Host &h = host();
    // Attaching again keeps the box's place in the chain and changes only its inlet count. A
    // second insert would leave an entry that dsp_place no longer reaches.
    if (inst->dsp_inlets < 0)
        inst->dsp_place = h.dsp_chain.insert(h.dsp_chain.end(), inst);
    inst->dsp_inlets = signal_inlets;
    ++h.patch_generation;
    return true;
}

void pello_private_dsp_detach(t_object *box)
{
    Instance *inst = find_instance(box);
    // A box outside the chain has no valid dsp_place, and returning here also leaves the patch
    // generation unchanged.
    if (!inst || inst->dsp_inlets < 0)
        return;
    host().dsp_chain.erase(inst->dsp_place);
    inst->dsp_inlets = -1;
    ++host().patch_generation;
}

std::vector<t_object *> pello_private_dsp_boxes()
{
    // The boxes come in the order they were attached; one that was detached and attached again is
    // at the end.
    std::vector<t_object *> out;
    for (const Instance *inst : host().dsp_chain)
        out.push_back(inst->object);
    return out;
}

PelloAudio &pello_private_audio() { return host().audio; }

long pello_private_dsp_inlets(t_object *box)
{
    Instance *inst = find_instance(box);
    // -1 means unknown or not in the chain, while 0 is a box in the chain without signal inlets.
    return inst ? inst->dsp_inlets : -1;
}

t_outlet *pello_private_signal_outlet(t_object *box)
{
    // Signal and message outlets share one vector, so a signal outlet also shifts the outlet
    // numbers of those made before it.
    t_outlet *o = box_instance(box) ? new_outlet(box, true) : nullptr;
    if (o)
        ++host().patch_generation;
    return o;
}

long pello_private_signal_outlets(t_object *box)
{
    Instance *inst = find_instance(box);
    if (!inst)
        return 0;
    return static_cast<long>(std::count_if(inst->outlets.begin(), inst->outlets.end(),
                                           [](const auto &o) { return o->signal; }));
}

std::vector<PelloSignalCord> pello_private_signal_cords()
{
    std::vector<PelloSignalCord> out;
    for (Instance *inst : host().instances) {
        long index = 0;
        // Goes backwards so that the last signal outlet made is 0. Message outlets are not
        // counted: for a signal, a message and a signal outlet made in that order, the last gets 0
        // and the first gets 1, although outlet_at knows the first as 2.
        for (auto it = inst->outlets.rbegin(); it != inst->outlets.rend(); ++it) {
            if (!(*it)->signal)
                continue;
            for (const t_outlet::Connection &c : (*it)->connections)
                out.push_back(PelloSignalCord{inst->object, index, c.to, c.inlet});
            ++index;
        }
    }
    return out;
}

// Moves on when a box is freed, attached or detached or gains a signal outlet, so a caller can
// compare it with an earlier reading to see that the patch has changed.
long pello_private_patch_generation() { return host().patch_generation; }
