#pragma once

namespace zel::core::faults {

/// Places where the library takes a resource that can run out in the field.
/// Tests make them fail on purpose; the shared library does not export any
/// of this, so a program cannot reach it.
enum class Point {
    ConnectionSetUp, ///< `Mivex::connect` builds its connection record
    ThreadStart,     ///< a worker thread is about to be made
    Lease,           ///< a context is about to be taken from the pool
    Delivery,        ///< a reply is about to be copied to an operation's outputs
};

/// Called at every point; it may throw what the resource would
/// (`std::bad_alloc`, `boost::thread_resource_error`). Null, the default,
/// does nothing. It may be called on any thread.
using Hook = void (*)(Point);

void setHook(Hook hook);

/// Runs the hook, if one is set, for `point`.
void at(Point point);

} // namespace zel::core::faults
