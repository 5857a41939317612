// End-to-end: system calls made to fail inside the real program, and descriptors left open at exit.
#include "catalog_signing.h"
#include "program_fixture.h"
#include "sandbox.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string helper = OMBREL_TEST_HELPER;
const std::string failingCalls = OMBREL_FAILING_CALLS;
const std::string descriptorCheck = OMBREL_DESCRIPTOR_CHECK;
const std::string catalog = "/catalog/catalog.json";
const std::string ombrel = "/Library/Audio/Plug-Ins/VST3/Ombrel";
const std::string verb = ombrel + "/Verb.vst3";
const std::string delay = ombrel + "/Delay.vst3";
const char* const payload = R"({"schemaVersion":1,"products":[{"id":"nimbus","components":["Verb","Delay"]}]})";
const std::string leakMark = "descriptor_check:";
const std::string injectedMark = "failing_calls:";

using Arguments = std::vector<std::string>;

// The sanitizer runtime refuses to start behind a preloaded library unless told to.
std::string asanOptions()
{
    return "ASAN_OPTIONS=" + asanOptionsWith("verify_asan_link_order=0");
}

bool injected(const RunResult& r)
{
    return r.err.find(injectedMark) != std::string::npos;
}

class FailingCalls : public ::testing::Test {
protected:
    Sandbox box;

    void SetUp() override
    {
        box.user("alice", 501, "/Users/alice");
        box.file(catalog, signedCatalog(payload));
        box.file("/canary/keep.txt", "keep").file(ombrel + "/keep.txt", "keep");
        bundle(verb);
        bundle(delay);
    }

    void TearDown() override
    {
        // Whatever failed, nothing outside the bundles may have been touched.
        EXPECT_EQ(box.read("/canary/keep.txt"), "keep");
        EXPECT_EQ(box.read(ombrel + "/keep.txt"), "keep");
    }

    void bundle(const std::string& path) { sampleBundle(box, path); }

    Arguments item(const std::string& path) { return planItem(box, path); }

    // The program with the failing calls and the descriptor check preloaded; `settings`
    // are the shim's VARIABLE=value pairs, `prefix` a command to start it through.
    RunResult run(const Arguments& settings, const Arguments& items, const Arguments& prefix = {})
    {
        Arguments argv = prefix;
        argv.insert(argv.end(), {"/usr/bin/env", "LD_PRELOAD=" + failingCalls + ":" + descriptorCheck, asanOptions()});
        argv.insert(argv.end(), settings.begin(), settings.end());
        argv.insert(argv.end(), {helper, "--catalog", catalog, "501"});
        argv.insert(argv.end(), items.begin(), items.end());
        return box.run(argv);
    }

    // Both bundles afresh, for the next case.
    void renew()
    {
        ASSERT_EQ(runHost({"/usr/bin/rm", "-rf", "--", box.host(verb), box.host(delay)}).status, 0);
        bundle(verb);
        bundle(delay);
    }

    Arguments bothBundles()
    {
        Arguments items = item(verb);
        const Arguments second = item(delay);
        items.insert(items.end(), second.begin(), second.end());
        return items;
    }
};

struct InjectedCase {
    Arguments settings;
    const char* text;  // item 0's error
};

