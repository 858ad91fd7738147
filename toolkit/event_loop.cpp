// The event loop: running it until the program quits, processing pending
// events inside long operations and instrument waits, waiting for the
// operator's next commit, and the one wait all the others go through, which
// a stop request ends at once.
// Callbacks nest: any of them may process events and so run the others.
//
// While a wait runs, the operator's input is held back by an application
// event filter (the gate) and replayed, in order, once the outermost wait
// has ended; a control whose form sets "duringWaits" (the Stop button, its
// key) is let through, so a Stop lands inside the wait instead of after it.
#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <vector>

#include "toolkit/toolkit_qt.h"

namespace {

QEventLoop* mainLoop = nullptr;
bool quitRequested = false;
bool stopAsked = false;
int quitCode = 0;
StopHandler stopHandler = nullptr;

// One GetUserEvent waiting for a commit; the innermost one gets the next.
struct CommitWait {
    bool committed = false;
    int panel = 0;
    std::string control;
};
std::vector<CommitWait*> commitWaits;

// The gates of the waits running, innermost last, and the input they held back.
std::vector<InputGate> gates;
struct HeldEvent {
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
};
std::vector<HeldEvent> heldEvents;

bool is_operator_input(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        // Hovering changes nothing; a drag does.
        return static_cast<const QMouseEvent*>(event)->buttons() != Qt::NoButton;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

bool marked_during_waits(const QObject* object) { return object && object->property("duringWaits").toBool(); }

// The control an input event is for: a window passes it on to the widget
// under the pointer, or to the one with the focus.
const QObject* input_target(QObject* receiver, const QEvent* event)
{
    if (!qobject_cast<QWindow*>(receiver)) return receiver;
    if (const auto* mouse = dynamic_cast<const QMouseEvent*>(event))
        return QApplication::widgetAt(mouse->globalPosition().toPoint());
    return QApplication::focusWidget();
}

class GateFilter : public QObject {
protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (gates.empty() || gates.back() == InputGate::Open || !is_operator_input(event)) return false;
        if (gates.back() == InputGate::PassStopOnly && marked_during_waits(input_target(receiver, event)))
            return false;
        heldEvents.push_back({receiver, std::unique_ptr<QEvent>(event->clone())});
        return true;
    }
};

// Held input goes back on the queue, in order, for the event processing that
// comes next; a wait that comes first holds it again.
void replay_held_input()
{
    std::vector<HeldEvent> held;
    held.swap(heldEvents);
    for (HeldEvent& item : held)
        if (item.receiver) QCoreApplication::postEvent(item.receiver, item.event.release());
}

// A wait's gate, from its start to its end.
class GateScope {
public:
    explicit GateScope(InputGate gate)
    {
        static GateFilter* filter = nullptr;
        if (!filter) {
            filter = new GateFilter;
            filter->setParent(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(filter);
        }
        gates.push_back(gate);
    }
    ~GateScope()
    {
        gates.pop_back();
        if (gates.empty()) replay_held_input();
    }
    GateScope(const GateScope&) = delete;
    GateScope& operator=(const GateScope&) = delete;
};

void tell_stop_handler()
{
    if (stopHandler) stopHandler();
}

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
        tell_stop_handler();
        if (mainLoop) mainLoop->exit(code);
    });
}

bool QuitRequested() { return quitRequested; }

void RequestStop()
{
    if (!OnGuiThread()) return;
    stopAsked = true;
    tell_stop_handler();
}

void ClearStopRequest() { stopAsked = false; }

bool StopRequestPending() { return stopAsked || quitRequested; }

void SetStopHandler(StopHandler handler) { stopHandler = handler; }

WaitEnd WaitForEvents(InputGate gate, const std::function<bool()>& done,
                      const std::chrono::steady_clock::time_point* deadline)
{
    GateScope scope(gate);
    QTimer wake;  // its time-out only wakes the loop below
    if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        wake.setSingleShot(true);
        wake.setTimerType(Qt::PreciseTimer);
        wake.start(std::max(left, std::chrono::milliseconds(0)));
    }
    // What is pending is handled even by a wait that is over before it starts.
    bool handledPending = false;
    for (;;) {
        if (StopRequestPending()) return WaitEnd::Stopped;
        if (done && done()) return WaitEnd::Done;
        const bool over = deadline && std::chrono::steady_clock::now() >= *deadline;
        if (over && handledPending) return WaitEnd::TimedOut;
        QCoreApplication::processEvents(over ? QEventLoop::AllEvents : QEventLoop::WaitForMoreEvents);
        handledPending = true;
    }
}

bool InputHeld() { return !gates.empty() && gates.back() != InputGate::Open; }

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
    {
        GateScope scope(InputGate::HoldAll);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    inside = false;
}

int GetUserEvent(int wait, int& panel, std::string& control)
{
    if (!OnGuiThread()) return EVENT_NONE;
    CommitWait commit;
    commitWaits.push_back(&commit);
    if (!wait)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    else
        WaitForEvents(InputGate::Open, [&commit] { return commit.committed; }, nullptr);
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
}
