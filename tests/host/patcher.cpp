// Patcher files: what is saved of a box, the JSON form read back with its
// atom types, the old text form, and the errors that name the file and the
// place, without half-made boxes or half-written files.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using pello::Event;

// What the keepers did, in order: "made 5", "loadbang 5", "note 5 ...", "freed 5".
std::vector<std::string> happened;

// The test class whose boxes are saved and reopened. The box part must stay first, because the
// tests cast a t_object pointer straight to t_keeper, and define_keeper registers the other fields
// by their offsets, so a field whose type changes needs its row there changed too.
struct t_keeper {
    t_box box;
    int32_t count;    // saved
    double level;     // saved
    t_symbol *label;  // saved
    int32_t scratch;  // not saved
};

// Every entry of a dictionary as "key[count]: atoms" (the count shows the
// empty atoms, which have no text), nested ones as "key: {...}".
std::string describe(t_dictionary *d)
{
    std::string out;
    for (t_symbol *key : pello::dictionary_keys(d)) {
        // A nested dictionary has to be tried first; what is not one is then read as atoms. A
        // saved keeper with count 3 gives "inner: {x[1]: 3; } " by way of the recursive call.
        t_dictionary *child = nullptr;
        if (dictionary_getdictionary(d, key, &child) == RESULT_OK) {
            out += std::string(key->name) + ": {" + describe(child) + "} ";
            continue;
        }
        long ac = 0;
        t_atom *av = nullptr;
        dictionary_getatoms(d, key, &ac, &av);
        // Count 3 comes out as "count[1]: 3; ". For the "extra" entry of keeper_jsave the count is
        // 10 though nine texts follow, which is how a test can tell that the empty atom came
        // through.
        out += std::string(key->name) + "[" + std::to_string(ac) + "]: " +
               text(std::span<const t_atom>(av, static_cast<size_t>(ac))) + "; ";
    }
    return out;
}
// What describe gave for the dictionary of the latest keeper_new call. Each call overwrites it, so
// after a file with several boxes it tells of the last one.
std::string seen_dictionary;

void *keeper_new(t_symbol *, long ac, t_atom *av)
{
    // The dictionary is described before anything else uses it, so the tests see just what the
    // host handed over, entries that are no attributes included.
    t_dictionary *d = object_dictionaryarg(ac, av);
    seen_dictionary = d ? describe(d) : "(none)";
    // A "refuse" entry stands for a constructor that fails. It returns before object_alloc, so
    // there is nothing to free and no "made" is recorded.
    if (d && dictionary_hasentry(d, gensym("refuse")))
        return nullptr;
    auto *x = static_cast<t_keeper *>(object_alloc(pello::find_class("keeper")));
    jbox_new(&x->box, 0, ac, av);
    // The attributes go in before "made" is recorded, since the record names the box by its count:
    // {"count": 2} must give "made 2".
    attr_dictionary_process(&x->box.ob, d);
    // Binds #X to the newest box, replacing the one before it. The "#X" lines of the text form are
    // delivered through this binding.
    gensym("#X")->thing = x;
    jbox_ready(&x->box);
    happened.push_back("made " + std::to_string(x->count));
    return x;
}

// The count is read before jbox_free takes the box apart. The #X binding is not touched here, so
// TheBindingNeverNamesAFreedBox shows what pello::free_box itself does about it.
void keeper_free(t_keeper *x)
{
    happened.push_back("freed " + std::to_string(x->count));
    jbox_free(&x->box);
}

