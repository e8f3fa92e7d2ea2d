// What a page asks, done through the runner's session, and what the boxes
// do, handed on to every page.
#include "hub.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>

#include "files.hpp"

namespace tavlin_serve {

namespace {

using tavlin_run::Line;
using tavlin_run::Error;
using tavlin_run::is_space;
using tavlin_run::trim;

Message shared(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

}  // namespace

Hub::Hub(tavlin_run::Session &session, std::string root) : session_(session), root_(std::move(root))
{
    session_.set_observer(this);
}

Hub::~Hub() { session_.set_observer(nullptr); }

void Hub::join(Peer *peer) { peers_.push_back(peer); }

void Hub::leave(Peer *peer)
{
    peers_.erase(std::remove(peers_.begin(), peers_.end(), peer), peers_.end());
    auto held = pressing_.find(peer);
    if (held == pressing_.end())
        return;
    Press p = held->second;
    pressing_.erase(held);
    tavlin_run::Box *b = session_.find(p.box);
    if (!b)
        return;
    std::string error;
    if (!pello::mouse_event(b->object, pello::MouseEvent::up, p.x, p.y, p.mods, &error))
        std::cerr << "tavlin-run: releasing a dropped page's press: " << error << "\n";
    settle();
}

void Hub::broadcast(Message m)
{
    for (Peer *p : peers_)
        p->send(m);
}

void Hub::printed(const Line &line, int shown)
{
    if (answering_ && tavlin_run::is_answer(line.event())) {
        reply_.push_back(line.text(shown));
        return;
    }
    Message m = shared(encode_event(line.text(shown), line.json(shown), gesture_));
    console_.push_back(m);
    if (console_.size() > console_lines)
        console_.pop_front();
    for (Peer *p : peers_)
        p->event(m);
}

Hub::Known *Hub::known_object(t_object *object)
{
    for (auto &[number, k] : known_)
        if (k.object == object)
            return &k;
    return nullptr;
}

std::vector<BoxPlace::Cord> Hub::numbered_cords(t_object *object) const
{
    std::vector<BoxPlace::Cord> out;
    for (const pello::Cord &c : pello::cords(object))
        for (const tavlin_run::Box &b : session_.boxes())
            if (b.object == c.to)
                out.push_back(BoxPlace::Cord{c.outlet, b.number, c.inlet});
    return out;
}

void Hub::heard(const pello::Event &e)
{
    if (!e.box)
        return;
    if (e.kind == pello::Event::Kind::outlet && (!e.selector || std::string_view(e.selector->name) == "list")) {
        // A box still being made is not listed yet; what it sends reaches
        // nobody, and the runner prints nothing of it either.
        for (const tavlin_run::Box &b : session_.boxes())
            if (b.object == e.box) {
                Message m = shared(encode_list(b.number, e.outlet, e.atoms));
                // During a request it waits, so that the events it causes
                // stay together for the pages that take them in batches.
                if (answering_)
                    lists_.push_back(std::move(m));
                else
                    broadcast(std::move(m));
            }
    }
    // A box not known yet is being made; settle() takes it in whole.
    Known *k = known_object(e.box);
    if (!k)
        return;
    k->changed = true;
    if (e.kind == pello::Event::Kind::redraw)
        k->redraw = true;
    if (e.kind == pello::Event::Kind::cursor && e.value != k->cursor) {
        k->cursor = e.value;
        for (const auto &[number, known] : known_)
            if (&known == k)
                broadcast(shared(encode_cursor(number, e.value)));
    }
}

void Hub::settle()
{
    // After the events that told of them, which went out as they came.
    for (Message &m : lists_)
        broadcast(std::move(m));
    lists_.clear();
    const std::vector<tavlin_run::Box> &boxes = session_.boxes();
    for (auto it = known_.begin(); it != known_.end();) {
        // A box undo made again keeps its number but is another object:
        // the pages hear of the old one freed and the new one made.
        bool alive = std::any_of(boxes.begin(), boxes.end(), [&](const tavlin_run::Box &b) {
            return b.number == it->first && b.object == it->second.object;
        });
        if (alive) {
            ++it;
        } else {
            broadcast(shared(encode_freed(it->first)));
            it = known_.erase(it);
        }
    }
    for (const tavlin_run::Box &b : boxes)
        if (known_.find(b.number) == known_.end())
            known_[b.number].object = b.object;

    for (auto &[number, k] : known_) {
        t_boxrect r = pello::box_rect(k.object);
        // A resize asks for no redraw: the new size itself makes a paint due.
        bool resized = static_cast<int>(r.width) != k.painted_width || static_cast<int>(r.height) != k.painted_height;
        bool due = k.redraw || !k.paint || resized;
        // A cord made or taken away tells the box nothing; nor does freeing
        // the box at a cord's other end.
        std::vector<BoxPlace::Cord> cords = numbered_cords(k.object);
        if (cords != k.cords) {
            k.cords = std::move(cords);
            k.changed = true;
        }
        if (!k.changed && !due)
            continue;
        k.changed = false;
        k.redraw = false;
        BoxPlace place{r, pello::inlet_count(k.object), pello::outlet_count(k.object), k.cords};
        std::string box = encode_box(number, object_classname(k.object)->name, place, k.cursor,
                                     pello::inspect(k.object));
        if (box != k.box) {
            k.box = std::move(box);
            broadcast(shared(k.box));
        }
        if (!due)
            continue;
        pello::paint_if_due(k.object);
        auto [width, height] = pello::last_paint_size(k.object);
        // A box that paints nothing (one without a paint method) has shown
        // its size all the same: it is due again only when resized.
        bool painted = width > 0 || height > 0;
        k.painted_width = painted ? width : static_cast<int>(r.width);
        k.painted_height = painted ? height : static_cast<int>(r.height);
        // A box that publishes its plot mapping sends it with the paint, so that the page need not work it out.
        std::optional<std::vector<t_atom>> mapping = pello::attr_get(k.object, gensym("plotmapping"));
        k.paint = shared(encode_paint(number, ++k.seq, width, height, pello::last_paint(k.object),
                                      mapping ? &*mapping : nullptr));
        for (Peer *p : peers_)
            p->paint(number, k.paint);
    }
    if (session_.current_number() != current_) {
        current_ = session_.current_number();
        broadcast(shared(encode_current(current_)));
    }
}

tavlin_run::Box &Hub::box(int number)
{
    tavlin_run::Box *b = session_.find(number);
    if (!b)
        throw Error{"there is no box " + std::to_string(number)};
    return *b;
}

void Hub::check_file(std::string_view name) const
{
    std::string why;
    if (!allowed_file(name, root_, &why))
        throw Error{why};
}

void Hub::check_line(std::string_view line) const
{
    line = trim(line);
    if (line.empty() || line.front() != ':')
        return;
    std::string_view rest = line.substr(1);
    std::size_t end = 0;
    while (end < rest.size() && !is_space(rest[end]))
        ++end;
    std::string_view name = rest.substr(0, end);
    rest = trim(rest.substr(end));
    // An empty or unknown name is the runner's own error.
    const tavlin_run::Command *command = name.empty() ? nullptr : tavlin_run::find_command(name);
    if (!command)
        return;
    if (!command->live)
        throw Error{"\":" + std::string(name) + "\" is not for a live session"};
    switch (command->files) {
    case tavlin_run::FileArgs::none:
        break;
    case tavlin_run::FileArgs::rest:
        if (!rest.empty())
            check_file(rest);
        break;
    case tavlin_run::FileArgs::names:
        // Names in the text form. Whatever else is wrong is the command's
        // to say.
        for (const t_atom &a : tavlin_run::parse(rest))
            if (a.type == ATOM_SYM && a.w.w_sym)
                check_file(a.w.w_sym->name);
        break;
    }
}

void Hub::run_mouse(const Request &r)
{
    tavlin_run::Box &b = box(r.box);
    std::string error;
    if (!pello::mouse_event(b.object, r.event, r.x, r.y, r.mods, &error))
        throw Error{error};
}

void Hub::run_wheel(const Request &r)
{
    tavlin_run::Box &b = box(r.box);
    std::string error;
    if (!pello::mouse_wheel(b.object, r.x, r.y, r.dx, r.dy, r.mods, &error))
        session_.print(Line("error").str("text", error), b.object);
}

void Hub::run_key(const Request &r)
{
    tavlin_run::Box &b = box(r.box);
    std::string error;
    used_ = pello::key_event(b.object, r.key, r.mods, &error);
    if (!used_) {
        // A box that takes no keys leaves them all to the page.
        session_.print(Line("error").str("text", error), b.object);
        used_ = false;
    }
}

void Hub::run_line(const Request &r)
{
    check_line(r.text);
    tavlin_run::run_line(session_, r.text);
}

void Hub::run_attr(const Request &r)
{
    tavlin_run::Box &b = box(r.box);
    t_symbol *name = gensym(r.text.c_str());
    std::optional<std::vector<t_atom>> now = pello::attr_get(b.object, name);
    if (!now)
        throw Error{"the box has no attribute \"" + r.text + "\""};
    if (!r.given) {
        session_.print(Line("attr").str("name", name->name).atoms("values", *now), b.object);
        return;
    }
    std::vector<t_atom> values = tavlin_run::parse(r.value);
    if (std::optional<Error> refused = tavlin_run::set_attribute(session_, b, name, values))
        throw *refused;
}

// A message to the box named, one step of undo as a line is.
void Hub::run_message(const Request &r)
{
    tavlin_run::Box &b = box(r.box);
    // The selector is a word whatever it spells, as a message's first atom.
    std::vector<t_atom> atoms(1);
    atom_setsym(atoms.data(), gensym(r.text.c_str()));
    for (const t_atom &a : tavlin_run::parse(r.value))
        atoms.push_back(a);
    pello::Action step(b.object);
    tavlin_run::send_message(session_, b, 0, atoms);
}

// The box's stored value, read, or given (one step of undo).
void Hub::run_value(const Request &r)
{
    tavlin_run::Box &b = box(r.box);
    std::string error;
    if (r.given) {
        pello::Action step(b.object);
        if (!pello::setvalueof(b.object, tavlin_run::parse(r.value), &error))
            session_.print(Line("error").str("text", error), b.object);
        return;
    }
    std::optional<std::vector<t_atom>> value = pello::getvalueof(b.object, &error);
    if (!value)
        session_.print(Line("error").str("text", error), b.object);
    else
        session_.print(Line("value").atoms("values", *value), b.object);
}

// Save, open, import and export: the name is checked against the file
// rules before the runner's command sees it.
void Hub::run_file(const Request &r, void (*command)(tavlin_run::Session &, const std::string &))
{
    check_file(r.text);
    command(session_, r.text);
}

void Hub::run_open(const Request &r)
{
    check_file(r.text);
    tavlin_run::open_patcher(session_, r.text, r.replace);
}

// Held to the same rules as a file to be saved, so that it tells nothing of
// a name no request may use.
void Hub::run_exists(const Request &r)
{
    check_file(r.text);
    struct stat st;
    reply_.push_back(lstat((root_ + "/" + r.text).c_str(), &st) == 0 ? "exists 1" : "exists 0");
}

// The band comes back to the page that asked, and to no other: the box
// designs it without sending it out of an outlet, so connected boxes and
// other pages go on hearing the cascade.
void Hub::run_audition(const Request &r)
{
    std::optional<pello::AuditionBand> band;
    std::string error;
    if (!pello::audition_band(box(r.box).object, r.x, r.section, &band, &error))
        throw Error{error};
    band_ = band;
}

void Hub::run_preset(const Request &r)
{
    switch (r.preset) {
    case Request::Preset::store:
        return tavlin_run::store_preset(session_, r.slot);
    case Request::Preset::recall:
        return tavlin_run::recall_preset(session_, r.slot);
    case Request::Preset::interp:
        if (std::optional<Error> refused = tavlin_run::interpolate_presets(session_, r.from, r.to, r.position))
            throw *refused;
        return;
    }
}

void Hub::run_audio(const Request &r)
{
    if (r.on)
        tavlin_run::start_audio(session_, r.rate);
    else
        pello::stop_audio();
}

void Hub::run(const Request &r)
{
    using Type = Request::Type;
    switch (r.type) {
    case Type::hello:
        return;  // answered by receive(), to the page that asked
    case Type::mouse:
        return run_mouse(r);
    case Type::wheel:
        return run_wheel(r);
    case Type::key:
        return run_key(r);
    case Type::line:
        return run_line(r);
    case Type::attr:
        return run_attr(r);
    case Type::message:
        return run_message(r);
    case Type::value:
        return run_value(r);
    case Type::resize:
        return tavlin_run::resize(session_, box(r.box), r.width, r.height);
    case Type::current:
        return session_.choose(r.box);
    case Type::save:
        return run_file(r, tavlin_run::save_patcher);
    case Type::open:
        return run_open(r);
    case Type::exists:
        return run_exists(r);
    case Type::import_profile:
        return run_file(r, tavlin_run::import_profile);
    case Type::export_profile:
        return run_file(r, tavlin_run::export_profile);
    case Type::preset:
        return run_preset(r);
    case Type::audition:
        return run_audition(r);
    case Type::undo:
    case Type::redo:
        return session_.undo_step(r.type == Type::redo);
    case Type::audio:
        return run_audio(r);
    }
}

void Hub::receive(Peer &from, std::string_view message)
{
    Request r;
    std::string error;
    if (!decode(message, r, &error)) {
        from.send(shared(encode_error(r.id, error)));
        return;
    }
    if (r.type == Request::Type::hello) {
        from.batch_events(r.batch);
        settle();
        std::vector<const std::string *> boxes, console;
        for (const auto &[number, k] : known_)
            boxes.push_back(&k.box);
        for (const Message &m : console_)
            console.push_back(m.get());
        from.send(shared(encode_state(boxes, session_.current_number(), console)));
        for (const auto &[number, k] : known_)
            if (k.paint)
                from.paint(number, k.paint);
        if (!r.id.empty())
            from.send(shared(encode_reply(r.id, {})));
        return;
    }
    // What a press, its drags and its release cause is one gesture, whose
    // lines the pages can keep together. Requests run one at a time, so
    // whatever is printed meanwhile is the gesture's.
    if (r.type == Request::Type::mouse) {
        if (r.event == pello::MouseEvent::down)
            pressing_[&from] = Press{r.box, r.x, r.y, r.mods, ++gestures_};
        auto it = pressing_.find(&from);
        gesture_ = it != pressing_.end() ? it->second.gesture : 0;
        if (it != pressing_.end() && r.event == pello::MouseEvent::drag) {
            it->second.x = r.x;
            it->second.y = r.y;
            it->second.mods = r.mods;
        }
        if (r.event == pello::MouseEvent::up)
            pressing_.erase(&from);
    }
    // Whatever fails, the runner's refusals and the host's alike, is this
    // page's answer and no other's; what the boxes did on the way there
    // (their own console errors included) is every page's news.
    answering_ = true;
    reply_.clear();
    used_.reset();
    band_.reset();
    std::optional<Error> failed;
    try {
        run(r);
    } catch (const Error &e) {
        failed = e;
    } catch (const std::exception &e) {
        failed = Error{e.what()};
    }
    answering_ = false;
    // A press the box did not take holds nothing to release later.
    if (failed && r.type == Request::Type::mouse && r.event == pello::MouseEvent::down)
        pressing_.erase(&from);
    settle();
    gesture_ = 0;
    if (failed)
        from.send(shared(encode_error(r.id, failed->located())));
    else if (!r.id.empty())
        from.send(shared(encode_reply(r.id, reply_, used_, band_)));
    reply_.clear();
}

}  // namespace tavlin_serve
