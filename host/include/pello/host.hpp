// The stand-in host as the tools see it: loading plug-ins, making and
// freeing boxes, sending messages, reading attributes, starting audio and
// hearing what the boxes do. Plug-ins never include this header; they see
// only the C interface of pello.h.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pello/pello.h"

namespace pello {

// One thing that happened in the host, in the order it happened.
struct Event {
    enum class Kind {
        outlet,         // a box sent something: outlet, selector ("int", "float", "list"), atoms
        error,          // object_error against a box: text
        warning,        // object_warn: text
        post,           // object_post: text
        notify,         // object_notify: text is the message ("modified")
        redraw,         // jbox_redraw
        attr_disabled,  // object_attr_setdisabled: text is the name, value the flag
        attr_touched,   // object_attr_touch: text is the name
        cursor,         // jmouse_setcursor: value is the cursor type
    };
    Kind kind;
    t_object *box = nullptr;
    long outlet = 0;
    t_symbol *selector = nullptr;
    std::vector<t_atom> atoms;
    std::string text;
    long value = 0;
};

using EventSink = std::function<void(const Event &)>;

// Where events go; none is the default (they are dropped).
void set_event_sink(EventSink sink);

// ---- plug-ins -------------------------------------------------------------

// Directories searched for plug-ins, in order. The default, when neither
// this call nor the PELLO_PATH environment variable (colon-separated)
// names any, is the plug-in directory of the build or installation that
// this host library belongs to.
void set_plugin_path(std::vector<std::string> dirs);
std::vector<std::string> plugin_path();

// A module linked into the calling program, registered as if it had been
// loaded from a plug-in file (for tests). ext_main runs at once.
void register_static_module(const std::string &name, void (*ext_main)(void *));

// The class registered under a name or alias, loading the plug-in that
// provides it if need be. Null, with the reason in *error, when none does.
t_class *find_class(std::string_view name, std::string *error = nullptr);

struct ClassInfo {
    std::string name;
    std::vector<std::string> aliases;
    std::string module_path;  // empty for a static module
    std::string properties;   // the module's object-properties text, or empty
};
ClassInfo class_info(t_class *c);

struct MethodInfo {
    std::string name;
    int form;
    std::vector<std::string> marks;  // "undocumented", "obsolete"
};
std::vector<MethodInfo> class_methods(t_class *c);

// ---- boxes ----------------------------------------------------------------

// Makes a box of the class as a patcher would when the user types
// "CLASS args... @attr values...": the host builds the box's dictionary
// (patching_rect and the @ attributes) and calls the constructor. Null,
// with the reason in *error, when the class is unknown or the constructor
// makes no instance.
t_object *new_box(std::string_view classname, std::span<const t_atom> args,
                  std::string *error = nullptr);
// Makes a box from a saved dictionary (the host keeps its own copy), and
// the arguments it was made with (none in the first form).
t_object *new_box_from_dictionary(std::string_view classname, t_dictionary *saved,
                                  std::string *error = nullptr);
t_object *new_box_from_dictionary(std::string_view classname, std::span<const t_atom> args,
                                  t_dictionary *saved, std::string *error = nullptr);
// The arguments the box was made with (what was typed after the class name,
// up to the first @attribute), which a patcher saves with it.
std::vector<t_atom> box_args(t_object *box);
void free_box(t_object *box);
// Frees the boxes in the order given, skipping what is not a live box. The
// symbols bound to any of them are all unbound at the end, at once, so
// freeing a whole patcher looks through the symbols once rather than once a
// box; a destructor that runs meanwhile may still see an earlier box's
// binding.
void free_boxes(std::span<t_object *const> boxes);

// Sends a message to an inlet as a connected object would: a method of
// that name, else an attribute of that name (which sets it), else the
// class's "anything" method. Returns false, with the reason in *error,
// when nothing takes the message.
bool send(t_object *box, long inlet, t_symbol *selector, std::span<const t_atom> atoms,
          std::string *error = nullptr);
// Sends a message to whatever the symbol is bound to.
bool send_to_symbol(t_symbol *name, t_symbol *selector, std::span<const t_atom> atoms,
                    std::string *error = nullptr);

// Patch cords. Outlets count from the left (0 the leftmost), inlets too.
// Connects an outlet of one box to an inlet of another (or of itself):
// what the outlet sends reaches the inlet from then on, after the outlet
// event is reported; a signal outlet's sound reaches the inlet when audio
// runs. False, with the reason, when an end is not a box, the outlet or
// the inlet does not exist, a signal outlet meets an inlet that takes no
// signal, or the same cord is there already.
bool connect(t_object *from, long outlet, t_object *to, long inlet, std::string *error = nullptr);
// Takes a cord away. False, with the reason, when the ends are wrong (as
// for connect) or there is no such cord.
bool disconnect(t_object *from, long outlet, t_object *to, long inlet, std::string *error = nullptr);
struct Cord {
    t_object *from;
    long outlet;
    t_object *to;
    long inlet;
    bool operator==(const Cord &) const = default;
};
// The cords leaving a box: by outlet from the left, each outlet's in the
// order they were made. Empty when box is not a box.
std::vector<Cord> cords(t_object *box);
// How many inlets and outlets a box has, as cords count them: its own
// inlet 0 and one for each proxy up to the highest, and every outlet it
// made. Both 0 when box is not a box.
long inlet_count(t_object *box);
long outlet_count(t_object *box);

struct AttrInfo {
    std::string name;
    std::string category;
    std::string label;
    std::string style;
    std::string type;  // "long", "float32", "float64", "atom", "symbol", ...
    long size;         // the number of values it takes (the most, for a list)
    std::vector<t_atom> value;
    bool disabled;
    bool saved;
    bool invisible;
    std::vector<std::pair<std::string, std::string>> subattrs;  // every sub-attribute, as text
};
// The inspector: every visible attribute of the box in definition order.
std::vector<AttrInfo> inspect(t_object *box);
std::optional<std::vector<t_atom>> attr_get(t_object *box, t_symbol *name);
bool attr_set(t_object *box, t_symbol *name, std::span<const t_atom> value,
              std::string *error = nullptr);

t_boxrect box_rect(t_object *box);
// Resizes through the box's "oksize" method, as a patcher does.
t_boxrect resize_box(t_object *box, double width, double height);
std::string assist(t_object *box, long kind, long index);  // kind 1 inlet, 2 outlet

// ---- painting -------------------------------------------------------------

// A point of a region's outline; `move` starts a new part of it.
struct PathPoint {
    double x, y;
    bool move;
    bool operator==(const PathPoint &) const = default;
};

// One drawing call of a paint, as the box made it. Rectangles, ovals,
// regions (their bounds) and text boxes give left, top, right, bottom in
// x0, y0, x1, y1; a line gives its two ends. The colour is the one the
// call drew with.
struct DrawCall {
    std::string op;  // "line", "paint_rect", "frame_rect", "paint_oval", "paint_region", "frame_region", "text"
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    t_rgba color{};
    std::string text;             // text: what it says
    std::string font;             // text: the font asked for, and its size
    double font_size = 0;
    long justification = 0;       // text
    std::vector<PathPoint> path;  // regions: the outline
};

// The calls of the box's last paint, in order; empty before its first.
const std::vector<DrawCall> &last_paint(t_object *box);
// The size of the last paint, 0 by 0 before the first.
std::pair<int, int> last_paint_size(t_object *box);
// Paints the box when it asked to be redrawn (jbox_redraw), has never been
// painted, or has changed size since its last paint. Tools call this before
// they hand the box a mouse event, so that what the box reads of its last
// paint is current.
void paint_if_due(t_object *box);
// Paints the box if due, then writes what it drew, at its size, as a PNG or
// SVG file (by the name's extension, .png or .svg). The image goes to a
// temporary file that is renamed over the name only when complete. False,
// with the reason, when it cannot (no such box, a class that does not
// paint, an unknown extension, a file that cannot be written).
bool paint_box(t_object *box, const std::string &path, std::string *error = nullptr);
// The file of the face the canvas draws text in for a font name (as a box
// asks for it: "Geneva" falls back to an installed face), or empty when the
// canvas cannot tell.
std::string font_file(std::string_view name, bool bold = false, bool italic = false);
// Drawing objects, regions, fonts and text layouts made and not yet freed.
long draw_objects_outstanding();

// The pixels of an image, straight (not premultiplied) colours 0..1.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<t_rgba> pixels;  // row by row from the top
    const t_rgba &at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
// Reads a PNG file, such as paint_box writes.
std::optional<Image> read_png(const std::string &path, std::string *error = nullptr);

// ---- the mouse ------------------------------------------------------------

enum class MouseEvent { move, enter, leave, down, drag, up };

// Hands the box a mouse event as its patcher view does: the pointer at
// (x, y) in the box's own coordinates (0, 0 the top-left corner), with the
// modifier-key bits. The box is painted first if it is due (see
// paint_if_due). The box's view is the one its paint receives; a cursor
// the box sets there is reported (Event::Kind::cursor) only when it differs
// from the one shown before, which for a new box is the arrow, 1. False,
// with the reason, when box is not a box or its class has no method for
// the event ("mousemove", "mouseenter", "mouseleave", "mousedown",
// "mousedrag", "mouseup").
bool mouse_event(t_object *box, MouseEvent kind, double x, double y, long modifiers = 0,
                 std::string *error = nullptr);

// Hands the box a turn of the mouse wheel over it, as its patcher view
// does: the pointer at (x, y) in the box's own coordinates, dx and dy in
// notches (1 a notch; dy > 0 turns away from the user, dx > 0 to the
// right), the modifier-key bits. The box is painted first if it is due.
// False, with the reason, when box is not a box, its class has no
// "mousewheel" method, or a number is not finite.
bool mouse_wheel(t_object *box, double x, double y, double dx, double dy, long modifiers = 0,
                 std::string *error = nullptr);

// A band of a box as the box designs it to be heard alone: its section
// and one biquad's coefficients a0 a1 a2 b1 b2.
struct AuditionBand {
    long section = -1;
    std::array<double, 5> coefficients{};
};
// Asks the box, through its class's "auditionband", for the band to be heard
// alone: section `section` when that is 0 or more, else the band whose
// handle is in column x of its last paint (the box is painted first if it
// is due). The box sends nothing and changes nothing. True, with *band the
// band or nothing when there is none there; false, with the reason, when
// box is not a box, its class has no "auditionband", or x is not finite.
bool audition_band(t_object *box, double x, long section, std::optional<AuditionBand> *band,
                   std::string *error = nullptr);

// ---- the keyboard -----------------------------------------------------------

// A key as a box's key call receives it: a KEY_ code (object.h) or the
// character it types, and that character (0 for none).
struct Key {
    long code;
    long character;
};
// The key a name stands for, in any case: "left", "right", "up", "down"
// (also "arrowleft" and so on), "backspace", "tab", "return" ("enter"),
// "escape" ("esc"), "delete" ("del"), "space", or one printable character
// ("[", "a"). Nothing for any other name.
std::optional<Key> key_named(std::string_view name);
// Hands the box a key press as its patcher view does while the box has the
// keyboard focus, with the modifier-key bits; the box is painted first if
// it is due. Returns whether the box used the key (false: it is the
// host's). Nothing, with the reason, when box is not a box or its class has
// no "key" method.
std::optional<bool> key_event(t_object *box, Key key, long modifiers = 0, std::string *error = nullptr);

// ---- presets and dictionaries ----------------------------------------------

// Records a preset as a patcher's preset object does: binds "_preset" to a
// collector, sends the box "preset" and returns the lines it stored, one
// key a line ("line1", "line2", ...: class name, message, arguments). The
// caller frees the dictionary with freeobject. Null when box is not a box.
t_dictionary *store_preset(t_object *box);
// Sends the stored lines back to the box, in key order.
void recall_preset(t_object *box, t_dictionary *preset);
// Calls the box's "presetinterp" with two stored presets and a position
// between them; false when the class has no such method.
bool interpolate_presets(t_object *box, t_dictionary *a, t_dictionary *b, double position);
// The keys of a dictionary, in order.
std::vector<t_symbol *> dictionary_keys(t_dictionary *d);

// A dictionary from the text of a JSON object: integer literals are ints
// (beyond the 64-bit range, floats), other numbers floats, strings symbols,
// null the empty atom, arrays lists of atoms, objects dictionaries inside
// it. The caller frees it with freeobject. Null on bad input, with the
// reason in *error as "NAME:LINE:COLUMN: what" (a syntax error) or
// "NAME:LINE: what" (a value of the wrong kind), NAME being `name`.
t_dictionary *dictionary_from_json(std::string_view text, std::string_view name, std::string *error = nullptr);

// ---- stored values -----------------------------------------------------------

// The box's stored value, through its class's "getvalueof". Nothing, with
// the reason in *error, when the class has none or it fails.
std::optional<std::vector<t_atom>> getvalueof(t_object *box, std::string *error = nullptr);
// Hands the box a stored value through its class's "setvalueof".
bool setvalueof(t_object *box, std::span<const t_atom> value, std::string *error = nullptr);

// ---- patchers ----------------------------------------------------------------

// What a patcher saves of a box: its "patching_rect", every attribute whose
// "save" sub-attribute is set (through its getter), in definition order,
// then what the class's "jsave" adds. The caller frees it with freeobject.
// Null when box is not a box.
t_dictionary *saved_dictionary(t_object *box);
// The dictionary that the class's "stdargs" makes from the arguments of a
// box in the old text form. Null, with the reason, when the class is
// unknown or has no "stdargs".
t_dictionary *legacy_dictionary(std::string_view classname, std::span<const t_atom> args,
                                std::string *error = nullptr);
// Calls the box's "loadbang", as a patcher does once it has made all its
// boxes; false when the class has none.
bool loadbang(t_object *box);

// Writes the boxes, in order, to a patcher file (the format is in
// docs/patcher-format.md). The file is written whole or not at all: a
// temporary file beside it is written, flushed to disk and renamed over
// it. False, with "PATH: what" in *error, when it cannot be done.
bool save_patcher(const std::string &path, std::span<t_object *const> boxes, std::string *error = nullptr);
// Opens a patcher file, in the JSON form or the old text form, and makes
// its boxes in file order, calling `made` with each one as soon as it is
// made; then calls "loadbang" on each. The whole file is checked before
// any box is made; if a box cannot be made, the boxes made so far are
// freed. Nothing, with "PATH:LINE: what" in *error, on failure.
using BoxMade = std::function<void(t_object *)>;
std::optional<std::vector<t_object *>> open_patcher(const std::string &path, const BoxMade &made = {},
                                                    std::string *error = nullptr);

// ---- whole files --------------------------------------------------------------

// What write_file hands the code that fills a file: a new, empty temporary
// file beside the target, open for writing.
class FileWriter {
public:
    // Appends the bytes. False when they could not all be written; the
    // system's reason is kept for write_file's report.
    virtual bool write(std::string_view bytes) = 0;
    // The temporary's open descriptor, for a library that writes to a
    // descriptor itself (it may seek and read back, and must not close it);
    // -1 on a system that has none to give (Windows).
    virtual int descriptor() = 0;

protected:
    ~FileWriter() = default;
};
using FileFill = std::function<bool(FileWriter &, std::string *error)>;

// Writes a whole file or nothing. A temporary is made beside `path`, named
// PATH.XXXXXX.part (six random characters; the target's own name cut short
// when that would pass the directory's limit on a name) and created
// exclusively, so that
// no file or link that is already there, under any name, is opened; `fill`
// writes it; it is flushed to the disk and renamed over `path`, and the
// directory is flushed so that the rename lasts. A reader, or a crash, finds
// the old file or the new one and never a part of either; a link at `path`
// is replaced, not followed. The new file has the mode of the file it
// replaces, or what the umask allows. `fill` returns false, with the reason
// in its string, to give up. On that, on any failure of the system's, and
// when `fill` throws (the exception goes on to the caller), the temporary is
// removed and `path` is as it was. False, with "PATH: cannot write: why" in
// *error, or what `fill` said.
bool write_file(const std::string &path, const FileFill &fill, std::string *error = nullptr);
// The same for bytes at hand.
bool write_file(const std::string &path, std::string_view bytes, std::string *error = nullptr);
// True when a file name has the form of write_file's temporaries (it ends in
// ".part", in any case), which nobody else should make or open.
bool temporary_file_name(std::string_view name);

// ---- undo and redo --------------------------------------------------------------

// The host keeps the steps a person could take back, once turned on (it is
// off at first, and turning it off forgets every step). A step is an
// action: what the tools do between begin_action and the end_action that
// closes it, or, outside any action, one box made (new_box and its
// dictionary form), freed (free_box), one cord made or cut. A press of the
// mouse (mouse_event down) opens an action that its release closes, so a
// drag is one step. Actions nest; the outermost makes the step. What each
// step keeps of a box it touched is its state before and after: every
// attribute the patcher saves (and its patching_rect), and what the class's
// "undostate" method writes, which its "undorestore" method takes back and
// sends on (a class without them has its attributes kept and nothing
// more). What its "undoalong" method writes is kept and handed to
// "undorestore" with the rest, but a change in it alone makes no step: it
// is for what the box saves yet changes by itself, as a paint may. What
// boxes do not save (which section the pointer hovers over,
// a drag under way, the last paint) is not part of a step. An action that
// changes nothing makes no step; a new step forgets the steps undone; the
// newest 200 steps are kept.
void enable_undo(bool on);
bool undo_enabled();
constexpr std::size_t undo_limit = 200;

// Opens an action that watches `box` (which may be null: an action that
// only makes and frees boxes or cords). Inside an open action it adds the
// box to it. A burst name (such as "wheel" or "key") makes the action
// join the newest step when that was a burst of the same name on the same
// box, ended less than half a second ago by the host's clock, and nothing
// has been undone since, so a run of wheel notches or key presses is one
// step. A burst inside an open action makes that action the burst only
// while it has changed nothing yet and is not a press held down: a
// gesture stays a step of its own, whatever keys it holds.
void begin_action(t_object *box, std::string_view burst = {});
// Closes the action begun last; the outermost makes the step. Nothing when
// no action is open.
void end_action();
// An action begun and ended with the scope.
class Action {
public:
    explicit Action(t_object *box, std::string_view burst = {}) { begin_action(box, burst); }
    ~Action() { end_action(); }
    Action(const Action &) = delete;
    Action &operator=(const Action &) = delete;
};

// Takes the newest step back: boxes get their states from before it (and
// send what they restored), boxes it made are freed, boxes it freed are
// made again with their cords, cords it made are cut and those it cut
// made. False, with the reason, when there is nothing to undo or an action
// is open (a press not yet released).
bool undo(std::string *error = nullptr);
// Takes the newest undone step again; false, with the reason, as undo.
bool redo(std::string *error = nullptr);
std::size_t undo_steps();
std::size_t redo_steps();

// Told of every box that undo or redo frees (now null) or makes again in
// place of one freed before (was the freed one, which is no longer a box).
// The steps kept name the new box from then on.
using BoxReplaced = std::function<void(t_object *was, t_object *now)>;
void set_box_replaced(BoxReplaced replaced);

// ---- audio and clock --------------------------------------------------------

// The rate that sys_getsr reports; 0 means none known.
void set_samplerate(double rate);
double samplerate();
// The number of samples the chain runs at a time: 64 unless set. From 1 to
// 8192; false, and no change, for anything else. It takes effect when audio
// next starts.
bool set_vector_size(long n);
long get_vector_size();
// Audio starts at the rate (which sys_getsr reports from then on) and the
// audio chain is built: every box of a class with audio set-up gets
// "dsp64" with the rate, the vector size and which of its signal inlets and
// outlets have cords (and "dsp" on the 32-bit chain when chain32 is set),
// in running order: a box after every box whose signal outlets feed it,
// otherwise in the order the boxes joined the set-up. What the boxes send
// meanwhile reaches what they are connected to before any sound runs. A
// box in a loop of signal cords hears the rate but is left out of the
// chain, with a console error against it. Starting again rebuilds it.
void start_audio(double rate, bool chain32 = false);
// Audio stops: the chain is taken down.
void stop_audio();
bool audio_running();
// The signal inlets (z_jbox_dsp_setup) and signal outlets (signalout) of a
// box; 0 for a box that takes no part in audio.
long signal_inlets(t_object *box);
long signal_outlets(t_object *box);
// Runs the chain for `frames` samples, on this thread, one vector after
// another. The box's signal inlets hear `ins` (one channel per signal
// inlet, each `frames` long) added to what their cords bring, and its
// signal outlets are copied into `outs` (one per signal outlet, `frames`
// long). Unconnected inlets hear silence; several cords into one inlet are
// summed. When the patch has changed since the chain was built (a cord, a
// box), the chain is built again first, as start_audio does, at the same
// rate. A `frames` that is not a whole number of vectors ends with a vector
// whose input is padded with silence and whose output is cut short; the
// chain goes on from the next whole vector, so only the last call of a run
// should do that. False, with the reason, when audio is not running, the
// box takes no part in audio or the channel counts do not match its.
bool run_audio(t_object *box, std::span<const double *const> ins, std::span<double *const> outs, long frames,
               std::string *error = nullptr);
// A whole run in double precision, with no file in between: starts audio
// at the rate, hands the box the input channels (one per signal inlet, all
// of one length), runs the chain over them and stops audio. Returns the
// box's signal outlets, each as long as the input. Nothing, with the
// reason, for a rate that is not positive, channels of different lengths,
// or what run_audio refuses.
std::optional<std::vector<std::vector<double>>> render(t_object *box, double rate,
                                                       std::span<const std::vector<double>> ins,
                                                       std::string *error = nullptr);
// The host clock behind gettime: virtual, it moves only when told.
void advance_clock(long milliseconds);
// From now on (on) the clock also moves with the wall clock, a millisecond
// for a millisecond, from where it is; off makes it virtual again from
// where it got to. It never runs backwards either way.
void follow_wall_clock(bool on);

// Blocks from sysmem_newptr not yet freed with sysmem_freeptr.
long sysmem_outstanding();

// ---- text form of atoms ------------------------------------------------------

// One line of the host's text form: integer literals are ints, numbers with
// a '.' or an exponent floats, "" the empty symbol, "a b" a symbol with a
// space, anything else a symbol. Returns false with the reason on bad input
// (an unterminated quote).
bool parse_atoms(std::string_view line, std::vector<t_atom> &out, std::string *error = nullptr);
// A float in the shortest form that reads back as the same double, always
// with a '.' or an exponent ("40.", "0.0625"); ints as integers; symbols
// quoted only when they need it.
std::string format_atom(const t_atom &a);
std::string format_atoms(std::span<const t_atom> atoms);

// An atom made in one expression.
inline t_atom long_atom(t_atom_long v)
{
    t_atom a{};
    atom_setlong(&a, v);
    return a;
}
inline t_atom float_atom(double v)
{
    t_atom a{};
    atom_setfloat(&a, v);
    return a;
}
inline t_atom sym_atom(const char *s)
{
    t_atom a{};
    atom_setsym(&a, gensym(s));
    return a;
}

}  // namespace pello
