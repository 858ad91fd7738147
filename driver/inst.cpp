/*
 * Implements the inst driver's exported C entry points on top of the engine and the VISA layer.
 * inst_InitWithOptions creates an engine session, stores the resource descriptor, and opens and
 * configures a VISA I/O session. That I/O session is kept in IVI_ATTR_IO_SESSION; later calls
 * fetch it from there, and inst_close clears and closes it before disposing the session. Most
 * entry points hold the session lock through EntryLock for their whole body. Failures go into the
 * engine's error record, where inst_GetError reads them. ID query, reset, self-test, revision
 * query and error query end with a not-supported warning.
 */
#include "driver/inst.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/engine.h"
#include "driver/serial_suffix.h"
#include "driver/visa.h"

namespace {

constexpr const char* DRIVER_PREFIX = "inst";
// The driver's own status texts: none, the engine's and VISA's serve.
const StatusText DRIVER_STATUS_TEXTS[] = {{0, nullptr}};

// Applied to every resource at open; inst_SetIoTimeout can change it later.
constexpr ViUInt32 IO_TIMEOUT_MS = 500;
// One size serves both the read and the write buffer.
constexpr ViUInt32 FORMATTED_IO_BUFFER = 4000;
// Sent by the reset step so replies come without headers.
constexpr const char* DEFAULTS_COMMAND = ":HEADERS OFF";

// Holds the session lock for one entry point.
struct EntryLock {
    // The lock status is kept so the destructor unlocks only a lock that succeeded. An invalid
    // session therefore gets no unlock. The lock is recursive, so an entry point may call another
    // one that locks again.
    ViSession vi;
    ViStatus status;
    explicit EntryLock(ViSession session) : vi(session), status(engine_lock(session, nullptr)) {}
    ~EntryLock()
    {
        if (status >= 0) engine_unlock(vi, nullptr);
    }
};

ViStatus invalid_parameter(ViSession vi, int position, const char* text)
{
    // Without overwrite, an error already recorded stays. The primary code is returned so callers
    // can pass it straight back.
    engine_set_error(vi, false, IVI_ERROR_INVALID_PARAMETER, engine_param_position_error(position), text);
    return IVI_ERROR_INVALID_PARAMETER;
}

ViStatus record_warning(ViSession vi, ViStatus warning)
{
    // Without overwrite, the warning yields to any error already recorded. The positive warning
    // code is returned as the call's result.
    engine_set_error(vi, false, warning, 0, "");
    return warning;
}

// Records the failure of an I/O call with the layer's reason.
ViStatus checked_io(ViSession vi, ViStatus status)
{
    // Only failures are recorded, with the layer's reason text; warnings from the layer pass
    // through unrecorded.
    if (status < 0) engine_set_error(vi, false, status, 0, visa_last_error());
    return status;
}

ViStatus set_io_session(ViSession vi, ViSession io)
{
    // Option 0 marks the access as the driver's own, not as a call made for the user.
    return engine_set_attribute(vi, "", IVI_ATTR_IO_SESSION, 0, AttrValue(io));
}

// The fixed settings of every resource: time-out, formatted-I/O buffers, flush on access.
ViStatus apply_common_settings(ViSession vi, ViSession io)
{
    // Each step runs only if the one before it succeeded, so the first failure is the one recorded
    // and returned.
    ViStatus status = checked_io(vi, visa_set_attribute(io, VI_ATTR_TMO_VALUE, IO_TIMEOUT_MS));
    if (status >= 0) status = checked_io(vi, visa_set_buf(io, VI_READ_BUF | VI_WRITE_BUF, FORMATTED_IO_BUFFER));
    if (status >= 0) status = checked_io(vi, visa_set_attribute(io, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS));
    if (status >= 0) status = checked_io(vi, visa_set_attribute(io, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS));
    return status;
}

// Opens the resource and configures it; on failure nothing stays open.
ViStatus open_resource(ViSession vi, ViSession rm, const char* name, bool serial, const SerialSuffix& suffix,
                       ViSession* io)
{
    ViStatus status = checked_io(vi, visa_open(rm, name, VI_NO_LOCK, 0, io));
    if (status < 0) return status;
    // Only ASRL resources get the port settings taken from the name suffix, and the first failing
    // setting stops the loop.
    if (serial)
        for (const PortSetting& setting : serial_port_settings(suffix)) {
            status = checked_io(vi, visa_set_attribute(*io, setting.attribute, setting.value));
            if (status < 0) break;
        }
    if (status >= 0) status = apply_common_settings(vi, *io);
    // On any failure after the open, the session is closed and zeroed, so no half-configured
    // session reaches the caller.
    if (status < 0) {
        visa_close(*io);
        *io = 0;
    }
    return status;
}

// Opens and configures the I/O session of a fresh driver session.
ViStatus open_io(const char* resourceName, ViBoolean idQuery, ViBoolean reset, ViSession vi)
{
    SerialSuffix suffix;
    ViSession io = 0;
    // When simulating, no resource is opened and io stays 0. That 0 is what gets stored as the I/O
    // session.
    if (!engine_simulating(vi)) {
        AttrValue rm = ViSession(0);
        ViStatus status = engine_get_attribute(vi, "", IVI_ATTR_VISA_RM_SESSION, 0, rm);
        if (status < 0) return status;
        char name[ENGINE_NAME_SIZE];
        // The name is copied into a writable buffer, cut to ENGINE_NAME_SIZE - 1 characters,
        // because split_serial_suffix takes a writable name.
        snprintf(name, sizeof name, "%s", resourceName);
        // The ASRL test is case-sensitive.
        bool serial = strncmp(name, "ASRL", 4) == 0;
        if (serial && !split_serial_suffix(name, suffix)) {
            engine_set_error(vi, false, VI_ERROR_INV_RSRC_NAME, 0,
                             "a serial resource name needs its port settings after a ':'");
            return VI_ERROR_INV_RSRC_NAME;
        }
        status = open_resource(vi, std::get<ViSession>(rm), name, serial, suffix, &io);
        if (status < 0) return status;
    }
    ViStatus status = set_io_session(vi, io);
    // If the I/O session cannot be stored, the session just opened is closed. An io of 0 under
    // simulation needs no close.
    if (status < 0) {
        if (io) visa_close(io);
        return status;
    }
    // The warnings are recorded but VI_SUCCESS is returned, so the caller sees them only through
    // the error record.
    if (idQuery) record_warning(vi, VI_WARN_NSUP_ID_QUERY);
    if (reset) record_warning(vi, VI_WARN_NSUP_RESET);
    return VI_SUCCESS;
}

// Reads the I/O session, clears it and closes it; the status of the read.
ViStatus release_io(ViSession vi)
{
    AttrValue io = ViSession(0);
    // The attribute is cleared even when the read failed. Only a nonzero session is closed.
    ViStatus status = engine_get_attribute(vi, "", IVI_ATTR_IO_SESSION, 0, io);
    set_io_session(vi, 0);
    if (status >= 0 && std::get<ViSession>(io) != 0) visa_close(std::get<ViSession>(io));
    return status;
}

// The resource descriptor becomes writable by the driver and not by its users, then holds the name.
ViStatus store_descriptor(ViSession vi, const char* name)
{
    ViInt32 flags = 0;
    ViStatus status = engine_get_attribute_flags(vi, IVI_ATTR_IO_RESOURCE_DESCRIPTOR, &flags);
    // For example, flags 0x0004 become 0x0010: the driver can now write the descriptor, while
    // users still cannot.
    if (status >= 0)
        status = engine_set_attribute_flags(vi, IVI_ATTR_IO_RESOURCE_DESCRIPTOR,
                                            (flags & ~IVI_VAL_NOT_WRITABLE) | IVI_VAL_NOT_USER_WRITABLE);
    if (status >= 0) status = engine_set_attribute(vi, "", IVI_ATTR_IO_RESOURCE_DESCRIPTOR, 0, AttrValue(std::string(name)));
    return status;
}

ViStatus send_defaults(ViSession vi)
{
    // Cached values are dropped first, even under simulation, so none survives the reset.
    ViStatus status = engine_invalidate_all_attributes(vi);
    if (status < 0 || engine_simulating(vi)) return status;
    ViSession io = engine_io_session(vi);
    // The pending status check is set before the write, so it holds even if the write fails.
    engine_set_need_to_check_status(vi, true);
    return checked_io(vi, visa_printf(io, "%s", DEFAULTS_COMMAND));
}

// The instrument status check: this driver's instruments have no status to query.
void poll_status(ViSession vi)
{
    AttrValue query = ViBoolean(VI_FALSE);
    engine_get_attribute(vi, "", IVI_ATTR_QUERY_INSTRUMENT_STATUS, 0, query);
    // The pending flag is cleared only when status queries are on, a check is pending and the
    // session is not simulating. Nothing is sent to the instrument.
    if (std::get<ViBoolean>(query) && engine_need_to_check_status(vi) && !engine_simulating(vi))
        engine_set_need_to_check_status(vi, false);
}

ViStatus copy_string_attribute(ViSession vi, ViAttr id, char out[256])
{
    AttrValue text = std::string();
    ViStatus status = engine_get_attribute(vi, "", id, 0, text);
    // The text is cut to 255 characters, and the size result of the copy is not used.
    if (status >= 0) engine_copy_out(std::get<std::string>(text), 256, out);
    return status;
}

template <typename T>
ViStatus get_attribute(ViSession vi, ViConstString channel, ViAttr id, T* value)
{
    // Position 4 is the value pointer in the Get functions' own parameter list.
    if (!value) return invalid_parameter(vi, 4, "Null address for Attribute Value");
    // The value starts as the T alternative, which tells the engine which type is asked for.
    AttrValue held = T{};
    ViStatus status = engine_get_attribute(vi, channel, id, IVI_VAL_DIRECT_USER_CALL, held);
    if (status >= 0) *value = std::get<T>(held);
    return status;
}

template <typename T>
ViStatus set_attribute(ViSession vi, ViConstString channel, ViAttr id, T value)
{
    return engine_set_attribute(vi, channel, id, IVI_VAL_DIRECT_USER_CALL, AttrValue(value));
}

template <typename T>
ViStatus check_attribute(ViSession vi, ViConstString channel, ViAttr id, T value)
{
    return engine_check_attribute(vi, channel, id, IVI_VAL_DIRECT_USER_CALL, AttrValue(value));
}

// A text argument as an attribute value; a null text is a bad parameter 4.
ViStatus text_value(ViSession vi, ViConstString value, std::string& text)
{
    // A null text is rejected before any std::string is built from it.
    if (!value) return invalid_parameter(vi, 4, "Null address for Attribute Value");
    text = value;
    return VI_SUCCESS;
}

}  // namespace

