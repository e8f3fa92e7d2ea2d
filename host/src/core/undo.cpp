// Undo and redo: the steps a person could take back, each what one action
// changed of the boxes, their making and freeing, and the cords.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

#include "core/internal.hpp"

using namespace pello::detail;

namespace pello {

namespace {

using Atoms = std::vector<t_atom>;
using StateFn = void (*)(t_object *, t_dictionary *);

bool same_atom(const t_atom &a, const t_atom &b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case ATOM_LONG: return a.w.w_long == b.w.w_long;
    case ATOM_FLOAT: return std::memcmp(&a.w.w_float, &b.w.w_float, sizeof(double)) == 0;
    case ATOM_SYM: return a.w.w_sym == b.w.w_sym;
    case ATOM_NOTHING: return true;
    default: return std::memcmp(&a.w, &b.w, sizeof a.w) == 0;
    }
}

bool same_atoms(const Atoms &a, const Atoms &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_atom);
}

struct Keyed {
    t_symbol *key;
    Atoms atoms;
};

bool same_keyed(const std::vector<Keyed> &a, const std::vector<Keyed> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Keyed &x, const Keyed &y) {
               return x.key == y.key && same_atoms(x.atoms, y.atoms);
           });
}

// What a step keeps of one box: its saved attributes, in definition order,
// what its class's "undostate" wrote, and what its "undoalong" wrote, which
// a step gives back but which alone makes no step.
struct State {
    std::vector<Keyed> attrs;
    std::vector<Keyed> own;
    std::vector<Keyed> along;
    bool operator==(const State &o) const { return same_keyed(attrs, o.attrs) && same_keyed(own, o.own); }
};

struct DictionaryFree {
    void operator()(t_dictionary *d) const { freeobject(reinterpret_cast<t_object *>(d)); }
};
using DictionaryPtr = std::unique_ptr<t_dictionary, DictionaryFree>;

// Boxes are named by a number of the undo's own, so that a box freed and
// made again is the same box to every step, and an address a later box
// happens to reuse is not.
using BoxId = long;

struct Link {
    BoxId from;
    long outlet;
    BoxId to;
    long inlet;
};

// A box as it can be made again: its class, arguments, saved dictionary,
// state and the cords into and out of it.
struct Kept {
    std::string classname;
    Atoms args;
    DictionaryPtr saved;
    State state;
    std::vector<Link> links;
};

struct Change {
    enum class Kind { state, made, freed, connected, cut } kind;
    BoxId box = 0;
    State before, after;          // state
    std::shared_ptr<Kept> kept;   // made (filled when undone), freed
    Link link{};                  // connected, cut
};

struct Step {
    std::vector<Change> changes;
    std::string burst;  // the burst it is, or empty
    BoxId burst_box = 0;
    long ended = 0;     // the host's clock when it closed
};

// A burst joins the step before it when it comes less than this after.
constexpr long burst_gap_ms = 500;

struct Undo {
    bool on = false;
    bool replaying = false;  // undo or redo is making, freeing and restoring
    int depth = 0;
    bool pressed = false;  // a press holds an action open until its release
    Step open;
    bool joins = false;    // the open action joins the newest step
    std::vector<std::pair<BoxId, State>> watched;  // the boxes of the open action, as they were
    std::deque<Step> done, undone;
    BoxId next_id = 1;
    std::unordered_map<t_object *, BoxId> ids;
    std::unordered_map<BoxId, t_object *> boxes;
    BoxReplaced replaced;
};

Undo &undo_state()
{
    static Undo u;
    return u;
}

BoxId id_of(t_object *box)
{
    Undo &u = undo_state();
    auto [it, fresh] = u.ids.try_emplace(box, u.next_id);
    if (fresh)
        u.boxes[u.next_id++] = box;
    return it->second;
}

// The box a step names, or null when it is not alive.
t_object *box_of(BoxId id)
{
    Undo &u = undo_state();
    auto it = u.boxes.find(id);
    if (it == u.boxes.end() || !find_instance(it->second))
        return nullptr;
    auto named = u.ids.find(it->second);
    return named != u.ids.end() && named->second == id ? it->second : nullptr;
}

