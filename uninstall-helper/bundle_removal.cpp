// Bundle removal: the plan-time disk check and the removal of one approved bundle.
#include "bundle_removal.h"

#include "directory.h"
#include "entry_status.h"
#include "fd.h"
#include "remove_contents.h"

#include <cstdint>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// The bundle is the folder the caller saw: a real folder (a link reports itself and
// fails here even when it points to one), on the same device, with the same inode.
bool matchesPlan(int result, const struct stat& status, const Item& item)
{
    return result == 0 && S_ISDIR(status.st_mode) && static_cast<std::uint64_t>(status.st_dev) == item.device &&
           static_cast<std::uint64_t>(status.st_ino) == item.inode;
}

bool sameFolder(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The contents are checked against the bundle's own volume, so a volume mounted on the
// bundle's path would pass every later test and be emptied whole: the caller's lstat
// sees the mount's root. A bundle is an ordinary folder of its parent's volume.
void requireParentsVolume(int parentFd, int bundleFd)
{
    EntryStatus parent;
    EntryStatus bundle;
    if (!statusOf(parentFd, parent) || !statusOf(bundleFd, bundle))
        throw std::runtime_error("Component changed before removal");
    if (!sameVolume(parent, bundle))
        throw std::runtime_error("Component contains a different mounted volume");
}

// Opens the bundle by name inside its open parent, empties it and removes it. Its
// identity is compared once it is open and again once it is empty, so a folder swapped
// in at any moment is never emptied in the bundle's place, and it must be gone through
// its own descriptor at the end, so a swapped-in folder is never reported as removed.
void removeBundle(int parentFd, const char* name, const struct stat& first)
{
    FD bundle(openat(parentFd, name, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    struct stat own {};
    if (bundle.fd < 0 || fstat(bundle.fd, &own) != 0 || !sameFolder(own, first))
        throw std::runtime_error("Component changed before removal");
    requireParentsVolume(parentFd, bundle.fd);

    removeContents(bundle.fd, own.st_dev);

    struct stat after {};
    if (fstatat(parentFd, name, &after, AT_SYMLINK_NOFOLLOW) != 0 || !sameFolder(after, first))
        throw std::runtime_error("Component changed before removal");
    if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0)
        throw std::runtime_error("Cannot remove component bundle");
    // Whoever can write the parent may exchange the emptied bundle for another empty
    // folder between the look above and the removal; then that folder went instead, and
    // the bundle, still open here, must not be reported removed.
    if (!isRemovedFolder(bundle.fd))
        throw std::runtime_error("Component changed before removal");
}

}  // namespace

void isUnchanged(Item& item)
{
    try {
        FD parent(directory(item.parent));
        struct stat status {};
        const int result = fstatat(parent.fd, item.name.c_str(), &status, AT_SYMLINK_NOFOLLOW);
        if (!matchesPlan(result, status, item))
            item.error = "Component changed or is a link";
    } catch (const std::exception& failure) {
        item.error = failure.what();
    }
}

void removeItem(Item& item)
{
    try {
        FD parent(directory(item.parent));
        struct stat first {};
        const int result = fstatat(parent.fd, item.name.c_str(), &first, AT_SYMLINK_NOFOLLOW);
        if (!matchesPlan(result, first, item)) {
            item.error = "Component changed before removal";
            return;
        }
        try {
            removeBundle(parent.fd, item.name.c_str(), first);
        } catch (const std::exception& failure) {
            // The bundle's descriptor is already closed; the parent's closes after this.
            item.error = failure.what();
        }
    } catch (const std::exception& failure) {
        item.error = failure.what();
    }
}
