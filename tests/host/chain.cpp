// The audio chain and patch cords, through two small box classes of a
// module linked into the tests: a delay line with a gain, and a ramp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pello/host.hpp"
#include "support.hpp"

#include <unistd.h>

namespace {

// These two sizes fix the arrays inside t_delay, and delay_new clamps its arguments to them, so
// the loops that index proxy, out and history by channel or position stay in bounds.
constexpr long max_channels = 4;
constexpr long max_delay = 256;

// Each entry is a copy of the name, so the log can still be compared after the box that wrote it
// has been freed. A routine adds one entry per vector, so two vectors through three boxes leave
// six names.
std::vector<std::string> performed;  // box names, in the order their routines ran
std::vector<std::vector<short>> counts;  // what each "dsp64" was told
// Written by delay_perform only: one entry per vector and box, holding the vector length that the
// routine was given.
std::vector<long> frames_seen;

// hostdelay~ CHANNELS DELAY [NAME]: each outlet is its inlet DELAY samples
// late, times the gain ("gain G", 1 at first).
struct t_delay {
    // Must stay the first member: the perform routine gets a t_object pointer and casts it
    // straight to t_delay, which holds only while the box header sits at offset 0.
    t_box box;
    // Slot 0 is not filled, because the box itself is its first inlet; slots 1 to channels - 1
    // hold the proxies that delay_free gives back.
    t_object *proxy[max_channels];
    int32_t cell;
    t_outlet *out[max_channels];
    long channels;
    long delay;
    // Next slot to read and then overwrite in history. It is shared by all channels and runs from
    // 0 to delay - 1, staying 0 when delay is 0.
    long pos;
    double gain;
    t_symbol *name;
    // One ring per channel, of which only the first `delay` slots are used: the position wraps at
    // delay, not at max_delay.
    double history[max_channels][max_delay];
};

// hostramp~ SCALE [GAIN]: one signal outlet carrying SCALE x 1, 2, 3, ...
// (counted from when audio started); on "dsp64" it sends "gain GAIN" out
// of its message outlet when GAIN is given.
struct t_ramp {
    // First member for the same reason as in t_delay: ramp_perform casts the object pointer back
    // to the whole struct.
    t_box box;
    t_outlet *message;
    t_outlet *signal;
    double scale;
    // The last multiple sent out. It carries over from one vector to the next and goes back to 0
    // on each "dsp64", which is why a rebuilt chain hears the ramp from 1 again.
    double count;
    double gain;
    // Kept apart from gain so that an explicit gain of 0 can still be sent; gain alone could not
    // tell that from a missing argument.
    bool send_gain;
};

t_class *delay_class;
t_class *ramp_class;

void *delay_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_delay *>(object_alloc(delay_class));
    jbox_new(&x->box, 0, 0, nullptr);
    // Missing arguments mean one channel and no delay, and numbers out of range are pulled in: "9
    // 500" would give 4 channels and 256 samples.
    x->channels = ac > 0 ? std::clamp<long>(static_cast<long>(atom_getlong(av)), 1, max_channels) : 1;
    x->delay = ac > 1 ? std::clamp<long>(static_cast<long>(atom_getlong(av + 1)), 0, max_delay) : 0;
    // Without a third argument the box logs itself as "delay", which is the name the test of cords
    // changing under running audio looks for.
    x->name = ac > 2 ? atom_getsym(av + 2) : gensym("delay");
    x->gain = 1.0;
    // Extra inlets are made from the right to the left, and inlet 0 needs no proxy. Three channels
    // make proxies 2 and 1; one channel makes none.
    for (long i = x->channels - 1; i >= 1; --i)
        x->proxy[i] = proxy_new(&x->box.ob, i, &x->cell);
    // Tells the host how many signal inlets the box has. This count is what a caller's input
    // channels are later checked against.
    z_jbox_dsp_setup(&x->box, x->channels);
    // Outlets are also made right to left, since the one made last becomes outlet 0. Counting down
    // therefore lets out[i] line up with outlet i.
    for (long i = x->channels - 1; i >= 0; --i)
        x->out[i] = signalout(&x->box.ob);
    jbox_ready(&x->box);
    return x;
}