// Adds atoms of every kind, a float that looks like an int among them, and a
// dictionary inside.
void keeper_jsave(t_keeper *x, t_dictionary *d)
{
    // Without the C++ escapes this reads 2 2. -0.5 1e+300 "a \"b\"" "" nan inf -inf, nine atoms.
    // The int 2 beside the float 2. shows whether the type survives, and the last three have no
    // JSON number to stand for them.
    std::vector<t_atom> extra = atoms("2 2. -0.5 1e+300 \"a \\\"b\\\"\" \"\" nan inf -inf");
    // A zeroed atom has no type and no text form, so it cannot be written in the string above and
    // is added by hand as the tenth.
    extra.push_back(t_atom{});
    dictionary_appendatoms(d, gensym("extra"), static_cast<long>(extra.size()), extra.data());
    // The inner dictionary carries the box's own count, so its contents differ from box to box. It
    // is not freed here once it has been appended to d.
    t_dictionary *inner = dictionary_new();
    dictionary_appendlong(inner, gensym("x"), x->count);
    dictionary_appenddictionary(d, gensym("inner"), inner);
}

void keeper_loadbang(t_keeper *x) { happened.push_back("loadbang " + std::to_string(x->count)); }

// Turns the positional arguments of a text patcher's box line into dictionary entries, so that
// keeper_new can read both forms alike. "#N box keeper 5 hello" gives count 5 and label hello; a
// missing argument adds no entry, and those after the second are ignored.
t_result keeper_stdargs(t_dictionary *d, t_symbol *, long ac, t_atom *av)
{
    if (ac >= 1)
        dictionary_appendlong(d, gensym("count"), atom_getlong(&av[0]));
    if (ac >= 2)
        dictionary_appendatoms(d, gensym("label"), 1, &av[1]);
    return RESULT_OK;
}

void keeper_note(t_keeper *x, t_symbol *, long ac, t_atom *av)
{
    // The count in front says which box got the message: "#X note 3" sent to the box with count 6
    // is recorded as "note 6 3".
    happened.push_back("note " + std::to_string(x->count) + " " +
                       text(std::span<const t_atom>(av, static_cast<size_t>(ac))));
}

void keeper_done(t_keeper *x)
{
    // Lets go of #X only while it still names this box; an older box told "done" must not take the
    // binding away from a newer one.
    if (gensym("#X")->thing == x)
        gensym("#X")->thing = nullptr;
    happened.push_back("done " + std::to_string(x->count));
}

// Each test calls this first, so the tests can run alone or in any order. The static flag keeps
// the class from being registered twice in one process.
void define_keeper()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    t_class *c = class_new("keeper", to_method(&keeper_new), to_method(&keeper_free), sizeof(t_keeper), nullptr,
                           ARG_MESSAGE, 0);
    class_setflags(c, CLASS_FLAG_BOX_DICTIONARY);
    jbox_initclass(c, 0);
    // These three are called with C arguments of their own, such as the dictionary of
    // keeper_jsave, so they are private. "note" and "done" are ordinary messages, which a text
    // patcher may send.
    class_addmethod(c, to_method(&keeper_jsave), "jsave", ARG_PRIVATE, 0);
    class_addmethod(c, to_method(&keeper_loadbang), "loadbang", ARG_PRIVATE, 0);
    class_addmethod(c, to_method(&keeper_stdargs), "stdargs", ARG_PRIVATE, 0);
    class_addmethod(c, to_method(&keeper_note), "note", ARG_MESSAGE, 0);
    class_addmethod(c, to_method(&keeper_done), "done", ARG_NONE, 0);
    t_common_symbols *s = common_symbols_gettable();
    // One row for each attribute. Their order matters to the tests: count, level and label appear
    // in the saved file, after patching_rect, in the order given here.
    struct Row {
        const char *name;
        t_symbol *type;
        long offset;
        bool saved;
    } rows[] = {
        {"count", s->sym_long, offsetof(t_keeper, count), true},
        {"level", s->sym_float64, offsetof(t_keeper, level), true},
        {"label", s->sym_symbol, offsetof(t_keeper, label), true},
        {"scratch", s->sym_long, offsetof(t_keeper, scratch), false},
    };
    for (const Row &r : rows) {
        // With no getter or setter given, the attribute reads and writes the field at r.offset
        // directly.
        class_addattr(c, attr_offset_new(r.name, r.type, 0, nullptr, nullptr, r.offset));
        // The "save" mark is what puts an attribute in the file. "scratch" goes without it, so a
        // test can set it to 9 and find no trace of it in the saved text.
        if (r.saved)
            class_attr_addattr_parse(c, r.name, "save", s->sym_long, 0, "1");
    }
    // Registered last, when the methods and attributes are all in place.
    class_register(gensym("box"), c);
}


