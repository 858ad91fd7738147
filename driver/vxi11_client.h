// The parts of the VXI-11 client that do not need a connection: decoding a
// device_read reply without trusting the length the server claims.
#pragma once

#include "driver/vxi11_proto.h"

// Device_ReadResp decoded with its data limited to `limit` bytes: a longer
// reply fails to decode instead of being allocated or copied.
struct BoundedReadResp {
    Device_ReadResp resp;
    u_int limit;
};
bool_t xdr_bounded_read_resp(XDR* xdrs, BoundedReadResp* bounded);
