/*
 * Reads and writes the serial-settings suffix of a resource name and turns it into port
 * attributes. split_serial_suffix cuts the suffix off a writable name and scans it with the same
 * format that format_serial_suffix prints. serial_port_settings then maps the one-character fields
 * through small tables to VISA attribute values.
 */
#include "driver/serial_suffix.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

struct CharCode {
    char character;
    int value;
};

constexpr CharCode PARITY_CODES[] = {{'N', VI_ASRL_PAR_NONE}, {'O', VI_ASRL_PAR_ODD}, {'E', VI_ASRL_PAR_EVEN},
                                     {'M', VI_ASRL_PAR_MARK}, {'S', VI_ASRL_PAR_SPACE}};
constexpr CharCode FLOW_CODES[] = {{'N', VI_ASRL_FLOW_NONE}, {'X', VI_ASRL_FLOW_XON_XOFF},
                                   {'R', VI_ASRL_FLOW_RTS_CTS}, {'D', VI_ASRL_FLOW_DTR_DSR}};
constexpr CharCode STOP_BIT_CODES[] = {{'1', VI_ASRL_STOP_ONE}, {'5', VI_ASRL_STOP_ONE5}, {'2', VI_ASRL_STOP_TWO}};

template <size_t N>
bool code_of(const CharCode (&table)[N], char character, int& value)
{
    for (const CharCode& entry : table)
        if (entry.character == character) {
            value = entry.value;
            return true;
        }
    return false;
}

// The settings suffix as the caller writes it.
constexpr const char* SUFFIX_FORMAT = ":%d-%c-%c-%c-%c-%c";

}  // namespace

std::string format_serial_suffix(const SerialSuffix& suffix)
{
    // 64 bytes is ample: ':' plus at most 11 characters of baud rate plus ten for the five dashed
    // fields makes 22.
    char text[64];
    snprintf(text, sizeof text, SUFFIX_FORMAT, suffix.baud, suffix.dataBits, suffix.parity, suffix.stopBits,
             suffix.flow, suffix.termChar);
    return text;
}

bool split_serial_suffix(char* name, SerialSuffix& suffix)
{
    // The last ':' is taken because the suffix comes after the name's own "::" separators.
    char* suffixStart = strrchr(name, ':');
    if (!suffixStart) return false;
    // A suffix begins with its baud rate.
    if (!isdigit(static_cast<unsigned char>(suffixStart[1]))) {
        suffix = defaultSerialSettings;
        return true;
    }
    // Fields after the first mismatch keep the values suffix already had. %c takes any character,
    // so the termination field may be a newline.
    sscanf(suffixStart, SUFFIX_FORMAT, &suffix.baud, &suffix.dataBits, &suffix.parity, &suffix.stopBits, &suffix.flow,
           &suffix.termChar);
    // The suffix and the ':' before it go: "ASRL1::INSTR::9600-..." keeps "ASRL1::INSTR".
    size_t keep = size_t(suffixStart - name);
    // In "ASRL1::INSTR::9600-8-N-1-N-\n", suffixStart is the second ':' of the last "::". A NUL at
    // the first ':' ends the name as "ASRL1::INSTR".
    name[keep > 0 ? keep - 1 : 0] = '\0';
    return true;
}

std::vector<PortSetting> serial_port_settings(const SerialSuffix& suffix)
{
    // Data bits are a digit character, so '8' - '0' gives 8.
    std::vector<PortSetting> settings{{VI_ATTR_ASRL_BAUD, ViAttrState(int64_t(suffix.baud))},
                                      {VI_ATTR_ASRL_DATA_BITS, ViAttrState(int64_t(suffix.dataBits - '0'))}};
    int code;
    if (code_of(PARITY_CODES, suffix.parity, code)) settings.push_back({VI_ATTR_ASRL_PARITY, ViAttrState(code)});
    if (code_of(FLOW_CODES, suffix.flow, code)) settings.push_back({VI_ATTR_ASRL_FLOW_CNTRL, ViAttrState(code)});
    if (code_of(STOP_BIT_CODES, suffix.stopBits, code)) settings.push_back({VI_ATTR_ASRL_STOP_BITS, ViAttrState(code)});
    // A termination character of 0 turns termination off in both directions. Otherwise it is set
    // as a byte, '\n' being 10, and it ends both input and output.
    if (suffix.termChar == 0) {
        settings.push_back({VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE});
        settings.push_back({VI_ATTR_ASRL_END_OUT, VI_ASRL_END_NONE});
    } else {
        settings.push_back({VI_ATTR_TERMCHAR, ViAttrState(static_cast<unsigned char>(suffix.termChar))});
        settings.push_back({VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR});
        settings.push_back({VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR});
    }
    return settings;
}
