// Pushing a file to the disk: the one place the saves of data rows and
// configuration files call for it, so that a test can watch those calls.
#pragma once

enum class DiskSync { DATA, ALL };  // fdatasync: the data; fsync: the data and the metadata

// Pushes what was written to the descriptor down to the disk; 0 once it is
// there, -1 with errno set as the system call left it.
int sync_to_disk(int fd, DiskSync what);

// Replaces the system call behind sync_to_disk (null: the system call again);
// gives the one in force before.
using DiskSyncCall = int (*)(int fd, DiskSync what);
DiskSyncCall set_disk_sync_call(DiskSyncCall call);
