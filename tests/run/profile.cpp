// What the profile reader skips, with a warning naming file and line, and
// what it refuses whole, changing nothing in the box.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pello/host.hpp"
#include "profile.hpp"

namespace {

std::filesystem::path scratch_dir()
{
    auto dir = std::filesystem::temp_directory_path() / ("tavlin-profile-tests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

std::string write_file(const std::string &name, const std::string &text)
{
    std::filesystem::path p = scratch_dir() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
}

void send(t_object *box, long inlet, const std::string &line)
{
    std::vector<t_atom> atoms;
    ASSERT_TRUE(pello::parse_atoms(line, atoms));
    t_symbol *selector = gensym("list");
    std::span<const t_atom> args(atoms);
    if (!atoms.empty() && atoms[0].type == ATOM_SYM) {
        selector = atoms[0].w.w_sym;
        args = args.subspan(1);
    } else if (atoms.size() == 1) {
        selector = gensym(atoms[0].type == ATOM_LONG ? "int" : "float");
    }
    ASSERT_TRUE(pello::send(box, inlet, selector, args)) << line;
}

// Everything a box tells about its bank: stored value, parameters and
// coefficients of the sections in use.
struct Snapshot {
    std::string value;
    std::vector<std::array<double, 8>> sections;
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot(t_object *box)
{
    Snapshot s;
    s.value = pello::format_atoms(*pello::getvalueof(box));
    for (const tavlin_profile::Section &sec : tavlin_profile::read_box(box, {}))
        s.sections.push_back({sec.freq, sec.gain, sec.q, sec.coeffs[0], sec.coeffs[1], sec.coeffs[2],
                              sec.coeffs[3], sec.coeffs[4]});
    return s;
}

std::string filters(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "Filter " + std::to_string(i + 1) + ": ON PK Fc " + std::to_string(100 + 50 * i) +
                " Hz Gain 1 dB Q 1\n";
    return text;
}

// What the reader says about a profile, through the sink it is given.
struct Heard {
    std::vector<std::string> warnings;
    pello::EventSink sink()
    {
        return [this](const pello::Event &e) {
            if (e.kind == pello::Event::Kind::warning)
                warnings.push_back(e.text);
        };
    }
};

// A box with designed, display and out-of-use sections, so that any change
// shows.
t_object *busy_box()
{
    t_object *box = pello::new_box("tavlin~", {});
    EXPECT_NE(box, nullptr);
    send(box, 0, "nfilters 4");
    send(box, 0, "setparams 0 300. 2. 1.5");
    send(box, 0, "mode 1 8");
    send(box, 0, "setparams 3 5000. 0.5 0.9");
    send(box, 0, "mode 3 7");
    send(box, 0, "mode 2 0");
    send(box, 0, "whichfilt 2");
    for (int k = 0; k < 5; ++k)
        send(box, k, std::to_string(0.1 * (k + 1)));
    return box;
}

// A line the common reader cannot use is skipped with one warning naming
// the file and line, and the rest of the file loads: here the peak at
// 1000 Hz on the line before it. The box runs at 44100 Hz.
struct Skipped {
    const char *name;
    const char *line;
    const char *says;
};

const Skipped skipped_lines[] = {
    {"no_fc", "Filter 2: ON PK Gain 3 dB Q 1", "PK needs an Fc"},
    {"no_gain", "Filter 2: ON PK Fc 100 Hz Q 1", "PK needs a Gain"},
    {"shelf_no_gain", "Filter: ON LSC Fc 100 Hz", "LSC needs a Gain"},
    {"peak_no_q", "Filter 2: ON PK Fc 100 Hz Gain 2 dB", "PK needs a Q or a BW Oct"},
    {"unknown_type", "Filter 2: ON PA Fc 100 Hz Gain 2 dB Q 1", "unknown filter type \"PA\""},
    {"fc_no_unit", "Filter 2: ON PK Fc 100 Gain 2 dB Q 1", "Fc \"100\" has no unit Hz"},
    {"gain_no_unit", "Filter 2: ON PK Fc 100 Hz Gain 2 Q 1", "Gain \"2\" has no unit dB"},
    {"modal_extra", "Filter 2: ON Modal Fc 85 Hz Gain -7 dB Q 8 T60 target 300 ms", "unknown word \"T60\""},
    {"bad_number", "Filter 2: ON PK Fc 1o0 Hz Gain 3 dB Q 1", "Fc: \"1o0\" is not a number"},
    {"bad_gain", "Filter 2: ON PK Fc 100 Hz Gain 3.5.1 dB Q 1", "Gain: \"3.5.1\" is not a number"},
    {"no_value", "Filter 2: ON PK Fc 100 Hz Gain 3 dB Q", "Q has no value"},
    {"infinite", "Filter 2: ON PK Fc inf Hz Gain 3 dB Q 1", "Fc: \"inf\" is not a number"},
    {"bad_preamp", "Preamp: loud dB", "Preamp: \"loud\" is not a number"},
    {"not_on", "Filter 2: PK Fc 100 Hz Gain 3 dB Q 1", "a filter starts with ON or OFF"},
    {"twice", "Filter 2: ON PK Fc 100 Hz Fc 200 Hz Gain 1 dB Q 1", "Fc is given twice"},
    {"zero_q", "Filter 2: ON PK Fc 100 Hz Gain 1 dB Q 0", "Q must be above 0"},
    {"negative_fc", "Filter 2: ON LP Fc -100 Hz", "Fc must be above 0 Hz"},
    {"too_steep", "Filter 2: ON LSC 40 dB Fc 100 Hz Gain 20 dB", "too steep"},
    {"half_rate", "Filter 2: ON PK Fc 22050 Hz Gain 3 dB Q 1", "designed at 22050 Hz, not below half the rate (22050 Hz)"},
    // 20 kHz is the corner: the midpoint, 20000 * 10^(12/80), is 28250.75 Hz.
    {"corner_beyond", "Filter 2: ON LS 12dB Fc 20000 Hz Gain 12 dB", "designed at 28250.75 Hz"},
    {"thousands_beyond", "Filter 2: ON PK Fc 105.000 Hz Gain 3 dB Q 1", "designed at 105000 Hz"},
    {"no_bandwidth", "Filter 2: ON PK Fc 1000 Hz Gain 3 dB BW Oct 5000", "BW Oct 5000 gives no Q"},
    {"iir_order", "Filter 2: ON IIR Order 3 Coefficients 1 0 0 0 1 0 0 0", "Order 1 or 2"},
    {"iir_count", "Filter 2: ON IIR Order 2 Coefficients 1 0 0 1 0", "takes 6 coefficients"},
    {"iir_a0", "Filter 2: ON IIR Order 2 Coefficients 1 0 0 0 1 0", "a0 is 0"},
    {"huge_preamp", "Preamp: 66335 dB", "a gain of 66335 dB is out of range"},
    {"vanishing_gain", "Filter 2: ON PK Fc 100 Hz Gain -7000 dB Q 1", "a gain of -7000 dB is out of range"},
    {"raw_bytes", "Filter 2: ON P\xC3\xA4 Fc 100 Hz", "unknown filter type \"P??\""},
};

void PrintTo(const Skipped &c, std::ostream *os) { *os << c.name; }

class SkippedLines : public ::testing::TestWithParam<Skipped> {};

TEST_P(SkippedLines, WarnAndLoadTheRest)
{
    const Skipped &c = GetParam();
    std::string path = write_file(std::string(c.name) + ".txt",
                                  "Filter 1: ON PK Fc 1000 Hz Gain 2 dB Q 1\n" + std::string(c.line) + "\n");
    t_object *box = busy_box();
    Heard heard;
    std::string error;
    ASSERT_TRUE(tavlin_profile::import_profile(box, 44100, path, heard.sink(), &error)) << error;
    // One warning that line 2 is skipped, and none about any other line
    // (105.000 also has its note that the point was read as thousands).
    std::vector<std::string> skips;
    for (const std::string &w : heard.warnings) {
        EXPECT_EQ(w.rfind(path + ":2: ", 0), 0u) << w;
        if (w.rfind(path + ":2: skipped: ", 0) == 0)
            skips.push_back(w);
    }
    ASSERT_EQ(skips.size(), 1u);
    EXPECT_NE(skips[0].find(c.says), std::string::npos) << skips[0];
    std::vector<tavlin_profile::Section> bank = tavlin_profile::read_box(box, {});
    ASSERT_EQ(bank.size(), 1u);
    EXPECT_EQ(bank[0].freq, 1000);
    pello::free_box(box);
}

INSTANTIATE_TEST_SUITE_P(Lines, SkippedLines, ::testing::ValuesIn(skipped_lines),
                         [](const auto &info) { return std::string(info.param.name); });

// What is refused whole names the file (and line), and leaves the box as
// it was: a 25th section, and a profile with nothing left to load.
struct Refused {
    const char *name;
    std::string text;
    int line;  // 0: the error names no line
    const char *says;
    std::size_t warnings;
};

const Refused refused_profiles[] = {
    {"too_many", filters(25), 25, "more than 24 sections", 0},
    {"preamp_too_many", filters(24) + "Preamp: -3 dB\n", 25, "more than 24 sections", 0},
    {"skipped_then_too_many", "Filter 0: ON PA Fc 1 Hz\n" + filters(25), 26, "more than 24 sections", 1},
    {"nothing", "# only off\nFilter 1: OFF PK Fc 100 Hz Gain 3 dB Q 1\n", 0, "no filter or preamp", 0},
    {"nothing_playable", "Filter 1: ON PK Fc 100 Hz Gain 3 dB\nFilter 2: ON XX\n", 0, "no filter or preamp", 2},
};

void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }

class Profiles : public ::testing::TestWithParam<Refused> {};

TEST_P(Profiles, RefusedWholeWithFileAndLine)
{
    const Refused &c = GetParam();
    std::string path = write_file(std::string(c.name) + ".txt", c.text);
    t_object *box = busy_box();
    Snapshot before = snapshot(box);
    Heard heard;
    std::string error;
    EXPECT_FALSE(tavlin_profile::import_profile(box, 44100, path, heard.sink(), &error));
    std::string where = c.line ? path + ":" + std::to_string(c.line) + ": " : path + ": ";
    EXPECT_EQ(error.rfind(where, 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(heard.warnings.size(), c.warnings);
    EXPECT_EQ(snapshot(box), before);
    pello::free_box(box);
}

INSTANTIATE_TEST_SUITE_P(Bad, Profiles, ::testing::ValuesIn(refused_profiles),
                         [](const auto &info) { return std::string(info.param.name); });

// A file of bad lines says the first hundred of them, one warning each, and
// then counts the rest in one line that names the file and the lines, both
// when the good lines load and when the file is refused after them.
TEST(ProfileFiles, WarningsStopAtAHundredAndCountTheRest)
{
    const std::string bad = "Filter: ON PA Fc 1 Hz\n";
    auto bad_lines = [&](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += bad;
        return text;
    };
    struct Case {
        const char *name;
        std::string text;  // line 1 is good, the bad ones follow
        bool loads;
        int skipped;       // bad lines in the file
    } cases[] = {
        {"hundred_bad", filters(1) + bad_lines(100), true, 100},
        {"hundred_and_one_bad", filters(1) + bad_lines(101), true, 101},
        // About the largest file the reader takes.
        {"a_mebibyte_of_bad", filters(1) + bad_lines(1000000 / 22), true, 1000000 / 22},
        {"bad_then_too_many", filters(1) + bad_lines(150) + filters(24), false, 150},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write_file(std::string(c.name) + ".txt", c.text);
        t_object *box = busy_box();
        Heard heard;
        std::string error;
        EXPECT_EQ(tavlin_profile::import_profile(box, 44100, path, heard.sink(), &error), c.loads) << error;
        int said = std::min(c.skipped, 100);
        ASSERT_EQ(heard.warnings.size(), static_cast<std::size_t>(said + (c.skipped > 100)));
        for (int i = 0; i < said; ++i)
            EXPECT_EQ(heard.warnings[i].rfind(path + ":" + std::to_string(i + 2) + ": skipped: ", 0), 0u)
                << heard.warnings[i];
        if (c.skipped > 100) {
            int more = c.skipped - 100;
            EXPECT_EQ(heard.warnings.back(), path + ": " + std::to_string(more) +
                                                 (more == 1 ? " more warning" : " more warnings") +
                                                 " not shown, about lines 102 to " + std::to_string(c.skipped + 1));
        }
        pello::free_box(box);
    }
}

TEST(ProfileFiles, UnreadableIsRefusedAndChangesNothing)
{
    t_object *box = busy_box();
    Snapshot before = snapshot(box);
    std::string missing = (scratch_dir() / "no-such.txt").string();
    std::string dir = scratch_dir().string();
    for (const std::string &path : {missing, dir}) {
        std::string error;
        EXPECT_FALSE(tavlin_profile::import_profile(box, 44100, path, {}, &error));
        EXPECT_EQ(error.rfind(path + ": cannot", 0), 0u) << error;
    }
    EXPECT_EQ(snapshot(box), before);
    pello::free_box(box);
}

// The export leaves nothing behind when it cannot write, and refuses a
// section whose coefficients no profile line can carry.
TEST(ProfileFiles, ExportWritesWholeOrNothing)
{
    t_object *box = busy_box();
    std::vector<tavlin_profile::Section> bank = tavlin_profile::read_box(box, {});
    std::string error;
    std::string nowhere = (scratch_dir() / "missing-dir" / "out.txt").string();
    EXPECT_FALSE(tavlin_profile::write_export(nowhere, 44100, bank, &error));
    EXPECT_FALSE(std::filesystem::exists(nowhere + ".part"));
    std::string wrong = (scratch_dir() / "out.wav").string();
    EXPECT_FALSE(tavlin_profile::write_export(wrong, 44100, bank, &error));
    EXPECT_NE(error.find(".txt, .csv or .json"), std::string::npos) << error;

    bank[2].coeffs[3] = std::numeric_limits<double>::infinity();
    std::string out = (scratch_dir() / "inf.txt").string();
    EXPECT_FALSE(tavlin_profile::write_export(out, 44100, bank, &error));
    EXPECT_EQ(error, out + ": section 2 has no profile form (its coefficients are not finite)");
    EXPECT_FALSE(std::filesystem::exists(out));
    pello::free_box(box);
}

}  // namespace
