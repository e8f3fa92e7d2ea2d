// The pipelines with the compiler's plain vector code, for any processor.
#include <array>
#include <cstring>
#include <utility>

#include "biquads.hpp"

static const bool SECTION_LANES = false;

namespace biquads::generic_path {
#include "pipeline.hpp"
}  // namespace biquads::generic_path
