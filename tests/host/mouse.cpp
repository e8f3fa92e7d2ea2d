// Mouse events as the tools hand them to a box: painted first when due, with
// the box's own view, and the cursor reported only when it changes.
#include <string>
#include <vector>

#include "pello/draw.h"
#include "support.hpp"

namespace {

// What the test class heard, in order: "paint", or the mouse method's name
// with its arguments.
struct Heard {
    std::string what;
    t_object *view;
    t_point pt;
    long modifiers;
};
std::vector<Heard> heard;
std::vector<long> cursors_to_set;  // set by the next mouse method, in order

struct t_mousebox {
    t_box box;
};

void *mousebox_new(t_symbol *name, long ac, t_atom *av)
{
    auto *x = static_cast<t_mousebox *>(object_alloc(pello::find_class(name->name)));
    jbox_new(&x->box, 0, ac, av);
    attr_dictionary_process(&x->box.ob, object_dictionaryarg(ac, av));
    jbox_ready(&x->box);
    return x;
}

void mousebox_free(t_mousebox *x) { jbox_free(&x->box); }

void mousebox_paint(t_mousebox *, t_object *view) { heard.push_back({"paint", view, {0, 0}, 0}); }

template <const char *Name>
void mousebox_mouse(t_mousebox *x, t_object *view, t_point pt, long modifiers)
{
    heard.push_back({Name, view, pt, modifiers});
    for (long type : cursors_to_set)
        jmouse_setcursor(view, &x->box.ob, type);
    cursors_to_set.clear();
}

const char down[] = "mousedown", drag[] = "mousedrag", up[] = "mouseup";
const char move[] = "mousemove", enter[] = "mouseenter", leave[] = "mouseleave";

void define_classes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    t_class *c = class_new("hostmouse", to_method(&mousebox_new), to_method(&mousebox_free),
                           sizeof(t_mousebox), nullptr, ARG_MESSAGE, 0);
    class_setflags(c, CLASS_FLAG_BOX_DICTIONARY);
    jbox_initclass(c, 0);
    class_addmethod(c, to_method(&mousebox_paint), "paint", ARG_PRIVATE, 0);
    class_addmethod(c, to_method(&mousebox_mouse<down>), down, ARG_PRIVATE, 0);
    class_addmethod(c, to_method(&mousebox_mouse<drag>), drag, ARG_PRIVATE, 0);
    class_addmethod(c, to_method(&mousebox_mouse<up>), up, ARG_PRIVATE, 0);
    class_addmethod(c, to_method(&mousebox_mouse<move>), move, ARG_PRIVATE, 0);
    class_addmethod(c, to_method(&mousebox_mouse<enter>), enter, ARG_PRIVATE, 0);
    class_addmethod(c, to_method(&mousebox_mouse<leave>), leave, ARG_PRIVATE, 0);
    class_register(gensym("box"), c);
    // A box that paints but takes no mouse events.
    t_class *deaf = class_new("hostnomouse", to_method(&mousebox_new), to_method(&mousebox_free),
                              sizeof(t_mousebox), nullptr, ARG_MESSAGE, 0);
    class_setflags(deaf, CLASS_FLAG_BOX_DICTIONARY);
    jbox_initclass(deaf, 0);
    class_addmethod(deaf, to_method(&mousebox_paint), "paint", ARG_PRIVATE, 0);
    class_register(gensym("box"), deaf);
}

TEST(MouseEvents, EachKindReachesItsMethodAfterThePaintThatIsDueWithThePaintsView)
{
    define_classes();
    TestBox box("hostmouse");
    heard.clear();
    struct Step {
        pello::MouseEvent kind;
        bool redraw_before;
        std::vector<std::string> expected;
    } steps[] = {
        {pello::MouseEvent::enter, false, {"paint", "mouseenter"}},  // never painted
        {pello::MouseEvent::move, false, {"mousemove"}},
        {pello::MouseEvent::down, true, {"paint", "mousedown"}},
        {pello::MouseEvent::drag, false, {"mousedrag"}},
        {pello::MouseEvent::up, false, {"mouseup"}},
        {pello::MouseEvent::leave, true, {"paint", "mouseleave"}},
    };
    t_object *view = nullptr;
    for (const Step &s : steps) {
        if (s.redraw_before)
            jbox_redraw(reinterpret_cast<t_box *>(box.ob()));
        heard.clear();
        std::string error;
        ASSERT_TRUE(pello::mouse_event(box.ob(), s.kind, 3.5, -7, 17, &error)) << error;
        std::vector<std::string> names;
        for (const Heard &h : heard)
            names.push_back(h.what);
        EXPECT_EQ(names, s.expected);
        const Heard &last = heard.back();
        EXPECT_EQ(last.pt.x, 3.5);
        EXPECT_EQ(last.pt.y, -7);
        EXPECT_EQ(last.modifiers, 17);
        if (!view)
            view = last.view;
        for (const Heard &h : heard)
            EXPECT_EQ(h.view, view) << h.what << ": one view for paint and mouse";
    }
    EXPECT_NE(view, nullptr);
    EXPECT_EQ(patcherview_get_jgraphics(view), nullptr) << "outside a paint the view has no context";
}

TEST(MouseEvents, SaysWhyWhenNothingCanTakeTheEvent)
{
    define_classes();
    TestBox deaf("hostnomouse");
    std::string error;
    EXPECT_FALSE(pello::mouse_event(deaf.ob(), pello::MouseEvent::drag, 0, 0, 0, &error));
    EXPECT_EQ(error, "hostnomouse: no mousedrag");
    t_dictionary *d = dictionary_new();
    EXPECT_FALSE(pello::mouse_event(reinterpret_cast<t_object *>(d), pello::MouseEvent::down, 0, 0, 0, &error));
    EXPECT_EQ(error, "not a box");
    freeobject(reinterpret_cast<t_object *>(d));
    EXPECT_FALSE(pello::mouse_event(nullptr, pello::MouseEvent::move, 0, 0, 0, &error));
}

TEST(MouseEvents, TheCursorIsReportedOnlyWhenItChangesOverEachBox)
{
    define_classes();
    TestBox a("hostmouse"), b("hostmouse");
    Events events;
    auto set = [](const TestBox &box, std::vector<long> types) {
        cursors_to_set = std::move(types);
        pello::mouse_event(box.ob(), pello::MouseEvent::move, 1, 1);
    };
    set(a, {1, 10, 10});  // a new box shows the arrow, 1
    set(a, {10, 1});
    set(b, {1, 10});      // each box's view has its own cursor
    std::vector<long> seen;
    for (const pello::Event &e : events.of(pello::Event::Kind::cursor))
        seen.push_back(e.value);
    EXPECT_EQ(seen, (std::vector<long>{10, 1, 10}));
}

}  // namespace
