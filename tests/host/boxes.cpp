// Boxes as the tools make them: creation arguments and the saved
// dictionary, the box attributes, resizing, help texts, the method table,
// the audio chain and the clock.
#include <chrono>
#include <cmath>
#include <thread>

#include "support.hpp"

namespace {

using pello::Event;

// What the constructor saw, since the dictionary is gone once it returns.
struct Seen {
    std::string args;
    bool had_dictionary = false;
    std::vector<std::pair<std::string, std::string>> entries;
    // This counts over the whole run and is not reset, so a test compares it with an earlier
    // reading.
    int destructed = 0;
};
// There is one record for all instances. Each new box overwrites the constructor's part of it, so
// a test must look before it makes another.
Seen seen;

struct t_seer {
    t_box box;
    double width;  // the "oksize" limit below
};

// Both test classes share this constructor. It writes down its arguments and dictionary, then
// builds the box in the usual order: allocate, jbox_new, attributes, jbox_ready.
void *seer_new(t_symbol *name, long ac, t_atom *av)
{
    seen.args = pello::format_atoms(std::span<const t_atom>(av, static_cast<size_t>(ac)));
    t_dictionary *d = object_dictionaryarg(ac, av);
    // The pointer is null for hostplainseer, whose class has no dictionary flag. The calls below
    // receive it all the same.
    seen.had_dictionary = d != nullptr;
    seen.entries.clear();
    for (t_symbol *key : pello::dictionary_keys(d)) {
        long n = 0;
        t_atom *a = nullptr;
        // The atoms still belong to the dictionary: they are turned into text at once and not
        // freed here.
        dictionary_getatoms(d, key, &n, &a);
        seen.entries.emplace_back(key->name, pello::format_atoms(std::span<const t_atom>(a, static_cast<size_t>(n))));
    }
    // The class is looked up by the name the box was asked for, because two classes arrive here
    // and a fixed one would be wrong for the other.
    t_class *c = pello::find_class(name->name);
    auto *x = static_cast<t_seer *>(object_alloc(c));
    jbox_new(&x->box, 0, ac, av);
    attr_dictionary_process(&x->box.ob, d);
    jbox_ready(&x->box);
    return x;
}

void seer_free(t_seer *x)
{
    ++seen.destructed;
    jbox_free(&x->box);
}

// The host passes the wanted rectangle, and the method changes it in place. Widths below 64 become
// 64; the height and the position are left as they came.
long seer_oksize(t_seer *, t_boxrect *r)
{
    r->width = r->width < 64 ? 64 : r->width;
    return 1;
}

void seer_assist(t_seer *, void *, long kind, long index, char *text)
{
    // The buffer arrives cleared: writing nothing leaves an empty text.
    if (kind == 1 || kind == 2)
        snprintf_zero(text, ASSIST_TEXT_SIZE, "%s %ld", kind == 1 ? "inlet" : "outlet", index);
}

// The flags are the only thing apart from the name in which the two classes differ, so a
// difference in the tests' results comes from the dictionary flag.
t_class *seer_class(const char *name, long flags)
{
    t_class *c = class_new(name, to_method(&seer_new), to_method(&seer_free), sizeof(t_seer), nullptr, ARG_MESSAGE,
                           0);
    class_setflags(c, flags);
    jbox_initclass(c, 0);
    // The attribute was added by jbox_initclass, so this has to follow that call. It replaces the
    // box's usual rectangle with four different numbers, which makes swapped fields visible.
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "5. 6. 70. 80.");
    class_addmethod(c, to_method(&seer_oksize), "oksize", ARG_PRIVATE, 0);
    class_addmethod(c, to_method(&seer_assist), "assist", ARG_PRIVATE, 0);
    class_register(gensym("box"), c);
    return c;
}

void define_seers()
{
    // Each test that needs the classes calls this first, so a test can run alone and the
    // registration still happens once.
    static bool done = false;
    if (done)
        return;
    done = true;
    seer_class("hostseer", CLASS_FLAG_BOX_DICTIONARY);
    seer_class("hostplainseer", 0);
}

void *refuse_new(t_symbol *, long, t_atom *) { return nullptr; }

}  // namespace

