/*
 * Waits through the standard library's sleep, which may last longer than asked.
 */
#include <zel/core/Sleep.h>

#include <chrono>
#include <thread>

namespace zel::core {

void msleep(unsigned int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace zel::core
