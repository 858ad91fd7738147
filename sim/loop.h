// A single-threaded poll loop with one-shot timers: every socket, serial line
// and delayed reply of the simulator is served from it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;

struct Watch {
    int fd;
    short events;
    std::function<void(short)> ready;  // called with the poll revents
};

struct Loop {
    std::vector<Watch> watches;
    std::multimap<Clock::time_point, std::function<void()>> timers;
    bool running = true;
};

void loop_watch(Loop& loop, int fd, short events, std::function<void(short)> ready);
void loop_set_events(Loop& loop, int fd, short events);
void loop_forget(Loop& loop, int fd);
void loop_after(Loop& loop, double seconds, std::function<void()> fire);
// Serves until running is cleared.
void loop_run(Loop& loop);

}  // namespace sim
