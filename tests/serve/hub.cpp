// The session behind the pages, with pages that only collect what they are
// sent: who hears what, in which order, and when a paint goes out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <span>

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

// A request that must fail: the message as the page sends it, and part of
// the error it must get.
struct Failing {
    std::string message;
    const char *says;
};

// Page a sends each; each is answered with one error, with its id when it
// has one, and nothing else, while page b hears nothing at all.
void expect_each_answered_to_its_sender_alone(Served &s, std::span<const Failing> cases)
{
    for (const Failing &c : cases) {
        s.a.got.clear();
        s.b.got.clear();
        s.hub.receive(s.a, c.message);
        ASSERT_EQ(s.a.got.size(), 1u) << c.message << " first got " << s.a.got.front()->substr(0, 100);
        json answer = json::parse(*s.a.got[0]);
        EXPECT_EQ(answer["type"], "error") << c.message;
        json sent = json::parse(c.message, nullptr, false);
        if (sent.is_object() && sent.contains("id"))
            EXPECT_EQ(answer["id"], sent["id"]) << c.message;
        else
            EXPECT_FALSE(answer.contains("id")) << c.message;
        EXPECT_NE(answer["message"].get<std::string>().find(c.says), std::string::npos)
            << c.message << " got " << answer["message"];
        EXPECT_TRUE(s.b.got.empty()) << c.message << " reached the other page";
    }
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

// A box message says where the box stands and where its cords go, and
// comes again when a cord comes or goes, however that happened.
TEST(Hub, ABoxMessageCarriesItsRectangleAndItsCords)
{
    Served s;
    s.from_a({{"type", "line"}, {"text", ":new biquads~ 2"}});
    s.from_a({{"type", "line"}, {"text", ":attr patching_rect 40 300 120 30"}});
    s.from_a({{"type", "line"}, {"text", ":new biquads~ 1"}});
    std::vector<json> boxes = s.b.of_type("box");
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[1]["x"], 0);  // where a box is made
    boxes.erase(boxes.begin() + 1);
    EXPECT_EQ(boxes[0]["x"], 0);
    EXPECT_EQ(boxes[0]["y"], 0);
    EXPECT_EQ(boxes[0]["cords"], json::array());
    const json &stereo = boxes[1];
    EXPECT_EQ(stereo["box"], 2);
    EXPECT_EQ((std::vector<double>{stereo["x"], stereo["y"], stereo["width"], stereo["height"]}),
              (std::vector<double>{40, 300, 120, 30}));
    EXPECT_EQ(stereo["inlets"], 2);  // one a channel
    EXPECT_EQ(stereo["outlets"], 2);

    // A box that paints nothing sends its empty paint once, not after
    // every request.
    s.from_a({{"type", "line"}, {"text", ":box 1"}});
    s.b.got.clear();
    s.from_a({{"type", "line"}, {"text", "nfilters 3"}});
    ASSERT_EQ(s.b.paints().size(), 1u);
    EXPECT_EQ(json::parse(*s.b.paints()[0])["box"], 1);
    s.from_a({{"type", "line"}, {"text", ":box 3"}});

    s.b.got.clear();
    s.from_a({{"type", "line"}, {"text", ":connect 1 0 2 0"}});
    s.from_a({{"type", "line"}, {"text", ":connect 2 1 3 0"}});
    s.from_a({{"type", "line"}, {"text", ":connect 1 0 3 0"}});
    boxes = s.b.of_type("box");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0]["box"], 1);
    EXPECT_EQ(boxes[0]["cords"], json::parse(R"([{"outlet":0,"box":2,"inlet":0}])"));
    EXPECT_EQ(boxes[1]["box"], 2);
    EXPECT_EQ(boxes[1]["cords"], json::parse(R"([{"outlet":1,"box":3,"inlet":0}])"));
    EXPECT_EQ(boxes[2]["cords"], json::parse(R"([{"outlet":0,"box":2,"inlet":0},{"outlet":0,"box":3,"inlet":0}])"));

    // Freeing box 3 takes the cords into it from boxes 1 and 2.
    s.b.got.clear();
    s.from_a({{"type", "line"}, {"text", ":free"}});
    boxes = s.b.of_type("box");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0]["cords"], json::parse(R"([{"outlet":0,"box":2,"inlet":0}])"));
    EXPECT_EQ(boxes[1]["cords"], json::array());
    s.b.got.clear();
    s.from_a({{"type", "line"}, {"text", ":disconnect 1 0 2 0"}});
    boxes = s.b.of_type("box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["cords"], json::array());
}

