/*
 * Runs the program under test as a child process through QProcess and gathers its outcome. start
 * sets the program, arguments, directory and environment, and resets every signal in the child
 * before the program image replaces it; wait_until and signal act while the child runs; finish
 * then waits, kills it on time-out and collects exit status and both streams. The order of calls
 * is start, then wait_until or signal as needed, then finish.
 */
#include "tests/app/program_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>

namespace {

constexpr int PROGRAM_TIME_OUT_MS = 60000;
constexpr std::chrono::seconds READY_TIME_OUT{30};

}  // namespace

QProcessEnvironment program_environment(bool display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    if (!display)
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) environment.remove(name);
    return environment;
}

void ProgramRun::start(const char* binary, const std::vector<std::string>& arguments, const QString& workDir,
                       const char* shellLine)
{
    QStringList list;
    for (const std::string& argument : arguments) list << QString::fromStdString(argument);
    // prepend puts each item at the front, so the three calls in reverse give the list -c,
    // shellLine, binary, then the arguments, as bash expects for "$0" and "$@".
    if (shellLine) {
        list.prepend(binary);
        list.prepend(shellLine);
        list.prepend("-c");
        process.setProgram("/bin/bash");
    } else {
        process.setProgram(binary);
    }
    process.setArguments(list);
    process.setWorkingDirectory(workDir);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    // The lambda holds a copy of inChild taken at start, so changing inChild afterwards does not
    // affect this run.
    process.setChildProcessModifier([more = inChild] {
        // Runs from 1 to NSIG - 1; SIGKILL and SIGSTOP cannot be changed and are simply rejected.
        for (int number = 1; number < NSIG; ++number) std::signal(number, SIG_DFL);
        if (more) more();
    });
    process.start();
    ASSERT_TRUE(process.waitForStarted());
}

ProgramOutcome ProgramRun::finish()
{
    ProgramOutcome outcome;
    // A process that has already ended is not waited on.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(PROGRAM_TIME_OUT_MS)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "the program did not end";
    }
    outcome.crashed = process.exitStatus() == QProcess::CrashExit;
    outcome.status = process.exitCode();
    outcome.out = process.readAllStandardOutput().toStdString();
    outcome.errors = process.readAllStandardError().toStdString();
    return outcome;
}

bool ProgramRun::wait_until(const std::function<bool()>& ready)
{
    const auto giveUp = std::chrono::steady_clock::now() + READY_TIME_OUT;
    // waitForFinished(2) acts as a 2 ms pause that returns early when the process ends; the loop
    // then sees it not running and returns false.
    while (running() && std::chrono::steady_clock::now() < giveUp) {
        if (ready()) return true;
        process.waitForFinished(2);
    }
    return false;
}

void ProgramRun::signal(int number) const
{
    const qint64 pid = process.processId();
    // Both checks matter: kill with pid 0 would signal the test's own process group.
    if (running() && pid > 0) ::kill(pid_t(pid), number);
}
