// :render IN OUT: a sound file through the current box, read and written
// with libsndfile. A build without it (the Windows one) refuses the command.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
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

}  // namespace

void render_files(Session &s, const std::string &in, const std::string &out)
{
    Box &box = s.current();
    const char *cls = object_classname(box.object)->name;
    long inlets = pello::signal_inlets(box.object);
    long outlets = pello::signal_outlets(box.object);
    if (outlets == 0)
        throw Error{std::string("the current box (") + cls + ") has no signal outlets to render from"};
    int format = format_for(out);
    if (!format)
        throw Error{out + ": the name must end in .wav, .flac, .aif or .aiff"};

    SF_INFO in_info{};
    Sound reader(sf_open(in.c_str(), SFM_READ, &in_info));
    if (!reader)
        throw Error{in + ": cannot read: " + sf_strerror(nullptr)};
    if (in_info.channels != inlets)
        throw Error{in + ": " + std::to_string(in_info.channels) + " channel" +
                          (in_info.channels == 1 ? "" : "s") + ", but the box (" + cls + ") has " +
                          std::to_string(inlets) + " signal inlet" + (inlets == 1 ? "" : "s")};

    SF_INFO out_info{};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = static_cast<int>(outlets);
    out_info.format = format;
    if (!sf_format_check(&out_info))
        throw Error{out + ": cannot write " + std::to_string(outlets) + " channels at " +
                          std::to_string(in_info.samplerate) + " Hz in that format"};
    std::string warning = short_file_warning(reader.get(), in, in_info.frames);
    if (!warning.empty())
        s.print(Line("warning").str("text", warning), box.object);

    pello::start_audio(in_info.samplerate);
    s.audio_started(pello::samplerate());
    struct Stop {
        ~Stop() { pello::stop_audio(); }
    } stop;
    const size_t vector = static_cast<size_t>(pello::get_vector_size());
    const size_t block = vector * std::max<size_t>(1, 4096 / vector);
    const size_t nin = static_cast<size_t>(inlets), nout = static_cast<size_t>(outlets);
    std::vector<double> interleaved_in(block * nin), interleaved_out(block * nout);
    std::vector<double> planar_in(block * nin), planar_out(block * nout);
    std::vector<const double *> ins(nin);
    std::vector<double *> outs(nout);
    for (size_t c = 0; c < nin; ++c)
        ins[c] = planar_in.data() + c * block;
    for (size_t c = 0; c < nout; ++c)
        outs[c] = planar_out.data() + c * block;
    const bool to_float = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;

    Progress progress(out, in_info.frames);
    sf_count_t done = 0;
    size_t clamped = 0;
    auto fill = [&](pello::FileWriter &file, std::string *) {
        if (file.descriptor() < 0)
            throw Error{out + ": cannot write: sound files need a file descriptor"};
        Sound writer(sf_open_fd(file.descriptor(), SFM_WRITE, &out_info, SF_FALSE));
        if (!writer)
            throw Error{out + ": cannot write: " + sf_strerror(nullptr)};
        // Integer formats clip what goes beyond full scale rather than wrap it.
        sf_command(writer.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
        for (;;) {
            sf_count_t got = sf_readf_double(reader.get(), interleaved_in.data(), static_cast<sf_count_t>(block));
            if (got <= 0)
                break;
            size_t n = static_cast<size_t>(got);
            for (size_t k = 0; k < n; ++k)
                for (size_t c = 0; c < nin; ++c)
                    planar_in[c * block + k] = interleaved_in[k * nin + c];
            std::string error;
            if (!pello::run_audio(box.object, ins, outs, static_cast<long>(n), &error))
                throw Error{error};
            for (size_t k = 0; k < n; ++k)
                for (size_t c = 0; c < nout; ++c)
                    interleaved_out[k * nout + c] = planar_out[c * block + k];
            if (to_float)
                clamped += clamp_to_float(std::span(interleaved_out).first(n * nout));
            if (sf_writef_double(writer.get(), interleaved_out.data(), got) != got)
                throw Error{out + ": cannot write: " + sf_strerror(writer.get())};
            done += got;
            progress.update(done);
        }
        if (sf_error(reader.get()) != SF_ERR_NO_ERROR)
            throw Error{in + ": cannot read: " + sf_strerror(reader.get())};
        // sf_close writes the header; its result is the last word on the file.
        if (sf_close(writer.release()) != 0)
            throw Error{out + ": cannot write: " + sf_strerror(nullptr)};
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
        s.print(Line("warning").str("text", text), box.object);
    }
    s.print(Line("render")
                .str("file", out)
                .integer("rate", in_info.samplerate)
                .integer("channels", static_cast<long long>(outlets))
                .integer("frames", static_cast<long long>(done)),
            box.object);
}

#else

void render_files(Session &, const std::string &, const std::string &)
{
    throw Error{"this runner was built without sound files (libsndfile); :render is not available"};
}

#endif

}  // namespace tavlin_run
