#pragma once

#include <sys/types.h>

#include <cstddef>

// Memory and threads of the calling process, as the kernel reports them
// under /proc/self, and the memory of a child process under /proc/PID.
namespace zel::testing {

// Whether the resident size of this process tells what the code under test
// holds: the sanitizers keep freed memory in quarantine and copy on realloc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentSizeMeansSomething = false;
#else
inline constexpr bool kResidentSizeMeansSomething = true;
#endif

std::size_t residentBytes();
// Peak resident size since the last resetPeakResident() (or the start).
std::size_t peakResidentBytes();
void resetPeakResident();
// Of another process, such as a service a test started: its peak resident
// size so far and its address space now. Throws when it has ended.
std::size_t peakResidentBytes(pid_t process);
std::size_t addressSpaceBytes(pid_t process);
std::size_t threadCount();

// The kernel's id of the calling thread.
pid_t currentTask();
// True while the thread with this kernel id exists in this process.
bool taskExists(pid_t task);

} // namespace zel::testing
