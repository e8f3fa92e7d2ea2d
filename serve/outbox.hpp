// What waits to go to one page: messages in order, and at most one paint
// per box, the newest, in the place the first waiting one took; for a page
// that asked for it, the events waiting together in one message.
#pragma once

#include <cstddef>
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
    // A paint of `box`: replaces one of the same box still waiting.
    void paint(int box, Message m);
    // The next message to send, or null when nothing waits.
    Message next();
    bool empty() const { return queue_.empty(); }
    std::size_t bytes() const { return bytes_; }  // what waits, in all
    void clear();

private:
    struct Item {
        Message message;  // null: the waiting paint of `box`
        int box;
        bool event;
    };
    std::deque<Item> queue_;
    std::unordered_map<int, Message> paints_;
    std::size_t bytes_ = 0;
    bool batching_ = false;
};

}  // namespace tavlin_serve
