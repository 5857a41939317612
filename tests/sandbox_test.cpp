// Tests of the sandbox harness itself: what later tests rely on when they run the program inside.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

TEST(Sandbox, TreeIsSeenInsideWithTheSameIdentities)
{
    requireSandbox();
    Sandbox box;
    // The bundle's folders, and the file under /Applications, are top-level entries bound at the
    // same place inside, so their device and inode numbers must match the host's.
    box.dir("/Library/Audio/Plug-Ins/VST3/Ombrel/Foo.vst3/Contents").file("/Applications/x", "data");
    // The tmpfs covers /mnt inside the sandbox only, and the setup command writes into it before
    // each run.
    box.symlink("/Library/link", "Audio").dir("/mnt").tmpfs("/mnt").setup("echo made > /mnt/f");
    const std::string bundle = "/Library/Audio/Plug-Ins/VST3/Ombrel/Foo.vst3";
    EXPECT_EQ(box.identityInside(bundle), box.identity(bundle));
    EXPECT_EQ(box.identityInside("/Library/link"), box.identity("/Library/link"));
    // A failed stat inside leaves both fields empty, which equals a default Identity.
    EXPECT_EQ(box.identityInside("/missing"), Identity{});

    const RunResult r = box.run({"/bin/sh", "-c", "cat /Applications/x /mnt/f; echo oops >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    // The file holds "data" with no newline, so cat joins it directly to "made\n".
    EXPECT_EQ(r.out, "datamade\n");
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_FALSE(box.exists("/mnt/f")) << "a tmpfs must not reach the host tree";
}

TEST(Sandbox, RunsAsADeclaredUserWithAMinimalEnvironment)
{
    requireSandbox();
    // Running as uid 501 needs the real super-user.
    requireSuperUser();
    Sandbox box;
    // Alice can write only her own home; /Users stays root's, so touching /Users/theirs must fail.
    box.user("alice", 501, "/Users/alice").dir("/Users/alice").chown("/Users/alice", 501, 501).env("EXTRA", "1");
    const RunResult r = box.run({"/bin/sh", "-c", "id -u; id -G; id -un; getent passwd alice; env | sort; "
                                                  "touch /Users/alice/mine && ! touch /Users/theirs"},
                                501);
    EXPECT_EQ(r.status, 0) << r.err;
    // The lines before the passwd entry come from id -u, id -G (one group, no supplementary ones)
    // and id -un.
    EXPECT_EQ(r.out.substr(0, r.out.find("alice:")), "501\n501\nalice\n");
    EXPECT_NE(r.out.find("alice:x:501:501::/Users/alice:/bin/sh\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("EXTRA=1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("HOME="), std::string::npos) << r.out;
    EXPECT_TRUE(box.exists("/Users/alice/mine"));

    // The build folder, and so the program under test, is reachable for other users.
    char self[4096] = {};
    // The buffer is zeroed and one byte is kept back, so the path stays null-terminated.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const RunResult list = box.run({self, "--gtest_list_tests", "--gtest_filter=Sandbox.Runs*"}, 501);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("RunsAsADeclaredUserWithAMinimalEnvironment"), std::string::npos) << list.out;
}

TEST(Sandbox, ForkedChildRunsAsAnotherUserUnderALimit)
{
    const RunResult r = forked([] {
        std::printf("%u %d\n", geteuid(), openDescriptorCount() < 64);
        return 7;
    }, 1000, 64);
    EXPECT_EQ(r.status, 7) << r.err;
    // Without root the uid is not changed, so the child reports this process's own effective uid.
    EXPECT_EQ(r.out, std::to_string(geteuid() == 0 ? 1000 : geteuid()) + " 1\n");
}

}  // namespace