void delay_free(t_delay *x)
{
    // The audio side is taken down first, while the proxies and the box are still whole; jbox_free
    // comes last because the steps before it still need the box.
    z_jbox_dsp_free(&x->box);
    for (long i = 1; i < x->channels; ++i)
        freeobject(x->proxy[i]);
    jbox_free(&x->box);
}

// The gain is applied as samples leave the ring, not as they enter, so a change also affects
// samples that are already waiting in history.
void delay_gain(t_delay *x, double g) { x->gain = g; }

// Reads each channel's oldest sample, replaces it with the new one and steps the ring on. With a
// delay of 3 and a gain of 1, the input 1, 2, 3, 4, 5 comes out as 0, 0, 0, 1, 2. The position is
// kept in the box, so the delay carries on across vectors of any length.
void delay_perform(t_object *ob, t_object *, double **ins, long numins, double **outs, long numouts, long frames,
                   long, void *)
{
    auto *x = reinterpret_cast<t_delay *>(ob);
    performed.push_back(x->name->name);
    frames_seen.push_back(frames);
    // Every channel has to start from the same slot. If channel 1 went on from where channel 0
    // stopped, it would read its ring at the wrong place whenever frames is not a multiple of
    // delay.
    long start = x->pos;
    for (long c = 0; c < std::min(numins, numouts); ++c) {
        long pos = start;
        for (long k = 0; k < frames; ++k) {
            // Copied before the output is written, so the result is the same even if a channel's
            // input and output share one buffer.
            double in = ins[c][k];
            // Without a delay there is no ring to step through, and the modulo below would divide
            // by zero.
            if (x->delay == 0) {
                outs[c][k] = x->gain * in;
                continue;
            }
            // The read must come before the write to the same slot: that slot holds the sample
            // from exactly `delay` steps ago. The other order would send the input straight
            // through.
            outs[c][k] = x->gain * x->history[c][pos];
            x->history[c][pos] = in;
            pos = (pos + 1) % x->delay;
        }
        // All channels finish at the same slot, so storing it once per channel gives the same
        // value each time. With a delay of 100 and vectors of 64, it goes from 0 to 64 and then to
        // 28.
        x->pos = pos;
    }
}

// Prepares the box for a newly built chain by clearing the position and the rings. The gain is
// deliberately left as it is: a "gain" sent before audio starts, or by another box's "dsp64", must
// still hold when the first vector runs.
void delay_dsp64(t_delay *x, t_object *chain, short *count, double, long, long)
{
    // The array has one flag per signal inlet followed by one per signal outlet, hence twice the
    // channels. It is copied here, so the record does not depend on the host's array.
    counts.emplace_back(count, count + 2 * x->channels);
    x->pos = 0;
    for (auto &channel : x->history)
        std::fill(std::begin(channel), std::end(channel), 0.0);
    dsp_add64(chain, &x->box.ob, &delay_perform, 0, nullptr);
}

void *ramp_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_ramp *>(object_alloc(ramp_class));
    jbox_new(&x->box, 0, 0, nullptr);
    // A bare "hostramp~" counts 1, 2, 3 and sends no gain; "1. 0.25" counts the same way and also
    // sends "gain 0.25".
    x->scale = ac > 0 ? atom_getfloat(av) : 1.0;
    x->send_gain = ac > 1;
    x->gain = ac > 1 ? atom_getfloat(av + 1) : 0.0;
    z_jbox_dsp_setup(&x->box, 0);
    // The signal outlet is made first and so ends up on the right: cords use outlet 1 for the
    // signal and outlet 0 for messages. Swapping these two lines would break every cord in the
    // tests.
    x->signal = signalout(&x->box.ob);
    x->message = listout(&x->box.ob);
    jbox_ready(&x->box);
    return x;
}

void ramp_free(t_ramp *x)
{
    z_jbox_dsp_free(&x->box);
    jbox_free(&x->box);
}

// Fills the only signal outlet. The count is raised before it is used, so the first sample is
// scale x 1 and not 0.
void ramp_perform(t_object *ob, t_object *, double **, long, double **outs, long, long frames, long, void *)
{
    auto *x = reinterpret_cast<t_ramp *>(ob);
    performed.push_back("ramp");
    for (long k = 0; k < frames; ++k)
        outs[0][k] = x->scale * ++x->count;
}

