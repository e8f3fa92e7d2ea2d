// The session as its pages see it: what a page asks is done through the
// runner's Session on the host's thread, and what the boxes do goes to
// every page. Knows nothing of sockets; a connection is a Peer.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../run/runner.hpp"
#include "protocol.hpp"

namespace tavlin_serve {

// A message as it travels: written once, shared by every page it goes to.
using Message = std::shared_ptr<const std::string>;

class Peer {
public:
    virtual ~Peer() = default;
    // Queues a message, in order.
    virtual void send(Message m) = 0;
    // Queues an `event` message, in order with the others; a page that asked
    // for batches may get it together with the events beside it.
    virtual void event(Message m) = 0;
    // Queues a paint of a box; one still waiting for the same box is
    // replaced by it, keeping its place in the queue.
    virtual void paint(int box, Message m) = 0;
    // The page asked for its waiting events in batches (hello's `batch`).
    virtual void batch_events(bool on) = 0;
};

class Hub : public tavlin_run::Observer {
public:
    // Page files are named against `root` (see allowed_file).
    Hub(tavlin_run::Session &session, std::string root);
    ~Hub() override;
    Hub(const Hub &) = delete;
    Hub &operator=(const Hub &) = delete;

    void join(Peer *peer);
    // A page gone: a press it held on a box is released where it was last
    // dragged, so that the box is not left dragging for every other page.
    void leave(Peer *peer);

    // One message from a page: read, done, answered (an error to that page
    // alone, whatever failed, or a reply when it has an id; either after
    // the boxes' news it caused, which is every page's).
    void receive(Peer &from, std::string_view message);
    // Sends what changed about the boxes since the last time: boxes made
    // and freed, inspector lists that differ, paints of boxes that changed.
    void settle();

    void printed(const tavlin_run::Line &line, int shown) override;
    void heard(const pello::Event &e) override;

    // The last lines printed about the session, oldest first.
    static constexpr std::size_t console_lines = 500;

private:
    struct Known {
        t_object *object = nullptr;
        long cursor = 1;  // a new box shows the arrow
        bool changed = true;
        bool redraw = true;
        std::string box;  // its last box message
        long seq = 0;
        int painted_width = -1, painted_height = -1;  // its size when it last painted
        Message paint;
        std::vector<BoxPlace::Cord> cords;  // as its last box message listed them
    };

    // Does one request, by its type: one handler each.
    void run(const Request &r);
    void run_mouse(const Request &r);
    void run_wheel(const Request &r);
    void run_key(const Request &r);
    void run_line(const Request &r);
    void run_attr(const Request &r);
    void run_message(const Request &r);
    void run_value(const Request &r);
    void run_open(const Request &r);
    void run_exists(const Request &r);
    void run_audition(const Request &r);
    void run_file(const Request &r, void (*command)(tavlin_run::Session &, const std::string &));
    void run_preset(const Request &r);
    void run_audio(const Request &r);
    void check_line(std::string_view line) const;
    void check_file(std::string_view name) const;
    tavlin_run::Box &box(int number);
    Known *known_object(t_object *object);
    // The cords leaving a box, to the boxes the session lists.
    std::vector<BoxPlace::Cord> numbered_cords(t_object *object) const;
    void broadcast(Message m);

    tavlin_run::Session &session_;
    std::string root_;
    std::vector<Peer *> peers_;
    std::map<int, Known> known_;  // by box number
    std::deque<Message> console_;
    int current_ = 0;  // the current box the pages were last told of
    // While a page's request runs: the lines its command prints for it.
    bool answering_ = false;
    std::vector<std::string> reply_;
    std::optional<bool> used_;  // a key request's answer
    std::optional<std::optional<pello::AuditionBand>> band_;  // an audition's answer
    // `list` messages of the outlets heard since the last settle().
    std::vector<Message> lists_;
    // The press each page holds on a box, from its down to its up: where it
    // last dragged, and its gesture. Then the gestures begun so far, and
    // the one whose request is running (0 for none).
    struct Press {
        int box = 0;
        double x = 0, y = 0;
        long mods = 0;
        long gesture = 0;
    };
    std::map<Peer *, Press> pressing_;
    long gestures_ = 0;
    long gesture_ = 0;
};

}  // namespace tavlin_serve
