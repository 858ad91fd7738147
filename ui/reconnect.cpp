/*
 * Reruns one slot's close, connect and set-up from the menu, then updates the MEASURE panel's
 * Start, the missing-instrument log and the status strip, and tells the single registered observer
 * last. Registering another observer replaces the first.
 */
#include "ui/reconnect.h"

#include <string>

#include "instruments/slot_setup.h"
#include "ui/dispatch.h"
#include "ui/setpoint_panel.h"
#include "ui/status_strip.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

namespace {

ReconnectObserver reconnectObserver = nullptr;

}  // namespace

void reconnect_slot(int slotIndex)
{
    if (slotIndex < 0 || slotIndex >= SLOT_COUNT || refused_during_campaign()) return;
    save_LOGf("RECONNECT %s", slotKeyNames[slotIndex]);
    close_slot(slotIndex);
    init_slot(slotIndex);
    if (benchConfig.instruments[slotIndex].typeCOM < 0) save_LOG("  no port set for this slot: Instruments > Config first");
    follow_connections(startOverride);
    const std::string missing = missing_instruments_text();
    if (!missing.empty()) save_LOG(missing.c_str());
    // Start is dimmed after follow_connections has set it, so Start waits for Apply even when
    // every instrument answers.
    SetCtrlAttribute(benchConfig.panels[MEASURE].handle, MEASURE_START, ATTR_DIMMED, 1);
    show_connections(slotIndex);
    if (reconnectObserver) reconnectObserver(slotIndex);
}

void observe_reconnects(ReconnectObserver observer) { reconnectObserver = observer; }