// Opens a patcher and frees its boxes at the end of the scope, also when an ASSERT leaves the test
// early. When the file is refused, boxes is empty and error holds the reason.
struct Opened {
    std::optional<std::vector<t_object *>> boxes;
    std::string error;
    // The boxes are assigned in the body, not in the initializer list: they are declared before
    // error, and the call needs a finished string to write to.
    explicit Opened(const std::string &path) { boxes = pello::open_patcher(path, {}, &error); }
    ~Opened()
    {
        if (boxes)
            for (t_object *b : *boxes)
                pello::free_box(b);
    }
};

// A file that must not open: its error begins "PATH:" and the reason, and
// no box was made or freed on the way.
void expect_refused(const std::string &path, const std::string &text, const std::string &reason)
{
    write(path, text);
    // The record is shared by all tests, so what earlier ones left must go before the file is
    // opened.
    happened.clear();
    Opened opened(path);
    EXPECT_FALSE(opened.boxes) << text;
    // rfind from position 0 matches only at the start, which makes this a prefix test: a case may
    // give just the beginning of the message.
    EXPECT_EQ(opened.error.rfind(path + ":" + reason, 0), 0u) << opened.error;
    EXPECT_TRUE(happened.empty()) << text;
}

}  // namespace

TEST(Patcher, SavesTheSavedAttributesAndWhatTheClassAdds)
{
    define_keeper();
    TempDir dir{"hostpatcher"};
    // Level is given as the int 2 but belongs to a float attribute, so it has to come out as 2.0
    // in the text below.
    TestBox box("keeper", "@count 3 @level 2 @label \"two words\" @scratch 9 @patching_rect 1 2 30 40");
    std::string path = dir.file("p.json");
    t_object *boxes[] = {box.ob()};
    std::string error;
    ASSERT_TRUE(pello::save_patcher(path, boxes, &error)) << error;
    // The text is compared byte for byte, layout included. Floats keep a decimal point or an
    // exponent, so 2 and 2.0 stay apart; nan and the infinities become {"float": ...} objects, and
    // the empty atom becomes null.
    const std::string expected = R"({
  "version": 1,
  "boxes": [
    {
      "class": "keeper",
      "dictionary": {
        "patching_rect": [1.0, 2.0, 30.0, 40.0],
        "count": [3],
        "level": [2.0],
        "label": ["two words"],
        "extra": [2, 2.0, -0.5, 1e+300, "a \"b\"", "", {"float": "nan"}, {"float": "inf"}, {"float": "-inf"}, null],
        "inner": {
          "x": [3]
        }
      }
    }
  ]
}
)";
    EXPECT_EQ(read(path), expected);
}

TEST(Patcher, ReopeningKeepsEveryAtomAndItsType)
{
    define_keeper();
    TempDir dir{"hostpatcher"};
    std::string path = dir.file("p.json");
    {
        // The block frees the saved box before the file is opened, so what is checked below can
        // come only from the file.
        TestBox box("keeper", "@count 3 @level 2 @label \"two words\"");
        t_object *boxes[] = {box.ob()};
        ASSERT_TRUE(pello::save_patcher(path, boxes));
    }
    Opened opened(path);
    ASSERT_TRUE(opened.boxes) << opened.error;
    // No rectangle was given, so the default 0 0 100 100 was saved. "extra" and "inner" are not
    // attributes of the class, yet keeper_new must still be handed them.
    EXPECT_EQ(seen_dictionary,
              "patching_rect[4]: 0. 0. 100. 100.; count[1]: 3; level[1]: 2.; label[1]: \"two words\"; "
              "extra[10]: 2 2. -0.5 1e+300 \"a \\\"b\\\"\" \"\" nan inf -inf; inner: {x[1]: 3; } ");
    auto *x = reinterpret_cast<t_keeper *>((*opened.boxes)[0]);
    EXPECT_EQ(x->count, 3);
    EXPECT_EQ(x->level, 2.0);
    EXPECT_STREQ(x->label->name, "two words");
    EXPECT_EQ(x->scratch, 0) << "an attribute that is not saved starts afresh";
}

