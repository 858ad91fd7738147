// How a script gets to run inside the operated program.
#include "tests/e2e/operator_script.h"

#include <QTimer>
#include <cstdio>
#include <string>

#include "app/startup.h"
#include "model/bench.h"
#include "toolkit/controls.h"

namespace {

constexpr int LOOK_AGAIN_MS = 10;

void (*script)() = nullptr;

// Start-up processes events inside its waits, so the script looks for the
// log line that says the event loop runs.
bool program_running()
{
    std::string logged;
    GetCtrlVal(benchConfig.panels[LOG].handle, LOG_TEXT, logged);
    return logged.find("\nRUN GUI") != std::string::npos;
}

void operate_once_running()
{
    if (program_running())
        script();
    else
        QTimer::singleShot(LOOK_AGAIN_MS, operate_once_running);
}

}  // namespace

void complain(const char* what) { std::fprintf(stderr, "operator: %s\n", what); }

int run_operated(int argc, char** argv, double clockSpeed, void (*operate)())
{
    script = operate;
    SetClockSpeed(clockSpeed);
    // A zero-time single shot may be queued before the application exists;
    // it runs with the first events the program processes.
    QTimer::singleShot(0, operate_once_running);
    return tarvolen_main(argc, argv);
}
