// Dictionaries from JSON text: what each JSON value becomes, and errors
// that name the place.
#include <charconv>
#include <cmath>

#include "support.hpp"

namespace {

struct Made {
    t_dictionary *d;
    std::string error;
    explicit Made(std::string_view json) { d = pello::dictionary_from_json(json, "T", &error); }
    ~Made() { freeobject(reinterpret_cast<t_object *>(d)); }
    std::vector<t_atom> operator[](const char *key) const
    {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, gensym(key), &ac, &av) != RESULT_OK)
            ADD_FAILURE() << "no atoms under " << key;
        return std::vector<t_atom>(av, av + ac);
    }
};

}  // namespace

TEST(Json, EachValueBecomesItsAtoms)
{
    struct Case {
        const char *json;
        std::vector<short> types;
        const char *text;
    } cases[] = {
        {R"({"v": 3})", {ATOM_LONG}, "3"},
        {R"({"v": -9223372036854775808})", {ATOM_LONG}, "-9223372036854775808"},
        {R"({"v": 3.0})", {ATOM_FLOAT}, "3."},
        {R"({"v": 1e2})", {ATOM_FLOAT}, "100."},
        {R"({"v": 18446744073709551615})", {ATOM_FLOAT}, "18446744073709551616."},  // beyond an int: 2^64, the nearest double
        {R"({"v": "a b"})", {ATOM_SYM}, "\"a b\""},
        {R"({"v": ""})", {ATOM_SYM}, "\"\""},
        {R"({"v": null})", {ATOM_NOTHING}, ""},
        {R"({"v": []})", {}, ""},
        {R"({"v": [1, 2.5, "x", null, {"float": "-inf"}]})", {ATOM_LONG, ATOM_FLOAT, ATOM_SYM, ATOM_NOTHING, ATOM_FLOAT},
         "1 2.5 x -inf"},
    };
    for (const Case &c : cases) {
        Made m(c.json);
        ASSERT_TRUE(m.d) << c.json << ": " << m.error;
        std::vector<t_atom> v = m["v"];
        std::vector<short> types;
        for (const t_atom &a : v)
            types.push_back(a.type);
        EXPECT_EQ(types, c.types) << c.json;
        EXPECT_EQ(text(v), c.text) << c.json;
    }
}