TEST(Patcher, LoadbangReachesEveryBoxAfterAllAreMade)
{
    define_keeper();
    TempDir dir{"hostpatcher"};
    std::string path = dir.file("p.json");
    write(path, R"({"version": 1, "boxes": [
        {"class": "keeper", "dictionary": {"count": 1}},
        {"class": "keeper", "dictionary": {"count": 2}},
        {"class": "keeper", "dictionary": {"count": 3}}]})");
    happened.clear();
    std::vector<t_object *> made;
    std::string error;
    // Opened passes no callback, so this test calls open_patcher itself and frees the boxes at its
    // end.
    auto boxes = pello::open_patcher(path, [&](t_object *b) { made.push_back(b); }, &error);
    ASSERT_TRUE(boxes) << error;
    // All three "made" come before the first "loadbang", so a box may reach the others in its
    // loadbang. The check stands before the boxes are freed, which would add "freed" entries.
    EXPECT_EQ(happened, (std::vector<std::string>{"made 1", "made 2", "made 3", "loadbang 1", "loadbang 2",
                                                  "loadbang 3"}));
    EXPECT_EQ(made, *boxes) << "each box is announced as it is made, in file order";
    for (t_object *b : *boxes)
        pello::free_box(b);
}

TEST(Patcher, ErrorsNameTheFileAndThePlaceAndMakeNoBox)
{
    define_keeper();
    TempDir dir{"hostpatcher"};
    struct Case {
        const char *text;
        const char *error;  // after "PATH:"
    } cases[] = {
        // Not JSON, or cut short: line and column.
        {"{\"version\": 1,\n \"boxes\": [}", "2:12: syntax error while parsing value - unexpected '}'; expected '[', "
                                             "'{', or a literal"},
        {"{\"version\": 1,\n \"boxes\": [\n  {\"class\": \"keeper\", \"dict",
         "3:28: syntax error while parsing object key - invalid string: missing closing quote; last read: "
         "'\"dict'"},
        {"{\"version\": 1, \"boxes\": []", "1:27: syntax error while parsing object - unexpected end of input; "
                                           "expected '}'"},
        // The wrong shape or types: the line.
        {"[1, 2]", "1: a patcher is an object, not a list"},
        {"{\"version\": 2, \"boxes\": []}", "1: \"version\" must be 1"},
        {"{\"boxes\": []}", "1: \"version\" must be 1"},
        {"{\"boxes\": [],\n \"version\": 2\n}", "2: \"version\" must be 1"},  // a number at the end of its line
        {"{\"version\": 1,\n \"box\": []}", "2: a patcher holds \"version\", \"boxes\" and \"cords\", not \"box\""},
        {"{\"version\": 1,\n \"boxes\": {}}", "2: a patcher needs \"boxes\", a list"},
        {"{\"version\": 1, \"boxes\": [\n 7]}", "2: a box must be an object, not a number"},
        {"{\"version\": 1, \"boxes\": [\n {\"dictionary\": {}}]}", "2: a box needs \"class\", a string"},
        {"{\"version\": 1, \"boxes\": [\n {\"class\": \"keeper\",\n \"dictionary\": [1]}]}",
         "3: a box needs \"dictionary\", an object"},
        {"{\"version\": 1, \"boxes\": [\n {\"class\": \"keeper\", \"dictionary\": {},\n \"lines\": 1}]}",
         "3: a box holds \"class\", \"args\" and \"dictionary\", not \"lines\""},
        {"{\"version\": 1, \"boxes\": [\n {\"class\": \"keeper\", \"dictionary\": {\n  \"count\": [1,\n  \"x\"]}}]}",
         "4: \"count\" must hold numbers"},
        {"{\"version\": 1, \"boxes\": [\n {\"class\": \"keeper\", \"dictionary\": {\"count\": {}}}]}",
         "2: \"count\" must hold atoms, not an object"},
        {"{\"version\": 1, \"boxes\": [\n {\"class\": \"keeper\", \"dictionary\": {\n  \"other\": [1, true]}}]}",
         "3: \"other\" holds true, which is not a number, a string or null"},
        {"{\"version\": 1, \"boxes\": [\n {\"class\": \"keeper\", \"dictionary\": {\n  \"other\": [[1]]}}]}",
         "3: \"other\" holds a list inside a list"},
        {"{\"version\": 1, \"boxes\": [\n {\"class\": \"keeper\", \"dictionary\": {\"a\": 1,\n  \"a\": 2}}]}",
         "3: the key \"a\" appears twice"},
        {"{\"version\": 1, \"boxes\": [\n {\"class\": \"keeper\", \"dictionary\": {},\n \"args\": 1}]}",
         "3: \"args\" must be a list, not a number"},
        // Cords name boxes by their place in the list, from 1.
        {"{\"version\": 1, \"boxes\": [],\n \"cords\": {}}", "2: \"cords\" must be a list, not an object"},
        {"{\"version\": 1, \"boxes\": [], \"cords\": [\n [1, 0, 1]]}",
         "2: a cord is [FROM, OUTLET, TO, INLET], four integers"},
        {"{\"version\": 1, \"boxes\": [], \"cords\": [\n [1, 0,\n 1.5, 0]]}",
         "3: a cord is [FROM, OUTLET, TO, INLET], four integers (none negative)"},
        {"{\"version\": 1, \"boxes\": [], \"cords\": [\n [1, -1, 1, 0]]}",
         "2: a cord is [FROM, OUTLET, TO, INLET], four integers (none negative)"},
        {"{\"version\": 1, \"boxes\": [\n {\"class\": \"keeper\", \"dictionary\": {}}],\n \"cords\": [[1, 0, 1, 0],\n [1, 0, 2, 0]]}",
         "4: a cord names box 2, but the boxes are numbered 1 to 1"},
        {"{\"version\": 1, \"boxes\": [\n {\"class\": \"keeper\", \"dictionary\": {}}],\n \"cords\": [[0, 0, 1, 0]]}",
         "3: a cord names box 0, but the boxes are numbered 1 to 1"},
        // A good box first: nothing is made until the whole file has been checked.
        {"{\"version\": 1, \"boxes\": [\n {\"class\": \"keeper\", \"dictionary\": {}},\n {\"class\": \"nosuchclass\", "
         "\"dictionary\": {}}]}",
         "3: nosuchclass: no such class"},
    };
    for (const Case &c : cases)
        expect_refused(dir.file("bad.json"), c.text, c.error);
}

