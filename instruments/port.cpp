/*
 * Connects an instrument slot and handles its PORT panel. build_resource_name turns the slot's
 * port settings into a resource name in `resource`. initcom opens a driver session on that name,
 * sends the identification query and overwrites `resource` with the reply. For LANG 0,
 * init_type_inst resets the instrument and splits that reply into the four identity fields, so it
 * must run after a successful initcom. connect_slot keeps each slot's failure reason and lock
 * holder in file-level arrays, which slot_failure and slot_held_elsewhere return until that slot's
 * next connection. The panel functions copy port settings to the controls and back.
 */
#include "instruments/port.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "driver/inst.h"
#include "instruments/confirm.h"
#include "instruments/profile.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

namespace {

// Resource-name formats by port type (typeCOM 0 to 3).
constexpr const char* SERIAL_FORMAT = "ASRL%d::INSTR::%d-%c-%c-%c-%c-%c";
constexpr const char* GPIB_FORMAT = "GPIB%d::%d::INSTR";
constexpr const char* USB_FORMAT = "%s";
constexpr const char* ETHERNET_FORMAT = "TCPIP%d::%s::INSTR";

// Identification queries by command language (LANG 0 and 1).
constexpr const char* IDENTIFICATION_QUERY[] = {"*IDN?", "ID?"};
// Sent only by init_type_inst, and only for LANG 0, before the identification is parsed.
constexpr const char* RESET_COMMAND = "*RST";
// The identification reply is read into `resource`, at most this many bytes.
constexpr ViInt32 IDENTIFICATION_MAX = 100;

Instrument& slot_at(int slotIndex) { return benchConfig.instruments[slotIndex]; }

// Why the last connection failed, as the driver recorded it, one reason a line.
std::vector<std::string> connectionFailure;
// The last connection found its resource locked by another program: who, as the driver named it.
std::string lockHolder;
// Each slot's holder from its last connection, empty when it was not locked out.
std::string heldElsewhere[SLOT_COUNT];
// Why each slot's last connection failed, empty when it did not.
std::string slotFailure[SLOT_COUNT];

// Returns the first reason line from "in use by " to its end, so "... in use by <program>, pid
// <pid>" gives "in use by <program>, pid <pid>". A generic phrase is returned when no line
// contains it.
std::string holder_in(const std::vector<std::string>& failure)
{
    for (const std::string& line : failure)
        if (const size_t at = line.find("in use by "); at != std::string::npos) return line.substr(at);
    return "in use by another program";
}
// Null by default; only connect_slot calls it, after an initcom failure.
ConnectionFailureObserver connectionFailureObserver = nullptr;

// Takes the driver's error record of a session (0: of this thread) and clears it.
std::vector<std::string> take_driver_error(ViSession session)
{
    ViStatus code = 0;
    // Zero-filled, so an empty error record yields no lines.
    char description[1024] = "";
    inst_GetError(session, &code, sizeof description, description);
    inst_ClearError(session);
    std::vector<std::string> lines;
    // Splits the record at '\n' and drops empty lines: "a\n\nb" gives "a" and "b".
    for (const char* line = description; *line;) {
        const char* end = strchr(line, '\n');
        const size_t length = end ? size_t(end - line) : strlen(line);
        if (length) lines.emplace_back(line, length);
        // Steps past the newline when there is one; the last line lands on the terminator, which
        // ends the loop.
        line += length + (end ? 1 : 0);
    }
    return lines;
}

// A session of 0 means no session; initcom relies on this when it checks the open.
void close_session(Instrument& slot)
{
    inst_close(slot.session);
    slot.session = 0;
}

// Copies text[from, to) into a fixed field, cut to the field.
template <size_t N>
void copy_range(char (&field)[N], const char* text, size_t from, size_t to)
{
    // Keeps at most N-1 bytes so the terminator always fits: with N = 8, a 20-character range
    // keeps 7. Callers pass a `to` found by memchr at or after `from`.
    size_t n = to - from < N - 1 ? to - from : N - 1;
    memcpy(field, text + from, n);
    field[n] = '\0';
}

// One comma-separated identity field starting at p: p moves past the comma,
// or one character on when there is none (the field then stays empty).
template <size_t N>
void take_comma_field(char (&field)[N], const char* text, size_t length, size_t& p)
{
    field[0] = '\0';
    // When no comma is left, the field stays empty and p moves by only one character. A reply
    // without commas therefore leaves manufacturer, model and serial empty and starts firmware at
    // index 3.
    const void* comma = p < length ? memchr(text + p, ',', length - p) : nullptr;
    if (!comma) {
        ++p;
        return;
    }
    // For "MAKER,M1,123,1.2/3", the first call takes "MAKER" and sets p to 6, just past the comma.
    size_t at = size_t(static_cast<const char*>(comma) - text);
    copy_range(field, text, p, at);
    p = at + 1;
}

// The firmware field: from p up to the first '/', empty when there is none.
template <size_t N>
void take_slash_field(char (&field)[N], const char* text, size_t length, size_t p)
{
    field[0] = '\0';
    // With p just past the third comma of "MAKER,M1,123,1.2/3", firmware is "1.2". With no '/'
    // after p, firmware stays empty.
    const void* slash = p < length ? memchr(text + p, '/', length - p) : nullptr;
    if (slash) copy_range(field, text, p, size_t(static_cast<const char*>(slash) - text));
}

// A port type's on/off selector, and the fields that are dimmed when that type is not selected.
struct PortTypeControls {
    Ctrl selector;
    std::vector<Ctrl> fields;
};

// The PORT panel's selector and fields of each port type, in typeCOM order.
const PortTypeControls PORT_TYPES[] = {
    {PORT_RS232, {PORT_RS232_NUM, PORT_BAUD_RATE, PORT_DATA_BITS, PORT_PARITY, PORT_STOP_BITS, PORT_FLOW}},
    {PORT_GPIB, {PORT_GPIB_NUM, PORT_GPIB_NUMCARTE}},
    {PORT_USB, {PORT_USB_NUM}},
    {PORT_ETH, {PORT_ETH_NUM, PORT_ETH_NUMCARTE}},
};

// A character setting is shown as its character code.
int code_of(char c) { return static_cast<unsigned char>(c); }

// The control holds the character's code as an int, the reverse of code_of.
char read_character(int panel, Ctrl control)
{
    int code = 0;
    GetCtrlVal(panel, control, code);
    return char(code);
}

int read_integer(int panel, Ctrl control)
{
    int value = 0;
    GetCtrlVal(panel, control, value);
    return value;
}

template <size_t N>
void read_text(int panel, Ctrl control, char (&field)[N])
{
    std::string text;
    GetCtrlVal(panel, control, text);
    copy_text(field, text.c_str());
}

}  // namespace

