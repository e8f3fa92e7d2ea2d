// Attributes: each kind of field, custom and host accessors, defaults and
// saved values, categories, per-instance state and what a change leads to.
#include <cfloat>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "pello/draw.h"
#include "support.hpp"

namespace {

using pello::Event;

// The box must stay the first member: the host handles the instance as a t_object while these
// functions take it as a t_attrs, so both have to begin at the same address. The remaining fields
// are reached by the offsets given in define_attrs.
struct t_attrs {
    t_box box;
    int32_t level;
    float ratio;
    double pair[2];
    // This is the number of marks in use, 0 to 4. Setting the attribute writes it along with the
    // array.
    int32_t nmarks;
    double marks[4];
    t_symbol *mode;
    t_atom limit;
    double store;
    double color[4];
    int32_t start;
};

// The list is shared by every instance and grows with each notification, so a test that compares
// it must clear it first.
std::vector<std::string> changed;  // attribute names, in the order the object heard of them

// "twice" reads as twice what was last given to it.
t_result twice_get(t_attrs *x, t_object *, long *ac, t_atom **av)
{
    // The flag is required by atom_alloc but not passed on. The caller knows whether it supplied
    // an array, and if it did not, the block made here becomes the caller's to free.
    char alloc;
    if (atom_alloc(ac, av, &alloc) != RESULT_OK)
        return RESULT_OUT_OF_MEMORY;
    // Reading gives a different number from the stored one on purpose: after setting 4 the field
    // holds 4 and the getter returns 8. A host that read the field directly would be found out.
    atom_setfloat(*av, 2 * x->store);
    return RESULT_OK;
}
t_result twice_set(t_attrs *x, t_object *, long ac, t_atom *av)
{
    // With no values av may not be read, so the stored number stays as it was.
    if (ac > 0)
        x->store = atom_getfloat(av);
    return RESULT_OK;
}

// It is set at the end of define_attrs. The constructor allocates from it and recording_notify
// looks attributes up in it, so both need the class to be defined first.
t_class *attrs_class;

void *attrs_new(t_symbol *, long, t_atom *)
{
    // No arguments are passed on, and the call still finds the dictionary of the box that is being
    // made. It is there for the length of this constructor only.
    t_dictionary *d = object_dictionaryarg(0, nullptr);
    auto *x = static_cast<t_attrs *>(object_alloc(attrs_class));
    jbox_new(&x->box, 0, 0, nullptr);
    x->start = 9;  // a start value of the constructor's own
    // The order matters: legacy defaults are written first, then the dictionary's values and
    // ordinary defaults, so that a saved color replaces the legacy one. The start value above has
    // to be in place before either step, because a field that already holds a value keeps it.
    jbox_processlegacydefaults(&x->box, d, 0);
    attr_dictionary_process(&x->box.ob, d);
    jbox_ready(&x->box);
    return x;
}

void attrs_free(t_attrs *x) { jbox_free(&x->box); }

// This is declared ahead because define_attrs registers the function, while its body needs the
// class that define_attrs makes.
t_result recording_notify(t_object *x, t_symbol *s, t_symbol *msg, void *sender, void *data);

void define_attrs()
{
    // Each test box calls this function, so a second call must not register the class again.
    if (attrs_class)
        return;
    t_common_symbols *c = common_symbols_gettable();
    t_class *k = class_new("hostattrs", to_method(&attrs_new), to_method(&attrs_free), sizeof(t_attrs), nullptr,
                           ARG_MESSAGE, 0);
    // With this flag the host hands the dictionary to the constructor, which then has to apply it
    // itself. Without the flag the host sets the attributes after the constructor returns.
    class_setflags(k, CLASS_FLAG_BOX_DICTIONARY);
    // The box attributes are added here, ahead of the class's own. Tests that compare orders rely
    // on that: patching_rect comes before level.
    jbox_initclass(k, 0);
    class_addmethod(k, to_method(&recording_notify), "notify", ARG_PRIVATE, 0);
    // The category sticks to the attributes added until the matching end call. So level and ratio
    // are in "One", pair, marks and mode in "Two Words", and limit, added after the second end, in
    // none.
    class_sticky_begin(k, "category", "One");
    class_addattr(k, attr_offset_new("level", c->sym_long, 0, nullptr, nullptr, offsetof(t_attrs, level)));
    class_attr_addattr_parse(k, "level", "default", c->sym_long, 0, "3");
    class_addattr(k, attr_offset_new("ratio", c->sym_float32, 0, nullptr, nullptr, offsetof(t_attrs, ratio)));
    class_attr_addattr_parse(k, "ratio", "default", c->sym_float32, 0, "0.25");
    class_sticky_end(k, "category");
    class_sticky_begin(k, "category", "Two Words");
    class_addattr(k, attr_offset_array_new("pair", c->sym_float64, 2, 0, nullptr, nullptr, 0, offsetof(t_attrs, pair)));
    class_attr_addattr_parse(k, "pair", "default", c->sym_float64, 0, "1. 2.");
    // A counted array takes two offsets, the count's and the first element's. The pair above has
    // no count field and always reads as two values.
    class_addattr(k, attr_offset_array_new("marks", c->sym_float64, 4, 0, nullptr, nullptr,
                                           offsetof(t_attrs, nmarks), offsetof(t_attrs, marks)));
    class_attr_addattr_parse(k, "marks", "default", c->sym_float64, 0, "10 20");
    class_addattr(k, attr_offset_new("mode", c->sym_symbol, 0, nullptr, nullptr, offsetof(t_attrs, mode)));
    class_attr_addattr_parse(k, "mode", "default", c->sym_symbol, 0, "abc");
    class_attr_addattr_parse(k, "mode", "enumvals", c->sym_symbol, 0, "abc def ghi");
    class_sticky_end(k, "category");
    // This one has no default, so it is set at creation only when the saved values name it.
    class_addattr(k, attr_offset_new("limit", c->sym_atom, 0, nullptr, nullptr, offsetof(t_attrs, limit)));
    // Both accessors are given, so reads and writes go through twice_get and twice_set although
    // the offset names the stored field.
    class_addattr(k, attr_offset_new("twice", c->sym_float64, 0, to_method(&twice_get), to_method(&twice_set),
                                     offsetof(t_attrs, store)));
    class_attr_addattr_format(k, "twice", "label", c->sym_symbol, 0, "s", gensym("Twice the Value"));
    class_attr_addattr_parse(k, "twice", "default", c->sym_float64, 0, "1.5");
    class_addattr(k, attr_offset_new("start", c->sym_long, 0, nullptr, nullptr, offsetof(t_attrs, start)));
    class_attr_addattr_parse(k, "start", "default", c->sym_long, 0, "5");
    // The setter is custom, so that fewer than four values can be refused; the getter is null, and
    // reading takes the four doubles from the field.
    class_addattr(k, attr_offset_array_new("color", c->sym_float64, 4, 0, nullptr,
                                           to_method(&jgraphics_attr_setrgba), 0, offsetof(t_attrs, color)));
    class_attr_addattr_parse(k, "color", "paint", c->sym_long, 0, "1");
    class_attr_addattr_parse(k, "color", "save", c->sym_long, 0, "1");
    class_attr_addattr_parse(k, "color", "style", c->sym_symbol, 0, "rgba");
    class_attr_addattr_parse(k, "color", "legacydefault", c->sym_float64, 0, "0.5 0.5 0.5 1.");
    // The table names color as an attribute whose "legacydefault" text applies. It is what
    // jbox_processlegacydefaults has to go by in the constructor.
    t_hashtab *legacy = hashtab_new(0);
    hashtab_store(legacy, gensym("color"), gensym("color"));
    class_extra_store(k, c->sym_legacydefaults, legacy);
    class_attr_style_alias(k, "color", "rgb", 0);
    class_attr_addattr_parse(k, "rgb", "invisible", c->sym_long, 0, "1");
    // The alias gets a setter of its own because it takes three numbers and not four. What it sets
    // is still the color field.
    class_attr_accessors(k, "rgb", nullptr, to_method(&jgraphics_attr_setrgb_alias));
    // No field stands behind this attribute, hence the offset 0. The two accessors keep the given
    // atoms for each instance.
    class_addattr(k, attr_offset_new("oldcolor", c->sym_atom, 0, to_method(&attr_obsolete_getter),
                                     to_method(&attr_obsolete_setter), 0));
    class_attr_addattr_parse(k, "oldcolor", "invisible", c->sym_long, 0, "1");
    class_register(gensym("box"), k);
    attrs_class = k;
}

// This turns the attribute object in data back into a name by comparing it with the class's
// attribute for each listed name. A new attribute has to be added to the list, or its changes go
// unrecorded without an error.
t_result recording_notify(t_object *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    EXPECT_EQ(sender, x);
    if (msg == gensym("attr_modified")) {
        for (const char *name : {"patching_rect", "fontname", "fontsize", "fontface", "style", "valuepopup",
                                 "valuepopuplabel", "level", "ratio", "pair", "marks", "mode", "limit", "twice",
                                 "start", "color", "rgb", "oldcolor"})
            if (class_attr_get(attrs_class, gensym(name)) == data)
                changed.push_back(name);
    }
    // Every message is passed on, the recorded ones too, so that the box's own handling still
    // takes place.
    return jbox_notify(x, s, msg, sender, data);
}

// The comma expression runs define_attrs before the base class makes the box. A call in the
// constructor's body would come too late, as the base is built first.
struct Attrs : TestBox {
    explicit Attrs(std::string_view args = "") : TestBox((define_attrs(), "hostattrs"), args) {}
    t_attrs *x() const { return as<t_attrs>(); }
};

std::vector<std::string> names(const std::vector<pello::AttrInfo> &infos)
{
    std::vector<std::string> out;
    for (const auto &i : infos)
        out.push_back(i.name);
    return out;
}

// The reference points into the vector that was passed. With a temporary from inspect, it may be
// used within the same full expression but not kept. An unknown name throws, so the test fails
// with that name in its message.
const pello::AttrInfo &info(const std::vector<pello::AttrInfo> &infos, const std::string &name)
{
    for (const auto &i : infos)
        if (i.name == name)
            return i;
    throw std::runtime_error("no attribute " + name + " in the inspector");
}

std::string subattr(const pello::AttrInfo &i, const std::string &name)
{
    for (const auto &[k, v] : i.subattrs)
        if (k == name)
            return v;
    // A visible text stands for a missing sub-attribute, so it can't be mistaken for one that is
    // present but empty.
    return "(none)";
}

}  // namespace

