// The messages between a page and the server (docs/protocol.md): reading
// what a page sends, and writing what the server sends, as compact JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pello/host.hpp"

namespace tavlin_serve {

// A page's message, read and checked; the fields its type does not use are
// left as they are.
struct Request {
    enum class Type {
        hello, mouse, wheel, key, line, attr, resize, current,
        save, open, import_profile, export_profile, exists,  // the file requests
        preset, audio, audition, undo, redo,
        message, value,  // a message to a box; its stored value, read or given
    };
    enum class Preset { store, recall, interp };
    Type type = Type::hello;
    std::string id;  // the request's id as JSON text, empty when it has none
    int box = 0;
    pello::MouseEvent event = pello::MouseEvent::move;
    double x = 0, y = 0;
    double dx = 0, dy = 0;  // wheel: notches
    long mods = 0;
    pello::Key key{0, 0};  // key: the key named
    long section = -1;  // audition: the section named, or -1 when a column `x` names the band
    std::string text;   // line: the line; attr: the attribute's name; message: the selector;
                        // the file requests: the file's name
    std::string value;  // attr: the value; message: its atoms; value: the stored value (text form)
    bool given = false; // attr, value: a value came (else the request reads it)
    double width = 0, height = 0;
    bool batch = false;  // hello: events in batches
    Preset preset = Preset::store;
    std::int64_t slot = 0, from = 0, to = 0;  // preset: the slot; interp: the two slots
    double position = 0;                      // interp
    bool on = false;                          // audio: start (true) or stop
    bool replace = false;                     // open: the file's boxes in place of the session's
    std::optional<double> rate;               // audio: the rate to start at, when given
};

// Reads one message. False, with what is wrong in *error, when it is not a
// JSON object, has no known type, or a field is missing or of the wrong
// kind or range; `id` is filled in as far as it could be read, so that the
// error can carry it.
bool decode(std::string_view message, Request &out, std::string *error);

// Appends a number as JSON: integral values without a point, others in the
// shortest form that reads back the same, and null for what is not finite.
void append_number(std::string &out, double v);

// Where a box stands and what it is joined to, as a `box` message tells.
struct BoxPlace {
    t_boxrect rect{};
    long inlets = 0, outlets = 0;
    struct Cord {
        long outlet;
        int box;  // the box at the other end, by number
        long inlet;
        bool operator==(const Cord &) const = default;
    };
    std::vector<Cord> cords;  // leaving the box, in the host's order
};

// The messages the server sends.
std::string encode_box(int number, std::string_view classname, const BoxPlace &place, long cursor,
                       const std::vector<pello::AttrInfo> &attrs);
// `mapping`, when not null, is what the box publishes in `plotmapping`:
// name-number pairs, sent as the paint's `mapping` object.
std::string encode_paint(int number, long seq, int width, int height, const std::vector<pello::DrawCall> &calls,
                         const std::vector<t_atom> *mapping = nullptr);
std::string encode_freed(int number);
std::string encode_cursor(int number, long cursor);
std::string encode_current(int number);
// `gesture` 0 leaves the field out: the line came of no press.
std::string encode_event(std::string_view text, std::string_view json, long gesture = 0);
std::string encode_list(int number, long outlet, const std::vector<t_atom> &values);
// `used`, when given, is the answer to a `key`: whether the box used it;
// `band`, when given, the answer to an `audition`: the band, or null for none.
std::string encode_reply(std::string_view id, const std::vector<std::string> &lines,
                         std::optional<bool> used = std::nullopt,
                         const std::optional<std::optional<pello::AuditionBand>> &band = std::nullopt);
std::string encode_error(std::string_view id, std::string_view message);
std::string encode_state(const std::vector<const std::string *> &boxes, int current,
                         const std::vector<const std::string *> &console);

}  // namespace tavlin_serve
