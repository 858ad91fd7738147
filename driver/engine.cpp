/*
 * Keeps driver sessions in a process-wide table keyed by handle; each session holds typed
 * attributes with writability flags, an error record, a status-check flag and a recursive lock
 * that is held across calls. engine_new_session builds the attributes from the inherent set plus
 * the option string and takes a fresh nonzero handle, and every other call looks the session up
 * first. Lookups return a shared_ptr, so a concurrent dispose cannot free a session that a call is
 * still using. Errors that have no valid session go to a per-thread record. Instrument I/O goes
 * through the VISA layer on the session's IVI_ATTR_IO_SESSION, is skipped when simulating, and
 * failures are recorded with that layer's reason.
 */
#include "driver/engine.h"

#include <strings.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "driver/visa.h"

namespace {

// A primary of 0 means empty; positive values are warnings and negative ones errors, which is how
// record_error ranks them.
struct ErrorRecord {
    ViStatus primary = 0;
    ViStatus secondary = 0;
    std::string elaboration;
};

struct Attribute {
    AttrValue value;
    // IVI_VAL_* bits that access_check tests before a read or a write.
    ViInt32 flags;
};

struct EngineSession {
    std::mutex dataMutex;  // attributes, error record, status flag
    std::map<ViAttr, Attribute> attributes;
    ErrorRecord error;
    bool needToCheckStatus = false;

