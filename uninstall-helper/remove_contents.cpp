// removeContents: emptying an open folder depth-first without following links or leaving its volume.
#include "remove_contents.h"

#include "entry_status.h"
#include "fd.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace {

const int folderFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

// One folder being emptied. The walk keeps these on a heap-allocated stack instead of
// recursing, so a hostile tree thousands of levels deep ends at the descriptor limit
// with an orderly error, never by overflowing the call stack. Members are destroyed
// in reverse order: the stream closes before the folder's own descriptor.
struct Level {
    FD folder;          // the subfolder's descriptor; holds nothing for the caller's folder
    int fd = -1;        // what every status, open and removal at this level goes through
    std::string name;   // the folder's name inside the level above
    EntryStatus entry;  // its status before anything was done to it: the reference
    std::unique_ptr<DIR, int (*)(DIR*)> stream{nullptr, closedir};
};

std::runtime_error inspectFailure(int error)
{
    return std::runtime_error(std::string("Cannot inspect component contents: ") + std::strerror(error));
}

// Reads through a duplicate, so closing the stream never closes the level's descriptor.
void openStream(Level& level)
{
    FD copy(dup(level.fd));
    if (copy.fd < 0)
        throw inspectFailure(errno);
    DIR* stream = fdopendir(copy.fd);
    if (stream == nullptr)
        throw inspectFailure(errno);
    copy.fd = -1;  // the stream owns it now
    level.stream.reset(stream);
}

bool sameEntry(const EntryStatus& a, const EntryStatus& b)
{
    return a.device == b.device && a.inode == b.inode;
}

// The folder was emptied through its descriptor; its name must still show the same
// device and inode before it is removed, or someone swapped another folder in. An
// exchange between that look and the removal cannot be stopped, so the folder itself,
// still open, must be gone afterwards: else the removal took someone else's folder.
void removeEmptiedFolder(int parentFd, const Level& done)
{
    EntryStatus after;
    if (!statusAt(parentFd, done.name.c_str(), after) || !sameEntry(after, done.entry))
        throw std::runtime_error("Component contents changed");
    if (unlinkat(parentFd, done.name.c_str(), AT_REMOVEDIR) != 0)
        throw std::runtime_error("Cannot remove component directory");
    if (!isRemovedFolder(done.fd))
        throw std::runtime_error("Component contents changed");
}

// Opens the folder entry as the next level. The descriptor lands in its owner at once;
// the open refuses a link or non-folder swapped in since the status was taken, and the
// open descriptor must still be the entry that was examined.
void descend(std::deque<Level>& levels, int parentFd, std::string&& name, const EntryStatus& entry,
             const EntryStatus& root)
{
    Level& sub = levels.emplace_back();
    sub.folder.fd = openat(parentFd, name.c_str(), folderFlags);
    sub.fd = sub.folder.fd;
    if (sub.fd < 0)
        throw std::runtime_error("Component contents changed");
    EntryStatus opened;
    if (!statusOf(sub.fd, opened) || !sameEntry(opened, entry))
        throw std::runtime_error("Component contents changed");
    // A mount placed on the name between the status and the open shows up here.
    if (!sameVolume(opened, root))
        throw std::runtime_error("Component contains a different mounted volume");
    sub.name = std::move(name);
    sub.entry = entry;
    openStream(sub);
}

void emptyLevels(std::deque<Level>& levels, const EntryStatus& root)
{
    while (!levels.empty()) {
        Level& current = levels.back();
        errno = 0;
        const dirent* entry = readdir(current.stream.get());
        if (entry == nullptr) {
            if (errno != 0)
                throw std::runtime_error("Cannot read component directory");
            current.stream.reset();
            if (levels.size() > 1)
                removeEmptiedFolder(levels[levels.size() - 2].fd, current);
            levels.pop_back();  // the removed folder's descriptor closes right after
            continue;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;

        std::string name = entry->d_name;
        EntryStatus status;
        if (!statusAt(current.fd, name.c_str(), status))
            throw std::runtime_error("Cannot verify component contents");
        if (!sameVolume(status, root))
            throw std::runtime_error("Component contains a different mounted volume");
        if (S_ISDIR(status.mode)) {
            descend(levels, current.fd, std::move(name), status, root);
            continue;
        }
        // Links, FIFOs, sockets and device nodes are removed by name and never opened.
        if (unlinkat(current.fd, name.c_str(), 0) != 0)
            throw std::runtime_error("Cannot remove component file");
    }
}

}  // namespace

void removeContents(int dirFd, dev_t rootDevice)
{
    EntryStatus root;
    if (!statusOf(dirFd, root))
        throw inspectFailure(errno);
    root.device = rootDevice;

    std::deque<Level> levels;
    try {
        Level& top = levels.emplace_back();
        top.fd = dirFd;
        openStream(top);
        emptyLevels(levels, root);
    } catch (const std::exception&) {
        // Release innermost first: each level's stream, then its folder's descriptor.
        while (!levels.empty())
            levels.pop_back();
        throw;
    }
}
