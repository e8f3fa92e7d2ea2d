// One box through a million random steps (or TAVLIN_SOAK_STEPS): every message it takes, with
// ordinary, hostile and edge-case arguments, into random inlets; attribute
// writes as the inspector makes them; the host's own calls (stored values,
// presets, saving, audio set-up); pointer gestures with the clock moving
// so that double-clicks happen; resizes and now and then a paint. After
// every step the bank must still be sound (and every thousandth step a bang
// designs every section, which must then each be sound), and after the run the box and
// the host must hold no more memory than they did after a warm-up.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "pello/host.hpp"
#include "soundness.h"
#include "tavlin.h"

// Blocks from the C++ allocator now in use, by the object, the host
// library and the test alike: the host's libraries call these too.
namespace {
long cxx_blocks = 0;
}

void *operator new(std::size_t n)
{
    if (void *p = std::malloc(n ? n : 1)) {
        ++cxx_blocks;
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept
{
    if (p) {
        --cxx_blocks;
        std::free(p);
    }
}
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// A fixed sequence, the same on every machine.
struct Random {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    long below(long n) { return (long)(next() % (uint64_t)n); }
    double unit() { return (next() >> 11) * 0x1.0p-53; }
    bool one_in(long n) { return below(n) == 0; }
};

// Numbers that handlers treat specially, or that break arithmetic.
const t_atom_long edge_ints[] = {0,  1,  -1,  2,         3,         5,   9,   10,        23,        24,
                                 25, 100, -24, INT32_MAX, INT32_MIN, (t_atom_long)INT32_MAX + 1, INT64_MAX, INT64_MIN};
const double edge_floats[] = {0.0,    -0.0,    1.0,     0.5,  0.7071067811865476, 2.0,   20.0, 40.0, 1000.0,
                              20000.0, 22050.0, 44100.0, 1e5,  -1.0,               -20.0, 1e-3, 1e-300, 4.9e-324,
                              1e38,   3.5e38,  1e308,   -1e308, NaN,               Inf,   -Inf};

// Blocks in use: the host's allocator, the drawing layer's objects and the
// C++ allocator.
struct Memory {
    long sysmem, drawing, cxx;
};

struct Soak {
    Random rng{20240607};
    t_object *box = nullptr;
    t_tavlin *x = nullptr;
    std::vector<t_atom> args;
    std::vector<t_symbol *> selectors, attributes, words;
    t_symbol *fontname = gensym("fontname"), *style = gensym("style");
    std::vector<t_dictionary *> dictionaries;
    double width = 64, height = 32;

    Soak() = default;
    Soak(const Soak &) = delete;
    Soak &operator=(const Soak &) = delete;
    ~Soak();
    void setup();
    void step();
    std::string unsound() const;
    std::string designed_unsound();
    Memory settle_and_measure();

    void random_args(long count, t_symbol *selector = nullptr);
    t_atom random_atom(bool bounded);
    void message();
    void attribute();
    void mouse();
    void host_call();
    void keep_small();
};

void Soak::setup()
{
    pello::register_static_module("tavlin~", [](void *) { tavlin_ext_main(); });
    pello::set_event_sink(nullptr);
    pello::set_samplerate(44100);
    std::vector<t_atom> none;
    box = pello::new_box("tavlin~", none);
    x = reinterpret_cast<t_tavlin *>(box);
    pello::resize_box(box, width, height);
    args.reserve(400);  // the longest stored value a step hands over is 345 atoms
    // The host keys preset lines "line1", "line2", ...: intern the keys of the
    // longest preset (nfilters, three lines a section, 13 of high-order
    // data, unlink and 12 link lines) now, so the symbol table does not grow
    // when a step first stores one.
    for (int n = 1; n <= 1 + 3 * 24 + 13 + 1 + 12; ++n)
        gensym(("line" + std::to_string(n)).c_str());

    // Every method the class has (the host refuses the private ones as
    // messages, which is part of what is tried), the attributes, and
    // selectors nothing takes, which go to "anything".
    for (const pello::MethodInfo &m : pello::class_methods(pello::find_class("tavlin~")))
        selectors.push_back(gensym(m.name.c_str()));
    for (const pello::AttrInfo &a : pello::inspect(box))
        attributes.push_back(gensym(a.name.c_str()));
    for (t_symbol *a : attributes)
        selectors.push_back(a);
    for (const char *s : {"nosuchmessage", "", "freq", "Q", "gain", "amp", "phase", "spectrum", "setfilterx"})
        selectors.push_back(gensym(s));

    // Symbol arguments: the words handlers compare with, type names,
    // dictionary names and odd text. A fixed pool, so the symbol table
    // stops growing after the first steps.
    for (const char *s : {"<none>", "", "lin", "log", "log2", "scale", "amp", "phase", "spectrum", "freq", "gain", "Q",
                          "mouse", "mousescale", "set", "setparams", "#X", "_preset", "lowpass", "gainlpass",
                          "highpass", "bandpass", "gainbstop", "peaknotch", "lowshelf", "highshelf", "resonant",
                          "allpass", "gainapass", "display", "design", "params", "noschema", "nocascade",
                          "unregistered", "\xff\xfe", "a b", "1.5", "-3", "fconstrain", "aconstrain", "qconstrain"})
        words.push_back(gensym(s));
    // The symbols that numbers given to a symbol attribute become.
    std::vector<t_atom> numbers;
    for (t_atom_long v : edge_ints)
        atom_setlong(&numbers.emplace_back(), v);
    for (t_atom_long v = -30; v <= 30; ++v)
        atom_setlong(&numbers.emplace_back(), v);
    for (double v : edge_floats)
        atom_setfloat(&numbers.emplace_back(), v);
    for (const t_atom &a : numbers)
        gensym(pello::format_atom(a).c_str());

    // Registered dictionaries for the `dictionary` message: a cascade, a
    // parameter list, a wrong schema and a design without its cascade.
    struct Design {
        const char *name, *json;
    } designs[] = {
        {"design", R"({"schema": "filterdesign", "cascade": [0.5, 0.2, 0.1, -0.3, 0.2, 1, 0, 0, 0.5, 0.25]})"},
        {"params", R"({"schema": "filterdesign", "cascade": [1000, 2.0, 0.7, 3000, 0.5, 4, 9000, 1, 1]})"},
        {"noschema", R"({"schema": "other", "cascade": [1, 0, 0, 0, 0]})"},
        {"nocascade", R"({"schema": "filterdesign"})"},
    };
    for (const Design &d : designs) {
        t_dictionary *dict = pello::dictionary_from_json(d.json, d.name);
        ASSERT_NE(dict, nullptr) << d.name;
        ASSERT_EQ(dictobj_register(dict, gensym(d.name)), RESULT_OK) << d.name;
        dictionaries.push_back(dict);
    }
}

Soak::~Soak()
{
    if (box)
        pello::free_box(box);
    for (t_dictionary *d : dictionaries)
        freeobject(reinterpret_cast<t_object *>(d));
}

// A bounded atom is one of a fixed set (the edge numbers, small integers
// and the symbol pool); the others also take numbers from whole ranges.
t_atom Soak::random_atom(bool bounded)
{
    t_atom a;
    switch (rng.below(16)) {
    case 0:
        a.type = ATOM_NOTHING;
        a.w.w_long = 0;
        break;
    case 1:
    case 2:
        atom_setlong(&a, edge_ints[rng.below(sizeof edge_ints / sizeof edge_ints[0])]);
        break;
    case 3:
    case 4:
        atom_setlong(&a, rng.below(61) - 30);
        break;
    case 5:
    case 6:
    case 7:
        atom_setfloat(&a, edge_floats[rng.below(sizeof edge_floats / sizeof edge_floats[0])]);
        break;
    case 8:
    case 9:
        if (bounded)
            return random_atom(bounded);
        atom_setfloat(&a, std::exp(rng.unit() * 10.5));  // 1 .. 36000: frequencies, gains and Qs
        break;
    case 10:
    case 11:
        if (bounded)
            return random_atom(bounded);
        atom_setfloat(&a, rng.unit() * 4 - 2);  // coefficients
        break;
    case 12:
        if (bounded)
            return random_atom(bounded);
        atom_setfloat(&a, rng.unit() * 2);
        break;
    default:
        atom_setsym(&a, words[rng.below((long)words.size())]);
        break;
    }
    return a;
}

// A symbol attribute keeps a number given to it as the symbol of its text,
// and symbols last as long as the host: those get bounded atoms, whose
// symbols setup() has made.
void Soak::random_args(long count, t_symbol *selector)
{
    bool bounded = selector == fontname || selector == style;
    args.clear();
    for (long i = 0; i < count; ++i)
        args.push_back(random_atom(bounded));
}

// Counts the handlers look at: none, a few, a whole setfilter record, a
// cascade of up to 24 sections and beyond, a high-order function.
long random_count(Random &rng)
{
    switch (rng.below(10)) {
    case 0:
        return 0;
    case 1:
    case 2:
    case 3:
        return 1;
    case 4:
        return 2 + rng.below(3);
    case 5:
        return 14;
    case 6:
        return 5 * (1 + rng.below(26));
    case 7:
        return rng.below(130);
    default:
        return rng.below(8);
    }
}

void Soak::message()
{
    t_symbol *sel = selectors[rng.below((long)selectors.size())];
    random_args(random_count(rng), sel);
    long inlet = rng.one_in(8) ? rng.below(12) - 2 : rng.below(TAVLIN_INLETS);
    pello::send(box, inlet, sel, args);
}

void Soak::attribute()
{
    t_symbol *name = attributes[rng.below((long)attributes.size())];
    random_args(rng.one_in(4) ? rng.below(6) : 1 + rng.below(4), name);
    pello::attr_set(box, name, args);
}

void Soak::mouse()
{
    // Weighted so that presses are often followed by drags and releases.
    static const pello::MouseEvent kinds[] = {
        pello::MouseEvent::move, pello::MouseEvent::move, pello::MouseEvent::move, pello::MouseEvent::enter,
        pello::MouseEvent::leave, pello::MouseEvent::down, pello::MouseEvent::down, pello::MouseEvent::drag,
        pello::MouseEvent::drag, pello::MouseEvent::drag, pello::MouseEvent::drag, pello::MouseEvent::up};
    // Mostly short moves, so that two presses often come within the
    // double-click time; now and then a long pause.
    pello::advance_clock(rng.one_in(10) ? 400 + rng.below(2000) : rng.below(450));
    double px, py;
    long k = rng.below(10);
    if (k < 5) {
        // On a handle that the last paint placed, or near one of its edges.
        const t_qrect &h = x->bank[rng.below(TAVLIN_SECTIONS)].handle;
        long span = (long)h.right - h.left + 7;
        px = h.left + rng.below(span > 0 ? span : 1) - 3;
        py = rng.unit() * height;
    } else if (k < 9) {
        px = rng.unit() * (width + 40) - 20;
        py = rng.unit() * (height + 40) - 20;
    } else {
        static const double odd[] = {NaN, Inf, -Inf, 1e300, -1e300, 0, -0.0, 32767, -32768};
        px = odd[rng.below(9)];
        py = odd[rng.below(9)];
    }
    pello::mouse_event(box, kinds[rng.below(12)], px, py, (long)rng.below(64));
}

void Soak::host_call()
{
    switch (rng.below(9)) {
    case 0:
        (void)pello::getvalueof(box);
        break;
    case 1:
        random_args(rng.one_in(2) ? 9 + 14 * rng.below(25) : random_count(rng));
        pello::setvalueof(box, args);
        break;
    case 2:
        if (t_dictionary *p = pello::store_preset(box)) {
            pello::recall_preset(box, p);
            freeobject(reinterpret_cast<t_object *>(p));
        }
        break;
    case 3: {
        t_dictionary *a = pello::store_preset(box);
        random_args(3);
        pello::send(box, 0, gensym("params"), args);
        t_dictionary *b = pello::store_preset(box);
        static const double positions[] = {0, 0.5, 1, -1, 2, NaN, Inf};
        pello::interpolate_presets(box, a, b, rng.one_in(2) ? rng.unit() : positions[rng.below(7)]);
        freeobject(reinterpret_cast<t_object *>(a));
        freeobject(reinterpret_cast<t_object *>(b));
        break;
    }
    case 4:
        freeobject(reinterpret_cast<t_object *>(pello::saved_dictionary(box)));
        break;
    case 5:
        pello::loadbang(box);
        break;
    case 6: {
        static const double rates[] = {44100, 48000, 96000, 8000, 22050, 192000, 1, 0, -44100, NaN, Inf, 1e12};
        pello::start_audio(rates[rng.below(12)], rng.one_in(2));
        break;
    }
    case 7: {
        static const double sizes[][2] = {{64, 32}, {1, 1}, {0, 0}, {16, 8}, {300, 17}, {5, 200}, {-10, NaN}};
        long s = rng.below(7);
        pello::resize_box(box, sizes[s][0], sizes[s][1]);
        t_boxrect r = pello::box_rect(box);
        width = r.width;
        height = r.height;
        break;
    }
    default:
        pello::paint_if_due(box);
        break;
    }
}

// Attribute writes can make the box as large as 32767 pixels a side; it
// then goes back to a small size, so that the paint every mouse event
// brings stays cheap.
void Soak::keep_small()
{
    t_boxrect r = pello::box_rect(box);
    if (r.width > 320 || r.height > 320 || !(r.width == r.width) || !(r.height == r.height))
        r = pello::resize_box(box, 64, 32);
    width = r.width;
    height = r.height;
}

void Soak::step()
{
    long k = rng.below(100);
    if (k < 70)
        message();
    else if (k < 84)
        attribute();
    else if (k < 96)
        host_call();
    else
        mouse();
    keep_small();
}

// What is wrong with the bank, or nothing.
std::string Soak::unsound() const
{
    char why[256];
    return tavlin_bank_sound(x, why, sizeof why) ? std::string() : std::string(why);
}

// After a bang has designed every section in use, each of types 1 to 9
// must be sound on its own too; what is wrong, or nothing.
std::string Soak::designed_unsound()
{
    std::vector<t_atom> none;
    pello::send(box, 0, gensym("bang"), none);
    char why[256];
    for (int i = 0; i < x->nfilters; ++i)
        if (x->bank[i].mode >= MODE_LOWPASS && x->bank[i].mode <= MODE_ALLPASS &&
            !tavlin_section_sound(x, i, why, sizeof why))
            return std::string("after a bang: ") + why;
    return unsound();
}

// The pointer released and gone, and the box painted as it now stands:
// what the host then keeps of the box is its last picture without a
// focus, whatever came before.
Memory Soak::settle_and_measure()
{
    pello::mouse_event(box, pello::MouseEvent::up, 0, 0);
    pello::mouse_event(box, pello::MouseEvent::leave, 0, 0);
    pello::resize_box(box, 64, 32);
    width = 64;
    height = 32;
    pello::paint_if_due(box);
    return {pello::sysmem_outstanding(), pello::draw_objects_outstanding(), cxx_blocks};
}

TEST(Soak, AMillionRandomStepsKeepTheBankSoundAndLeakNothing)
{
    // TAVLIN_SOAK_STEPS shortens the run where every step costs more (under
    // the sanitizers); the warm-up stays a twentieth of it.
    long steps = 1000000;
    if (const char *given = std::getenv("TAVLIN_SOAK_STEPS")) {
        char *end = nullptr;
        long n = std::strtol(given, &end, 10);
        ASSERT_TRUE(*given && !*end && n >= 20) << "TAVLIN_SOAK_STEPS must be a number of steps, 20 or more";
        steps = n;
    }
    const long warmup = steps / 20;
    Soak s;
    s.setup();
    if (HasFatalFailure())
        return;
    auto start = std::chrono::steady_clock::now();
    Memory before{}, after{};
    std::string failure;
    long failed_at = -1;
    for (long i = 0; i < steps && failed_at < 0; ++i) {
        if (i == warmup)
            before = s.settle_and_measure();
        s.step();
        std::string why = i % 1000 == 999 ? s.designed_unsound() : s.unsound();
        if (!why.empty()) {
            failure = why;
            failed_at = i;
        }
    }
    after = s.settle_and_measure();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("soak: %ld steps in %.2f s; in use after %ld steps and at the end: host blocks %ld, %ld; "
                "drawing objects %ld, %ld; C++ blocks %ld, %ld\n",
                failed_at < 0 ? steps : failed_at + 1, seconds, warmup, before.sysmem, after.sysmem, before.drawing,
                after.drawing, before.cxx, after.cxx);
    if (failed_at >= 0) {
        ADD_FAILURE() << "unsound bank after step " << failed_at << ": " << failure;
        return;
    }
    EXPECT_EQ(after.sysmem, before.sysmem);
    EXPECT_EQ(after.drawing, before.drawing);
    EXPECT_EQ(after.cxx, before.cxx);
}

}  // namespace
