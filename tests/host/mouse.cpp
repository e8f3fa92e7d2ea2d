// Mouse events as the tools hand them to a box: painted first when due, with
// the box's own view, and the cursor reported only when it changes.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pello/draw.h"
#include "support.hpp"

namespace {

// What the test class heard, in order: "paint", or the mouse method's name
// with its arguments.
struct Heard {
    std::string what;
    // Kept to be compared with other views and, in the first test, asked for its context. The
    // wheel and key handlers store null here, so entries of theirs say nothing about the view.
    t_object *view;
    t_point pt;
    long modifiers;
};
// The handlers are plain functions that know no test, so they report through these globals. The
// lists outlive a test; one that counts entries has to clear them first.
std::vector<Heard> heard;
std::vector<long> cursors_to_set;  // set by the next mouse method, in order

// The box stands first, so that one pointer serves as the object, its t_box and the whole struct;
// the casts in the tests count on this.
struct t_mousebox {
    t_box box;
};

void *mousebox_new(t_symbol *name, long ac, t_atom *av)
{
    // The class is looked up by the name the object was made under, which lets one constructor
    // serve both classes registered below.
    auto *x = static_cast<t_mousebox *>(object_alloc(pello::find_class(name->name)));
    // The order matters: the box part is set up before attributes from the dictionary are applied
    // to it, and the box is declared ready last, when its attributes hold their values.
    jbox_new(&x->box, 0, ac, av);
    attr_dictionary_process(&x->box.ob, object_dictionaryarg(ac, av));
    jbox_ready(&x->box);
    return x;
}

void mousebox_free(t_mousebox *x) { jbox_free(&x->box); }

void mousebox_paint(t_mousebox *, t_object *view) { heard.push_back({"paint", view, {0, 0}, 0}); }

// One body is instantiated for each event name, so an entry in heard tells which registered method
// was really called, not just that some method was.
template <const char *Name>
void mousebox_mouse(t_mousebox *x, t_object *view, t_point pt, long modifiers)
{
    heard.push_back({Name, view, pt, modifiers});
    // Several types are set within a single event, so a test can repeat one and see whether the
    // repeat is reported.
    for (long type : cursors_to_set)
        jmouse_setcursor(view, &x->box.ob, type);
    // Without this the next mouse event would set the same cursors again.
    cursors_to_set.clear();
}

// The wheel's and the keys' arguments, as the box heard them.
struct HeardWheel {
    t_point pt;
    long modifiers;
    double dx, dy;
};
std::vector<HeardWheel> wheels;
struct HeardKey {
    long code, modifiers, character;
};
std::vector<HeardKey> keys;

void mousebox_wheel(t_mousebox *, t_object *, t_point pt, long modifiers, double dx, double dy)
{
    heard.push_back({"mousewheel", nullptr, pt, modifiers});
    wheels.push_back({pt, modifiers, dx, dy});
}

// Uses the left arrow only.
long mousebox_key(t_mousebox *, t_object *, long code, long modifiers, long character)
{
    heard.push_back({"key", nullptr, {0, 0}, modifiers});
    keys.push_back({code, modifiers, character});
    // This answer travels back through pello::key_event, so the key cases can tell a key that was
    // used from one that was merely delivered.
    return code == KEY_LEFT;
}

// Named arrays, because a string literal cannot be a template argument. The same array names the
// method at registration, so the recorded name and the registered one cannot drift apart.
const char down[] = "mousedown", drag[] = "mousedrag", up[] = "mouseup";
const char move[] = "mousemove", enter[] = "mouseenter", leave[] = "mouseleave";

void define_classes()
{
    // Each test calls this for itself and so can run alone or in any order; the flag keeps the
    // classes from being registered twice in one process.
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
    class_addmethod(c, to_method(&mousebox_wheel), "mousewheel", ARG_PRIVATE, 0);
    class_addmethod(c, to_method(&mousebox_key), "key", ARG_PRIVATE, 0);
    class_register(gensym("box"), c);
    // A box that paints but takes no mouse events.
    t_class *deaf = class_new("hostnomouse", to_method(&mousebox_new), to_method(&mousebox_free),
                              sizeof(t_mousebox), nullptr, ARG_MESSAGE, 0);
    class_setflags(deaf, CLASS_FLAG_BOX_DICTIONARY);
    jbox_initclass(deaf, 0);
    class_addmethod(deaf, to_method(&mousebox_paint), "paint", ARG_PRIVATE, 0);
    class_register(gensym("box"), deaf);
}

// The steps run on one box and build on each other: the first event paints because the box is new,
// and later ones paint only after a redraw is asked for.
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
        // Cleared after the redraw request: a paint made by jbox_redraw itself would be wiped
        // here, so the "paint" expected below has to come from mouse_event.
        heard.clear();
        std::string error;
        ASSERT_TRUE(pello::mouse_event(box.ob(), s.kind, 3.5, -7, 17, &error)) << error;
        std::vector<std::string> names;
        for (const Heard &h : heard)
            names.push_back(h.what);
        EXPECT_EQ(names, s.expected);
        // The mouse method is the last entry whether or not a paint came before it; the paint's
        // own entry has a zero point and no modifiers.
        const Heard &last = heard.back();
        EXPECT_EQ(last.pt.x, 3.5);
        EXPECT_EQ(last.pt.y, -7);
        EXPECT_EQ(last.modifiers, 17);
        // The view of the first step is the yardstick for the later steps too, so a view made
        // afresh for each event would fail.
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
    // A live object of another kind, which has to be refused for not being a box, before any
    // method is looked for.
    t_dictionary *d = dictionary_new();
    EXPECT_FALSE(pello::mouse_event(reinterpret_cast<t_object *>(d), pello::MouseEvent::down, 0, 0, 0, &error));
    EXPECT_EQ(error, "not a box");
    freeobject(reinterpret_cast<t_object *>(d));
    EXPECT_FALSE(pello::mouse_event(nullptr, pello::MouseEvent::move, 0, 0, 0, &error));
}

