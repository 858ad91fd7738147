// Waits, the clock speed that scales them, and the calendar.
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <thread>

#include "toolkit/toolkit_qt.h"

namespace {

std::atomic<double> clockSpeed{1.0};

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

void Delay(double seconds)
{
    if (!(seconds > 0)) return;
    // A wait longer than a timer can count (about 24 days) waits that long.
    constexpr double LONGEST_MS = std::numeric_limits<int>::max();
    const auto wait = std::chrono::milliseconds(std::llround(std::min(RealSeconds(seconds) * 1000.0, LONGEST_MS)));
    if (!OnGuiThread()) {
        std::this_thread::sleep_for(wait);
        return;
    }
    // Paint, timers and queued work go on; the operator's input waits for the end.
    QEventLoop loop;
    QTimer::singleShot(wait, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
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
