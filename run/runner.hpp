// tavlin-run: a command-line stand-in for a patcher. It makes boxes through
// the host, sends them what a script says and prints what they do.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error.hpp"
#include "pello/host.hpp"

namespace tavlin_run {

// What goes wrong in a script line is thrown as an Error (error.hpp): the
// reader prints it against the script's file and line and stops. What the
// host or a box refuses while the line is done (a message nothing takes, a
// value an attribute will not have) is an `error` line instead, printed as
// a console would show it, and the script goes on.

struct Options {
    bool trace = false;  // also print notifications, redraws and attribute marks
    bool json = false;   // one JSON object a line instead of text
    bool path_given = false;
    std::vector<std::string> path;
    std::vector<std::string> files;  // "-" is standard input
    bool serve = false;   // then serve the session to pages (serve)
    int port = 0;         // 0: a free one
    std::string bind = "127.0.0.1";
    bool bind_given = false;
    bool echo = true;     // print lines on standard output
};

// ---- output -------------------------------------------------------------

// One output line under construction. Every line has a text form (words
// separated by spaces, starting with the head, which is the event name
// unless given) and a JSON form (an object whose first key is "event");
// the builders fill in both, so the two never drift apart.
class Line {
public:
    explicit Line(std::string_view event, std::string_view head = {});
    // A word that appears only in the text form ("out", "attr").
    Line &word(std::string_view text);
    // A field: its value appears as a word in the text form and under the
    // key in the JSON form.
    Line &str(std::string_view key, std::string_view value);
    Line &integer(std::string_view key, long long value);
    Line &number(std::string_view key, double value);  // integral values without a point
    Line &numbers(std::string_view key, std::span<const double> values);  // each as number() writes it
    Line &atoms(std::string_view key, std::span<const t_atom> values);
    Line &strings(std::string_view key, const std::vector<std::string> &values);
    // Only in one form: raw text already laid out for the text form, or a
    // JSON field that the text form leaves out.
    Line &text_only(std::string_view text);
    Line &json_str(std::string_view key, std::string_view value);
    Line &json_flag(std::string_view key, bool value);

    std::string text(int box) const;  // box 0: no prefix
    std::string json(int box) const;
    const std::string &event() const { return event_; }

private:
    std::string event_;
    std::vector<std::string> words_;
    std::string json_;  // the fields after "event", each with its leading comma
};

std::string json_quote(std::string_view s);
std::string json_atom(const t_atom &a);
// Newlines and other control characters would split one event over lines.
std::string one_line(std::string_view s);
// Script text: the blanks a line may have around its words, and the line
// without them.
bool is_space(char c);
std::string_view trim(std::string_view s);

// ---- the session ----------------------------------------------------------

struct Box {
    t_object *object;
    int number;  // 1 for the first box made in the run; never reused
    double rate; // the sample rate the box runs at, as it was told
};

// Hears what the session prints and every event the host reports, after the
// session has taken it in (a server hands both on to its pages).
class Observer {
public:
    virtual ~Observer() = default;
    // `shown` is the box number the line is printed with, 0 for none.
    virtual void printed(const Line &line, int shown) = 0;
    virtual void heard(const pello::Event &e) = 0;
};

class Session {
public:
    explicit Session(const Options &options);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const Options &options() const { return options_; }
    void set_trace(bool on) { options_.trace = on; }

    // The current box. Before any box has been made this makes a default
    // tavlin~ box; once every box has been freed it is a script error.
    Box &current();
    bool any_made() const { return made_ > 0; }
    Box &make_box(std::string_view classname, std::span<const t_atom> args);
    void free_current();
    void choose(int number);
    // Box K, alive; a script error when there is none.
    Box &numbered(t_atom_long number);
    const std::vector<Box> &boxes() const { return boxes_; }
    // Audio started at this rate: every box has heard it.
    void audio_started(double rate);
    int current_number() const { return current_ >= 0 ? boxes_[static_cast<std::size_t>(current_)].number : 0; }
    Box *find(int number);
    // The current box, or null when there is none (no default is made).
    Box *current_if_any() { return current_ >= 0 ? &boxes_[static_cast<std::size_t>(current_)] : nullptr; }
    void set_observer(Observer *o) { observer_ = o; }
    // Takes the last step back (forward: the last undone step again). What
    // a box made again sends while it is made reaches nobody, as for :new;
    // when there is nothing to take, the console says so.
    void undo_step(bool forward);
    // Whether a line is being run as one step of undo (run_line).
    void set_in_step(bool on) { in_step_ = on; }
    // Opens a patcher file; its boxes join the session, numbered in file
    // order, and the last one becomes current. With `replace`, the boxes
    // alive before are freed once the file's are made; when the file cannot
    // be opened none is.
    void open_patcher(const std::string &path, bool replace = false);

