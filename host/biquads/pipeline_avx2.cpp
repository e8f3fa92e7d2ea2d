// The pipelines built for AVX2 (this file alone is compiled with -mavx2;
// without -mfma nothing can be fused), run only where the processor has it.
#include <array>
#include <cstring>
#include <utility>

#include "biquads.hpp"

static const bool SECTION_LANES = true;

namespace biquads::avx2_path {
#include "pipeline.hpp"
}  // namespace biquads::avx2_path