void forget_box(t_object *box)
{
    Undo &u = undo_state();
    // The id keeps the address, to tell whoever listens which box came back.
    u.ids.erase(box);
}

State state_of(t_object *box)
{
    State s;
    Instance *inst = find_instance(box);
    if (!inst)
        return s;
    Host &h = host();
    for (Attr *a : class_attrs(inst->cls)) {
        if (a->name != h.common.sym_patching_rect && !subattr_flag(instance_subattr(*inst, a, h.common.sym_save)))
            continue;
        if (std::optional<Atoms> value = attr_value(*inst, a))
            s.attrs.push_back(Keyed{a->name, std::move(*value)});
    }
    auto written = [&](const char *name, std::vector<Keyed> &into) {
        method fn = private_method(inst->cls, h.intern(name));
        if (!fn)
            return;
        Dictionary *d = new_dictionary();
        reinterpret_cast<StateFn>(fn)(box, handle(d));
        for (Dictionary::Entry &e : d->entries)
            if (!e.child)
                into.push_back(Keyed{e.key, std::move(e.atoms)});
        freeobject(reinterpret_cast<t_object *>(handle(d)));
    };
    written("undostate", s.own);
    written("undoalong", s.along);
    return s;
}

// The attributes that differ, set as the inspector sets them, then the
// class's own state, which the box sends on.
void restore(t_object *box, const State &s)
{
    for (const Keyed &k : s.attrs) {
        std::optional<Atoms> now = attr_get(box, k.key);
        if (!now || !same_atoms(*now, k.atoms))
            attr_set(box, k.key, k.atoms);
        if (!find_instance(box))
            return;
    }
    Instance *inst = find_instance(box);
    method fn = inst ? private_method(inst->cls, host().intern("undorestore")) : nullptr;
    if (!fn || s.own.empty())
        return;
    Dictionary *d = new_dictionary();
    for (const std::vector<Keyed> *part : {&s.own, &s.along})
        for (const Keyed &k : *part)
            dictionary_appendatoms(handle(d), k.key, static_cast<long>(k.atoms.size()), k.atoms.data());
    reinterpret_cast<StateFn>(fn)(box, handle(d));
    freeobject(reinterpret_cast<t_object *>(handle(d)));
}

std::vector<Link> links_of(t_object *box)
{
    std::vector<Link> links;
    Instance *inst = find_instance(box);
    if (!inst)
        return links;
    auto add = [&links](const Cord &c) { links.push_back(Link{id_of(c.from), c.outlet, id_of(c.to), c.inlet}); };
    for (const Cord &c : cords(box))
        add(c);
    for (const auto &[sender, count] : inst->senders)
        for (const Cord &c : cords(sender->object))
            if (c.to == box && c.from != box)
                add(c);
    return links;
}

std::shared_ptr<Kept> keep(t_object *box)
{
    Instance *inst = find_instance(box);
    auto k = std::make_shared<Kept>();
    k->classname = inst->cls->name->name;
    k->args = inst->args;
    k->saved.reset(saved_dictionary(box));
    k->state = state_of(box);
    k->links = links_of(box);
    return k;
}

void tell(t_object *was, t_object *now)
{
    // A copy: the listener may set another.
    if (BoxReplaced replaced = undo_state().replaced)
        replaced(was, now);
}

void take_away(BoxId id, Change &c)
{
    t_object *box = box_of(id);
    if (!box)
        return;
    c.kept = keep(box);
    forget_box(box);
    freeobject(box);
    tell(box, nullptr);
}

void make_again(BoxId id, const Kept &k)
{
    if (box_of(id) || !k.saved)
        return;
    Undo &u = undo_state();
    t_object *was = u.boxes[id];
    t_object *box = new_box_from_dictionary(k.classname, k.args, k.saved.get());
    if (!box)
        return;
    u.ids[box] = id;
    u.boxes[id] = box;
    tell(was, box);
    for (const Link &l : k.links)
        if (t_object *from = box_of(l.from), *to = box_of(l.to); from && to)
            connect(from, l.outlet, to, l.inlet);
    restore(box, k.state);
}

void set_cord(const Link &l, bool on)
{
    t_object *from = box_of(l.from), *to = box_of(l.to);
    if (from && to)
        on ? connect(from, l.outlet, to, l.inlet) : disconnect(from, l.outlet, to, l.inlet);
}