TEST(Patcher, ABoxThatCannotBeMadeTakesTheOthersWithIt)
{
    define_keeper();
    TempDir dir{"hostpatcher"};
    std::string path = dir.file("p.json");
    write(path, R"({"version": 1, "boxes": [
        {"class": "keeper", "dictionary": {"count": 1}},
        {"class": "keeper", "dictionary": {"count": 2}},
        {"class": "keeper", "dictionary": {"refuse": 1}}]})");
    happened.clear();
    Opened opened(path);
    EXPECT_FALSE(opened.boxes);
    EXPECT_EQ(opened.error, path + ":4: keeper: could not make the box");
    EXPECT_EQ(happened, (std::vector<std::string>{"made 1", "made 2", "freed 2", "freed 1"}));
}

TEST(Patcher, AFailedSaveLeavesTheOldFileAndNoOther)
{
    define_keeper();
    TempDir dir{"hostpatcher"};
    std::string path = dir.file("p.json");
    // The old content need not be a patcher: it is only compared afterwards.
    write(path, "the old patcher");
    TestBox box("keeper", "@count 1");
    // The bytes ff and fe never occur in UTF-8, so this label cannot be written as JSON text. The
    // failure comes from the box's data while the path itself is fine.
    pello::attr_set(box.ob(), gensym("label"), atoms("\"\xff\xfe\""));
    t_object *boxes[] = {box.ob()};
    std::string error;
    EXPECT_FALSE(pello::save_patcher(path, boxes, &error));
    EXPECT_EQ(error, path + ": cannot save box 1: \"label\" holds a name that is not UTF-8 text");
    EXPECT_EQ(read(path), "the old patcher");
    // The listing also shows that the failed save left no temporary file beside the old one.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"p.json"});

    // The same box and path work once the label can be written, so the failed attempt leaves
    // nothing that hinders the next.
    pello::attr_set(box.ob(), gensym("label"), atoms("fine"));
    ASSERT_TRUE(pello::save_patcher(path, boxes, &error)) << error;
    EXPECT_NE(read(path).find("\"label\": [\"fine\"]"), std::string::npos);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"p.json"}) << "the temporary file is gone";
}

