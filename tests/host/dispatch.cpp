// Message dispatch through each argument form, inlets and the proxy cell,
// outlets and box-to-box delivery, and sending to a bound symbol.
#include <cmath>

#include "support.hpp"

namespace {

using pello::Event;

// Shared by all the handlers below and by every box, so entries from two boxes, or from an event
// sink, fall in one list in the order they happened.
std::vector<std::string> calls;

void log(const std::string &line) { calls.push_back(line); }

// Formats through the host's own atom formatter, so expected strings follow its notation: 4 as a
// float reads "4." and 2.5 reads "2.5".
std::string num(double v)
{
    t_atom a{};
    atom_setfloat(&a, v);
    return pello::format_atom(a);
}

// The box has to stay the first member, because the tests turn a t_object pointer into a t_probe
// pointer by a plain cast.
struct t_probe {
    t_box box;
    // The index is the inlet number less one: proxy[0] feeds inlet 1. Inlet 0 is the box itself
    // and has no proxy.
    t_object *proxy[2];  // inlets 1 and 2
    // Both proxies are given the address of this one cell. The tests expect it to be back at 0
    // once no message is being delivered.
    int32_t cell;
    t_outlet *out[3];    // by outlet number
    double gain;
    // The constructor does not set it; the loop test turns it on for its own box.
    long echo;           // when set, "int" sends v + 1 out of outlet 2
};

void *probe_new(t_symbol *, long, t_atom *);
// A test that frees a proxy early must put null in its slot, or this loop would free the same
// proxy a second time.
void probe_free(t_probe *x)
{
    for (t_object *p : x->proxy)
        freeobject(p);
}
t_class *probe_class();

void probe_bang(t_probe *x) { log("bang in " + std::to_string(proxy_getinlet(&x->box.ob))); }
// The entry is logged before the value is sent on, so in a chain of echoes the log runs from the
// outermost message inward.
void probe_int(t_probe *x, t_atom_long v)
{
    log("int " + std::to_string(v) + " in " + std::to_string(proxy_getinlet(&x->box.ob)));
    if (x->echo)
        outlet_int(x->out[2], v + 1);
}
void probe_level(t_probe *, double v) { log("level " + num(v)); }
void probe_name(t_probe *, t_symbol *s) { log(std::string("name [") + s->name + "]"); }
void probe_count(t_probe *, t_atom_long v) { log("count " + std::to_string(v)); }
// The first word names the handler and the second the selector it was given, so "msg 1 b 2." is
// logged as "msg msg 1 b 2.". With no atoms the trailing space stays.
void probe_msg(t_probe *, t_symbol *s, long ac, t_atom *av)
{
    log(std::string("msg ") + s->name + " " + pello::format_atoms(std::span<const t_atom>(av, ac)));
}
// Empty atoms leave two spaces in a row: "zzz" at inlet 1 is logged as "anything zzz  in 1".
void probe_anything(t_probe *x, t_symbol *s, long ac, t_atom *av)
{
    log(std::string("anything ") + s->name + " " + pello::format_atoms(std::span<const t_atom>(av, ac)) + " in " +
        std::to_string(proxy_getinlet(&x->box.ob)));
}
// Sends "int 7" to inlet 2 of the same box while its own message is still running. Reading the
// inlet on both sides of that send shows whether the nested delivery put the outer inlet back.
void probe_nest(t_probe *x, t_atom_long)
{
    log("nest before " + std::to_string(proxy_getinlet(&x->box.ob)));
    t_atom seven{};
    atom_setlong(&seven, 7);
    pello::send(&x->box.ob, 2, gensym("int"), std::span<const t_atom>(&seven, 1));
    log("nest after " + std::to_string(proxy_getinlet(&x->box.ob)));
}
// Sends a different type from each outlet, 2 first and 0 last, and logs nothing itself. Any log
// entry after "emit" therefore comes from a receiver or a sink.
void probe_emit(t_probe *x)
{
    outlet_int(x->out[2], 1);
    outlet_float(x->out[1], 2.5);
    t_atom list[2];
    atom_setlong(&list[0], 1);
    atom_setlong(&list[1], 2);
    // No selector is given here, yet receivers and the event sink are expected to see "list".
    outlet_list(x->out[0], nullptr, 2, list);
}
// Logs only so that a wrongly delivered "paint" message would show up; the test expects the log to
// stay empty.
void probe_paint(t_probe *, t_object *) { log("paint"); }

// The static makes and registers the class once, whichever test runs first. probe_new calls back
// in here, so the initializer must not create a box itself: entering it again before it has
// finished is undefined.
t_class *probe_class()
{
    static t_class *c = [] {
        t_class *c = class_new("hostprobe", to_method(&probe_new), to_method(&probe_free), sizeof(t_probe), nullptr,
                               ARG_MESSAGE, 0);
        class_addmethod(c, to_method(&probe_bang), "bang", ARG_NONE, 0);
        class_addmethod(c, to_method(&probe_int), "int", ARG_LONG, 0);
        class_addmethod(c, to_method(&probe_level), "level", ARG_FLOAT, 0);
        class_addmethod(c, to_method(&probe_name), "name", ARG_SYM, 0);
        class_addmethod(c, to_method(&probe_count), "count", ARG_DEFLONG, 0);
        class_addmethod(c, to_method(&probe_msg), "msg", ARG_MESSAGE, 0);
        class_addmethod(c, to_method(&probe_nest), "nest", ARG_LONG, 0);
        class_addmethod(c, to_method(&probe_emit), "emit", ARG_NONE, 0);
        class_addmethod(c, to_method(&probe_paint), "paint", ARG_PRIVATE, 0);
        class_addmethod(c, to_method(&probe_anything), "anything", ARG_MESSAGE, 0);
        // The attribute is tied to the field by its offset, so a "gain" message writes straight
        // into the struct without passing through a handler.
        class_addattr(c, attr_offset_new("gain", gensym("float64"), 0, nullptr, nullptr, offsetof(t_probe, gain)));
        class_register(gensym("box"), c);
        return c;
    }();
    return c;
}

void *probe_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<t_probe *>(object_alloc(probe_class()));
    // The proxies are made from the highest inlet down, and each is stored under its inlet number
    // less one.
    x->proxy[1] = proxy_new(&x->box.ob, 2, &x->cell);
    x->proxy[0] = proxy_new(&x->box.ob, 1, &x->cell);
    x->cell = 0;
    // The outlet made last is outlet 0.
    x->out[2] = intout(&x->box.ob);
    // Each outlet is stored under the number it ends up with, so the order of these three calls
    // and the array indexes have to change together.
    x->out[1] = floatout(&x->box.ob);
    x->out[0] = listout(&x->box.ob);
    return x;
}

