// The session behind the pages, with pages that only collect what they are
// sent: who hears what, in which order, and when a paint goes out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "files.hpp"
#include "hub.hpp"

using nlohmann::json;
using tavlin_serve::Hub;
using tavlin_serve::Message;

namespace {

struct Collector : tavlin_serve::Peer {
    std::vector<Message> got;
    void send(Message m) override { got.push_back(std::move(m)); }
    void paint(int, Message m) override { got.push_back(std::move(m)); }
    void batch_events(bool) override {}

    std::vector<json> of_type(const std::string &type) const
    {
        std::vector<json> out;
        for (const Message &m : got) {
            json j = json::parse(*m);
            if (j["type"] == type)
                out.push_back(j);
        }
        return out;
    }
    std::vector<Message> paints() const
    {
        std::vector<Message> out;
        for (const Message &m : got)
            if (m->starts_with("{\"type\":\"paint\""))
                out.push_back(m);
        return out;
    }
};

struct Served {
    tavlin_run::Options options = [] {
        tavlin_run::Options o;
        o.echo = false;
        return o;
    }();
    tavlin_run::Session session{options};
    Hub hub{session, tavlin_serve::starting_directory()};
    Collector a, b;
    Served()
    {
        hub.join(&a);
        hub.join(&b);
        tavlin_run::run_line(session, ":new tavlin~ @nfilters 2");
        hub.settle();
    }
    void from_a(const json &m) { hub.receive(a, m.dump()); }
};

std::string attr_value(const json &box, const std::string &name)
{
    for (const json &a : box["attrs"])
        if (a["name"] == name)
            return a["value"];
    return "(none)";
}

}  // namespace

TEST(Hub, APaintIsWrittenOnceForEveryPage)
{
    Served s;
    s.a.got.clear();
    s.b.got.clear();
    s.from_a({{"type", "mouse"}, {"box", 1}, {"event", "down"}, {"x", 24}, {"y", 60}});
    s.from_a({{"type", "mouse"}, {"box", 1}, {"event", "drag"}, {"x", 44}, {"y", 40}});
    std::vector<Message> pa = s.a.paints(), pb = s.b.paints();
    ASSERT_FALSE(pa.empty());
    ASSERT_EQ(pa.size(), pb.size());
    for (std::size_t i = 0; i < pa.size(); ++i)
        EXPECT_EQ(pa[i].get(), pb[i].get());  // the same text, not a copy
    // Both pages hear the events, in the same order.
    std::vector<json> ea = s.a.of_type("event"), eb = s.b.of_type("event");
    ASSERT_FALSE(ea.empty());
    EXPECT_EQ(ea, eb);
    std::vector<json> seqs;
    for (const Message &m : pa)
        seqs.push_back(json::parse(*m)["seq"]);
    for (std::size_t i = 1; i < seqs.size(); ++i)
        EXPECT_GT(seqs[i], seqs[i - 1]);
}

TEST(Hub, PaintsOnlyWhenTheBoxChanged)
{
    Served s;
    s.a.got.clear();
    s.from_a({{"type", "line"}, {"text", ":attr nfilters"}, {"id", 1}});
    EXPECT_TRUE(s.a.paints().empty());
    std::vector<json> replies = s.a.of_type("reply");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["text"], json::array({"attr nfilters 2"}));
    // The answer is the asker's: the other page's console does not get it.
    EXPECT_TRUE(s.b.of_type("event").empty());

    s.from_a({{"type", "line"}, {"text", "nfilters 3"}});
    EXPECT_EQ(s.a.paints().size(), 1u);
}

TEST(Hub, TheInspectorFollowsEveryRoute)
{
    Served s;
    s.a.got.clear();
    s.b.got.clear();
    s.from_a({{"type", "line"}, {"text", "nfilters 3"}});
    s.from_a({{"type", "attr"}, {"box", 1}, {"name", "nfilters"}, {"value", "4"}});
    std::vector<json> boxes = s.b.of_type("box");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(attr_value(boxes[0], "nfilters"), "3");
    EXPECT_EQ(attr_value(boxes[1], "nfilters"), "4");
    s.from_a({{"type", "resize"}, {"box", 1}, {"width", 300}, {"height", 150}});
    boxes = s.b.of_type("box");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2]["width"], 300);
    EXPECT_EQ(json::parse(*s.b.paints().back())["width"], 300);
    // The mouse: a drag of section 0 (at 40 Hz, column 24 of a 256-wide
    // plot) to the right raises its frequency, which the panel shows.
    s.from_a({{"type", "resize"}, {"box", 1}, {"width", 256}, {"height", 128}});
    s.b.got.clear();
    for (auto [event, x] : {std::pair{"down", 24}, {"drag", 24}, {"drag", 64}, {"up", 64}})
        s.from_a({{"type", "mouse"}, {"box", 1}, {"event", event}, {"x", x}, {"y", 60}});
    boxes = s.b.of_type("box");
    ASSERT_FALSE(boxes.empty());
    EXPECT_GT(std::stod(attr_value(boxes.back(), "edit_freq")), 60.0);
}

