// What waits to go to one page: messages in the order they came, a box's
// paints among them; for a page that asked for it, the events waiting
// together in one message.
//
// A paint goes out after every message pushed before it. Paints of a box
// with nothing pushed between them are one: the newer replaces the waiting
// one in its place. Once something is pushed behind a box's waiting paint,
// that paint stays as it is and goes out in its place, and the box's next
// paint waits at the end, where the ones after it replace it until
// something is pushed again. So a box has at most two paints waiting, and
// the first of them always reaches the page, however fast the box paints;
// the replaced paints' places are taken out of the queue before they
// outnumber what waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "hub.hpp"

namespace tavlin_serve {

class Outbox {
public:
    // Batching on, events waiting one after another go out as one `events`
    // message (a lone event still goes as itself).
    void batch_events(bool on) { batching_ = on; }
    // `event`: an `event` message, which a batch may take in.
    void push(Message m, bool event = false);
    // A paint of `box`: replaces the box's last waiting paint when nothing
    // was pushed after that one, else waits after everything pushed so far.
    void paint(int box, Message m);
    // The next message to send, or null when nothing waits.
    Message next();
    bool empty() const { return live_ == 0; }
    std::size_t bytes() const { return bytes_; }  // what waits, in all
    void clear();

private:
    struct Item {
        Message message;  // null: a paint a newer one of its box replaced
        int box;          // a paint's box
        bool paint;
        bool event;
    };
    // A box's waiting paints: how many (1 or 2), where the last one stands
    // (counted from the first item ever queued), and how many pushes had
    // been made when it was queued.
    struct Waiting {
        int count;
        std::uint64_t last;
        std::uint64_t pushes;
    };
    Item &at(std::uint64_t slot) { return queue_[slot - popped_]; }
    void pop();
    void skip_replaced();
    void compact();

    std::deque<Item> queue_;
    std::unordered_map<int, Waiting> paints_;
    std::uint64_t popped_ = 0;  // items taken from the front, ever
    std::uint64_t pushes_ = 0;  // messages pushed, ever
    std::size_t live_ = 0;      // items still to send
    std::size_t replaced_ = 0;  // items replaced, still in the queue
    std::size_t bytes_ = 0;
    bool batching_ = false;
};

}  // namespace tavlin_serve