TEST(Hub, ARefusedRequestHarmsNothing)
{
    Served s;
    const Failing cases[] = {
        {R"({"type":"line","text":":wait 500","id":1})", "not for a live session"},
        {R"({"type":"line","text":":mousedown 1 1","id":2})", "not for a live session"},
        {R"({"type":"line","text":":nonsense","id":3})", "unknown command"},
        {R"({"type":"line","text":":save ../out.json","id":4})", "path separator"},
        {R"({"type":"line","text":":open /etc/passwd","id":5})", "path separator"},
        {R"({"type":"line","text":":paint ..","id":6})", "not a file name"},
        {R"({"type":"line","text":":render ../in.wav out.wav","id":61})", "path separator"},
        {R"({"type":"line","text":":render in.wav \"/tmp/out.wav\"","id":62})", "path separator"},
        {R"({"type":"line","text":":render in.wav.part out.wav","id":63})", "ending in .part"},
        {R"({"type":"line","text":":save patch.json.a1B2c3.PART","id":64})", "ending in .part"},
        {R"({"type":"mouse","box":9,"event":"down","x":1,"y":1,"id":7})", "no box 9"},
        {R"({"type":"attr","box":1,"name":"nosuch","value":"1","id":8})", "no attribute"},
        {R"({"type":"current","box":2,"id":9})", "no box 2"},
        {R"({"type":"wheel","box":3,"x":1,"y":1,"dx":0,"dy":1,"id":11})", "no box 3"},
        {R"({"type":"key","box":4,"key":"tab","id":12})", "no box 4"},
    };
    expect_each_answered_to_its_sender_alone(s, cases);
    s.from_a({{"type", "line"}, {"text", ":attr nfilters"}, {"id", 10}});
    EXPECT_EQ(s.a.of_type("reply").back()["text"], json::array({"attr nfilters 2"}));
}

// What a press, its drags and its release print is one gesture for every
// page, its number new at each press; what another page's request prints
// meanwhile is none of it.
TEST(Hub, EventsFromAPressToItsReleaseCarryOneGesture)
{
    Served s;
    s.b.got.clear();
    auto mouse = [&](Collector &from, const char *event, double x, double y) {
        s.hub.receive(from, json{{"type", "mouse"}, {"box", 1}, {"event", event}, {"x", x}, {"y", y}}.dump());
    };
    // Section 0 sits at 40 Hz and unit gain: column 26, row 64.
    mouse(s.a, "down", 26, 64);
    mouse(s.a, "drag", 40, 50);
    s.hub.receive(s.b, json{{"type", "line"}, {"text", "bang"}}.dump());
    mouse(s.a, "drag", 50, 40);
    mouse(s.a, "up", 50, 40);
    mouse(s.a, "move", 52, 40);
    mouse(s.a, "down", 50, 40);
    mouse(s.a, "drag", 60, 40);
    mouse(s.a, "up", 60, 40);
    s.hub.receive(s.a, json{{"type", "line"}, {"text", "bang"}}.dump());

    // The gesture of each line b was sent, 0 for none, as runs.
    std::vector<std::pair<long, int>> runs;
    for (const json &e : s.b.of_type("event")) {
        long g = e.value("gesture", 0L);
        if (runs.empty() || runs.back().first != g)
            runs.push_back({g, 0});
        ++runs.back().second;
    }
    ASSERT_EQ(runs.size(), 5u);
    long first = runs[0].first, second = runs[3].first;
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first);
    std::vector<long> order;
    for (auto [g, n] : runs)
        order.push_back(g);
    EXPECT_EQ(order, (std::vector<long>{first, 0, first, second, 0}));
    // Every run is a drag's or a bang's: the two sections' outlets.
    for (auto [g, n] : runs)
        EXPECT_EQ(n, 11) << "gesture " << g;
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

