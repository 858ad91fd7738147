// Starting and ending the run-time, the user-interface thread, and the
// termination signals.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <csignal>

#include "ui/toolkit/toolkit_qt.h"

namespace {

int runtimeArgc = 0;
QApplication* application = nullptr;
int signalPipe[2] = {-1, -1};
QPointer<QSocketNotifier> signalNotifier;

// Qt aborts the process when its platform cannot start; find out beforehand
// whether there is a platform to start, so the caller can report it.
bool platform_available()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void on_termination_signal(int)
{
    const char wake = 1;
    ssize_t written = write(signalPipe[1], &wake, 1);
    (void)written;  // a full pipe already holds a wake-up
}

void drain_signal_pipe()
{
    char bytes[16];
    while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

int InitCVIRTE(int argc, char** argv)
{
    if (QCoreApplication::instance()) return 1;
    if (!platform_available()) return 0;
    runtimeArgc = argc;
    application = new QApplication(runtimeArgc, argv);
    application->setQuitOnLastWindowClosed(false);
    return 1;
}

void CloseCVIRTE()
{
    StopAsyncTimers();
    DiscardPanels();
    delete application;
    application = nullptr;
}

int QuitUserInterfaceOnSignals()
{
    if (!QCoreApplication::instance()) return -1;
    if (signalNotifier) return 0;
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(signalNotifier, &QSocketNotifier::activated, signalNotifier, [] {
        drain_signal_pipe();
        QuitUserInterface(0);
    });
    struct sigaction action = {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // writes in progress go on undisturbed
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return 0;
}

bool OnGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void RunOnGuiThread(std::function<void()> work)
{
    if (OnGuiThread()) {
        work();
        return;
    }
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}