void ramp_dsp64(t_ramp *x, t_object *chain, short *count, double, long, long)
{
    // One flag is all there is to copy, as this box has no signal inlets and one signal outlet.
    counts.emplace_back(count, count + 1);
    x->count = 0;
    // The message goes out while the chain is still being built, so a connected delay has its new
    // gain before any perform routine runs.
    if (x->send_gain) {
        t_atom a{};
        atom_setfloat(&a, x->gain);
        outlet_list(x->message, gensym("gain"), 1, &a);
    }
    dsp_add64(chain, &x->box.ob, &ramp_perform, 0, nullptr);
}

// Entry point of the module, which fills in both class pointers. The constructors pass these
// pointers to object_alloc, so this has to run before the first box is made.
void chain_main(void *)
{
    delay_class = class_new("hostdelay~", to_method(&delay_new), to_method(&delay_free), sizeof(t_delay), nullptr,
                            ARG_MESSAGE, 0);
    jbox_initclass(delay_class, 0);
    class_dspinitjbox(delay_class);
    class_addmethod(delay_class, to_method(&delay_dsp64), "dsp64", ARG_PRIVATE, 0);
    class_addmethod(delay_class, to_method(&delay_gain), "gain", ARG_FLOAT, 0);
    class_register(gensym("box"), delay_class);

    ramp_class = class_new("hostramp~", to_method(&ramp_new), to_method(&ramp_free), sizeof(t_ramp), nullptr,
                           ARG_MESSAGE, 0);
    jbox_initclass(ramp_class, 0);
    class_dspinitjbox(ramp_class);
    class_addmethod(ramp_class, to_method(&ramp_dsp64), "dsp64", ARG_PRIVATE, 0);
    class_register(gensym("box"), ramp_class);
}

void define_chain_classes()
{
    // The class pointer doubles as a flag: the module is registered by the first test that needs
    // it and not again in the same process.
    if (!delay_class)
        pello::register_static_module("hostchain", &chain_main);
    test_class("hostquiet", sizeof(t_object), nullptr);  // no audio, one inlet, no outlets
    // The logs are global and outlive a test, so each test starts by emptying them; otherwise its
    // comparisons would include boxes from earlier tests.
    performed.clear();
    counts.clear();
    frames_seen.clear();
}

// 1, 2, 3, ... n.
std::vector<double> ramp(size_t n, double scale = 1.0)
{
    // Uses the same product as ramp_perform, so tests can compare whole vectors for exact
    // equality.
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = scale * static_cast<double>(i + 1);
    return v;
}

std::vector<double> silence(size_t n) { return std::vector<double>(n, 0.0); }

// Runs the chain over `frames` samples of silence into `box` and returns
// its first outlet.
std::vector<double> listen(const TestBox &box, size_t frames)
{
    // One silent channel per signal inlet, because render refuses any other number of channels.
    std::vector<std::vector<double>> ins(static_cast<size_t>(pello::signal_inlets(box.ob())), silence(frames));
    std::string error;
    auto outs = pello::render(box.ob(), 48000, ins, &error);
    // A fatal assertion cannot be used in a function that returns a value. On failure this records
    // the error and returns an empty vector, which the caller's comparison then rejects too.
    EXPECT_TRUE(outs) << error;
    return outs && !outs->empty() ? outs->front() : std::vector<double>{};
}

// Puts the global audio state back at the end of a test, also when a failed assertion leaves it
// early. The tests declare it before their boxes, so it is destroyed after them: the boxes are
// freed first, then audio stops and the vector size returns to 64.
struct Restore {
    ~Restore()
    {
        pello::stop_audio();
        pello::set_vector_size(64);
    }
};

}  // namespace