TEST(Boxes, ArgumentsBeforeTheFirstAtWordGoToTheConstructorTheRestToTheDictionary)
{
    define_seers();
    // The words "1 two" come before the first @ word and become arguments. After that each @ word
    // begins an entry that takes the words up to the next one: foo gets two atoms, and bar gets
    // none but is still present.
    TestBox box("hostseer", "1 two @foo 3 4 @bar @fontsize 20");
    EXPECT_EQ(seen.args, "1 two");
    EXPECT_TRUE(seen.had_dictionary);
    const std::vector<std::pair<std::string, std::string>> expect = {
        {"patching_rect", "5. 6. 70. 80."}, {"foo", "3 4"}, {"bar", ""}, {"fontsize", "20"}};
    EXPECT_EQ(seen.entries, expect);
    // The dictionary belonged to the constructor's call only.
    EXPECT_EQ(object_dictionaryarg(0, nullptr), nullptr);
    EXPECT_EQ(jbox_get_fontsize(box.ob()), 20.0);
    t_boxrect r = pello::box_rect(box.ob());
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.y, 6);
    EXPECT_EQ(r.width, 70);
    EXPECT_EQ(r.height, 80);
}

TEST(Boxes, AClassThatReadsNoDictionaryGetsItsAttributesSetAfterwards)
{
    define_seers();
    // Listening begins before the box is made, since the error is raised while it is being made.
    // The unknown name is reported and doesn't keep the font name from being set or the box from
    // existing.
    Events events;
    TestBox box("hostplainseer", "@fontname Courier @nosuch 1");
    EXPECT_FALSE(seen.had_dictionary);
    EXPECT_EQ(seen.args, "");
    EXPECT_EQ(jbox_get_fontname(box.ob()), gensym("Courier"));
    std::vector<Event> errors = events.of(Event::Kind::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "hostplainseer: no attribute nosuch");
}

TEST(Boxes, ABoxFromASavedDictionaryReadsACopy)
{
    define_seers();
    t_dictionary *saved = dictionary_new();
    std::vector<t_atom> rect = atoms("1 2 300 400");
    dictionary_appendatoms(saved, gensym("patching_rect"), 4, rect.data());
    std::string error;
    t_object *box = pello::new_box_from_dictionary("hostseer", saved, &error);
    ASSERT_NE(box, nullptr) << error;
    // The saved rectangle stands in place of the class's default, so the constructor sees one
    // entry and not two.
    EXPECT_EQ(seen.entries, (std::vector<std::pair<std::string, std::string>>{{"patching_rect", "1 2 300 400"}}));
    EXPECT_EQ(pello::box_rect(box).width, 300);
    EXPECT_EQ(pello::dictionary_keys(saved).size(), 1u);  // the caller's is untouched
    pello::free_box(box);
    // The dictionary stays with the caller even after a box was made from it, so it is freed here
    // separately.
    freeobject(reinterpret_cast<t_object *>(saved));
}

TEST(Boxes, RefusalsAreReportedWithTheClassName)
{
    define_seers();
    // The static variable runs the function once, so the class is not registered a second time if
    // the test body is repeated.
    static t_class *refuser = [] {
        t_class *c = class_new("hostrefusing", to_method(&refuse_new), nullptr, sizeof(t_object), nullptr,
                               ARG_MESSAGE, 0);
        class_register(gensym("box"), c);
        return c;
    }();
    ASSERT_NE(refuser, nullptr);
    std::string error;
    // The constructor's null result is the refusal. The host turns it into a message that begins
    // with the class name, and returns null in its turn.
    EXPECT_EQ(pello::new_box("hostrefusing", {}, &error), nullptr);
    EXPECT_EQ(error, "hostrefusing: could not make the box");
    EXPECT_EQ(pello::new_box("hostseer", atoms("@ 1"), &error), nullptr);
    EXPECT_EQ(error, "hostseer: \"@\" without an attribute name");
}

