// Reading a page's messages: what is refused, with the id kept for the
// error, and what the accepted ones carry.
#include <gtest/gtest.h>

#include "protocol.hpp"

using tavlin_serve::decode;
using tavlin_serve::Request;

// Each row is one raw message that must fail in three ways at once: decode returns false, gives an
// error text and leaves the right id. Many rows break a single rule, and some limits only show
// when read beside the accepted messages in the next test: section 24 is refused here, 23 is taken
// there.
TEST(Protocol, RefusesWhatIsNotARequest)
{
    // Adding a rule to decode means adding a row here, with the id column filled in whenever the
    // message is valid JSON that has an id.
    struct Case {
        const char *message;
        // The id as JSON text, not its value: 7 gives 7, the string a keeps its quotes, and an
        // array comes back whole. It is empty when the message has no id, and also when the text
        // does not parse, as in the unclosed hello that carries id 1.
        const char *id;  // as the error carries it
    } cases[] = {
        {"", ""},
        {"not json", ""},
        {"[1,2]", ""},
        {"\"hello\"", ""},
        {"{}", ""},
        {"{\"type\":3}", ""},
        {"{\"type\":\"nonsense\",\"id\":7}", "7"},
        {"{\"type\":\"mouse\",\"id\":\"a\",\"box\":1,\"event\":\"down\",\"x\":1}", "\"a\""},
        {"{\"type\":\"mouse\",\"box\":1,\"event\":\"press\",\"x\":1,\"y\":2}", ""},
        {"{\"type\":\"mouse\",\"box\":1,\"event\":\"down\",\"x\":\"1\",\"y\":2}", ""},
        {"{\"type\":\"mouse\",\"box\":1,\"event\":\"down\",\"x\":1e300,\"y\":2}", ""},
        {"{\"type\":\"mouse\",\"box\":1,\"event\":\"down\",\"x\":1,\"y\":2,\"mods\":-1}", ""},
        {"{\"type\":\"mouse\",\"box\":1,\"event\":\"down\",\"x\":1,\"y\":2,\"mods\":2.5}", ""},
        {"{\"type\":\"mouse\",\"box\":0,\"event\":\"down\",\"x\":1,\"y\":2}", ""},
        {"{\"type\":\"mouse\",\"box\":1.5,\"event\":\"down\",\"x\":1,\"y\":2}", ""},
        {"{\"type\":\"mouse\",\"box\":99999999999,\"event\":\"down\",\"x\":1,\"y\":2}", ""},
        {"{\"type\":\"wheel\",\"box\":1,\"x\":1,\"y\":2,\"dx\":0}", ""},
        {"{\"type\":\"wheel\",\"box\":1,\"x\":1,\"y\":2,\"dx\":0,\"dy\":1e4}", ""},
        {"{\"type\":\"wheel\",\"box\":1,\"x\":1,\"y\":2,\"dx\":0,\"dy\":1,\"mods\":\"alt\"}", ""},
        {"{\"type\":\"key\",\"id\":4,\"box\":1,\"key\":\"F5\"}", "4"},
        {"{\"type\":\"key\",\"box\":1,\"key\":\" \"}", ""},
        {"{\"type\":\"key\",\"box\":1,\"key\":\"\\u00e9\"}", ""},
        {"{\"type\":\"key\",\"box\":1,\"key\":3}", ""},
        {"{\"type\":\"key\",\"box\":1}", ""},
        {"{\"type\":\"line\",\"text\":[\"bang\"],\"id\":[1,{\"k\":null}]}", "[1,{\"k\":null}]"},
        {"{\"type\":\"attr\",\"box\":1,\"name\":\"\",\"value\":\"3\"}", ""},
        {"{\"type\":\"attr\",\"box\":1,\"name\":\"nfilters\",\"value\":3}", ""},
        {"{\"type\":\"resize\",\"box\":1,\"width\":-1,\"height\":10}", ""},
        {"{\"type\":\"resize\",\"box\":1,\"width\":100,\"height\":20000}", ""},
        {"{\"type\":\"current\"}", ""},
        {"{\"type\":\"save\",\"id\":2}", "2"},
        {"{\"type\":\"open\",\"name\":[\"a.json\"]}", ""},
        {"{\"type\":\"open\",\"name\":\"a.json\",\"replace\":1}", ""},
        {"{\"type\":\"exists\",\"id\":3}", "3"},
        {"{\"type\":\"preset\",\"action\":\"store\"}", ""},
        {"{\"type\":\"preset\",\"action\":\"recall\",\"slot\":1.5}", ""},
        {"{\"type\":\"preset\",\"action\":\"recall\",\"slot\":18446744073709551615}", ""},
        {"{\"type\":\"preset\",\"action\":\"interp\",\"from\":1,\"to\":2}", ""},
        {"{\"type\":\"preset\",\"action\":\"show\",\"slot\":1}", ""},
        {"{\"type\":\"message\",\"box\":1}", ""},
        {"{\"type\":\"message\",\"box\":1,\"selector\":\"\"}", ""},
        {"{\"type\":\"message\",\"box\":1,\"selector\":\"params\",\"atoms\":[1,2]}", ""},
        {"{\"type\":\"value\",\"box\":1,\"atoms\":3}", ""},
        {"{\"type\":\"value\"}", ""},
        {"{\"type\":\"audio\"}", ""},
        {"{\"type\":\"audio\",\"on\":1}", ""},
        {"{\"type\":\"audio\",\"on\":true,\"rate\":\"48000\"}", ""},
        {"{\"type\":\"audio\",\"on\":true,\"rate\":-1}", ""},
        {"{\"type\":\"audition\",\"x\":10}", ""},
        {"{\"type\":\"audition\",\"box\":1,\"x\":\"10\"}", ""},
        {"{\"type\":\"audition\",\"box\":1,\"x\":1e300}", ""},
        {"{\"type\":\"audition\",\"box\":1}", ""},
        {"{\"type\":\"audition\",\"box\":1,\"x\":10,\"section\":1}", ""},
        {"{\"type\":\"audition\",\"box\":1,\"section\":24}", ""},
        {"{\"type\":\"audition\",\"box\":1,\"section\":-1}", ""},
        {"{\"type\":\"audition\",\"box\":1,\"section\":1.5}", ""},
        {"{\"type\":\"hello\",\"id\":1", ""},
        {"{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],\"type\":\"hello\"}", ""},
    };
    for (const Case &c : cases) {
        // A new Request and error for each row, so that an id or error text left by the row before
        // cannot satisfy the checks.
        Request r;
        std::string error;
        // An exception out of decode would fail the test too, so text that is not JSON has to come
        // back as false.
        EXPECT_FALSE(decode(c.message, r, &error)) << c.message;
        // Only the presence of an error text is checked, so its wording can change freely.
        EXPECT_FALSE(error.empty()) << c.message;
        // Read after decode has failed: the id must be set even when a later field is refused. The
        // key message with id 4 names F5, which is not taken, and still yields 4.
        EXPECT_EQ(r.id, c.id) << c.message;
    }
}