struct Probe : TestBox {
    // The comma expression registers the class before the base constructor looks it up by name.
    // The log is cleared last, so creating a second Probe in a test also wipes what was logged
    // before it.
    Probe() : TestBox((probe_class(), "hostprobe")) { calls.clear(); }
    t_probe *x() const { return as<t_probe>(); }
};

// Classes with only one of the number methods, to see where numbers go.
void only_float(t_object *, double v) { log("float " + num(v)); }
// Logs the selector it receives as well: a lone number handed to a list method arrives under
// "list", not under "int" or "float".
void only_list(t_object *, t_symbol *s, long ac, t_atom *av)
{
    log(std::string("list ") + s->name + " " + pello::format_atoms(std::span<const t_atom>(av, ac)));
}
// Unlike the list method, this one is expected to see the original selector, so "int 3" is logged
// as "anything int 3".
void only_anything(t_object *, t_symbol *s, long ac, t_atom *av)
{
    log(std::string("anything ") + s->name + " " + pello::format_atoms(std::span<const t_atom>(av, ac)));
}

}  // namespace

TEST(Dispatch, EachFormConvertsItsArguments)
{
    Probe box;
    struct Case {
        const char *line;
        const char *call;
    };
    // The float cases show that conversion cuts toward zero: -2.7 becomes -2, where rounding down
    // would give -3.
    const Case cases[] = {
        {"bang", "bang in 0"},
        {"int 3", "int 3 in 0"},
        {"int", "int 0 in 0"},           // a missing number is 0
        {"int 2.7", "int 2 in 0"},       // a float to an integer form
        {"int -2.7 9", "int -2 in 0"},   // further atoms are ignored
        {"float 2.7", "int 2 in 0"},     // no float method: the int method takes it
        {"level 4", "level 4."},         // an integer to a float form
        {"level", "level 0."},
        {"name foo", "name [foo]"},
        {"name", "name []"},             // a missing symbol is the empty one
        {"name 5", "name []"},           // so is a number
        {"count", "count 0"},
        {"count 9 8", "count 9"},
        {"msg 1 b 2.", "msg msg 1 b 2."},
        {"msg", "msg msg "},
        {"zzz 1", "anything zzz 1 in 0"},
        {"list 1 2", "anything list 1 2 in 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        calls.clear();
        std::string error;
        ASSERT_TRUE(box.send(c.line, 0, &error)) << error;
        // Exactly one handler may run for each line. Stopping here also keeps calls[0] below from
        // reading an empty vector.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], c.call);
    }
}

TEST(Dispatch, PrivateMethodsAreNotMessages)
{
    Probe box;
    std::string error;
    EXPECT_FALSE(box.send("paint", 0, &error));
    EXPECT_EQ(error, "hostprobe: no method for paint");
    EXPECT_TRUE(calls.empty());  // not even the "anything" method hears it
}

TEST(Dispatch, AnAttributeNameSetsTheAttribute)
{
    Probe box;
    EXPECT_TRUE(box.send("gain 0.25"));
    // An exact comparison is sound because 0.25 has an exact binary form.
    EXPECT_EQ(box.x()->gain, 0.25);
    EXPECT_TRUE(calls.empty());
}

TEST(Dispatch, NothingTakesItGivesTheReason)
{
    test_class("hostbare", sizeof(t_object), [](t_class *c) {
        // The plus sign turns the captureless lambda into an ordinary function pointer, which is
        // what to_method is given elsewhere.
        class_addmethod(c, to_method(+[](t_object *) { log("bare bang"); }), "bang", ARG_NONE, 0);
    });
    TestBox bare("hostbare");
    std::string error;
    EXPECT_FALSE(bare.send("zzz 1", 0, &error));
    EXPECT_EQ(error, "hostbare: no method for zzz");
    // The class does have a "bang" method, so this failure can only come from the inlet number.
    EXPECT_FALSE(bare.send("bang", 1, &error));
    EXPECT_EQ(error, "hostbare: no inlet 1");
    EXPECT_EQ(proxy_getinlet(bare.ob()), 0);  // no proxy: always the box's own inlet
    EXPECT_FALSE(pello::send(nullptr, 0, gensym("bang"), {}, &error));
}

TEST(Dispatch, NumbersFallBackToTheOtherNumberThenListThenAnything)
{
    // Each of these classes has a single method, so wherever a number lands, it got there by
    // falling back and not by a direct match.
    test_class("hostfloatonly", sizeof(t_object),
               [](t_class *c) { class_addmethod(c, to_method(&only_float), "float", ARG_FLOAT, 0); });
    test_class("hostlistonly", sizeof(t_object),
               [](t_class *c) { class_addmethod(c, to_method(&only_list), "list", ARG_MESSAGE, 0); });
    test_class("hostanyonly", sizeof(t_object),
               [](t_class *c) { class_addmethod(c, to_method(&only_anything), "anything", ARG_MESSAGE, 0); });
    struct Case {
        const char *cls;
        const char *line;
        const char *call;
    };
    const Case cases[] = {
        {"hostfloatonly", "int 3", "float 3."},
        {"hostlistonly", "int 3", "list list 3"},
        {"hostlistonly", "float 1.5", "list list 1.5"},
        {"hostanyonly", "int 3", "anything int 3"},
        {"hostanyonly", "float 1.5", "anything float 1.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + c.line);
        TestBox box(c.cls);
        calls.clear();
        ASSERT_TRUE(box.send(c.line));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], c.call);
    }
}

