/* The inst instrument driver: one session per bench instrument over a
 * VISA-style I/O layer for Linux. C linkage, so other programs can link it.
 *
 * Statuses: 0 success, negative error, positive warning (driver/visatype.h).
 * Every failure of the driver's own checks and of its I/O calls is also kept
 * in the session's error record (an error already there is never replaced),
 * read out by inst_GetError; calls without a valid session keep theirs in a
 * record of the calling thread, read with session 0. */
#ifndef TARVOLEN_INST_H
#define TARVOLEN_INST_H

#include "driver/visatype.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry points the bench uses. */

/* Opens a session on a resource name. A serial name ("ASRL...") carries its
 * port settings after its last ':' as ":%d-%c-%c-%c-%c-%c" (baud, data bits,
 * parity N/O/E/M/S, stop bits 1/5/2, flow N/X/R/D, termination character,
 * which may be left out for none). The flags ask for identification and
 * reset, which this driver does not support: warnings are recorded, 0 is
 * returned. Every resource gets a 500 ms I/O time-out. */
ViStatus inst_init(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViSession* session);
ViStatus inst_InitWithOptions(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset,
                              ViConstString optionString, ViSession* session);
/* Sends the text as one message; no terminator is added by the driver. After
 * a read that timed out or stopped at its count, the rest of that reply is
 * dropped first, so a query never gets an earlier query's answer. */
ViStatus inst_WriteInstrData(ViSession session, ViConstString text);
/* Reads at most maxBytes raw bytes (no NUL added); 0 once data was read. */
ViStatus inst_ReadInstrData(ViSession session, ViInt32 maxBytes, ViByte* buffer, ViInt32* bytesRead);
/* Sets the I/O time-out of the session's resource for the exchanges that
 * follow (a new connection the driver makes starts again from 500 ms); the
 * time-out it had goes to *previous when given. */
ViStatus inst_SetIoTimeout(ViSession session, ViUInt32 milliseconds, ViUInt32* previous);
/* Closes the I/O session and disposes the session; the handle is then stale. */
ViStatus inst_close(ViSession session);

/* The standard entry points of an IVI specific driver. */
ViStatus inst_reset(ViSession session);
ViStatus inst_ResetWithDefaults(ViSession session);
ViStatus inst_Disable(ViSession session);
ViStatus inst_self_test(ViSession session, ViInt16* testResult, char testMessage[256]);
ViStatus inst_revision_query(ViSession session, char driverRevision[256], char instrumentRevision[256]);
ViStatus inst_error_query(ViSession session, ViInt32* errorCode, char errorMessage[256]);
ViStatus inst_error_message(ViSession session, ViStatus statusCode, char message[256]);
/* The error record as text, then cleared. bufferSize 0 returns the size
 * needed and leaves the record in place; a smaller positive size gets the
 * text cut and the size needed back; a large enough (or negative) size gets
 * it all and 0. */
ViStatus inst_GetError(ViSession session, ViStatus* errorCode, ViInt32 bufferSize, char description[]);
ViStatus inst_ClearError(ViSession session);
ViStatus inst_InvalidateAllAttributes(ViSession session);
ViStatus inst_GetNextCoercionRecord(ViSession session, ViInt32 bufferSize, char record[]);
ViStatus inst_GetNextInterchangeWarning(ViSession session, ViInt32 bufferSize, char warning[]);
ViStatus inst_ResetInterchangeCheck(ViSession session);
ViStatus inst_ClearInterchangeWarnings(ViSession session);
ViStatus inst_LockSession(ViSession session, ViBoolean* callerHasLock);
ViStatus inst_UnlockSession(ViSession session, ViBoolean* callerHasLock);

ViStatus inst_GetAttributeViInt32(ViSession session, ViConstString channel, ViAttr attributeId, ViInt32* value);
ViStatus inst_SetAttributeViInt32(ViSession session, ViConstString channel, ViAttr attributeId, ViInt32 value);
ViStatus inst_CheckAttributeViInt32(ViSession session, ViConstString channel, ViAttr attributeId, ViInt32 value);
ViStatus inst_GetAttributeViInt64(ViSession session, ViConstString channel, ViAttr attributeId, ViInt64* value);
ViStatus inst_SetAttributeViInt64(ViSession session, ViConstString channel, ViAttr attributeId, ViInt64 value);
ViStatus inst_CheckAttributeViInt64(ViSession session, ViConstString channel, ViAttr attributeId, ViInt64 value);
ViStatus inst_GetAttributeViReal64(ViSession session, ViConstString channel, ViAttr attributeId, ViReal64* value);
ViStatus inst_SetAttributeViReal64(ViSession session, ViConstString channel, ViAttr attributeId, ViReal64 value);
ViStatus inst_CheckAttributeViReal64(ViSession session, ViConstString channel, ViAttr attributeId, ViReal64 value);
ViStatus inst_GetAttributeViString(ViSession session, ViConstString channel, ViAttr attributeId, ViInt32 bufferSize,
                                   char value[]);
ViStatus inst_SetAttributeViString(ViSession session, ViConstString channel, ViAttr attributeId, ViConstString value);
ViStatus inst_CheckAttributeViString(ViSession session, ViConstString channel, ViAttr attributeId,
                                     ViConstString value);
ViStatus inst_GetAttributeViBoolean(ViSession session, ViConstString channel, ViAttr attributeId, ViBoolean* value);
ViStatus inst_SetAttributeViBoolean(ViSession session, ViConstString channel, ViAttr attributeId, ViBoolean value);
ViStatus inst_CheckAttributeViBoolean(ViSession session, ViConstString channel, ViAttr attributeId, ViBoolean value);
ViStatus inst_GetAttributeViSession(ViSession session, ViConstString channel, ViAttr attributeId, ViSession* value);
ViStatus inst_SetAttributeViSession(ViSession session, ViConstString channel, ViAttr attributeId, ViSession value);
ViStatus inst_CheckAttributeViSession(ViSession session, ViConstString channel, ViAttr attributeId, ViSession value);

#ifdef __cplusplus
}
#endif

#endif
