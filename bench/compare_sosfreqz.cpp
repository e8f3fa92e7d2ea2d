// The batch response of the benchmark cascade at 8192 frequencies, timed,
// with what a peer needs to compute the same: prints one JSON object with
// the sections (a0 a1 a2 b1 b2 each), the frequencies, our magnitudes and
// phases, and the best time of one evaluation in seconds.
//   tavlin_compare [RUNS]      RUNS timed runs, 7 if not given
// bench/compare_sosfreqz.py runs it and times the peer in the same run.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cascade.hpp"

namespace {

const long FREQUENCIES = 8192;

// The best of runs timed runs of one evaluation, each long enough (0.1 s)
// to swamp the clock's resolution.
double best_time(const t_tavlin *x, const std::vector<double> &w, std::vector<double> &mag,
                 std::vector<double> &phase, int runs)
{
    using clock = std::chrono::steady_clock;
    long n = (long)w.size();
    long repeats = 1;
    for (;;) {
        clock::time_point start = clock::now();
        for (long r = 0; r < repeats; ++r)
            tavlin_cascade_response_many(x, 0, TAVLIN_SECTIONS - 1, w.data(), n, mag.data(), phase.data());
        if (std::chrono::duration<double>(clock::now() - start).count() >= 0.1)
            break;
        repeats *= 2;
    }
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        clock::time_point start = clock::now();
        for (long r = 0; r < repeats; ++r)
            tavlin_cascade_response_many(x, 0, TAVLIN_SECTIONS - 1, w.data(), n, mag.data(), phase.data());
        double t = std::chrono::duration<double>(clock::now() - start).count() / (double)repeats;
        if (t < best)
            best = t;
    }
    return best;
}

// A double that reads back the same; Python's reader takes NaN and Infinity.
void print_number(double v)
{
    if (std::isnan(v))
        std::printf("NaN");
    else if (std::isinf(v))
        std::printf(v > 0 ? "Infinity" : "-Infinity");
    else
        std::printf("%.17g", v);
}

void print_array(const char *name, const std::vector<double> &v, const char *after)
{
    std::printf("\"%s\": [", name);
    for (size_t i = 0; i < v.size(); ++i) {
        std::printf(i ? ", " : "");
        print_number(v[i]);
    }
    std::printf("]%s\n", after);
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = 7;
    if (argc > 2 || (argc == 2 && ((runs = std::atoi(argv[1])) < 1 || runs > 1000))) {
        std::fprintf(stderr, "usage: tavlin_compare [RUNS]   (1 to 1000 timed runs)\n");
        return 2;
    }
    t_tavlin *x = bench::make_cascade();
    if (!x)
        return 1;
    std::vector<double> w = bench::frequencies(FREQUENCIES), mag(w.size()), phase(w.size());
    double seconds = best_time(x, w, mag, phase, runs);

    std::printf("{\n\"sections\": [");
    for (int i = 0; i < TAVLIN_SECTIONS; ++i) {
        const t_filtersection &s = x->bank[i];
        const double k[5] = {s.a0, s.a1, s.a2, s.b1, s.b2};
        std::printf(i ? ", [" : "[");
        for (int c = 0; c < 5; ++c) {
            std::printf(c ? ", " : "");
            print_number(k[c]);
        }
        std::printf("]");
    }
    std::printf("],\n");
    print_array("w", w, ",");
    print_array("magnitude", mag, ",");
    print_array("phase", phase, ",");
    std::printf("\"runs\": %d,\n\"seconds\": %.9g\n}\n", runs, seconds);
    pello::free_box(&x->box.ob);
    return 0;
}
