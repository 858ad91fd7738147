// The asynchronous timer: each timer ticks on a thread of its own while it is
// enabled. A timer lives until the run-time closes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "toolkit/toolkit_qt.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shared by its own thread and the attribute functions: enabled, restarted, stopping and ticksLeft
// are only touched under mutex, and changed is notified after a change so run_timer checks them
// again.
struct AsyncTimer {
    int id;
    double interval;  // seconds of the toolkit clock
    int ticksLeft;    // -1: unlimited
    TimerCallback callback;
    void* data;
    std::mutex mutex;
    std::condition_variable changed;
    bool enabled;
    bool restarted = true;  // the next tick is one interval after now
    bool stopping = false;
    std::thread thread;
};

std::mutex timersMutex;
// Timers are never removed one by one, so an id stays valid until StopAsyncTimers empties the
// list.
std::vector<std::unique_ptr<AsyncTimer>> timers;  // id = index + 1

// A process that ends without closing the run-time (exit) still stops its timers.
struct TimersStopAtExit {
    // Destroying a joinable std::thread calls std::terminate, so the threads are joined here if
    // CloseCVIRTE never ran.
    ~TimersStopAtExit() { StopAsyncTimers(); }
} timersStopAtExit;

Clock::duration real_interval(const AsyncTimer& timer)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(RealSeconds(timer.interval)));
}

void tick(AsyncTimer& timer, std::unique_lock<std::mutex>& lock)
{
    // The callback runs unlocked, so it may call SetAsyncTimerAttribute on its own timer without
    // deadlocking on mutex.
    lock.unlock();
    if (timer.callback) timer.callback(0, timer.id, EVENT_TIMER_TICK, timer.data, 0, 0);
    lock.lock();
    // A count of 3 disables the timer after the third tick; -1 is never decremented.
    if (timer.ticksLeft > 0 && --timer.ticksLeft == 0) timer.enabled = false;
}

void run_timer(AsyncTimer& timer)
{
    std::unique_lock lock(timer.mutex);
    Clock::time_point next;
    while (!timer.stopping) {
        if (!timer.enabled) {
            timer.changed.wait(lock, [&] { return timer.stopping || timer.enabled; });
            continue;
        }
        // Set at creation and on re-enabling: the first tick then comes one full interval later.
        if (timer.restarted) {
            next = Clock::now() + real_interval(timer);
            timer.restarted = false;
        }
        // True means a stop, disable or restart woke the thread, so it loops without ticking;
        // false means next was reached.
        if (timer.changed.wait_until(lock, next, [&] { return timer.stopping || !timer.enabled || timer.restarted; }))
            continue;
        tick(timer, lock);
        // Ticks keep their cadence; a late tick does not bring a burst of the missed ones.
        next += real_interval(timer);
        // Interval 1 s, a callback lasting 2.5 s from t: next becomes t+2, already past t+3.5, so
        // it moves to t+4.5.
        if (next < Clock::now()) next = Clock::now() + real_interval(timer);
    }
}

AsyncTimer* find_timer(int timerId)
{
    std::lock_guard lock(timersMutex);
    // Ids start at 1; zero, negative or unknown ids give null.
    if (timerId < 1 || size_t(timerId) > timers.size()) return nullptr;
    return timers[size_t(timerId) - 1].get();
}

}  // namespace

int NewAsyncTimer(double intervalSeconds, int count, int initialState, TimerCallback callback, void* data)
{
    // The negated test also rejects NaN; a negative count means unlimited.
    if (!(intervalSeconds > 0) || count == 0) return -1;
    std::lock_guard lock(timersMutex);
    auto timer = std::make_unique<AsyncTimer>();
    timer->id = int(timers.size()) + 1;
    timer->interval = intervalSeconds;
    timer->ticksLeft = count < 0 ? -1 : count;
    timer->callback = callback;
    timer->data = data;
    timer->enabled = initialState != 0;
    // Taken before the move, since the heap object keeps its address inside the vector.
    AsyncTimer& started = *timer;
    timers.push_back(std::move(timer));
    started.thread = std::thread(run_timer, std::ref(started));
    return started.id;
}

int SetAsyncTimerAttribute(int timerId, int attribute, int value)
{
    AsyncTimer* timer = find_timer(timerId);
    if (!timer || attribute != ASYNC_ATTR_ENABLED) return -1;
    {
        std::lock_guard lock(timer->mutex);
        // Re-enabling restarts the cadence; enabling an enabled timer keeps it.
        if (value && !timer->enabled) timer->restarted = true;
        timer->enabled = value != 0;
    }
    timer->changed.notify_all();
    return 0;
}

int GetAsyncTimerAttribute(int timerId, int attribute, int& value)
{
    AsyncTimer* timer = find_timer(timerId);
    if (!timer || attribute != ASYNC_ATTR_ENABLED) return -1;
    std::lock_guard lock(timer->mutex);
    value = timer->enabled;
    return 0;
}

void StopAsyncTimers()
{
    std::vector<std::unique_ptr<AsyncTimer>> stopped;
    {
        std::lock_guard lock(timersMutex);
        // Joined outside timersMutex, so a callback calling find_timer meanwhile cannot deadlock.
        stopped.swap(timers);
    }
    for (auto& timer : stopped) {
        {
            std::lock_guard lock(timer->mutex);
            timer->stopping = true;
        }
        timer->changed.notify_all();
        // Waits for a callback in progress to return.
        timer->thread.join();
    }
}
