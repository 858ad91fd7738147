/*
 * Keeps the one process-wide wait hook in an atomic, so any thread may set, test or run it.
 */
#include "driver/wait.h"

#include <atomic>

namespace {

std::atomic<WaitHook> waitHook{nullptr};

}  // namespace

void set_wait_hook(WaitHook hook) { waitHook = hook; }

bool wait_hook_installed() { return waitHook.load(std::memory_order_relaxed) != nullptr; }

void run_wait_hook()
{
    if (WaitHook hook = waitHook.load()) hook();
}
