/*
 * Implements the poll loop. Watches are kept in a vector in registration order and timers in a
 * multimap ordered by due time. Each pass builds a pollfd snapshot of the watches and waits until
 * the earliest timer is due (at most a minute). It then fires every due timer and calls the ready
 * callback of each descriptor that reported events. Callbacks may add or forget watches and timers
 * during a pass; watches added then are polled from the next pass.
 */
#include "sim/loop.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace sim {

namespace {

Watch* find_watch(Loop& loop, int fd)
{
    // Returns the first watch with this descriptor. loop_watch does not reject duplicates, so only
    // the first one is updated or called.
    auto it = std::find_if(loop.watches.begin(), loop.watches.end(), [fd](const Watch& w) { return w.fd == fd; });
    return it == loop.watches.end() ? nullptr : &*it;
}

int poll_timeout_ms(const Loop& loop)
{
    if (loop.timers.empty())
        return -1;
    auto wait = loop.timers.begin()->first - Clock::now();
    // Rounded up so poll never wakes before the timer is due. Overdue timers give 0, and waits are
    // capped at 60 s.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

void fire_due_timers(Loop& loop)
{
    const auto now = Clock::now();
    while (!loop.timers.empty() && loop.timers.begin()->first <= now) {
        // The callback is moved out and erased before it runs. A callback can then add timers,
        // even already due ones, which fire in this same pass because the loop re-checks the
        // earliest entry.
        auto fire = std::move(loop.timers.begin()->second);
        loop.timers.erase(loop.timers.begin());
        fire();
    }
}

}  // namespace

void loop_watch(Loop& loop, int fd, short events, std::function<void(short)> ready)
{
    loop.watches.push_back({fd, events, std::move(ready)});
}

void loop_set_events(Loop& loop, int fd, short events)
{
    if (Watch* w = find_watch(loop, fd))
        w->events = events;
}

void loop_forget(Loop& loop, int fd)
{
    // Removes every watch with this descriptor, not just the first.
    std::erase_if(loop.watches, [fd](const Watch& w) { return w.fd == fd; });
}

void loop_after(Loop& loop, double seconds, std::function<void()> fire)
{
    // Timers with equal due times fire in the order they were added, since a multimap keeps
    // insertion order for equal keys.
    auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    loop.timers.emplace(due, std::move(fire));
}

void loop_run(Loop& loop)
{
    std::vector<pollfd> fds;
    while (loop.running) {
        fds.clear();
        for (const Watch& w : loop.watches)
            fds.push_back({w.fd, w.events, 0});
        // EINTR just starts another pass; any other poll error ends the loop. On a timeout (n is
        // 0) the due timers still fire.
        int n = poll(fds.data(), fds.size(), poll_timeout_ms(loop));
        if (n < 0 && errno != EINTR)
            break;
        fire_due_timers(loop);
        for (const pollfd& p : fds) {
            if (!p.revents || !loop.running)
                continue;
            // A callback before this one may have closed the descriptor.
            Watch* w = find_watch(loop, p.fd);
            if (!w)
                continue;
            // Copied so the callback stays alive even if it forgets its own watch, which destroys
            // the stored function.
            auto ready = w->ready;
            ready(p.revents);
        }
    }
}

}  // namespace sim