// A delay line is the simplest box whose output shows whether the host
// keeps the samples in order across vector boundaries and cuts a last part
// vector right.
TEST(Chain, ADelayedSignalComesOutWholeAcrossVectors)
{
    define_chain_classes();
    Restore restore;
    struct Case {
        long vector;
        long delay;
        size_t frames;
    };
    // The cases cover no delay, a delay longer than a vector, single-sample vectors, a vector far
    // longer than the input, and a delay equal to the vector. Some lengths, such as 200 or 33, end
    // partway through a vector.
    const Case cases[] = {
        {64, 0, 256}, {64, 1, 200}, {64, 100, 1000}, {1, 3, 10}, {8192, 5, 100}, {16, 16, 33},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("vector " + std::to_string(c.vector) + " delay " + std::to_string(c.delay));
        ASSERT_TRUE(pello::set_vector_size(c.vector));
        TestBox box("hostdelay~", "2 " + std::to_string(c.delay));
        ASSERT_TRUE(box.send("gain 0.5"));
        // The channels carry different signals, so swapped channels or a shared ring would show
        // up.
        std::vector<std::vector<double>> ins = {ramp(c.frames), ramp(c.frames, -3.0)};
        // The log is emptied for each case, since the classes are set up only once, before the
        // loop.
        frames_seen.clear();
        std::string error;
        auto outs = pello::render(box.ob(), 44100, ins, &error);
        ASSERT_TRUE(outs) << error;
        ASSERT_EQ(outs->size(), 2u);
        for (size_t ch = 0; ch < 2; ++ch) {
            ASSERT_EQ((*outs)[ch].size(), c.frames);
            for (size_t k = 0; k < c.frames; ++k) {
                // Exact comparison is sound here, as these are small whole numbers times 0.5. With
                // a delay of 100, samples 0 to 99 are silent and sample 100 is 0.5 x the first
                // input.
                double want = k < static_cast<size_t>(c.delay) ? 0.0 : 0.5 * ins[ch][k - c.delay];
                ASSERT_EQ((*outs)[ch][k], want) << "channel " << ch << " sample " << k;
            }
        }
        // Whole vectors only, as many as cover the input.
        size_t vectors = (c.frames + c.vector - 1) / c.vector;
        // The box sees full vectors even at the end: 200 samples in vectors of 64 take (200 + 63)
        // / 64 = 4 calls of 64 frames, and render trims the surplus 56 samples from its result.
        EXPECT_EQ(frames_seen, std::vector<long>(vectors, c.vector));
    }
}

// Made downstream first, so that creation order and running order differ:
// a box that ran before its source would hear the last vector's samples.
TEST(Chain, BoxesRunAfterTheBoxesThatFeedThem)
{
    define_chain_classes();
    Restore restore;
    TestBox last("hostdelay~", "1 0 last");
    TestBox middle("hostdelay~", "1 0 middle");
    TestBox source("hostramp~");
    ASSERT_TRUE(pello::connect(middle.ob(), 0, last.ob(), 0));
    ASSERT_TRUE(pello::connect(source.ob(), 1, middle.ob(), 0));
    // 128 samples are two vectors of 64, so the order below is seen twice. With no delay on the
    // way, the ramp must arrive unchanged.
    EXPECT_EQ(listen(last, 128), ramp(128));
    EXPECT_EQ(performed, (std::vector<std::string>{"ramp", "middle", "last", "ramp", "middle", "last"}));
}

// Scales 1, 10 and 100 keep the three contributions apart: sample k must be 111 x (k + 1), and a
// lost or doubled source would change the sum. The connection flags count cords only, so inlet 1
// reports 0 although the caller hands it a channel.
TEST(Chain, CordsIntoOneInletAreSummedAndAnUnconnectedInletIsSilent)
{
    define_chain_classes();
    Restore restore;
    TestBox sum("hostdelay~", "2 0");
    TestBox ones("hostramp~", "1.");
    TestBox tens("hostramp~", "10.");
    ASSERT_TRUE(pello::connect(ones.ob(), 1, sum.ob(), 0));
    ASSERT_TRUE(pello::connect(tens.ob(), 1, sum.ob(), 0));
    // The input handed to the box adds to its cords.
    std::vector<std::vector<double>> ins = {ramp(300, 100.0), silence(300)};
    std::string error;
    auto outs = pello::render(sum.ob(), 48000, ins, &error);
    ASSERT_TRUE(outs) << error;
    EXPECT_EQ((*outs)[0], ramp(300, 111.0));
    EXPECT_EQ((*outs)[1], silence(300));
    // Each dsp64 hears which of its inlets and outlets have cords, sources
    // first.
    EXPECT_EQ(counts, (std::vector<std::vector<short>>{{1}, {1}, {1, 0, 0, 0}}));
}