TEST(Attributes, LongFieldsAreInt32AndSaturate)
{
    Attrs box;
    struct Case {
        const char *value;
        int32_t stored;
    };
    // Values beyond 32 bits stop at the nearest end: 5000000000 is stored as 2147483647 and -1e12
    // as -2147483648. Fractions are cut toward zero, and NaN becomes 0.
    const Case cases[] = {
        {"5", 5},
        {"5000000000", std::numeric_limits<int32_t>::max()},
        {"-1e12", std::numeric_limits<int32_t>::min()},
        {"2.9", 2},
        {"nan", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        box.set("level", c.value);
        EXPECT_EQ(box.x()->level, c.stored);
        EXPECT_EQ(text(box.get("level")), std::to_string(c.stored));
    }
}

TEST(Attributes, Float32FieldsStayWithinFloatRange)
{
    Attrs box;
    // 1e300 is far above FLT_MAX, about 3.4e38. The field takes the largest finite float, not
    // infinity.
    box.set("ratio", "1e300");
    EXPECT_EQ(box.x()->ratio, FLT_MAX);
    box.set("ratio", "-1e300");
    EXPECT_EQ(box.x()->ratio, -FLT_MAX);
    box.set("ratio", "0.1");
    EXPECT_EQ(box.x()->ratio, 0.1f);
    ASSERT_EQ(box.get("ratio").size(), 1u);
    // The nearest float to 0.1 is about 0.100000001, and reading widens exactly that. Comparing
    // with the double 0.1 would fail.
    EXPECT_EQ(box.get("ratio")[0].w.w_float, static_cast<double>(0.1f));
}

TEST(Attributes, FixedArraysTakeWhatIsGivenAndKeepTheRest)
{
    Attrs box;  // the default is 1 2
    // One value replaces the first element and leaves the second at its default 2. In the next
    // call the third value, 9, has no place and is dropped.
    box.set("pair", "5");
    EXPECT_EQ(text(box.get("pair")), "5. 2.");
    box.set("pair", "7 8 9");
    EXPECT_EQ(text(box.get("pair")), "7. 8.");
}

TEST(Attributes, CountedArraysClampToTheirSizeAndKeepTheCount)
{
    Attrs box;  // the default is 10 20
    EXPECT_EQ(box.x()->nmarks, 2);
    EXPECT_EQ(text(box.get("marks")), "10. 20.");
    // Six values are cut to the four that fit, and the count becomes 4, not 6. It follows later
    // calls down again, to 1 and then to 0 for an empty value.
    box.set("marks", "1 2 3 4 5 6");
    EXPECT_EQ(box.x()->nmarks, 4);
    EXPECT_EQ(text(box.get("marks")), "1. 2. 3. 4.");
    box.set("marks", "9");
    EXPECT_EQ(box.x()->nmarks, 1);
    EXPECT_EQ(text(box.get("marks")), "9.");
    box.set("marks", "");
    EXPECT_EQ(box.x()->nmarks, 0);
    EXPECT_TRUE(box.get("marks").empty());
    // A count that the object set out of range reads as far as the array goes.
    box.x()->nmarks = 99;
    EXPECT_EQ(box.get("marks").size(), 4u);
}

TEST(Attributes, SymbolAndAtomFields)
{
    Attrs box;
    EXPECT_EQ(box.x()->mode, gensym("abc"));  // its default
    box.set("mode", "xyz");
    EXPECT_EQ(box.x()->mode, gensym("xyz"));
    // The word is read as a long, not a symbol, so the setter has to turn it into text. Taking the
    // atom's symbol as it is would give the empty one.
    box.set("mode", "12");
    EXPECT_EQ(box.x()->mode, gensym("12"));  // a number keeps its text
    box.set("limit", "foo");
    EXPECT_EQ(box.x()->limit.type, ATOM_SYM);
    EXPECT_EQ(box.x()->limit.w.w_sym, gensym("foo"));
    // An atom field has no fixed type: the same field now changes from a symbol to a long, and
    // reads back without a dot.
    box.set("limit", "3");
    EXPECT_EQ(box.x()->limit.type, ATOM_LONG);
    EXPECT_EQ(text(box.get("limit")), "3");
}

TEST(Attributes, CustomAccessorsAreCalledAndTheirBlocksFreed)
{
    Attrs box;
    long before = pello::sysmem_outstanding();
    box.set("twice", "4");
    EXPECT_EQ(box.x()->store, 4.0);
    EXPECT_EQ(text(box.get("twice")), "8.");
    long ac = 0;
    t_atom *av = nullptr;
    // The null pointer makes twice_get allocate, so this block is freed by hand below. The final
    // count covers box.get as well, which must release the block it read through.
    ASSERT_EQ(object_attr_getvalueof(box.ob(), gensym("twice"), &ac, &av), RESULT_OK);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getfloat(av), 8.0);
    sysmem_freeptr(av);
    EXPECT_EQ(pello::sysmem_outstanding(), before);
}

