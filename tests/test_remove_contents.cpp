// Tests of removeContents: emptying a folder depth-first without following links or leaving its volume.
#include "fd.h"
#include "remove_contents.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Empties the folder at `path` (opened as the bundle removal opens it) with its own
// device, or `device` when given. Returns "" on success or the error text, with a note
// added when the process does not hold exactly the descriptors it held before, the
// folder's own still open.
std::string emptyFolder(const std::string& path, std::optional<dev_t> device = std::nullopt)
{
    FD folder(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (folder.fd < 0 || fstat(folder.fd, &status) != 0)
        return std::string("cannot open the folder: ") + std::strerror(errno);
    const int before = openDescriptorCount();
    std::string result;
    try {
        removeContents(folder.fd, device.value_or(status.st_dev));
    } catch (const std::runtime_error& error) {
        result = error.what();
    }
    if (openDescriptorCount() != before)
        result += " (descriptors: " + std::to_string(before) + " before, " +
                  std::to_string(openDescriptorCount()) + " after)";
    if (fcntl(folder.fd, F_GETFD) < 0)
        result += " (the folder's descriptor was closed)";
    return result;
}

// Names in a folder, "." and ".." left out; "?" when it cannot be read.
std::vector<std::string> listing(const std::string& path)
{
    std::vector<std::string> names;
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr)
        return {"?"};
    while (const dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(folder);
    return names;
}

void makeSocket(const std::string& path)
{
    FD socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(socketFd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
}

// A chain of `depth` folders named `name` below the open folder `top`, made by
// descriptor so neither depth nor path length is limited; a file at every level.
void makeChain(int top, int depth, const std::string& name)
{
    FD current(dup(top));
    ASSERT_GE(current.fd, 0);
    for (int level = 0; level < depth; ++level) {
        FD file(openat(current.fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_GE(file.fd, 0);
        ASSERT_EQ(mkdirat(current.fd, name.c_str(), 0755), 0) << "level " << level << ": " << std::strerror(errno);
        const int next = openat(current.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        FD previous(current.fd);
        current.fd = next;
        ASSERT_GE(current.fd, 0);
    }
}

TEST(RemoveContents, EmptiesATreeRemovingLinksNotTheirTargets)
{
    Sandbox box;
    box.dir("/outside/folder").file("/outside/folder/keep", "folder").file("/outside/file", "file");
    box.dir("/t/a/b/c").file("/t/a/b/c/deep", "x").file("/t/a/f", "y").dir("/t/empty");
    box.dir("/t/.hidden").file("/t/.hidden/.x").dir("/t/...").file("/t/.../...").file("/t/..b");
    box.symlink("/t/toOutsideFolder", box.host("/outside/folder"));
    box.symlink("/t/toOutsideFile", "../outside/file");
    box.symlink("/t/a/toInsideFolder", "b").symlink("/t/toInsideFile", "a/f");
    box.symlink("/t/a/b/dangling", "nowhere").symlink("/t/a/b/loop", "loop");
    box.fifo("/t/a/b/pipe");  // opening it would block: it must only be unlinked
    makeSocket(box.host("/t/a/socket"));

    EXPECT_EQ(emptyFolder(box.host("/t")), "");
    EXPECT_EQ(listing(box.host("/t")), std::vector<std::string>{});
    EXPECT_EQ(box.read("/outside/folder/keep"), "folder");
    EXPECT_EQ(box.read("/outside/file"), "file");
}

TEST(RemoveContents, EmptyFolderReturnsAtOnceWhateverTheDevice)
{
    Sandbox box;
    box.dir("/t");
    const dev_t unrelated = static_cast<dev_t>(std::stoull(box.identity("/t").device)) + 1;
    EXPECT_EQ(emptyFolder(box.host("/t"), unrelated), "");
    EXPECT_TRUE(box.exists("/t"));
}

TEST(RemoveContents, EntryOnAnotherDeviceStopsBeforeAnyChange)
{
    Sandbox box;
    box.dir("/t/sub").file("/t/sub/f").file("/t/g");
    const dev_t unrelated = static_cast<dev_t>(std::stoull(box.identity("/t").device)) + 1;
    EXPECT_EQ(emptyFolder(box.host("/t"), unrelated), "Component contains a different mounted volume");
    EXPECT_TRUE(box.exists("/t/sub/f"));
    EXPECT_TRUE(box.exists("/t/g"));
}

TEST(RemoveContents, EmptiesTreeWithPathsLongerThanPathMax)
{
    Sandbox box;
    box.dir("/t");
    const std::string name(200, 'n');
    const int depth = PATH_MAX / 200 + 10;
    {
        FD top(open(box.host("/t").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(top.fd, 0);
        makeChain(top.fd, depth, name);
    }
    EXPECT_EQ(emptyFolder(box.host("/t")), "");
    EXPECT_EQ(listing(box.host("/t")), std::vector<std::string>{});
}

// Two thousand levels need four thousand descriptors: far past a limit of 256 the walk
// must stop in order, not crash. Each level takes a folder descriptor, then a duplicate
// for its stream; which of the two runs out first is set by how many are free.
TEST(RemoveContents, DeepTreeAtTheDescriptorLimitEndsInOrder)
{
    Sandbox box;
    box.dir("/t");
    {
        FD top(open(box.host("/t").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(top.fd, 0);
        makeChain(top.fd, 2000, "d");
    }
    const std::string noDuplicate = std::string("Cannot inspect component contents: ") + std::strerror(EMFILE);
    for (const int extra : {0, 1}) {  // both ways of running out
        const RunResult child = forked(
            [&] {
                // Free descriptors once emptyFolder holds the folder and the top level its
                // duplicate: an even count runs out at a folder's open, an odd one at a duplicate.
                const auto freeAfterTop = [] { return 256 - openDescriptorCount() - 2; };
                FD padding(freeAfterTop() % 2 == extra ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1);
                const std::string expected = freeAfterTop() % 2 == 0 ? "Component contents changed" : noDuplicate;
                const std::string text = emptyFolder(box.host("/t"));
                std::printf("%s\n", text == expected ? "as expected" : (text + " / expected: " + expected).c_str());
                return 0;
            },
            0, 256);
        EXPECT_EQ(child.status, 0) << child.err;
        EXPECT_EQ(child.out, "as expected\n") << child.err;
    }
    EXPECT_TRUE(box.exists("/t/d/d/d"));

    // With descriptors enough, the same tree is emptied.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 4200 && geteuid() != 0)
        GTEST_SKIP() << "descriptor limit too low for 2000 levels";
    const RunResult child = forked([&] {
        std::printf("%s\n", emptyFolder(box.host("/t")).c_str());
        return 0;
    }, 0, 4200);
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(child.out, "\n");
    EXPECT_EQ(listing(box.host("/t")), std::vector<std::string>{});
}

// Permission cases: run as another user when root, since root passes every check.
TEST(RemoveContents, RefusalsWithoutSuperUserRights)
{
    const uid_t other = geteuid() == 0 ? 1000 : geteuid();
    const struct {
        const char* what;
        const char* folder;  // made unreadable or unwritable for its owner
        mode_t mode;
        const char* inside;  // what it holds
        bool insideIsFolder;
        const char* text;
    } cases[] = {
        {"unreadable subfolder", "/t/locked", 0333, "/t/locked/f", false, "Component contents changed"},
        {"file in unwritable folder", "/t/readOnly", 0555, "/t/readOnly/f", false, "Cannot remove component file"},
        {"folder in unwritable folder", "/t/readOnly", 0555, "/t/readOnly/sub", true,
         "Cannot remove component directory"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.dir("/t/before");
        if (c.insideIsFolder)
            box.dir(c.inside);
        else
            box.file(c.inside, "kept");
        box.chmod(c.folder, c.mode);
        if (geteuid() == 0) {
            for (const char* path : {"/t", "/t/before", c.folder, c.inside})
                box.chown(path, other, other);
        }
        const RunResult child = forked([&] {
            std::printf("%s\n", emptyFolder(box.host("/t")).c_str());
            return 0;
        }, other);
        EXPECT_EQ(child.status, 0) << c.what << ": " << child.err;
        EXPECT_EQ(child.out, std::string(c.text) + "\n") << c.what;
        EXPECT_TRUE(box.exists(c.inside)) << c.what;
    }
}

// Mounts exist only inside a sandbox: the test runs again in there, with the same
// paths, and this body does the inside part.
TEST(RemoveContents, NeverEntersAMountedTmpfs)
{
    if (insideSandbox()) {
        EXPECT_EQ(emptyFolder("/t"), "Component contains a different mounted volume");
        EXPECT_EQ(access("/t/a/mnt/onVolume", F_OK), 0);
        return;
    }
    requireSandbox();
    Sandbox box;
    box.dir("/t/a/mnt").file("/t/a/f");
    box.tmpfs("/t/a/mnt").setup("echo data > /t/a/mnt/onVolume");
    const RunResult inside = box.runTest();
    EXPECT_EQ(inside.status, 0) << inside.out << inside.err;
}

TEST(RemoveContents, NeverEntersABindMountOfTheSameFileSystem)
{
    if (insideSandbox()) {
        struct stat tree {}, bound {};
        ASSERT_EQ(lstat("/t", &tree), 0);
        ASSERT_EQ(lstat("/t/a/bound", &bound), 0);
        ASSERT_EQ(tree.st_dev, bound.st_dev) << "the case needs one file system under two mounts";
        EXPECT_EQ(emptyFolder("/t"), "Component contains a different mounted volume");
        return;
    }
    requireSandbox();
    Sandbox box;
    box.dir("/canary/sub").file("/canary/keep", "1").file("/canary/sub/keep", "2").fifo("/canary/pipe");
    box.dir("/t/a/bound").file("/t/a/f").file("/t/z");
    box.bind("/canary", "/t/a/bound");
    const RunResult inside = box.runTest();
    EXPECT_EQ(inside.status, 0) << inside.out << inside.err;
    EXPECT_EQ(box.read("/canary/keep"), "1");
    EXPECT_EQ(box.read("/canary/sub/keep"), "2");
    EXPECT_TRUE(box.exists("/canary/pipe"));
}

TEST(RemoveContents, NeverRemovesAFileBoundIntoTheTree)
{
    if (insideSandbox()) {
        EXPECT_EQ(emptyFolder("/t"), "Component contains a different mounted volume");
        return;
    }
    requireSandbox();
    Sandbox box;
    box.file("/canary", "kept").file("/t/boundFile");
    box.bind("/canary", "/t/boundFile");
    const RunResult inside = box.runTest();
    EXPECT_EQ(inside.status, 0) << inside.out << inside.err;
    EXPECT_EQ(box.read("/canary"), "kept");
}

}  // namespace
