// JSON texts read with the line of every value, so that an error can name
// its place, and dictionaries to and from JSON. Only the files that read
// or write JSON include this.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/internal.hpp"

namespace pello::detail {

// One value of a parsed text. A number is held in the record itself; a
// string, a list's items and an object's members are views into the
// JsonDocument that was read, valid as long as it is.
class JsonValue {
public:
    enum class Kind : uint8_t { null, boolean, integer, unsigned_integer, real, string, array, object };
    struct Member;

    Kind kind = Kind::null;
    uint32_t line = 1;  // a list or an object: the line where it opens

    // Each is what the value holds when it is of that kind.
    bool boolean() const { return boolean_; }
    t_atom_long integer() const { return integer_; }
    uint64_t unsigned_integer() const { return unsigned_integer_; }
    double real() const { return real_; }
    std::string_view string() const { return {chars_, size_}; }
    std::span<const JsonValue> items() const { return {items_, size_}; }
    std::span<const Member> members() const;  // in the order written

    const JsonValue *member(std::string_view key) const;

private:
    friend class JsonBuilder;
    // Lean, since a large patcher holds millions of them: 24 bytes.
    union {
        bool boolean_;
        t_atom_long integer_ = 0;
        uint64_t unsigned_integer_;
        double real_;
        const char *chars_;
        const JsonValue *items_;
        const Member *members_;
    };
    size_t size_ = 0;  // of a string, or how many items or members
};

struct JsonValue::Member {
    std::string_view key;
    uint32_t line;
    JsonValue value;
};

inline std::span<const JsonValue::Member> JsonValue::members() const { return {members_, size_}; }

// A parsed text: its top value and the storage of every value inside.
class JsonDocument {
public:
    const JsonValue &top() const { return top_; }

private:
    friend class JsonBuilder;
    JsonValue top_;
    // Each list's items lie together in one of these pieces, as each
    // object's members do; a piece is filled up to the room it was given,
    // never beyond, so what lies in it stays where it is.
    std::vector<std::vector<JsonValue>> items_;
    std::vector<std::vector<JsonValue::Member>> members_;
    std::unique_ptr<char[]> strings_;  // the strings and keys, unescaped
};

// What a JSON value is, for errors: "true", "an object", "a string"...
std::string json_kind(const JsonValue &v);

// How deep lists and objects may nest in a JSON text that is read.
constexpr size_t max_json_depth = 256;

// Parses one JSON text. On a syntax error, or lists and objects nested
// deeper than max_json_depth, returns false and sets *error to
// "LINE:COLUMN: what".
bool parse_json(std::string_view text, JsonDocument &out, std::string *error);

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