TEST(Json, ObjectsBecomeDictionariesInside)
{
    Made m(R"({"schema": "filterdesign", "inner": {"deeper": {"n": 1}, "s": "x"}})");
    ASSERT_TRUE(m.d) << m.error;
    t_dictionary *inner = nullptr, *deeper = nullptr;
    ASSERT_EQ(dictionary_getdictionary(m.d, gensym("inner"), &inner), RESULT_OK);
    ASSERT_EQ(dictionary_getdictionary(inner, gensym("deeper"), &deeper), RESULT_OK);
    t_atom_long n = 0;
    EXPECT_EQ(dictionary_getlong(deeper, gensym("n"), &n), RESULT_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(pello::dictionary_keys(m.d), (std::vector<t_symbol *>{gensym("schema"), gensym("inner")}));
}

TEST(Json, ErrorsNameThePlace)
{
    struct Case {
        const char *json, *error;
    } cases[] = {
        {R"({"a": tru})", "T:1:10: syntax error while parsing value - invalid literal; last read: '\"a\": tru}'"},
        {R"({"a": [1, 2)", "T:1:12: syntax error while parsing array - unexpected end of input; expected ']'"},
        {"{\"a\": 1,\n \"b\": 1e999}", "T:2:11: number overflow parsing '1e999'"},
        {R"([1, 2])", "T:1: expected an object, not a list"},
        {R"("text")", "T:1: expected an object, not a string"},
        {"{\"a\": 1,\n \"b\": false}", "T:2: \"b\" holds false, which is not a number, a string or null"},
        {"{\"a\": [1,\n [2]]}", "T:2: \"a\" holds a list inside a list"},
        {R"({"a": [{"b": 1}]})", "T:1: \"a\" holds an object; inside a list only {\"float\": \"nan\"}, "
                                 "{\"float\": \"inf\"} and {\"float\": \"-inf\"} are allowed"},
        {R"({"a": [{"float": "huge"}]})", "T:1: \"a\" holds an object; inside a list only {\"float\": \"nan\"}, "
                                          "{\"float\": \"inf\"} and {\"float\": \"-inf\"} are allowed"},
        {"{\"in\": {\"a\": 1,\n\n \"a\": 2}}", "T:3: the key \"a\" appears twice"},
        // A name ends at a NUL: the rest would be lost.
        {R"({"a": ["x\u0000y"]})", "T:1: \"a\" holds a string with a NUL character"},
        {R"({"a\u0000b": 1})", "T:1: a key holds a NUL character"},
    };
    for (const Case &c : cases) {
        Made m(c.json);
        EXPECT_EQ(m.d, nullptr) << c.json;
        EXPECT_EQ(m.error, c.error);
    }
}

// Many keys: they come out in the order written (not sorted, not hashed), a
// key written a second time is refused wherever it stands, and an object
// inside has keys of its own.
TEST(Json, KeysKeepTheOrderWrittenAndEachObjectRefusesItsOwnRepeats)
{
    const int n = 1000;
    std::vector<std::string> written;
    std::string json = "{";
    for (int i = 0; i < n; ++i) {
        written.push_back("k" + std::to_string(i * 7919 % n));  // 7919 is prime: every key once, shuffled
        json += (i ? ",\n\"" : "\"") + written.back() + "\": " + std::to_string(i);
    }
    {
        Made m(json + ",\n\"inner\": {\"" + written[0] + "\": 1}}");
        ASSERT_TRUE(m.d) << m.error;
        std::vector<std::string> keys;
        for (t_symbol *k : pello::dictionary_keys(m.d))
            keys.emplace_back(k->name);
        written.push_back("inner");
        EXPECT_EQ(keys, written);
        EXPECT_EQ(m[written[n - 1].c_str()][0].w.w_long, n - 1);
    }
    // The first key again on line n + 1.
    Made m(json + ",\n\"" + written[0] + "\": 0}");
    EXPECT_EQ(m.d, nullptr);
    EXPECT_EQ(m.error, "T:" + std::to_string(n + 1) + ": the key \"" + written[0] + "\" appears twice");
}

// Everything that walks a dictionary goes down a level a call, so a text
// nested without end would take the stack with it.
TEST(Json, NestingStopsAt256Levels)
{
    auto nested = [](int levels, const char *open) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += open;
        text += "1";
        for (int i = 0; i < levels; ++i)
            text += "}";
        return text;
    };
    Made deepest(nested(256, "{\"a\":"));
    EXPECT_TRUE(deepest.d) << deepest.error;

    // Five characters a level: the 257th brace is the 1281st character.
    Made deeper(nested(257, "{\"a\":"));
    EXPECT_EQ(deeper.d, nullptr);
    EXPECT_EQ(deeper.error, "T:1:1281: lists and objects nest more than 256 deep");
    // One level a line: the brace that opens line 257.
    Made lines(nested(300, "{\"a\":\n"));
    EXPECT_EQ(lines.error, "T:257:1: lists and objects nest more than 256 deep");
    // Lists count as levels too; the list that goes too deep is refused
    // before its being inside a list is.
    Made lists("{\"a\": " + std::string(256, '[') + std::string(256, ']') + "}");
    EXPECT_EQ(lists.error, "T:1:262: lists and objects nest more than 256 deep");
}