TEST(Attributes, SavedValuesOverrideDefaultsInDefinitionOrder)
{
    define_attrs();
    // Notifications arrive while the box is being made, so the list has to be emptied before the
    // next line and not after it.
    changed.clear();
    Attrs box("@ratio 0.5 @mode q @limit 7");
    // No level is given, so its default 3 applies. The given 0.5 and q take the place of the
    // defaults 0.25 and abc, and limit has its 7 from the arguments alone.
    EXPECT_EQ(box.x()->level, 3);
    EXPECT_EQ(box.x()->ratio, 0.5f);
    EXPECT_EQ(box.x()->mode, gensym("q"));
    EXPECT_EQ(text(box.get("pair")), "1. 2.");
    EXPECT_EQ(text(box.get("limit")), "7");
    // The legacy colour first, then the box attributes, then the class's
    // own, each as it was defined. Left alone: those with neither a value
    // nor a default, and host-stored fields that already hold a value
    // (the font that jbox_new set, the constructor's start value).
    const std::vector<std::string> expect = {"color", "patching_rect", "fontface", "level", "ratio", "pair",
                                             "marks", "mode",          "limit",    "twice"};
    EXPECT_EQ(changed, expect);
    EXPECT_EQ(text(box.get("start")), "9");
    EXPECT_EQ(text(box.get("twice")), "3.");  // its setter had the default 1.5
    EXPECT_EQ(text(box.get("color")), "0.5 0.5 0.5 1.");
    EXPECT_EQ(text(box.get("patching_rect")), "0. 0. 100. 100.");
}

