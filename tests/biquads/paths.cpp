// Every fast path of the cascade gives the plain loop's numbers, bit for
// bit, whatever the channel count, the section count and the block length,
// and carries its states from one block to the next as the loop does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "biquads.hpp"

namespace {

using biquads::Coefficients;

// Stable sections from random poles and zeros, with some gains far from 1,
// so that values of every size pass through.
std::vector<Coefficients> random_cascade(std::mt19937_64 &rng, int sections)
{
    std::uniform_real_distribution<double> radius(0.1, 0.999), angle(0.0, 3.14159), gain(-3.0, 3.0);
    std::vector<Coefficients> k((size_t)sections);
    for (Coefficients &c : k) {
        double rp = radius(rng), ap = angle(rng), rz = radius(rng) * 1.2, az = angle(rng);
        double g = gain(rng);
        c.a0 = g;
        c.a1 = -2 * rz * std::cos(az) * g;
        c.a2 = rz * rz * g;
        c.b1 = -2 * rp * std::cos(ap);
        c.b2 = rp * rp;
    }
    return k;
}

std::vector<double> random_signal(std::mt19937_64 &rng, long n)
{
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> x((size_t)n);
    for (double &v : x)
        v = noise(rng);
    // Signed zeros and tiny values must come through as the loop makes them.
    if (n > 3) {
        x[1] = -0.0;
        x[2] = 1e-310;
    }
    return x;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::vector<biquads::Path> fast_paths()
{
    std::vector<biquads::Path> paths{biquads::Path::generic};
    if (biquads::path_available(biquads::Path::avx2))
        paths.push_back(biquads::Path::avx2);
    return paths;
}

struct Shape {
    int channels, sections;
    long first, second;  // two blocks one after the other
};

}  // namespace

TEST(Paths, EqualThePlainLoopBitForBit)
{
    // One channel runs its sections spread over the lanes (from 21 sections
    // on with its registers in pairs, 21 the count that leaves most lanes
    // empty), groups of four
    // channels one channel a lane and four sections at a time over chunks of
    // 64 samples; counts around every edge of both, blocks shorter and
    // longer than the pipelines and the chunks.
    const Shape shapes[] = {
        {1, 1, 64, 64},  {1, 3, 64, 1},   {1, 4, 5, 64},    {1, 5, 64, 23},  {1, 23, 64, 64},
        {1, 24, 64, 64}, {1, 24, 1, 2},   {1, 24, 23, 24},  {1, 24, 25, 100}, {2, 24, 64, 64},
        {3, 7, 17, 64},  {4, 1, 64, 64},  {4, 24, 64, 3},   {4, 24, 10, 200}, {5, 24, 64, 64},
        {8, 24, 64, 64}, {8, 13, 30, 31}, {9, 24, 64, 64},  {64, 24, 64, 64}, {6, 0, 64, 64},
        {4, 2, 64, 64},  {8, 20, 64, 7},  {4, 11, 65, 130}, {4, 24, 1, 1},  {1, 24, 17, 20},
        {1, 19, 16, 16}, {1, 21, 16, 40},  {1, 20, 64, 64},
    };
    std::mt19937_64 rng(15);
    for (biquads::Path path : fast_paths()) {
        for (const Shape &s : shapes) {
            SCOPED_TRACE(testing::Message() << "path " << (int)path << ", " << s.channels << " channels, "
                                            << s.sections << " sections, blocks " << s.first << " and "
                                            << s.second);
            std::vector<Coefficients> k = random_cascade(rng, s.sections);
            long n = s.first + s.second;
            std::vector<std::vector<double>> in, want, got, want_state, got_state;
            for (int c = 0; c < s.channels; ++c) {
                in.push_back(random_signal(rng, n));
                // Both start from the same states, not zero.
                std::vector<double> start(biquads::STATES);
                for (double &v : start)
                    v = std::normal_distribution<double>(0.0, 0.1)(rng);
                want_state.push_back(start);
                got_state.push_back(start);
                want.emplace_back(n);
                got.emplace_back(n);
                biquads::run_scalar(k.data(), s.sections, want_state[c].data(), in[c].data(), want[c].data(), n);
            }
            long offset = 0;
            for (long block : {s.first, s.second}) {
                std::vector<const double *> ins;
                std::vector<double *> outs, states;
                for (int c = 0; c < s.channels; ++c) {
                    ins.push_back(in[c].data() + offset);
                    outs.push_back(got[c].data() + offset);
                    states.push_back(got_state[c].data());
                }
                biquads::run(path, k.data(), s.sections, states.data(), ins.data(), outs.data(), s.channels, block);
                offset += block;
            }
            for (int c = 0; c < s.channels; ++c) {
                EXPECT_TRUE(same_bits(want[c], got[c])) << "channel " << c << " output";
                EXPECT_TRUE(same_bits(want_state[c], got_state[c])) << "channel " << c << " states";
            }
        }
    }
}

// An out array may be its own channel's in array, as the box's may be.
TEST(Paths, WriteOverTheirOwnInput)
{
    std::mt19937_64 rng(7);
    std::vector<Coefficients> k = random_cascade(rng, 24);
    for (biquads::Path path : fast_paths()) {
        for (int channels : {1, 4}) {
            std::vector<std::vector<double>> buffers, want;
            std::vector<double *> rows, states;
            std::vector<std::vector<double>> state((size_t)channels, std::vector<double>(biquads::STATES, 0.0));
            for (int c = 0; c < channels; ++c) {
                buffers.push_back(random_signal(rng, 64));
                want.emplace_back(64);
                std::vector<double> s(biquads::STATES, 0.0);
                biquads::run_scalar(k.data(), 24, s.data(), buffers[c].data(), want[c].data(), 64);
            }
            for (int c = 0; c < channels; ++c) {
                rows.push_back(buffers[c].data());
                states.push_back(state[c].data());
            }
            biquads::run(path, k.data(), 24, states.data(), rows.data(), rows.data(), channels, 64);
            for (int c = 0; c < channels; ++c)
                EXPECT_TRUE(same_bits(want[c], buffers[c])) << "path " << (int)path << ", channel " << c;
        }
    }
}
