// :render IN OUT: a sound file through the current box, read and written
// with libsndfile. A build without it (the Windows one) refuses the command.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runner.hpp"

#ifdef TAVLIN_RUN_SOUND_FILES
#include <sndfile.h>
#include <unistd.h>
#endif

namespace tavlin_run {

#ifdef TAVLIN_RUN_SOUND_FILES

namespace {

struct CloseSound {
    void operator()(SNDFILE *f) const { sf_close(f); }
};
using Sound = std::unique_ptr<SNDFILE, CloseSound>;

// The format a name asks for. WAV and AIFF hold 32-bit floats, as the
// chain's doubles round to; FLAC holds integers only, 24 bits of them.
int format_for(const std::string &path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".wav")
        return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (ext == ".aif" || ext == ".aiff")
        return SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
    if (ext == ".flac")
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    return 0;
}

// A header that declares more sound than its file holds is read for what
// the file holds; libsndfile says so only in its log, with a line such as
// "data : 192000 (should be 100000)" for the chunk of samples (WAV's
// "data", AIFF's "SSND"). The warning, or nothing.
std::string short_file_warning(SNDFILE *f, const std::string &path, sf_count_t frames)
{
    char log[8192] = {};
    sf_command(f, SFC_GET_LOG_INFO, log, sizeof log - 1);
    for (const char *line = log; line; line = std::strchr(line, '\n')) {
        line += *line == '\n';
        long long declared = 0, held = 0;
        char chunk[5] = {};
        if (std::sscanf(line, "%4s : %lld (should be %lld)", chunk, &declared, &held) == 3 &&
            (std::strcmp(chunk, "data") == 0 || std::strcmp(chunk, "SSND") == 0) && declared > held)
            return path + ": the header declares a sound chunk of " + std::to_string(declared) +
                   " bytes, but the file holds " + std::to_string(held) + " of it; rendering the " +
                   std::to_string(frames) + " frames it holds";
    }
    return {};
}

// The chain's doubles beyond the range of 32-bit floats, infinities
// included, become the largest float of their sign: a float file that
// holds an infinity is one that few programs can play. NaN stays NaN.
// Returns how many there were.
size_t clamp_to_float(std::span<double> samples)
{
    size_t clamped = 0;
    for (double &v : samples) {
        if (v > FLT_MAX) {
            v = FLT_MAX;
            ++clamped;
        } else if (v < -FLT_MAX) {
            v = -FLT_MAX;
            ++clamped;
        }
    }
    return clamped;
}

// How far a long render has come, on standard error when it is a terminal;
// nothing until the render has taken a second.
class Progress {
public:
    Progress(const std::string &name, sf_count_t total)
        : name_(name), total_(total), start_(std::chrono::steady_clock::now()), shown_(start_),
          terminal_(isatty(STDERR_FILENO) != 0)
    {
    }
    // A render that fails ends the line, so that its error starts a new one.
    ~Progress()
    {
        if (started_)
            std::fputc('\n', stderr);
    }
    void finish()
    {
        if (started_)
            std::fprintf(stderr, "\rrender %s: done\n", name_.c_str());
        started_ = false;
    }
    void update(sf_count_t done)
    {
        if (!terminal_ || total_ <= 0)
            return;
        auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1) || (started_ && now - shown_ < std::chrono::milliseconds(100)))
            return;
        started_ = true;
        shown_ = now;
        std::fprintf(stderr, "\rrender %s: %3d%%", name_.c_str(), static_cast<int>(100 * done / total_));
        std::fflush(stderr);
    }

private:
    std::string name_;
    sf_count_t total_;
    std::chrono::steady_clock::time_point start_, shown_;
    bool terminal_;
    bool started_ = false;
};

// A line of the timeline at the frame it runs before: the first vector
// boundary at or after its time. A time a hair past a frame (0.1 s at
// 44100 Hz is 4410.000000000001 frames) counts as that frame.
struct Timed {
    sf_count_t frame;
    std::string line;
    double seconds;
};

std::vector<Timed> timeline_frames(std::vector<Session::TimedLine> lines, double rate, size_t vector)
{
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Session::TimedLine &a, const Session::TimedLine &b) { return a.seconds < b.seconds; });
    std::vector<Timed> out;
    const double v = static_cast<double>(vector);
    for (Session::TimedLine &l : lines) {
        double vectors = std::ceil((l.seconds * rate - 1e-6) / v);
        if (!(vectors < 1e15))
            continue;  // past any file
        out.push_back({static_cast<sf_count_t>(std::max(0.0, vectors)) * static_cast<sf_count_t>(vector),
                       std::move(l.line), l.seconds});
    }
    return out;
}

