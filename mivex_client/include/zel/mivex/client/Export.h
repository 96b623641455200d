#pragma once

// Marks what the shared library exports; everything else in it is hidden.
#if defined(__GNUC__)
#define ZEL_MIVEX_CLIENT_EXPORT __attribute__((visibility("default")))
#else
#define ZEL_MIVEX_CLIENT_EXPORT
#endif
