/*
 * Runs a slot's set-up function from a table indexed by slot in bench order, with init_AFG serving
 * both middle slots, and raises a flag during the run that slot_set_up_running reports. close_slot
 * closes a connected slot's session and marks it disconnected.
 */
#include "instruments/slot_setup.h"

#include "driver/inst.h"
#include "instruments/afg.h"
#include "instruments/load.h"
#include "instruments/pm.h"
#include "instruments/power.h"
#include "model/bench.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

namespace {

// By slot, in bench order.
constexpr int (*slotSetUps[SLOT_COUNT])(int slotIndex) = {init_POWER, init_LOAD, init_AFG, init_AFG, init_PM};

bool setUpRunning = false;

}  // namespace

int init_slot(int slotIndex)
{
    if (slotIndex < 0 || slotIndex >= SLOT_COUNT) return -1;
    setUpRunning = true;
    // The set-up's own result is dropped: 0 here only means the index was valid.
    slotSetUps[slotIndex](slotIndex);
    setUpRunning = false;
    ClearStopRequest();  // a quit stays
    return 0;
}

bool slot_set_up_running() { return setUpRunning; }

void close_slot(int slotIndex)
{
    if (slotIndex < 0 || slotIndex >= SLOT_COUNT) return;
    Instrument& slot = benchConfig.instruments[slotIndex];
    if (slot.connected == 0) return;
    save_LOGf("CLOSE IVI %s", slot.resource);
    test_LOG(inst_close(slot.session));
    slot.connected = 0;
    slot.session = 0;
}
