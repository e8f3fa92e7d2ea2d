// What waits for one page: messages keep their order, a paint never goes
// out ahead of a message pushed before it, and a box's paints with nothing
// pushed between them are one.
#include <gtest/gtest.h>

#include <sstream>

#include "outbox.hpp"
#include "protocol.hpp"

using tavlin_serve::Message;
using tavlin_serve::Outbox;

namespace {

Message text(const std::string &s) { return std::make_shared<const std::string>(s); }

std::vector<std::string> drain(Outbox &o)
{
    std::vector<std::string> out;
    while (Message m = o.next())
        out.push_back(*m);
    return out;
}

std::size_t total(const std::vector<std::string> &v)
{
    std::size_t n = 0;
    for (const std::string &s : v)
        n += s.size();
    return n;
}

// A sequence, word by word: "pK:..." is a paint of box K, "." sends the
// next waiting message, any other word is pushed.
std::vector<std::string> play(Outbox &o, const char *steps)
{
    std::vector<std::string> sent;
    std::istringstream in(steps);
    for (std::string word; in >> word;) {
        if (word == ".") {
            Message m = o.next();
            EXPECT_TRUE(m) << "nothing waits at a \".\" in " << steps;
            if (m)
                sent.push_back(*m);
        } else if (word[0] == 'p' && word.find(':') != std::string::npos) {
            o.paint(std::stoi(word.substr(1)), text(word));
        } else {
            o.push(text(word));
        }
    }
    return sent;
}

}  // namespace

TEST(Outbox, DeliversEachPaintAfterEverythingPushedBeforeIt)
{
    struct Case {
        const char *steps;
        std::vector<std::string> delivered;
    } cases[] = {
        // Nothing pushed between: one paint, the newest, in the first one's place.
        {"e1 p1:a p1:b p1:c e2", {"e1", "p1:c", "e2"}},
        // Another box's paint between is no reason to keep both.
        {"p1:a p2:a p1:b", {"p1:b", "p2:a"}},
        // A message pushed between: the first paint goes out before it, the newer after.
        {"p1:a s p1:b", {"p1:a", "s", "p1:b"}},
        {"p1:a s p1:b p1:c", {"p1:a", "s", "p1:c"}},
        // Pushed again: the second gives way, the first stays where it is.
        {"p1:a s p1:b t p1:c", {"p1:a", "s", "t", "p1:c"}},
        {"e1 p1:a e2 p2:a p1:b e3 p1:c", {"e1", "p1:a", "e2", "p2:a", "e3", "p1:c"}},
        // A box message that remakes the box, or a new page's state, comes
        // before the paint made after it.
        {"p1:old box1 p1:new", {"p1:old", "box1", "p1:new"}},
        {"p1:a p2:a state p1:b p2:b", {"p1:a", "p2:a", "state", "p1:b", "p2:b"}},
        // The first paint gone out, the second is the box's only one.
        {"p1:a s p1:b . . p1:c", {"p1:a", "s", "p1:c"}},
        {"p1:a s p1:b . t p1:c", {"p1:a", "s", "p1:b", "t", "p1:c"}},
        // A paint after the last went out waits again.
        {"p1:a . e p1:b", {"p1:a", "e", "p1:b"}},
    };
    for (const Case &c : cases) {
        Outbox o;
        std::vector<std::string> got = play(o, c.steps);
        std::vector<std::string> rest = drain(o);
        // What waited was exactly what went out afterwards.
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, c.delivered) << c.steps;
        EXPECT_TRUE(o.empty()) << c.steps;
        EXPECT_EQ(o.bytes(), 0u) << c.steps;
        EXPECT_EQ(o.next(), nullptr) << c.steps;
    }
}

TEST(Outbox, CountsTheBytesOfWhatWaits)
{
    Outbox o;
    play(o, "e1 p1:a p1:bb e2 p2:a p1:ccc e3 p1:dddd");
    // Three events, p1:bb in its first place, p2:a, and p1:dddd at the end.
    EXPECT_EQ(o.bytes(), 3 * 2u + 5 + 4 + 7);
    EXPECT_FALSE(o.empty());
    EXPECT_EQ(total(drain(o)), 3 * 2u + 5 + 4 + 7);
}