TEST(Chain, WhatABoxSendsAsItHearsTheRateArrivesBeforeTheFirstVector)
{
    define_chain_classes();
    Restore restore;
    TestBox source("hostramp~", "1. 0.25");
    TestBox box("hostdelay~", "1 0");
    // Both cords end at the same inlet, one carrying messages and the other the signal.
    ASSERT_TRUE(pello::connect(source.ob(), 0, box.ob(), 0));  // "gain 0.25"
    ASSERT_TRUE(pello::connect(source.ob(), 1, box.ob(), 0));
    EXPECT_EQ(listen(box, 64), ramp(64, 0.25));
}

TEST(Chain, ACordOrABoxThatComesOrGoesWhileAudioRunsCountsFromTheNextVector)
{
    define_chain_classes();
    Restore restore;
    TestBox box("hostdelay~", "1 0");
    auto source = std::make_unique<TestBox>("hostramp~");
    // Audio is started once and then run one vector at a time, so the cords can change between
    // vectors without a restart by the caller.
    pello::start_audio(48000);
    std::vector<double> in = silence(64), out(64);
    const double *ins[] = {in.data()};
    double *outs[] = {out.data()};
    std::string error;
    ASSERT_TRUE(pello::run_audio(box.ob(), ins, outs, 64, &error)) << error;
    EXPECT_EQ(out, silence(64));
    ASSERT_TRUE(pello::connect(source->ob(), 1, box.ob(), 0));
    ASSERT_TRUE(pello::run_audio(box.ob(), ins, outs, 64, &error)) << error;
    EXPECT_EQ(out, ramp(64));  // the chain was built again: the ramp starts over
    ASSERT_TRUE(pello::disconnect(source->ob(), 1, box.ob(), 0));
    ASSERT_TRUE(pello::run_audio(box.ob(), ins, outs, 64, &error)) << error;
    EXPECT_EQ(out, silence(64));
    // A freed source leaves the chain before the next vector runs.
    ASSERT_TRUE(pello::connect(source->ob(), 1, box.ob(), 0));
    ASSERT_TRUE(pello::run_audio(box.ob(), ins, outs, 64, &error)) << error;
    // Frees the box while its cord is still in place. The log is then cleared so that it shows
    // only who runs in the vector after that.
    source.reset();
    performed.clear();
    ASSERT_TRUE(pello::run_audio(box.ob(), ins, outs, 64, &error)) << error;
    EXPECT_EQ(out, silence(64));
    EXPECT_EQ(performed, std::vector<std::string>{"delay"});
}

// Neither box of the loop can run after its source, so both are left out, with one error for each
// of the two. A box outside the loop runs as usual, and the output of the loop is silence even
// though the input is a ramp.
TEST(Chain, BoxesInALoopOfSignalCordsAreLeftOutWithAnError)
{
    define_chain_classes();
    Restore restore;
    TestBox a("hostdelay~", "1 0 a");
    TestBox b("hostdelay~", "1 0 b");
    TestBox free_box("hostdelay~", "1 0 free");
    ASSERT_TRUE(pello::connect(a.ob(), 0, b.ob(), 0));
    ASSERT_TRUE(pello::connect(b.ob(), 0, a.ob(), 0));
    Events events;
    std::vector<std::vector<double>> ins = {ramp(64)};
    auto outs = pello::render(a.ob(), 48000, ins);
    ASSERT_TRUE(outs);
    EXPECT_EQ((*outs)[0], silence(64));
    EXPECT_EQ(events.of(pello::Event::Kind::error).size(), 2u);
    EXPECT_EQ(performed, std::vector<std::string>{"free"});
    EXPECT_EQ(counts.size(), 3u);  // every box heard the rate
}

