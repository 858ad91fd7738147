// The event loop: running it until the program quits, processing pending
// events inside long operations and instrument waits, and waiting for the
// operator's next commit.
// Callbacks nest: any of them may process events and so run the others.
#include <QCoreApplication>
#include <QEventLoop>
#include <vector>

#include "toolkit/toolkit_qt.h"

namespace {

QEventLoop* mainLoop = nullptr;
bool quitRequested = false;
int quitCode = 0;

// One GetUserEvent waiting for a commit; the innermost one gets the next.
struct CommitWait {
    QEventLoop* loop = nullptr;  // null while only the pending events are processed
    bool committed = false;
    int panel = 0;
    std::string control;
};
std::vector<CommitWait*> commitWaits;

}  // namespace

int RunUserInterface()
{
    if (!OnGuiThread()) return -1;
    if (!quitRequested) {
        QEventLoop loop;
        mainLoop = &loop;
        loop.exec();
        mainLoop = nullptr;
    }
    quitRequested = false;
    return quitCode;
}

void QuitUserInterface(int code)
{
    RunOnGuiThread([code] {
        quitCode = code;
        quitRequested = true;
        if (mainLoop) mainLoop->exit(code);
        for (CommitWait* wait : commitWaits)
            if (wait->loop) wait->loop->exit();
    });
}

bool QuitRequested() { return quitRequested; }

void ProcessSystemEvents()
{
    if (OnGuiThread()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ProcessEventsDuringInstrumentWait()
{
    // Work run from here may wait on an instrument in turn: that wait only waits.
    static bool inside = false;
    if (inside || !OnGuiThread()) return;
    inside = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    inside = false;
}

int GetUserEvent(int wait, int& panel, std::string& control)
{
    if (!OnGuiThread()) return EVENT_NONE;
    QEventLoop loop;
    CommitWait commit;
    commit.loop = wait ? &loop : nullptr;
    commitWaits.push_back(&commit);
    if (!wait)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    else if (!quitRequested)
        loop.exec();
    commitWaits.pop_back();
    if (!commit.committed) return EVENT_NONE;
    panel = commit.panel;
    control = commit.control;
    return EVENT_COMMIT;
}

void NoteCommit(int panel, const std::string& control)
{
    if (commitWaits.empty()) return;
    CommitWait* wait = commitWaits.back();
    if (wait->committed) return;
    wait->committed = true;
    wait->panel = panel;
    wait->control = control;
    if (wait->loop) wait->loop->exit();
}