TEST(Boxes, FontAttributesAndTheirDefaults)
{
    define_seers();
    TestBox plain("hostseer");
    EXPECT_EQ(jbox_get_fontname(plain.ob()), gensym("Arial"));
    EXPECT_EQ(jbox_get_fontsize(plain.ob()), 12.0);
    struct Case {
        int face;
        long weight, slant;
    };
    // The face is a set of bits: 1 gives weight and 2 gives slant, so 3 gives both.
    for (const Case &c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 0, 1}, Case{3, 1, 1}}) {
        plain.set("fontface", std::to_string(c.face));
        EXPECT_EQ(jbox_get_font_weight(plain.ob()), c.weight) << c.face;
        EXPECT_EQ(jbox_get_font_slant(plain.ob()), c.slant) << c.face;
    }
}

TEST(Boxes, ResizingGoesThroughOksizeAndKeepsThePlace)
{
    define_seers();
    TestBox box("hostseer");
    // The width 10 is raised to 64 by seer_oksize, and the height 500 passes. The position stays
    // at 5 and 6, and the attribute reads the corrected size, not the wanted one.
    t_boxrect r = pello::resize_box(box.ob(), 10, 500);
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.y, 6);
    EXPECT_EQ(r.width, 64);
    EXPECT_EQ(r.height, 500);
    EXPECT_EQ(text(box.get("patching_rect")), "5. 6. 64. 500.");
    r = pello::resize_box(box.ob(), NAN, 20);  // not a size: nothing changes
    EXPECT_EQ(r.width, 64);
    EXPECT_EQ(r.height, 500);
}

TEST(Boxes, HelpTextsComeFromAssist)
{
    define_seers();
    TestBox box("hostseer");
    EXPECT_EQ(pello::assist(box.ob(), 1, 3), "inlet 3");
    EXPECT_EQ(pello::assist(box.ob(), 2, 0), "outlet 0");
    // Kind 3 is neither inlet nor outlet, so seer_assist writes nothing.
    EXPECT_EQ(pello::assist(box.ob(), 3, 0), "");
}

TEST(Boxes, FreeingRunsTheDestructorAndLeavesNoBlocks)
{
    define_seers();
    // The count is taken after the classes exist, because what they hold lives on. The inner
    // braces end the box's life before the two checks.
    long blocks = pello::sysmem_outstanding();
    int before = seen.destructed;
    {
        TestBox box("hostseer", "@fontsize 3");
        box.get("patching_rect");
    }
    EXPECT_EQ(seen.destructed, before + 1);
    EXPECT_EQ(pello::sysmem_outstanding(), blocks);
}

// ---- the method table --------------------------------------------------------------

namespace {
void first_bang(t_object *) {}
void second_bang(t_object *) {}
std::vector<std::string> names_of(const std::vector<pello::MethodInfo> &methods)
{
    std::vector<std::string> out;
    for (const auto &m : methods)
        out.push_back(m.name);
    return out;
}
}  // namespace

TEST(Classes, MethodEntriesTakeMarksAndKeepTheirPlaceWhenReplaced)
{
    t_class *c = test_class("hostmarked", sizeof(t_object), [](t_class *c) {
        class_addmethod(c, to_method(&first_bang), "bang", ARG_NONE, 0);
        class_addmethod(c, to_method(&first_bang), "old", ARG_NONE, 0);
        class_addmethod(c, to_method(&first_bang), "also", ARG_LONG, 0);
    });
    // The entries are kept in a table that the class holds under "methods". Each is an object that
    // takes attributes, and this is how the mark "obsolete" is attached.
    t_hashtab *methods = class_extra_lookup(c, gensym("methods"));
    ASSERT_NE(methods, nullptr);
    void *entry = nullptr;
    ASSERT_EQ(hashtab_lookup(methods, gensym("old"), &entry), RESULT_OK);
    EXPECT_EQ(object_addattr_parse(static_cast<t_object *>(entry), "obsolete", "long", 0, "1"), RESULT_OK);
    EXPECT_EQ(hashtab_lookup(methods, gensym("nosuch"), &entry), RESULT_NOT_FOUND);
    // The failed lookup sets the pointer to null. Otherwise it would still hold the entry found
    // for "old".
    EXPECT_EQ(entry, nullptr);
    // Adding "bang" again replaces its handler where it stands.
    class_addmethod(c, to_method(&second_bang), "bang", ARG_NONE, 0);
    std::vector<pello::MethodInfo> list = pello::class_methods(c);
    // The replaced "bang" is still first. Removing and adding it again would have put it last.
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"bang", "old", "also"}));
    EXPECT_TRUE(list[0].marks.empty());
    EXPECT_EQ(list[1].marks, std::vector<std::string>{"obsolete"});
    EXPECT_EQ(list[2].form, ARG_LONG);
    EXPECT_EQ(class_addmethod(c, to_method(&first_bang), "bad", 4, 0), RESULT_BAD_ARGUMENT);
}