void run_timed(Session &s, const Timed &t)
{
    try {
        run_line(s, t.line);
    } catch (const Error &e) {
        char at[64];
        std::snprintf(at, sizeof at, "%.17g", t.seconds);
        throw Error{std::string("the line queued for ") + at + " s: " + e.what};
    }
}

// Audio that was running (a page playing) runs on after a render at its
// own rate; audio that was not stops again.
struct RestoreAudio {
    Session &s;
    bool running = pello::audio_running();
    double rate = pello::samplerate();
    ~RestoreAudio()
    {
        if (!running) {
            pello::stop_audio();
            return;
        }
        pello::start_audio(rate);
        s.audio_started(pello::samplerate());
    }
};

// The render's buffers and its place in the file: blocks of whole vectors
// read interleaved, run through the chain channel by channel, written
// interleaved again.
class Pass {
public:
    Pass(Session &s, t_object *object, size_t nin, size_t nout, std::vector<Timed> timeline)
        : s_(s), object_(object), nin_(nin), nout_(nout), timeline_(std::move(timeline))
    {
        const size_t vector = static_cast<size_t>(pello::get_vector_size());
        block_ = vector * std::max<size_t>(1, 4096 / vector);
        interleaved_in_.resize(block_ * nin);
        interleaved_out_.resize(block_ * nout);
        planar_in_.resize(block_ * nin);
        planar_out_.resize(block_ * nout);
        ins_.resize(nin);
        outs_.resize(nout);
        ins_at_.resize(nin);
        outs_at_.resize(nout);
        for (size_t c = 0; c < nin; ++c)
            ins_[c] = planar_in_.data() + c * block_;
        for (size_t c = 0; c < nout; ++c)
            outs_[c] = planar_out_.data() + c * block_;
    }

    // The next block of IN through the chain into the interleaved output;
    // 0 at the end of the file.
    size_t run(SNDFILE *reader)
    {
        sf_count_t got = sf_readf_double(reader, interleaved_in_.data(), static_cast<sf_count_t>(block_));
        if (got <= 0)
            return 0;
        size_t n = static_cast<size_t>(got);
        for (size_t k = 0; k < n; ++k)
            for (size_t c = 0; c < nin_; ++c)
                planar_in_[c * block_ + k] = interleaved_in_[k * nin_ + c];
        // The block runs in pieces that end where a queued line is due;
        // each piece but the file's last is whole vectors.
        for (size_t k = 0; k < n;) {
            const sf_count_t at = done_ + static_cast<sf_count_t>(k);
            while (next_ < timeline_.size() && timeline_[next_].frame <= at)
                run_timed(s_, timeline_[next_++]);
            size_t piece = n - k;
            if (next_ < timeline_.size() && timeline_[next_].frame < at + static_cast<sf_count_t>(piece))
                piece = static_cast<size_t>(timeline_[next_].frame - at);
            for (size_t c = 0; c < nin_; ++c)
                ins_at_[c] = ins_[c] + k;
            for (size_t c = 0; c < nout_; ++c)
                outs_at_[c] = outs_[c] + k;
            std::string error;
            if (!pello::run_audio(object_, ins_at_, outs_at_, static_cast<long>(piece), &error))
                throw Error{error};
            k += piece;
        }
        for (size_t k = 0; k < n; ++k)
            for (size_t c = 0; c < nout_; ++c)
                interleaved_out_[k * nout_ + c] = planar_out_[c * block_ + k];
        done_ += got;
        return n;
    }

    std::span<double> output(size_t frames) { return std::span(interleaved_out_).first(frames * nout_); }
    sf_count_t done() const { return done_; }

private:
    Session &s_;
    t_object *object_;
    size_t nin_, nout_, block_ = 0;
    std::vector<Timed> timeline_;
    size_t next_ = 0;
    sf_count_t done_ = 0;
    std::vector<double> interleaved_in_, interleaved_out_, planar_in_, planar_out_;
    std::vector<const double *> ins_, ins_at_;
    std::vector<double *> outs_, outs_at_;
};