TEST(Dispatch, TheProxyCellNamesTheInletAndIsRestoredAfterNestedMessages)
{
    Probe box;
    // For "nest 0" at inlet 1 the cell should read 1, then 2 during the inner "int 7", then 1
    // again. Without the restore, "nest after" would report 2.
    ASSERT_TRUE(box.send("int 5", 2));
    ASSERT_TRUE(box.send("nest 0", 1));
    ASSERT_TRUE(box.send("zzz", 1));
    const std::vector<std::string> expect = {
        "int 5 in 2", "nest before 1", "int 7 in 2", "nest after 1", "anything zzz  in 1",
    };
    EXPECT_EQ(calls, expect);
    EXPECT_EQ(box.x()->cell, 0);  // what the constructor left there
    EXPECT_EQ(proxy_getinlet(box.ob()), 0);
}

TEST(Dispatch, FreeingAProxyRemovesItsInlet)
{
    Probe box;
    freeobject(box.x()->proxy[1]);
    // Clearing the slot keeps probe_free from freeing this proxy again when the box goes.
    box.x()->proxy[1] = nullptr;
    std::string error;
    EXPECT_FALSE(box.send("bang", 2, &error));
    EXPECT_EQ(error, "hostprobe: no inlet 2");
    // The remaining proxy keeps its number: removing inlet 2 does not renumber inlet 1.
    EXPECT_TRUE(box.send("bang", 1));
    EXPECT_EQ(calls, std::vector<std::string>{"bang in 1"});
}

