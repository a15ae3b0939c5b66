#include "core/clock.h"

#include <thread>

namespace core {

void ThreadSleeper::sleep(std::chrono::nanoseconds d) const { std::this_thread::sleep_for(d); }

}  // namespace core
