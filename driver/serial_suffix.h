// The serial settings a caller appends to a serial resource name after its
// last ':', in the form ":%d-%c-%c-%c-%c-%c": baud rate, data bits, parity,
// stop bits, flow control, termination character.
#pragma once

#include <string>
#include <vector>

#include "driver/visatype.h"

struct SerialSuffix {
    int baud = 9600;
    char dataBits = 0;  // missing: the data-bits setting fails
    char parity = 'N';
    char stopBits = 0;  // missing: the port's own setting stays
    char flow = 'N';
    char termChar = 0;  // 0: no termination
};

// The settings of a serial resource named without a suffix: 9600 baud, 8 data
// bits, no parity, 1 stop bit, no flow control, lines ended by LF.
inline constexpr SerialSuffix defaultSerialSettings = {9600, '8', 'N', '1', 'N', '\n'};

// Cuts the suffix off the name in place (ASRL1::INSTR::9600-8-N-1-N-<LF>
// becomes ASRL1::INSTR) and reads it. A name whose last part is not a suffix
// (ASRL/dev/ttyS0::INSTR) stays whole and takes the default settings. False,
// name untouched, when the name has no ':' at all.
bool split_serial_suffix(char* name, SerialSuffix& suffix);

// The suffix as a caller appends it, ':' first; a termination character 0
// ends it after the flow-control field, which reads back as no termination.
std::string format_serial_suffix(const SerialSuffix& suffix);

struct PortSetting {
    ViAttr attribute;
    ViAttrState value;
};

// The serial attributes to set, in order: baud rate, data bits, then parity,
// flow control and stop bits where their character is known, then the
// termination. An unknown character leaves that setting of the port alone.
std::vector<PortSetting> serial_port_settings(const SerialSuffix& suffix);
