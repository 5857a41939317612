// Sandbox: a throw-away folder tree on the host, run as a private root file system under bubblewrap.
#include "sandbox.h"

#include "fd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef OMBREL_BINARY_DIR
// Empty by default, which leaves the build folder out of every run's read-only binds.
#define OMBREL_BINARY_DIR ""
#endif

namespace {

// Set to "1" only in the environment of the child that runTest starts; insideSandbox reads it.
const char* const childFlag = "OMBREL_SANDBOX_CHILD";
// The whole environment of a host run, and the first entry of every sandboxed run's environment.
const char* const searchPath = "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

[[noreturn]] void fail(const std::string& what, const std::string& path)
{
    // Reads errno at the moment of the throw, so call it right after the failing system call.
    throw std::runtime_error("sandbox: " + what + " " + path + ": " + std::strerror(errno));
}

// The tree is built by descriptor, one component at a time and never through a link,
// so a link that a test puts into the tree can never make the harness write outside it.
std::vector<std::string> components(const std::string& path)
{
    // Example: "/a/b" gives {"a", "b"} and "/" gives none. A trailing slash, as in "/a/", is
    // accepted as {"a"}, while "//a", "/a/./b" or any ".." throws.
    if (path.empty() || path[0] != '/')
        throw std::runtime_error("sandbox: path must be absolute: " + path);
    std::vector<std::string> parts;
    std::string::size_type position = 1;
    while (position < path.size()) {
        auto slash = path.find('/', position);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(position, slash - position);
        if (part.empty() || part == "." || part == "..")
            throw std::runtime_error("sandbox: path needs plain components: " + path);
        parts.push_back(std::move(part));
        position = slash + 1;
    }
    return parts;
}

// Opens the folder that holds the last component of `path` (the tree root for "/x"),
// creating missing folders on the way when `create` is set. The leaf's name goes to
// `leaf`. False when a folder on the way is missing or not a folder.
bool openParent(const std::string& treeRoot, const std::string& path, bool create, FD& parent,
                std::string& leaf)
{
    std::vector<std::string> parts = components(path);
    // Needs at least one component, since the tree root has no parent folder to open.
    if (parts.empty())
        throw std::runtime_error("sandbox: the tree root itself cannot be changed");
    leaf = parts.back();
    parts.pop_back();
    // O_PATH: a folder that a test made unreadable for its owner can still be passed
    // through, as the super-user always could.
    parent.fd = open(treeRoot.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent.fd < 0)
        fail("cannot open", treeRoot);
    for (const std::string& part : parts) {
        // EEXIST is accepted, so an existing folder on the way is reused as it stands.
        if (create && mkdirat(parent.fd, part.c_str(), 0755) != 0 && errno != EEXIST)
            fail("cannot create", path);
        // O_NOFOLLOW together with O_DIRECTORY refuses a link or a non-folder at each step, so the
        // walk stays on real folders under the tree root.
        const int next = openat(parent.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && create)
            fail("cannot open a folder of", path);
        // Takes over the previous descriptor so it is closed at the end of this step. If `next`
        // failed, parent.fd is left at -1.
        FD previous(parent.fd);
        parent.fd = next;
        // Reached only when `create` is false, because with `create` set a failed open has already
        // thrown.
        if (next < 0)
            return false;
    }
    return true;
}

RunResult waitAndCollect(pid_t pid, const FD& out, const FD& err)
{
    RunResult result;
    int status = 0;
    // Retries a wait that a signal interrupted; any other error throws.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            fail("cannot wait for", std::to_string(pid));
    }
    // A child killed by a signal reports 128 plus the signal number, the way a shell does.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (auto [fd, text] : {std::pair{out.fd, &result.out}, std::pair{err.fd, &result.err}}) {
        char buffer[65536];
        off_t offset = 0;
        ssize_t got;
        // pread from offset 0, because the child's writes left the shared file offset at the end
        // of the capture file.
        while ((got = pread(fd, buffer, sizeof buffer, offset)) > 0) {
            text->append(buffer, static_cast<size_t>(got));
            offset += got;
        }
    }
    return result;
}