// Save asks first whether the name is taken; Open may put a file's boxes in
// place of the session's.
TEST(Hub, ExistsAnswersForANameAndOpenCanReplaceTheSession)
{
    InScratch scratch;
    Served s;
    auto exists = [&](const char *name, int id) {
        s.from_a({{"type", "exists"}, {"name", name}, {"id", id}});
        return s.a.of_type("reply").back();
    };
    EXPECT_EQ(exists("eq.json", 1)["text"], json::array({"exists 0"}));
    EXPECT_FALSE(std::filesystem::exists(scratch.dir / "eq.json")) << "asking makes no file";
    s.from_a({{"type", "save"}, {"name", "eq.json"}, {"id", 2}});
    json answer = exists("eq.json", 3);
    EXPECT_EQ(answer["id"], 3);
    EXPECT_EQ(answer["text"], json::array({"exists 1"}));
    std::filesystem::create_directory(scratch.dir / "sub");
    EXPECT_EQ(exists("sub", 4)["text"], json::array({"exists 1"}));

    // Replacing: box 1 goes, the file's box is made and alone.
    s.from_a({{"type", "line"}, {"text", ":new tavlin~"}});
    s.b.got.clear();
    s.from_a({{"type", "open"}, {"name", "eq.json"}, {"replace", true}, {"id", 5}});
    ASSERT_EQ(s.a.of_type("error"), std::vector<json>{});
    ASSERT_EQ(s.session.boxes().size(), 1u);
    EXPECT_EQ(s.session.boxes()[0].number, 3);
    std::vector<int> freed;
    for (const json &f : s.b.of_type("freed"))
        freed.push_back(f["box"]);
    EXPECT_EQ(freed, (std::vector<int>{1, 2}));
    EXPECT_EQ(attr_value(s.b.of_type("box").back(), "nfilters"), "2");
    EXPECT_EQ(s.b.of_type("current").back()["box"], 3);

    // A file that cannot be opened leaves the session as it was.
    s.from_a({{"type", "open"}, {"name", "absent.json"}, {"replace", true}, {"id", 6}});
    EXPECT_EQ(s.a.of_type("error").size(), 1u);
    ASSERT_EQ(s.session.boxes().size(), 1u);
    EXPECT_EQ(s.session.boxes()[0].number, 3);
}

TEST(Hub, ARefusedTypedRequestTellsItsSenderWhy)
{
    InScratch scratch;
    std::filesystem::create_symlink("/tmp", scratch.dir / "out");
    Served s;
    const Failing cases[] = {
        {R"({"type":"save","name":"../up.json","id":1})", "path separator"},
        {R"({"type":"save","name":"","id":2})", "needs a name"},
        {R"({"type":"open","name":"..","id":3})", "not a file name"},
        {R"({"type":"export","name":"out","id":4})", "leads out"},
        {R"({"type":"import","name":"absent.txt","id":5})", "absent.txt"},
        {R"({"type":"open","name":"tab\there.json","id":6})", "control characters"},
        {R"({"type":"exists","name":"out","id":11})", "leads out"},
        {R"({"type":"exists","name":"../up.json","id":12})", "path separator"},
        {R"({"type":"exists","name":"x.json.a1B2c3.part","id":13})", "ending in .part"},
        {R"({"type":"open","name":"absent.json","replace":true,"id":14})", "absent.json"},
        {R"({"type":"preset","action":"recall","slot":4,"id":7})", "no preset is stored in slot 4"},
        {R"({"type":"preset","action":"interp","from":4,"to":5,"position":0.5,"id":8})",
         "no preset is stored in slot 4"},
        {R"({"type":"preset","action":"show","slot":1,"id":9})", "store, recall or interp"},
        {R"({"type":"audio","on":true,"rate":-1,"id":10})", "out of range"},
    };
    expect_each_answered_to_its_sender_alone(s, cases);
    // Nothing was written, here or where the link leads.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.dir), {}), 1);
    EXPECT_FALSE(std::filesystem::exists("/tmp/up.json"));
}

