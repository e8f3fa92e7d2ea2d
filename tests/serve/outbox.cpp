// What waits for one page: messages keep their order, and a box's paint
// that has not gone out yet is replaced by the newer one in its place.
#include <gtest/gtest.h>

#include "outbox.hpp"
#include "protocol.hpp"

using tavlin_serve::Message;
using tavlin_serve::Outbox;

namespace {

Message text(const char *s) { return std::make_shared<const std::string>(s); }

std::vector<std::string> drain(Outbox &o)
{
    std::vector<std::string> out;
    while (Message m = o.next())
        out.push_back(*m);
    return out;
}

}  // namespace

TEST(Outbox, NewestPaintOfABoxTakesThePlaceOfTheWaitingOne)
{
    Outbox o;
    o.push(text("e1"));
    o.paint(1, text("p1a"));
    o.push(text("e2"));
    o.paint(2, text("p2a"));
    o.paint(1, text("p1b"));
    o.push(text("e3"));
    o.paint(1, text("p1c"));
    // Three events of 2 bytes, and one waiting paint of 3 for each box.
    EXPECT_EQ(o.bytes(), 3 * 2u + 2 * 3u);
    EXPECT_EQ(drain(o), (std::vector<std::string>{"e1", "p1c", "e2", "p2a", "e3"}));
    EXPECT_EQ(o.bytes(), 0u);
    EXPECT_TRUE(o.empty());
}

TEST(Outbox, APaintAfterTheLastWentOutQueuesAgain)
{
    Outbox o;
    o.paint(1, text("a"));
    EXPECT_EQ(*o.next(), "a");
    o.push(text("e"));
    o.paint(1, text("b"));
    EXPECT_EQ(drain(o), (std::vector<std::string>{"e", "b"}));
    EXPECT_EQ(o.next(), nullptr);
}

TEST(Outbox, BatchesTheEventsWaitingTogetherForAPageThatAsks)
{
    auto event = [](const char *text) {
        return std::make_shared<const std::string>(tavlin_serve::encode_event(text, "{}"));
    };
    for (bool batching : {false, true}) {
        Outbox o;
        o.batch_events(batching);
        o.push(event("a"), true);
        o.push(event("b"), true);
        o.paint(1, text("p"));
        o.push(event("c"), true);
        o.push(text("{\"type\":\"box\"}"));
        std::vector<std::string> got = drain(o);
        std::string a = *event("a"), b = *event("b"), c = *event("c");
        if (batching)
            EXPECT_EQ(got, (std::vector<std::string>{"{\"type\":\"events\",\"events\":[" + a + "," + b + "]}", "p", c,
                                                     "{\"type\":\"box\"}"}));
        else
            EXPECT_EQ(got, (std::vector<std::string>{a, b, "p", c, "{\"type\":\"box\"}"}));
        EXPECT_EQ(o.bytes(), 0u);
    }
}
