// The mouse: events handed to a box as its patcher view would hand them,
// and the cursor a box sets over its view. A box is painted, if it is due,
// before it hears an event, so that what it reads of its last paint (where
// its handles are, the scales of its plot) matches what the user sees.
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

}  // namespace

namespace pello {

PELLO_EXPORT bool mouse_event(t_object *box, MouseEvent kind, double x, double y, long modifiers,
                              std::string *error)
{
    Instance *inst = find_instance(box);
    if (!inst || !inst->cls->box || !inst->box_made || inst->dying)
        return fail(error, "not a box");
    const char *name = method_name(kind);
    method fn = private_method(inst->cls, host().intern(name));
    if (!fn)
        return fail(error, std::string(inst->cls->name->name) + ": no " + name);
    paint_if_due(box);
    // The paint may have sent messages that freed the box.
    inst = find_instance(box);
    if (!inst)
        return fail(error, "the box went away while it painted");
    t_object *view = &view_of(*inst).ob;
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
