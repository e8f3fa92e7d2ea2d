// Dictionaries, the registry of named dictionaries, and presets.
#include "support.hpp"

namespace {

using pello::Event;

t_symbol *S(const char *s) { return gensym(s); }

// Copies the key names out in the dictionary's own order, so the result stays valid after the
// dictionary is freed.
std::vector<std::string> keys(t_dictionary *d)
{
    std::vector<std::string> out;
    for (t_symbol *k : pello::dictionary_keys(d))
        out.emplace_back(k->name);
    return out;
}

// Gives the text of an entry for comparing. "(missing)" also stands for an entry that holds a
// nested dictionary, because dictionary_getatoms refuses those just as it refuses unknown keys.
std::string value(t_dictionary *d, const char *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, S(key), &ac, &av) != RESULT_OK)
        return "(missing)";
    return pello::format_atoms(std::span<const t_atom>(av, static_cast<size_t>(ac)));
}

// A dictionary is gone when the host no longer knows it.
bool alive(t_dictionary *d) { return !pello::dictionary_keys(d).empty(); }

}  // namespace

TEST(Dictionaries, KeysKeepTheirOrderAndAppendingReplaces)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("a"), 1);
    dictionary_appendsym(d, S("b"), S("two"));
    dictionary_appendfloat(d, S("c"), 3.5);
    // Appending to an existing key changes the value but not its place, so "a" stays first instead
    // of moving behind "c".
    dictionary_appendlong(d, S("a"), 4);
    std::vector<t_atom> list = atoms("1 x 2.");
    dictionary_appendatoms(d, S("b"), static_cast<long>(list.size()), list.data());
    EXPECT_EQ(keys(d), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(value(d, "a"), "4");
    EXPECT_EQ(value(d, "b"), "1 x 2.");
    EXPECT_TRUE(dictionary_hasentry(d, S("c")));
    EXPECT_FALSE(dictionary_hasentry(d, S("z")));
    freeobject(reinterpret_cast<t_object *>(d));
}

TEST(Dictionaries, GettersRefuseMissingKeysAndValuesOfTheWrongKind)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("long"), 7);
    dictionary_appendfloat(d, S("float"), 2.5);
    dictionary_appendsym(d, S("sym"), S("word"));
    std::vector<t_atom> two = atoms("x y");
    dictionary_appendatoms(d, S("two"), 2, two.data());
    dictionary_appendatoms(d, S("empty"), 0, nullptr);
    // The nested dictionary now belongs to d and is freed with it, which is why nothing here frees
    // it separately.
    dictionary_appenddictionary(d, S("dict"), dictionary_new());

    t_symbol *sym = nullptr;
    t_atom_long l = 0;
    double f = 0;
    long ac = 0;
    t_atom *av = nullptr;
    t_dictionary *sub = nullptr;
    struct Case {
        const char *what;
        t_result got, expect;
    };
    // All the getters run while this table is being filled, from top to bottom; the loop
    // afterwards only compares results. An entry of several atoms, or of none, is not a symbol
    // either.
    const Case cases[] = {
        {"getsym of a symbol", dictionary_getsym(d, S("sym"), &sym), RESULT_OK},
        {"getsym of a number", dictionary_getsym(d, S("long"), &sym), RESULT_NOT_FOUND},
        {"getsym of two symbols", dictionary_getsym(d, S("two"), &sym), RESULT_NOT_FOUND},
        {"getsym of nothing", dictionary_getsym(d, S("empty"), &sym), RESULT_NOT_FOUND},
        {"getlong of a long", dictionary_getlong(d, S("long"), &l), RESULT_OK},
        {"getlong of a symbol", dictionary_getlong(d, S("sym"), &l), RESULT_NOT_FOUND},
        {"getlong of a dictionary", dictionary_getlong(d, S("dict"), &l), RESULT_NOT_FOUND},
        {"getfloat of a float", dictionary_getfloat(d, S("float"), &f), RESULT_OK},
        {"getfloat of a missing key", dictionary_getfloat(d, S("none"), &f), RESULT_NOT_FOUND},
        {"getatoms of a dictionary", dictionary_getatoms(d, S("dict"), &ac, &av), RESULT_NOT_FOUND},
        {"getdictionary of atoms", dictionary_getdictionary(d, S("two"), &sub), RESULT_NOT_FOUND},
        {"getdictionary of a dictionary", dictionary_getdictionary(d, S("dict"), &sub), RESULT_OK},
        {"a null dictionary", dictionary_getlong(nullptr, S("long"), &l), RESULT_NOT_FOUND},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expect) << c.what;
    // These also show that a refused call leaves its output alone: sym was set by the first row
    // and outlasts the three failures after it, as l does with its 7.
    EXPECT_EQ(sym, S("word"));
    EXPECT_EQ(l, 7);
    EXPECT_EQ(f, 2.5);
    EXPECT_NE(sub, nullptr);
    // A float read as an integer and the other way round.
    EXPECT_EQ(dictionary_getlong(d, S("float"), &l), RESULT_OK);
    // The fraction is cut off: 2.5 reads as 2.
    EXPECT_EQ(l, 2);
    EXPECT_EQ(dictionary_getfloat(d, S("long"), &f), RESULT_OK);
    EXPECT_EQ(f, 7.0);
    freeobject(reinterpret_cast<t_object *>(d));
}

