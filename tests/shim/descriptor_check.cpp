// Preloaded into the program under test: at exit, fails the run when it left a descriptor open.
//
// The constructor notes which descriptors the process was started with; they belong to
// whoever started it. At exit the destructor lists /proc/self/fd and, when anything
// besides 0, 1, 2 and those is still open, writes one line naming each leaked descriptor
// and what it points to on standard error and ends the process with status 99.
// OMBREL_DESCRIPTOR_CHECK_PLANT=1 opens one descriptor after the note is taken, so a
// test can prove that the check is really loaded into a run.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int tracked = 4096;
bool inherited[tracked];

// Calls fn(fd) for every open descriptor except the listing's own; false when /proc
// cannot be read. Raw system calls, so that a shim preloaded beside this one (one that
// makes readdir or openat fail, say) neither sees nor disturbs the check.
template <typename Function>
bool forEachDescriptor(Function fn)
{
    const int listing = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing < 0)
        return false;
    alignas(8) char buffer[8192];
    long got;
    while ((got = syscall(SYS_getdents64, listing, buffer, sizeof buffer)) > 0) {
        for (long offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            if (entry->d_name[0] == '.')
                continue;
            const int fd = std::atoi(entry->d_name);
            if (fd != listing)
                fn(fd);
        }
    }
    syscall(SYS_close, listing);
    return got == 0;
}

__attribute__((constructor)) void noteInherited()
{
    forEachDescriptor([](int fd) {
        if (fd < tracked)
            inherited[fd] = true;
    });
    const char* plant = std::getenv("OMBREL_DESCRIPTOR_CHECK_PLANT");
    if (plant != nullptr && std::strcmp(plant, "1") == 0)
        (void)open("/dev/null", O_RDONLY);  // left open on purpose
}

// Runs after main has returned or exit was called, once the program's own static
// objects are gone; a program that ends by _exit or a signal is not checked.
__attribute__((destructor)) void checkLeaks()
{
    char line[4096];
    int length = std::snprintf(line, sizeof line, "descriptor_check: %s left descriptors open at exit:",
                               program_invocation_short_name);
    const int start = length;
    const bool listed = forEachDescriptor([&](int fd) {
        if (fd <= 2 || (fd < tracked && inherited[fd]))
            return;
        char link[64];
        char target[1024];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t got = readlink(link, target, sizeof target - 1);
        target[got > 0 ? got : 0] = '\0';
        if (length < static_cast<int>(sizeof line))
            length += std::snprintf(line + length, sizeof line - static_cast<size_t>(length), " %d -> %s", fd,
                                    target);
    });
    if (!listed) {
        length = std::snprintf(line, sizeof line, "descriptor_check: cannot list /proc/self/fd");
    } else if (length == start) {
        return;
    }
    if (length >= static_cast<int>(sizeof line) - 1)
        length = static_cast<int>(sizeof line) - 2;
    line[length++] = '\n';
    // The program's buffered output is flushed only after this runs; keep it, then end
    // with a status no run of the program gives.
    std::fflush(nullptr);
    (void)!write(2, line, static_cast<size_t>(length));
    _exit(99);
}

}  // namespace
