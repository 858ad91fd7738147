/* The inst instrument driver: one session per bench instrument over a
 * VISA-style I/O layer for Linux. C linkage, so other programs can link it. */
#ifndef TARVOLEN_INST_H
#define TARVOLEN_INST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ViSession;
typedef int32_t ViStatus;
typedef int32_t ViInt32;
typedef int64_t ViInt64;
typedef int16_t ViInt16;
typedef uint16_t ViBoolean;
typedef double ViReal64;
typedef uint32_t ViAttr;
typedef char* ViString;
typedef const char* ViConstString;
typedef char* ViRsrc;
typedef const char* ViConstRsrc;
typedef unsigned char ViByte;

#define VI_SUCCESS ((ViStatus)0)

/* Entry points the bench uses. */
ViStatus inst_init(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViSession* session);
ViStatus inst_InitWithOptions(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset,
                              ViConstString optionString, ViSession* session);
ViStatus inst_WriteInstrData(ViSession session, ViConstString text);
ViStatus inst_ReadInstrData(ViSession session, ViInt32 maxBytes, ViByte* buffer, ViInt32* bytesRead);
ViStatus inst_close(ViSession session);

#ifdef __cplusplus
}
#endif

#endif
