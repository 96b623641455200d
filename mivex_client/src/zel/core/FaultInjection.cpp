/*
 * Holds one atomic hook; `at` loads it once, so a concurrent reset cannot null it between test and
 * call.
 */
#include "zel/core/FaultInjection.h"

#include <atomic>

namespace zel::core::faults {

namespace {
std::atomic<Hook> hook{nullptr};
}

void setHook(Hook newHook)
{
    hook.store(newHook);
}

void at(Point point)
{
    if (Hook current = hook.load(std::memory_order_relaxed))
        current(point);
}

} // namespace zel::core::faults
