// biquads~'s filter over the benchmark cascade, timed, for the comparison
// with scipy.signal.sosfilt: reads CHANNELS channels of samples (raw
// doubles, channel after channel) from IN, runs them through the box's
// filter in vectors of VECTOR samples, as the host's chain does, writes what
// comes out to OUT the same way, and prints one JSON object with the
// sections (a0 a1 a2 b1 b2 each), the paths timed and the best time of each
// over the whole signal, in seconds.
//   biquads_compare IN OUT CHANNELS VECTOR [RUNS]    RUNS timed runs, 7 if not given
// bench/compare_sosfilt.py makes the samples, runs this and times the peer
// in the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "biquads.hpp"
#include "cascade_bench.hpp"
#include "filter.hpp"
#include "pello/host.hpp"

namespace {

const double RATE = 48000;

struct Signal {
    int channels;
    long frames;
    std::vector<double> samples;  // channel after channel
    double *row(int c) { return samples.data() + (size_t)c * (size_t)frames; }
};

// One run over the whole signal, as audio starting and playing it.
void play(biquads::Filter &f, const std::vector<biquads::Coefficients> &k, Signal &in, Signal &out, long vector)
{
    f.start(RATE, vector);
    f.set_cascade(k.data(), (int)k.size());
    std::vector<const double *> ins((size_t)in.channels);
    std::vector<double *> outs((size_t)in.channels);
    for (long t = 0; t < in.frames; t += vector) {
        long n = in.frames - t < vector ? in.frames - t : vector;
        for (int c = 0; c < in.channels; ++c) {
            ins[(size_t)c] = in.row(c) + t;
            outs[(size_t)c] = out.row(c) + t;
        }
        f.process(ins.data(), outs.data(), n);
    }
}

double best_time(biquads::Filter &f, const std::vector<biquads::Coefficients> &k, Signal &in, Signal &out,
                 long vector, int runs)
{
    using clock = std::chrono::steady_clock;
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        clock::time_point start = clock::now();
        play(f, k, in, out, vector);
        double t = std::chrono::duration<double>(clock::now() - start).count();
        if (t < best)
            best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = 7;
    int channels = argc >= 5 ? std::atoi(argv[3]) : 0;
    long vector = argc >= 5 ? std::atol(argv[4]) : 0;
    if (argc < 5 || argc > 6 || channels < 1 || channels > biquads::MAX_CHANNELS || vector < 1 || vector > 8192 ||
        (argc == 6 && ((runs = std::atoi(argv[5])) < 1 || runs > 1000))) {
        std::fprintf(stderr, "usage: biquads_compare IN OUT CHANNELS VECTOR [RUNS]"
                             "   (1 to 64 channels, vectors of 1 to 8192, 1 to 1000 runs)\n");
        return 2;
    }
    std::FILE *fin = std::fopen(argv[1], "rb");
    if (!fin) {
        std::fprintf(stderr, "biquads_compare: %s: cannot read\n", argv[1]);
        return 2;
    }
    std::vector<double> all;
    double chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, sizeof(double), 4096, fin)) > 0)
        all.insert(all.end(), chunk, chunk + got);
    std::fclose(fin);
    if (all.empty() || all.size() % (size_t)channels) {
        std::fprintf(stderr, "biquads_compare: %s: not %d channels of doubles\n", argv[1], channels);
        return 2;
    }
    Signal in{channels, (long)(all.size() / (size_t)channels), all};
    Signal out{channels, in.frames, std::vector<double>(all.size())};

    std::vector<biquads::Coefficients> k = bench::cascade_coefficients();
    if (k.empty())
        return 1;
    biquads::Filter f(channels, RATE, vector);

    struct Timed {
        const char *name;
        biquads::Path path;
        double seconds;
    };
    std::vector<Timed> timed;
    timed.push_back({"scalar", biquads::Path::scalar, 0});
    timed.push_back({"generic", biquads::Path::generic, 0});
    if (biquads::path_available(biquads::Path::avx2))
        timed.push_back({"avx2", biquads::Path::avx2, 0});
    for (Timed &t : timed) {
        f.set_path(t.path);
        t.seconds = best_time(f, k, in, out, vector, runs);
    }
    // What is written is the fastest path's output, the box's own.
    f.set_path(biquads::fastest_path());
    play(f, k, in, out, vector);
    std::string error;
    if (!pello::write_file(argv[2],
                           std::string_view(reinterpret_cast<const char *>(out.samples.data()),
                                            out.samples.size() * sizeof(double)),
                           &error)) {
        std::fprintf(stderr, "biquads_compare: %s\n", error.c_str());
        return 2;
    }

    std::printf("{\n\"sections\": [");
    for (size_t i = 0; i < k.size(); ++i)
        std::printf("%s[%.17g, %.17g, %.17g, %.17g, %.17g]", i ? ", " : "", k[i].a0, k[i].a1, k[i].a2, k[i].b1,
                    k[i].b2);
    std::printf("],\n\"channels\": %d,\n\"frames\": %ld,\n\"vector\": %ld,\n\"runs\": %d,\n\"seconds\": {", channels,
                in.frames, vector, runs);
    for (size_t i = 0; i < timed.size(); ++i)
        std::printf("%s\"%s\": %.9g", i ? ", " : "", timed[i].name, timed[i].seconds);
    std::printf("},\n\"fastest\": \"%s\"\n}\n", biquads::fastest_path() == biquads::Path::avx2 ? "avx2" : "generic");
    return 0;
}