// One Request is reused from message to message, so the order matters: several checks for a
// default value come after a message that set that field to something else.
TEST(Protocol, ReadsEachType)
{
    Request r;
    std::string error;
    // ASSERT rather than EXPECT, since the checks below would otherwise read whatever an earlier
    // decode left in r.
    ASSERT_TRUE(decode(R"({"type":"mouse","box":2,"event":"drag","x":10.5,"y":-3,"mods":6,"id":{"n":1}})", r, &error))
        << error;
    EXPECT_EQ(r.type, Request::Type::mouse);
    EXPECT_EQ(r.box, 2);
    EXPECT_EQ(r.event, pello::MouseEvent::drag);
    // Plain equality is enough for these doubles, because fractions such as 10.5 and -0.25 are
    // exact in binary.
    EXPECT_EQ(r.x, 10.5);
    EXPECT_EQ(r.y, -3);
    EXPECT_EQ(r.mods, 6);
    EXPECT_EQ(r.id, R"({"n":1})");

    // A leave needs no position, while the table above refuses a down that lacks y.
    ASSERT_TRUE(decode(R"({"type":"mouse","box":1,"event":"leave"})", r, &error)) << error;
    EXPECT_EQ(r.event, pello::MouseEvent::leave);
    // The drag before left 6 in this same r, so an absent mods has to be written back to 0.
    EXPECT_EQ(r.mods, 0);

    ASSERT_TRUE(decode(R"({"type":"wheel","box":3,"x":20,"y":40.5,"dx":0,"dy":-0.25,"mods":8})", r, &error)) << error;
    EXPECT_EQ(r.type, Request::Type::wheel);
    EXPECT_EQ(r.box, 3);
    EXPECT_EQ(r.x, 20);
    EXPECT_EQ(r.y, 40.5);
    EXPECT_EQ(r.dx, 0);
    EXPECT_EQ(r.dy, -0.25);
    EXPECT_EQ(r.mods, 8);

    // The browser's names are the host's, in any case.
    struct Named {
        const char *message;
        // An arrow has no character, so it expects 0; the other three carry the same number as
        // code and character.
        long code, character, mods;
    } keys[] = {
        {R"({"type":"key","box":1,"key":"ArrowLeft"})", KEY_LEFT, 0, 0},
        {R"({"type":"key","box":1,"key":"Tab","mods":2})", KEY_TAB, KEY_TAB, 2},
        {R"({"type":"key","box":1,"key":"space"})", ' ', ' ', 0},
        {R"({"type":"key","box":1,"key":"[","mods":8})", '[', '[', 8},
    };
    for (const Named &k : keys) {
        // Without this reset, the type check could pass from the second key on with what the row
        // before left.
        r = Request{};
        ASSERT_TRUE(decode(k.message, r, &error)) << error;
        EXPECT_EQ(r.type, Request::Type::key);
        EXPECT_EQ(r.key.code, k.code) << k.message;
        EXPECT_EQ(r.key.character, k.character) << k.message;
        EXPECT_EQ(r.mods, k.mods) << k.message;
    }

    ASSERT_TRUE(decode(R"({"type":"attr","box":1,"name":"nfilters","value":"3"})", r, &error)) << error;
    EXPECT_EQ(r.type, Request::Type::attr);
    // The text field is shared: an attribute's name here, a typed line or a file's name further
    // down.
    EXPECT_EQ(r.text, "nfilters");
    // The value stays text even when it looks like a number; an unquoted 3 is refused above.
    EXPECT_EQ(r.value, "3");
    EXPECT_TRUE(r.id.empty());

    ASSERT_TRUE(decode(R"({"type":"resize","box":1,"width":300,"height":150.5})", r, &error)) << error;
    EXPECT_EQ(r.width, 300);
    EXPECT_EQ(r.height, 150.5);

    ASSERT_TRUE(decode(R"({"type":"line","text":"5: 1000."})", r, &error)) << error;
    EXPECT_EQ(r.text, "5: 1000.");

    // A file's name is taken whole, blanks at its ends included.
    ASSERT_TRUE(decode(R"({"type":"export","name":" my eq.txt"})", r, &error)) << error;
    // The page's word is export, but that is a C++ keyword, so the enumerator has a longer name.
    EXPECT_EQ(r.type, Request::Type::export_profile);
    EXPECT_EQ(r.text, " my eq.txt");
    ASSERT_TRUE(decode(R"({"type":"exists","name":"eq.json"})", r, &error)) << error;
    EXPECT_EQ(r.type, Request::Type::exists);
    EXPECT_EQ(r.text, "eq.json");
    // Open adds the file's boxes unless told to replace the session's.
    ASSERT_TRUE(decode(R"({"type":"open","name":"eq.json"})", r, &error)) << error;
    EXPECT_FALSE(r.replace);
    ASSERT_TRUE(decode(R"({"type":"open","name":"eq.json","replace":true})", r, &error)) << error;
    EXPECT_EQ(r.type, Request::Type::open);
    EXPECT_TRUE(r.replace);

    // Slots to interpolate between may be negative, and position is required: the table refuses
    // the same action without it.
    ASSERT_TRUE(decode(R"({"type":"preset","action":"interp","from":-3,"to":7,"position":0.25})", r, &error))
        << error;
    EXPECT_EQ(r.type, Request::Type::preset);
    EXPECT_EQ(r.preset, Request::Preset::interp);
    EXPECT_EQ(r.from, -3);
    EXPECT_EQ(r.to, 7);
    EXPECT_EQ(r.position, 0.25);

    ASSERT_TRUE(decode(R"({"type":"undo","id":4})", r, &error)) << error;
    EXPECT_EQ(r.type, Request::Type::undo);
    ASSERT_TRUE(decode(R"({"type":"redo"})", r, &error)) << error;
    EXPECT_EQ(r.type, Request::Type::redo);

    ASSERT_TRUE(decode(R"({"type":"audio","on":true,"rate":48000})", r, &error)) << error;
    EXPECT_TRUE(r.on);
    EXPECT_EQ(r.rate, 48000.0);
    ASSERT_TRUE(decode(R"({"type":"audio","on":true})", r, &error)) << error;
    // The message before set 48000, so this shows the old rate is dropped; an empty optional keeps
    // "no rate given" apart from any number.
    EXPECT_FALSE(r.rate.has_value());
    ASSERT_TRUE(decode(R"({"type":"audio","on":false})", r, &error)) << error;
    EXPECT_FALSE(r.on);

    ASSERT_TRUE(decode(R"({"type":"audition","box":3,"x":120.5})", r, &error)) << error;
    EXPECT_EQ(r.type, Request::Type::audition);
    EXPECT_EQ(r.box, 3);
    // An audition carries either x or a section; both together, or neither, are refused above.
    // Here -1 marks that no section was given, and a page cannot send it, since the table refuses
    // -1 too.
    EXPECT_EQ(r.section, -1);
    EXPECT_EQ(r.x, 120.5);
    // 23 is the highest section taken.
    ASSERT_TRUE(decode(R"({"type":"audition","box":3,"section":23})", r, &error)) << error;
    EXPECT_EQ(r.section, 23);
}
