// Entry status: type, device, inode and mount of a name or open folder, never through a link, and whether an open folder is gone.
#pragma once

#include <cstdint>
#include <sys/types.h>

struct EntryStatus {
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
    // Mount id where the platform reports one, else 0. A bind mount of the same file
    // system keeps the device id, so the device test alone would walk into it.
    std::uint64_t mount = 0;
};

// Status of `name` relative to the open folder `dirFd`; a symbolic link describes
// itself. False with errno set when the status cannot be taken.
bool statusAt(int dirFd, const char* name, EntryStatus& status);

// Status of the open descriptor `fd` itself.
bool statusOf(int fd, EntryStatus& status);

// True when the open folder `fd` no longer exists: a removal by name removes whatever
// folder stands at the name at that moment, so only the folder's own descriptor can
// confirm that the folder emptied through it is the one that went.
bool isRemovedFolder(int fd);

// True when both records lie on one mounted volume, by device id and, where the
// platform reports them, by mount id.
bool sameVolume(const EntryStatus& a, const EntryStatus& b);
