/* VISA and IVI types, status values and attribute ids, with their standard
 * numeric values. Plain C, shared by the I/O layer and the inst module. */
#ifndef TARVOLEN_VISATYPE_H
#define TARVOLEN_VISATYPE_H

#include <stdint.h>

/* Fixed-width typedefs, so each type keeps its VISA size whatever the platform's int and long
   widths. */
typedef uint32_t ViSession;
typedef int32_t ViStatus;
typedef int32_t ViInt32;
typedef uint32_t ViUInt32;
typedef int64_t ViInt64;
typedef int16_t ViInt16;
typedef uint16_t ViUInt16;
/* ViBoolean is 16 bits wide, not bool; VI_TRUE and VI_FALSE are its only defined values. */
typedef uint16_t ViBoolean;
typedef double ViReal64;
typedef uint32_t ViAttr;
/* 64 bits wide, so one attribute call carries any attribute's value, a character such as
   VI_ATTR_TERMCHAR included, widened. */
typedef uint64_t ViAttrState;
typedef char* ViString;
typedef const char* ViConstString;
typedef char* ViRsrc;
typedef const char* ViConstRsrc;
typedef unsigned char ViByte;

#define VI_NULL 0
#define VI_TRUE ((ViBoolean)1)
#define VI_FALSE ((ViBoolean)0)

/* Completion codes and warnings. */
#define VI_SUCCESS ((ViStatus)0)
/* Cast to the signed ViStatus, codes with the top bit set are negative and mark errors, and the
   0x3FFF codes stay positive: 0xBFFF0015 is below zero, so a status below zero means failure. */
#define VI_SUCCESS_TERM_CHAR ((ViStatus)0x3FFF0005)
#define VI_SUCCESS_MAX_CNT ((ViStatus)0x3FFF0006)
/* Positive warnings: the call succeeded although the operation named is not supported. */
#define VI_WARN_NSUP_ID_QUERY ((ViStatus)0x3FFC0101)
#define VI_WARN_NSUP_RESET ((ViStatus)0x3FFC0102)
#define VI_WARN_NSUP_SELF_TEST ((ViStatus)0x3FFC0103)
#define VI_WARN_NSUP_ERROR_QUERY ((ViStatus)0x3FFC0104)
#define VI_WARN_NSUP_REV_QUERY ((ViStatus)0x3FFC0105)

/* VISA errors. */
#define VI_ERROR_INV_OBJECT ((ViStatus)0xBFFF000E)
#define VI_ERROR_RSRC_LOCKED ((ViStatus)0xBFFF000F)
#define VI_ERROR_RSRC_NFOUND ((ViStatus)0xBFFF0011)
#define VI_ERROR_INV_RSRC_NAME ((ViStatus)0xBFFF0012)
#define VI_ERROR_TMO ((ViStatus)0xBFFF0015)
#define VI_ERROR_NSUP_ATTR ((ViStatus)0xBFFF001D)
#define VI_ERROR_NSUP_ATTR_STATE ((ViStatus)0xBFFF001E)
#define VI_ERROR_ALLOC ((ViStatus)0xBFFF003C)
#define VI_ERROR_IO ((ViStatus)0xBFFF003E)
#define VI_ERROR_NSUP_OPER ((ViStatus)0xBFFF0067)
#define VI_ERROR_LIBRARY_NFOUND ((ViStatus)0xBFFF009E)
#define VI_ERROR_NPERMISSION ((ViStatus)0xBFFF00A6)