void apply(Change &c, bool forward)
{
    switch (c.kind) {
    case Change::Kind::state:
        if (t_object *box = box_of(c.box))
            restore(box, forward ? c.after : c.before);
        break;
    case Change::Kind::made:
    case Change::Kind::freed:
        if (forward == (c.kind == Change::Kind::made)) {
            if (c.kept)
                make_again(c.box, *c.kept);
        } else {
            take_away(c.box, c);
        }
        break;
    case Change::Kind::connected:
    case Change::Kind::cut: set_cord(c.link, forward == (c.kind == Change::Kind::connected)); break;
    }
}

void record(Change c)
{
    Undo &u = undo_state();
    if (!u.on || u.replaying)
        return;
    bool alone = u.depth == 0;
    if (alone)
        begin_action(nullptr);
    u.open.changes.push_back(std::move(c));
    if (alone)
        end_action();
}

// A state change of a box in the newest step, for a burst to join.
Change *state_change(Step &s, BoxId box)
{
    for (Change &c : s.changes)
        if (c.kind == Change::Kind::state && c.box == box)
            return &c;
    return nullptr;
}

void close_action()
{
    Undo &u = undo_state();
    Step step = std::move(u.open);
    u.open = Step{};
    // What the watched boxes became goes first: undone last, the boxes
    // send their states once the cords are as they were.
    std::vector<Change> changes;
    for (auto &[id, before] : u.watched)
        if (t_object *box = box_of(id)) {
            State after = state_of(box);
            if (!(after == before))
                changes.push_back(Change{Change::Kind::state, id, std::move(before), std::move(after), {}, {}});
        }
    u.watched.clear();
    for (Change &c : step.changes)
        changes.push_back(std::move(c));
    step.changes = std::move(changes);
    step.ended = gettime();
    if (u.joins && !u.done.empty()) {
        Step &last = u.done.back();
        for (Change &c : step.changes) {
            if (Change *old = c.kind == Change::Kind::state ? state_change(last, c.box) : nullptr)
                old->after = std::move(c.after);
            else
                last.changes.push_back(std::move(c));
        }
        last.ended = step.ended;
        return;
    }
    if (step.changes.empty())
        return;
    u.undone.clear();
    u.done.push_back(std::move(step));
    while (u.done.size() > undo_limit)
        u.done.pop_front();
}

}  // namespace

PELLO_EXPORT void enable_undo(bool on)
{
    Undo &u = undo_state();
    BoxReplaced replaced = std::move(u.replaced);
    u = Undo{};
    u.on = on;
    u.replaced = std::move(replaced);
}

PELLO_EXPORT bool undo_enabled() { return undo_state().on; }

// Whether the open action, a burst, joins the newest step: the same burst on
// the same box, ended less than burst_gap_ms ago, nothing undone since.
static bool joins_last(const Undo &u, const Step &open)
{
    const Step *last = u.done.empty() ? nullptr : &u.done.back();
    return !open.burst.empty() && last && u.undone.empty() && last->burst == open.burst &&
           last->burst_box == open.burst_box && gettime() - last->ended < burst_gap_ms;
}

// Whether the open action has changed nothing yet: no box made, freed or
// cord touched, and every box it watches as it was when it began.
static bool untouched(const Undo &u)
{
    if (!u.open.changes.empty())
        return false;
    return std::all_of(u.watched.begin(), u.watched.end(), [](const auto &w) {
        t_object *box = box_of(w.first);
        return !box || state_of(box) == w.second;
    });
}

PELLO_EXPORT void begin_action(t_object *box, std::string_view burst)
{
    Undo &u = undo_state();
    if (!u.on || u.replaying)
        return;
    if (u.depth++ == 0) {
        u.open = Step{};
        u.open.burst = burst;
        u.open.burst_box = box && find_instance(box) ? id_of(box) : 0;
        u.joins = joins_last(u, u.open);
    } else if (!burst.empty() && u.open.burst.empty() && !u.pressed && untouched(u)) {
        // A notch or a key press inside an action that has done nothing else
        // yet (a script line or a page's request that is just that) makes
        // the action that burst, so that presses in a row join as they would
        // alone. A press is a gesture of its own whatever comes before its
        // release: it never joins a step, nor does the next join it.
        u.open.burst = burst;
        u.open.burst_box = box && find_instance(box) ? id_of(box) : 0;
        u.joins = joins_last(u, u.open);
    }
    if (!box || !find_instance(box))
        return;
    BoxId id = id_of(box);
    if (std::none_of(u.watched.begin(), u.watched.end(), [id](const auto &w) { return w.first == id; }))
        u.watched.emplace_back(id, state_of(box));
}