namespace {

// A dictionary, every key, type and value in full, floats to the last bit.
std::string described(t_dictionary *d, bool skip_marker)
{
    std::string out = "{";
    for (t_symbol *k : pello::dictionary_keys(d)) {
        if (skip_marker && std::string_view(k->name) == "\xc3\xa9")
            continue;
        out += std::string(k->name) + ":";
        t_dictionary *inner = nullptr;
        if (dictionary_getdictionary(d, k, &inner) == RESULT_OK) {
            out += described(inner, false);
            continue;
        }
        long ac = 0;
        t_atom *av = nullptr;
        EXPECT_EQ(dictionary_getatoms(d, k, &ac, &av), RESULT_OK);
        for (long i = 0; i < ac; ++i) {
            char buffer[64];
            if (av[i].type == ATOM_LONG) {
                out += "L" + std::to_string(av[i].w.w_long);
            } else if (av[i].type == ATOM_FLOAT) {
                auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, av[i].w.w_float);
                out += "F" + std::string(buffer, end);
            } else if (av[i].type == ATOM_SYM) {
                out += "S" + std::string(atom_getsym(&av[i])->name);
            } else {
                out += "N";
            }
            out += " ";
        }
        out += ";";
    }
    return out + "}";
}

}  // namespace

// Texts of the usual kind are read one way, and any text with something
// rarer in it (here a key written with a \u escape) another; a text must
// come out of both the same, to the last bit of every number and the line
// of every error found after reading.
TEST(Json, TheUsualAndTheRareTextsReadAlike)
{
    const char *cases[] = {
        R"({"i": [0, -0, 7, -7, 123456789012345678, -123456789012345678, 999999999999999999]})",
        R"({"f": [0.1, -0.0, 0.0, 1e-7, 2.5E+3, 7e1, 1E-2, 123.456e-2, 0.30000000000000004, 1e308]})",
        R"({"f": [9007199254740993.0, 1.7976931348623157e308, 2.2250738585072014e-308, 5e-1, 0e0, -0E-0]})",
        // Numbers at the edges of the ranges.
        R"({"i": [1234567890123456789, 9223372036854775807, -9223372036854775808, 9223372036854775808]})",
        R"({"f": [18446744073709551616, 4.9e-324, 2.2250738585072011e-308, 1e-400]})",
        R"({"s": ["", "a\"b\\c\/d", "\b\f\n\r\t", " ~ ", "x y"], "t": "one"})",
        // Two, three and four bytes of UTF-8 in a string and a key.
        "{\"s\": [\"\xc3\xa5\xe2\x82\xac\xf0\x9f\x8e\x9b\", \"\xef\xbf\xbf\xf4\x8f\xbf\xbf\"], \"\xc2\x80\": 1}",
        // Not UTF-8: a lone continuation byte, an overlong form, a surrogate, beyond U+10FFFF.
        "{\"s\": \"\x80\"}",
        "{\"s\": \"\xc0\xaf\"}",
        "{\"s\": \"\xed\xa0\x80\"}",
        "{\"s\": \"\xf4\x90\x80\x80\"}",
        R"({"o": {}, "l": [], "p": {"q": {"r": [1, {"float": "nan"}, {"float": "-inf"}]}}, "n": null})",
        "{\r\n\t\"a\" :\r\n [ 1 ,\t2 ] ,\n\n\"b\"\n:\n{\n}\n}\n\n",
        "{\"a\": 1,\n\n \"a\": 2}",
        "{\"a\": [1,\n [2]]}",
        "{\"a\":\n\n true}",
        "{\"a\": [\n{\"b\": 1}]}",
        "{\"o\": {\"a\": 1,\n \"b\": {\"c\": [1, 2],\n\n \"c\": 3}}}",
        "{\"a\": [{\"float\": \"nan\"}, {\"float\":\n\"wide\"}]}",
        "{\"a\": [\"x\\u0000y\"]}",
    };
    for (const char *text : cases) {
        std::string usual = text;
        std::string rare = usual;
        // Last, so that what comes before stands where it stood.
        rare.insert(rare.rfind('}'), ", \"\\u00e9\": 0");
        Made a(usual), b(rare);
        EXPECT_EQ(a.error, b.error) << text;
        ASSERT_EQ(a.d == nullptr, b.d == nullptr) << text;
        if (a.d) {
            EXPECT_EQ(described(a.d, false), described(b.d, true)) << text;
        }
    }
}