TEST(Dictionaries, NestedDictionariesGoWithTheirParent)
{
    t_dictionary *parent = dictionary_new();
    t_dictionary *child = dictionary_new();
    // alive() takes an empty list of keys for a dictionary that is gone, so the child needs an
    // entry before it can be tested that way.
    dictionary_appendlong(child, S("n"), 1);
    EXPECT_EQ(dictionary_appenddictionary(parent, S("child"), child), RESULT_OK);
    // A dictionary may not end up inside itself, whether through a child or directly. Ownership
    // runs from parent to child, and a loop would leave no outermost owner to free.
    EXPECT_EQ(dictionary_appenddictionary(child, S("loop"), parent), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(dictionary_appenddictionary(parent, S("self"), parent), RESULT_BAD_ARGUMENT);
    freeobject(reinterpret_cast<t_object *>(child));  // not its own any more: nothing happens
    EXPECT_TRUE(alive(child));
    // Replacing the child with atoms frees it.
    dictionary_appendlong(parent, S("child"), 2);
    // Overwriting the key was enough, with no call to free the child.
    EXPECT_FALSE(alive(child));
    EXPECT_EQ(value(parent, "child"), "2");
    freeobject(reinterpret_cast<t_object *>(parent));
    EXPECT_FALSE(alive(parent));
}

// Freeing and releasing are counted separately. Two finds retain the dictionary twice; the owner's
// free takes the name away but not the dictionary; the first release leaves one holder and the
// second ends it. A release after that gets RESULT_INVALID_PTR.
TEST(Dictionaries, ARegisteredDictionaryLivesUntilTheLastReleaseAfterItsOwnerFreesIt)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("x"), 1);
    ASSERT_EQ(dictobj_register(d, S("hostshared")), RESULT_OK);
    t_dictionary *other = dictionary_new();
    EXPECT_EQ(dictobj_register(other, S("hostshared")), RESULT_GENERIC);  // the name is taken
    // Its registration was refused and nobody retained it, so a plain free ends it at once.
    freeobject(reinterpret_cast<t_object *>(other));

    t_dictionary *first = dictobj_findregistered_retain(S("hostshared"));
    t_dictionary *second = dictobj_findregistered_retain(S("hostshared"));
    EXPECT_EQ(first, d);
    EXPECT_EQ(second, d);
    EXPECT_EQ(dictobj_findregistered_retain(S("hostnotshared")), nullptr);

    freeobject(reinterpret_cast<t_object *>(d));  // the owner lets go: the name goes
    EXPECT_EQ(dictobj_findregistered_retain(S("hostshared")), nullptr);
    EXPECT_TRUE(alive(d));
    EXPECT_EQ(dictobj_release(first), RESULT_OK);
    EXPECT_TRUE(alive(d));
    EXPECT_EQ(dictobj_release(second), RESULT_OK);
    EXPECT_FALSE(alive(d));
    EXPECT_EQ(dictobj_release(d), RESULT_INVALID_PTR);
}

// Registering does not count as retaining. A release with nothing retained returns an error and
// does not use up the owner's claim, so the owner's own free is still what ends the dictionary.
TEST(Dictionaries, ReleasingWithoutRetainingIsRefused)
{
    t_dictionary *d = dictionary_new();
    dictobj_register(d, S("hostonce"));
    EXPECT_EQ(dictobj_release(d), RESULT_GENERIC);
    freeobject(reinterpret_cast<t_object *>(d));
    EXPECT_FALSE(alive(d));
}

// ---- presets ----------------------------------------------------------------------

namespace {

// Messages that reached a presetter box, in order. It is global, so it is cleared when a Presetter
// is made and wherever a test wants to ignore earlier messages.
std::vector<std::string> heard;

struct t_presetter {
    // First member, so that a pointer to the struct and a pointer to its object are the same
    // address.
    t_object ob;
    long n;
};

// Answers "preset" by storing one line per message that would restore the box. Each letter of the
// format stands for one argument: o for the box, s for a symbol, l for an integer, f for a float.
// The box itself does not appear in the line, so n = 5 is stored as "hostpresetter count 5".
void presetter_preset(t_presetter *x)
{
    t_symbol *cls = object_classname(&x->ob);
    preset_store("ossl", x, cls, gensym("count"), static_cast<t_atom_long>(x->n));
    preset_store("osslf", x, cls, gensym("pair"), t_atom_long{3}, 0.5);
}
// Recalling a stored "count" line ends up here, which is how n gets its old value back.
void presetter_count(t_presetter *x, t_atom_long n)
{
    x->n = n;
    heard.push_back("count " + std::to_string(n));
}
void presetter_pair(t_presetter *, t_symbol *, long ac, t_atom *av)
{
    heard.push_back("pair " + pello::format_atoms(std::span<const t_atom>(av, static_cast<size_t>(ac))));
}
// Does not blend the two presets but plays one of them back: a below 0.5, b from 0.5 on. Its
// effect on n comes through presetter_count, as the chosen lines are sent to the box as messages.
void presetter_interp(t_presetter *x, t_dictionary *a, t_dictionary *b, double pos)
{
    preset_executedictionary(&x->ob, pos < 0.5 ? a : b);
}

void define_presetter(t_class *c)
{
    class_addmethod(c, to_method(&presetter_preset), "preset", ARG_NONE, 0);
    class_addmethod(c, to_method(&presetter_count), "count", ARG_LONG, 0);
    class_addmethod(c, to_method(&presetter_pair), "pair", ARG_MESSAGE, 0);
    class_addmethod(c, to_method(&presetter_interp), "presetinterp", ARG_PRIVATE, 0);
}

struct Presetter : TestBox {
    // The class has to exist before the base class makes a box of it, and the base initializer is
    // the first thing to run. The inner parentheses make this a comma expression, which registers
    // the class and then passes on only the name.
    Presetter() : TestBox((test_class("hostpresetter", sizeof(t_presetter), &define_presetter), "hostpresetter"))
    {
        heard.clear();
    }
    t_presetter *x() const { return as<t_presetter>(); }
};

}  // namespace

