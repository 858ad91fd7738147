#include "app/watchdog.h"

#include <unistd.h>

#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/fatal.h"
#include "driver/watchdog_link.h"
#include "model/bench.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"
#include "ui/status_strip.h"

namespace {

constexpr const char* WATCHDOG_EXECUTABLE = "tarvolen-watchdog";
// The operator's way to run without a watchdog: TARVOLEN_WATCHDOG=off.
constexpr const char* WATCHDOG_VARIABLE = "TARVOLEN_WATCHDOG";
// Several beats fit in the watchdog's shortest time-out.
constexpr int BEAT_INTERVAL_MS = 250;

// A timer of the user-interface thread: it runs inside every wait that keeps
// the window alive, and stops when that thread hangs or the process is stopped.
std::unique_ptr<QTimer> heartbeat;
// Set while the watchdog's silence is on the log and the status strip.
bool silenceShown = false;

bool running_without_watchdog()
{
    const char* chosen = std::getenv(WATCHDOG_VARIABLE);
    return chosen && std::string(chosen) == "off";
}

std::string executable_beside_this_one()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / WATCHDOG_EXECUTABLE).string();
}

// A silence longer than this is an alarm: a dozen beats, and a busy machine's pause.
constexpr long SILENCE_ALARM_MS = 3000;

void show_silence(long silentMs)
{
    if (silentMs > SILENCE_ALARM_MS && !silenceShown) {
        silenceShown = true;
        save_LOGf("WATCHDOG SILENT: no answer for %.1f s", double(silentMs) / 1000.0);
        raise_bench_alarm("watchdog silent");
    } else if (silentMs == 0 && silenceShown) {
        silenceShown = false;
        save_LOG("WATCHDOG ANSWERS");
    }
}

void beat()
{
    if (watchdog_beat()) {
        show_silence(watchdog_unanswered_ms());
        return;
    }
    heartbeat->stop();
    save_LOG("WATCHDOG LOST: the bench is no longer watched");
    raise_bench_alarm("watchdog lost");
}

bool any_stop_slot_connected()
{
    for (int slot : stopSlots)
        if (benchConfig.instruments[slot].connected) return true;
    return false;
}

}  // namespace

void start_watchdog()
{
    if (heartbeat || !any_stop_slot_connected()) return;
    if (running_without_watchdog()) {
        save_LOG("WATCHDOG OFF (TARVOLEN_WATCHDOG=off)");
        return;
    }
    watchdog_require();
    const std::string executable = executable_beside_this_one();
    std::string why;
    if (access(executable.c_str(), X_OK) != 0) why = "no " + executable;
    else if (watchdog_start(executable, {"--pid", std::to_string(getpid()), "--log", GetDir() + "/velmora.log"}, why)) {
        for (int order = 0; order < int(std::size(stopSlots)); ++order) {
            const Instrument& slot = benchConfig.instruments[stopSlots[order]];
            if (slot.connected) watchdog_watch(order, slotKeyNames[stopSlots[order]], slot.session);
        }
        heartbeat = std::make_unique<QTimer>();
        QObject::connect(heartbeat.get(), &QTimer::timeout, beat);
        heartbeat->start(BEAT_INTERVAL_MS);
        save_LOG("WATCHDOG ON");
        return;
    }
    save_LOG("WATCHDOG");
    save_LOG("  FAIL");
    save_LOGf(" %s", why.c_str());
    raise_bench_alarm("no watchdog");
}

void watch_reconnected_slot(int slotIndex)
{
    if (!heartbeat) {
        start_watchdog();
        return;
    }
    for (int order = 0; order < int(std::size(stopSlots)); ++order) {
        const Instrument& slot = benchConfig.instruments[stopSlots[order]];
        if (stopSlots[order] == slotIndex && slot.connected) watchdog_watch(order, slotKeyNames[slotIndex], slot.session);
    }
}

void stop_watchdog()
{
    heartbeat.reset();
    watchdog_quit();
}
