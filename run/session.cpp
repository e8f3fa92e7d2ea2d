// The boxes of a run, what they report, and how a script line reaches them.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <iostream>

#include "runner.hpp"

namespace tavlin_run {

namespace {

constexpr std::string_view default_class = "tavlin~";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view selector_name(const t_symbol *s)
{
    return s && s->name ? std::string_view(s->name) : std::string_view("list");
}

// The rate a box runs at when told `rate`: a tavlin~ box takes none known
// (0), and a rate that leaves no room below half of it for its limits, as
// 44100.
double usable_rate(double rate)
{
    double top = rate * 0.5 - 0.0001;
    return top > 0 && top <= FLT_MAX ? rate : 44100.0;
}

}  // namespace

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

Session::Session(const Options &options) : options_(options)
{
    pello::set_event_sink([this](const pello::Event &e) { on_event(e); });
    pello::set_box_replaced([this](t_object *was, t_object *now) { replaced(was, now); });
    pello::enable_undo(true);
}

Session::~Session()
{
    // Boxes still alive at the end go quietly: their teardown is not part of
    // what the script asked for.
    pello::set_event_sink({});
    pello::enable_undo(false);
    pello::set_box_replaced({});
    std::vector<t_object *> alive;
    for (const Box &b : boxes_)
        alive.push_back(b.object);
    pello::free_boxes(alive);
    for (auto &[slot, d] : presets_)
        freeobject(reinterpret_cast<t_object *>(d));
    for (auto &[name, d] : dictionaries_)
        freeobject(reinterpret_cast<t_object *>(d));
}

Box &Session::make_box(std::string_view classname, std::span<const t_atom> args)
{
    std::string error;
    constructing_ = true;
    t_object *object = pello::new_box(classname, args, &error);
    constructing_ = false;
    if (!object)
        throw Error{error.empty() ? "cannot make a box of class \"" + std::string(classname) + "\""
                                        : error};
    boxes_.push_back(Box{object, ++made_, usable_rate(pello::samplerate())});
    numbers_.emplace(object, made_);
    current_ = static_cast<int>(boxes_.size()) - 1;
    return boxes_.back();
}

Box &Session::current()
{
    if (current_ >= 0)
        return boxes_[static_cast<std::size_t>(current_)];
    if (made_ > 0)
        throw Error{"no box is left (the last one was freed); make one with :new"};
    try {
        // The default box is where a session starts, not a step to take
        // back; nothing can have been done before it to forget.
        pello::enable_undo(false);
        Box &b = make_box(default_class, {});
        pello::enable_undo(true);
        if (in_step_)
            pello::begin_action(b.object);
        return b;
    } catch (Error &e) {
        throw Error{"cannot make the default " + std::string(default_class) + " box: " + e.what};
    }
}

void Session::free_current()
{
    if (current_ < 0)
        throw Error{"there is no box to free"};
    Box &b = boxes_[static_cast<std::size_t>(current_)];
    // The box stays listed while it is freed, so that what its destructor
    // reports still carries its number.
    pello::free_box(b.object);
    numbers_.erase(b.object);
    gone_.push_back(b);
    boxes_.erase(boxes_.begin() + current_);
    current_ = static_cast<int>(boxes_.size()) - 1;
}

void Session::open_patcher(const std::string &path, bool replace)
{
    std::size_t before = boxes_.size();
    std::string error;
    // Each box is listed as soon as it is made, so that what it says while
    // the later ones are made, and at load time, carries its number.
    constructing_ = true;
    auto opened = pello::open_patcher(
        path,
        [this](t_object *box) {
            boxes_.push_back(Box{box, ++made_, usable_rate(pello::samplerate())});
            numbers_.emplace(box, made_);
        },
        &error);
    constructing_ = false;
    if (!opened) {
        // The host has freed them again.
        boxes_.resize(before);
        index_boxes();
        throw Error{error};
    }
    // Only what is still alive after load time stays listed.
    std::unordered_set<t_object *> alive(opened->begin(), opened->end());
    std::vector<Box> kept(boxes_.begin(), boxes_.begin() + static_cast<std::ptrdiff_t>(before));
    for (std::size_t i = before; i < boxes_.size(); ++i)
        if (alive.count(boxes_[i].object))
            kept.push_back(boxes_[i]);
    boxes_ = std::move(kept);
    index_boxes();
    if (replace && before > 0) {
        // Still listed while they go, so that what their destructors report
        // carries their numbers.
        std::vector<t_object *> old;
        for (std::size_t i = 0; i < before; ++i)
            old.push_back(boxes_[i].object);
        pello::free_boxes(old);
        boxes_.erase(boxes_.begin(), boxes_.begin() + static_cast<std::ptrdiff_t>(before));
        index_boxes();
        current_ = boxes_.empty() ? -1 : static_cast<int>(boxes_.size()) - 1;
        return;
    }
    if (boxes_.size() > before)
        current_ = static_cast<int>(boxes_.size()) - 1;
}

void Session::store_preset(t_atom_long slot)
{
    t_dictionary *d = pello::store_preset(current().object);
    if (!d)
        throw Error{"the current box cannot store a preset"};
    auto [it, fresh] = presets_.emplace(slot, d);
    if (!fresh) {
        freeobject(reinterpret_cast<t_object *>(it->second));
        it->second = d;
    }
}

t_dictionary *Session::preset(t_atom_long slot) const
{
    auto it = presets_.find(slot);
    if (it == presets_.end())
        throw Error{"no preset is stored in slot " + std::to_string(slot)};
    return it->second;
}

void Session::register_dictionary(t_symbol *name, t_dictionary *d)
{
    // The name moves to the new dictionary.
    auto it = dictionaries_.find(name);
    if (it != dictionaries_.end()) {
        freeobject(reinterpret_cast<t_object *>(it->second));
        dictionaries_.erase(it);
    }
    if (dictobj_register(d, name) != RESULT_OK) {
        freeobject(reinterpret_cast<t_object *>(d));
        throw Error{"cannot register a dictionary as \"" + std::string(name->name) + "\""};
    }
    dictionaries_.emplace(name, d);
}

void Session::audio_started(double rate)
{
    for (Box &b : boxes_)
        b.rate = usable_rate(rate);
}

void Session::choose(int number)
{
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        if (boxes_[i].number == number) {
            current_ = static_cast<int>(i);
            return;
        }
    throw Error{"there is no box " + std::to_string(number)};
}

Box &Session::numbered(t_atom_long number)
{
    for (Box &b : boxes_)
        if (b.number == number)
            return b;
    throw Error{"there is no box " + std::to_string(number)};
}

bool Session::listed(t_object *box) const { return numbers_.count(box) != 0; }

int Session::number_of(t_object *box) const
{
    if (!box)
        return 0;
    auto it = numbers_.find(box);
    if (it != numbers_.end())
        return it->second;
    return constructing_ ? made_ + 1 : 0;
}

// The earliest listed box answers for its object, as a search from the
// first would find it.
void Session::undo_step(bool forward)
{
    std::string why;
    constructing_ = true;
    bool done = forward ? pello::redo(&why) : pello::undo(&why);
    constructing_ = false;
    if (!done)
        print(Line("post").str("text", why));
}

void Session::replaced(t_object *was, t_object *now)
{
    auto by_number = [](const Box &a, const Box &b) { return a.number < b.number; };
    if (!now) {
        auto it = std::find_if(boxes_.begin(), boxes_.end(), [was](const Box &b) { return b.object == was; });
        if (it == boxes_.end())
            return;
        t_object *current = current_if_any() ? current_if_any()->object : nullptr;
        gone_.push_back(*it);
        numbers_.erase(was);
        boxes_.erase(it);
        auto still = std::find_if(boxes_.begin(), boxes_.end(), [current](const Box &b) { return b.object == current; });
        current_ = still != boxes_.end() ? static_cast<int>(still - boxes_.begin()) : static_cast<int>(boxes_.size()) - 1;
        return;
    }
    // Back under its number, in its place among the boxes, and current, as
    // it was when it was freed.
    Box back{now, 0, usable_rate(pello::samplerate())};
    if (auto it = std::find_if(gone_.begin(), gone_.end(), [was](const Box &b) { return b.object == was; });
        it != gone_.end()) {
        back = Box{now, it->number, it->rate};
        gone_.erase(it);
    } else {
        back.number = ++made_;
    }
    auto at = std::upper_bound(boxes_.begin(), boxes_.end(), back, by_number);
    current_ = static_cast<int>(boxes_.insert(at, back) - boxes_.begin());
    numbers_.emplace(now, back.number);
}

void Session::index_boxes()
{
    numbers_.clear();
    for (const Box &b : boxes_)
        numbers_.emplace(b.object, b.number);
}

// The boxes alive as far as a line about `box` is concerned: the listed
// ones, and the box being made when the line is about it.
int Session::live_count(t_object *box) const
{
    return static_cast<int>(boxes_.size()) + (constructing_ && box && !listed(box) ? 1 : 0);
}

Box *Session::find(int number)
{
    for (Box &b : boxes_)
        if (b.number == number)
            return &b;
    return nullptr;
}

void Session::print(const Line &line, t_object *box)
{
    int number = number_of(box);
    int shown = live_count(box) > 1 ? number : 0;
    if (options_.echo)
        std::cout << (options_.json ? line.json(shown) : line.text(shown)) << '\n';
    if (observer_)
        observer_->printed(line, shown);
}

void Session::on_event(const pello::Event &e)
{
    using Kind = pello::Event::Kind;
    if (observer_)
        observer_->heard(e);
    switch (e.kind) {
    case Kind::outlet:
        // Nothing can be connected to a box that is still being made, so
        // what its constructor sends reaches nobody.
        if (constructing_ && !listed(e.box))
            return;
        print(Line("out").integer("outlet", e.outlet).str("type", selector_name(e.selector)).atoms("values", e.atoms),
              e.box);
        return;
    case Kind::error:
        print(Line("error").str("text", e.text), e.box);
        return;
    case Kind::warning:
        print(Line("warning").str("text", e.text), e.box);
        return;
    case Kind::post:
        print(Line("post").str("text", e.text), e.box);
        return;
    default:
        break;
    }
    if (!options_.trace)
        return;
    switch (e.kind) {
    case Kind::notify:
        print(Line("notify").str("text", e.text), e.box);
        break;
    case Kind::redraw:
        print(Line("redraw"), e.box);
        break;
    case Kind::attr_disabled:
        print(Line("attr_disabled", "attr disabled").str("name", e.text).integer("value", e.value != 0 ? 1 : 0), e.box);
        break;
    case Kind::attr_touched:
        print(Line("attr_touched", "attr touched").str("name", e.text), e.box);
        break;
    case Kind::cursor:
        print(Line("cursor").integer("value", e.value), e.box);
        break;
    default:
        break;
    }
}

std::vector<t_atom> parse(std::string_view text)
{
    std::vector<t_atom> atoms;
    std::string error;
    if (!pello::parse_atoms(text, atoms, &error))
        throw Error{error.empty() ? "bad syntax" : error};
    return atoms;
}

Message split_message(std::span<const t_atom> atoms)
{
    if (atoms.empty())
        throw Error{"missing message"};
    if (atoms[0].type == ATOM_SYM)
        return {atoms[0].w.w_sym, atoms.subspan(1)};
    t_common_symbols *common = common_symbols_gettable();
    if (atoms.size() > 1)
        return {common->sym_list, atoms};
    return {atoms[0].type == ATOM_LONG ? common->sym_int : common->sym_float, atoms};
}

namespace {

// A tavlin~ box loads a cascade as it is given, even sections that ring
// without end, so the console names those: a section 1 + b1 z^-1 + b2 z^-2
// has both poles inside the unit circle exactly when |b2| < 1 and
// |b1| < 1 + b2. A cascade is the `cascade` message, or a list (or `set`)
// of five or more numbers at the left inlet, five numbers a section, at
// most 24 sections; a symbol among them reads as 0, as the box reads it.
// The warning, or nothing.
std::string unstable_sections(t_object *box, long inlet, const Message &m)
{
    if (std::string_view(object_classname(box)->name) != "tavlin~")
        return {};
    std::string_view selector = m.selector->name;
    bool cascade =
        selector == "cascade" || (inlet == 0 && (selector == "list" || selector == "set") && m.args.size() >= 5);
    if (!cascade)
        return {};
    auto number = [&](size_t i) {
        const t_atom &a = m.args[i];
        return a.type == ATOM_FLOAT ? a.w.w_float : a.type == ATOM_LONG ? static_cast<double>(a.w.w_long) : 0.0;
    };
    std::vector<size_t> unstable;
    for (size_t i = 0; i < std::min<size_t>(m.args.size(), 120) / 5; ++i) {
        double b1 = number(5 * i + 3), b2 = number(5 * i + 4);
        if (!(std::fabs(b2) < 1 && std::fabs(b1) < 1 + b2))
            unstable.push_back(i);
    }
    if (unstable.empty())
        return {};
    std::string text = unstable.size() == 1 ? "cascade: section " : "cascade: sections ";
    for (size_t k = 0; k < unstable.size(); ++k)
        text += (k == 0 ? "" : k + 1 == unstable.size() ? " and " : ", ") + std::to_string(unstable[k]);
    return text + (unstable.size() == 1 ? " is" : " are") +
           " unstable: poles on or outside the unit circle (loaded as given)";
}

}  // namespace

void send_message(Session &s, Box &box, long inlet, std::span<const t_atom> atoms)
{
    Message m = split_message(atoms);
    std::string error;
    if (!pello::send(box.object, inlet, m.selector, m.args, &error)) {
        s.print(Line("error").str("text", error.empty() ? "nothing takes the message" : error), box.object);
        return;
    }
    std::string warning = unstable_sections(box.object, inlet, m);
    if (!warning.empty())
        s.print(Line("warning").str("text", warning), box.object);
}

// A line is one step of undo: what it changes of the current box, the
// boxes it makes and frees, the cords. A press the line makes keeps the
// step open until its release.
class LineStep {
public:
    LineStep(Session &s, t_object *box) : s_(s)
    {
        pello::begin_action(box);
        s_.set_in_step(true);
    }
    ~LineStep()
    {
        s_.set_in_step(false);
        pello::end_action();
    }
    LineStep(const LineStep &) = delete;
    LineStep &operator=(const LineStep &) = delete;

private:
    Session &s_;
};

void run_line(Session &s, std::string_view line)
{
    if (line.find('\0') != std::string_view::npos)
        throw Error{"the line holds a NUL byte"};
    line = trim(line);
    if (line.empty() || line.front() == '#')
        return;

    if (line.front() == ':') {
        std::string_view rest = line.substr(1);
        std::size_t end = 0;
        while (end < rest.size() && !is_space(rest[end]))
            ++end;
        std::string_view name = rest.substr(0, end);
        if (name.empty())
            throw Error{"missing command name after ':'"};
        const Command *command = find_command(name);
        if (!command)
            throw Error{"unknown command \":" + std::string(name) + "\" (see --help)"};
        // Undo and redo take steps rather than make them; starting audio
        // designs the boxes again for its rate, which is no edit to take
        // back.
        if (name == "undo" || name == "redo" || name == "dsp") {
            command->run(s, trim(rest.substr(end)));
            return;
        }
        Box *box = s.current_if_any();
        LineStep step(s, box ? box->object : nullptr);
        command->run(s, trim(rest.substr(end)));
        return;
    }

    // "N: message" goes to inlet N. The prefix is told by its shape, a word
    // that starts like a number and ends in a colon, so that "5:1000." works
    // and "-1: bang" is a bad inlet rather than a strange message.
    long inlet = 0;
    std::size_t start = (line[0] == '-' || line[0] == '+') ? 1 : 0;
    if (start < line.size() && is_digit(line[start])) {
        std::size_t colon = 0;
        while (colon < line.size() && line[colon] != ':' && !is_space(line[colon]))
            ++colon;
        if (colon < line.size() && line[colon] == ':') {
            std::string_view number = line.substr(0, colon);
            auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), inlet);
            if (ec != std::errc() || end != number.data() + number.size() || number[0] == '-' ||
                number[0] == '+')
                throw Error{"bad inlet number \"" + std::string(number) + "\""};
            line = trim(line.substr(colon + 1));
            if (line.empty())
                throw Error{"missing message after inlet " + std::to_string(inlet)};
        }
    }

    std::vector<t_atom> atoms = parse(line);
    Box &box = s.current();
    LineStep step(s, box.object);
    send_message(s, box, inlet, atoms);
}

}  // namespace tavlin_run
