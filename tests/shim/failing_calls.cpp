// Preloaded into the program under test: makes chosen system calls fail, driven by environment variables.
//
// For each wrapped call CALL (READDIR, OPEN, OPENAT, STATX, FSTAT, FSTATAT, UNLINKAT, DUP, FDOPENDIR,
// READ) a rule is set by
//   OMBREL_FAIL_<CALL>_NAME   only calls on this exact name count (OPEN, OPENAT, STATX, FSTATAT and
//                             UNLINKAT only)
//   OMBREL_FAIL_<CALL>_AFTER  this many counted calls go through first (default 0)
//   OMBREL_FAIL_<CALL>_TIMES  this many counted calls fail after them (default 1; 0: all later ones)
//   OMBREL_FAIL_<CALL>_ERRNO  the error number, by name or value (defaults below)
// A rule is active when its NAME or AFTER is set. OMBREL_READ_CHUNK=n makes every read
// return at most n bytes. Each injected failure writes one line starting "failing_calls:"
// to standard error, so a test knows that its failure really landed.
//
// A hook plays the attacker at one exact moment: right before the call OMBREL_HOOK_CALL
// (one of the calls above that take a name) on the name OMBREL_HOOK_NAME, once OMBREL_HOOK_AFTER such calls
// (default 0) have gone by, it does one of these, once, and writes "failing_calls: hook"
// with the outcome to standard error:
//   OMBREL_HOOK_EXCHANGE=A:B  exchanges the entries at the absolute paths A and B
//   OMBREL_HOOK_LINK=A:B      moves A to B and leaves at A a symbolic link to B
//
// glibc binaries may import the 64-bit and fortified forms, so those are wrapped as well;
// under AddressSanitizer the next definition found is the sanitizer's interceptor.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Plain data, so it is ready before any constructor runs: a library that starts up
// before this one may already call through the wrappers.
struct Rule {
    const char* call;
    int defaultError;  // when OMBREL_FAIL_<CALL>_ERRNO names none
    bool loaded;
    bool active;
    const char* name;  // null: every call counts
    long after;
    long times;
    int error;
    long counted;
};

int errnoFromText(const char* text, int fallback)
{
    static const struct {
        const char* name;
        int value;
    } known[] = {{"EIO", EIO},       {"EPERM", EPERM},   {"EBUSY", EBUSY},   {"EMFILE", EMFILE},
                 {"ENFILE", ENFILE}, {"ENOMEM", ENOMEM}, {"EINTR", EINTR},   {"EACCES", EACCES},
                 {"ENOENT", ENOENT}, {"EROFS", EROFS},   {"ENOTEMPTY", ENOTEMPTY}};
    if (text == nullptr || *text == '\0')
        return fallback;
    for (const auto& one : known) {
        if (std::strcmp(one.name, text) == 0)
            return one.value;
    }
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? static_cast<int>(value) : fallback;
}

const char* variable(const char* call, const char* field)
{
    char key[64];
    std::snprintf(key, sizeof key, "OMBREL_FAIL_%s_%s", call, field);
    return std::getenv(key);
}

void load(Rule& rule)
{
    if (rule.loaded)
        return;
    rule.loaded = true;
    const char* name = variable(rule.call, "NAME");
    const char* after = variable(rule.call, "AFTER");
    const char* times = variable(rule.call, "TIMES");
    rule.active = name != nullptr || after != nullptr;
    rule.name = name;
    rule.times = 1;
    if (after != nullptr)
        rule.after = std::strtol(after, nullptr, 10);
    if (times != nullptr)
        rule.times = std::strtol(times, nullptr, 10);
    rule.error = errnoFromText(variable(rule.call, "ERRNO"), rule.defaultError);
}

// One line on standard error, cut at 511 bytes, written by the bare system call so
// that no wrapped call of this shim runs.
__attribute__((format(printf, 1, 2))) void say(const char* format, ...)
{
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length > 0)
        syscall(SYS_write, 2, line, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1);
}

void note(const Rule& rule, const char* name)
{
    say("failing_calls: %s #%ld %s -> %s\n", rule.call, rule.counted, name ? name : "",
        strerrorname_np(rule.error));
}

void hookBefore(const char* call, const char* name);

