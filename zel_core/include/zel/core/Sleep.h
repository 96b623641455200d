#pragma once

#include <zel/core/Export.h>

namespace zel::core {

/// Suspends the calling thread for about `milliseconds`.
ZEL_CORE_EXPORT void msleep(unsigned int milliseconds);

} // namespace zel::core
