// Port settings of an instrument slot, its resource name, connection and identification.
#pragma once

#include <string>
#include <vector>

#include "model/bench.h"

// Builds the slot's resource name into `resource` from its port type:
// "ASRL%d::INSTR::%d-%c-%c-%c-%c-%c", "GPIB%d::%d::INSTR", the USB text as
// it is, "TCPIP%d::%s::INSTR". A termination character 0 ends the serial
// name before the termination field. 0 when built; -1 for a port type
// outside 0 to 3, with `resource` emptied so the open that follows fails.
int build_resource_name(Instrument& slot);

// Opens a session on the slot's resource and asks who the instrument is
// ("*IDN?", or "ID?" for LANG 1). 0 when it answered: `session` is open and
// `resource` holds the reply (at most 100 bytes, terminated). -1 otherwise,
// with no session left open.
int initcom(Instrument& slot);
// The identification query of a command language: "*IDN?", or "ID?" for LANG 1.
const char* identification_query(int lang);
// True for the command languages there are: 0 and 1.
bool language_known(int lang);
// For LANG 0: sends "*RST" and splits the identification into the four identity fields.
int init_type_inst(int slotIndex);

// The first steps every instrument's set-up takes to connect its slot:
// clears `connected`; for a slot without a port type (typeCOM < 0) stops
// silently and returns 1; runs initcom and on failure logs
// "INSTRUMENT <name> " then "  FAIL" and returns -1; on success sets
// `connected` to 1 and returns 0, having logged nothing, so the caller can
// act first (the generators show their name) and then call identify_slot.
// A caller with steps of its own on failure (the generators reset their
// phase ring) takes them when this returns -1. A slot whose LANG is no known
// language is refused the same way, with an error line, and nothing is sent.
int connect_slot(int slotIndex, const char* name);
// When the resource is locked by another program (driver/resource_lock.h),
// nothing is sent to it and a third line names the holder:
// "  <resource> in use by <program>, pid <pid>".
// The holder named at the slot's last connection, empty when it was not locked out.
const std::string& slot_held_elsewhere(int slotIndex);
// Why the slot's last connection failed, as the driver first said it; empty
// when it connected or has no port type.
const std::string& slot_failure(int slotIndex);
// Called with the slot's name and the driver's reasons each time a connection
// fails; null (the default) for none.
using ConnectionFailureObserver = void (*)(const char* name, const std::vector<std::string>& reasons);
void observe_connection_failures(ConnectionFailureObserver observer);
// The success side: logs "INSTRUMENT <name> " and runs init_type_inst.
int identify_slot(int slotIndex, const char* name);

// PORT panel: shows the port type, shows a slot's settings, reads them back.
int check_type(int panel, int type);
// The type whose selector is on (0 to 3), -1 when none is.
int read_port_type(int panel);
int set_panel_port(int panel, Instrument& slot);
int get_panel_port(int panel, Instrument& slot);
