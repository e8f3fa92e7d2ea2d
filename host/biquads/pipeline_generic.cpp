// The pipelines with the compiler's plain vector code, for any processor.
#include <cstring>

#include "cascade.hpp"

namespace biquads::generic_path {
#include "pipeline.hpp"
}  // namespace biquads::generic_path
