#include "outbox.hpp"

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
        bytes_ -= it->second->size();
        it->second = std::move(m);
    }
}

Message Outbox::next()
{
    if (queue_.empty())
        return nullptr;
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
