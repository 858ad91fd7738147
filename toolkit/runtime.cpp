// Starting and ending the run-time (and with it the driver's wait hook), work
// handed to the user-interface thread from other threads, and the termination
// signals.
//
// Another thread (the timer's) never touches a Qt object: it queues its work
// under a mutex and wakes the user-interface thread through a pipe, whose
// reading end a socket notifier watches there. Termination signals wake it
// through a second pipe the same way, so a handler only notes the signal and
// writes one byte; the user-interface thread logs it and quits, which ends
// every wait at once (the campaign running switches the bench off first).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <QApplication>
#include <QPalette>
#include <QSocketNotifier>
#include <atomic>
#include <clocale>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/wait.h"
#include "toolkit/log.h"
#include "toolkit/toolkit_qt.h"

namespace {

struct WakePipe {
    int read = -1;
    int write = -1;
};

int runtimeArgc = 0;
QApplication* application = nullptr;
std::atomic<std::thread::id> guiThread{};

WakePipe workPipe;
QPointer<QSocketNotifier> workNotifier;
std::mutex pendingMutex;
std::vector<std::function<void()>> pendingWork;

WakePipe signalPipe;
QPointer<QSocketNotifier> signalNotifier;

// Qt aborts the process when its platform cannot start; find out beforehand
// whether there is a platform to start, so the caller can report it.
bool platform_available()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool open_pipe(WakePipe& wake)
{
    if (wake.read >= 0) return true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wake = {ends[0], ends[1]};
    return true;
}

void wake_up(const WakePipe& wake)
{
    const char byte = 1;
    ssize_t written = write(wake.write, &byte, 1);
    (void)written;  // a full pipe already holds a wake-up
}

void drain(const WakePipe& wake)
{
    char bytes[64];
    while (read(wake.read, bytes, sizeof bytes) > 0) {
    }
}

template <typename Action>
QSocketNotifier* watch_pipe(const WakePipe& wake, Action action)
{
    auto* notifier = new QSocketNotifier(wake.read, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [wake, action] {
        drain(wake);
        action();
    });
    return notifier;
}

void run_pending_work()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(pendingMutex);
        work.swap(pendingWork);
    }
    for (auto& item : work) item();
}

struct TerminatingSignal {
    int number;
    const char* name;
};
// Every signal whose default action ends the program and that a handler can
// catch, the fatal ones aside (app/fatal.cpp has those).
constexpr TerminatingSignal terminatingSignals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
    {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
};

// The first signal not taken yet, the one the log names.
std::atomic<int> firstSignal{0};
// The signal whose quit is under way, by name.
const char* quitSignal = "";
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores it");

// The kernel raises SIGPIPE and SIGXFSZ in the very process whose write hit a
// closed pipe or the file-size limit, as if that process had sent them itself.
bool answers_own_write(int signal, const siginfo_t* info)
{
    return (signal == SIGPIPE || signal == SIGXFSZ) && info && info->si_code == SI_USER && info->si_pid == getpid();
}

void on_termination_signal(int signal, siginfo_t* info, void*)
{
    if (answers_own_write(signal, info)) return;  // the write fails with EPIPE or EFBIG instead
    const int savedErrno = errno;
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal);
    wake_up(signalPipe);
    errno = savedErrno;
}

const char* signal_name(int signal)
{
    for (const TerminatingSignal& known : terminatingSignals)
        if (known.number == signal) return known.name;
    return "?";
}

// The first signal of a burst is logged; those that come once the quit is
// asked change nothing.
void take_termination_signal()
{
    const int signal = firstSignal.exchange(0);
    if (signal == 0 || QuitRequested()) return;
    save_LOGf("SIGNAL %s", signal_name(signal));
    quitSignal = signal_name(signal);
    QuitUserInterface(0);
}

}  // namespace

const char* QuitSignalName() { return quitSignal; }

int InitCVIRTE(int argc, char** argv)
{
    if (!QCoreApplication::instance()) {
        if (!platform_available()) return 0;
        runtimeArgc = argc;
        application = new QApplication(runtimeArgc, argv);
        application->setQuitOnLastWindowClosed(false);
    }
    use_readable_dimmed_text();
    // The application takes the whole locale from the environment; numbers
    // sent to the instruments, read from them and written to files and the
    // log keep the decimal point whatever the operator's language.
    setlocale(LC_NUMERIC, "C");
    guiThread = std::this_thread::get_id();
    if (!workNotifier && open_pipe(workPipe)) workNotifier = watch_pipe(workPipe, run_pending_work);
    set_wait_hook(ProcessEventsDuringInstrumentWait);
    return 1;
}

// The style's own disabled text is grey on light grey, some 1.6:1: a set-point
// dimmed during a campaign must still be read.
void use_readable_dimmed_text()
{
    QPalette palette = QApplication::palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor::fromRgb(QRgb(DIMMED_TEXT)));
    QApplication::setPalette(palette);
}

void CloseCVIRTE()
{
    set_wait_hook(nullptr);
    StopAsyncTimers();
    run_pending_work();
    DiscardPanels();
    guiThread = std::thread::id();
    delete application;
    application = nullptr;
}

int QuitUserInterfaceOnSignals()
{
    if (!OnGuiThread()) return -1;
    if (signalNotifier) return 0;
    if (!open_pipe(signalPipe)) return -1;
    signalNotifier = watch_pipe(signalPipe, take_termination_signal);
    struct sigaction action = {};
    action.sa_sigaction = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;  // writes in progress go on undisturbed
    for (const TerminatingSignal& known : terminatingSignals) {
        // A signal ignored by whoever started the program (nohup) stays ignored.
        struct sigaction before = {};
        if (sigaction(known.number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(known.number, &action, nullptr);
    }
    return 0;
}

bool OnGuiThread() { return guiThread.load() == std::this_thread::get_id(); }

int PostDeferredCall(DeferredCallback callback, void* data)
{
    if (!callback) return -1;
    {
        std::lock_guard lock(pendingMutex);
        if (workPipe.write < 0) return -1;  // no run-time to run it
        pendingWork.push_back([callback, data] { callback(data); });
    }
    wake_up(workPipe);
    return 0;
}

void RunOnGuiThread(std::function<void()> work)
{
    if (OnGuiThread()) {
        work();
        return;
    }
    {
        std::lock_guard lock(pendingMutex);
        if (workPipe.write < 0) return;  // no run-time to run it
        pendingWork.push_back(std::move(work));
    }
    wake_up(workPipe);
}
