#include "ui/port_panel.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/discover.h"
#include "instruments/port.h"
#include "instruments/profile.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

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

// The instrument search of the dialog. It runs on a thread of its own; its
// outcome comes back to the user-interface thread as a deferred call, and
// is shown only if the dialog still shows the search it belongs to.
struct Search {
    std::thread worker;
    std::atomic<bool> running{false};
    int asked = 0;  // number of the search the worker runs or ran last
    int shown = 0;  // number of the search the list may show; 0: none
};
Search search;

struct SearchOutcome {
    int number;
    DiscoveryResult result;
};

// What the list shows, in its order, and the interfaces the ring offers.
std::vector<FoundInstrument> found;
std::vector<NetworkInterface> interfaces;

constexpr const char* SEARCHING = "Searching...";
constexpr const char* NOTHING_FOUND = "No instrument answered";
constexpr const char* FOUND_FORMAT = "%zu instrument(s) answered: choose one to fill in the port settings";
constexpr const char* CHOSEN_FORMAT = "%s: OK keeps these port settings, Cancel drops them";
constexpr const char* NO_INTERFACE = "no network interface to broadcast on";
// Serial port files that have an ASRL number: ASRLn is /dev/ttyS<n-1>.
constexpr const char* NUMBERED_SERIAL_PREFIX = "/dev/ttyS";

bool ticked(int panel, Ctrl box)
{
    int on = 0;
    return GetCtrlVal(panel, box, on) == 0 && on == 1;
}

// The settings as shown, typed but not stored.
Instrument shown_settings(int panel, int slotIndex)
{
    Instrument typed = benchConfig.instruments[slotIndex];
    get_panel_port(panel, typed);
    return typed;
}

DiscoveryRequest search_request(int panel, int slotIndex, std::vector<std::string>& problems)
{
    const Instrument typed = shown_settings(panel, slotIndex);
    DiscoveryRequest request;
    request.serialPorts = ticked(panel, PORT_FIND_SERIAL);
    request.serialSettings = {typed.baudRate, typed.dataBits, typed.parity, typed.stopBits, typed.flow, typed.termchar};
    request.usbtmc = ticked(panel, PORT_FIND_USB);
    if (ticked(panel, PORT_FIND_VXI11)) {
        int chosen = -1;
        GetCtrlIndex(panel, PORT_FIND_INTERFACE, chosen);
        request.vxi11 = chosen >= 0 && size_t(chosen) < interfaces.size();
        if (request.vxi11)
            request.vxi11Network = interfaces[size_t(chosen)];
        else
            problems.push_back(NO_INTERFACE);
    }
    GetCtrlVal(panel, PORT_FIND_SOCKET, request.socketAddress);
    const size_t first = request.socketAddress.find_first_not_of(" \t");
    const size_t last = request.socketAddress.find_last_not_of(" \t");
    request.socketAddress = first == std::string::npos ? "" : request.socketAddress.substr(first, last - first + 1);
    request.query = identification_query(typed.LANG);
    for (const Instrument& slot : benchConfig.instruments)
        if (slot.connected == 1) {
            Instrument named = slot;
            if (build_resource_name(named) == 0) request.inUse.push_back(named.resource);
        }
    return request;
}

// A serial resource as the list shows it, without the settings every port shares.
std::string shown_resource(const Candidate& candidate)
{
    if (candidate.via != FoundVia::SERIAL) return candidate.resource;
    std::string name = candidate.resource;
    SerialSuffix settings;
    split_serial_suffix(name.data(), settings);
    return name.c_str();
}

// Control characters (tabs among them: they part the columns) shown as spaces.
std::string one_line(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
    return text;
}

// The profile an identity answer would get in the slot: its manufacturer and model fields.
std::string profile_for_identity(int slotIndex, const std::string& identity)
{
    const size_t comma = identity.find(',');
    const std::string manufacturer = identity.substr(0, comma);
    const std::string model = comma == std::string::npos ? "" : identity.substr(comma + 1, identity.find(',', comma + 1) - comma - 1);
    return profile_for(slot_role(slotIndex), manufacturer.c_str(), model.c_str()).name;
}