TEST(Patcher, PathsThatCannotBeUsed)
{
    define_keeper();
    TempDir dir{"hostpatcher"};
    std::string missing = dir.file("missing/p.json");
    std::string empty = dir.file("empty.json");
    // Spaces, tabs and newlines alone count as an empty file, which gets a message of its own in
    // place of a syntax error at some column.
    write(empty, " \n\t\n");
    std::string error;
    struct Case {
        std::string path, error;
    } opens[] = {
        {missing, missing + ": cannot open: No such file or directory"},
        {dir.path.string(), dir.path.string() + ": cannot read: it is a directory"},
        {empty, empty + ": the file is empty"},
    };
    for (const Case &c : opens) {
        Opened opened(c.path);
        EXPECT_FALSE(opened.boxes);
        EXPECT_EQ(opened.error, c.error);
    }
    TestBox box("keeper");
    t_object *boxes[] = {box.ob()};
    // The same two paths as above, now for writing: the reason after "cannot write" is the
    // system's own text.
    const Case saves[] = {
        {missing, missing + ": cannot write: No such file or directory"},
        {dir.path.string(), dir.path.string() + ": cannot write: Is a directory"},
    };
    for (const Case &c : saves) {
        EXPECT_FALSE(pello::save_patcher(c.path, boxes, &error));
        EXPECT_EQ(error, c.error);
    }
    // The refused opens and saves leave the listing as it was.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"empty.json"});
}

// 64 MiB is the most a patcher file may hold: a larger one is refused by
// its size, before it is read, and left as it is.
TEST(Patcher, AFileOver64MiBIsRefusedUnread)
{
    define_keeper();
    TempDir dir{"hostpatcher"};
    const std::uintmax_t mib = 1024 * 1024;
    std::string big = dir.file("big.json"), limit = dir.file("limit.json");
    // The brace is valid JSON so far, so the parser gets to column 2 and stops at the first NUL
    // that resize_file adds. That is why the file at the limit must fail at 1:2.
    write(big, "{");
    write(limit, "{");
    // Sparse files: the size is what counts, and a NUL is neither blank nor JSON.
    fs::resize_file(big, 64 * mib + 1);
    // The limit itself is allowed: 64 * 1048576 = 67108864 bytes are read, one byte more is
    // refused.
    fs::resize_file(limit, 64 * mib);
    happened.clear();
    {
        Opened opened(big);
        EXPECT_FALSE(opened.boxes);
        EXPECT_EQ(opened.error, big + ": too large for a patcher (over 64 MiB)");
    }
    {
        Opened opened(limit);
        EXPECT_FALSE(opened.boxes);
        EXPECT_EQ(opened.error.rfind(limit + ":1:2: ", 0), 0u) << "read and parsed: " << opened.error;
    }
    EXPECT_TRUE(happened.empty());
    EXPECT_EQ(fs::file_size(big), 64 * mib + 1);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.json", "limit.json"}));
}