TEST(Presets, StoringCollectsTheBoxsLinesInOrder)
{
    Presetter box;
    box.x()->n = 5;
    t_dictionary *d = pello::store_preset(box.ob());
    ASSERT_NE(d, nullptr);
    // Lines are numbered from 1 in the order in which presetter_preset stores them.
    EXPECT_EQ(keys(d), (std::vector<std::string>{"line1", "line2"}));
    EXPECT_EQ(value(d, "line1"), "hostpresetter count 5");
    EXPECT_EQ(value(d, "line2"), "hostpresetter pair 3 0.5");
    EXPECT_EQ(gensym("_preset")->thing, nullptr);  // unbound again
    freeobject(reinterpret_cast<t_object *>(d));
}

TEST(Presets, WithoutACollectorStoringDoesNothing)
{
    Presetter box;
    ASSERT_EQ(gensym("_preset")->thing, nullptr);
    ASSERT_TRUE(box.send("preset"));  // the box stores into nothing
    // A preset stored afterwards holds only its own lines.
    t_dictionary *d = pello::store_preset(box.ob());
    // Two lines and not four: what the box stored without a collector was not kept for later.
    EXPECT_EQ(keys(d).size(), 2u);
    freeobject(reinterpret_cast<t_object *>(d));
}

TEST(Presets, RecallSendsTheLinesBackAndSkipsOtherClassesLines)
{
    Presetter box;
    Events events;
    // The keys are not the usual "line1" and "line2", which shows that recall goes by the order of
    // entries and not by their names.
    t_dictionary *d = dictionary_new();
    std::vector<t_atom> line = atoms("hostpresetter count 9");
    dictionary_appendatoms(d, gensym("a"), static_cast<long>(line.size()), line.data());
    line = atoms("otherclass count 1");
    dictionary_appendatoms(d, gensym("b"), static_cast<long>(line.size()), line.data());
    line = atoms("hostpresetter pair 1 2");
    dictionary_appendatoms(d, gensym("c"), static_cast<long>(line.size()), line.data());
    // The leading class name of a line is compared with the box and then dropped: only "count 9"
    // and "pair 1 2" arrive. The line of the other class is reported under its key, and the lines
    // after it are still sent.
    pello::recall_preset(box.ob(), d);
    EXPECT_EQ(heard, (std::vector<std::string>{"count 9", "pair 1 2"}));
    std::vector<Event> errors = events.of(Event::Kind::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "preset: line b is for otherclass, not hostpresetter");
    freeobject(reinterpret_cast<t_object *>(d));
}

TEST(Presets, InterpolationCallsTheBoxsOwnMethod)
{
    Presetter box;
    box.x()->n = 1;
    // Two presets that differ only in their count line, 1 in a and 2 in b, so n alone tells which
    // one was played back.
    t_dictionary *a = pello::store_preset(box.ob());
    box.x()->n = 2;
    t_dictionary *b = pello::store_preset(box.ob());
    heard.clear();
    ASSERT_TRUE(pello::interpolate_presets(box.ob(), a, b, 0.49));
    EXPECT_EQ(box.x()->n, 1);
    ASSERT_TRUE(pello::interpolate_presets(box.ob(), a, b, 0.5));
    EXPECT_EQ(box.x()->n, 2);
    // A class without any methods: it cannot interpolate, and storing it gives a preset with no
    // lines, which still has to be freed.
    test_class("hostnopreset", sizeof(t_object), nullptr);
    TestBox plain("hostnopreset");
    EXPECT_FALSE(pello::interpolate_presets(plain.ob(), a, b, 0.5));
    t_dictionary *none = pello::store_preset(plain.ob());
    EXPECT_TRUE(keys(none).empty());
    for (t_dictionary *d : {a, b, none})
        freeobject(reinterpret_cast<t_object *>(d));
}