TEST(Attributes, LegacyDefaultsYieldToSavedValues)
{
    // The legacy grey is written during construction and then replaced by this red, which works
    // only while the constructor keeps its order of calls.
    Attrs box("@color 1 0 0 1");
    EXPECT_EQ(text(box.get("color")), "1. 0. 0. 1.");
}

TEST(Attributes, TheInspectorShowsVisibleAttributesWithTheirCategories)
{
    Attrs box;
    std::vector<pello::AttrInfo> infos = pello::inspect(box.ob());
    // The order is that of definition, box attributes first. The names rgb and oldcolor are absent
    // because they are marked invisible.
    const std::vector<std::string> visible = {"patching_rect", "fontname", "fontsize", "fontface", "style",
                                              "valuepopup",    "valuepopuplabel", "level", "ratio", "pair",
                                              "marks",         "mode",     "limit",    "twice",    "start",
                                              "color"};
    EXPECT_EQ(names(infos), visible);
    EXPECT_EQ(info(infos, "level").category, "One");
    EXPECT_EQ(info(infos, "ratio").category, "One");
    EXPECT_EQ(info(infos, "pair").category, "Two Words");
    EXPECT_EQ(info(infos, "mode").category, "Two Words");
    EXPECT_EQ(info(infos, "limit").category, "");
    EXPECT_EQ(info(infos, "fontname").category, "");
    EXPECT_EQ(info(infos, "twice").label, "Twice the Value");
    EXPECT_EQ(info(infos, "color").style, "rgba");
    EXPECT_TRUE(info(infos, "color").saved);
    EXPECT_FALSE(info(infos, "level").saved);
    // The value shown comes from the getter: the default 1.5 was stored and reads as 3. The field
    // itself would show 1.5.
    EXPECT_EQ(text(info(infos, "twice").value), "3.");
    // Sub-attributes are shown as parsed values, not as the text they were given in: "10 20"
    // became floats and prints with dots. The label below is one symbol with spaces, so it appears
    // in quotes.
    EXPECT_EQ(subattr(info(infos, "marks"), "default"), "10. 20.");
    EXPECT_EQ(subattr(info(infos, "twice"), "label"), "\"Twice the Value\"");
}

