// The program run as a process of its own, as a script or the operator's
// shell would run it, for the tests that judge its exit status, its streams
// and what it leaves behind.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>

#include <functional>
#include <string>
#include <vector>

struct ProgramOutcome {
    int status = -100;
    bool crashed = false;
    std::string out, errors;
};

// The test's environment without QT_QPA_PLATFORM (the program sets it
// itself), and without any display when `display` is false.
QProcessEnvironment program_environment(bool display = true);

class ProgramRun {
public:
    // Starts `binary` in `workDir` with standard input from /dev/null and
    // every signal at its default (whatever ran the tests may have had some
    // ignored, which a program keeps). With a `shellLine`, bash runs that
    // line with "$0" the program and "$@" its arguments.
    void start(const char* binary, const std::vector<std::string>& arguments, const QString& workDir,
               const char* shellLine = nullptr);
    // Waits for the end, a minute at most; a program still running then is
    // killed and the test fails.
    ProgramOutcome finish();
    ProgramOutcome run(const char* binary, const std::vector<std::string>& arguments, const QString& workDir)
    {
        start(binary, arguments, workDir);
        return finish();
    }
    // Waits, while the program runs, until `ready` holds (30 s at most); false when it never did.
    bool wait_until(const std::function<bool()>& ready);
    void signal(int number) const;
    bool running() const { return process.state() == QProcess::Running; }

    QProcessEnvironment environment = program_environment();
    std::function<void()> inChild;  // more set-up in the child, after the signals
    QProcess process;
};