// The list's columns: resource, identity, USB vendor:product, USB serial
// number, the profile the edited slot would speak to it with.
std::string list_label(const FoundInstrument& instrument, int slotIndex)
{
    const Candidate& candidate = instrument.candidate;
    char ids[16] = "";
    if (candidate.onUsb) snprintf(ids, sizeof ids, "%04x:%04x", candidate.usb.vendorId, candidate.usb.productId);
    return one_line(shown_resource(candidate)) + "\t" + one_line(instrument.identity) + "\t" + ids + "\t" +
           one_line(candidate.onUsb ? candidate.usb.serialNumber : "") + "\t" +
           one_line(profile_for_identity(slotIndex, instrument.identity));
}

// The profiles the PORT dialog offers for the slot: by identity first, then
// each known profile of the slot's role by name.
std::vector<std::string> offeredProfiles;

void offer_profiles(int panel, int slotIndex)
{
    refresh_profiles();
    ClearListCtrl(panel, PORT_PROFILE);
    offeredProfiles = {""};
    InsertListItem(panel, PORT_PROFILE, -1, ("By identity (now " + slot_profile(slotIndex).name + ")").c_str());
    int picked = 0;
    for (const Profile* profile : known_profiles()) {
        if (profile->role != slot_role(slotIndex)) continue;
        if (profile->name == picked_slot_profile(slotIndex)) picked = int(offeredProfiles.size());
        offeredProfiles.push_back(profile->name);
        InsertListItem(panel, PORT_PROFILE, -1, (profile->name + (profile->untested ? " (untested)" : "")).c_str());
    }
    SetCtrlVal(panel, PORT_PROFILE, picked);
}

// How many answered, then what could not be searched.
std::string search_summary(const DiscoveryResult& result)
{
    char text[128];
    if (result.found.empty())
        snprintf(text, sizeof text, "%s", NOTHING_FOUND);
    else
        snprintf(text, sizeof text, FOUND_FORMAT, result.found.size());
    std::string summary = text;
    for (const std::string& problem : result.problems) summary += "; " + problem;
    return summary;
}

void join_search()
{
    if (search.worker.joinable()) search.worker.join();
    SetCtrlAttribute(port_panel(), PORT_FIND, ATTR_DIMMED, 0);
}

void show_search_outcome(void* data)
{
    std::unique_ptr<SearchOutcome> outcome(static_cast<SearchOutcome*>(data));
    if (outcome->number == search.asked) join_search();
    if (outcome->number != search.shown) return;
    const int panel = port_panel();
    SetCtrlVal(panel, PORT_FIND_STATUS, search_summary(outcome->result).c_str());
    found = std::move(outcome->result.found);
    const int slotIndex = edited_slot(panel);
    for (const FoundInstrument& instrument : found)
        InsertListItem(panel, PORT_FIND_LIST, -1, list_label(instrument, slotIndex < 0 ? 0 : slotIndex).c_str());
}

// The list forgets its search; a search still running is shown nowhere.
void forget_search(int panel)
{
    search.shown = 0;
    found.clear();
    ClearListCtrl(panel, PORT_FIND_LIST);
    SetCtrlVal(panel, PORT_FIND_STATUS, "");
}

// The interfaces up and able to broadcast, as the ring offers them.
void offer_interfaces(int panel)
{
    interfaces = list_network_interfaces();
    ClearListCtrl(panel, PORT_FIND_INTERFACE);
    for (const NetworkInterface& network : interfaces) {
        char address[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &network.address, address, sizeof address);
        InsertListItem(panel, PORT_FIND_INTERFACE, -1, (network.name + " " + address).c_str());
    }
}

// A search still running when the dialog ends is waited for, the window painted meanwhile.
void end_search()
{
    while (search.running) Delay(0.02);
    join_search();
    forget_search(port_panel());
}

