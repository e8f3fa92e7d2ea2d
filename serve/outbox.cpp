#include "outbox.hpp"

namespace tavlin_serve {

void Outbox::push(Message m, bool event)
{
    bytes_ += m->size();
    queue_.push_back({std::move(m), 0, event});
}

void Outbox::paint(int box, Message m)
{
    bytes_ += m->size();
    auto [it, fresh] = paints_.try_emplace(box, m);
    if (fresh) {
        queue_.push_back({nullptr, box, false});
    } else {
        bytes_ -= it->second->size();
        it->second = std::move(m);
    }
}

Message Outbox::next()
{
    if (queue_.empty())
        return nullptr;
    if (batching_ && queue_.size() > 1 && queue_[0].event && queue_[1].event) {
        std::string batch = "{\"type\":\"events\",\"events\":[";
        bool first = true;
        while (!queue_.empty() && queue_.front().event) {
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