// The wheel's deltas and the key's code and character arrive in their
// places, after the paint that is due; the key call's answer comes back.
TEST(MouseEvents, TheWheelAndKeysReachTheirMethodsWithTheirArguments)
{
    define_classes();
    TestBox box("hostmouse");
    heard.clear();
    wheels.clear();
    keys.clear();
    std::string error;
    ASSERT_TRUE(pello::mouse_wheel(box.ob(), 3.5, -7, -0.25, 2, MODIFIER_ALT, &error)) << error;
    // The new box was never painted, so one wheel event leaves two entries, the paint and the
    // wheel.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].what, "paint");
    ASSERT_EQ(wheels.size(), 1u);
    // The values sent differ from each other and are exact in binary, so swapped arguments show
    // and plain equality is enough.
    EXPECT_EQ(wheels[0].pt.x, 3.5);
    EXPECT_EQ(wheels[0].pt.y, -7);
    EXPECT_EQ(wheels[0].modifiers, MODIFIER_ALT);
    EXPECT_EQ(wheels[0].dx, -0.25);
    EXPECT_EQ(wheels[0].dy, 2);
    EXPECT_FALSE(pello::mouse_wheel(box.ob(), 0, 0, 0, std::numeric_limits<double>::infinity(), 0, &error));
    EXPECT_EQ(wheels.size(), 1u) << "a delta that is not finite reaches no box";

    // Names match in either case, and "ArrowLeft" means the same as "left". The arrows, delete and
    // backspace carry character 0, while tab, space and printable keys carry their code as the
    // character too.
    struct Case {
        const char *name;
        long code, character;
        bool used;
    } cases[] = {
        {"left", KEY_LEFT, 0, true},   {"ArrowLeft", KEY_LEFT, 0, true}, {"RIGHT", KEY_RIGHT, 0, false},
        {"up", KEY_UP, 0, false},      {"down", KEY_DOWN, 0, false},     {"tab", KEY_TAB, KEY_TAB, false},
        {"Delete", KEY_DELETE, 0, false}, {"backspace", KEY_BACKSPACE, 0, false},
        {"[", '[', '[', false},        {"a", 'a', 'a', false},           {"space", ' ', ' ', false},
    };
    for (const Case &c : cases) {
        keys.clear();
        std::optional<pello::Key> key = pello::key_named(c.name);
        ASSERT_TRUE(key) << c.name;
        std::optional<bool> used = pello::key_event(box.ob(), *key, MODIFIER_SHIFT, &error);
        // This asks only whether the key was delivered; the box's own answer is the bool inside,
        // so an unused key passes here and is compared on the next line.
        ASSERT_TRUE(used) << error;
        EXPECT_EQ(*used, c.used) << c.name;
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].code, c.code) << c.name;
        EXPECT_EQ(keys[0].character, c.character) << c.name;
        EXPECT_EQ(keys[0].modifiers, MODIFIER_SHIFT);
    }
    // No key comes from an empty name, an unknown word, two characters, or a lone control
    // character.
    for (const char *name : {"", "arrow", "ab", "\x01", "\x7f"})
        EXPECT_FALSE(pello::key_named(name)) << name;

    TestBox deaf("hostnomouse");
    EXPECT_FALSE(pello::mouse_wheel(deaf.ob(), 0, 0, 0, 1, 0, &error));
    EXPECT_EQ(error, "hostnomouse: no mousewheel");
    // An empty optional, not a false answer: no method took the key.
    EXPECT_FALSE(pello::key_event(deaf.ob(), pello::Key{KEY_LEFT, 0}, 0, &error));
    EXPECT_EQ(error, "hostnomouse: no key");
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
    // Box a starts at 1, so its first move reports only 10; its second repeats 10 silently and
    // reports 1, which shows that the cursor carries over between events. Box b starts at 1 and
    // adds the last 10.
    EXPECT_EQ(seen, (std::vector<long>{10, 1, 10}));
}

}  // namespace
