// biquads~'s filter played through a script of changes, for the worklet's
// comparison with it (mirror.test.mjs):
//   biquads_play_script SCRIPT IN OUT
// SCRIPT holds one step a line:
//   filter CHANNELS RATE VECTORSIZE   the filter (first, and once)
//   list a0 a1 a2 b1 b2 ...           a cascade (numbers as text that reads back exactly)
//   bypass 0|1
//   clear
//   start RATE VECTORSIZE             audio starts again
//   play N                            one vector of N samples
// IN holds CHANNELS channels of raw doubles, one channel after the other,
// each as long as all the vectors played together; OUT gets the filter's
// output the same way. For each channel reported as overflowed it prints
// "overflow VECTOR CHANNEL", VECTOR counting the plays from 0.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filter.hpp"

namespace {

int fail(const std::string &what)
{
    std::fprintf(stderr, "biquads_play_script: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: biquads_play_script SCRIPT IN OUT\n");
        return 2;
    }
    std::ifstream script(argv[1]);
    if (!script)
        return fail(std::string(argv[1]) + ": cannot read");
    std::vector<std::string> steps;
    for (std::string line; std::getline(script, line);)
        if (!line.empty())
            steps.push_back(line);

    int channels = 0;
    double rate = 0;
    long vectorsize = 0, frames = 0;
    if (steps.empty() || !(std::istringstream(steps[0]).ignore(7) >> channels >> rate >> vectorsize) ||
        steps[0].rfind("filter ", 0) != 0 || channels < 1)
        return fail(std::string(argv[1]) + ": the first line is not 'filter CHANNELS RATE VECTORSIZE'");
    for (const std::string &s : steps) {
        long n;
        if (s.rfind("play ", 0) == 0 && std::istringstream(s.substr(5)) >> n && n >= 0)
            frames += n;
    }

    std::ifstream in(argv[2], std::ios::binary);
    std::vector<std::vector<double>> x((size_t)channels, std::vector<double>((size_t)frames));
    for (std::vector<double> &c : x)
        if (!in.read(reinterpret_cast<char *>(c.data()), (std::streamsize)(sizeof(double) * c.size())))
            return fail(std::string(argv[2]) + ": not " + std::to_string(channels) + " channels of " +
                        std::to_string(frames) + " doubles");
    std::vector<std::vector<double>> y((size_t)channels, std::vector<double>((size_t)frames, 0.0));

    biquads::Filter filter(channels, rate, vectorsize);
    long at = 0, played = 0;
    for (size_t i = 1; i < steps.size(); ++i) {
        std::istringstream line(steps[i]);
        std::string word;
        line >> word;
        if (word == "list") {
            // strtod, which reads a subnormal number as one (a stream may refuse it).
            std::vector<double> v;
            for (std::string token; line >> token;)
                v.push_back(std::strtod(token.c_str(), nullptr));
            if (v.size() % 5 || v.size() > 5 * biquads::TAVLIN_SECTIONS)
                return fail("line " + std::to_string(i + 1) + ": not a cascade");
            std::vector<biquads::Coefficients> k(v.size() / 5);
            for (size_t j = 0; j < k.size(); ++j)
                k[j] = {v[5 * j], v[5 * j + 1], v[5 * j + 2], v[5 * j + 3], v[5 * j + 4]};
            filter.set_cascade(k.data(), (int)k.size());
        } else if (int on; word == "bypass" && line >> on) {
            filter.set_bypass(on != 0);
        } else if (word == "clear") {
            filter.clear();
        } else if (word == "start" && line >> rate >> vectorsize) {
            filter.start(rate, vectorsize);
        } else if (long n; word == "play" && line >> n) {
            std::vector<const double *> ins;
            std::vector<double *> outs;
            for (int c = 0; c < channels; ++c) {
                ins.push_back(x[(size_t)c].data() + at);
                outs.push_back(y[(size_t)c].data() + at);
            }
            biquads::Filter::Blowups b = filter.process(ins.data(), outs.data(), n);
            for (int j = 0; j < b.count; ++j)
                std::printf("overflow %ld %d\n", played, b.channel[j]);
            at += n;
            ++played;
        } else {
            return fail("line " + std::to_string(i + 1) + ": " + steps[i]);
        }
    }
    std::ofstream out(argv[3], std::ios::binary);
    for (const std::vector<double> &c : y)
        out.write(reinterpret_cast<const char *>(c.data()), (std::streamsize)(sizeof(double) * c.size()));
    if (!out.flush())
        return fail(std::string(argv[3]) + ": cannot write");
    return 0;
}