extern "C" {

ViStatus inst_init(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViSession* session)
{
    // The handle pointer is checked here so the error names position 4 of this function, not
    // position 5 of inst_InitWithOptions.
    if (!session) return invalid_parameter(0, 4, "Null address for Instrument Handle");
    return inst_InitWithOptions(resourceName, idQuery, reset, "", session);
}

ViStatus inst_InitWithOptions(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset,
                              ViConstString optionString, ViSession* session)
{
    if (!session) return invalid_parameter(0, 5, "Null address for Instrument Handle");
    *session = 0;
    char name[ENGINE_NAME_SIZE];
    char options[ENGINE_NAME_SIZE];
    bool isLogicalName = false;
    // The engine header says no name is a logical name, so isLogicalName stays false. The
    // descriptor is then always stored, and the default setup is not applied here.
    ViStatus status = engine_get_info_from_resource_name(resourceName, optionString, name, options, &isLogicalName);
    if (status < 0) return status;
    ViSession vi = 0;
    // An option string such as "Simulate=1" turns simulation on, and open_io then opens no
    // resource.
    status = engine_new_session(DRIVER_PREFIX, options, &vi);
    if (status < 0) return status;
    if (!isLogicalName) status = store_descriptor(vi, name);
    if (status >= 0) status = open_io(name, idQuery, reset, vi);
    if (status >= 0 && isLogicalName) status = engine_apply_default_setup(vi);
    if (status < 0) {
        // The error record is kept before the dispose, so inst_GetError with session 0 can still
        // read why the init failed.
        engine_keep_error(vi);
        engine_dispose(vi);
        return status;
    }
    *session = vi;
    return VI_SUCCESS;
}

ViStatus inst_WriteInstrData(ViSession session, ViConstString text)
{
    if (!text) return invalid_parameter(session, 2, "Null address for Write Buffer");
    return engine_write_instr_data(session, text);
}

ViStatus inst_ReadInstrData(ViSession session, ViInt32 maxBytes, ViByte* buffer, ViInt32* bytesRead)
{
    // The byte count is zeroed before any check, so it reads 0 on every early failure. A null
    // buffer is accepted when maxBytes is 0.
    if (bytesRead) *bytesRead = 0;
    if (maxBytes < 0) return invalid_parameter(session, 2, "Negative byte count");
    if (!buffer && maxBytes > 0) return invalid_parameter(session, 3, "Null address for Read Buffer");
    return engine_read_instr_data(session, maxBytes, buffer, bytesRead);
}

ViStatus inst_SetIoTimeout(ViSession session, ViUInt32 milliseconds, ViUInt32* previous)
{
    // This call takes no entry lock. A stored I/O session of 0, as under simulation, fails with
    // VI_ERROR_INV_OBJECT, and that failure is not recorded.
    const ViSession io = engine_io_session(session);
    if (io == 0) return VI_ERROR_INV_OBJECT;
    ViAttrState held = 0;
    ViStatus status = checked_io(session, visa_get_attribute(io, VI_ATTR_TMO_VALUE, &held));
    // The old value is handed out, and the new value written, only after the read succeeds.
    if (status >= 0 && previous) *previous = ViUInt32(held);
    if (status >= 0) status = checked_io(session, visa_set_attribute(io, VI_ATTR_TMO_VALUE, milliseconds));
    return status;
}

ViStatus inst_close(ViSession session)
{
    ViStatus status;
    {
        // The block ends before the dispose, so the lock is released while the session still
        // exists.
        EntryLock lock(session);
        status = lock.status >= 0 ? release_io(session) : lock.status;
    }
    // The session is disposed even when the lock or the release failed.
    engine_dispose(session);
    // Warnings are dropped here; only a failure is passed on.
    return status < 0 ? status : VI_SUCCESS;
}

ViStatus inst_reset(ViSession session)
{
    EntryLock lock(session);
    if (lock.status < 0) return lock.status;
    ViStatus status = send_defaults(session);
    // A successful reset still ends with VI_WARN_NSUP_RESET.
    return status < 0 ? status : record_warning(session, VI_WARN_NSUP_RESET);
}

ViStatus inst_ResetWithDefaults(ViSession session)
{
    EntryLock lock(session);
    if (lock.status < 0) return lock.status;
    // The nested call locks again, which the recursive lock allows. Its reset warning stays
    // recorded, but a successful default setup then returns VI_SUCCESS.
    ViStatus status = inst_reset(session);
    if (status < 0) return status;
    status = engine_apply_default_setup(session);
    return status < 0 ? status : VI_SUCCESS;
}

ViStatus inst_Disable(ViSession session)
{
    EntryLock lock(session);
    // The call only checks that the session can be locked.
    return lock.status < 0 ? lock.status : VI_SUCCESS;
}

ViStatus inst_self_test(ViSession session, ViInt16* testResult, char testMessage[256])
{
    EntryLock lock(session);
    if (lock.status < 0) return lock.status;
    // The arguments are checked after the lock, so an invalid session is reported before a null
    // pointer.
    if (!testResult) return invalid_parameter(session, 2, "Null address for Test Result");
    if (!testMessage) return invalid_parameter(session, 3, "Null address for Test Message");
    return record_warning(session, VI_WARN_NSUP_SELF_TEST);
}

ViStatus inst_revision_query(ViSession session, char driverRevision[256], char instrumentRevision[256])
{
    EntryLock lock(session);
    if (lock.status < 0) return lock.status;
    if (!driverRevision) return invalid_parameter(session, 2, "Null address for Driver Revision");
    if (!instrumentRevision) return invalid_parameter(session, 3, "Null address for Instrument Revision");
    ViStatus status = copy_string_attribute(session, IVI_ATTR_SPECIFIC_DRIVER_REVISION, driverRevision);
    // The instrument revision is left untouched if the driver revision cannot be read.
    if (status >= 0) status = copy_string_attribute(session, IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, instrumentRevision);
    if (status < 0) return status;
    poll_status(session);
    return record_warning(session, VI_WARN_NSUP_REV_QUERY);
}

ViStatus inst_error_query(ViSession session, ViInt32* errorCode, char errorMessage[256])
{
    EntryLock lock(session);
    if (lock.status < 0) return lock.status;
    if (!errorCode) return invalid_parameter(session, 2, "Null address for Error Code");
    if (!errorMessage) return invalid_parameter(session, 3, "Null address for Error Message");
    return record_warning(session, VI_WARN_NSUP_ERROR_QUERY);
}

ViStatus inst_error_message(ViSession session, ViStatus statusCode, char message[256])
{
    ViBoolean locked = VI_FALSE;
    // Session 0 takes no lock and reads the engine's texts.
    if (session != 0) {
        // The engine sets locked only when this call takes the lock, and only then is the lock
        // released.
        ViStatus status = engine_lock(session, &locked);
        if (status < 0) return status;
    }
    ViStatus status = message ? engine_status_description(session, statusCode, DRIVER_STATUS_TEXTS, message)
                              : invalid_parameter(session, 3, "Null address for Error Message");
    if (locked) engine_unlock(session, &locked);
    return status;
}

ViStatus inst_GetError(ViSession session, ViStatus* errorCode, ViInt32 bufferSize, char description[])
{
    constexpr size_t DESCRIPTION_SIZE = 1024;
    ViBoolean locked = VI_FALSE;
    if (session != 0) {
        ViStatus status = engine_lock(session, &locked);
        if (status < 0) return status;
    }
    ViStatus status = VI_SUCCESS;
    ViStatus primary = 0;
    ViStatus secondary = 0;
    char elaboration[ENGINE_MESSAGE_SIZE] = "";
    // With a buffer size of 0, the caller is asking for the needed size. The record is read
    // through its attributes, which leaves it in place, so a later call with a buffer still gets
    // the same error. engine_get_error would clear it.
    if (bufferSize == 0) {
        AttrValue value = ViInt32(0);
        engine_get_attribute(session, "", IVI_ATTR_PRIMARY_ERROR, 0, value);
        primary = std::get<ViInt32>(value);
        engine_get_attribute(session, "", IVI_ATTR_SECONDARY_ERROR, 0, value);
        secondary = std::get<ViInt32>(value);
        AttrValue text = std::string();
        engine_get_attribute(session, "", IVI_ATTR_ERROR_ELABORATION, 0, text);
        snprintf(elaboration, sizeof elaboration, "%s", std::get<std::string>(text).c_str());
    } else if (!errorCode) {
        // The pointers are checked only when a buffer is given.
        status = invalid_parameter(session, 2, "Null address for Error");
    } else if (!description) {
        status = invalid_parameter(session, 4, "Null address for Description");
    } else {
        engine_get_error(session, &primary, &secondary, elaboration);
    }
    if (status >= 0) {
        char text[DESCRIPTION_SIZE] = "";
        char message[ENGINE_MESSAGE_SIZE];
        size_t length = 0;
        auto append = [&](const char* format, ViStatus code, const char* words) {
            // snprintf returns the length it would have written, so after a cut, length can exceed
            // the buffer. The guard then stops every later append.
            if (length < sizeof text) length += size_t(snprintf(text + length, sizeof text - length, format, code, words));
        };
        if (primary != 0) {
            // This re-locks the session recursively. A negative code prints as its
            // two's-complement hex.
            inst_error_message(session, primary, message);
            append("Primary Error: (Hex 0x%08X) %s\n", primary, message);
        }
        if (secondary != 0) {
            inst_error_message(session, secondary, message);
            append("Secondary Error: (Hex 0x%08X) %s\n", secondary, message);
        }
        if (elaboration[0] && length < sizeof text) snprintf(text + length, sizeof text - length, "Elaboration: %s", elaboration);
        // The result is engine_copy_out's: 0 when the text fits, otherwise the size needed.
        status = engine_copy_out(text, bufferSize, description);
    }
    // When a parameter check failed, the error code comes back as 0.
    if (errorCode) *errorCode = primary;
    if (locked) engine_unlock(session, &locked);
    return status;
}

// These forwarding calls take no entry lock.
ViStatus inst_ClearError(ViSession session) { return engine_clear_error(session); }

ViStatus inst_InvalidateAllAttributes(ViSession session) { return engine_invalidate_all_attributes(session); }

ViStatus inst_GetNextCoercionRecord(ViSession session, ViInt32 bufferSize, char record[])
{
    return engine_next_coercion_string(session, bufferSize, record);
}

ViStatus inst_GetNextInterchangeWarning(ViSession session, ViInt32 bufferSize, char warning[])
{
    return engine_next_interchange_string(session, bufferSize, warning);
}

ViStatus inst_ResetInterchangeCheck(ViSession session) { return engine_reset_interchange_check(session); }

ViStatus inst_ClearInterchangeWarnings(ViSession session) { return engine_clear_interchange_warnings(session); }

// Gives the caller the engine's recursive lock, so several calls can run under one lock.
ViStatus inst_LockSession(ViSession session, ViBoolean* callerHasLock) { return engine_lock(session, callerHasLock); }

ViStatus inst_UnlockSession(ViSession session, ViBoolean* callerHasLock)
{
    return engine_unlock(session, callerHasLock);
}

ViStatus inst_GetAttributeViInt32(ViSession session, ViConstString channel, ViAttr attributeId, ViInt32* value)
{
    // Each typed call goes through the templates, which mark the access as the user's own.
    return get_attribute(session, channel, attributeId, value);
}
ViStatus inst_SetAttributeViInt32(ViSession session, ViConstString channel, ViAttr attributeId, ViInt32 value)
{
    return set_attribute(session, channel, attributeId, value);
}
ViStatus inst_CheckAttributeViInt32(ViSession session, ViConstString channel, ViAttr attributeId, ViInt32 value)
{
    return check_attribute(session, channel, attributeId, value);
}
ViStatus inst_GetAttributeViInt64(ViSession session, ViConstString channel, ViAttr attributeId, ViInt64* value)
{
    return get_attribute(session, channel, attributeId, value);
}
ViStatus inst_SetAttributeViInt64(ViSession session, ViConstString channel, ViAttr attributeId, ViInt64 value)
{
    return set_attribute(session, channel, attributeId, value);
}
ViStatus inst_CheckAttributeViInt64(ViSession session, ViConstString channel, ViAttr attributeId, ViInt64 value)
{
    return check_attribute(session, channel, attributeId, value);
}
ViStatus inst_GetAttributeViReal64(ViSession session, ViConstString channel, ViAttr attributeId, ViReal64* value)
{
    return get_attribute(session, channel, attributeId, value);
}
ViStatus inst_SetAttributeViReal64(ViSession session, ViConstString channel, ViAttr attributeId, ViReal64 value)
{
    return set_attribute(session, channel, attributeId, value);
}
ViStatus inst_CheckAttributeViReal64(ViSession session, ViConstString channel, ViAttr attributeId, ViReal64 value)
{
    return check_attribute(session, channel, attributeId, value);
}
ViStatus inst_GetAttributeViString(ViSession session, ViConstString channel, ViAttr attributeId, ViInt32 bufferSize,
                                   char value[])
{
    // A null value is accepted only with a buffer size of 0, which asks for the needed size.
    if (!value && bufferSize != 0) return invalid_parameter(session, 5, "Null address for Attribute Value");
    AttrValue held = std::string();
    ViStatus status = engine_get_attribute(session, channel, attributeId, IVI_VAL_DIRECT_USER_CALL, held);
    // On success, the result is engine_copy_out's: 0 or the needed size.
    return status < 0 ? status : engine_copy_out(std::get<std::string>(held), bufferSize, value);
}
ViStatus inst_SetAttributeViString(ViSession session, ViConstString channel, ViAttr attributeId, ViConstString value)
{
    std::string text;
    ViStatus status = text_value(session, value, text);
    // A null value fails as parameter 4 before the engine is called.
    return status < 0 ? status : set_attribute(session, channel, attributeId, text);
}
ViStatus inst_CheckAttributeViString(ViSession session, ViConstString channel, ViAttr attributeId,
                                     ViConstString value)
{
    std::string text;
    ViStatus status = text_value(session, value, text);
    return status < 0 ? status : check_attribute(session, channel, attributeId, text);
}
ViStatus inst_GetAttributeViBoolean(ViSession session, ViConstString channel, ViAttr attributeId, ViBoolean* value)
{
    return get_attribute(session, channel, attributeId, value);
}
ViStatus inst_SetAttributeViBoolean(ViSession session, ViConstString channel, ViAttr attributeId, ViBoolean value)
{
    return set_attribute(session, channel, attributeId, value);
}
ViStatus inst_CheckAttributeViBoolean(ViSession session, ViConstString channel, ViAttr attributeId, ViBoolean value)
{
    return check_attribute(session, channel, attributeId, value);
}
ViStatus inst_GetAttributeViSession(ViSession session, ViConstString channel, ViAttr attributeId, ViSession* value)
{
    return get_attribute(session, channel, attributeId, value);
}
ViStatus inst_SetAttributeViSession(ViSession session, ViConstString channel, ViAttr attributeId, ViSession value)
{
    return set_attribute(session, channel, attributeId, value);
}
ViStatus inst_CheckAttributeViSession(ViSession session, ViConstString channel, ViAttr attributeId, ViSession value)
{
    return check_attribute(session, channel, attributeId, value);
}

}  // extern "C"