PELLO_EXPORT void end_action()
{
    Undo &u = undo_state();
    if (!u.on || u.replaying || u.depth == 0)
        return;
    if (--u.depth == 0)
        close_action();
}

static bool replay(bool forward, std::string *error)
{
    Undo &u = undo_state();
    const char *what = forward ? "redo" : "undo";
    if (u.depth > 0)
        return fail(error, std::string(what) + ": an action is under way (a press not yet released)");
    std::deque<Step> &from = forward ? u.undone : u.done;
    std::deque<Step> &to = forward ? u.done : u.undone;
    if (from.empty())
        return fail(error, std::string("nothing to ") + what);
    Step step = std::move(from.back());
    from.pop_back();
    u.replaying = true;
    if (forward)
        for (Change &c : step.changes)
            apply(c, true);
    else
        for (auto c = step.changes.rbegin(); c != step.changes.rend(); ++c)
            apply(*c, false);
    u.replaying = false;
    // A burst after an undo or a redo starts a step of its own.
    step.burst.clear();
    to.push_back(std::move(step));
    return true;
}

PELLO_EXPORT bool undo(std::string *error) { return replay(false, error); }
PELLO_EXPORT bool redo(std::string *error) { return replay(true, error); }
PELLO_EXPORT std::size_t undo_steps() { return undo_state().done.size(); }
PELLO_EXPORT std::size_t redo_steps() { return undo_state().undone.size(); }
PELLO_EXPORT void set_box_replaced(BoxReplaced replaced) { undo_state().replaced = std::move(replaced); }

}  // namespace pello

// ---- what the host's own calls tell the undo ----------------------------------

namespace pello::detail {

using pello::Change;

void undo_note_made(t_object *box)
{
    if (!pello::undo_state().on || pello::undo_state().replaying)
        return;
    pello::record(Change{Change::Kind::made, pello::id_of(box), {}, {}, {}, {}});
}

void undo_note_freed(t_object *box)
{
    pello::Undo &u = pello::undo_state();
    if (!u.on || u.replaying || !find_instance(box))
        return;
    pello::BoxId id = pello::id_of(box);
    // A box made and freed in one action (an open that failed half-way)
    // leaves nothing to take back.
    auto &open = u.open.changes;
    auto made = std::find_if(open.begin(), open.end(),
                             [id](const Change &c) { return c.kind == Change::Kind::made && c.box == id; });
    if (u.depth > 0 && made != open.end()) {
        open.erase(made);
        std::erase_if(open, [id](const Change &c) {
            return (c.kind == Change::Kind::connected || c.kind == Change::Kind::cut) &&
                   (c.link.from == id || c.link.to == id);
        });
    } else {
        pello::record(Change{Change::Kind::freed, id, {}, {}, pello::keep(box), {}});
    }
    pello::forget_box(box);
}

void undo_note_cord(t_object *from, long outlet, t_object *to, long inlet, bool made)
{
    if (!pello::undo_state().on || pello::undo_state().replaying)
        return;
    Change c{made ? Change::Kind::connected : Change::Kind::cut, 0, {}, {}, {}, {}};
    c.link = pello::Link{pello::id_of(from), outlet, pello::id_of(to), inlet};
    pello::record(std::move(c));
}

void undo_press(t_object *box)
{
    pello::Undo &u = pello::undo_state();
    if (!u.on || u.replaying || u.pressed)
        return;
    u.pressed = true;
    pello::begin_action(box);
}

void undo_release()
{
    pello::Undo &u = pello::undo_state();
    if (!u.pressed)
        return;
    u.pressed = false;
    pello::end_action();
}

}  // namespace pello::detail