int build_resource_name(Instrument& slot)
{
    char* name = slot.resource;
    size_t size = sizeof slot.resource;
    switch (slot.typeCOM) {
    case 0:
        // The serial name carries the port number, the baud rate, then five character settings,
        // each formatted with %c.
        snprintf(name, size, SERIAL_FORMAT, slot.RS232_num, slot.baudRate, slot.dataBits, slot.parity, slot.stopBits,
                 slot.flow, slot.termchar);
        return 0;
    case 1: snprintf(name, size, GPIB_FORMAT, slot.GPIB_numcarte, slot.GPIB_num); return 0;
    case 2: snprintf(name, size, USB_FORMAT, slot.USB_num); return 0;
    case 3: snprintf(name, size, ETHERNET_FORMAT, slot.ETH_numcarte, slot.ETH_num); return 0;
    // The return value is ignored by initcom. The emptied name is what makes the open fail.
    default: name[0] = '\0'; return -1;
    }
}

// Any language other than 1 gets "*IDN?".
const char* identification_query(int lang) { return IDENTIFICATION_QUERY[lang == 1 ? 1 : 0]; }

bool language_known(int lang) { return lang == 0 || lang == 1; }

void observe_connection_failures(ConnectionFailureObserver observer) { connectionFailureObserver = observer; }

