// The inside of the object library: the host's records and its one
// process-wide state. Every host service file includes this; nothing
// outside host/src does.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pello/host.hpp"
#include "pello/pello.h"
#include "private.hpp"

namespace pello::detail {
struct Instance;
struct Dictionary;
struct Module;
struct Attr;
struct Method;
struct Painting;
}  // namespace pello::detail

// The opaque C types are the host's own.
struct t_hashtab {
    std::vector<std::pair<t_symbol *, void *>> entries;  // in the order first stored
    std::unordered_map<t_symbol *, size_t> index;
};

struct t_outlet {
    pello::detail::Instance *owner;
    size_t position;  // in creation order
    bool signal = false;  // made by signalout: it carries sound, not messages
    struct Connection {
        t_object *to;
        long inlet;
    };
    std::vector<Connection> connections;
};

namespace pello::detail {

// Every object the host hands out (instances, proxies, attributes, method
// entries, dictionaries, preset collectors) has a record. The object
// pointers are kept in one table, so a pointer that comes back from a
// plug-in is checked against it before the host trusts it.
struct Record {
    enum class Kind { instance, proxy, attribute, attribute_view, method_entry, dictionary, collector, view, drawing };
    explicit Record(Kind k) : kind(k) {}
    virtual ~Record() = default;
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    Kind kind;
};

// A named value of an attribute or method entry, kept as atoms.
struct SubAttr {
    t_symbol *name;
    t_symbol *type;
    std::vector<t_atom> value;
};
using SubAttrs = std::vector<SubAttr>;

const SubAttr *find_subattr(const SubAttrs &list, t_symbol *name);
// Replaces a sub-attribute in place or appends it.
void set_subattr(SubAttrs &list, t_symbol *name, t_symbol *type, std::vector<t_atom> value);
// True when the sub-attribute is present and its first atom is a non-zero number.
bool subattr_flag(const SubAttr *s);

struct Attr : Record {
    Attr() : Record(Kind::attribute) {}
    // Where the host's own accessors find the value: in the object's
    // record, or (for the box attributes) in the host's record of the box.
    enum class Storage { object, box };
    t_object ob{};  // what the plug-in holds
    t_symbol *name = nullptr;
    t_symbol *type = nullptr;
    long flags = 0;
    method get = nullptr;
    method set = nullptr;
    long offset = 0;
    long size = 1;         // values in the field
    long countoffset = 0;  // a counted array's int32 count, 0 when none
    bool array = false;
    Storage storage = Storage::object;
    struct Attr *target = nullptr;  // a style alias's colour attribute
    SubAttrs subattrs;
    t_class *owner = nullptr;
};

// One instance's view of a class attribute: disabled flag and the
// sub-attributes that this instance overrides.
struct AttrView : Record {
    AttrView() : Record(Kind::attribute_view) {}
    t_object ob{};
    Attr *attr = nullptr;
    Instance *owner = nullptr;
    bool disabled = false;
    SubAttrs overrides;
};

struct MethodEntry : Record {
    MethodEntry() : Record(Kind::method_entry) {}
    t_object ob{};
    t_symbol *name = nullptr;
    SubAttrs attrs;  // "undocumented", "obsolete", ...
};

struct Method {
    t_symbol *name;
    method fn;
    short form;
    MethodEntry *entry;
};

}  // namespace pello::detail

struct t_class {
    t_symbol *name = nullptr;
    method constructor = nullptr;
    method destructor = nullptr;
    long size = 0;
    long flags = 0;
    std::vector<pello::detail::Method> methods;  // in the order first added
    std::unordered_map<t_symbol *, size_t> method_index;
    t_hashtab method_table;  // "methods": name -> entry
    std::vector<pello::detail::Attr *> attrs;  // in definition order
    std::unordered_map<t_symbol *, size_t> attr_index;
    std::unordered_map<t_symbol *, t_hashtab *> extras;
    std::vector<std::pair<t_symbol *, std::vector<t_atom>>> sticky;
    bool box = false;
    std::vector<t_symbol *> aliases;
    pello::detail::Module *module = nullptr;
};