// Forks; the child gets memory files as standard output and error (so no pipe can fill
// up and stall it) and /dev/null as standard input, then runs `child`, which must not return.
template <typename Child>
RunResult spawn(Child&& child)
{
    FD out(memfd_create("stdout", MFD_CLOEXEC));
    FD err(memfd_create("stderr", MFD_CLOEXEC));
    if (out.fd < 0 || err.fd < 0)
        fail("cannot make capture files", "");
    // Output still in the parent's buffers is flushed before the fork, so the child does not
    // inherit and print it a second time.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        fail("cannot fork", "");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // dup2 gives the new descriptors 0 to 2 no close-on-exec flag, so they survive the exec
        // while the original capture descriptors close. Status 126 marks a setup failure in the
        // child.
        if (null < 0 || dup2(null, 0) < 0 || dup2(out.fd, 1) < 0 || dup2(err.fd, 2) < 0)
            _exit(126);
        child();
        _exit(127);
    }
    return waitAndCollect(pid, out, err);
}


RunResult execute(std::vector<std::string> argv, std::vector<std::string> envp)
{
    // The pointers aim into `argv` and `envp`, which stay alive in this frame until spawn returns,
    // so the lambda may capture them by reference. execve does no PATH search, so args[0] must be
    // a path.
    std::vector<char*> args = argvPointers(argv);
    std::vector<char*> vars = argvPointers(envp);
    return spawn([&] {
        execve(args[0], args.data(), vars.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    });
}

std::string bwrapPath()
{
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    std::string::size_type position = 0;
    // Using <= lets the last entry after the final colon be tried. Empty entries are skipped by
    // the check that colon > position, and "" is returned when no entry holds an executable bwrap.
    while (position <= list.size()) {
        auto colon = list.find(':', position);
        if (colon == std::string::npos)
            colon = list.size();
        std::string candidate = list.substr(position, colon - position) + "/bwrap";
        if (colon > position && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        position = colon + 1;
    }
    return "";
}

std::string selfExecutable()
{
    char buffer[PATH_MAX];
    // One byte is kept back from the buffer because readlink adds no NUL; the string is built from
    // the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        fail("cannot read", "/proc/self/exe");
    return std::string(buffer, static_cast<size_t>(length));
}

void writeWhole(const std::string& path, const std::string& data)
{
    FD file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    // A single write must take the whole text, and a short count counts as failure. O_NOFOLLOW
    // refuses a link at the target path.
    if (file.fd < 0 || write(file.fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        fail("cannot write", path);
}

// bwrap makes the missing folders above a mount point readable by root alone; make them
// first, open to all, so other users reach what is bound below them.
void addParents(std::vector<std::string>& args, const std::string& path)
{
    // Example: "/a/b/c" adds --dir /a and --dir /a/b, but not the bound path itself.
    for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        args.insert(args.end(), {"--dir", path.substr(0, slash)});
}

// Adds a read-only bind of a host path at the same path, and the folders above it.
void addHostReadOnly(std::vector<std::string>& args, const std::string& path)
{
    addParents(args, path);
    args.insert(args.end(), {"--ro-bind", path, path});
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Every run of the program itself is checked for descriptors left open at exit.
bool descriptorChecked(const std::string& program)
{
#if defined(OMBREL_DESCRIPTOR_CHECK) && defined(OMBREL_TEST_HELPER) && defined(OMBREL_RELEASE_HELPER)
    // Only the two program builds are checked, and only while the preload library is readable;
    // every other command runs without it.
    return (program == OMBREL_TEST_HELPER || program == OMBREL_RELEASE_HELPER) &&
           access(OMBREL_DESCRIPTOR_CHECK, R_OK) == 0;
#else
    (void)program;
    return false;
#endif
}

// bwrap's --setenv reaches the command only, so bwrap never loads the check; the
// sanitizer runtime, which wants to come first, is told to accept a library ahead of it.
void addDescriptorCheck(std::vector<std::string>& args, const Sandbox& box, const std::string& program)
{
#ifdef OMBREL_DESCRIPTOR_CHECK
    if (!descriptorChecked(program))
        return;
    const char* hostOptions = std::getenv("ASAN_OPTIONS");
    // A value set on the sandbox replaces the host's ASAN_OPTIONS, and the link-order switch is
    // appended to whichever value is kept.
    std::string options = hostOptions ? hostOptions : "";
    for (const auto& [name, value] : box.environment) {
        if (name == "ASAN_OPTIONS")
            options = value;
    }
    options += options.empty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
    args.insert(args.end(), {"--setenv", "LD_PRELOAD", OMBREL_DESCRIPTOR_CHECK, "--setenv", "ASAN_OPTIONS", options});
#else
    (void)args, (void)box, (void)program;
#endif
}

}  // namespace

Sandbox::Sandbox()
{
    // A writable local array, because mkdtemp rewrites the X's in place.
    char pattern[] = "/tmp/ombrel-sandbox-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        fail("cannot make", pattern);
    // The real path, so that the tree can be opened link-free from "/" on the host too.
    char* real = realpath(pattern, nullptr);
    hostFolder = real ? real : pattern;
    std::free(real);
    treeRoot = hostFolder + "/tree";
    // Other users must reach the tree for host-side runs that drop privileges.
    if (::chmod(hostFolder.c_str(), 0755) != 0 || mkdir(treeRoot.c_str(), 0755) != 0 ||
        ::chmod(treeRoot.c_str(), 0755) != 0 || mkdir((hostFolder + "/etc").c_str(), 0755) != 0)
        fail("cannot prepare", hostFolder);
    // The passwd and group files begin with root alone; user adds more lines, and runInside writes
    // them out at each run.
    passwdLines.push_back("root:x:0:0:root:/root:/bin/sh");
    groupLines.push_back("root:x:0:");
}

Sandbox::~Sandbox()
{
    // Folders a test made unreadable or unwritable only stop a non-root owner.
    if (geteuid() != 0)
        runHost({"/usr/bin/chmod", "-R", "u+rwX", "--", hostFolder});
    runHost({"/usr/bin/rm", "-rf", "--", hostFolder});
}

std::string Sandbox::host(const std::string& path) const
{
    // Maps a sandbox path onto the host: "/" is the tree root itself and "/x" is treeRoot + "/x".
    return path == "/" ? treeRoot : treeRoot + path;
}

Sandbox& Sandbox::dir(const std::string& path, mode_t mode)
{
    FD parent;
    std::string leaf;
    openParent(treeRoot, path, true, parent, leaf);
    // An existing entry at `path` is left as it is, mode included, and returns without error.
    if (mkdirat(parent.fd, leaf.c_str(), mode) != 0) {
        if (errno != EEXIST)
            fail("cannot create", path);
        return *this;
    }
    if (fchmodat(parent.fd, leaf.c_str(), mode, 0) != 0)  // past the umask
        fail("cannot set the mode of", path);
    return *this;
}

Sandbox& Sandbox::file(const std::string& path, const std::string& data, mode_t mode)
{
    FD parent;
    std::string leaf;
    openParent(treeRoot, path, true, parent, leaf);
    // O_NOFOLLOW refuses a link at the leaf. An existing file is truncated and rewritten, and
    // fchmod then resets its mode past the umask.
    FD file(openat(parent.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.fd < 0 || write(file.fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) ||
        fchmod(file.fd, mode) != 0)
        fail("cannot write", path);
    return *this;
}

Sandbox& Sandbox::symlink(const std::string& path, const std::string& target)
{
    FD parent;
    std::string leaf;
    openParent(treeRoot, path, true, parent, leaf);
    // The target is stored as given and never checked; it is resolved only later, by whoever
    // follows the link inside the sandbox.
    if (symlinkat(target.c_str(), parent.fd, leaf.c_str()) != 0)
        fail("cannot make the link", path);
    return *this;
}

Sandbox& Sandbox::fifo(const std::string& path)
{
    FD parent;
    std::string leaf;
    openParent(treeRoot, path, true, parent, leaf);
    // Created with 0644 as trimmed by the umask; no mode change follows.
    if (mkfifoat(parent.fd, leaf.c_str(), 0644) != 0)
        fail("cannot make the FIFO", path);
    return *this;
}

Sandbox& Sandbox::chmod(const std::string& path, mode_t mode)
{
    FD parent;
    std::string leaf;
    struct stat status {};
    if (!openParent(treeRoot, path, false, parent, leaf) ||
        fstatat(parent.fd, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        fail("cannot find", path);
    // fchmodat with flags 0 would follow a link to its target, so links are refused outright.
    if (S_ISLNK(status.st_mode))
        throw std::runtime_error("sandbox: a link has no mode of its own: " + path);
    if (fchmodat(parent.fd, leaf.c_str(), mode, 0) != 0)
        fail("cannot set the mode of", path);
    return *this;
}

Sandbox& Sandbox::chown(const std::string& path, uid_t uid, gid_t gid)
{
    FD parent;
    std::string leaf;
    if (!openParent(treeRoot, path, false, parent, leaf) ||
        fchownat(parent.fd, leaf.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
        fail("cannot change the owner of", path);
    return *this;
}

bool Sandbox::exists(const std::string& path) const
{
    if (path == "/")
        return true;
    FD parent;
    std::string leaf;
    struct stat status {};
    // Uses lstat semantics, so a dangling link counts as existing.
    return openParent(treeRoot, path, false, parent, leaf) &&
           fstatat(parent.fd, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string Sandbox::read(const std::string& path) const
{
    FD parent;
    std::string leaf;
    if (!openParent(treeRoot, path, false, parent, leaf))
        fail("cannot find", path);
    FD file(openat(parent.fd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0)
        fail("cannot read", path);
    std::string data;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(file.fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, static_cast<size_t>(got));
    if (got < 0)
        fail("cannot read", path);
    return data;
}

Identity Sandbox::identity(const std::string& path) const
{
    FD parent;
    std::string leaf;
    struct stat status {};
    if (path == "/") {
        // openParent rejects "/", so the tree root is stated directly.
        if (lstat(treeRoot.c_str(), &status) != 0)
            fail("cannot stat", path);
    } else if (!openParent(treeRoot, path, false, parent, leaf) ||
               fstatat(parent.fd, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        fail("cannot stat", path);
    }
    // Decimal strings, in the same form as the plan arguments and the output of stat -c "%d %i".
    return {std::to_string(status.st_dev), std::to_string(status.st_ino)};
}

Sandbox& Sandbox::user(const std::string& name, uid_t uid, const std::string& home)
{
    const std::string id = std::to_string(uid);
    // The group id equals the user id, and the comment field is left empty.
    passwdLines.push_back(name + ":x:" + id + ":" + id + "::" + home + ":/bin/sh");
    groupLines.push_back(name + ":x:" + id + ":");
    return *this;
}

Sandbox& Sandbox::tmpfs(const std::string& path)
{
    // A host folder is made so the mount point exists. The tmpfs then covers whatever the tree
    // holds at `path` for the run.
    dir(path);
    mounts.insert(mounts.end(), {"--tmpfs", path});
    return *this;
}

Sandbox& Sandbox::bind(const std::string& source, const std::string& destination)
{
    // bwrap finds a bind's source on the host, and follows links there: refuse them.
    if (!exists(source))
        throw std::runtime_error("sandbox: bind source missing: " + source);
    // The resolved host path must equal the literal one, so any link on the way, including a link
    // at the leaf, makes them differ and is refused.
    char* real = realpath(host(source).c_str(), nullptr);
    const bool plain = real != nullptr && host(source) == real;
    std::free(real);
    if (!plain)
        throw std::runtime_error("sandbox: bind source must not pass through a link: " + source);
    struct stat status {};
    if (lstat(host(source).c_str(), &status) != 0)
        fail("cannot stat", source);
    // A missing mount point is created with the same kind as the source, folder or file.
    if (!exists(destination)) {
        if (S_ISDIR(status.st_mode))
            dir(destination);
        else
            file(destination);
    }
    mounts.insert(mounts.end(), {"--bind", host(source), destination});
    return *this;
}

Sandbox& Sandbox::hostReadOnly(const std::string& hostPath)
{
    // Only checks that the path is absolute and made of plain components; the bind itself is added
    // at each run.
    components(hostPath);
    hostPaths.push_back(hostPath);
    return *this;
}

Sandbox& Sandbox::setup(const std::string& shellCommand)
{
    setupCommands.push_back(shellCommand);
    return *this;
}

Sandbox& Sandbox::env(const std::string& name, const std::string& value)
{
    environment.emplace_back(name, value);
    return *this;
}

namespace {

// Sandbox::run, with mounts and variables that only this one run gets.
RunResult runInside(const Sandbox& box, const std::vector<std::string>& argv, uid_t uid,
                    const std::vector<std::string>& extraHostPaths, const std::vector<std::string>& extraEnvironment)
{
    const std::string& hostFolder = box.hostFolder;
    const std::string& treeRoot = box.treeRoot;
    if (argv.empty())
        throw std::runtime_error("sandbox: nothing to run");
    // Rewritten at every run, so users added after an earlier run are seen by the next one.
    writeWhole(hostFolder + "/etc/passwd", joined(box.passwdLines));
    writeWhole(hostFolder + "/etc/group", joined(box.groupLines));

    std::vector<std::string> args = {bwrapPath(), "--die-with-parent"};
    // Without the real super-user, the caller becomes root of a user namespace of its
    // own, with every capability there: the program then runs as root over a tree that
    // the caller owns, as it does for a root caller. Only the caller's own id is mapped,
    // so a run as another user needs the real super-user (requireSuperUser).
    if (geteuid() != 0)
        args.insert(args.end(), {"--unshare-user", "--uid", "0", "--gid", "0", "--cap-add", "ALL"});
    // An empty root with the host's /usr read-only and the usual links into it; nothing else of
    // the host is visible apart from the binds added below.
    args.insert(args.end(), {"--tmpfs", "/", "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib",
                             "--symlink", "usr/lib64", "/lib64", "--symlink", "usr/bin", "/bin",
                             "--symlink", "usr/sbin", "/sbin", "--proc", "/proc", "--dev", "/dev"});
    // Each top-level entry of the tree appears at its own place inside.
    std::vector<std::string> names;
    if (DIR* top = opendir(treeRoot.c_str())) {
        while (const dirent* entry = readdir(top)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        closedir(top);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat status {};
        const std::string source = treeRoot + "/" + name;
        if (lstat(source.c_str(), &status) != 0)
            fail("cannot stat", source);
        // A top-level link in the tree is recreated as a link inside rather than bound, because a
        // bind would follow it on the host. Sorting the names above fixes the order of the
        // arguments.
        if (S_ISLNK(status.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = readlink(source.c_str(), target, sizeof target - 1);
            if (length < 0)
                fail("cannot read the link", source);
            args.insert(args.end(), {"--symlink", std::string(target, static_cast<size_t>(length)), "/" + name});
        } else {
            args.insert(args.end(), {"--bind", source, "/" + name});
        }
    }
    args.insert(args.end(), {"--dir", "/etc", "--ro-bind", hostFolder + "/etc/passwd", "/etc/passwd", "--ro-bind",
                             hostFolder + "/etc/group", "/etc/group"});
    const std::string binaryDir = OMBREL_BINARY_DIR;
    if (!binaryDir.empty())
        addHostReadOnly(args, binaryDir);
    for (const std::string& path : box.hostPaths)
        addHostReadOnly(args, path);
    for (const std::string& path : extraHostPaths)
        addHostReadOnly(args, path);
    // The sandbox's own mounts come after the tree binds, so a tmpfs or bind at a path already in
    // the tree lies on top of it.
    args.insert(args.end(), box.mounts.begin(), box.mounts.end());
    addDescriptorCheck(args, box, argv[0]);
    args.insert(args.end(), {"--chdir", "/", "--"});

    // set -e stops the run at the first failing setup command, and exec hands the process over to
    // the real command with "sh" as $0. The setup runs before setpriv, so it is not under the
    // dropped user id.
    if (!box.setupCommands.empty()) {
        std::string script = "set -e\n";
        for (const std::string& command : box.setupCommands)
            script += command + "\n";
        script += "exec \"$@\"\n";
        args.insert(args.end(), {"/bin/sh", "-c", script, "sh"});
    }
    if (uid != 0) {
        const std::string id = std::to_string(uid);
        // The group id is set equal to the user id, and supplementary groups are cleared.
        args.insert(args.end(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
    }
    args.insert(args.end(), argv.begin(), argv.end());

    // Only PATH, the sanitizer options and CI are passed on from the host. The sandbox's variables
    // come next, then those of this run alone.
    std::vector<std::string> envp = {searchPath};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "CI"}) {
        if (const char* value = std::getenv(name))
            envp.push_back(std::string(name) + "=" + value);
    }
    for (const auto& [name, value] : box.environment)
        envp.push_back(name + "=" + value);
    envp.insert(envp.end(), extraEnvironment.begin(), extraEnvironment.end());
    return execute(std::move(args), std::move(envp));
}

}  // namespace

RunResult Sandbox::run(const std::vector<std::string>& argv, uid_t uid) const
{
    RunResult result = runInside(*this, argv, uid, {}, {});
    // A leak fails the test even where a case does not look at the status or error text.
    if (descriptorChecked(argv[0]) && result.err.find("descriptor_check: ") != std::string::npos)
        ADD_FAILURE() << result.err;
    return result;
}

Identity Sandbox::identityInside(const std::string& path, uid_t uid) const
{
    // The inode is seen through the sandbox's mounts as the given user sees it. A failed stat
    // leaves both fields empty.
    const RunResult result = run({"/usr/bin/stat", "-c", "%d %i", "--", path}, uid);
    Identity identity;
    const auto space = result.out.find(' ');
    if (result.status == 0 && space != std::string::npos) {
        identity.device = result.out.substr(0, space);
        // Stops at the newline that stat prints after the inode.
        identity.inode = result.out.substr(space + 1, result.out.find('\n') - space - 1);
    }
    return identity;
}

RunResult Sandbox::runTest(uid_t uid) const
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr)
        throw std::runtime_error("sandbox: runTest outside a test");
    const std::string executable = selfExecutable();
    const std::string binaryDir = OMBREL_BINARY_DIR;
    std::vector<std::string> extraHostPaths;
    // The test executable is bound on its own only when it lies outside the build folder, which is
    // bound anyway.
    if (binaryDir.empty() || executable.rfind(binaryDir + "/", 0) != 0)
        extraHostPaths = {executable};
    RunResult result =
        runInside(*this, {executable, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                  uid, extraHostPaths, {std::string(childFlag) + "=1"});
    // A filter that matched nothing, or a skip in there, also ends with status 0.
    if (result.status == 0 && result.out.find("[  PASSED  ] 1 test.") == std::string::npos)
        result.status = 1;
    return result;
}

bool insideSandbox()
{
    const char* flag = std::getenv(childFlag);
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

bool runningUnderCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::string superUserProblem()
{
    // An empty text means runs as another user can go ahead.
    if (geteuid() == 0)
        return "";
    return "this run is user " + std::to_string(geteuid()) +
           ", whose sandbox maps no other user; a run as root runs it";
}

std::string asanOptionsWith(const std::string& extra)
{
    const char* host = std::getenv("ASAN_OPTIONS");
    // An empty or unset host value gives `extra` alone, with no leading colon.
    return host != nullptr && *host != '\0' ? std::string(host) + ":" + extra : extra;
}

std::string sandboxProblem()
{
    // Probed once per process. The inode the sandbox sees at /probe must match the one on the
    // host, which shows the tree was bound in and not copied or left out.
    static const std::string problem = [] {
        if (bwrapPath().empty())
            return std::string("bwrap is not installed");
        try {
            Sandbox probe;
            probe.dir("/probe");
            const RunResult result = probe.run({"/usr/bin/stat", "-c", "%i", "/probe"});
            if (result.status != 0 || result.out != std::to_string(std::stoull(probe.identity("/probe").inode)) + "\n")
                return "bwrap cannot build a sandbox here: " + result.err;
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string();
    }();
    return problem;
}

RunResult forked(const std::function<int()>& body, uid_t uid, unsigned long maxFiles)
{
    return spawn([&] {
        if (maxFiles != 0) {
            // Applied before the user id is dropped, so the new limit does not depend on the
            // child's user.
            const rlimit limit{maxFiles, maxFiles};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(126);
        }
        if (uid != 0 && geteuid() == 0) {
            // The groups and the group id are changed before the user id, because once the user id
            // is dropped the child could no longer change them. This step is taken only when the
            // caller is root.
            if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
                _exit(126);
        }
        // Stays 125 when `body` throws a std::exception.
        int status = 125;
        try {
            status = body();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "uncaught exception: %s\n", error.what());
        }
        std::cout.flush();
        std::cerr.flush();
        // Flushed by hand, because _exit skips stdio cleanup and would lose output still in the
        // buffers.
        std::fflush(nullptr);
        _exit(status);
    });
}

RunResult runHost(const std::vector<std::string>& argv)
{
    return execute(argv, {searchPath});
}

int openDescriptorCount()
{
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr)
        fail("cannot list", "/proc/self/fd");
    int count = 0;
    while (const dirent* entry = readdir(listing)) {
        // Skips "." and "..", the only names in this listing that begin with a dot.
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(listing);
    // Example: descriptors 0, 1 and 2 plus the listing's own give 4 entries, so this returns 3.
    return count - 1;  // the listing's own descriptor
}

std::vector<char*> argvPointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    // The pointers aim into `texts`, which must outlive the result and not change size. The
    // closing null is the terminator execve needs.
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}