// Each refusal has its own message, and none of them leaves audio running. Vector sizes outside 1
// to 8192 are turned down and the current size stays in force.
TEST(Chain, RunningRefusesWhatDoesNotFitTheBox)
{
    define_chain_classes();
    Restore restore;
    TestBox stereo("hostdelay~", "2 0");
    TestBox plain("hostquiet");
    std::string error;
    std::vector<std::vector<double>> one = {ramp(10)};
    std::vector<std::vector<double>> uneven = {ramp(10), ramp(11)};
    EXPECT_FALSE(pello::render(stereo.ob(), 48000, one, &error));
    EXPECT_EQ(error, "the box has 2 signal inlets and 2 signal outlets, not 1 and 2");
    EXPECT_FALSE(pello::render(stereo.ob(), 48000, uneven, &error));
    EXPECT_EQ(error, "the input channels differ in length");
    EXPECT_FALSE(pello::render(stereo.ob(), NAN, one, &error));
    EXPECT_FALSE(pello::render(plain.ob(), 48000, {}, &error));
    EXPECT_EQ(error, "the box takes no part in audio");
    EXPECT_FALSE(pello::audio_running());
    // C++ has no arrays of length zero, so this holds one unused slot and the span over it is
    // given a length of 0.
    double *none[1] = {};
    EXPECT_FALSE(pello::run_audio(stereo.ob(), {}, std::span<double *const>(none, 0), 64, &error));
    EXPECT_EQ(error, "audio is not running");
    EXPECT_FALSE(pello::set_vector_size(0));
    EXPECT_FALSE(pello::set_vector_size(8193));
    EXPECT_EQ(pello::get_vector_size(), 64);
}

// ---- cords --------------------------------------------------------------------------

