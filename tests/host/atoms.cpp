// Symbols, atoms and the text form of atoms.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "support.hpp"

namespace {

using pello::float_atom;
using pello::long_atom;
using pello::sym_atom;

// Same type and the same bits: -0. is not 0., and NaN is NaN.
bool same(const t_atom &a, const t_atom &b)
{
    // The type is compared before the value, so the long 3 and the float 3. differ even though
    // they are numerically equal. The reading tests need this, since "3" and "3." must give
    // different atoms.
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case ATOM_LONG:
        return a.w.w_long == b.w.w_long;
    case ATOM_FLOAT:
        // The byte comparison tells -0. from 0., which == would call equal. It is too strict for
        // NaN, which has many bit patterns, so any two NaNs are accepted by the second half.
        return std::memcmp(&a.w.w_float, &b.w.w_float, sizeof(double)) == 0 ||
               (std::isnan(a.w.w_float) && std::isnan(b.w.w_float));
    case ATOM_SYM:
        return a.w.w_sym == b.w.w_sym;
    // An atom of another type, such as a zeroed one, has no value to compare here: equal types are
    // enough.
    default:
        return true;
    }
}

std::string describe(const t_atom &a)
{
    // The table is indexed by the type number, so its order must follow the values of the ATOM_
    // constants, with 0 for an atom that holds nothing. Numbers outside 0 to 3 print "?" instead
    // of reading past the table.
    const char *types[] = {"nothing", "long", "float", "sym"};
    return std::string(a.type >= 0 && a.type <= 3 ? types[a.type] : "?") + " " + pello::format_atom(a);
}

}  // namespace

TEST(Symbols, SameTextIsTheSamePointer)
{
    // The text is put together at run time so that it lies at another address than the literal. A
    // gensym that compared addresses and not characters would fail here.
    std::string built = std::string("fil") + "ter";
    EXPECT_EQ(gensym("filter"), gensym(built.c_str()));
    EXPECT_NE(gensym("filter"), gensym("Filter"));
    EXPECT_STREQ(gensym("filter")->name, "filter");
    // A null pointer is accepted and gives the same symbol as the empty text.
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
    // Converting a double outside the integer's range is undefined in C++, so the getter has to
    // clamp before it casts. The largest integer, 2^63 - 1, has no exact double and rounds up to
    // 2^63; a plain "greater than max" test on doubles would therefore let 0x1p63 through, which
    // is why that value has its own row.
    const Case cases[] = {
        {long_atom(5), 5, 5.0},
        {long_atom(-7), -7, -7.0},
        {float_atom(2.9), 2, 2.9},          // toward zero
        {float_atom(-2.9), -2, -2.9},
        {float_atom(NAN), 0, NAN},
        {float_atom(INFINITY), max, INFINITY},
        {float_atom(-INFINITY), min, -INFINITY},
        {float_atom(1e300), max, 1e300},
        {float_atom(-1e300), min, -1e300},
        {float_atom(0x1p63), max, 0x1p63},   // 2^63 is one past the largest integer
        {float_atom(-0x1p63), min, -0x1p63}, // -2^63 is the smallest, exactly
        {float_atom(0x1p62), t_atom_long(1) << 62, 0x1p62},
        {sym_atom("12"), 0, 0.0},
        {t_atom{}, 0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c.atom));
        EXPECT_EQ(atom_getlong(&c.atom), c.as_long);
        // NaN is unequal to itself, so an expected NaN needs its own check instead of EXPECT_EQ.
        if (std::isnan(c.as_float))
            EXPECT_TRUE(std::isnan(atom_getfloat(&c.atom)));
        else
            EXPECT_EQ(atom_getfloat(&c.atom), c.as_float);
    }
    // Asking a number for a symbol does not turn it into text: the result is the empty symbol, not
    // "3".
    t_atom number = long_atom(3);
    EXPECT_EQ(atom_getsym(&number), gensym(""));
    EXPECT_EQ(atom_getlong(nullptr), 0);
    EXPECT_EQ(atom_setlong(nullptr, 1), RESULT_INVALID_PTR);
}

