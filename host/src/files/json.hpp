// JSON texts read with the line of every value, so that an error can name
// its place, and dictionaries to and from JSON. Only the files that read
// or write JSON include this.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/internal.hpp"

namespace pello::detail {

struct JsonValue {
    enum class Kind { null, boolean, integer, unsigned_integer, real, string, array, object };
    Kind kind = Kind::null;
    long line = 1;  // a list or an object: the line where it opens
    bool boolean = false;
    t_atom_long integer = 0;
    uint64_t unsigned_integer = 0;
    double real = 0;
    std::string string;
    std::vector<JsonValue> items;
    struct Member;
    std::vector<Member> members;  // in the order written

    const JsonValue *member(std::string_view key) const;
};

struct JsonValue::Member {
    std::string key;
    long line;
    JsonValue value;
};

// What a JSON value is, for errors: "true", "an object", "a string"...
std::string json_kind(const JsonValue &v);

// How deep lists and objects may nest in a JSON text that is read.
constexpr size_t max_json_depth = 256;

// Parses one JSON text. On a syntax error, or lists and objects nested
// deeper than max_json_depth, returns false and sets *error to
// "LINE:COLUMN: what".
bool parse_json(std::string_view text, JsonValue &out, std::string *error);

// A JSON object as a new dictionary: a number, a string or null is one
// atom; an array is a list of atoms; an object is a dictionary inside.
// Integer literals are ints (beyond the 64-bit range, floats), all other
// numbers floats, strings symbols, null the empty atom, and, inside an
// array, {"float": "nan"}, {"float": "inf"} or {"float": "-inf"} the float
// JSON cannot write. On an error returns null and sets *error to
// "LINE: what".
Dictionary *json_dictionary(const JsonValue &object, std::string *error);

// The dictionary as JSON: every value an array of atoms (so that an object
// is always a dictionary), floats always with a point or an exponent.
// False, with the key, when a symbol is not UTF-8 text, which JSON cannot hold.
bool dictionary_json(const Dictionary &d, std::string &out, std::string *error);
// Appends atoms as a JSON list, as a dictionary's values are written;
// false when a symbol is not UTF-8 text.
bool atoms_json(std::span<const t_atom> atoms, std::string &out);
// The atoms of a JSON list, read as a dictionary's values are; false with
// "LINE: what" (naming `key`) when it is not a list of them.
bool json_atoms(const JsonValue &list, std::string_view key, std::vector<t_atom> &out, std::string *error);
// Appends the text as a JSON string; false when it is not UTF-8 text.
bool json_string(std::string_view text, std::string &out);

}  // namespace pello::detail
