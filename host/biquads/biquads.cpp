// The plain loop and the choice of path.
#include "biquads.hpp"

namespace biquads {

namespace generic_path {
void run(const Coefficients *k, int sections, double *const *state, const double *const *in,
         double *const *out, int channels, long n);
}
namespace avx2_path {
void run(const Coefficients *k, int sections, double *const *state, const double *const *in,
         double *const *out, int channels, long n);
}

void run_scalar(const Coefficients *k, int sections, double *state, const double *in, double *out, long n)
{
    for (long i = 0; i < n; ++i) {
        double x = in[i];
        for (int j = 0; j < sections; ++j) {
            double *s = state + 2 * j;
            double y = k[j].a0 * x + s[0];
            // s[0] takes in the old s[1], so it is written first. With these two lines swapped,
            // this sample's a2 x - b2 y would reach the output one sample too early.
            s[0] = k[j].a1 * x - k[j].b1 * y + s[1];
            s[1] = k[j].a2 * x - k[j].b2 * y;
            // With sections at 0 this loop does nothing and the input sample goes out unchanged.
            x = y;
        }
        out[i] = x;
    }
}

bool path_available(Path p)
{
    if (p != Path::avx2)
        return true;
#if defined(__x86_64__) && defined(__GNUC__)
    // The processor's features are read when the library starts; asking for
    // them again makes sure of it in a plug-in loaded later.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    // Without the builtin there is no way here to ask the processor, so AVX2 counts as absent and
    // fastest_path settles on generic.
    return false;
#endif
}

Path fastest_path() { return path_available(Path::avx2) ? Path::avx2 : Path::generic; }

void run(Path path, const Coefficients *k, int sections, double *const *state, const double *const *in,
         double *const *out, int channels, long n)
{
    // The path is taken as given: path_available is not asked again, so a caller that picks avx2
    // itself must have asked first.
    switch (path) {
    case Path::scalar:
        for (int c = 0; c < channels; ++c)
            run_scalar(k, sections, state[c], in[c], out[c], n);
        break;
    case Path::generic:
        generic_path::run(k, sections, state, in, out, channels, n);
        break;
    case Path::avx2:
        avx2_path::run(k, sections, state, in, out, channels, n);
        break;
    }
}

}  // namespace biquads