TEST_F(FailingCalls, EachInjectedFailureIsTheItemsErrorAndTheNextItemStillRuns)
{
    requireSandbox();
    const InjectedCase cases[] = {
        {{"OMBREL_FAIL_READDIR_AFTER=0"}, "Cannot read component directory"},
        {{"OMBREL_FAIL_READDIR_AFTER=4", "OMBREL_FAIL_READDIR_ERRNO=EIO"}, "Cannot read component directory"},
        {{"OMBREL_FAIL_UNLINKAT_NAME=binary", "OMBREL_FAIL_UNLINKAT_ERRNO=EPERM"}, "Cannot remove component file"},
        {{"OMBREL_FAIL_UNLINKAT_NAME=Presets", "OMBREL_FAIL_UNLINKAT_ERRNO=EBUSY"}, "Cannot remove component file"},
        {{"OMBREL_FAIL_UNLINKAT_NAME=MacOS", "OMBREL_FAIL_UNLINKAT_ERRNO=EBUSY"},
         "Cannot remove component directory"},
        {{"OMBREL_FAIL_UNLINKAT_NAME=Verb.vst3", "OMBREL_FAIL_UNLINKAT_ERRNO=EBUSY"},
         "Cannot remove component bundle"},
        {{"OMBREL_FAIL_OPENAT_NAME=MacOS"}, "Component contents changed"},
        {{"OMBREL_FAIL_OPENAT_NAME=Contents"}, "Component contents changed"},
        {{"OMBREL_FAIL_OPENAT_NAME=Verb.vst3"}, "Component changed before removal"},
        // The folder walk while the plan is read, then (third open of the name) at removal.
        {{"OMBREL_FAIL_OPENAT_NAME=Ombrel"}, "Cannot open directory without following links: Too many open files"},
        {{"OMBREL_FAIL_OPENAT_NAME=Ombrel", "OMBREL_FAIL_OPENAT_AFTER=2"},
         "Cannot open directory without following links: Too many open files"},
        {{"OMBREL_FAIL_DUP_AFTER=0"}, "Cannot inspect component contents: Too many open files"},
        {{"OMBREL_FAIL_DUP_AFTER=1"}, "Cannot inspect component contents: Too many open files"},
        {{"OMBREL_FAIL_FDOPENDIR_AFTER=1"}, "Cannot inspect component contents: Cannot allocate memory"},
        {{"OMBREL_FAIL_STATX_NAME=binary"}, "Cannot verify component contents"},
        // The first walk from the root, while item 0's plan is read.
        {{"OMBREL_FAIL_OPEN_NAME=/"}, "Cannot open filesystem root"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.settings, bothBundles());
        const std::string label = c.settings[0] + " " + c.settings.back();
        EXPECT_EQ(r.status, 0) << label << "\n" << r.err;
        EXPECT_EQ(r.out, std::string("OM_ITEM 0 ERROR ") + c.text + "\nOM_ITEM 1 OK\n") << label;
        // Exactly the one injected failure, and no descriptor left open.
        EXPECT_EQ(r.err.rfind(injectedMark, 0), 0u) << label << "\n" << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << label << "\n" << r.err;
        EXPECT_TRUE(box.exists(verb)) << label;
        EXPECT_FALSE(box.exists(delay)) << label;
        renew();
    }
}

// Whichever call of a kind fails, one item, and only that one, reports an error; its
// bundle stays, the other is removed, and nothing is ever reported OK over a failure.
TEST_F(FailingCalls, EveryCallOfEachKindFailedInTurn)
{
    requireSandbox();
    const std::set<std::string> allowed = {
        "Cannot read component directory",
        "Cannot remove component file",
        "Cannot remove component directory",
        "Cannot remove component bundle",
        "Component contents changed",
        "Component changed before removal",
        "Cannot open directory without following links: Too many open files",
        "Cannot inspect component contents: Too many open files",
        "Cannot inspect component contents: Input/output error",
        "Cannot verify component contents",
        "Component changed or is a link",
    };
    // The status calls right after a subfolder or the bundle was opened are among these,
    // so a descriptor dropped on the way out of such a failure shows as a leak.
    for (const std::string call : {"OPENAT", "READDIR", "UNLINKAT", "DUP", "STATX", "FSTAT", "FSTATAT"}) {
        bool ended = false;
        for (int n = 0; n < 100 && !ended; ++n) {
            const std::string label = call + " #" + std::to_string(n + 1);
            const Arguments items = bothBundles();
            const RunResult r = run({"OMBREL_FAIL_" + call + "_AFTER=" + std::to_string(n)}, items);
            ASSERT_EQ(r.err.find(leakMark), std::string::npos) << label << "\n" << r.err;
            if (r.status == 1) {
                // A status call of the catalog's own file: the run stops before the plan.
                EXPECT_NE(r.err.find("Uninstall helper: Cannot read signed software catalog\n"), std::string::npos)
                    << label << "\n" << r.err;
                EXPECT_EQ(r.out, "") << label;
                EXPECT_TRUE(box.exists(verb) && box.exists(delay)) << label;
                continue;
            }
            ASSERT_EQ(r.status, 0) << label << "\n" << r.err;
            if (!injected(r)) {
                // Past the last call of this kind: the clean run.
                EXPECT_EQ(r.out, "OM_ITEM 0 OK\nOM_ITEM 1 OK\n") << label;
                ended = true;
            } else {
                const std::string prefix0 = "OM_ITEM 0 ERROR ";
                const bool first = r.out.rfind(prefix0, 0) == 0;
                const std::string::size_type cut = r.out.find('\n');
                ASSERT_NE(cut, std::string::npos) << label;
                std::string text = first ? r.out.substr(prefix0.size(), cut - prefix0.size()) : "";
                if (first) {
                    EXPECT_EQ(r.out.substr(cut + 1), "OM_ITEM 1 OK\n") << label;
                } else {
                    ASSERT_EQ(r.out.substr(0, cut + 1), "OM_ITEM 0 OK\n") << label << "\n" << r.out;
                    const std::string prefix1 = "OM_ITEM 1 ERROR ";
                    ASSERT_EQ(r.out.rfind(prefix1, cut + 1), cut + 1) << label << "\n" << r.out;
                    text = r.out.substr(cut + 1 + prefix1.size());
                    text.pop_back();
                }
                EXPECT_TRUE(allowed.count(text)) << label << ": " << text;
                EXPECT_EQ(box.exists(verb), first) << label;
                EXPECT_EQ(box.exists(delay), !first) << label;
            }
            renew();
        }
        EXPECT_TRUE(ended) << call << " never ran out of calls to fail";
    }
}

