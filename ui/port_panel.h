// The port-settings dialog (PORT) of one instrument slot: opened from the
// menu, modal in effect while the rest of the interface keeps working.
#pragma once

#include "model/bench.h"

// Shows the PORT panel for one slot (0 to SLOT_COUNT - 1) and returns 0 once
// the operator has pressed OK or Cancel, or when the program is quitting.
// Called again while the dialog is open, it turns the open dialog to the
// new slot and returns at once: the first call's wait takes the OK or Cancel.
int validationSETUP(int slotIndex);

// Menu action: titles the dialog for its slot ("Config POWER" ...) and runs it.
void open_port_dialog(SlotKey slot);
template <SlotKey Slot>
void open_port_dialog(int /*menuBar*/)
{
    open_port_dialog(Slot);
}

// Port-type selector action: the slot takes the type at once (typeCOM 0 serial,
// 1 GPIB, 2 USB, 3 Ethernet), so Cancel keeps it.
void choose_port_type(int panel, int typeCOM);
template <int TypeCOM>
void choose_port_type(int panel)
{
    choose_port_type(panel, TypeCOM);
}

// OK action: hides the dialog and stores every field into the slot, the port
// type shown included. Nothing reconnects. A command language other than 0
// or 1 is refused with a log line: the dialog stays open, the slot unchanged.
void accept_port_settings(int panel);

// Find instruments action: searches what the operator ticked (serial ports at
// the serial settings shown, usbtmc instruments, a VXI-11 broadcast on the
// chosen interface, the socket address typed) on a thread of its own, asking
// each the identification query of the command language shown; the list
// fills when it ends, within a few seconds, the window alive meanwhile.
void find_instruments(int panel);
// Choosing an instrument found fills the port type and fields as if typed:
// nothing reaches the slot before OK, and Cancel leaves it as it was.
void choose_found_instrument(int panel);
