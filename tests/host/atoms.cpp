// Symbols, atoms and the text form of atoms.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "support.hpp"

namespace {

t_atom L(t_atom_long v)
{
    t_atom a{};
    atom_setlong(&a, v);
    return a;
}
t_atom F(double v)
{
    t_atom a{};
    atom_setfloat(&a, v);
    return a;
}
t_atom S(const char *s)
{
    t_atom a{};
    atom_setsym(&a, gensym(s));
    return a;
}

// Same type and the same bits: -0. is not 0., and NaN is NaN.
bool same(const t_atom &a, const t_atom &b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case ATOM_LONG:
        return a.w.w_long == b.w.w_long;
    case ATOM_FLOAT:
        return std::memcmp(&a.w.w_float, &b.w.w_float, sizeof(double)) == 0 ||
               (std::isnan(a.w.w_float) && std::isnan(b.w.w_float));
    case ATOM_SYM:
        return a.w.w_sym == b.w.w_sym;
    default:
        return true;
    }
}

std::string describe(const t_atom &a)
{
    const char *types[] = {"nothing", "long", "float", "sym"};
    return std::string(a.type >= 0 && a.type <= 3 ? types[a.type] : "?") + " " + pello::format_atom(a);
}

}  // namespace

TEST(Symbols, SameTextIsTheSamePointer)
{
    std::string built = std::string("fil") + "ter";
    EXPECT_EQ(gensym("filter"), gensym(built.c_str()));
    EXPECT_NE(gensym("filter"), gensym("Filter"));
    EXPECT_STREQ(gensym("filter")->name, "filter");
    EXPECT_EQ(gensym(nullptr), gensym(""));
    t_common_symbols *c = common_symbols_gettable();
    EXPECT_EQ(c->sym_list, gensym("list"));
    EXPECT_EQ(c->sym_nothing, gensym(""));
    EXPECT_EQ(c->sym_patching_rect, gensym("patching_rect"));
    // Labels pass through unchanged in this host's one language.
    EXPECT_EQ(gensym_tr("Gain"), gensym("Gain"));
}

TEST(Atoms, GettersConvertWithoutOverflow)
{
    constexpr t_atom_long max = std::numeric_limits<t_atom_long>::max();
    constexpr t_atom_long min = std::numeric_limits<t_atom_long>::min();
    struct Case {
        t_atom atom;
        t_atom_long as_long;
        double as_float;  // NaN: expect NaN
    };
    const Case cases[] = {
        {L(5), 5, 5.0},
        {L(-7), -7, -7.0},
        {F(2.9), 2, 2.9},          // toward zero
        {F(-2.9), -2, -2.9},
        {F(NAN), 0, NAN},
        {F(INFINITY), max, INFINITY},
        {F(-INFINITY), min, -INFINITY},
        {F(1e300), max, 1e300},
        {F(-1e300), min, -1e300},
        {F(0x1p63), max, 0x1p63},   // 2^63 is one past the largest integer
        {F(-0x1p63), min, -0x1p63}, // -2^63 is the smallest, exactly
        {F(0x1p62), t_atom_long(1) << 62, 0x1p62},
        {S("12"), 0, 0.0},
        {t_atom{}, 0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c.atom));
        EXPECT_EQ(atom_getlong(&c.atom), c.as_long);
        if (std::isnan(c.as_float))
            EXPECT_TRUE(std::isnan(atom_getfloat(&c.atom)));
        else
            EXPECT_EQ(atom_getfloat(&c.atom), c.as_float);
    }
    t_atom number = L(3);
    EXPECT_EQ(atom_getsym(&number), gensym(""));
    EXPECT_EQ(atom_getlong(nullptr), 0);
    EXPECT_EQ(atom_setlong(nullptr, 1), RESULT_INVALID_PTR);
}

TEST(Atoms, AllocGivesOneAtomOnlyWhenAsked)
{
    long before = pello::sysmem_outstanding();
    long ac = 0;
    t_atom *av = nullptr;
    char alloc = 0;
    ASSERT_EQ(atom_alloc(&ac, &av, &alloc), RESULT_OK);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(alloc, 1);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(pello::sysmem_outstanding(), before + 1);
    sysmem_freeptr(av);
    EXPECT_EQ(pello::sysmem_outstanding(), before);

    t_atom mine[3];
    t_atom *given = mine;
    ac = 3;
    ASSERT_EQ(atom_alloc(&ac, &given, &alloc), RESULT_OK);
    EXPECT_EQ(given, mine);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(alloc, 0);
    EXPECT_EQ(pello::sysmem_outstanding(), before);
}

