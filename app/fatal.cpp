#include "app/fatal.h"

#include <signal.h>

#include "campaign/sweep.h"
#include "driver/emergency.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "toolkit/log.h"

namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Big enough for the handler's few calls even when the GUI thread's stack is spent.
constexpr size_t ALTERNATE_STACK_SIZE = 64 * 1024;
alignas(16) char alternateStack[ALTERNATE_STACK_SIZE];

volatile sig_atomic_t stopSent = 0;

void on_fatal_signal(int signal)
{
    if (!stopSent) {
        stopSent = 1;
        emergency_send();
    }
    // The default action: the program ends by this very signal, core and all.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

void install_fatal_handlers()
{
    stack_t stack = {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action = {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    // std::terminate keeps its own handler, which reports the uncaught
    // exception and then aborts: the SIGABRT handler follows.
    for (int signal : fatalSignals) sigaction(signal, &action, nullptr);
}

void prepare_fatal_stop()
{
    for (int slot : stopSlots)
        if (slot_connected(slot)) emergency_record_begin(benchConfig.instruments[slot].session);
    // The recording sends nothing, so it must not log as if it did.
    const int verbose = verboseLog;
    verboseLog = 0;
    switch_bench_off();
    verboseLog = verbose;
    for (int slot : stopSlots)
        if (slot_connected(slot)) emergency_record_end(benchConfig.instruments[slot].session);
}
