#include "outbox.hpp"

namespace tavlin_serve {

void Outbox::push(Message m, bool event)
{
    bytes_ += m->size();
    queue_.push_back({std::move(m), 0, false, event});
    ++pushes_;
    ++live_;
}

void Outbox::paint(int box, Message m)
{
    bytes_ += m->size();
    auto [it, fresh] = paints_.try_emplace(box, Waiting{0, 0, 0});
    Waiting &w = it->second;
    if (!fresh) {
        Item &last = at(w.last);
        if (w.pushes == pushes_) {
            bytes_ -= last.message->size();
            last.message = std::move(m);
            return;
        }
        // The first of two stays, so that one of the box's paints keeps
        // moving to the front; the second gives way to this one.
        if (w.count == 2) {
            bytes_ -= last.message->size();
            last.message = nullptr;
            --live_;
            --w.count;
            // A box painting after every message leaves a replaced item
            // behind each: past as many as wait, they are taken out, so
            // that what the queue holds stays within twice what waits.
            if (++replaced_ > 64 && replaced_ > live_)
                compact();
        }
    }
    queue_.push_back({std::move(m), box, true, false});
    ++live_;
    ++w.count;
    w.last = popped_ + queue_.size() - 1;
    w.pushes = pushes_;
}

// Takes the front item away, and with a paint its place among the box's.
void Outbox::pop()
{
    Item &front = queue_.front();
    if (!front.message)
        --replaced_;
    if (front.message) {
        bytes_ -= front.message->size();
        --live_;
        if (front.paint) {
            auto it = paints_.find(front.box);
            if (it->second.last == popped_)
                paints_.erase(it);
            else
                --it->second.count;
        }
    }
    queue_.pop_front();
    ++popped_;
}

// Takes the replaced items out; the others keep their order, and a box's
// last waiting paint its new place.
void Outbox::compact()
{
    std::deque<Item> kept;
    for (std::size_t i = 0; i < queue_.size(); ++i) {
        Item &item = queue_[i];
        if (!item.message)
            continue;
        if (item.paint) {
            Waiting &w = paints_.find(item.box)->second;
            if (w.last == popped_ + i)
                w.last = popped_ + kept.size();
        }
        kept.push_back(std::move(item));
    }
    queue_ = std::move(kept);
    replaced_ = 0;
}

void Outbox::skip_replaced()
{
    while (!queue_.empty() && !queue_.front().message)
        pop();
}

Message Outbox::next()
{
    skip_replaced();
    if (queue_.empty())
        return nullptr;
    bool batch = false;
    if (batching_ && queue_.front().event) {
        for (std::size_t i = 1; i < queue_.size(); ++i) {
            if (queue_[i].message) {
                batch = queue_[i].event;
                break;
            }
        }
    }
    if (!batch) {
        Message m = queue_.front().message;
        pop();
        return m;
    }
    std::string text = "{\"type\":\"events\",\"events\":[";
    bool first = true;
    while (!queue_.empty() && (queue_.front().event || !queue_.front().message)) {
        if (queue_.front().message) {
            if (!first)
                text += ',';
            first = false;
            text += *queue_.front().message;
        }
        pop();
    }
    text += "]}";
    return std::make_shared<const std::string>(std::move(text));
}

void Outbox::clear()
{
    queue_.clear();
    paints_.clear();
    popped_ = 0;
    live_ = 0;
    replaced_ = 0;
    bytes_ = 0;
}

}  // namespace tavlin_serve
