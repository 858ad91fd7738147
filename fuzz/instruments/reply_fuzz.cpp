// The instrument code's reading of replies, on any bytes: the input is what
// the power meter answers, one reply a line, in the order a connection and a
// campaign point ask: the identification (split into its fields), then the
// output voltage (with its over-range and no-data retries), the twelve
// values, and the two range queries. The driver underneath is a stand-in that
// hands the replies over as the real one does: at most the count asked for,
// the rest of a longer reply dropped, a time-out once they run out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "driver/inst.h"
#include "instruments/pm.h"
#include "instruments/port.h"
#include "model/bench.h"
#include "model/campaign_state.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

namespace {

constexpr ViSession SESSION = 1;
std::string_view replies;

template <size_t N>
void check_terminated(const char (&field)[N])
{
    if (strnlen(field, N) == N) __builtin_trap();
}

}  // namespace

ViStatus inst_init(ViConstRsrc, ViBoolean, ViBoolean, ViSession* session)
{
    *session = SESSION;
    return VI_SUCCESS;
}
ViStatus inst_close(ViSession) { return VI_SUCCESS; }
ViStatus inst_WriteInstrData(ViSession, ViConstString) { return VI_SUCCESS; }

ViStatus inst_ReadInstrData(ViSession, ViInt32 maxBytes, ViByte* buffer, ViInt32* bytesRead)
{
    *bytesRead = 0;
    if (replies.empty()) return VI_ERROR_TMO;
    const size_t end = replies.find('\n');
    const size_t length = end == std::string_view::npos ? replies.size() : end + 1;
    const size_t given = length < size_t(maxBytes) ? length : size_t(maxBytes);
    memcpy(buffer, replies.data(), given);
    *bytesRead = ViInt32(given);
    replies.remove_prefix(length);
    return VI_SUCCESS;
}

ViStatus inst_SetIoTimeout(ViSession, ViUInt32, ViUInt32* previous)
{
    if (previous) *previous = 500;
    return VI_SUCCESS;
}

ViStatus inst_error_message(ViSession, ViStatus, char message[256])
{
    strcpy(message, "Timeout expired before operation completed.");
    return VI_SUCCESS;
}
ViStatus inst_GetError(ViSession, ViStatus* code, ViInt32, char description[])
{
    *code = VI_SUCCESS;
    description[0] = '\0';
    return VI_SUCCESS;
}
ViStatus inst_ClearError(ViSession) { return VI_SUCCESS; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetClockSpeed(1e9);  // the meter's retry waits pass at once
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    memset(&benchConfig, 0, sizeof benchConfig);
    verboseLog = data[0] & 1;
    stopRequested = 0;
    Instrument& meter = benchConfig.instruments[PM];
    meter.typeCOM = 2;
    strcpy(meter.USB_num, "TCPIP0::127.0.0.1::5025::SOCKET");
    replies = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);

    if (connect_slot(PM, "PM") != 0) return 0;
    identify_slot(PM, "PM");
    check_terminated(meter.manufacturer);
    check_terminated(meter.model);
    check_terminated(meter.serialNumber);
    check_terminated(meter.firmware);
    double volt = 0;
    read_PM_volt(volt);
    double values[12] = {};
    read_PM_YOKOGAWA(values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7],
                     values[8], values[9], values[10], values[11]);
    double ranges[4] = {};
    read_Cal_PM_YOKOGAWA(ranges[0], ranges[1], ranges[2], ranges[3]);
    return 0;
}