// Someone who can write the install folders moves or exchanges folders at the worst
// moment the removal has. Each case plays one such move from a hook in the shim, right
// before the named call, and expects an error for item 0, nothing outside the bundle
// touched, and item 1 removed as usual.
TEST_F(FailingCalls, FoldersMovedAtTheWorstMomentAreNeverEmptiedOrReportedRemoved)
{
    requireSandbox();
    const std::string outside = "/Library/Outside";
    const std::string macos = verb + "/Contents/MacOS";
    struct SwapCase {
        const char* what;
        Arguments settings;
        const char* text;
        std::string keptFile;  // must still hold its data afterwards
        std::string keptFolder;  // must still exist afterwards
    };
    const SwapCase cases[] = {
        // Opened without refusing links, the subfolder would be emptied where it went.
        {"subfolder moved out for a link before its open",
         {"OMBREL_HOOK_CALL=OPENAT", "OMBREL_HOOK_NAME=MacOS", "OMBREL_HOOK_LINK=" + macos + ":" + outside + "/MacOS"},
         "Component contents changed", outside + "/MacOS/binary", ""},
        // Opened without comparing its identity, the outside folder would be emptied.
        {"subfolder exchanged for an outside folder before its open",
         {"OMBREL_HOOK_CALL=OPENAT", "OMBREL_HOOK_NAME=MacOS", "OMBREL_HOOK_EXCHANGE=" + macos + ":" + outside + "/Full"},
         "Component contents changed", macos + "/canary", ""},
        // Removed by name without its last look, the empty folder in its place would go.
        {"bundle exchanged for an empty folder before its last look",
         {"OMBREL_HOOK_CALL=FSTATAT", "OMBREL_HOOK_NAME=Verb.vst3", "OMBREL_HOOK_AFTER=2",
          "OMBREL_HOOK_EXCHANGE=" + verb + ":" + outside + "/Empty"},
         "Component changed before removal", "", verb},
        // Past every look: the other folder goes, and the bundle, still there, is no success.
        {"bundle exchanged for an empty folder right before its removal",
         {"OMBREL_HOOK_CALL=UNLINKAT", "OMBREL_HOOK_NAME=Verb.vst3", "OMBREL_HOOK_EXCHANGE=" + verb + ":" + outside + "/Empty"},
         "Component changed before removal", "", outside + "/Empty"},
        {"subfolder exchanged for an empty folder right before its removal",
         {"OMBREL_HOOK_CALL=UNLINKAT", "OMBREL_HOOK_NAME=MacOS", "OMBREL_HOOK_EXCHANGE=" + macos + ":" + outside + "/Empty"},
         "Component contents changed", "", outside + "/Empty"},
    };
    for (const auto& c : cases) {
        box.dir(outside + "/Empty").file(outside + "/Full/canary", "canary");
        const RunResult r = run(c.settings, bothBundles());
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find("failing_calls: hook "), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(" -> done\n"), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, std::string("OM_ITEM 0 ERROR ") + c.text + "\nOM_ITEM 1 OK\n") << c.what;
        if (!c.keptFile.empty()) {
            EXPECT_TRUE(box.exists(c.keptFile) && !box.read(c.keptFile).empty()) << c.what;
        }
        if (!c.keptFolder.empty()) {
            EXPECT_TRUE(box.exists(c.keptFolder)) << c.what;
        }
        EXPECT_FALSE(box.exists(delay)) << c.what;
        ASSERT_EQ(runHost({"/usr/bin/rm", "-rf", "--", box.host(outside)}).status, 0);
        renew();
    }
}