TEST(Outlets, TheLastMadeIsOutletZeroAndDeliveryIsImmediate)
{
    Probe box;
    // The collector has to exist before the message is sent, since the outlets deliver during the
    // send itself.
    Events events;
    ASSERT_TRUE(box.send("emit"));
    std::vector<Event> out = events.of(Event::Kind::outlet);
    ASSERT_EQ(out.size(), 3u);
    struct Expect {
        long outlet;
        const char *selector;
        const char *atoms;
    };
    // Listed in the order sent, which is from the highest outlet number down to 0.
    const Expect expect[] = {{2, "int", "1"}, {1, "float", "2.5"}, {0, "list", "1 2"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].box, box.ob());
        EXPECT_EQ(out[i].outlet, expect[i].outlet);
        EXPECT_STREQ(out[i].selector->name, expect[i].selector);
        EXPECT_EQ(text(out[i].atoms), expect[i].atoms);
    }
}

TEST(Outlets, ConnectedBoxesHearEachOutputBeforeTheNextOneLeaves)
{
    Probe from, to;
    // The sink and the receiver write into the same log, so their order shows.
    pello::set_event_sink([](const Event &e) {
        if (e.kind == Event::Kind::outlet)
            log("out " + std::to_string(e.outlet) + " " + e.selector->name + " " + text(e.atoms));
    });
    // Each outlet goes to a different inlet, so the inlet number in the log tells which cord made
    // the delivery.
    pello::connect(from.ob(), 2, to.ob(), 0);
    pello::connect(from.ob(), 1, to.ob(), 2);
    pello::connect(from.ob(), 0, to.ob(), 1);
    ASSERT_TRUE(from.send("emit"));
    pello::set_event_sink(nullptr);
    const std::vector<std::string> expect = {
        "out 2 int 1",   "int 1 in 0",                 // ints arrive as "int"
        "out 1 float 2.5", "int 2 in 2",              // floats as "float", here taken by "int"
        "out 0 list 1 2", "anything list 1 2 in 1",  // lists as "list"
    };
    EXPECT_EQ(calls, expect);
}

TEST(Outlets, ALoopOfConnectionsStopsWithAnError)
{
    Probe box;
    Events events;
    // With the cord from outlet 2 back to inlet 0, each "int" sends v + 1 to itself: 0, 1, 2 and
    // so on, each nested in the one before, until the host stops it.
    box.x()->echo = 1;
    pello::connect(box.ob(), 2, box.ob(), 0);
    // The outer send still succeeds. The depth limit is reported as an error event, and only once,
    // even though many nested sends unwind afterwards.
    ASSERT_TRUE(box.send("int 0"));
    std::vector<Event> errors = events.of(Event::Kind::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "hostprobe: messages nest too deeply (is there a loop?)");
    EXPECT_LT(calls.size(), 1000u);
}

TEST(Outlets, AFreedReceiverIsDisconnected)
{
    Probe from;
    {
        Probe to;
        pello::connect(from.ob(), 2, to.ob(), 0);
    }
    // Start from an empty log; "emit" logs nothing of its own, so one entry would mean that the
    // freed box was still reached.
    calls.clear();
    ASSERT_TRUE(from.send("emit"));
    EXPECT_TRUE(calls.empty());
}