TEST(Classes, AnAliasFindsTheSameClass)
{
    t_class *c = test_class("hostaliased", sizeof(t_object), nullptr);
    EXPECT_EQ(class_alias(c, gensym("hostaliased2")), RESULT_OK);
    EXPECT_EQ(pello::find_class("hostaliased2"), c);
    t_class *other = test_class("hostother", sizeof(t_object), nullptr);
    // The name already belongs to the first class, so the second can't take it over.
    EXPECT_EQ(class_alias(other, gensym("hostaliased2")), RESULT_GENERIC);
    pello::ClassInfo info = pello::class_info(c);
    EXPECT_EQ(info.name, "hostaliased");
    EXPECT_EQ(info.aliases, std::vector<std::string>{"hostaliased2"});
    EXPECT_EQ(info.module_path, "");
}

// ---- audio ---------------------------------------------------------------------------

namespace {

// This records one call of either entry point. The flags stay 0 for "dsp", which is not passed
// any, and the counts are copied because the array is the host's.
struct DspCall {
    std::string which;
    double rate;
    long vector = 0, flags = 0;
    std::vector<short> count;
};
std::vector<DspCall> dsp_calls;

struct t_sounding {
    t_box box;
    long inlets;
};

void *sounding_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_sounding *>(object_alloc(pello::find_class("hostsounding")));
    jbox_new(&x->box, 0, 0, nullptr);
    // Without an argument there are two inlets. The number must be set before the setup call, and
    // the dsp methods later use it as the length of the count array.
    x->inlets = ac ? static_cast<long>(atom_getlong(av)) : 2;
    z_jbox_dsp_setup(&x->box, x->inlets);
    return x;
}
void sounding_free(t_sounding *x)
{
    if (x->inlets != 99)  // 99: leave the chain to the host
        z_jbox_dsp_free(&x->box);
    jbox_free(&x->box);
}
void sounding_dsp64(t_sounding *x, t_object *, short *count, double rate, long vector, long flags)
{
    dsp_calls.push_back({"dsp64", rate, vector, flags, std::vector<short>(count, count + x->inlets)});
}
// The rate and the vector size are taken from the first signal, so this entry point needs at least
// one.
void sounding_dsp(t_sounding *x, t_signal **sp, short *count)
{
    dsp_calls.push_back({"dsp", sp[0]->sr, sp[0]->n, 0, std::vector<short>(count, count + x->inlets)});
}

void define_sounding()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    t_class *c = class_new("hostsounding", to_method(&sounding_new), to_method(&sounding_free), sizeof(t_sounding),
                           nullptr, ARG_MESSAGE, 0);
    jbox_initclass(c, 0);
    // This adds the class's "signal" entry, which a later test finds at the head of the method
    // list.
    class_dspinitjbox(c);
    class_addmethod(c, to_method(&sounding_dsp), "dsp", ARG_PRIVATE, 0);
    class_addmethod(c, to_method(&sounding_dsp64), "dsp64", ARG_PRIVATE, 0);
    class_register(gensym("box"), c);
}

}  // namespace

TEST(Audio, StartingAudioTellsEachBoxInTheChainTheRate)
{
    define_sounding();
    TestBox box("hostsounding");
    dsp_calls.clear();
    // The second argument asks for the older "dsp" entry point too, so one box is called twice,
    // first through dsp64. Without it, as in the second start below, there is one call.
    pello::start_audio(48000, true);
    EXPECT_EQ(sys_getsr(), 48000);
    ASSERT_EQ(dsp_calls.size(), 2u);
    EXPECT_EQ(dsp_calls[0].which, "dsp64");
    EXPECT_EQ(dsp_calls[0].rate, 48000);
    EXPECT_EQ(dsp_calls[0].vector, 64);
    EXPECT_EQ(dsp_calls[0].flags, 0);
    EXPECT_EQ(dsp_calls[0].count, (std::vector<short>{0, 0}));  // no signal is connected
    EXPECT_EQ(dsp_calls[1].which, "dsp");
    EXPECT_EQ(dsp_calls[1].rate, 48000);
    EXPECT_EQ(dsp_calls[1].vector, 64);
    dsp_calls.clear();
    pello::start_audio(44100);
    ASSERT_EQ(dsp_calls.size(), 1u);  // the 64-bit chain only
    EXPECT_EQ(dsp_calls[0].rate, 44100);
}

