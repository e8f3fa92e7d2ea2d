// The host commands of sound: the rate and vector size of the audio chain,
// starting it, the cords between boxes, and a sound file played through
// the current box, with lines queued to run during it.
#include <cstdint>
#include <limits>

#include "commands_parts.hpp"

namespace tavlin_run {

using namespace command_parts;

namespace {

// :connect and :disconnect: boxes by number, outlets and inlets from 0.
void cord(Session &s, std::string_view rest, bool make)
{
    std::string_view usage = make ? ":connect A OUTLET B INLET" : ":disconnect A OUTLET B INLET";
    std::vector<t_atom> args = parse(rest);
    expect_count(args, 4, 4, usage);
    t_atom_long from = int_arg(args[0], "the first box");
    t_atom_long outlet = int_arg(args[1], "the outlet");
    t_atom_long to = int_arg(args[2], "the second box");
    t_atom_long inlet = int_arg(args[3], "the inlet");
    for (t_atom_long n : {outlet, inlet})
        if (n < 0 || n > std::numeric_limits<int32_t>::max())
            throw Error{"outlet and inlet numbers count from 0, not " + std::to_string(n)};
    t_object *a = s.numbered(from).object;
    t_object *b = s.numbered(to).object;
    std::string error;
    bool done = make ? pello::connect(a, static_cast<long>(outlet), b, static_cast<long>(inlet), &error)
                     : pello::disconnect(a, static_cast<long>(outlet), b, static_cast<long>(inlet), &error);
    if (!done)
        throw Error{error};
}

}  // namespace

namespace command_parts {

void cmd_samplerate(Session &, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    expect_count(args, 1, 1, ":samplerate RATE");
    double rate = number_arg(args[0], "the sample rate");
    if (rate < 0)
        throw Error{"the sample rate cannot be negative"};
    pello::set_samplerate(rate);
}

void cmd_dsp(Session &s, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    expect_count(args, 0, 1, ":dsp [RATE]");
    std::optional<double> rate;
    if (!args.empty())
        rate = number_arg(args[0], "the sample rate");
    start_audio(s, rate);
}

void cmd_vectorsize(Session &, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    expect_count(args, 1, 1, ":vectorsize N");
    t_atom_long n = int_arg(args[0], "the vector size");
    if (n < 1 || n > std::numeric_limits<long>::max() || !pello::set_vector_size(static_cast<long>(n)))
        throw Error{"the vector size must be from 1 to 8192"};
}

void cmd_connect(Session &s, std::string_view rest) { cord(s, rest, true); }
void cmd_disconnect(Session &s, std::string_view rest) { cord(s, rest, false); }

void cmd_render(Session &s, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    expect_count(args, 2, 2, ":render IN OUT");
    render_files(s, symbol_arg(args[0], "the input file")->name, symbol_arg(args[1], "the output file")->name);
}

// :at SECONDS LINE: LINE runs during the next :render, at the first vector
// boundary at or after SECONDS into the input. Lines that would start audio
// again, render inside the render or queue more are refused here, before
// anything runs.
void cmd_at(Session &s, std::string_view rest)
{
    constexpr std::string_view usage = ":at SECONDS LINE";
    std::size_t end = 0;
    while (end < rest.size() && !is_space(rest[end]))
        ++end;
    std::vector<t_atom> time = parse(rest.substr(0, end));
    std::string_view line = trim(rest.substr(end));
    if (time.size() != 1 || line.empty())
        throw Error{"usage: " + std::string(usage)};
    double seconds = number_arg(time[0], "the time");
    if (seconds < 0)
        throw Error{"the time cannot be negative"};
    if (line.front() == ':') {
        std::size_t stop = 1;
        while (stop < line.size() && !is_space(line[stop]))
            ++stop;
        std::string_view name = line.substr(1, stop - 1);
        if (name == "render" || name == "at" || name == "dsp")
            throw Error{":" + std::string(name) + " cannot run during a render"};
    }
    s.queue_at(seconds, std::string(line));
}

}  // namespace command_parts

void start_audio(Session &s, std::optional<double> rate)
{
    if (rate && *rate < 0)
        throw Error{"the sample rate cannot be negative"};
    // Audio starting is something the boxes hear, like a message: a script
    // that starts with it gets its default box first.
    if (!s.any_made())
        s.current();
    pello::start_audio(rate ? *rate : pello::samplerate());
    s.audio_started(pello::samplerate());
}

}  // namespace tavlin_run