// The roads a request may fail by besides those above: it cannot be read,
// or the host refuses what it asks of a box. The box refusing a message in
// its own console is not the request failing: that is every page's news.
TEST(Hub, ARequestUnreadOrRefusedByTheHostIsAnsweredToItsSenderAlone)
{
    Served s;
    for (const char *line : {":new biquads~", ":preset store 1"})
        s.from_a({{"type", "line"}, {"text", line}});
    const Failing cases[] = {
        {"{not json", "not JSON"},
        {"[1,2]", "a JSON object"},
        {R"({"type":"fly","id":"x"})", "unknown type \"fly\""},
        {R"({"type":"mouse","box":1,"event":"down","x":"1","y":1,"id":1})", "\"x\" must be a number"},
        {R"({"type":"mouse","box":0,"event":"down","x":1,"y":1,"id":[2]})", "1 or more"},
        {R"({"type":"line","text":"-1: bang","id":3})", "bad inlet number \"-1\""},
        {R"({"type":"line","text":":box 0","id":4})", "there is no box 0"},
        // Box 2 is a biquads~, which takes no pointer and has no presetinterp.
        {R"({"type":"mouse","box":2,"event":"down","x":1,"y":1,"id":5})", "biquads~: no mousedown"},
        {R"({"type":"mouse","box":2,"event":"move","x":1,"y":1})", "biquads~: no mousemove"},
        {R"({"type":"preset","action":"interp","from":1,"to":1,"position":0.5,"id":6})", "biquads~: no presetinterp"},
        {R"({"type":"audition","box":2,"section":0,"id":8})", "biquads~: no auditionband"},
        {R"({"type":"audition","box":3,"x":10,"id":9})", "no box 3"},
    };
    expect_each_answered_to_its_sender_alone(s, cases);

    s.a.got.clear();
    s.b.got.clear();
    s.from_a({{"type", "line"}, {"text", "list 1 2"}, {"id", 7}});
    EXPECT_EQ(texts(s.b.of_type("event")),
              std::vector<std::string>{"[2] error a cascade takes five numbers a section (a0 a1 a2 b1 b2), not 2"});
    EXPECT_EQ(texts(s.a.of_type("event")), texts(s.b.of_type("event")));
    EXPECT_TRUE(s.a.of_type("error").empty());
    EXPECT_EQ(s.a.of_type("reply").size(), 1u);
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
        {{{"type", "message"}, {"box", 1}, {"selector", "params"}, {"atoms", "0 2000. 0.5 2."}}, "params 0 2000. 0.5 2."},
        {{{"type", "message"}, {"box", 1}, {"selector", "bang"}}, "bang"},
        {{{"type", "value"}, {"box", 1}}, ":getvalueof"},
        {{{"type", "value"}, {"box", 1}, {"atoms", "2 0 5 1 0 0 300. 2. 1. 1 5 1 0 0 900. 0.5 3."}},
         ":setvalueof 2 0 5 1 0 0 300. 2. 1. 1 5 1 0 0 900. 0.5 3."},
        {{{"type", "attr"}, {"box", 1}, {"name", "handlestate"}}, ":attr handlestate"},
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

// A wheel or key request prints what the runner's command prints for the
// same host call, and a key's reply says whether the box used it. Section
// 0 of the box (40 Hz) is at column 24.
TEST(Hub, TheWheelAndKeysDoWhatTheRunnersCommandsDo)
{
    struct Case {
        json typed;
        const char *line;
        json used;  // the reply's `used`; null for no such field
    } cases[] = {
        {{{"type", "wheel"}, {"box", 1}, {"x", 24}, {"y", 60}, {"dx", 0}, {"dy", 1}}, ":mousewheel 24 60 0 1", nullptr},
        {{{"type", "wheel"}, {"box", 1}, {"x", 24}, {"y", 60}, {"dx", 0}, {"dy", -0.5}, {"mods", 8}},
         ":mousewheel 24 60 0 -0.5 8", nullptr},
        {{{"type", "key"}, {"box", 1}, {"key", "ArrowLeft"}}, ":key left", true},
        {{{"type", "key"}, {"box", 1}, {"key", "Tab"}, {"mods", 2}}, ":key tab 2", true},
        {{{"type", "key"}, {"box", 1}, {"key", "a"}}, ":key a", false},
        {{{"type", "key"}, {"box", 1}, {"key", "left"}, {"mods", 4}}, ":key left 4", false},
    };
    auto heard = [](const json &request, const char *line) {
        Served s;
        s.from_a({{"type", "line"}, {"text", "whichfilt 1"}});
        s.b.got.clear();
        if (line) {
            tavlin_run::run_line(s.session, line);
            s.hub.settle();
        } else {
            s.from_a(request);
        }
        std::pair<std::vector<std::string>, std::vector<json>> got{texts(s.b.of_type("event")), s.a.of_type("reply")};
        return got;
    };
    for (const Case &c : cases) {
        json request = c.typed;
        request["id"] = 5;
        auto [typed_events, typed_reply] = heard(request, nullptr);
        auto [line_events, line_reply] = heard(nullptr, c.line);
        EXPECT_EQ(typed_events, line_events) << c.line;
        ASSERT_EQ(typed_reply.size(), 1u) << c.line;
        EXPECT_EQ(typed_reply[0]["id"], 5);
        EXPECT_EQ(typed_reply[0].contains("used") ? typed_reply[0]["used"] : json(nullptr), c.used) << c.line;
        // What the box uses it answers with the sections and the list.
        EXPECT_EQ(typed_events.empty(), c.used == false) << c.line;
    }

    // A box that takes no keys: the console says so, and the key is the page's.
    Served s;
    s.from_a({{"type", "line"}, {"text", ":new biquads~ 1"}});
    s.a.got.clear();
    s.from_a({{"type", "key"}, {"box", 2}, {"key", "left"}, {"id", 6}});
    ASSERT_EQ(s.a.of_type("reply").size(), 1u);
    EXPECT_EQ(s.a.of_type("reply")[0]["used"], false);
    std::vector<std::string> events = texts(s.a.of_type("event"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("no key"), std::string::npos) << events[0];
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

// A page that goes while it holds a press lets go of it as an up where it
// last dragged: every other page then sees what it would have seen had the
// page sent that up itself, and the box is not left dragging.
TEST(Hub, APageThatGoesMidDragReleasesItsPress)
{
    auto after = [](bool leaves) {
        Served s;
        for (auto [event, x] : {std::pair{"down", 24}, {"drag", 30}, {"drag", 64}})
            s.from_a({{"type", "mouse"}, {"box", 1}, {"event", event}, {"x", x}, {"y", 60}});
        s.b.got.clear();
        if (leaves)
            s.hub.leave(&s.a);
        else
            s.from_a({{"type", "mouse"}, {"box", 1}, {"event", "up"}, {"x", 64}, {"y", 60}});
        s.hub.receive(s.b, json({{"type", "mouse"}, {"box", 1}, {"event", "move"}, {"x", 200}, {"y", 100}}).dump());
        s.hub.receive(s.b, json({{"type", "mouse"}, {"box", 1}, {"event", "drag"}, {"x", 100}, {"y", 60}}).dump());
        std::vector<std::string> seen;
        for (const Message &m : s.b.got)
            seen.push_back(*m);
        return seen;
    };
    std::vector<std::string> released = after(false), dropped = after(true);
    ASSERT_FALSE(released.empty());
    EXPECT_EQ(dropped, released);
}

// The typed box requests reach the box they name, not the current one.
TEST(Hub, AMessageOrValueGoesToTheBoxNamed)
{
    Served s;
    s.from_a({{"type", "line"}, {"text", ":new tavlin~"}});
    s.b.got.clear();
    s.from_a({{"type", "message"}, {"box", 1}, {"selector", "params"}, {"atoms", "0"}});
    EXPECT_EQ(texts(s.b.of_type("event")),
              (std::vector<std::string>{"[1] out 6 int 0", "[1] out 4 float 16.", "[1] out 3 float 2.5",
                                        "[1] out 2 float 1.", "[1] out 1 float 40."}));
    s.from_a({{"type", "value"}, {"box", 1}, {"atoms", "1 0 5 1 0 0 500. 1. 2.5"}, {"id", 2}});
    s.from_a({{"type", "value"}, {"box", 2}, {"id", 3}});
    std::vector<json> replies = s.a.of_type("reply");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["text"], json::array({"[2] value 1 0 5 1 0 0 40. 1. 2.5"})) << "box 2 kept its own";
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

// An audition is answered to the page that asked and to nobody else: the
// reply carries the band's bandpass (the textbook constant-peak bandpass of
// the section's frequency and Q, worked out here), nothing leaves the box's
// outlets and nothing is printed; a section not in use is no band.
TEST(Hub, AnAuditionIsTheAskingPagesAlone)
{
    Served s;
    s.from_a({{"type", "line"}, {"text", ":dsp 48000"}});
    s.a.got.clear();
    s.b.got.clear();
    s.from_a({{"type", "audition"}, {"box", 1}, {"section", 1}, {"id", 3}});
    ASSERT_EQ(s.a.got.size(), 1u) << *s.a.got.front();
    json reply = json::parse(*s.a.got[0]);
    EXPECT_EQ(reply["type"], "reply");
    EXPECT_EQ(reply["id"], 3);
    EXPECT_EQ(reply["text"], json::array());
    ASSERT_TRUE(reply["band"].is_object()) << reply.dump();
    EXPECT_EQ(reply["band"]["section"], 1);
    // A new box's section 1 is at 60 Hz, Q 2.5.
    double w = 2 * 3.141592653589793 * 60 / 48000, al = std::sin(w) / 5;
    const double textbook[5] = {al / (1 + al), 0, -al / (1 + al), -2 * std::cos(w) / (1 + al), (1 - al) / (1 + al)};
    ASSERT_EQ(reply["band"]["list"].size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(reply["band"]["list"][i].get<double>(), textbook[i], 1e-12) << "coefficient " << i;
    EXPECT_TRUE(s.b.got.empty()) << "the other page heard " << *s.b.got.front();

    s.a.got.clear();
    s.from_a({{"type", "audition"}, {"box", 1}, {"section", 5}, {"id", 4}});
    ASSERT_EQ(s.a.got.size(), 1u);
    EXPECT_TRUE(json::parse(*s.a.got[0])["band"].is_null());
    EXPECT_TRUE(s.b.got.empty());
}

// A profile of many bad lines reaches the page's console as the first
// hundred warnings and one line counting the rest, not one event a line.
TEST(Hub, AnImportOfManyBadLinesSendsAHundredWarningsAndACount)
{
    InScratch scratch;
    Served s;
    std::string text = "Filter 1: ON PK Fc 1000 Hz Gain 2 dB Q 1\n";
    for (int i = 0; i < 300; ++i)
        text += "Filter: ON PA Fc 1 Hz\n";
    ASSERT_TRUE(pello::write_file("bad.txt", text));
    s.b.got.clear();
    s.from_a({{"type", "import"}, {"name", "bad.txt"}, {"id", 1}});
    ASSERT_EQ(s.a.of_type("error"), std::vector<json>{});
    std::vector<std::string> warnings;
    for (const std::string &t : texts(s.b.of_type("event")))
        if (t.rfind("warning ", 0) == 0)
            warnings.push_back(t);
    ASSERT_EQ(warnings.size(), 101u);
    EXPECT_NE(warnings[0].find("bad.txt:2: skipped: "), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[99].find("bad.txt:101: skipped: "), std::string::npos) << warnings[99];
    EXPECT_NE(warnings[100].find("bad.txt: 200 more warnings not shown, about lines 102 to 301"), std::string::npos)
        << warnings[100];
}
