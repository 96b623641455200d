/*
 * Reads memory and thread figures of a process from the Linux proc filesystem. The sizes and the
 * thread count share one parser of the status file, and sizes are turned from kB into bytes. To
 * measure the peak of one step, call resetPeakResident(), run the step, then read
 * peakResidentBytes() without an argument, as the reset acts on the calling process.
 */
#include <zel/testing/ProcessStatus.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zel::testing {

namespace {

// A numeric field of /proc/PROCESS/status ("VmRSS:   1234 kB" gives 1234).
std::size_t statusField(const std::string& name, const std::string& process = "self")
{
    std::ifstream status("/proc/" + process + "/status");
    for (std::string line; std::getline(status, line);) {
        // The colon is part of the comparison, so a field whose name only begins with the wanted
        // one does not match.
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            std::istringstream value(line.substr(name.size() + 1));
            std::size_t number = 0;
            value >> number;
            return number;
        }
    }
    // A file that could not be opened also ends here, because getline fails at once.
    throw std::runtime_error("no " + name + " in /proc/" + process + "/status");
}

} // namespace

std::size_t residentBytes()
{
    return statusField("VmRSS") * 1024;
}

std::size_t peakResidentBytes()
{
    return statusField("VmHWM") * 1024;
}

std::size_t peakResidentBytes(pid_t process)
{
    return statusField("VmHWM", std::to_string(process)) * 1024;
}

std::size_t addressSpaceBytes(pid_t process)
{
    return statusField("VmSize", std::to_string(process)) * 1024;
}

void resetPeakResident()
{
    // Writing 5 resets the peak resident size (VmHWM) to the current one.
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::size_t threadCount()
{
    return statusField("Threads");
}

pid_t currentTask()
{
    // The kernel's id of the calling thread, which also names its directory under /proc/self/task,
    // so taskExists() can take it.
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool taskExists(pid_t task)
{
    return std::filesystem::exists("/proc/self/task/" + std::to_string(task));
}

} // namespace zel::testing