// The port type and field a found instrument is reached by, shown as if typed.
void show_port_of(int panel, const Candidate& candidate)
{
    const std::string& path = candidate.where;
    const size_t prefix = strlen(NUMBERED_SERIAL_PREFIX);
    const bool numbered = candidate.via == FoundVia::SERIAL && path.starts_with(NUMBERED_SERIAL_PREFIX) &&
                          path.size() > prefix && path.size() <= prefix + 4 &&
                          path.find_first_not_of("0123456789", prefix) == std::string::npos;
    if (numbered) {
        check_type(panel, 0);
        SetCtrlVal(panel, PORT_RS232_NUM, atoi(path.c_str() + prefix) + 1);
    } else if (candidate.via == FoundVia::VXI11) {
        check_type(panel, 3);
        SetCtrlVal(panel, PORT_ETH_NUM, candidate.where.c_str());
        SetCtrlVal(panel, PORT_ETH_NUMCARTE, 0);
    } else {
        // Any other resource is the free text of the USB type, settings suffix and all.
        check_type(panel, 2);
        SetCtrlVal(panel, PORT_USB_NUM, candidate.resource.c_str());
    }
}

void show_slot(int slotIndex)
{
    const int panel = port_panel();
    Instrument& slot = benchConfig.instruments[slotIndex];
    SetCtrlVal(panel, PORT_SLOT, slotIndex);
    set_panel_port(panel, slot);  // the port type and its dimming with the fields
    offer_profiles(panel, slotIndex);
    forget_search(panel);
    offer_interfaces(panel);
    DisplayPanel(panel);
}

// Cancel ends the dialog; OK once it has taken the settings and hidden the
// dialog (an OK that refused them leaves it shown, waiting still).
bool ends_dialog(int panel, const std::string& control)
{
    if (panel != port_panel()) return false;
    if (control == PORT_CANCEL) return true;
    int visible = 1;
    return control == PORT_OK && GetPanelAttribute(panel, ATTR_VISIBLE, visible) == 0 && !visible;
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
    end_search();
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

// The dialog edits a copy: a command language that does not exist is refused
// with a log line and the dialog stays open; the slot keeps its settings.
void accept_port_settings(int panel)
{
    const int slotIndex = edited_slot(panel);
    if (slotIndex < 0) {
        HidePanel(panel);
        return;
    }
    Instrument& slot = benchConfig.instruments[slotIndex];
    Instrument edited = slot;
    get_panel_port(panel, edited);
    if (!language_known(edited.LANG)) {
        save_LOGf("   ERROR %s: Command language %d unknown: 0 (SCPI) or 1 (the older command set)",
                  slotKeyNames[slotIndex], int(edited.LANG));
        return;
    }
    HidePanel(panel);
    slot = edited;
    int profile = 0;
    GetCtrlIndex(panel, PORT_PROFILE, profile);
    pick_slot_profile(slotIndex, profile > 0 && size_t(profile) < offeredProfiles.size() ? offeredProfiles[size_t(profile)] : "");
    // A selector stores its type at once; a type shown for an instrument found waits for OK.
    if (const int type = read_port_type(panel); type >= 0) slot.typeCOM = type;
}

void find_instruments(int panel)
{
    const int slotIndex = edited_slot(panel);
    if (slotIndex < 0 || search.running || search.worker.joinable()) return;
    std::vector<std::string> problems;
    const DiscoveryRequest request = search_request(panel, slotIndex, problems);
    forget_search(panel);
    search.shown = ++search.asked;
    SetCtrlVal(panel, PORT_FIND_STATUS, SEARCHING);
    SetCtrlAttribute(panel, PORT_FIND, ATTR_DIMMED, 1);
    search.running = true;
    search.worker = std::thread([request, problems, number = search.asked] {
        auto* outcome = new SearchOutcome{number, discover_instruments(request)};
        outcome->result.problems.insert(outcome->result.problems.begin(), problems.begin(), problems.end());
        search.running = false;
        if (PostDeferredCall(show_search_outcome, outcome) != 0) delete outcome;  // the run-time has ended
    });
}

void choose_found_instrument(int panel)
{
    int chosen = -1;
    if (GetCtrlIndex(panel, PORT_FIND_LIST, chosen) != 0 || chosen < 0 || size_t(chosen) >= found.size()) return;
    const Candidate& candidate = found[size_t(chosen)].candidate;
    show_port_of(panel, candidate);
    char status[512];
    snprintf(status, sizeof status, CHOSEN_FORMAT, one_line(shown_resource(candidate)).c_str());
    SetCtrlVal(panel, PORT_FIND_STATUS, status);
}