int initcom(Instrument& slot)
{
    build_resource_name(slot);
    // Clears the previous connection's session and failure records, so a failure reports only its
    // own reasons.
    slot.session = 0;
    connectionFailure.clear();
    lockHolder.clear();
    // Success needs both a zero status and a non-zero session.
    const ViStatus opened = inst_init(slot.resource, VI_FALSE, VI_FALSE, &slot.session);
    if (opened != 0 || slot.session == 0) {
        slot.session = 0;
        // No session exists yet, so the error comes from the thread's record (session 0).
        connectionFailure = take_driver_error(0);
        // A lock holder is recorded only for a locked resource; any other failure leaves
        // lockHolder empty.
        if (opened == VI_ERROR_RSRC_LOCKED) lockHolder = holder_in(connectionFailure);
        return -1;
    }
    // The write's status is not checked; a failed exchange shows up as a failed read.
    inst_WriteInstrData(slot.session, identification_query(slot.LANG));
    ViInt32 received = 0;
    ViStatus status = inst_ReadInstrData(slot.session, IDENTIFICATION_MAX, reinterpret_cast<ViByte*>(slot.resource),
                                         &received);
    // Ends the reply at the received count. A count outside 0 to IDENTIFICATION_MAX gives an empty
    // reply.
    slot.resource[received >= 0 && received <= IDENTIFICATION_MAX ? received : 0] = '\0';
    if (status != 0) {
        // Nobody answered: the slot stays unconnected, so nothing else would close this session.
        connectionFailure = take_driver_error(slot.session);
        close_session(slot);
        return -1;
    }
    return 0;
}

int init_type_inst(int slotIndex)
{
    Instrument& slot = slot_at(slotIndex);
    // LANG 1 gets neither the reset nor the identity fields, which keep their previous contents.
    if (slot.LANG != 0) return 0;
    inst_WriteInstrData(slot.session, RESET_COMMAND);
    const char* text = slot.resource;
    // Bounds the parse to the buffer even if the reply is not terminated inside it.
    size_t length = strnlen(text, sizeof slot.resource);
    size_t p = 0;
    take_comma_field(slot.manufacturer, text, length, p);
    take_comma_field(slot.model, text, length, p);
    take_comma_field(slot.serialNumber, text, length, p);
    take_slash_field(slot.firmware, text, length, p);
    save_LOG("+++");
    for (const char* field : {slot.manufacturer, slot.model, slot.serialNumber, slot.firmware}) save_LOGf("  %s ", field);
    return 0;
}

int connect_slot(int slotIndex, const char* name)
{
    // Checked before heldElsewhere and slotFailure are indexed.
    if (slotIndex < 0 || slotIndex >= SLOT_COUNT) return -1;
    Instrument& slot = slot_at(slotIndex);
    // State is cleared first, so every early return leaves the slot unconnected with no stale
    // holder or reason.
    slot.connected = 0;
    heldElsewhere[slotIndex].clear();
    reset_slot_profile(slotIndex);
    slotFailure[slotIndex].clear();
    // A slot without a port type returns 1 with slotFailure empty and nothing logged.
    if (slot.typeCOM < 0) return 1;
    refresh_profiles();  // profile files are named in the log before the instrument's lines
    // Checked before any session is opened, so nothing is sent to the instrument.
    if (!language_known(slot.LANG)) {
        save_LOGf("INSTRUMENT %s ", name);
        save_LOG("  FAIL");
        save_LOGf("   ERROR Command language %d unknown: 0 (SCPI) or 1 (the older command set)", int(slot.LANG));
        slotFailure[slotIndex] = "command language unknown";
        return -1;
    }
    if (initcom(slot) != 0) {
        save_LOGf("INSTRUMENT %s ", name);
        save_LOG("  FAIL");
        if (!lockHolder.empty()) {
            heldElsewhere[slotIndex] = lockHolder;
            // A locked open fails before the reply is read, so `resource` still holds the resource
            // name here.
            save_LOGf("  %s %s", slot.resource, lockHolder.c_str());
        }
        if (verboseLog)
            for (const std::string& reason : connectionFailure) save_LOGf(" %s", reason.c_str());
        if (connectionFailureObserver) connectionFailureObserver(name, connectionFailure);
        // Only the driver's first reason is kept, or "no answer" when it gave none.
        slotFailure[slotIndex] = connectionFailure.empty() ? "no answer" : connectionFailure.front();
        return -1;
    }
    slot.connected = 1;
    return 0;
}