TEST(Audio, AFreedBoxHasLeftTheChain)
{
    define_sounding();
    {
        TestBox left("hostsounding", "2");
        // The number 99 makes sounding_free skip its own removal from the chain, which leaves the
        // removal to the host. If the box stayed in the chain, starting audio would call into
        // freed memory.
        TestBox forgot("hostsounding", "99");  // frees without z_jbox_dsp_free
    }
    dsp_calls.clear();
    pello::start_audio(44100);
    EXPECT_TRUE(dsp_calls.empty());
}

TEST(Audio, TheSignalEntryCanBeMarked)
{
    define_sounding();
    t_class *c = pello::find_class("hostsounding");
    void *entry = nullptr;
    ASSERT_EQ(hashtab_lookup(class_extra_lookup(c, gensym("methods")), gensym("signal"), &entry), RESULT_OK);
    object_addattr_parse(static_cast<t_object *>(entry), "undocumented", "long", 0, "1");
    std::vector<pello::MethodInfo> list = pello::class_methods(c);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].name, "signal");
    EXPECT_EQ(list[0].form, ARG_PRIVATE);
    EXPECT_EQ(list[0].marks, std::vector<std::string>{"undocumented"});
    // The host's entry points are not messages.
    TestBox box("hostsounding");
    std::string error;
    // The name is in the method table but can't be sent: its form is ARG_PRIVATE, and the sender
    // gets the same error as for an unknown message.
    EXPECT_FALSE(box.send("signal", 0, &error));
    EXPECT_EQ(error, "hostsounding: no method for signal");
}

TEST(Audio, ARateThatIsNotARateMeansNoneKnown)
{
    // Zero, negative, NaN and infinite rates are all stored as 0, the value for an unknown rate,
    // so a reader has one case to check for.
    for (double bad : {0.0, -44100.0, double(NAN), double(INFINITY)}) {
        pello::set_samplerate(bad);
        EXPECT_EQ(sys_getsr(), 0.0) << bad;
    }
    pello::set_samplerate(96000);
    EXPECT_EQ(pello::samplerate(), 96000);
}

TEST(Clock, StartsFarFromZeroAndMovesOnlyForward)
{
    // This is read before the test takes a step. The exact number below holds only as long as no
    // earlier test has moved the clock.
    long start = gettime();
    EXPECT_EQ(start, 1000000);  // nothing else in these tests moves the clock
    pello::advance_clock(250);
    EXPECT_EQ(gettime(), start + 250);
    // A negative step is ignored, not subtracted, so the time stays at start + 250.
    pello::advance_clock(-100);
    EXPECT_EQ(gettime(), start + 250);
}

// Served to a person, the clock moves with the wall clock from where it is,
// still takes steps, and stops again when told.
TEST(Clock, FollowsTheWallClockWhenTold)
{
    long start = gettime();
    pello::follow_wall_clock(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    long later = gettime();
    // The sleep lasts at least 60 ms, so the lower bound is firm. The upper one is kept wide
    // because a busy machine can wake the thread late.
    EXPECT_GE(later - start, 60);
    EXPECT_LT(later - start, 60000);  // a loaded machine is slow, not a minute slow
    pello::advance_clock(1000);
    // A step is added on top of the running time. The check allows more than 1000, as the wall
    // clock goes on between the two readings.
    EXPECT_GE(gettime(), later + 1000);
    pello::follow_wall_clock(false);
    long stopped = gettime();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(gettime(), stopped);
    // Following again starts from there, not from the wall's own time.
    pello::follow_wall_clock(true);
    EXPECT_LT(gettime() - stopped, 1000);
    // The clock is shared by the whole program, so it is stopped again here; otherwise it would go
    // on running under later tests.
    pello::follow_wall_clock(false);
}
