// Entry status: type, device, inode and mount of a name or open folder, never through a link, and whether an open folder is gone.
#include "entry_status.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#if defined(__linux__) && defined(STATX_MNT_ID)

// One statx call gives type, device, inode and mount id together, so the mount test
// costs no extra system call over a plain fstatat.
static bool statxStatus(int dirFd, const char* name, int flags, EntryStatus& status)
{
    struct statx record {};
    if (statx(dirFd, name, flags | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO | STATX_MNT_ID, &record) != 0)
        return false;
    status.mode = record.stx_mode;
    status.device = makedev(record.stx_dev_major, record.stx_dev_minor);
    status.inode = record.stx_ino;
    status.mount = (record.stx_mask & STATX_MNT_ID) ? record.stx_mnt_id : 0;
    return true;
}

bool statusAt(int dirFd, const char* name, EntryStatus& status)
{
    return statxStatus(dirFd, name, AT_SYMLINK_NOFOLLOW, status);
}

bool statusOf(int fd, EntryStatus& status)
{
    return statxStatus(fd, "", AT_EMPTY_PATH, status);
}

#else

static void fromStat(const struct stat& record, EntryStatus& status)
{
    status.mode = record.st_mode;
    status.device = record.st_dev;
    status.inode = record.st_ino;
    status.mount = 0;
}

bool statusAt(int dirFd, const char* name, EntryStatus& status)
{
    struct stat record {};
    if (fstatat(dirFd, name, &record, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    fromStat(record, status);
    return true;
}

bool statusOf(int fd, EntryStatus& status)
{
    struct stat record {};
    if (fstat(fd, &record) != 0)
        return false;
    fromStat(record, status);
    return true;
}

#endif

#ifdef __linux__

// The kernel marks a removed folder dead, and reading its entries then fails with
// ENOENT on every file system, through a descriptor opened before the removal too. A
// folder that still exists reads without that error, wherever it was moved to. The
// link count cannot tell: overlayfs shows 1 or 2 for a removed folder of a lower layer.
bool isRemovedFolder(int fd)
{
    alignas(8) char buffer[512];
    return getdents64(fd, buffer, sizeof buffer) < 0 && errno == ENOENT;
}

#else

// Where no such read error exists, a removed folder's link count drops to 0.
bool isRemovedFolder(int fd)
{
    struct stat record {};
    return fstat(fd, &record) == 0 && record.st_nlink == 0;
}

#endif

bool sameVolume(const EntryStatus& a, const EntryStatus& b)
{
    if (a.device != b.device)
        return false;
    return a.mount == 0 || b.mount == 0 || a.mount == b.mount;
}