TEST(Hub, ARefusedRequestHarmsNothing)
{
    Served s;
    s.a.got.clear();
    s.b.got.clear();
    struct Case {
        json message;
        const char *says;  // part of the error
    } cases[] = {
        {{{"type", "line"}, {"text", ":wait 500"}, {"id", 1}}, "not for a live session"},
        {{{"type", "line"}, {"text", ":mousedown 1 1"}, {"id", 2}}, "not for a live session"},
        {{{"type", "line"}, {"text", ":nonsense"}, {"id", 3}}, "unknown command"},
        {{{"type", "line"}, {"text", ":save ../out.json"}, {"id", 4}}, "path separator"},
        {{{"type", "line"}, {"text", ":open /etc/passwd"}, {"id", 5}}, "path separator"},
        {{{"type", "line"}, {"text", ":paint .."}, {"id", 6}}, "not a file name"},
        {{{"type", "line"}, {"text", ":render ../in.wav out.wav"}, {"id", 61}}, "path separator"},
        {{{"type", "line"}, {"text", ":render in.wav \"/tmp/out.wav\""}, {"id", 62}}, "path separator"},
        {{{"type", "line"}, {"text", ":render in.wav.part out.wav"}, {"id", 63}}, "ending in .part"},
        {{{"type", "line"}, {"text", ":save patch.json.a1B2c3.PART"}, {"id", 64}}, "ending in .part"},
        {{{"type", "mouse"}, {"box", 9}, {"event", "down"}, {"x", 1}, {"y", 1}, {"id", 7}}, "no box 9"},
        {{{"type", "attr"}, {"box", 1}, {"name", "nosuch"}, {"value", "1"}, {"id", 8}}, "no attribute"},
        {{{"type", "current"}, {"box", 2}, {"id", 9}}, "no box 2"},
    };
    for (const Case &c : cases)
        s.from_a(c.message);
    std::vector<json> errors = s.a.of_type("error");
    ASSERT_EQ(errors.size(), std::size(cases));
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i]["id"], cases[i].message["id"]);
        EXPECT_NE(errors[i]["message"].get<std::string>().find(cases[i].says), std::string::npos)
            << errors[i]["message"];
    }
    EXPECT_TRUE(s.b.got.empty());
    s.from_a({{"type", "line"}, {"text", ":attr nfilters"}, {"id", 10}});
    EXPECT_EQ(s.a.of_type("reply").back()["text"], json::array({"attr nfilters 2"}));
}

TEST(Hub, HelloGivesTheWholeState)
{
    Served s;
    s.from_a({{"type", "line"}, {"text", ":new tavlin~"}});
    s.from_a({{"type", "line"}, {"text", "bang"}});
    s.from_a({{"type", "line"}, {"text", ":box 1"}});
    s.from_a({{"type", "line"}, {"text", ":free"}});
    Collector late;
    s.hub.join(&late);
    s.hub.receive(late, R"({"type":"hello"})");
    std::vector<json> states = late.of_type("state");
    ASSERT_EQ(states.size(), 1u);
    const json &state = states[0];
    ASSERT_EQ(state["boxes"].size(), 1u);
    EXPECT_EQ(state["boxes"][0]["box"], 2);
    EXPECT_EQ(state["current"], 2);
    // bang sent box 2's coefficients, printed with its number while two
    // boxes were alive.
    bool heard = false;
    for (const json &e : state["console"])
        heard |= e["text"].get<std::string>().starts_with("[2] out 0 list ");
    EXPECT_TRUE(heard);
    ASSERT_EQ(late.paints().size(), 1u);
    EXPECT_EQ(json::parse(*late.paints()[0])["box"], 2);
    std::vector<json> freed = s.b.of_type("freed");
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0]["box"], 1);
    // The other page was told of each change of the current box, after the
    // new box itself.
    std::vector<int> current;
    for (const json &m : s.b.of_type("current"))
        current.push_back(m["box"]);
    EXPECT_EQ(current, (std::vector<int>{1, 2, 1, 2}));  // the first from the fixture's own :new
    std::size_t made = 0, told = 0;
    for (std::size_t i = 0; i < s.b.got.size(); ++i) {
        if (s.b.got[i]->starts_with(R"({"type":"box","box":2,)") && !made)
            made = i + 1;
        if (s.b.got[i]->starts_with(R"({"type":"current","box":2})") && !told)
            told = i + 1;
    }
    EXPECT_GT(made, 0u);
    EXPECT_GT(told, made);
}