    std::mutex lockMutex;  // the session lock: recursive, held across calls
    std::condition_variable lockFree;
    // The lock is held while depth > 0, by owner; disposed wakes the waiters so that they give up
    // with an invalid-handle error.
    std::thread::id owner;
    int depth = 0;
    bool disposed = false;
};

using SessionPtr = std::shared_ptr<EngineSession>;

struct SessionTable {
    std::mutex mutex;
    std::map<ViSession, SessionPtr> sessions;
    // Handles are handed out in increasing order, skipping 0 and any handle still in use after the
    // counter wraps.
    ViSession next = 1;
};

SessionTable& table()
{
    static SessionTable instance;
    return instance;
}

// Errors with no session (vi 0 or an unknown handle) land here; each thread has its own record, so
// threads cannot overwrite each other's.
thread_local ErrorRecord threadError;

SessionPtr find_session(ViSession vi)
{
    // 0 is never a handle, so it finds nothing without taking the table lock.
    if (vi == 0) return nullptr;
    SessionTable& t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.sessions.find(vi);
    // The shared pointer keeps the session alive after the table lock is released, even if it is
    // erased meanwhile.
    return found == t.sessions.end() ? nullptr : found->second;
}

const char DRIVER_REVISION[] = "inst 1.0, I/O layer for Linux (serial, socket, VXI-11, usbtmc, linux-gpib)";

// The inherent attributes every session starts with.
std::map<ViAttr, Attribute> inherent_attributes(const char* prefix)
{
    // USER_READ_ONLY blocks only direct user writes and leaves driver calls free to write;
    // READ_ONLY blocks both.
    constexpr ViInt32 USER_READ_ONLY = IVI_VAL_NOT_USER_WRITABLE;
    constexpr ViInt32 READ_ONLY = IVI_VAL_NOT_WRITABLE | IVI_VAL_NOT_USER_WRITABLE;
    return {
        {IVI_ATTR_RANGE_CHECK, {ViBoolean(VI_TRUE), 0}},
        {IVI_ATTR_QUERY_INSTRUMENT_STATUS, {ViBoolean(VI_FALSE), 0}},
        {IVI_ATTR_CACHE, {ViBoolean(VI_TRUE), 0}},
        {IVI_ATTR_SIMULATE, {ViBoolean(VI_FALSE), USER_READ_ONLY}},
        {IVI_ATTR_RECORD_COERCIONS, {ViBoolean(VI_FALSE), 0}},
        {IVI_ATTR_DRIVER_SETUP, {std::string(), USER_READ_ONLY}},
        {IVI_ATTR_INTERCHANGE_CHECK, {ViBoolean(VI_FALSE), 0}},
        {IVI_ATTR_SPECIFIC_DRIVER_PREFIX, {std::string(prefix), READ_ONLY}},
        {IVI_ATTR_IO_RESOURCE_DESCRIPTOR, {std::string(), IVI_VAL_NOT_WRITABLE}},
        {IVI_ATTR_LOGICAL_NAME, {std::string(), READ_ONLY}},
        {IVI_ATTR_VISA_RM_SESSION, {ViSession(0), USER_READ_ONLY}},
        {IVI_ATTR_IO_SESSION, {ViSession(0), USER_READ_ONLY}},
        {IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, {std::string(), USER_READ_ONLY}},
        {IVI_ATTR_SPECIFIC_DRIVER_REVISION, {std::string(DRIVER_REVISION), READ_ONLY}},
    };
}

bool is_error_attribute(ViAttr id)
{
    return id == IVI_ATTR_PRIMARY_ERROR || id == IVI_ATTR_SECONDARY_ERROR || id == IVI_ATTR_ERROR_ELABORATION;
}

std::string trim(const std::string& text)
{
    // "  a b " gives "a b"; a string of blanks only gives an empty one.
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool parse_flag(const std::string& text, ViBoolean& value)
{
    static const char* const TRUE_WORDS[] = {"1", "true", "VI_TRUE"};
    static const char* const FALSE_WORDS[] = {"0", "false", "VI_FALSE"};
    // Matching ignores case, so "TRUE" and "vi_false" are accepted, while "yes" or an empty value
    // is refused.
    for (const char* word : TRUE_WORDS)
        if (strcasecmp(text.c_str(), word) == 0) return value = VI_TRUE, true;
    for (const char* word : FALSE_WORDS)
        if (strcasecmp(text.c_str(), word) == 0) return value = VI_FALSE, true;
    return false;
}

struct OptionName {
    const char* name;
    ViAttr attribute;
};

// Only boolean attributes can be set by name; DriverSetup is handled on its own in apply_options.
constexpr OptionName OPTION_NAMES[] = {
    {"RangeCheck", IVI_ATTR_RANGE_CHECK},           {"QueryInstrStatus", IVI_ATTR_QUERY_INSTRUMENT_STATUS},
    {"Cache", IVI_ATTR_CACHE},                       {"Simulate", IVI_ATTR_SIMULATE},
    {"RecordCoercions", IVI_ATTR_RECORD_COERCIONS}, {"InterchangeCheck", IVI_ATTR_INTERCHANGE_CHECK},
};

// Applies "Name=Value, Name=Value, DriverSetup=rest" to the attributes.
ViStatus apply_options(const char* options, std::map<ViAttr, Attribute>& attributes, std::string& why)
{
    std::string rest = options ? options : "";
    // Example: "Simulate=1, Cache=false, DriverSetup=x=1, y" sets SIMULATE true and CACHE false,
    // and stores "x=1, y" as the driver setup.
    while (!trim(rest).empty()) {
        size_t equals = rest.find('=');
        if (equals == std::string::npos) {
            why = "option without a value: " + trim(rest);
            return IVI_ERROR_BAD_OPTION_VALUE;
        }
        std::string name = trim(rest.substr(0, equals));
        // DriverSetup takes everything after its '=', commas included, so any options written
        // after it are never parsed.
        if (strcasecmp(name.c_str(), "DriverSetup") == 0) {
            attributes[IVI_ATTR_DRIVER_SETUP].value = trim(rest.substr(equals + 1));
            return VI_SUCCESS;
        }
        size_t comma = rest.find(',', equals);
        // The value runs from the '=' up to the next comma, or to the end of the string when there
        // is none.
        std::string value = trim(rest.substr(equals + 1, comma == std::string::npos ? std::string::npos : comma - equals - 1));
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        const OptionName* option = nullptr;
        for (const OptionName& known : OPTION_NAMES)
            if (strcasecmp(name.c_str(), known.name) == 0) option = &known;
        if (!option) {
            why = "unknown option: " + name;
            return IVI_ERROR_BAD_OPTION_NAME;
        }
        ViBoolean flag;
        if (!parse_flag(value, flag)) {
            why = "bad value for option " + name + ": " + value;
            return IVI_ERROR_BAD_OPTION_VALUE;
        }
        // Every attribute in OPTION_NAMES starts as a ViBoolean, so storing the flag keeps each
        // attribute's type unchanged.
        attributes[option->attribute].value = flag;
    }
    return VI_SUCCESS;
}

void record_error(ErrorRecord& record, bool overwrite, ViStatus primary, ViStatus secondary, const char* elaboration)
{
    // An existing record is kept unless overwrite is asked, the record is empty, or a new error
    // (negative) replaces a warning (positive); a second error or a later warning is ignored.
    bool empty = record.primary == 0;
    bool errorOverWarning = record.primary > 0 && primary < 0;
    if (!overwrite && !empty && !errorOverWarning) return;
    record.primary = primary;
    record.secondary = secondary;
    // The elaboration is cut to ENGINE_MESSAGE_SIZE - 1 characters, so it fits a caller's buffer
    // together with its NUL.
    record.elaboration = elaboration ? std::string(elaboration).substr(0, ENGINE_MESSAGE_SIZE - 1) : std::string();
}

ViStatus invalid_session()
{
    record_error(threadError, false, IVI_ERROR_INVALID_SESSION_HANDLE, 0, "");
    return IVI_ERROR_INVALID_SESSION_HANDLE;
}

// Reads a stored attribute under the session's data lock.
template <typename T>
bool stored_value(ViSession vi, ViAttr id, T& value)
{
    SessionPtr s = find_session(vi);
    if (!s) return false;
    std::lock_guard lock(s->dataMutex);
    auto found = s->attributes.find(id);
    // A missing attribute and a value of another type both count as absent, and `value` is left
    // untouched.
    if (found == s->attributes.end() || !std::holds_alternative<T>(found->second.value)) return false;
    value = std::get<T>(found->second.value);
    return true;
}

// The checks shared by get, set and check of an attribute; the caller holds the data lock.
ViStatus access_check(EngineSession& s, const char* channel, ViAttr id, ViInt32 optionFlags, const AttrValue& value,
                      bool writing, Attribute*& attribute)
{
    // No attribute here is per channel, so any nonempty channel name is refused.
    if (channel && *channel) return IVI_ERROR_CHANNEL_NAME_NOT_ALLOWED;
    auto found = s.attributes.find(id);
    if (found == s.attributes.end()) return IVI_ERROR_INVALID_ATTRIBUTE;
    attribute = &found->second;
    // Types are compared by variant index, so even a reader must pass a value of the attribute's
    // type.
    if (attribute->value.index() != value.index()) return IVI_ERROR_TYPES_DO_NOT_MATCH;
    // The NOT_USER_* flags bind only calls that carry IVI_VAL_DIRECT_USER_CALL; driver-internal
    // calls pass them.
    bool user = optionFlags & IVI_VAL_DIRECT_USER_CALL;
    ViInt32 flags = attribute->flags;
    if (writing && ((flags & IVI_VAL_NOT_WRITABLE) || (user && (flags & IVI_VAL_NOT_USER_WRITABLE))))
        return IVI_ERROR_ATTR_NOT_WRITABLE;
    if (!writing && ((flags & IVI_VAL_NOT_READABLE) || (user && (flags & IVI_VAL_NOT_USER_READABLE))))
        return IVI_ERROR_ATTR_NOT_READABLE;
    return VI_SUCCESS;
}

const StatusText ENGINE_TEXTS[] = {
    {VI_SUCCESS, "The operation completed successfully."},
    {VI_SUCCESS_TERM_CHAR, "The specified termination character was read."},
    {VI_SUCCESS_MAX_CNT, "The number of bytes read is equal to the input count."},
    {VI_WARN_NSUP_ID_QUERY, "Identification query not supported."},
    {VI_WARN_NSUP_RESET, "Reset not supported."},
    {VI_WARN_NSUP_SELF_TEST, "Self-test not supported."},
    {VI_WARN_NSUP_ERROR_QUERY, "Error query not supported."},
    {VI_WARN_NSUP_REV_QUERY, "Revision query not supported."},
    {VI_ERROR_INV_OBJECT, "The given session or object reference is invalid."},
    {VI_ERROR_RSRC_LOCKED, "Specified operation could not be performed because the resource is locked."},
    {VI_ERROR_RSRC_NFOUND, "Insufficient location information or resource not present in the system."},
    {VI_ERROR_INV_RSRC_NAME, "Invalid resource reference specified. Parsing error."},
    {VI_ERROR_TMO, "Timeout expired before operation completed."},
    {VI_ERROR_NSUP_ATTR, "The specified attribute is not defined by the referenced session."},
    {VI_ERROR_NSUP_ATTR_STATE, "The specified state of the attribute is not valid, or is not supported."},
    {VI_ERROR_ALLOC, "Insufficient system resources to perform necessary memory allocation."},
    {VI_ERROR_IO, "Could not perform operation because of I/O error."},
    {VI_ERROR_NSUP_OPER, "The given session or object reference does not support this operation."},
    {VI_ERROR_LIBRARY_NFOUND, "A code library required by VISA could not be located or loaded."},
    {VI_ERROR_NPERMISSION, "Access to the resource or remote machine is denied."},
    {IVI_ERROR_INVALID_ATTRIBUTE, "Attribute ID not recognized."},
    {IVI_ERROR_ATTR_NOT_WRITABLE, "Attribute is not writable."},
    {IVI_ERROR_ATTR_NOT_READABLE, "Attribute is not readable."},
    {IVI_ERROR_INVALID_PARAMETER, "Invalid parameter."},
    {IVI_ERROR_INVALID_VALUE, "Invalid value for parameter or property."},
    {IVI_ERROR_TYPES_DO_NOT_MATCH, "The type of the value does not match the type of the attribute."},
    {IVI_ERROR_CHANNEL_NAME_NOT_ALLOWED, "The channel name is not allowed for this attribute."},
    {IVI_ERROR_BAD_OPTION_NAME, "Invalid option name in the option string."},
    {IVI_ERROR_BAD_OPTION_VALUE, "Invalid option value in the option string."},
    {IVI_ERROR_INVALID_SESSION_HANDLE, "The session handle is not valid."},
    {0, nullptr},
};

const char* table_text(const StatusText* table, ViStatus status)
{
    // The search ends at a null table or at the {0, nullptr} sentinel; a status that is not listed
    // gives null.
    for (; table && table->text; ++table)
        if (table->status == status) return table->text;
    return nullptr;
}

}  // namespace

ViStatus engine_get_info_from_resource_name(const char* name, const char* options, char newName[ENGINE_NAME_SIZE],
                                            char newOptions[ENGINE_NAME_SIZE], bool* isLogicalName)
{
    *isLogicalName = false;
    // Both outputs are emptied first, so a failure leaves them as empty strings.
    newName[0] = newOptions[0] = '\0';
    size_t nameLength = name ? strnlen(name, ENGINE_NAME_SIZE) : 0;
    size_t optionsLength = options ? strnlen(options, ENGINE_NAME_SIZE) : 0;
    // strnlen stops at ENGINE_NAME_SIZE, so a length equal to it means the text and its NUL do not
    // fit; ENGINE_NAME_SIZE - 1 characters is the longest accepted.
    if (nameLength >= ENGINE_NAME_SIZE || optionsLength >= ENGINE_NAME_SIZE) {
        engine_set_error(0, false, VI_ERROR_INV_RSRC_NAME, 0, "resource name or option string longer than 255 characters");
        return VI_ERROR_INV_RSRC_NAME;
    }
    // nameLength + 1 copies the NUL as well; a null name becomes an empty string.
    memcpy(newName, name ? name : "", nameLength + 1);
    memcpy(newOptions, options ? options : "", optionsLength + 1);
    return VI_SUCCESS;
}

ViStatus engine_new_session(const char* prefix, const char* options, ViSession* vi)
{
    *vi = 0;
    auto session = std::make_shared<EngineSession>();
    session->attributes = inherent_attributes(prefix);
    std::string why;
    // A bad option fails before a handle or a resource manager session is taken, and the reason
    // goes to the thread's record.
    ViStatus status = apply_options(options, session->attributes, why);
    if (status < 0) {
        record_error(threadError, false, status, 0, why.c_str());
        return status;
    }
    ViSession rm = 0;
    visa_open_default_rm(&rm);
    session->attributes[IVI_ATTR_VISA_RM_SESSION].value = rm;
    SessionTable& t = table();
    std::lock_guard lock(t.mutex);
    // Skips 0 and handles still taken, so a wrapped counter never reuses a live handle.
    do {
        *vi = t.next++;
    } while (*vi == 0 || t.sessions.count(*vi));
    t.sessions[*vi] = std::move(session);
    return VI_SUCCESS;
}

ViStatus engine_dispose(ViSession vi)
{
    SessionPtr s = find_session(vi);
    if (!s) return invalid_session();
    std::unique_lock lock(s->lockMutex);
    // Waits until no other thread holds the session lock; the owner itself may dispose while
    // holding it.
    s->lockFree.wait(lock, [&] { return s->depth == 0 || s->owner == std::this_thread::get_id() || s->disposed; });
    // Another dispose won the race while this one waited.
    if (s->disposed) return invalid_session();
    s->disposed = true;
    // With depth 0 and disposed set, every woken waiter sees disposed and returns invalid-handle
    // instead of taking the lock.
    s->depth = 0;
    {
        SessionTable& t = table();
        std::lock_guard tableLock(t.mutex);
        // Once erased, new lookups fail; calls still holding the pointer keep the object alive
        // until they return.
        t.sessions.erase(vi);
    }
    s->lockFree.notify_all();
    return VI_SUCCESS;
}

void engine_keep_error(ViSession vi)
{
    SessionPtr s = find_session(vi);
    if (!s) return;
    std::lock_guard lock(s->dataMutex);
    // Copies the session's error into the thread's record under record_error's rules; the
    // session's own record is left as it is.
    record_error(threadError, false, s->error.primary, s->error.secondary, s->error.elaboration.c_str());
}

ViStatus engine_lock(ViSession vi, ViBoolean* callerHasLock)
{
    // A flag already true means this caller holds the lock, so the call returns without raising
    // depth; each flag adds at most one level.
    if (callerHasLock && *callerHasLock) return VI_SUCCESS;
    SessionPtr s = find_session(vi);
    if (!s) return invalid_session();
    std::unique_lock lock(s->lockMutex);
    auto me = std::this_thread::get_id();
    // Waits while another thread holds the lock; the owning thread re-enters at once and only
    // raises depth.
    s->lockFree.wait(lock, [&] { return s->depth == 0 || s->owner == me || s->disposed; });
    if (s->disposed) return invalid_session();
    s->owner = me;
    ++s->depth;
    if (callerHasLock) *callerHasLock = VI_TRUE;
    return VI_SUCCESS;
}

ViStatus engine_unlock(ViSession vi, ViBoolean* callerHasLock)
{
    if (callerHasLock && !*callerHasLock) return VI_SUCCESS;
    SessionPtr s = find_session(vi);
    if (!s) return invalid_session();
    std::lock_guard lock(s->lockMutex);
    // Only the owner's unlock lowers depth; an unlock from another thread, or at depth 0, changes
    // nothing, yet it succeeds and clears the flag.
    if (s->depth > 0 && s->owner == std::this_thread::get_id() && --s->depth == 0) s->lockFree.notify_all();
    if (callerHasLock) *callerHasLock = VI_FALSE;
    return VI_SUCCESS;
}

bool engine_simulating(ViSession vi)
{
    ViBoolean simulate = VI_FALSE;
    // False when the session or the attribute is missing or the attribute holds another type.
    return stored_value(vi, IVI_ATTR_SIMULATE, simulate) && simulate;
}

bool engine_need_to_check_status(ViSession vi)
{
    SessionPtr s = find_session(vi);
    if (!s) return false;
    std::lock_guard lock(s->dataMutex);
    return s->needToCheckStatus;
}

ViStatus engine_set_need_to_check_status(ViSession vi, bool needed)
{
    SessionPtr s = find_session(vi);
    if (!s) return invalid_session();
    std::lock_guard lock(s->dataMutex);
    s->needToCheckStatus = needed;
    return VI_SUCCESS;
}

ViSession engine_io_session(ViSession vi)
{
    ViSession io = 0;
    stored_value(vi, IVI_ATTR_IO_SESSION, io);
    // 0 when the session is unknown or no ViSession is stored under IVI_ATTR_IO_SESSION.
    return io;
}

// No configuration store, so no configured default setup: nothing to apply.
ViStatus engine_apply_default_setup(ViSession vi) { return find_session(vi) ? VI_SUCCESS : invalid_session(); }

// Attribute values are not cached from the instrument, so there is nothing to invalidate.
ViStatus engine_invalidate_all_attributes(ViSession vi) { return find_session(vi) ? VI_SUCCESS : invalid_session(); }

ViStatus engine_set_error(ViSession vi, bool overwrite, ViStatus primary, ViStatus secondary, const char* elaboration)
{
    SessionPtr s = find_session(vi);
    if (!s) {
        record_error(threadError, overwrite, primary, secondary, elaboration);
        // vi 0 means no session and succeeds; an unknown handle still leaves the error in the
        // thread's record, but reports an invalid handle.
        return vi == 0 ? VI_SUCCESS : IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    std::lock_guard lock(s->dataMutex);
    record_error(s->error, overwrite, primary, secondary, elaboration);
    return VI_SUCCESS;
}

ViStatus engine_get_error(ViSession vi, ViStatus* primary, ViStatus* secondary, char elaboration[ENGINE_MESSAGE_SIZE])
{
    SessionPtr s = find_session(vi);
    // vi 0 reads the thread's record; an unknown nonzero handle fails.
    if (!s && vi != 0) return invalid_session();
    std::unique_lock<std::mutex> lock;
    if (s) lock = std::unique_lock(s->dataMutex);
    ErrorRecord& record = s ? s->error : threadError;
    if (primary) *primary = record.primary;
    if (secondary) *secondary = record.secondary;
    if (elaboration) snprintf(elaboration, ENGINE_MESSAGE_SIZE, "%s", record.elaboration.c_str());
    // Reading clears the record, so each error is reported once; engine_clear_error relies on
    // this, passing null outputs.
    record = ErrorRecord{};
    return VI_SUCCESS;
}

ViStatus engine_clear_error(ViSession vi)
{
    return engine_get_error(vi, nullptr, nullptr, nullptr);
}

// Position 1 gives VI_ERROR_PARAMETER1, 2 the next code, and so on; engine_status_description
// turns these back into "Parameter n invalid.".
ViStatus engine_param_position_error(int position) { return VI_ERROR_PARAMETER1 + (position - 1); }

ViStatus engine_get_attribute_flags(ViSession vi, ViAttr id, ViInt32* flags)
{
    SessionPtr s = find_session(vi);
    if (!s) return invalid_session();
    std::lock_guard lock(s->dataMutex);
    auto found = s->attributes.find(id);
    if (found == s->attributes.end()) return IVI_ERROR_INVALID_ATTRIBUTE;
    *flags = found->second.flags;
    return VI_SUCCESS;
}

ViStatus engine_set_attribute_flags(ViSession vi, ViAttr id, ViInt32 flags)
{
    SessionPtr s = find_session(vi);
    if (!s) return invalid_session();
    std::lock_guard lock(s->dataMutex);
    auto found = s->attributes.find(id);
    if (found == s->attributes.end()) return IVI_ERROR_INVALID_ATTRIBUTE;
    found->second.flags = flags;
    return VI_SUCCESS;
}

ViStatus engine_get_attribute(ViSession vi, const char* channel, ViAttr id, ViInt32 optionFlags, AttrValue& value)
{
    SessionPtr s = find_session(vi);
    // Error attributes can be read with vi 0, from the thread's record; every other attribute
    // needs a session.
    if (!s && !(vi == 0 && is_error_attribute(id))) return invalid_session();
    if (is_error_attribute(id)) {
        std::unique_lock<std::mutex> lock;
        if (s) lock = std::unique_lock(s->dataMutex);
        const ErrorRecord& record = s ? s->error : threadError;
        bool text = id == IVI_ATTR_ERROR_ELABORATION;
        // The elaboration must be read into a string; the two codes must be read into anything but
        // a string.
        if (std::holds_alternative<std::string>(value) != text) return IVI_ERROR_TYPES_DO_NOT_MATCH;
        if (text)
            value = record.elaboration;
        else
            value = id == IVI_ATTR_PRIMARY_ERROR ? record.primary : record.secondary;
        return VI_SUCCESS;
    }
    // s is not null here: vi 0 without a session only gets this far for error attributes, which
    // returned above.
    std::lock_guard lock(s->dataMutex);
    Attribute* attribute = nullptr;
    ViStatus status = access_check(*s, channel, id, optionFlags, value, false, attribute);
    if (status == VI_SUCCESS) value = attribute->value;
    return status;
}

ViStatus engine_set_attribute(ViSession vi, const char* channel, ViAttr id, ViInt32 optionFlags, const AttrValue& value)
{
    SessionPtr s = find_session(vi);
    if (!s) return invalid_session();
    std::lock_guard lock(s->dataMutex);
    Attribute* attribute = nullptr;
    ViStatus status = access_check(*s, channel, id, optionFlags, value, true, attribute);
    if (status == VI_SUCCESS) attribute->value = value;
    return status;
}

ViStatus engine_check_attribute(ViSession vi, const char* channel, ViAttr id, ViInt32 optionFlags,
                                const AttrValue& value)
{
    SessionPtr s = find_session(vi);
    if (!s) return invalid_session();
    std::lock_guard lock(s->dataMutex);
    Attribute* attribute = nullptr;
    // Runs the write checks without storing anything, so a caller can find out whether a set would
    // be refused.
    return access_check(*s, channel, id, optionFlags, value, true, attribute);
}

ViStatus engine_status_description(ViSession vi, ViStatus status, const StatusText* driverTable,
                                   char message[ENGINE_MESSAGE_SIZE])
{
    if (vi != 0 && !find_session(vi)) return invalid_session();
    // The driver's table is tried first, so its text wins over the engine's for the same code.
    const char* text = table_text(driverTable, status);
    if (!text) text = table_text(ENGINE_TEXTS, status);
    if (text) {
        snprintf(message, ENGINE_MESSAGE_SIZE, "%s", text);
    } else if (status >= VI_ERROR_PARAMETER1 && status <= VI_ERROR_PARAMETER1 + 0xFE) {
        snprintf(message, ENGINE_MESSAGE_SIZE, "Parameter %d invalid.", int(status - VI_ERROR_PARAMETER1) + 1);
    } else {
        snprintf(message, ENGINE_MESSAGE_SIZE, "Unknown status code (0x%08X).", unsigned(status));
    }
    return VI_SUCCESS;
}

ViInt32 engine_copy_out(const std::string& text, ViInt32 size, char* out)
{
    // Returns the size needed, NUL included, when size is 0 or too small, and 0 when the text fit.
    // For "abc": size 2 gives "a" and returns 4, size 10 gives "abc" and returns 0, and a negative
    // size copies it all without a limit.
    ViInt32 needed = ViInt32(text.size()) + 1;
    if (size == 0) return needed;
    if (size > 0 && size < needed) {
        memcpy(out, text.data(), size_t(size) - 1);
        out[size - 1] = '\0';
        return needed;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

ViStatus engine_next_coercion_string(ViSession vi, ViInt32 size, char* out)
{
    if (!find_session(vi)) return invalid_session();
    // No coercion or interchange records are kept, so the answer is always an empty string.
    if (out && size != 0) out[0] = '\0';
    return VI_SUCCESS;
}

ViStatus engine_next_interchange_string(ViSession vi, ViInt32 size, char* out)
{
    return engine_next_coercion_string(vi, size, out);
}

ViStatus engine_reset_interchange_check(ViSession vi) { return find_session(vi) ? VI_SUCCESS : invalid_session(); }

ViStatus engine_clear_interchange_warnings(ViSession vi)
{
    return find_session(vi) ? VI_SUCCESS : invalid_session();
}

namespace {

// Records a failed I/O call of the session with the layer's reason.
ViStatus io_failure(ViSession vi, ViStatus status)
{
    // visa_last_error supplies the elaboration; an error the session already records is kept,
    // because the write does not overwrite.
    engine_set_error(vi, false, status, 0, visa_last_error());
    return status;
}

}  // namespace

ViStatus engine_write_instr_data(ViSession vi, const char* text)
{
    if (!find_session(vi)) return invalid_session();
    // A simulated session sends nothing and reports success.
    if (engine_simulating(vi)) return VI_SUCCESS;
    ViUInt32 written = 0;
    // The text is sent without its terminating NUL, to the session's I/O session.
    ViStatus status = visa_write(engine_io_session(vi), reinterpret_cast<const ViByte*>(text),
                                 ViUInt32(strlen(text)), &written);
    return status < 0 ? io_failure(vi, status) : VI_SUCCESS;
}

ViStatus engine_read_instr_data(ViSession vi, ViInt32 count, ViByte* buffer, ViInt32* received)
{
    // received is zeroed first, so the early returns, simulation included, report no bytes read.
    if (received) *received = 0;
    if (!find_session(vi)) return invalid_session();
    if (engine_simulating(vi)) return VI_SUCCESS;
    ViUInt32 got = 0;
    ViStatus status = visa_read(engine_io_session(vi), buffer, ViUInt32(count), &got);
    if (received) *received = ViInt32(got);
    return status < 0 ? io_failure(vi, status) : VI_SUCCESS;
}