TEST(Attributes, DisablingAndTouchingAreEventsAndShowInTheInspector)
{
    Attrs box;
    // Listening starts after the box is made, so what its construction raised is not in the list.
    Events events;
    EXPECT_EQ(object_attr_setdisabled(box.ob(), gensym("level"), 1), RESULT_OK);
    EXPECT_TRUE(info(pello::inspect(box.ob()), "level").disabled);
    EXPECT_EQ(object_attr_setdisabled(box.ob(), gensym("level"), 0), RESULT_OK);
    EXPECT_FALSE(info(pello::inspect(box.ob()), "level").disabled);
    EXPECT_EQ(object_attr_touch(box.ob(), gensym("ratio")), RESULT_OK);
    // An unknown name gives an error code and raises no event, which is why the list at the end
    // has three entries for five calls.
    EXPECT_EQ(object_attr_setdisabled(box.ob(), gensym("nosuch"), 1), RESULT_NOT_FOUND);
    EXPECT_EQ(object_attr_touch(box.ob(), gensym("nosuch")), RESULT_NOT_FOUND);
    std::vector<std::string> seen;
    for (const Event &e : events.all) {
        if (e.kind == Event::Kind::attr_disabled)
            seen.push_back("disabled " + e.text + " " + std::to_string(e.value));
        else if (e.kind == Event::Kind::attr_touched)
            seen.push_back("touched " + e.text);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"disabled level 1", "disabled level 0", "touched ratio"}));
}