// True when this call is to fail; then errno is already set. A hook waiting for this
// call acts first.
bool shouldFail(Rule& rule, const char* name = nullptr)
{
    hookBefore(rule.call, name);
    load(rule);
    if (!rule.active || (rule.name != nullptr && (name == nullptr || std::strcmp(rule.name, name) != 0)))
        return false;
    const long number = ++rule.counted;
    if (number <= rule.after || (rule.times > 0 && number > rule.after + rule.times))
        return false;
    note(rule, name);
    errno = rule.error;
    return true;
}

template <typename Function>
Function next(const char* symbol)
{
    void* found = dlsym(RTLD_NEXT, symbol);
    if (found == nullptr) {
        std::fprintf(stderr, "failing_calls: no next %s\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Function>(found);
}

Rule readdirRule{"READDIR", EIO, false, false, nullptr, 0, 1, 0, 0};
Rule openRule{"OPEN", EMFILE, false, false, nullptr, 0, 1, 0, 0};
Rule openatRule{"OPENAT", EMFILE, false, false, nullptr, 0, 1, 0, 0};
Rule statxRule{"STATX", EIO, false, false, nullptr, 0, 1, 0, 0};
Rule unlinkatRule{"UNLINKAT", EPERM, false, false, nullptr, 0, 1, 0, 0};
Rule dupRule{"DUP", EMFILE, false, false, nullptr, 0, 1, 0, 0};
Rule fdopendirRule{"FDOPENDIR", ENOMEM, false, false, nullptr, 0, 1, 0, 0};
Rule readRule{"READ", EINTR, false, false, nullptr, 0, 1, 0, 0};
Rule fstatRule{"FSTAT", EIO, false, false, nullptr, 0, 1, 0, 0};
Rule fstatatRule{"FSTATAT", EIO, false, false, nullptr, 0, 1, 0, 0};
long readChunk = 0;

struct Hook {
    const char* call;      // null: no hook
    const char* name;
    long after;
    const char* exchange;  // "A:B"
    const char* link;      // "A:B"
    long counted;
    bool done;
};
Hook hook{};

void split(const char* text, char (&first)[1024], char (&second)[1024])
{
    const char* colon = std::strchr(text, ':');
    const size_t length = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    std::snprintf(first, sizeof first, "%.*s", static_cast<int>(length), text);
    std::snprintf(second, sizeof second, "%s", colon ? colon + 1 : "");
}

int hookAction()
{
    char a[1024], b[1024];
    if (hook.exchange != nullptr) {
        split(hook.exchange, a, b);
        return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE));
    }
    split(hook.link, a, b);
    if (rename(a, b) != 0)
        return -1;
    return ::symlink(b, a);
}

// Runs the hook when this call is its moment; keeps errno as the program left it.
void hookBefore(const char* call, const char* name)
{
    if (hook.call == nullptr || hook.done || std::strcmp(hook.call, call) != 0 || name == nullptr ||
        std::strcmp(hook.name, name) != 0 || ++hook.counted <= hook.after)
        return;
    hook.done = true;
    const int saved = errno;
    const int result = hookAction();
    say("failing_calls: hook %s %s -> %s\n", call, name, result == 0 ? "done" : strerrorname_np(errno));
    errno = saved;
}

// The program empties its environment as soon as main starts, so every setting is read
// here, before main; a call made even earlier loads its own rule on the spot.
__attribute__((constructor)) void loadRules()
{
    for (Rule* rule : {&readdirRule, &openRule, &openatRule, &statxRule, &unlinkatRule, &dupRule, &fdopendirRule,
                       &readRule, &fstatRule, &fstatatRule})
        load(*rule);
    hook.call = std::getenv("OMBREL_HOOK_CALL");
    hook.name = std::getenv("OMBREL_HOOK_NAME");
    hook.exchange = std::getenv("OMBREL_HOOK_EXCHANGE");
    hook.link = std::getenv("OMBREL_HOOK_LINK");
    if (hook.name == nullptr || (hook.exchange == nullptr && hook.link == nullptr))
        hook.call = nullptr;
    if (const char* after = std::getenv("OMBREL_HOOK_AFTER"))
        hook.after = std::strtol(after, nullptr, 10);
    if (const char* chunk = std::getenv("OMBREL_READ_CHUNK"))
        readChunk = std::strtol(chunk, nullptr, 10);
}

mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

template <typename Real>
int openatVia(const char* symbol, int dirFd, const char* path, int flags, mode_t mode)
{
    static const auto real = next<Real>(symbol);
    if (shouldFail(openatRule, path))
        return -1;
    return real(dirFd, path, flags, mode);
}

// The plain and the 64-bit status calls differ only in their record's type.
template <typename Record>
int fstatVia(const char* symbol, int fd, Record* record)
{
    static const auto real = next<int (*)(int, Record*)>(symbol);
    if (shouldFail(fstatRule))
        return -1;
    return real(fd, record);
}

template <typename Record>
int fstatatVia(const char* symbol, int dirFd, const char* path, Record* record, int flags)
{
    static const auto real = next<int (*)(int, const char*, Record*, int)>(symbol);
    if (shouldFail(fstatatRule, path))
        return -1;
    return real(dirFd, path, record, flags);
}

}  // namespace

extern "C" {

dirent* readdir(DIR* stream)
{
    static const auto real = next<dirent* (*)(DIR*)>("readdir");
    if (shouldFail(readdirRule))
        return nullptr;
    return real(stream);
}

dirent64* readdir64(DIR* stream)
{
    static const auto real = next<dirent64* (*)(DIR*)>("readdir64");
    if (shouldFail(readdirRule))
        return nullptr;
    return real(stream);
}

int open(const char* path, int flags, ...)
{
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    if (shouldFail(openRule, path))
        return -1;
    return real(path, flags, mode);
}

int statx(int dirFd, const char* path, int flags, unsigned int mask, struct statx* record)
{
    static const auto real = next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    if (shouldFail(statxRule, path))
        return -1;
    return real(dirFd, path, flags, mask, record);
}

int fstat(int fd, struct stat* record)
{
    return fstatVia("fstat", fd, record);
}

int fstat64(int fd, struct stat64* record)
{
    return fstatVia("fstat64", fd, record);
}

int fstatat(int dirFd, const char* path, struct stat* record, int flags)
{
    return fstatatVia("fstatat", dirFd, path, record, flags);
}

int fstatat64(int dirFd, const char* path, struct stat64* record, int flags)
{
    return fstatatVia("fstatat64", dirFd, path, record, flags);
}

int openat(int dirFd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openatVia<int (*)(int, const char*, int, ...)>("openat", dirFd, path, flags, mode);
}

int openat64(int dirFd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openatVia<int (*)(int, const char*, int, ...)>("openat64", dirFd, path, flags, mode);
}

// The fortified forms, used when the flags are not known at compile time.
int __openat_2(int dirFd, const char* path, int flags)
{
    static const auto real = next<int (*)(int, const char*, int)>("__openat_2");
    if (shouldFail(openatRule, path))
        return -1;
    return real(dirFd, path, flags);
}

int __openat64_2(int dirFd, const char* path, int flags)
{
    static const auto real = next<int (*)(int, const char*, int)>("__openat64_2");
    if (shouldFail(openatRule, path))
        return -1;
    return real(dirFd, path, flags);
}

int unlinkat(int dirFd, const char* path, int flags)
{
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    if (shouldFail(unlinkatRule, path))
        return -1;
    return real(dirFd, path, flags);
}

int dup(int fd)
{
    static const auto real = next<int (*)(int)>("dup");
    if (shouldFail(dupRule))
        return -1;
    return real(fd);
}

DIR* fdopendir(int fd)
{
    static const auto real = next<DIR* (*)(int)>("fdopendir");
    if (shouldFail(fdopendirRule))
        return nullptr;
    return real(fd);
}

ssize_t read(int fd, void* buffer, size_t count)
{
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    if (shouldFail(readRule))
        return -1;
    if (readChunk > 0 && count > static_cast<size_t>(readChunk))
        count = static_cast<size_t>(readChunk);
    return real(fd, buffer, count);
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t bufferSize)
{
    static const auto real = next<ssize_t (*)(int, void*, size_t, size_t)>("__read_chk");
    if (shouldFail(readRule))
        return -1;
    return real(fd, buffer, count, bufferSize);
}

}  // extern "C"
