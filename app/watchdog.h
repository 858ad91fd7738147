// The program's side of its watchdog (app/watchdog_main.cpp, the protocol in
// driver/watchdog_link.h): started once the instruments are set up, fed a
// heartbeat from the user-interface thread, told to end at a clean exit.
#pragma once

// Starts tarvolen-watchdog from beside the running executable when a slot of
// the stop sequence is connected, hands it those slots, and starts the
// heartbeat. Logs "WATCHDOG ON", or "WATCHDOG", "  FAIL" and why; the
// program goes on either way, but no campaign starts while no watchdog
// answers (driver/watchdog_link.h watchdog_lets_start). A watchdog that
// stops answering is an alarm on the status strip and a log line ("WATCHDOG
// SILENT: ...", then "WATCHDOG ANSWERS" when it answers again); one that dies
// is an alarm and one log line. With TARVOLEN_WATCHDOG=off none is started
// or required ("WATCHDOG OFF (TARVOLEN_WATCHDOG=off)").
void start_watchdog();
// After a slot was connected again: the watchdog watches its new session,
// or is started now when it was not (no slot of the stop sequence was
// connected at start-up).
void watch_reconnected_slot(int slotIndex);
// The clean end: the watchdog ends without acting.
void stop_watchdog();