TEST(Cords, ConnectAndDisconnectCheckBothEnds)
{
    define_chain_classes();
    TestBox source("hostramp~");     // outlet 0 messages, outlet 1 signal
    TestBox stereo("hostdelay~", "2 0");  // inlets 0 and 1 take signals
    TestBox probe("hostquiet");
    t_object *s = source.ob(), *d = stereo.ob(), *p = probe.ob();
    struct Case {
        t_object *from;
        long outlet;
        t_object *to;
        long inlet;
        const char *error;  // null: it connects
    };
    // The rows depend on their order: the second repeats the cord that the first has just made.
    // Inlet and outlet numbers are checked as well as the kind of inlet, so a signal outlet may
    // not go into a box without signal inlets while a message outlet may.
    const Case cases[] = {
        {s, 1, d, 1, nullptr},
        {s, 1, d, 1, "connect: outlet 1 is connected to that inlet already"},
        {s, 0, p, 0, nullptr},
        {s, 2, d, 0, "hostramp~: no outlet 2"},
        {s, -1, d, 0, "hostramp~: no outlet -1"},
        {s, 0, d, 2, "hostdelay~: no inlet 2"},
        {s, 1, p, 0, "hostquiet: inlet 0 takes no signal"},
        {s, 0, nullptr, 0, "a cord joins two boxes"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(pello::connect(c.from, c.outlet, c.to, c.inlet, &error), c.error == nullptr);
        EXPECT_EQ(error, c.error ? c.error : "");
    }
    // Cords are listed by outlet and not by when they were made: the one from outlet 1 was
    // connected first but comes second.
    EXPECT_EQ(pello::cords(s), (std::vector<pello::Cord>{{s, 0, p, 0}, {s, 1, d, 1}}));
    std::string error;
    EXPECT_TRUE(pello::disconnect(s, 1, d, 1, &error));
    EXPECT_FALSE(pello::disconnect(s, 1, d, 1, &error));
    EXPECT_EQ(error, "disconnect: outlet 1 is not connected to that inlet");
    // An outlet that does not exist is reported as such, rather than as a missing cord.
    EXPECT_FALSE(pello::disconnect(s, 5, d, 1, &error));
    EXPECT_EQ(error, "hostramp~: no outlet 5");
    EXPECT_EQ(pello::cords(s), (std::vector<pello::Cord>{{s, 0, p, 0}}));
}

// What a view needs to place a cord's ends: the count of each side, which
// is one past the highest end a cord may take there.
TEST(Cords, InletAndOutletCountsAreThoseACordMayReach)
{
    define_chain_classes();
    TestBox source("hostramp~");          // two outlets, one inlet
    TestBox triple("hostdelay~", "3 0");  // three of each
    TestBox probe("hostquiet");           // one inlet, no outlet
    struct Case {
        TestBox &box;
        long inlets, outlets;
    };
    // The first row also joins the source's message outlet to its own inlet, which is allowed.
    const Case cases[] = {{source, 1, 2}, {triple, 3, 3}, {probe, 1, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(pello::inlet_count(c.box.ob()), c.inlets);
        EXPECT_EQ(pello::outlet_count(c.box.ob()), c.outlets);
        EXPECT_TRUE(pello::connect(source.ob(), 0, c.box.ob(), c.inlets - 1));
        EXPECT_FALSE(pello::connect(source.ob(), 0, c.box.ob(), c.inlets));
        if (c.outlets > 0) {
            EXPECT_FALSE(pello::connect(c.box.ob(), c.outlets, probe.ob(), 0));
        }
    }
    EXPECT_EQ(pello::inlet_count(nullptr), 0);
    EXPECT_EQ(pello::outlet_count(nullptr), 0);
}

TEST(Cords, AFreedBoxTakesItsCordsAlong)
{
    define_chain_classes();
    TestBox source("hostramp~");
    {
        // The inner block ends the box's life while the source lives on, so the source's own list
        // shows whether the cord went too.
        TestBox gone("hostdelay~", "1 0");
        ASSERT_TRUE(pello::connect(source.ob(), 1, gone.ob(), 0));
    }
    EXPECT_TRUE(pello::cords(source.ob()).empty());
}

// ---- cords in patcher files ------------------------------------------------------------

namespace {

// A path that no other test uses: the process id separates test runs going on at the same time,
// and the counter separates files within one run. The file is removed when the object goes out of
// scope, also after a failed assertion.
struct TempFile {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("tavlin-chain-" + std::to_string(getpid()) + "-" + std::to_string(++count) + ".json"))
                           .string();
    ~TempFile() { std::filesystem::remove(path); }
    static inline int count = 0;
};

void write_text(const std::string &path, const std::string &text)
{
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and can be opened right after.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(Cords, APatcherFileKeepsTheCordsBetweenItsBoxes)
{
    define_chain_classes();
    TestBox outside("hostdelay~", "1 0");
    TestBox source("hostramp~", "1. 0.5");
    TestBox box("hostdelay~", "2 0");
    ASSERT_TRUE(pello::connect(source.ob(), 1, box.ob(), 1));
    ASSERT_TRUE(pello::connect(source.ob(), 0, box.ob(), 0));
    ASSERT_TRUE(pello::connect(box.ob(), 0, outside.ob(), 0));  // leaves the saved boxes: not saved
    TempFile file;
    t_object *saved[] = {source.ob(), box.ob()};
    std::string error;
    ASSERT_TRUE(pello::save_patcher(file.path, saved, &error)) << error;
    auto opened = pello::open_patcher(file.path, {}, &error);
    ASSERT_TRUE(opened) << error;
    ASSERT_EQ(opened->size(), 2u);
    // Boxes come back in the order they were saved in, which is how the copies can be told apart.
    // They are new objects, and the originals still exist beside them.
    t_object *s = (*opened)[0], *b = (*opened)[1];
    EXPECT_EQ(pello::cords(s), (std::vector<pello::Cord>{{s, 0, b, 0}, {s, 1, b, 1}}));
    EXPECT_TRUE(pello::cords(b).empty());
    // The opened boxes belong to the caller and have no TestBox to free them.
    for (t_object *o : *opened)
        pello::free_box(o);
}

TEST(Cords, ACordToAnOutletOrInletThatIsNotThereRefusesTheFile)
{
    define_chain_classes();
    struct Case {
        const char *cord;
        const char *error;  // after "PATH:4: "
    };
    // A cord reads as source box, outlet, target box, inlet, with boxes counted from 1 and their
    // ends from 0. An empty dictionary gives the delay its default single channel, so inlet 1 does
    // not exist.
    const Case cases[] = {
        {"[1, 2, 2, 0]", "hostramp~: no outlet 2"},
        {"[1, 1, 2, 1]", "hostdelay~: no inlet 1"},
        {"[1, 0, 2, 0],\n  [1, 0, 2, 0]", "connect: outlet 0 is connected to that inlet already"},
    };
    for (const Case &c : cases) {
        TempFile file;
        write_text(file.path, std::string(R"({"version": 1, "boxes": [
 {"class": "hostramp~", "dictionary": {}},
 {"class": "hostdelay~", "dictionary": {}}], "cords": [
  )") + c.cord + "]}");
        Events events;
        std::string error;
        EXPECT_FALSE(pello::open_patcher(file.path, {}, &error));
        // The case with two cords fails on the second one, a line further down.
        std::string line = std::string(c.cord).find('\n') == std::string::npos ? ":4: " : ":5: ";
        EXPECT_EQ(error, file.path + line + c.error);
    }
}