TEST(TextForm, ReadsEachKindOfWord)
{
    struct Case {
        const char *word;
        t_atom expect;
    };
    const Case cases[] = {
        {"3", L(3)},
        {"-2", L(-2)},
        {"0", L(0)},
        {"3.", F(3.0)},
        {"0.5", F(0.5)},
        {".5", F(0.5)},
        {"-.5", F(-0.5)},
        {"1e3", F(1000.0)},
        {"1E3", F(1000.0)},
        {"2.5e-3", F(0.0025)},
        {"-0.", F(-0.0)},
        {"nan", F(NAN)},
        {"inf", F(INFINITY)},
        {"-inf", F(-INFINITY)},
        {"1e999", F(INFINITY)},                 // beyond a double: what it rounds to
        {"99999999999999999999", F(1e20)},      // beyond an integer: kept as a float
        {"\"\"", S("")},
        {"\"a b\"", S("a b")},
        {"\"say \\\"hi\\\"\"", S("say \"hi\"")},
        {"\"back\\\\slash\"", S("back\\slash")},
        {"\"a\\nb\"", S("a\\nb")},              // other backslashes stay as they are
        {"abc", S("abc")},
        {"a\\b", S("a\\b")},                    // outside quotes a backslash is a letter
        {"-", S("-")},
        {".", S(".")},
        {"+5", S("+5")},
        {"1e", S("1e")},
        {"7.0.0", S("7.0.0")},
        {"0x10", S("0x10")},
        {"@fontsize", S("@fontsize")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        std::vector<t_atom> out;
        std::string error;
        ASSERT_TRUE(pello::parse_atoms(c.word, out, &error)) << error;
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(same(out[0], c.expect)) << describe(out[0]) << " instead of " << describe(c.expect);
    }
}

TEST(TextForm, PrintsShortestFloatsAndQuotesOnlyWhenNeeded)
{
    struct Case {
        t_atom atom;
        const char *text;
    };
    const Case cases[] = {
        {F(40.0), "40."},
        {F(100.0), "100."},
        {F(0.0625), "0.0625"},
        {F(0.1), "0.1"},
        {F(1e21), "1e+21"},
        {F(1e20), "1e+20"},
        {F(-0.0), "-0."},
        {F(5e-324), "5e-324"},
        {F(NAN), "nan"},
        {F(INFINITY), "inf"},
        {F(-INFINITY), "-inf"},
        {L(3), "3"},
        {L(-2), "-2"},
        {L(std::numeric_limits<t_atom_long>::min()), "-9223372036854775808"},
        {S("abc"), "abc"},
        {S("-"), "-"},
        {S("a\\b"), "a\\b"},
        {S(""), "\"\""},
        {S("a b"), "\"a b\""},
        {S("tab\there"), "\"tab\there\""},
        {S("a\"b"), "\"a\\\"b\""},
        {S("a \\"), "\"a \\\\\""},
        {S("3"), "\"3\""},
        {S("1e3"), "\"1e3\""},
        {S("-.5"), "\"-.5\""},
        {S("nan"), "\"nan\""},
        {S("-inf"), "\"-inf\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pello::format_atom(c.atom), c.text) << describe(c.atom);
}

TEST(TextForm, EveryAtomReadsBackAsItself)
{
    const std::vector<t_atom> values = {
        F(0.1 + 0.2), F(1.0 / 3.0), F(DBL_MAX), F(DBL_MIN), F(4.9e-324), F(-0.0), F(1e-7), F(123456789.125),
        F(NAN), F(-INFINITY), L(0), L(std::numeric_limits<t_atom_long>::max()),
        L(std::numeric_limits<t_atom_long>::min()), S(""), S("a b"), S("3"), S("q\""), S("\\"), S("\"\""),
        S("x\\\"y z"), S("inf"), S("line\nbreak"),
    };
    std::string line = pello::format_atoms(values);
    std::vector<t_atom> back;
    std::string error;
    ASSERT_TRUE(pello::parse_atoms(line, back, &error)) << error << " in " << line;
    ASSERT_EQ(back.size(), values.size()) << line;
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_TRUE(same(back[i], values[i])) << i << ": " << describe(values[i]) << " read back as "
                                              << describe(back[i]);
}

TEST(TextForm, SplitsOnAnyWhitespace)
{
    std::vector<t_atom> out = atoms("  set\t1 \n 2.  \"x y\"  ");
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(same(out[0], S("set")));
    EXPECT_TRUE(same(out[1], L(1)));
    EXPECT_TRUE(same(out[2], F(2.0)));
    EXPECT_TRUE(same(out[3], S("x y")));
    EXPECT_TRUE(atoms("   ").empty());
}

TEST(TextForm, BadLinesAreRefusedAndLeaveTheOutputAlone)
{
    struct Case {
        const char *line;
        const char *error;
    };
    const Case cases[] = {
        {"a \"open", "unterminated quote at column 3"},
        {"\"a\\\"", "unterminated quote at column 1"},
        {"x \"a\"b", "a closing quote must end the word (column 6)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<t_atom> out = {L(42)};
        std::string error;
        EXPECT_FALSE(pello::parse_atoms(c.line, out, &error));
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(same(out[0], L(42)));
    }
}

TEST(Console, SnprintfZeroTerminatesWhatItCuts)
{
    char buf[6];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(snprintf_zero(buf, sizeof buf, "%s", "abcdefgh"), 5);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(snprintf_zero(buf, sizeof buf, "%d", 42), 2);
    EXPECT_STREQ(buf, "42");
}
