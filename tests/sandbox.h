// Sandbox: a throw-away folder tree on the host, run as a private root file system under bubblewrap.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// What a finished process left: its exit status (128 + signal number when a signal
// ended it) and its standard output and standard error, kept apart.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Device and inode numbers as decimal text, the form the program's command line takes.
struct Identity {
    std::string device;
    std::string inode;
    bool operator==(const Identity&) const = default;
};

// A tree built on the host under /tmp (one fresh folder per Sandbox, removed with it).
// Every path below is a path inside the sandbox ("/Library/..."); `host(path)` gives
// where that entry lies on the host, so a test may inspect or change it with ordinary
// calls. The builders create missing folders on the way and never pass through a link
// that a test put into the tree. Inside, "/" is a private tmpfs holding /usr (read-only,
// with /bin, /lib, /lib64, /sbin links to it), /proc, /dev, the generated /etc/passwd
// and /etc/group, the build folder (read-only) and every top-level entry of the tree,
// bound at the same place, so device and inode numbers are the same on both sides (keep
// those system names out of the tree's top). Setters return the Sandbox, so a case can
// be written in one statement.
//
//   Sandbox box;
//   box.dir("/Library/Audio/Plug-Ins/VST3/Ombrel/Foo.vst3/Contents")
//      .file("/Library/Audio/Plug-Ins/VST3/Ombrel/Foo.vst3/Contents/x", "data")
//      .user("alice", 501, "/Users/alice");
//   RunResult r = box.run({OMBREL_TEST_HELPER, "--catalog", ...});
struct Sandbox {
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // ---- the tree, built on the host ----
    std::string host(const std::string& path) const;  // host path of a sandbox path
    Sandbox& dir(const std::string& path, mode_t mode = 0755);
    Sandbox& file(const std::string& path, const std::string& data = "", mode_t mode = 0644);
    Sandbox& symlink(const std::string& path, const std::string& target);
    Sandbox& fifo(const std::string& path);
    Sandbox& chmod(const std::string& path, mode_t mode);  // never through a link
    Sandbox& chown(const std::string& path, uid_t uid, gid_t gid);  // never through a link
    bool exists(const std::string& path) const;  // lstat: a dangling link exists
    std::string read(const std::string& path) const;  // whole file; throws when missing
    Identity identity(const std::string& path) const;  // lstat on the host

    // ---- the sandbox around it ----
    // A line in the sandbox's /etc/passwd (and a group of the same id in /etc/group).
    // root (0, home /root) is always there. The home folder is not created.
    Sandbox& user(const std::string& name, uid_t uid, const std::string& home);
    // An empty tmpfs mounted on the tree's folder `path` (made when missing) inside the
    // sandbox only; fill it with `setup`.
    Sandbox& tmpfs(const std::string& path);
    // Binds the tree's `source` (folder or file, reached without links) onto the tree's
    // `destination` (made when missing) inside the sandbox only: same file system, same
    // device number, another mount.
    Sandbox& bind(const std::string& source, const std::string& destination);
    // Binds a host path read-only at the same path inside (the build folder always is).
    Sandbox& hostReadOnly(const std::string& hostPath);
    // A shell command (run by /bin/sh as root inside, after the mounts, before every
    // command run) that must succeed; e.g. "echo x > /Library/mnt/f".
    Sandbox& setup(const std::string& shellCommand);
    // An environment variable for commands run inside; only PATH is set otherwise
    // (and the sanitizers' options when the host has them).
    Sandbox& env(const std::string& name, const std::string& value);

    // Runs argv inside the sandbox as `uid` (through setpriv when not 0; group id the same
    // number, no supplementary groups). Standard input is empty. argv[0] must be an absolute
    // path that exists inside (/usr/bin/..., or a build output).
    RunResult run(const std::vector<std::string>& argv, uid_t uid = 0) const;
    // Device and inode of `path` as a caller inside sees them (stat -c '%d %i', no link
    // followed); empty fields when stat fails.
    Identity identityInside(const std::string& path, uid_t uid = 0) const;
    // Runs the current test again inside the sandbox (same binary, this test only);
    // there `insideSandbox()` is true and the test does its inside part. Status 0 only
    // when the test ran there and passed; its output tells what failed.
    RunResult runTest(uid_t uid = 0) const;

    std::string hostFolder;  // the temporary folder: tree/, etc/
    std::string treeRoot;    // hostFolder + "/tree": the sandbox's "/"
    std::vector<std::string> mounts;  // bwrap arguments, in the order given
    std::vector<std::string> hostPaths;  // bound read-only at their own paths
    std::vector<std::string> setupCommands;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> passwdLines;
    std::vector<std::string> groupLines;
};

// True in the process that Sandbox::runTest started inside the sandbox.
bool insideSandbox();

// Empty when bubblewrap can build a sandbox here, else why not. Checked once.
std::string sandboxProblem();

// Skips the calling test when `problem` (a text, empty when all is well) says what this
// machine lacks, but fails it under CI=true, where a missing tool means untested code.
// Only usable in a test body (it returns).
#define requireNoProblem(problem, needed, missing)                                    \
    do {                                                                              \
        const std::string why = (problem);                                            \
        if (!why.empty()) {                                                           \
            if (runningUnderCi())                                                     \
                FAIL() << needed " needed under CI=true: " << why;                    \
            GTEST_SKIP() << "no " missing ": " << why;                                \
        }                                                                             \
    } while (0)

// Skips the calling test when no sandbox can be built (fails it under CI=true).
#define requireSandbox() requireNoProblem(sandboxProblem(), "sandbox", "sandbox")

bool runningUnderCi();

// Empty when this process is the real super-user, else why a test that needs one (to
// run a command as another user inside the sandbox, or to give a file to another
// owner) cannot run here.
std::string superUserProblem();

// True when a command can run as `uid` inside the sandbox here: root always, another
// user only when this process is the real super-user. A table test runs the cases it
// can and ends with requireSuperUser() when it left some out.
inline bool canRunAs(uid_t uid)
{
    return uid == 0 || superUserProblem().empty();
}

// Skips the calling test without the real super-user (fails it under CI=true).
#define requireSuperUser() requireNoProblem(superUserProblem(), "the super-user", "super-user")

// Runs `body` in a forked child of this process: with the descriptor limit lowered to
// `maxFiles` when it is not 0, then, when this process is root and `uid` is not 0, as
// `uid` (group of the same number, no supplementary groups). The child's return value
// becomes its exit status; what it writes to standard output and error is captured.
// Assertions in the child do not reach the test: report through output and status.
RunResult forked(const std::function<int()>& body, uid_t uid = 0, unsigned long maxFiles = 0);

// The host's ASAN_OPTIONS with `extra` after them, for a run that needs one more option.
std::string asanOptionsWith(const std::string& extra);

// Runs a host command (absolute argv[0]) with only PATH in its environment.
RunResult runHost(const std::vector<std::string>& argv);

// Number of descriptors this process holds now (from /proc/self/fd).
int openDescriptorCount();

// The texts as a null-terminated array of pointers for exec and spawn calls; the
// pointers stay valid while `texts` is neither changed nor destroyed.
std::vector<char*> argvPointers(std::vector<std::string>& texts);