namespace pello::detail {

struct Proxy : Record {
    Proxy() : Record(Kind::proxy) {}
    t_object ob{};
    Instance *owner = nullptr;
    long inlet = 0;
};

struct Collector : Record {
    Collector() : Record(Kind::collector) {}
    t_object ob{};
    std::vector<std::vector<t_atom>> lines;
};

// The host's record of a box: what its box attributes hold.
struct BoxState {
    double rect[4];  // x, y, width, height
    t_symbol *fontname;
    double fontsize;
    int32_t fontface;  // bit value 1 bold, 2 italic
    t_symbol *style;
    int32_t valuepopup;
    int32_t valuepopuplabel;
};

// The patcher view a box is shown in, one per box: its paint method and
// its mouse methods receive it. It carries the paint's graphics context
// while a paint runs, and remembers the cursor last set over it.
struct View : Record {
    View() : Record(Kind::view) {}
    t_object ob{};
    t_jgraphics *graphics = nullptr;
    long cursor = 1;  // the arrow, until the box sets another
};

struct Instance : Record {
    Instance() : Record(Kind::instance) {}
    t_object *object = nullptr;
    t_class *cls = nullptr;
    std::vector<std::unique_ptr<t_outlet>> outlets;  // in creation order
    std::vector<std::unique_ptr<Proxy>> proxies;
    int32_t *cell = nullptr;  // shared by every proxy
    BoxState box{};
    bool box_made = false;   // jbox_new ran and jbox_free did not
    bool box_ready = false;  // jbox_ready ran
    bool dirty = false;      // a redraw was asked for and has not happened yet
    std::shared_ptr<Painting> painting;  // the last paint: its calls and its picture
    std::unique_ptr<View> view;          // made when the box is first painted or touched
    bool dying = false;      // the destructor is running
    std::vector<t_atom> args;  // what the box was made with, before its attributes; saved with it
    std::unordered_map<Attr *, std::unique_ptr<AttrView>> views;
    std::unordered_map<Attr *, std::vector<t_atom>> obsolete_values;
    // The boxes with cords into this one, each with how many: freeing this
    // box visits only their outlets, not every box's.
    std::unordered_map<Instance *, long> senders;
    std::list<Instance *>::iterator place;  // in Host::instances
    long dsp_inlets = -1;                    // its signal inlets while in the audio set-up, else -1
    std::list<Instance *>::iterator dsp_place;  // in Host::dsp_chain while dsp_inlets >= 0
};

struct Module {
    std::string name;
    std::string path;  // empty for a module linked into the program
    std::string properties;
    void *handle = nullptr;
};

struct Dictionary : Record {
    Dictionary() : Record(Kind::dictionary) {}
    ~Dictionary() override;
    struct Entry {
        t_symbol *key;
        std::vector<t_atom> atoms;
        Dictionary *child = nullptr;  // owned; set when the value is a dictionary
    };
    t_object ob{};
    std::vector<Entry> entries;                      // in the order first added
    std::unordered_map<t_symbol *, size_t> index;  // key -> place in entries
    Dictionary *parent = nullptr;
    t_symbol *registered = nullptr;  // the name it is registered under
    long retains = 0;                // dictobj_findregistered_retain calls not yet released
    bool owner_freed = false;        // freeobject ran while it was still retained
};

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Host {
    Host();
    t_symbol *intern(std::string_view text);

    std::unordered_map<std::string, t_symbol, StringHash, std::equal_to<>> symbols;
    t_common_symbols common{};
    t_symbol *sym_attr_modified;
    t_symbol *sym_preset;
    t_symbol *sym_notify;

    std::unordered_map<t_object *, Record *> objects;  // every live object the host made
    std::vector<const void *> unbinding;               // freed objects a symbol may still name (settle_bindings)
    int freeing = 0;                                   // frees under way whose unbinding waits for their end
    // In creation order; a list, so that freeing a box takes it out where
    // it stands without moving the others.
    std::list<Instance *> instances;
    std::vector<std::unique_ptr<Record>> class_records;  // attributes and method entries
    std::vector<std::unique_ptr<t_class>> classes;
    std::unordered_map<t_symbol *, t_class *> class_names;  // registered names and aliases
    std::vector<std::unique_ptr<t_hashtab>> hashtabs;
    std::unordered_map<t_symbol *, Dictionary *> registry;

    std::shared_ptr<const EventSink> sink;  // shared, so a sink may replace itself
    long clock_ms = 1000000;
    t_dictionary *constructor_dictionary = nullptr;
    int dispatch_depth = 0;

    std::vector<std::unique_ptr<Module>> modules;
    Module *loading = nullptr;  // the module whose ext_main is running
    std::optional<std::vector<std::string>> plugin_dirs;

    std::list<Instance *> dsp_chain;  // in the order they joined the audio set-up
    PelloAudio audio;  // the chain built from it, which the audio library runs
    // Moves on whenever what the audio chain is built from changes: a cord,
    // a box joining or leaving the audio set-up, a signal outlet.
    long patch_generation = 0;
};

Host &host();

// ---- records ------------------------------------------------------------

void add_object(t_object *ob, Record *r);
// Unbinds every symbol still bound to an object freed since the last call.
void settle_bindings();
// While one lives, freed objects wait in Host::unbinding; the last to go
// settles them.
class FreeingScope {
public:
    FreeingScope();
    ~FreeingScope();
    FreeingScope(const FreeingScope &) = delete;
    FreeingScope &operator=(const FreeingScope &) = delete;
};
Record *find_record(const void *ob);
template <class T>
T *find(const void *ob, Record::Kind kind)
{
    Record *r = find_record(ob);
    return r && r->kind == kind ? static_cast<T *>(r) : nullptr;
}
Instance *find_instance(const void *ob);
Attr *find_attr(const void *ob);  // an attribute, or the attribute behind an instance's view
Dictionary *find_dictionary(t_dictionary *d);
t_dictionary *handle(Dictionary *d);

// Sets *error (when asked for) and returns false.
inline bool fail(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

// ---- events and console --------------------------------------------------

inline Event event(Event::Kind kind, t_object *box)
{
    Event e{};
    e.kind = kind;
    e.box = box;
    return e;
}
void emit(Event e);
bool has_sink();
void report(Event::Kind kind, t_object *box, std::string text);
std::string vformat(const char *fmt, va_list ap);

// ---- atoms ----------------------------------------------------------------

// Text atoms as a label reads: symbols bare, numbers in the text form.
std::string plain_text(std::span<const t_atom> atoms);
// Copies atoms into storage the handler may write to, without allocating
// for short messages.
class AtomBuffer {
public:
    explicit AtomBuffer(std::span<const t_atom> atoms);
    t_atom *data() { return size_ ? ptr_ : nullptr; }
    long size() const { return size_; }

private:
    t_atom inline_[64];
    std::vector<t_atom> heap_;
    t_atom *ptr_;
    long size_;
};

// ---- classes and methods -------------------------------------------------

const Method *find_method(t_class *c, t_symbol *name);
// The handler of a private-form method of that name, or null.
method private_method(t_class *c, t_symbol *name);
bool valid_class(t_class *c);
void add_class_attr(t_class *c, Attr *a);
Attr *class_attr(t_class *c, t_symbol *name);
const std::vector<Attr *> &class_attrs(t_class *c);
t_symbol *class_name(t_class *c);
bool class_is_box(t_class *c);
long class_flags(t_class *c);
Module *class_module(t_class *c);
const std::vector<t_symbol *> &class_aliases(t_class *c);

// ---- attributes ------------------------------------------------------------

// The value through the attribute's getter (host's or the class's).
std::optional<std::vector<t_atom>> attr_value(Instance &inst, Attr *a);
// Sets through the setter, then tells the object (its "notify" method)
// that the attribute changed.
t_result attr_assign(Instance &inst, Attr *a, std::span<const t_atom> value);
// The sub-attribute as this instance sees it (its override, else the class's).
const SubAttr *instance_subattr(Instance &inst, Attr *a, t_symbol *name);
SubAttrs instance_subattrs(Instance &inst, Attr *a);
bool attr_disabled(Instance &inst, Attr *a);
AttrView &attr_view(Instance &inst, Attr *a);
// Gives a new box's attributes their class defaults.
void init_box_attrs(Instance &inst);
Attr *make_attr(const char *name, t_symbol *type, long size, long flags, method get, method set,
                long countoffset, long offset, bool array);
std::vector<t_atom> parse_subattr(t_symbol *type, const char *text);

// ---- objects and dispatch ---------------------------------------------------

// Hands a message to the instance as an inlet would. False, with the reason,
// when nothing takes it.
bool dispatch(Instance &inst, long inlet, t_symbol *selector, std::span<const t_atom> atoms,
              std::string *error);
bool has_inlet(const Instance &inst, long inlet);
// Outlet n counted from the left (the one made last is 0), or null.
t_outlet *outlet_at(Instance &inst, long n);
void free_instance(Instance *inst);

// ---- drawing -------------------------------------------------------------------

// freeobject's path for a drawing object.
void free_drawing(Record *r);
// The box's view, made and registered on first use.
View &view_of(Instance &inst);

// ---- dictionaries -----------------------------------------------------------

Dictionary *new_dictionary();
void free_dictionary(Dictionary *d);  // freeobject's path
const Dictionary::Entry *dictionary_entry(Dictionary *d, t_symbol *key);
Dictionary *copy_dictionary(const Dictionary &d);

// ---- undo (undo.cpp): what the host's own calls tell it ------------------------

// A box made through the tools' interface, and one about to be freed.
void undo_note_made(t_object *box);
void undo_note_freed(t_object *box);
void undo_note_cord(t_object *from, long outlet, t_object *to, long inlet, bool made);
// A press opens an action on the box, its release closes it, so that a
// gesture is one step. Other pointer and key calls that come in runs (the
// wheel, keys) open a burst action of their name (pello::Action).
void undo_press(t_object *box);
void undo_release();

}  // namespace pello::detail