    // Numbered preset slots, and dictionaries registered by name; the
    // session owns both.
    void store_preset(t_atom_long slot);
    t_dictionary *preset(t_atom_long slot) const;  // a script error when the slot is empty
    void register_dictionary(t_symbol *name, t_dictionary *d);
    // Lines queued by :at for the next :render, each with its time in
    // seconds, in the order they were queued. The render takes them all,
    // which clears the timeline; nothing saves it.
    struct TimedLine {
        double seconds;
        std::string line;
    };
    void queue_at(double seconds, std::string line) { timeline_.push_back({seconds, std::move(line)}); }
    std::vector<TimedLine> take_timeline() { return std::exchange(timeline_, {}); }

    // Prints a line about a box (prefixed with its number when more than
    // one box is alive), or about no box in particular (box null).
    void print(const Line &line, t_object *box = nullptr);
    void on_event(const pello::Event &e);

private:
    bool listed(t_object *box) const;
    int number_of(t_object *box) const;
    int live_count(t_object *box) const;
    void index_boxes();
    // Undo freed a box (now null) or made one again in place of a freed one.
    void replaced(t_object *was, t_object *now);

    Options options_;
    std::vector<Box> boxes_;  // alive, in the order they were made
    std::vector<Box> gone_;   // freed, which undo or redo may make again under their numbers
    // Each listed box's number, for the lines printed about it: a patcher
    // of many boxes says something about each one as it is made.
    std::unordered_map<t_object *, int> numbers_;
    int current_ = -1;        // index into boxes_
    int made_ = 0;
    bool constructing_ = false;  // events of a box not yet in boxes_ belong to the new one
    bool in_step_ = false;
    std::map<t_atom_long, t_dictionary *> presets_;
    std::map<t_symbol *, t_dictionary *> dictionaries_;
    std::vector<TimedLine> timeline_;
    Observer *observer_ = nullptr;
};

// ---- scripts ------------------------------------------------------------

// The host's text form, or a script error naming what is wrong.
std::vector<t_atom> parse(std::string_view text);

// A message as the host sends it: a leading symbol is the selector; a
// leading number makes an int, a float or, with more atoms, a list.
struct Message {
    t_symbol *selector;
    std::span<const t_atom> args;
};
// A script error when there are no atoms.
Message split_message(std::span<const t_atom> atoms);

// Sends a message to an inlet of a box; prints the host's report, as a
// console error, when nothing takes it.
void send_message(Session &s, Box &box, long inlet, std::span<const t_atom> atoms);

// Runs one script line (blank lines and comments do nothing).
void run_line(Session &s, std::string_view line);

// Sets an attribute of a box as the inspector does (what :attr NAME VALUES
// does). A value the box refuses is returned, for :attr to print as a
// console error and a page's request to be answered with.
[[nodiscard]] std::optional<Error> set_attribute(Session &s, Box &box, t_symbol *name,
                                                 std::span<const t_atom> values);
// Resizes a box through its size limit and prints the size it got, as :size.
void resize(Session &s, Box &box, double width, double height);

// ---- host commands --------------------------------------------------------

// Which of a command's arguments name files, for a server that must keep
// them inside its directory.
enum class FileArgs {
    none,
    rest,   // the rest of the line is one file name
    names,  // every name (symbol) among its atoms is a file name
};

struct Command {
    std::string_view name;  // typed after a colon
    std::string_view args;  // for --help
    void (*run)(Session &s, std::string_view rest);
    std::string_view help;
    // Whether it makes sense in a live session, where the clock follows the
    // wall clock and the pointer comes from the page.
    bool live = false;
    // The event of the lines it prints as its answer (empty: none); in a
    // live session they go to whoever asked, not to every console.
    std::string_view answer = {};
    FileArgs files = FileArgs::none;
};

std::span<const Command> commands();
// :render IN OUT, which reads and writes sound files (render.cpp).
void render_files(Session &s, const std::string &in, const std::string &out);
const Command *find_command(std::string_view name);
// Whether some command prints lines of this event as its answer.
bool is_answer(std::string_view event);

// What the commands do once their arguments are read; a server's typed
// requests call these directly. Each throws an Error where its command
// does.
void save_patcher(Session &s, const std::string &path);                               // :save
void open_patcher(Session &s, const std::string &path, bool replace = false);  // :open
void import_profile(Session &s, const std::string &path);                             // :import
void export_profile(Session &s, const std::string &path);                             // :export
void store_preset(Session &s, t_atom_long slot);                                      // :preset store
void recall_preset(Session &s, t_atom_long slot);                                     // :preset recall
// :preset interp; a box without presetinterp is the host's refusal, returned
// as set_attribute returns one.
[[nodiscard]] std::optional<Error> interpolate_presets(Session &s, t_atom_long a, t_atom_long b, double position);
// :undo and :redo, which run_line runs outside any step of their own.
void undo_command(Session &s, std::string_view rest);
void redo_command(Session &s, std::string_view rest);
// Starts audio at `rate`, or at the host's rate when none is given (:dsp).
void start_audio(Session &s, std::optional<double> rate);

}  // namespace tavlin_run