TEST(Atoms, AllocGivesOneAtomOnlyWhenAsked)
{
    // The count of live blocks is compared with its value at the start, so blocks that are held
    // elsewhere don't disturb the test.
    long before = pello::sysmem_outstanding();
    long ac = 0;
    t_atom *av = nullptr;
    char alloc = 0;
    // A count of 0 with a null pointer asks for a block. The flag then comes back as 1, which
    // tells the caller that freeing it is the caller's job.
    ASSERT_EQ(atom_alloc(&ac, &av, &alloc), RESULT_OK);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(alloc, 1);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(pello::sysmem_outstanding(), before + 1);
    sysmem_freeptr(av);
    EXPECT_EQ(pello::sysmem_outstanding(), before);

    t_atom mine[3];
    t_atom *given = mine;
    // The count goes in as the room available and comes out as the number of atoms used, so 3
    // becomes 1. The flag still holds 1 from the first call, so finding 0 below shows that it was
    // written.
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
    // A dot or an exponent makes a number a float, so "3" is a long and "3." a float. A word that
    // is not a number from end to end, like "1e" or "7.0.0", becomes a symbol, and so do "+5" and
    // "0x10".
    const Case cases[] = {
        {"3", long_atom(3)},
        {"-2", long_atom(-2)},
        {"0", long_atom(0)},
        {"3.", float_atom(3.0)},
        {"0.5", float_atom(0.5)},
        {".5", float_atom(0.5)},
        {"-.5", float_atom(-0.5)},
        {"1e3", float_atom(1000.0)},
        {"1E3", float_atom(1000.0)},
        {"2.5e-3", float_atom(0.0025)},
        {"-0.", float_atom(-0.0)},
        {"nan", float_atom(NAN)},
        {"inf", float_atom(INFINITY)},
        {"-inf", float_atom(-INFINITY)},
        {"1e999", float_atom(INFINITY)},                 // beyond a double: what it rounds to
        {"99999999999999999999", float_atom(1e20)},      // beyond an integer: kept as a float
        {"\"\"", sym_atom("")},
        {"\"a b\"", sym_atom("a b")},
        {"\"say \\\"hi\\\"\"", sym_atom("say \"hi\"")},
        {"\"back\\\\slash\"", sym_atom("back\\slash")},
        {"\"a\\nb\"", sym_atom("a\\nb")},              // other backslashes stay as they are
        {"abc", sym_atom("abc")},
        {"a\\b", sym_atom("a\\b")},                    // outside quotes a backslash is a letter
        {"-", sym_atom("-")},
        {".", sym_atom(".")},
        {"+5", sym_atom("+5")},
        {"1e", sym_atom("1e")},
        {"7.0.0", sym_atom("7.0.0")},
        {"0x10", sym_atom("0x10")},
        {"@fontsize", sym_atom("@fontsize")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        std::vector<t_atom> out;
        std::string error;
        ASSERT_TRUE(pello::parse_atoms(c.word, out, &error)) << error;
        // This stops the test before out[0] is read from an empty vector. It also catches a quoted
        // text with a space that was split in two.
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
    // A whole float keeps a trailing dot, since "40" would read back as a long; an exponent
    // already marks a float, so "1e+20" needs none. A symbol is quoted when it is empty, holds
    // whitespace or a quote, or would read as a number. A backslash is doubled inside quotes and
    // left alone outside them.
    const Case cases[] = {
        {float_atom(40.0), "40."},
        {float_atom(100.0), "100."},
        {float_atom(0.0625), "0.0625"},
        {float_atom(0.1), "0.1"},
        {float_atom(1e21), "1e+21"},
        {float_atom(1e20), "1e+20"},
        {float_atom(-0.0), "-0."},
        {float_atom(5e-324), "5e-324"},
        {float_atom(NAN), "nan"},
        {float_atom(INFINITY), "inf"},
        {float_atom(-INFINITY), "-inf"},
        {long_atom(3), "3"},
        {long_atom(-2), "-2"},
        {long_atom(std::numeric_limits<t_atom_long>::min()), "-9223372036854775808"},
        {sym_atom("abc"), "abc"},
        {sym_atom("-"), "-"},
        {sym_atom("a\\b"), "a\\b"},
        {sym_atom(""), "\"\""},
        {sym_atom("a b"), "\"a b\""},
        {sym_atom("tab\there"), "\"tab\there\""},
        {sym_atom("a\"b"), "\"a\\\"b\""},
        {sym_atom("a \\"), "\"a \\\\\""},
        {sym_atom("3"), "\"3\""},
        {sym_atom("1e3"), "\"1e3\""},
        {sym_atom("-.5"), "\"-.5\""},
        {sym_atom("nan"), "\"nan\""},
        {sym_atom("-inf"), "\"-inf\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pello::format_atom(c.atom), c.text) << describe(c.atom);
}

TEST(TextForm, EveryAtomReadsBackAsItself)
{
    // These values are hard to carry through text: 0.1 + 0.2 is 0.30000000000000004 and needs 17
    // digits, and the symbols hold quotes, backslashes and a line break or look like numbers.
    const std::vector<t_atom> values = {
        float_atom(0.1 + 0.2), float_atom(1.0 / 3.0), float_atom(DBL_MAX), float_atom(DBL_MIN), float_atom(4.9e-324), float_atom(-0.0), float_atom(1e-7), float_atom(123456789.125),
        float_atom(NAN), float_atom(-INFINITY), long_atom(0), long_atom(std::numeric_limits<t_atom_long>::max()),
        long_atom(std::numeric_limits<t_atom_long>::min()), sym_atom(""), sym_atom("a b"), sym_atom("3"), sym_atom("q\""), sym_atom("\\"), sym_atom("\"\""),
        sym_atom("x\\\"y z"), sym_atom("inf"), sym_atom("line\nbreak"),
    };
    // The values go through one line together, so a missing quote also shows in the neighbours: "a
    // b" without quotes would come back as two atoms and change the size checked below.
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
    // Runs of spaces, tabs and line breaks separate words and add no empty ones, but the space
    // between quotes belongs to its symbol. Four atoms result.
    std::vector<t_atom> out = atoms("  set\t1 \n 2.  \"x y\"  ");
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(same(out[0], sym_atom("set")));
    EXPECT_TRUE(same(out[1], long_atom(1)));
    EXPECT_TRUE(same(out[2], float_atom(2.0)));
    EXPECT_TRUE(same(out[3], sym_atom("x y")));
    EXPECT_TRUE(atoms("   ").empty());
}

TEST(TextForm, BadLinesAreRefusedAndLeaveTheOutputAlone)
{
    struct Case {
        const char *line;
        const char *error;
    };
    // Columns count from 1. In the first two lines the column is that of the opening quote, and
    // the escaped quote in the second does not close it. In the third it is the letter after the
    // closing quote: x is 1, the quotes are 3 and 5, b is 6.
    const Case cases[] = {
        {"a \"open", "unterminated quote at column 3"},
        {"\"a\\\"", "unterminated quote at column 1"},
        {"x \"a\"b", "a closing quote must end the word (column 6)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The vector starts with a value of its own. The first line fails after "a" has been read,
        // so a parser that stored words as it went would leave more than the 42.
        std::vector<t_atom> out = {long_atom(42)};
        std::string error;
        EXPECT_FALSE(pello::parse_atoms(c.line, out, &error));
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(same(out[0], long_atom(42)));
    }
}

TEST(Console, SnprintfZeroTerminatesWhatItCuts)
{
    // Six bytes hold five characters and the terminator. The fill with x means that a zero found
    // later was written by the call.
    char buf[6];
    std::memset(buf, 'x', sizeof buf);
    // The result is the number of characters stored, 5, where the standard snprintf would return
    // the 8 it wanted to write.
    EXPECT_EQ(snprintf_zero(buf, sizeof buf, "%s", "abcdefgh"), 5);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(snprintf_zero(buf, sizeof buf, "%d", 42), 2);
    EXPECT_STREQ(buf, "42");
}
