// Tests of FD and directory: opening a folder path from the root without following any link.
#include "directory.h"
#include "fd.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace {

static_assert(!std::is_copy_constructible_v<FD> && !std::is_copy_assignable_v<FD>,
              "a descriptor has exactly one owner");

// Device and inode of what `path` opens, or the failure text. The process must hold
// exactly one more descriptor while the result is open and the same number as before
// once it is closed or after a failure; anything else is added to the text.
std::string opened(const std::string& path)
{
    const int before = openDescriptorCount();
    std::string result;
    try {
        FD folder(directory(path));
        struct stat status {};
        if (folder.fd < 0 || fstat(folder.fd, &status) != 0 || !S_ISDIR(status.st_mode))
            return "not an open folder";
        result = std::to_string(status.st_dev) + " " + std::to_string(status.st_ino);
        if (openDescriptorCount() != before + 1)
            result += " (more than one descriptor added)";
        if ((fcntl(folder.fd, F_GETFD) & FD_CLOEXEC) == 0 || (fcntl(folder.fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
            result += " (not read-only close-on-exec)";
    } catch (const std::runtime_error& error) {
        result = error.what();
    }
    if (openDescriptorCount() != before)
        result += " (descriptors leaked)";
    return result;
}

std::string idOf(const Identity& identity)
{
    return identity.device + " " + identity.inode;
}

std::string cannotOpen(int error)
{
    return std::string("Cannot open directory without following links: ") + std::strerror(error);
}

// A host tree: folders with ordinary and dotted names, links to folders and a file.
struct DirectoryTest : testing::Test {
    Sandbox box;
    std::string base;  // host path of the tree's "/"

    void SetUp() override
    {
        box.dir("/a/b/c").dir("/a/.hidden").dir("/a/...").dir("/a/..b").dir("/a/.../d");
        box.file("/a/file", "x");
        box.symlink("/toA", "a").symlink("/a/toB", "b").symlink("/a/b/toC", "c");
        box.symlink("/a/absoluteToB", box.host("/a/b")).symlink("/a/toFile", "file");
        box.symlink("/a/dangling", "nowhere");
        base = box.host("/");
    }
};

TEST_F(DirectoryTest, OpensRealFoldersWhateverTheirNames)
{
    const struct {
        std::string path;
        std::string folder;
    } cases[] = {
        {"/a", "/a"},
        {"/a/b/c", "/a/b/c"},
        {"/a/b/c/", "/a/b/c"},
        {"/a/.hidden", "/a/.hidden"},
        {"/a/...", "/a/..."},
        {"/a/.../d/", "/a/.../d"},
        {"/a/..b", "/a/..b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(opened(base + c.path), idOf(box.identity(c.folder))) << c.path;
}

TEST_F(DirectoryTest, RootAloneOpensTheRoot)
{
    struct stat root {};
    ASSERT_EQ(stat("/", &root), 0);
    EXPECT_EQ(opened("/"), std::to_string(root.st_dev) + " " + std::to_string(root.st_ino));
}

TEST_F(DirectoryTest, RefusesInvalidPaths)
{
    const struct {
        std::string path;
        std::string text;
    } cases[] = {
        {"", "Absolute directory required"},
        {"a/b", "Absolute directory required"},
        {base.substr(1), "Absolute directory required"},
        {"./a", "Absolute directory required"},
        {"//", "Invalid directory path"},
        {"/" + base, "Invalid directory path"},  // "//" right after the leading "/"
        {base + "/a//b", "Invalid directory path"},
        {base + "/a/b//", "Invalid directory path"},  // after the last named folder was opened
        {base + "/a/./b", "Invalid directory path"},
        {base + "/a/../a", "Invalid directory path"},
        {base + "/a/.", "Invalid directory path"},
        {base + "/a/..", "Invalid directory path"},
        {"/.", "Invalid directory path"},
        {"/..", "Invalid directory path"},
        {base + "/a/file", cannotOpen(ENOTDIR)},
        {base + "/a/file/", cannotOpen(ENOTDIR)},
        {base + "/a/file/b", cannotOpen(ENOTDIR)},
        {base + "/a/missing", cannotOpen(ENOENT)},
        {base + "/a/missing/b", cannotOpen(ENOENT)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(opened(c.path), c.text) << '"' << c.path << '"';
}

TEST_F(DirectoryTest, RefusesALinkAtEveryLevel)
{
    // Each of these leads to a real folder (or file) when followed. Linux reports a link
    // opened folder-only without following as "not a directory" (ELOOP elsewhere).
    for (const std::string path : {"/toA", "/toA/b", "/a/toB", "/a/toB/c", "/a/b/toC", "/a/b/toC/",
                                   "/a/absoluteToB", "/a/toFile", "/a/dangling"})
        EXPECT_EQ(opened(base + path), cannotOpen(ENOTDIR)) << path;
}

TEST(FD, NegativeValueClosesNothing)
{
    const int before = openDescriptorCount();
    errno = 0;
    { FD none(-1); }
    { FD none; }
    EXPECT_EQ(errno, 0) << "close was called on a negative value";
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(FD, ClosesWhatItHoldsIncludingZero)
{
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    { FD held(fd); }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);

    // Descriptor 0 is a descriptor like any other: try it where losing stdin is harmless.
    const RunResult child = forked([] {
        { FD zero(0); }
        return fcntl(0, F_GETFD) == -1 && errno == EBADF ? 0 : 1;
    });
    EXPECT_EQ(child.status, 0) << child.err;
}

}  // namespace