// A box painting after every event, faster than the page reads: its
// paints still reach the page, and no more than two wait at once.
TEST(Outbox, APaintReachesAPageThatReadsSlowerThanTheBoxPaints)
{
    Outbox o;
    const std::string big(100, 'x');
    std::size_t events = 0, paints = 0, round = 0;
    int last = -1;
    for (; round < 300; ++round) {
        o.push(text("e"));
        ++events;
        o.paint(1, text("p1:" + std::to_string(round) + big));
        if (round % 2 == 0) {
            std::string m = *o.next();
            if (m[0] == 'e') {
                --events;
            } else {
                ++paints;
                int painted = std::stoi(m.substr(3));
                EXPECT_GT(painted, last);
                last = painted;
            }
        }
        std::size_t waiting_paints = o.bytes() - events;
        EXPECT_LE(waiting_paints, 2 * (3 + 3 + big.size())) << "round " << round;
    }
    EXPECT_GE(paints, 2u) << "paints delivered while the box kept painting";
    std::vector<std::string> rest = drain(o);
    EXPECT_EQ(rest.back(), "p1:" + std::to_string(round - 1) + big);
}

// Several boxes painting after every message, the page reading now and
// then, for long enough that the queue is tidied many times over: what
// arrives keeps every rule, checked on the delivered order alone.
TEST(Outbox, ManyBoxesPaintingBetweenMessagesKeepTheOrder)
{
    Outbox o;
    std::vector<std::string> sent;
    std::vector<int> pushed_before;  // by paint number: messages pushed before it
    int pushes = 0, paints = 0;
    auto read = [&] {
        if (Message m = o.next())
            sent.push_back(*m);
    };
    for (int round = 0; round < 2000; ++round) {
        o.push(text("m" + std::to_string(pushes++)));
        for (int box = 1; box <= 3; ++box) {
            pushed_before.push_back(pushes);
            o.paint(box, text("p" + std::to_string(box) + ":" + std::to_string(paints++)));
        }
        if (round % 3 == 0)
            read();
    }
    std::vector<std::string> rest = drain(o);
    sent.insert(sent.end(), rest.begin(), rest.end());

    int next_message = 0, last_paint[4] = {-1, -1, -1, -1};
    for (const std::string &m : sent) {
        if (m[0] == 'm') {
            // Every message, once each, in order.
            ASSERT_EQ(m, "m" + std::to_string(next_message)) << "after " << next_message;
            ++next_message;
            continue;
        }
        int box = m[1] - '0', n = std::stoi(m.substr(3));
        EXPECT_GE(next_message, pushed_before[n]) << m << " came ahead of a message pushed before it";
        EXPECT_GT(n, last_paint[box]) << m << " came after a newer paint of its box";
        last_paint[box] = n;
    }
    EXPECT_EQ(next_message, pushes);
    for (int box = 1; box <= 3; ++box)
        EXPECT_EQ(last_paint[box], paints - 4 + box) << "box " << box << "'s newest paint";
    EXPECT_EQ(o.bytes(), 0u);
}

TEST(Outbox, BatchesTheEventsWaitingTogetherForAPageThatAsks)
{
    auto event = [](const char *name) { return text(tavlin_serve::encode_event(name, "{}")); };
    for (bool batching : {false, true}) {
        Outbox o;
        o.batch_events(batching);
        o.push(event("a"), true);
        o.push(event("b"), true);
        o.paint(1, text("p"));
        o.push(event("c"), true);
        o.push(text("{\"type\":\"box\"}"));
        // Between d and e a paint that the newest one replaced.
        o.push(event("d"), true);
        o.paint(1, text("q"));
        o.push(event("e"), true);
        o.paint(1, text("r"));
        std::vector<std::string> got = drain(o);
        std::string a = *event("a"), b = *event("b"), c = *event("c"), d = *event("d"), e = *event("e");
        std::string box = "{\"type\":\"box\"}", batch = "{\"type\":\"events\",\"events\":[";
        if (batching)
            EXPECT_EQ(got, (std::vector<std::string>{batch + a + "," + b + "]}", "p", c, box, batch + d + "," + e + "]}",
                                                     "r"}));
        else
            EXPECT_EQ(got, (std::vector<std::string>{a, b, "p", c, box, d, e, "r"}));
        EXPECT_EQ(o.bytes(), 0u);
        EXPECT_TRUE(o.empty());
    }
}
