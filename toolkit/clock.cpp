// Waits, the clock speed that scales them, and the calendar.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>
#include <thread>

#include "toolkit/toolkit_qt.h"

namespace {

std::atomic<double> clockSpeed{1.0};

// The end of a wait on the user-interface thread that is slept, not spent in the event loop.
constexpr std::chrono::milliseconds SLEPT_END{2};

std::tm local_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm fields = {};
    localtime_r(&now, &fields);
    return fields;
}

}  // namespace

void SetClockSpeed(double speed)
{
    if (speed > 0) clockSpeed = speed;
}

double RealSeconds(double seconds) { return seconds / clockSpeed; }

double ClockSeconds()
{
    // Only differences count; a speed set between two readings is not expected.
    const std::chrono::duration<double> since = std::chrono::steady_clock::now().time_since_epoch();
    return since.count() * clockSpeed;
}

void Delay(double seconds)
{
    if (!(seconds > 0)) return;
    // A wait longer than a timer can count (about 24 days) waits that long.
    constexpr double LONGEST_MS = std::numeric_limits<int>::max();
    const std::chrono::duration<double, std::milli> wait(std::min(RealSeconds(seconds) * 1000.0, LONGEST_MS));
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(wait);
    if (!OnGuiThread()) {
        std::this_thread::sleep_until(end);
        return;
    }
    // Paint, timers and queued work go on, and a stop request ends the wait;
    // the operator's input waits for the end, Stop aside. The event loop wakes
    // on whole milliseconds and ends up to two late, so it runs until
    // SLEPT_END before the end and the rest is slept. A wait shorter than
    // that still handles what is pending.
    const auto looped = std::chrono::steady_clock::now() +
                        std::max(std::chrono::floor<std::chrono::milliseconds>(wait - SLEPT_END),
                                 std::chrono::milliseconds(0));
    if (WaitForEvents(InputGate::PassStopOnly, nullptr, &looped) == WaitEnd::Stopped) return;
    std::this_thread::sleep_until(end);
}

void GetSystemDate(int& month, int& day, int& year)
{
    const std::tm now = local_now();
    month = now.tm_mon + 1;
    day = now.tm_mday;
    year = now.tm_year + 1900;
}

void GetSystemTime(int& hours, int& minutes, int& seconds)
{
    const std::tm now = local_now();
    hours = now.tm_hour;
    minutes = now.tm_min;
    seconds = now.tm_sec;
}