// Every block of the pass written to the temporary the host made for OUT;
// returns how many samples went beyond the float32 range.
size_t write_pass(Pass &pass, SNDFILE *reader, const std::string &in, const std::string &out, SF_INFO &out_info,
                  pello::FileWriter &file, Progress &progress)
{
    if (file.descriptor() < 0)
        throw Error{out + ": cannot write: sound files need a file descriptor"};
    Sound writer(sf_open_fd(file.descriptor(), SFM_WRITE, &out_info, SF_FALSE));
    if (!writer)
        throw Error{out + ": cannot write: " + sf_strerror(nullptr)};
    // Integer formats clip what goes beyond full scale rather than wrap it.
    sf_command(writer.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const bool to_float = (out_info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    size_t clamped = 0;
    while (size_t n = pass.run(reader)) {
        std::span<double> samples = pass.output(n);
        if (to_float)
            clamped += clamp_to_float(samples);
        if (sf_writef_double(writer.get(), samples.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
            throw Error{out + ": cannot write: " + sf_strerror(writer.get())};
        progress.update(pass.done());
    }
    if (sf_error(reader) != SF_ERR_NO_ERROR)
        throw Error{in + ": cannot read: " + sf_strerror(reader)};
    // sf_close writes the header; its result is the last word on the file.
    if (sf_close(writer.release()) != 0)
        throw Error{out + ": cannot write: " + sf_strerror(nullptr)};
    return clamped;
}

// OUT's form: the box's signal outlets at IN's rate, in the format its name
// gives.
SF_INFO output_form(const std::string &out, const SF_INFO &in_info, long outlets)
{
    int format = format_for(out);
    if (!format)
        throw Error{out + ": the name must end in .wav, .flac, .aif or .aiff"};
    SF_INFO out_info{};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = static_cast<int>(outlets);
    out_info.format = format;
    if (!sf_format_check(&out_info))
        throw Error{out + ": cannot write " + std::to_string(outlets) + " channels at " +
                          std::to_string(in_info.samplerate) + " Hz in that format"};
    return out_info;
}

}  // namespace

void render_files(Session &s, const std::string &in, const std::string &out)
{
    std::vector<Session::TimedLine> queued = s.take_timeline();
    // The queued lines may make boxes, which moves the session's records:
    // keep the box itself.
    t_object *const object = s.current().object;
    const char *cls = object_classname(object)->name;
    long inlets = pello::signal_inlets(object);
    long outlets = pello::signal_outlets(object);
    if (outlets == 0)
        throw Error{std::string("the current box (") + cls + ") has no signal outlets to render from"};
    if (!format_for(out))
        throw Error{out + ": the name must end in .wav, .flac, .aif or .aiff"};

    SF_INFO in_info{};
    Sound reader(sf_open(in.c_str(), SFM_READ, &in_info));
    if (!reader)
        throw Error{in + ": cannot read: " + sf_strerror(nullptr)};
    if (in_info.channels != inlets)
        throw Error{in + ": " + std::to_string(in_info.channels) + " channel" +
                          (in_info.channels == 1 ? "" : "s") + ", but the box (" + cls + ") has " +
                          std::to_string(inlets) + " signal inlet" + (inlets == 1 ? "" : "s")};
    SF_INFO out_info = output_form(out, in_info, outlets);
    std::string warning = short_file_warning(reader.get(), in, in_info.frames);
    if (!warning.empty())
        s.print(Line("warning").str("text", warning), object);

    RestoreAudio restore{s};
    pello::start_audio(in_info.samplerate);
    s.audio_started(pello::samplerate());
    Pass pass(s, object, static_cast<size_t>(inlets), static_cast<size_t>(outlets),
              timeline_frames(std::move(queued), in_info.samplerate, static_cast<size_t>(pello::get_vector_size())));
    Progress progress(out, in_info.frames);
    size_t clamped = 0;
    auto fill = [&](pello::FileWriter &file, std::string *) {
        clamped = write_pass(pass, reader.get(), in, out, out_info, file, progress);
        return true;
    };
    std::string error;
    if (!pello::write_file(out, fill, &error))
        throw Error{error};
    progress.finish();
    if (clamped) {
        std::string text = out + ": " + std::to_string(clamped) + (clamped == 1 ? " sample" : " samples") +
                           " beyond the range of 32-bit floats written as the largest float of their sign "
                           "(3.4028235e38)";
        s.print(Line("warning").str("text", text), object);
    }
    s.print(Line("render")
                .str("file", out)
                .integer("rate", in_info.samplerate)
                .integer("channels", static_cast<long long>(outlets))
                .integer("frames", static_cast<long long>(pass.done())),
            object);
}

#else

void render_files(Session &, const std::string &, const std::string &)
{
    throw Error{"this runner was built without sound files (libsndfile); :render is not available"};
}

#endif

}  // namespace tavlin_run
