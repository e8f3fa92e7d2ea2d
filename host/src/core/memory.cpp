// Memory blocks for plug-ins, counted so that tests can see a leak.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "internal.hpp"

namespace {
std::atomic<long> outstanding{0};
}

void *sysmem_newptr(long size)
{
    if (size <= 0)
        return nullptr;
    void *p = std::malloc(static_cast<size_t>(size));
    if (p)
        ++outstanding;
    return p;
}

void *sysmem_newptrclear(long size)
{
    void *p = sysmem_newptr(size);
    if (p)
        std::memset(p, 0, static_cast<size_t>(size));
    return p;
}

void sysmem_freeptr(void *p)
{
    if (!p)
        return;
    std::free(p);
    --outstanding;
}

namespace pello {
PELLO_EXPORT long sysmem_outstanding() { return outstanding.load(); }
}  // namespace pello
