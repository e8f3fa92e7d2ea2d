// The session behind the pages, with pages that only collect what they are
// sent: who hears what, in which order, and when a paint goes out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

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
    void event(Message m) override { got.push_back(std::move(m)); }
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

// The test works in a fresh directory of its own, the one a session's
// files are named against, and leaves it as it found it.
struct InScratch {
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavlin-hub-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch directory");
        return std::filesystem::path(pattern);
    }();
    InScratch() { std::filesystem::current_path(dir); }
    ~InScratch()
    {
        std::filesystem::current_path(before);
        std::filesystem::remove_all(dir);
    }
};

std::vector<std::string> texts(const std::vector<json> &events)
{
    std::vector<std::string> out;
    for (const json &e : events)
        out.push_back(e["text"]);
    return out;
}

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

TEST(Hub, TypedFileRequestsTakeTheNameWholeSpacesAndAll)
{
    InScratch scratch;
    Served s;
    s.from_a({{"type", "save"}, {"name", "my eq.json"}, {"id", 1}});
    ASSERT_EQ(s.a.of_type("error"), std::vector<json>{});
    EXPECT_EQ(s.a.of_type("reply").back()["text"], json::array());
    EXPECT_TRUE(std::filesystem::exists(scratch.dir / "my eq.json"));

    // Opening it makes the saved box again, as it was, and makes it current.
    s.from_a({{"type", "line"}, {"text", "nfilters 5"}});
    s.b.got.clear();
    s.from_a({{"type", "open"}, {"name", "my eq.json"}, {"id", 2}});
    ASSERT_EQ(s.a.of_type("error"), std::vector<json>{});
    std::vector<json> boxes = s.b.of_type("box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["box"], 2);
    EXPECT_EQ(attr_value(boxes[0], "nfilters"), "2");
    EXPECT_EQ(s.b.of_type("current").back()["box"], 2);

    // A profile written under a name with spaces reads back into the box.
    s.from_a({{"type", "export"}, {"name", "my eq.txt"}, {"id", 3}});
    s.from_a({{"type", "line"}, {"text", "nfilters 7"}});
    s.from_a({{"type", "import"}, {"name", "my eq.txt"}, {"id", 4}});
    ASSERT_EQ(s.a.of_type("error"), std::vector<json>{});
    EXPECT_TRUE(std::filesystem::exists(scratch.dir / "my eq.txt"));
    EXPECT_EQ(attr_value(s.b.of_type("box").back(), "nfilters"), "2");
}

TEST(Hub, ARefusedTypedRequestTellsItsSenderWhy)
{
    InScratch scratch;
    std::filesystem::create_symlink("/tmp", scratch.dir / "out");
    Served s;
    s.a.got.clear();
    s.b.got.clear();
    struct Case {
        json message;
        const char *says;  // part of the error
    } cases[] = {
        {{{"type", "save"}, {"name", "../up.json"}, {"id", 1}}, "path separator"},
        {{{"type", "save"}, {"name", ""}, {"id", 2}}, "needs a name"},
        {{{"type", "open"}, {"name", ".."}, {"id", 3}}, "not a file name"},
        {{{"type", "export"}, {"name", "out"}, {"id", 4}}, "leads out"},
        {{{"type", "import"}, {"name", "absent.txt"}, {"id", 5}}, "absent.txt"},
        {{{"type", "open"}, {"name", "tab\there.json"}, {"id", 6}}, "control characters"},
        {{{"type", "preset"}, {"action", "recall"}, {"slot", 4}, {"id", 7}}, "no preset is stored in slot 4"},
        {{{"type", "preset"}, {"action", "interp"}, {"from", 4}, {"to", 5}, {"position", 0.5}, {"id", 8}},
         "no preset is stored in slot 4"},
        {{{"type", "preset"}, {"action", "show"}, {"slot", 1}, {"id", 9}}, "store, recall or interp"},
        {{{"type", "audio"}, {"on", true}, {"rate", -1}, {"id", 10}}, "out of range"},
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
    // Nothing was written, here or where the link leads.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.dir), {}), 1);
    EXPECT_FALSE(std::filesystem::exists("/tmp/up.json"));
}

TEST(Hub, ATypedRequestPrintsWhatItsCommandPrints)
{
    struct Case {
        json typed;
        const char *line;
    } cases[] = {
        {{{"type", "preset"}, {"action", "interp"}, {"from", 1}, {"to", 2}, {"position", 0.5}},
         ":preset interp 1 2 0.5"},
        {{{"type", "preset"}, {"action", "recall"}, {"slot", 2}}, ":preset recall 2"},
        {{{"type", "preset"}, {"action", "store"}, {"slot", 3}}, ":preset store 3"},
        {{{"type", "audio"}, {"on", true}, {"rate", 48000}}, ":dsp 48000"},
        {{{"type", "undo"}}, ":undo"},
        {{{"type", "redo"}}, ":redo"},
    };
    auto heard = [](json request) {
        Served s;
        for (const char *line : {":preset store 1", "params 1 6000. 1.4 2.", ":preset store 2", ":preset recall 1"})
            s.from_a({{"type", "line"}, {"text", line}});
        s.b.got.clear();
        request["id"] = 1;
        s.from_a(request);
        std::pair<std::vector<std::string>, std::vector<json>> got{texts(s.b.of_type("event")), s.a.of_type("reply")};
        return got;
    };
    for (const Case &c : cases) {
        auto [typed_events, typed_reply] = heard(c.typed);
        auto [line_events, line_reply] = heard({{"type", "line"}, {"text", c.line}});
        EXPECT_EQ(typed_events, line_events) << c.line;
        EXPECT_EQ(typed_reply, line_reply) << c.line;
    }
    // Between two different presets the box moves: the comparison is of
    // something.
    EXPECT_FALSE(heard(cases[0].typed).first.empty());
}

TEST(Hub, AListOutOfAnOutletIsAListMessageWithItsBox)
{
    Served s;
    s.b.got.clear();
    s.from_a({{"type", "line"}, {"text", "bang"}});
    // One box alive: the console line leaves its number out, the list does not.
    std::vector<json> events = s.b.of_type("event");
    std::vector<json> lists = s.b.of_type("list");
    json printed;
    for (const json &e : events)
        if (e["json"]["event"] == "out" && e["json"]["type"] == "list")
            printed = e["json"];
    ASSERT_FALSE(printed.is_null());
    EXPECT_FALSE(printed.contains("box"));
    ASSERT_EQ(lists.size(), 1u);  // the numbers out of outlets 1 to 6 are no lists
    EXPECT_EQ(lists[0]["box"], 1);
    EXPECT_EQ(lists[0]["outlet"], 0);
    // Two sections of five coefficients each.
    ASSERT_EQ(lists[0]["values"].size(), 10u);
    EXPECT_EQ(lists[0]["values"], printed["values"]);
    // It comes after the events, which stay together for a batch.
    std::size_t first_list = 0, last_event = 0;
    for (std::size_t i = 0; i < s.b.got.size(); ++i) {
        if (s.b.got[i]->starts_with(R"({"type":"list")") && !first_list)
            first_list = i + 1;
        if (s.b.got[i]->starts_with(R"({"type":"event")"))
            last_event = i + 1;
    }
    EXPECT_GT(first_list, last_event);

    // With two boxes, each list names its own.
    s.from_a({{"type", "line"}, {"text", ":new tavlin~ @nfilters 1"}});
    s.b.got.clear();
    s.from_a({{"type", "line"}, {"text", "bang"}});
    s.from_a({{"type", "line"}, {"text", ":box 1"}});
    s.from_a({{"type", "line"}, {"text", "bang"}});
    lists = s.b.of_type("list");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0]["box"], 2);
    EXPECT_EQ(lists[0]["values"].size(), 5u);
    EXPECT_EQ(lists[1]["box"], 1);
    EXPECT_EQ(lists[1]["values"].size(), 10u);
}

// A box freed and made again by undo comes back to the pages under its
// number, as the current box, with its attributes and a paint of its own.
TEST(Hub, ABoxUndoMakesAgainComesBackToThePages)
{
    Served s;
    s.from_a({{"type", "line"}, {"text", "params 1 6000. 1.4 2."}});
    s.from_a({{"type", "line"}, {"text", ":free"}});
    ASSERT_EQ(s.b.of_type("freed").size(), 1u);
    s.b.got.clear();
    s.from_a({{"type", "line"}, {"text", ":undo"}});
    std::vector<json> boxes = s.b.of_type("box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["box"], 1);
    EXPECT_EQ(attr_value(boxes[0], "nfilters"), "2");
    ASSERT_FALSE(s.b.of_type("current").empty());
    EXPECT_EQ(s.b.of_type("current").back()["box"], 1);
    EXPECT_FALSE(s.b.paints().empty());
    // What it sent on coming back is the bank as it was freed.
    std::vector<std::string> heard = texts(s.b.of_type("event"));
    EXPECT_NE(std::find(heard.begin(), heard.end(), "out 1 float 6000."), heard.end());
}