// Each box keeps the boxes with cords into it: freeing one end, in any
// order, takes exactly its own cords, from either side, and nothing of the
// freed box is visited again (the sanitizers see to that).
TEST(Outlets, FreeingBoxesTakesTheirCordsAndOnlyThose)
{
    // The boxes below are created by name without a Probe, so the class must be registered by hand
    // first.
    probe_class();
    auto make = [] {
        t_object *box = pello::new_box("hostprobe", {});
        EXPECT_NE(box, nullptr);
        return box;
    };
    t_object *a = make(), *b = make(), *c = make();
    // The set covers two cords between one pair, a cord from a box to itself, and cords running
    // both ways between b and c. Freeing b should leave only a to a and c to a.
    struct Cord {
        t_object *from;
        long outlet;
        t_object *to;
        long inlet;
    } made[] = {{a, 0, b, 0}, {a, 1, b, 1}, {a, 2, a, 0}, {b, 2, c, 0}, {c, 2, a, 1}, {c, 0, b, 2}};
    for (const Cord &k : made)
        ASSERT_TRUE(pello::connect(k.from, k.outlet, k.to, k.inlet));
    ASSERT_TRUE(pello::disconnect(a, 1, b, 1));  // a still has a cord into b
    pello::free_box(b);
    EXPECT_EQ(pello::cords(a), (std::vector<pello::Cord>{{a, 2, a, 0}}));
    EXPECT_EQ(pello::cords(c), (std::vector<pello::Cord>{{c, 2, a, 1}}));
    // This box has a cord into itself, so it is both ends of what is being removed, and c must
    // lose its last cord as well.
    pello::free_box(a);
    EXPECT_TRUE(pello::cords(c).empty());
    calls.clear();
    std::string error;
    EXPECT_TRUE(pello::send(c, 0, gensym("emit"), {}, &error)) << error;
    EXPECT_TRUE(calls.empty());
    pello::free_box(c);
}

TEST(Symbols, SendingToABoundSymbolReachesItsBoxUntilTheBoxIsFreed)
{
    // A symbol lives on after the box, and gensym returns the same one for the same name, so a
    // binding left behind would point at freed memory.
    t_symbol *name = gensym("#hostprobe-target");
    std::string error;
    {
        Probe box;
        name->thing = box.ob();
        ASSERT_TRUE(pello::send_to_symbol(name, gensym("int"), atoms("4"), &error)) << error;
        // Binding a proxy instead of the box picks the inlet: proxy[0] stands for inlet 1, so "int
        // 5" is logged there.
        name->thing = box.x()->proxy[0];
        ASSERT_TRUE(pello::send_to_symbol(name, gensym("int"), atoms("5"), &error)) << error;
        EXPECT_EQ(calls, (std::vector<std::string>{"int 4 in 0", "int 5 in 1"}));
        name->thing = box.ob();
    }
    EXPECT_EQ(name->thing, nullptr);
    EXPECT_FALSE(pello::send_to_symbol(name, gensym("int"), atoms("4"), &error));
    EXPECT_EQ(error, "#hostprobe-target: nothing is bound to it");
}

// Freeing many boxes at once unbinds every symbol bound to any of them or
// their inlets, and passes over what is not a box.
TEST(Symbols, FreeingBoxesTogetherUnbindsThemAll)
{
    probe_class();
    t_object *a = pello::new_box("hostprobe", {}), *b = pello::new_box("hostprobe", {});
    ASSERT_TRUE(a && b);
    t_symbol *to_a = gensym("#together-a"), *to_inlet = gensym("#together-b1"), *other = gensym("#together-x");
    // A plain local whose address is bound to a symbol. It is no object, and its binding has to
    // survive the call.
    int unrelated = 0;
    to_a->thing = a;
    to_inlet->thing = reinterpret_cast<t_probe *>(b)->proxy[0];
    other->thing = &unrelated;
    // The list holds a null and names box a twice; a must still be freed just once.
    t_object *boxes[] = {a, nullptr, b, a};
    pello::free_boxes(boxes);
    EXPECT_EQ(to_a->thing, nullptr);
    EXPECT_EQ(to_inlet->thing, nullptr);
    EXPECT_EQ(other->thing, &unrelated);
    // The symbol outlives this test, so it must not keep the address of a local variable.
    other->thing = nullptr;
}
