#include "ui/port_panel.h"

#include <string>

#include "instruments/port.h"
#include "toolkit/controls.h"

namespace {

// The dialog's title for each slot, in slot order.
constexpr const char* portDialogTitles[SLOT_COUNT] = {
    "Config POWER", "Config LOAD", "Config AFG", "Config AFG 2", "Config Power Meter",
};

// True while a validationSETUP waits for the dialog's OK or Cancel.
bool dialogOpen = false;

int port_panel() { return benchConfig.panels[PORT].handle; }

bool valid_slot(int slotIndex) { return slotIndex >= 0 && slotIndex < SLOT_COUNT; }

// The slot the dialog edits, from its hidden Slot index field; -1 when none is valid.
int edited_slot(int panel)
{
    int slotIndex = -1;
    GetCtrlVal(panel, PORT_SLOT, slotIndex);
    return valid_slot(slotIndex) ? slotIndex : -1;
}

void show_slot(int slotIndex)
{
    const int panel = port_panel();
    Instrument& slot = benchConfig.instruments[slotIndex];
    SetCtrlVal(panel, PORT_SLOT, slotIndex);
    set_panel_port(panel, slot);  // the port type and its dimming with the fields
    DisplayPanel(panel);
}

bool ends_dialog(int panel, const std::string& control)
{
    return panel == port_panel() && (control == PORT_OK || control == PORT_CANCEL);
}

// Every other commit is dispatched meanwhile. A quit ends the wait too: the
// event loop has no more commits to give then.
void wait_for_ok_or_cancel()
{
    int panel = 0;
    std::string control;
    while (GetUserEvent(1, panel, control) == EVENT_COMMIT)
        if (ends_dialog(panel, control)) return;
}

}  // namespace

int validationSETUP(int slotIndex)
{
    if (!valid_slot(slotIndex)) return 0;
    show_slot(slotIndex);
    if (dialogOpen) return 0;
    dialogOpen = true;
    wait_for_ok_or_cancel();
    dialogOpen = false;
    return 0;
}

void open_port_dialog(SlotKey slot)
{
    SetPanelTitle(port_panel(), portDialogTitles[slot]);
    validationSETUP(slot);
}

void choose_port_type(int panel, int typeCOM)
{
    const int slotIndex = edited_slot(panel);
    if (slotIndex < 0) return;
    benchConfig.instruments[slotIndex].typeCOM = typeCOM;
    check_type(panel, typeCOM);
}

void accept_port_settings(int panel)
{
    HidePanel(panel);
    const int slotIndex = edited_slot(panel);
    if (slotIndex >= 0) get_panel_port(panel, benchConfig.instruments[slotIndex]);
}