TEST(TextPatcher, BoxesFromTheirArgumentsAndMessagesToTheNewest)
{
    define_keeper();
    TempDir dir{"hostpatcher"};
    std::string path = dir.file("old.txt");
    write(path,
          "# two boxes\n"
          "#N box keeper 5 hello\n"
          "#X note 1 2.5 word\n"
          "\n"
          "#N box keeper 6 \"with space\"\n"
          "#X note 3\n"
          "#X done\n"
          "#X note 4\n");
    happened.clear();
    // Must exist before the file is opened, to collect the error that the last line causes.
    Events events;
    Opened opened(path);
    ASSERT_TRUE(opened.boxes) << opened.error;
    // Messages are sent as their lines are reached, so "note 1 2.5 word" goes to box 5 before box
    // 6 exists. The loadbangs wait until the last line is done.
    EXPECT_EQ(happened, (std::vector<std::string>{"made 5", "note 5 1 2.5 word", "made 6", "note 6 3", "done 6",
                                                  "loadbang 5", "loadbang 6"}));
    EXPECT_EQ(seen_dictionary, "count[1]: 6; label[1]: \"with space\"; ") << "the class read its own arguments";
    std::vector<Event> errors = events.of(Event::Kind::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, path + ":8: #X: nothing is bound to it") << "done let go of #X";
}

TEST(TextPatcher, ErrorsNameTheLineAndMakeNoBox)
{
    define_keeper();
    TempDir dir{"hostpatcher"};
    // Where a good keeper line comes before the bad one, expect_refused shows that the lines are
    // checked before a box is made. In the last case the column is that of the opening quote, the
    // ninth character of its line.
    struct Case {
        const char *text;
        const char *error;  // after "PATH:"
    } cases[] = {
        {"#N box keeper 1\n#N box\n", "2: a box line reads \"#N box CLASS ARGS...\""},
        {"#N box keeper 1\n#N object keeper\n", "2: a box line reads \"#N box CLASS ARGS...\""},
        {"#X note 1\n#N box keeper 1\n", "1: a message line before any box line"},
        {"#N box keeper 1\n#X\n", "2: a message line reads \"#X MESSAGE ARGS...\""},
        {"#N box keeper 1\n\n#N box nosuchclass\n", "3: nosuchclass: no such class"},
        {"#N box keeper 1\nnote 1\n", "2: a line is \"#N box ...\", \"#X ...\" or a comment (\"# ...\")"},
        {"#N box keeper 1\n#X note \"open\n", "2: unterminated quote at column 9"},
    };
    for (const Case &c : cases)
        expect_refused(dir.file("old.txt"), c.text, c.error);
}

TEST(TextPatcher, TheBindingNeverNamesAFreedBox)
{
    define_keeper();
    TempDir dir{"hostpatcher"};
    std::string path = dir.file("old.txt");
    write(path, "#N box keeper 1\n#X note 1\n");
    // Kept without Opened, because the box is freed in the middle of the test and Opened would
    // free it again.
    std::optional<std::vector<t_object *>> boxes = pello::open_patcher(path);
    ASSERT_TRUE(boxes);
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ(gensym("#X")->thing, (*boxes)[0]) << "without done the box keeps the binding";
    pello::free_box((*boxes)[0]);
    std::string error;
    // Sending must fail with a reason now, as the box that #X named is gone.
    EXPECT_FALSE(pello::send_to_symbol(gensym("#X"), gensym("note"), {}, &error));
    EXPECT_EQ(error, "#X: nothing is bound to it");
}