// Real exhaustion, no shim: a bundle nested deeper than the descriptor limit allows.
TEST_F(FailingCalls, ADescriptorLimitReachedDuringTheRemovalIsAnError)
{
    requireSandbox();
    std::string deep = verb + "/Contents";
    for (int level = 0; level < 12; ++level)
        deep += "/d" + std::to_string(level);
    auto renewDeep = [&] {
        renew();
        box.file(deep + "/leaf", "x");
    };
    renewDeep();
    bool refused = false;
    bool removed = false;
    for (int limit = 8; limit <= 48 && !removed; limit += 2) {
        const std::string label = "limit " + std::to_string(limit);
        const RunResult r = run({}, item(verb), {"/usr/bin/prlimit", "--nofile=" + std::to_string(limit), "--"});
        ASSERT_EQ(r.status, 0) << label << "\n" << r.err;
        EXPECT_EQ(r.err, "") << label;
        if (r.out == "OM_ITEM 0 OK\n") {
            removed = true;
            EXPECT_FALSE(box.exists(verb)) << label;
            continue;
        }
        refused = true;
        EXPECT_TRUE(r.out == "OM_ITEM 0 ERROR Component contents changed\n" ||
                    r.out == "OM_ITEM 0 ERROR Cannot inspect component contents: Too many open files\n" ||
                    r.out == "OM_ITEM 0 ERROR Component changed before removal\n" ||
                    r.out == "OM_ITEM 0 ERROR Cannot open directory without following links: Too many open files\n")
            << label << ": " << r.out;
        EXPECT_TRUE(box.exists(verb)) << label;
        renewDeep();
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(removed);
}

TEST_F(FailingCalls, AFailedReadOfTheCatalogIsFatalAndAShortOneIsNot)
{
    requireSandbox();
    const Arguments one = item(verb);
    const std::string fatal = "Uninstall helper: Incomplete software catalog\n";
    // Interrupted at the first read, or part-way through a file read 7 bytes at a time.
    for (const Arguments& settings :
         {Arguments{"OMBREL_FAIL_READ_AFTER=0"}, Arguments{"OMBREL_READ_CHUNK=7", "OMBREL_FAIL_READ_AFTER=20"},
          Arguments{"OMBREL_FAIL_READ_AFTER=0", "OMBREL_FAIL_READ_ERRNO=EIO"}}) {
        const RunResult r = run(settings, one);
        EXPECT_EQ(r.status, 1) << settings[0] << "\n" << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(injected(r)) << r.err;
        ASSERT_GE(r.err.size(), fatal.size());
        EXPECT_EQ(r.err.substr(r.err.size() - fatal.size()), fatal) << r.err;
        EXPECT_EQ(r.err.find(leakMark), std::string::npos) << r.err;
    }
    EXPECT_TRUE(box.exists(verb + "/Contents/MacOS/binary"));
    const RunResult shortReads = run({"OMBREL_READ_CHUNK=7"}, one);
    EXPECT_EQ(shortReads.status, 0) << shortReads.err;
    EXPECT_EQ(shortReads.out, "OM_ITEM 0 OK\n");
    EXPECT_EQ(shortReads.err, "");
}

// The check that every run of the program in these tests gets (the harness preloads it).
TEST(DescriptorCheck, ReportsWhatIsLeftOpenAndNothingElse)
{
    requireSandbox();
    Sandbox box;
    const std::string preload = "LD_PRELOAD=" + descriptorCheck;
    // A descriptor opened and left open, one inherited from the starter, none at all.
    const RunResult leak = box.run({"/usr/bin/env", preload, "/bin/bash", "-c", "exec 7</etc/passwd; echo out; exit 3"});
    EXPECT_EQ(leak.status, 99);
    EXPECT_EQ(leak.out, "out\n");
    EXPECT_EQ(leak.err, "descriptor_check: bash left descriptors open at exit: 7 -> /etc/passwd\n");
    const RunResult inherited =
        box.run({"/bin/bash", "-c", "exec 7</etc/passwd; env " + preload + " /bin/bash -c 'exit 3'"});
    EXPECT_EQ(inherited.status, 3) << inherited.err;
    EXPECT_EQ(inherited.err, "");
    // Buffered standard output still reaches its file when the check ends the run (printf
    // closes its standard error at exit, so only the status tells here).
    const RunResult planted =
        box.run({"/usr/bin/env", preload, "OMBREL_DESCRIPTOR_CHECK_PLANT=1", "/usr/bin/printf", "kept\\n"});
    EXPECT_EQ(planted.status, 99);
    EXPECT_EQ(planted.out, "kept\n");

    // Sandbox::run preloads it into both builds of the program, also under the sanitizers,
    // and fails the test on a leak even where a case does not look at the result.
    box.env("OMBREL_DESCRIPTOR_CHECK_PLANT", "1");
    for (const char* program : {OMBREL_TEST_HELPER, OMBREL_RELEASE_HELPER}) {
        testing::TestPartResultArray failures;
        RunResult r;
        {
            testing::ScopedFakeTestPartResultReporter capture(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            r = box.run({program});
        }
        EXPECT_EQ(r.status, 99) << program << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("Uninstall helper: Signed software catalog is required\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(" -> /dev/null\n"), std::string::npos) << r.err;
        ASSERT_EQ(failures.size(), 1) << program;
        EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("descriptor_check: "), std::string::npos);
    }
}

}  // namespace
