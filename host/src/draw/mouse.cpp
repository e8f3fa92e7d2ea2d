// The mouse and the keyboard: events handed to a box as its patcher view
// would hand them, and the cursor a box sets over its view. A box is painted, if it is due,
// before it hears an event, so that what it reads of its last paint (where
// its handles are, the scales of its plot) matches what the user sees.
#include <cctype>
#include <cmath>

#include "core/internal.hpp"

using namespace pello::detail;

namespace {

using MouseFn = void (*)(t_object *, t_object *, t_point, long);

const char *method_name(pello::MouseEvent kind)
{
    switch (kind) {
    case pello::MouseEvent::move: return "mousemove";
    case pello::MouseEvent::enter: return "mouseenter";
    case pello::MouseEvent::leave: return "mouseleave";
    case pello::MouseEvent::down: return "mousedown";
    case pello::MouseEvent::drag: return "mousedrag";
    case pello::MouseEvent::up: return "mouseup";
    }
    return "";
}

using WheelFn = void (*)(t_object *, t_object *, t_point, long, double, double);
using KeyFn = long (*)(t_object *, t_object *, long, long, long);
using AuditionFn = long (*)(t_object *, double, long, double *);

// The box's method of that name, after its paint if one is due; null, with
// the reason, when there is none or the paint freed the box.
method due_method(t_object *box, const char *name, std::string *error)
{
    Instance *inst = find_instance(box);
    if (!inst || !inst->cls->box || !inst->box_made || inst->dying) {
        fail(error, "not a box");
        return nullptr;
    }
    method fn = private_method(inst->cls, host().intern(name));
    if (!fn) {
        fail(error, std::string(inst->cls->name->name) + ": no " + name);
        return nullptr;
    }
    pello::paint_if_due(box);
    // The paint may have sent messages that freed the box.
    if (!find_instance(box)) {
        fail(error, "the box went away while it painted");
        return nullptr;
    }
    return fn;
}

struct KeyName {
    const char *name;
    long code;
    long character;
};

const KeyName key_names[] = {
    {"left", KEY_LEFT, 0},          {"arrowleft", KEY_LEFT, 0},   {"right", KEY_RIGHT, 0},
    {"arrowright", KEY_RIGHT, 0},   {"up", KEY_UP, 0},            {"arrowup", KEY_UP, 0},
    {"down", KEY_DOWN, 0},          {"arrowdown", KEY_DOWN, 0},   {"backspace", KEY_BACKSPACE, 0},
    {"tab", KEY_TAB, KEY_TAB},      {"return", KEY_RETURN, KEY_RETURN}, {"enter", KEY_RETURN, KEY_RETURN},
    {"escape", KEY_ESCAPE, 0},      {"esc", KEY_ESCAPE, 0},       {"delete", KEY_DELETE, 0},
    {"del", KEY_DELETE, 0},         {"space", ' ', ' '},
};

bool same_name(std::string_view a, const char *b)
{
    std::string_view bv(b);
    if (a.size() != bv.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != bv[i])
            return false;
    return true;
}

}  // namespace

namespace pello {

PELLO_EXPORT bool mouse_wheel(t_object *box, double x, double y, double dx, double dy, long modifiers,
                              std::string *error)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(dx) || !std::isfinite(dy))
        return fail(error, "a wheel event needs finite numbers");
    method fn = due_method(box, "mousewheel", error);
    if (!fn)
        return false;
    t_object *view = &view_of(*find_instance(box)).ob;
    // Notches in a row are one step of undo.
    Action step(box, "wheel");
    reinterpret_cast<WheelFn>(fn)(box, view, t_point{x, y}, modifiers, dx, dy);
    return true;
}

PELLO_EXPORT std::optional<Key> key_named(std::string_view name)
{
    for (const KeyName &k : key_names)
        if (same_name(name, k.name))
            return Key{k.code, k.character};
    if (name.size() == 1 && name[0] > ' ' && name[0] < 127)
        return Key{name[0], name[0]};
    return std::nullopt;
}

PELLO_EXPORT std::optional<bool> key_event(t_object *box, Key key, long modifiers, std::string *error)
{
    method fn = due_method(box, "key", error);
    if (!fn)
        return std::nullopt;
    t_object *view = &view_of(*find_instance(box)).ob;
    // Presses in a row are one step of undo.
    Action step(box, "key");
    return reinterpret_cast<KeyFn>(fn)(box, view, key.code, modifiers, key.character) != 0;
}

PELLO_EXPORT bool audition_band(t_object *box, double x, long section, std::optional<AuditionBand> *band,
                                std::string *error)
{
    if (!band)
        return fail(error, "no place for the band");
    if (section < 0 && !std::isfinite(x))
        return fail(error, "the column is not finite");
    method fn = due_method(box, "auditionband", error);
    if (!fn)
        return false;
    AuditionBand got;
    got.section = reinterpret_cast<AuditionFn>(fn)(box, x, section, got.coefficients.data());
    if (got.section >= 0)
        *band = got;
    else
        band->reset();
    return true;
}

PELLO_EXPORT bool mouse_event(t_object *box, MouseEvent kind, double x, double y, long modifiers,
                              std::string *error)
{
    method fn = due_method(box, method_name(kind), error);
    if (!fn)
        return false;
    t_object *view = &view_of(*find_instance(box)).ob;
    // Every pointer call the box is handed passes here: a press opens the
    // gesture that its release closes, one step of undo.
    if (kind == MouseEvent::down)
        undo_press(box);
    reinterpret_cast<MouseFn>(fn)(box, view, t_point{x, y}, modifiers);
    if (kind == MouseEvent::up)
        undo_release();
    return true;
}

}  // namespace pello

void jmouse_setcursor(t_object *view, t_object *box, long type)
{
    (void)view;  // one view per box here
    Instance *inst = find_instance(box);
    if (!inst)
        return;
    // Setting the cursor it already shows changes nothing anyone sees.
    View &v = view_of(*inst);
    if (v.cursor == type)
        return;
    v.cursor = type;
    pello::Event e = event(pello::Event::Kind::cursor, box);
    e.value = type;
    emit(std::move(e));
}
