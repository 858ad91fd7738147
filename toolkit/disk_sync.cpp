// Pushing a file to the disk, through a call a test can replace.
#include "toolkit/disk_sync.h"

#include <unistd.h>

namespace {

int system_sync(int fd, DiskSync what) { return what == DiskSync::DATA ? fdatasync(fd) : fsync(fd); }

DiskSyncCall syncCall = system_sync;

}  // namespace

int sync_to_disk(int fd, DiskSync what) { return syncCall(fd, what); }

DiskSyncCall set_disk_sync_call(DiskSyncCall call)
{
    const DiskSyncCall before = syncCall;
    syncCall = call ? call : system_sync;
    return before;
}