TEST(Attributes, AnInstanceCanOverrideASubAttributeForItselfOnly)
{
    Attrs a, b;
    // The call returns this instance's view of the attribute. Changes made through it leave the
    // class's sub-attributes alone, so box b still shows "abc def ghi". The leading space in the
    // text set below is not kept.
    t_object *view = object_attr_get(a.ob(), gensym("mode"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(object_attr_setparse(view, "enumvals", " 0 1 2"), RESULT_OK);
    EXPECT_EQ(subattr(info(pello::inspect(a.ob()), "mode"), "enumvals"), "0 1 2");
    EXPECT_EQ(subattr(info(pello::inspect(b.ob()), "mode"), "enumvals"), "abc def ghi");
    // A second call replaces this instance's value again.
    object_attr_setparse(object_attr_get(a.ob(), gensym("mode")), "enumvals", "x");
    EXPECT_EQ(subattr(info(pello::inspect(a.ob()), "mode"), "enumvals"), "x");
    EXPECT_EQ(object_attr_get(a.ob(), gensym("nosuch")), nullptr);
}

TEST(Attributes, APaintAttributeRedrawsTheBoxWhenItChanges)
{
    Attrs box;
    Events events;
    // The attribute level has no "paint" mark, so changing it redraws nothing. The attribute color
    // has one, and its three ways of being set, by value, by message and by colour struct, each
    // add one redraw.
    box.set("level", "2");
    EXPECT_TRUE(events.of(Event::Kind::redraw).empty());
    box.set("color", "0 0 1 1");
    EXPECT_EQ(events.of(Event::Kind::redraw).size(), 1u);
    ASSERT_TRUE(box.send("color 0 1 0 1"));
    EXPECT_EQ(events.of(Event::Kind::redraw).size(), 2u);
    t_rgba c{0.25, 0.5, 0.75, 1.0};
    EXPECT_EQ(object_attr_setjrgba(box.ob(), gensym("color"), &c), RESULT_OK);
    EXPECT_EQ(events.of(Event::Kind::redraw).size(), 3u);
    t_rgba back{};
    EXPECT_EQ(object_attr_getjrgba(box.ob(), gensym("color"), &back), RESULT_OK);
    EXPECT_EQ(back.red, 0.25);
    EXPECT_EQ(back.green, 0.5);
    EXPECT_EQ(back.blue, 0.75);
    EXPECT_EQ(back.alpha, 1.0);
    // A single number is not a colour, so this is an error and not a colour filled up with zeros.
    EXPECT_EQ(object_attr_getjrgba(box.ob(), gensym("level"), &back), RESULT_BAD_ARGUMENT);
}

TEST(Attributes, ColourSettersNeedAllTheirValues)
{
    Attrs box;
    box.set("color", "0.1 0.2 0.3 0.4");
    box.set("color", "1 1 1");  // three are not a colour: nothing changes
    EXPECT_EQ(text(box.get("color")), "0.1 0.2 0.3 0.4");
    box.set("rgb", "0.7 0.8 0.9");  // the alias takes three and sets an opaque colour
    EXPECT_EQ(text(box.get("color")), "0.7 0.8 0.9 1.");
    // Two values are too few for the alias as well, so the colour of the previous call stays, its
    // alpha included.
    box.set("rgb", "0 0");
    EXPECT_EQ(text(box.get("color")), "0.7 0.8 0.9 1.");
}

TEST(Attributes, ObsoleteAttributesKeepWhatEachInstanceIsGiven)
{
    Attrs a, b;
    // Numbers and text are mixed to show that the atoms are kept as given, with their types. The
    // second box was given nothing and reads as empty, so the two don't share storage.
    a.set("oldcolor", "1 2 three");
    EXPECT_EQ(text(a.get("oldcolor")), "1 2 three");
    EXPECT_TRUE(b.get("oldcolor").empty());
}

TEST(Attributes, RunTimeCallsGoThroughTheAccessors)
{
    Attrs box;
    // The integer passes through twice_set, which stores it as 5.0; reading the attribute would
    // then give 10.
    EXPECT_EQ(object_attr_setlong(box.ob(), gensym("twice"), 5), RESULT_OK);
    EXPECT_EQ(box.x()->store, 5.0);
    t_atom two[2];
    atom_setfloat(&two[0], 3);
    atom_setfloat(&two[1], 4);
    EXPECT_EQ(object_attr_setvalueof(box.ob(), gensym("pair"), 2, two), RESULT_OK);
    EXPECT_EQ(text(box.get("pair")), "3. 4.");
    // The caller's array is used when it is big enough.
    t_atom mine[2];
    // A pointer that is not null, with a count of 2, offers room for two atoms. The pointer must
    // come back unchanged, so there is nothing to free.
    t_atom *av = mine;
    long ac = 2;
    EXPECT_EQ(object_attr_getvalueof(box.ob(), gensym("pair"), &ac, &av), RESULT_OK);
    EXPECT_EQ(av, mine);
    EXPECT_EQ(ac, 2);
    // Room for one atom is not enough for a pair. The call is refused and not cut down to one
    // value.
    ac = 1;
    EXPECT_EQ(object_attr_getvalueof(box.ob(), gensym("pair"), &ac, &av), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(object_attr_setlong(box.ob(), gensym("nosuch"), 1), RESULT_NOT_FOUND);
    std::string error;
    EXPECT_FALSE(pello::attr_set(box.ob(), gensym("nosuch"), {}, &error));
    EXPECT_EQ(error, "hostattrs: no attribute nosuch");
}