/* IVI engine errors. */
#define IVI_ERROR_INVALID_ATTRIBUTE ((ViStatus)0xBFFA000C)
#define IVI_ERROR_ATTR_NOT_WRITABLE ((ViStatus)0xBFFA000D)
#define IVI_ERROR_ATTR_NOT_READABLE ((ViStatus)0xBFFA000E)
#define IVI_ERROR_INVALID_PARAMETER ((ViStatus)0xBFFA000F)
#define IVI_ERROR_INVALID_VALUE ((ViStatus)0xBFFA0010)
#define IVI_ERROR_TYPES_DO_NOT_MATCH ((ViStatus)0xBFFA0015)
#define IVI_ERROR_CHANNEL_NAME_NOT_ALLOWED ((ViStatus)0xBFFA0045)
#define IVI_ERROR_BAD_OPTION_NAME ((ViStatus)0xBFFA004B)
#define IVI_ERROR_BAD_OPTION_VALUE ((ViStatus)0xBFFA004C)
#define IVI_ERROR_INVALID_SESSION_HANDLE ((ViStatus)0xBFFA1190)
/* Secondary code naming the invalid parameter: VI_ERROR_PARAMETER1 + n - 1. */
#define VI_ERROR_PARAMETER1 ((ViStatus)0xBFFC0001)
#define VI_ERROR_PARAMETER2 ((ViStatus)0xBFFC0002)

/* VISA attributes the driver uses. */
#define VI_ATTR_SEND_END_EN ((ViAttr)0x3FFF0016)
#define VI_ATTR_TERMCHAR ((ViAttr)0x3FFF0018)
#define VI_ATTR_TMO_VALUE ((ViAttr)0x3FFF001A)
#define VI_ATTR_ASRL_BAUD ((ViAttr)0x3FFF0021)
#define VI_ATTR_ASRL_DATA_BITS ((ViAttr)0x3FFF0022)
#define VI_ATTR_ASRL_PARITY ((ViAttr)0x3FFF0023)
#define VI_ATTR_ASRL_STOP_BITS ((ViAttr)0x3FFF0024)
#define VI_ATTR_ASRL_FLOW_CNTRL ((ViAttr)0x3FFF0025)
#define VI_ATTR_RD_BUF_OPER_MODE ((ViAttr)0x3FFF002A)
#define VI_ATTR_RD_BUF_SIZE ((ViAttr)0x3FFF002B)
#define VI_ATTR_WR_BUF_OPER_MODE ((ViAttr)0x3FFF002D)
#define VI_ATTR_WR_BUF_SIZE ((ViAttr)0x3FFF002E)
#define VI_ATTR_TERMCHAR_EN ((ViAttr)0x3FFF0038)
#define VI_ATTR_ASRL_END_IN ((ViAttr)0x3FFF00B3)
#define VI_ATTR_ASRL_END_OUT ((ViAttr)0x3FFF00B4)

/* Attribute values. */
#define VI_ASRL_PAR_NONE 0
#define VI_ASRL_PAR_ODD 1
#define VI_ASRL_PAR_EVEN 2
#define VI_ASRL_PAR_MARK 3
#define VI_ASRL_PAR_SPACE 4
/* Stop bits in tenths: 10 is one, 15 one and a half, 20 two. */
#define VI_ASRL_STOP_ONE 10
#define VI_ASRL_STOP_ONE5 15
#define VI_ASRL_STOP_TWO 20
/* Each flow-control value is a distinct bit. */
#define VI_ASRL_FLOW_NONE 0
#define VI_ASRL_FLOW_XON_XOFF 1
#define VI_ASRL_FLOW_RTS_CTS 2
#define VI_ASRL_FLOW_DTR_DSR 4
/* Values of VI_ATTR_ASRL_END_IN and VI_ATTR_ASRL_END_OUT; with END_OUT at TERMCHAR, visa_write
   sends the termination character after each message. */
#define VI_ASRL_END_NONE 0
#define VI_ASRL_END_TERMCHAR 2
#define VI_FLUSH_ON_ACCESS 1
#define VI_FLUSH_WHEN_FULL 2
/* Mask bits for visa_set_buf; 3 sets both buffers. */
#define VI_READ_BUF 1
#define VI_WRITE_BUF 2
/* An access mode, which visa_open accepts and does not use. */
#define VI_NO_LOCK 0

#endif
