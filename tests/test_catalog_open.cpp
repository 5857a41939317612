// End-to-end: how the real program opens the path named as its catalog. The path is
// opened for its status alone; only a regular file is then opened for reading, through
// that descriptor and never through the path again.
#include "catalog_signing.h"
#include "fd.h"
#include "program_fixture.h"
#include "sandbox.h"
#include "syscall_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string catalog = "/catalog/catalog.json";
const char* const payload = R"({"schemaVersion":1,"products":[{"id":"nimbus","components":["Verb","Delay"]}]})";
const std::string cannotRead = "Uninstall helper: Cannot read signed software catalog\n";
const std::vector<std::string> refusedItem = {"/tmp/x", "1", "2", "nimbus"};

// The descriptor number that a strace line's call returned.
std::string returned(const std::string& line)
{
    const auto equals = line.rfind("= ");
    return equals == std::string::npos ? "" : line.substr(equals + 2, line.find(' ', equals + 2) - equals - 2);
}

// A thread of this process that opens a FIFO for writing and so waits, inside that open,
// until some reader opens the FIFO. At the end it is let go and joined.
class WaitingWriter {
public:
    explicit WaitingWriter(std::string fifo) : path(std::move(fifo)), thread([this] {
        task = gettid();
        FD end(open(path.c_str(), O_WRONLY | O_CLOEXEC));
        opened = true;
    })
    {
    }
    WaitingWriter(const WaitingWriter&) = delete;
    WaitingWriter& operator=(const WaitingWriter&) = delete;

    ~WaitingWriter()
    {
        FD reader(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        thread.join();
    }

    // True while the thread is inside its open call, as the kernel reports it.
    bool waitingInOpen() const
    {
        const pid_t id = task;
        if (id == 0 || opened)
            return false;
        std::ifstream state("/proc/self/task/" + std::to_string(id) + "/syscall");
        std::string number;
        state >> number;
        return number == std::to_string(SYS_openat);
    }

    // Waits until the thread sits in its open; false when it never gets there.
    bool settle() const
    {
        for (int attempt = 0; attempt < 10000 && !waitingInOpen(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return waitingInOpen();
    }

    std::atomic<bool> opened = false;

private:
    std::string path;
    std::atomic<pid_t> task = 0;
    std::thread thread;
};

class CatalogOpen : public ::testing::Test {
protected:
    Sandbox box;

    void SetUp() override
    {
        box.user("alice", 501, "/Users/alice").file(catalog, signedCatalog(payload)).dir("/trace");
    }
};

// A FIFO with a writer waiting for its reader, and two device nodes: each is refused
// with the catalog's read failure after one open of the path, an O_PATH one; nothing is
// opened for reading, so the writer is still waiting once the run has ended.
TEST_F(CatalogOpen, SpecialFilesAreNeverOpenedForReading)
{
    requireSandbox();
    requireTracing();
    box.fifo("/catalog/pipe");
    WaitingWriter writer(box.host("/catalog/pipe"));
    ASSERT_TRUE(writer.settle()) << "the writer never came to wait in its open";

    for (const std::string path : {"/catalog/pipe", "/dev/null", "/dev/zero"}) {
        const RunResult r = tracedRun(box, helperRun(path, refusedItem), "/trace/log");
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.out, "") << path;
        EXPECT_EQ(r.err, cannotRead) << path;
        const std::string log = box.read("/trace/log");
        const std::vector<std::string> opens = opensOf(log, path);
        ASSERT_EQ(opens.size(), 1u) << path << "\n" << log;
        EXPECT_NE(opens[0].find("O_PATH"), std::string::npos) << opens[0];
        EXPECT_EQ(log.find("/proc/self/fd/"), std::string::npos) << log;
    }
    EXPECT_TRUE(writer.waitingInOpen());
    EXPECT_FALSE(writer.opened);
}

// A catalog on the tree's file system and one on a tmpfs: each is opened by its path
// once, with O_PATH, then read through /proc/self/fd and that very descriptor, and the
// run removes its bundle.
TEST_F(CatalogOpen, ARegularCatalogIsReadThroughTheDescriptorItsPathGave)
{
    requireSandbox();
    requireTracing();
    box.tmpfs("/volatile").setup("cp " + catalog + " /volatile/catalog.json");
    const struct {
        std::string catalog;
        std::string bundle;
    } cases[] = {
        {catalog, "/Applications/Verb.app"},
        {"/volatile/catalog.json", "/Applications/Delay.app"},
    };
    for (const auto& c : cases) {
        sampleBundle(box, c.bundle);
        const RunResult r = tracedRun(box, helperRun(c.catalog, planItem(box, c.bundle)), "/trace/log");
        EXPECT_EQ(r.status, 0) << c.catalog << "\n" << r.err;
        EXPECT_EQ(r.out, "OM_ITEM 0 OK\n") << c.catalog;
        EXPECT_FALSE(box.exists(c.bundle)) << c.catalog;
        const std::string log = box.read("/trace/log");
        const std::vector<std::string> opens = opensOf(log, c.catalog);
        ASSERT_EQ(opens.size(), 1u) << c.catalog << "\n" << log;
        EXPECT_NE(opens[0].find("O_PATH"), std::string::npos) << opens[0];
        const std::vector<std::string> reads = opensOf(log, "/proc/self/fd/" + returned(opens[0]));
        ASSERT_EQ(reads.size(), 1u) << log;
        EXPECT_NE(reads[0].find("O_RDONLY"), std::string::npos) << reads[0];
    }
}

// The read goes only through the kernel's /proc/self/fd. With an empty folder mounted
// there the load fails; with one whose entries are links to a copy of the catalog, byte
// for byte the same but another file, the copy is opened and refused. Neither falls
// back to the path, which would find the good catalog.
TEST_F(CatalogOpen, OnlyTheKernelsDescriptorLinkLeadsToTheFile)
{
    requireSandbox();
    box.file("/catalog/copy.json", box.read(catalog));
    const std::string emptyFolder = "mount -t tmpfs none /proc/$$/fd";
    const std::string linksToCopy = emptyFolder + " && for n in 3 4 5 6 7 8 9; do ln -s /catalog/copy.json /proc/$$/fd/$n; done";
    for (const std::string& mount : {emptyFolder, linksToCopy}) {
        // The shell's own /proc/PID/fd becomes the program's /proc/self/fd, since exec keeps the process id.
        std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", mount + " && exec \"$@\"", "sh"};
        const std::vector<std::string> run = helperRun(catalog, refusedItem);
        argv.insert(argv.end(), run.begin(), run.end());
        const RunResult r = box.run(argv);
        EXPECT_EQ(r.status, 1) << mount;
        EXPECT_EQ(r.out, "") << mount;
        EXPECT_EQ(r.err, cannotRead) << mount;
    }
    // The same run with the kernel's folder gets past the catalog.
    const RunResult plain = box.run(helperRun(catalog, refusedItem));
    EXPECT_EQ(plain.status, 0) << plain.err;
}

} // namespace
