// The driver engine under the inst module: driver sessions, their inherent
// attributes stored by id, the error record, the recursive session lock,
// simulation, status texts, and the instrument write and read over the I/O
// layer. Errors of calls made without a valid session go to a record kept
// per thread, read with session 0.
#pragma once

#include <string>
#include <variant>

#include "driver/visatype.h"

// Inherent attributes.
constexpr ViAttr IVI_ATTR_RANGE_CHECK = 1050002;
constexpr ViAttr IVI_ATTR_QUERY_INSTRUMENT_STATUS = 1050003;
constexpr ViAttr IVI_ATTR_CACHE = 1050004;
constexpr ViAttr IVI_ATTR_SIMULATE = 1050005;
constexpr ViAttr IVI_ATTR_RECORD_COERCIONS = 1050006;
constexpr ViAttr IVI_ATTR_DRIVER_SETUP = 1050007;
constexpr ViAttr IVI_ATTR_INTERCHANGE_CHECK = 1050021;
constexpr ViAttr IVI_ATTR_PRIMARY_ERROR = 1050101;
constexpr ViAttr IVI_ATTR_SECONDARY_ERROR = 1050102;
constexpr ViAttr IVI_ATTR_ERROR_ELABORATION = 1050103;
constexpr ViAttr IVI_ATTR_SPECIFIC_DRIVER_PREFIX = 1050302;
constexpr ViAttr IVI_ATTR_IO_RESOURCE_DESCRIPTOR = 1050304;
constexpr ViAttr IVI_ATTR_LOGICAL_NAME = 1050305;
constexpr ViAttr IVI_ATTR_VISA_RM_SESSION = 1050321;
constexpr ViAttr IVI_ATTR_IO_SESSION = 1050322;
constexpr ViAttr IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION = 1050510;
constexpr ViAttr IVI_ATTR_SPECIFIC_DRIVER_REVISION = 1050551;

// Attribute flags.
constexpr ViInt32 IVI_VAL_NOT_SUPPORTED = 0x0001;
constexpr ViInt32 IVI_VAL_NOT_READABLE = 0x0002;
constexpr ViInt32 IVI_VAL_NOT_WRITABLE = 0x0004;
constexpr ViInt32 IVI_VAL_NOT_USER_READABLE = 0x0008;
constexpr ViInt32 IVI_VAL_NOT_USER_WRITABLE = 0x0010;
// Option flag of an attribute access made on behalf of the driver's user.
constexpr ViInt32 IVI_VAL_DIRECT_USER_CALL = 0x0001;

// Sizes of the engine's text buffers, terminator included.
constexpr int ENGINE_NAME_SIZE = 256;
constexpr int ENGINE_MESSAGE_SIZE = 256;

// An attribute value; the alternative held is the attribute's type.
using AttrValue = std::variant<ViInt32, ViInt64, ViReal64, std::string, ViBoolean, ViSession>;

// One entry of a driver's own status-message table; a table ends with a null text.
struct StatusText {
    ViStatus status;
    const char* text;
};

// The name and option string to open. This system has no IVI configuration
// store, so no name is a logical name.
ViStatus engine_get_info_from_resource_name(const char* name, const char* options, char newName[ENGINE_NAME_SIZE],
                                            char newOptions[ENGINE_NAME_SIZE], bool* isLogicalName);
// A new session for the driver prefix. The option string is IVI's
// "Simulate=1, RangeCheck=0, ..." form; DriverSetup takes the rest of it.
ViStatus engine_new_session(const char* prefix, const char* options, ViSession* vi);
ViStatus engine_dispose(ViSession vi);
// Keeps the session's error record readable with session 0 once it is disposed.
void engine_keep_error(ViSession vi);

// The recursive session lock. With callerHasLock set, a caller that already
// holds the lock is not locked again and an unlock leaves it held.
ViStatus engine_lock(ViSession vi, ViBoolean* callerHasLock);
ViStatus engine_unlock(ViSession vi, ViBoolean* callerHasLock);

bool engine_simulating(ViSession vi);
bool engine_need_to_check_status(ViSession vi);
ViStatus engine_set_need_to_check_status(ViSession vi, bool needed);
ViSession engine_io_session(ViSession vi);
ViStatus engine_apply_default_setup(ViSession vi);
ViStatus engine_invalidate_all_attributes(ViSession vi);

// Error record. Without overwrite, an error already recorded stays; a warning gives way to an error.
ViStatus engine_set_error(ViSession vi, bool overwrite, ViStatus primary, ViStatus secondary, const char* elaboration);
// Reads the record and clears it.
ViStatus engine_get_error(ViSession vi, ViStatus* primary, ViStatus* secondary, char elaboration[ENGINE_MESSAGE_SIZE]);
ViStatus engine_clear_error(ViSession vi);
// The secondary code that names parameter `position`.
ViStatus engine_param_position_error(int position);

// Attributes. The value's alternative is the type asked for or given.
ViStatus engine_get_attribute_flags(ViSession vi, ViAttr id, ViInt32* flags);
ViStatus engine_set_attribute_flags(ViSession vi, ViAttr id, ViInt32 flags);
ViStatus engine_get_attribute(ViSession vi, const char* channel, ViAttr id, ViInt32 optionFlags, AttrValue& value);
ViStatus engine_set_attribute(ViSession vi, const char* channel, ViAttr id, ViInt32 optionFlags, const AttrValue& value);
ViStatus engine_check_attribute(ViSession vi, const char* channel, ViAttr id, ViInt32 optionFlags,
                                const AttrValue& value);

// Text of a status: the driver's table first, then the engine's and VISA's texts.
ViStatus engine_status_description(ViSession vi, ViStatus status, const StatusText* driverTable,
                                   char message[ENGINE_MESSAGE_SIZE]);

// Copies a text out the IVI way: size 0 asks for the needed size; a smaller
// positive size gets the text cut to size - 1 and the needed size back; a
// large enough or negative size gets it whole and 0.
ViInt32 engine_copy_out(const std::string& text, ViInt32 size, char* out);

// Coercion and interchange records: this engine records none.
ViStatus engine_next_coercion_string(ViSession vi, ViInt32 size, char* out);
ViStatus engine_next_interchange_string(ViSession vi, ViInt32 size, char* out);
ViStatus engine_reset_interchange_check(ViSession vi);
ViStatus engine_clear_interchange_warnings(ViSession vi);

// The whole NUL-terminated text as one message on the session's I/O channel.
ViStatus engine_write_instr_data(ViSession vi, const char* text);
// At most `count` bytes of one message; 0 once data was read (whatever ended it), else the failure.
ViStatus engine_read_instr_data(ViSession vi, ViInt32 count, ViByte* buffer, ViInt32* received);
