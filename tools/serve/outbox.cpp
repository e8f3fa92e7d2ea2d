/*
 * Hands out messages in the order they were queued, holding just the newest unsent paint for each
 * box. A paint's queue entry has a null message and names its box, so it needs a match in paints_
 * until next() takes both. bytes_ counts the text still held.
 */
#include "outbox.hpp"

#include <string_view>

namespace tavlin_serve {

void Outbox::push(Message m)
{
    bytes_ += m->size();
    queue_.push_back({std::move(m), 0});
}

void Outbox::paint(int box, Message m)
{
    bytes_ += m->size();
    auto [it, fresh] = paints_.try_emplace(box, m);
    if (fresh) {
        queue_.push_back({nullptr, box});
    } else {
        // The box keeps its place in the queue: paints of 100 then 40 bytes leave 40 counted.
        bytes_ -= it->second->size();
        it->second = std::move(m);
    }
}

namespace {

constexpr std::string_view event_head = "{\"type\":\"event\",";

bool is_event(const Message &m) { return m && std::string_view(*m).starts_with(event_head); }

}  // namespace

Message Outbox::next()
{
    if (queue_.empty())
        return nullptr;
    // A paint's null message is no event, so it ends a run and order holds.
    if (batching_ && queue_.size() > 1 && is_event(queue_[0].message) && is_event(queue_[1].message)) {
        std::string batch = "{\"type\":\"events\",\"events\":[";
        bool first = true;
        while (!queue_.empty() && is_event(queue_.front().message)) {
            const std::string &e = *queue_.front().message;
            if (!first)
                batch += ',';
            first = false;
            batch += e;
            bytes_ -= e.size();
            queue_.pop_front();
        }
        batch += "]}";
        return std::make_shared<const std::string>(std::move(batch));
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (!item.message) {
        auto it = paints_.find(item.box);
        item.message = std::move(it->second);
        // Erasing lets this box's next paint queue afresh.
        paints_.erase(it);
    }
    bytes_ -= item.message->size();
    return std::move(item.message);
}

void Outbox::clear()
{
    queue_.clear();
    paints_.clear();
    bytes_ = 0;
}

}  // namespace tavlin_serve