const std::string& slot_held_elsewhere(int slotIndex) { return heldElsewhere[slotIndex]; }

const std::string& slot_failure(int slotIndex) { return slotFailure[slotIndex]; }

int identify_slot(int slotIndex, const char* name)
{
    save_LOGf("INSTRUMENT %s ", name);
    // Returns init_type_inst's status, which is 0 on every path. The profile is chosen after the
    // identity fields are filled in.
    const int status = init_type_inst(slotIndex);
    choose_slot_profile(slotIndex);
    check_confirmation_answered(slotIndex);
    return status;
}

int check_type(int panel, int type)
{
    // Turns on only the selector of `type` and dims every other type's fields. A type outside 0 to
    // 3 turns all selectors off and dims every field.
    for (int t = 0; t < int(std::size(PORT_TYPES)); ++t) {
        bool selected = t == type;
        SetCtrlVal(panel, PORT_TYPES[t].selector, selected ? 1 : 0);
        for (Ctrl field : PORT_TYPES[t].fields) SetCtrlAttribute(panel, field, ATTR_DIMMED, selected ? 0 : 1);
    }
    return 0;
}

int read_port_type(int panel)
{
    // Returns the first selector that is on; check_type keeps at most one on.
    for (int t = 0; t < int(std::size(PORT_TYPES)); ++t)
        if (read_integer(panel, PORT_TYPES[t].selector) == 1) return t;
    return -1;
}

int set_panel_port(int panel, Instrument& slot)
{
    // After a connection, `resource` holds the identification reply, not the resource name.
    SetCtrlVal(panel, PORT_IDENTITY, slot.resource);
    check_type(panel, slot.typeCOM);
    SetCtrlVal(panel, PORT_RS232_NUM, int(slot.RS232_num));
    SetCtrlVal(panel, PORT_BAUD_RATE, int(slot.baudRate));
    SetCtrlVal(panel, PORT_PARITY, code_of(slot.parity));
    SetCtrlVal(panel, PORT_DATA_BITS, code_of(slot.dataBits));
    SetCtrlVal(panel, PORT_STOP_BITS, code_of(slot.stopBits));
    SetCtrlVal(panel, PORT_FLOW, code_of(slot.flow));
    SetCtrlVal(panel, PORT_TERMCHAR, code_of(slot.termchar));
    SetCtrlVal(panel, PORT_USB_NUM, slot.USB_num);
    SetCtrlVal(panel, PORT_GPIB_NUM, int(slot.GPIB_num));
    SetCtrlVal(panel, PORT_GPIB_NUMCARTE, int(slot.GPIB_numcarte));
    SetCtrlVal(panel, PORT_ETH_NUM, slot.ETH_num);
    SetCtrlVal(panel, PORT_ETH_NUMCARTE, int(slot.ETH_numcarte));
    SetCtrlVal(panel, PORT_LANG, int(slot.LANG));
    return 0;
}

// typeCOM and `resource` are left untouched; the port type is read separately with read_port_type.
int get_panel_port(int panel, Instrument& slot)
{
    slot.RS232_num = read_integer(panel, PORT_RS232_NUM);
    slot.baudRate = read_integer(panel, PORT_BAUD_RATE);
    slot.parity = read_character(panel, PORT_PARITY);
    slot.dataBits = read_character(panel, PORT_DATA_BITS);
    slot.stopBits = read_character(panel, PORT_STOP_BITS);
    slot.flow = read_character(panel, PORT_FLOW);
    slot.termchar = read_character(panel, PORT_TERMCHAR);
    read_text(panel, PORT_USB_NUM, slot.USB_num);
    slot.GPIB_num = read_integer(panel, PORT_GPIB_NUM);
    slot.GPIB_numcarte = read_integer(panel, PORT_GPIB_NUMCARTE);
    read_text(panel, PORT_ETH_NUM, slot.ETH_num);
    slot.ETH_numcarte = read_integer(panel, PORT_ETH_NUMCARTE);
    slot.LANG = read_integer(panel, PORT_LANG);
    return 0;
}
