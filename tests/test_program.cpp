// End-to-end: the real program, built with the test key, inside a sandbox with macOS install folders.
#include "catalog_signing.h"
#include "program_fixture.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Every run launches the helper with "--catalog", then the user, then four arguments per item.
const std::string helper = OMBREL_TEST_HELPER;
const std::string catalog = "/catalog/catalog.json";
const std::string vst3 = "/Library/Audio/Plug-Ins/VST3";
const std::string components = "/Library/Audio/Plug-Ins/Components";
const std::string support = "/Library/Application Support/Ombrel Audio";
const std::string aliceVst3 = "/Users/alice" + vst3;

// Only nimbus lists components; FixedRules shows that the two products with empty lists still
// approve some application paths.
const char* const payload = R"({"schemaVersion":1,"products":[)"
                            R"({"id":"nimbus","components":["Verb","Delay"]},)"
                            R"({"id":"torva-visualizer","components":[]},)"
                            R"({"id":"halvedrin-sondrell-rack","components":[]}]})";

using Arguments = std::vector<std::string>;

// Each test gets a fresh sandbox with users alice (501) and bob (502), the signed catalog, a
// canary file and empty install folders, and the canary is checked again after each test.
class Program : public ::testing::Test {
protected:
    Sandbox box;

    void SetUp() override
    {
        box.user("alice", 501, "/Users/alice").user("bob", 502, "/Users/bob");
        box.file(catalog, signedCatalog(payload));
        box.file("/canary/keep.txt", "keep");
        box.dir(vst3 + "/Ombrel").dir(components).dir("/Applications").dir("/Users/alice").dir("/Users/bob");
    }

    void TearDown() override
    {
        // Whatever a case did, nothing outside its bundles may be touched.
        EXPECT_EQ(box.read("/canary/keep.txt"), "keep");
    }

    void bundle(const std::string& path) { sampleBundle(box, path); }

    // The returned arguments are path, device, inode and product, in that order; the tests below
    // edit entries 0, 1 and 2 to forge mismatches.
    Arguments item(const std::string& path, const std::string& product = "nimbus")
    {
        return planItem(box, path, product);
    }

    // Runs as uid 0 unless told otherwise, with the items appended in order after the user.
    RunResult runPlan(const std::string& user, const std::vector<Arguments>& items, uid_t uid = 0)
    {
        Arguments argv = {helper, "--catalog", catalog, user};
        for (const auto& one : items)
            argv.insert(argv.end(), one.begin(), one.end());
        return box.run(argv, uid);
    }
};

// The arguments come after the helper's own path, and text is the message expected after
// "Uninstall helper: ".
struct FatalCase {
    Arguments arguments;
    uid_t uid;
    const char* text;
};

// Each case passes every check before the one it targets, so the list fixes the order: catalog
// option, catalog read, signature, plan shape, user form, user existence, then user match. For
// example, "x" "y" with a bad signature reports the signature, not the plan.
TEST_F(Program, FatalFailuresComeInTheirOrderWithNothingOnStandardOutput)
{
    requireSandbox();
    // The envelope carries the real payload but a signature over "{}", so only the signature check
    // can reject it.
    box.file("/catalog/other.json",
             envelopeJson("RSA-SHA256", toBase64(payload), toBase64(signMessage("{}"))));
    // A well-formed item, appended so that the plan's shape is valid and a later check is the one
    // that fails.
    const Arguments refused = {"/tmp/x", "1", "2", "nimbus"};
    auto withItem = [&](Arguments head) {
        head.insert(head.end(), refused.begin(), refused.end());
        return head;
    };
    const FatalCase cases[] = {
        {{}, 0, "Signed software catalog is required"},
        {{"--catalog", catalog}, 0, "Signed software catalog is required"},
        {withItem({"--Catalog", catalog, "501"}), 0, "Signed software catalog is required"},
        {withItem({"--catalog ", catalog, "501"}), 0, "Signed software catalog is required"},
        {withItem({"--catalog=", catalog, "501"}), 0, "Signed software catalog is required"},
        {{"--catalog", "/catalog/missing.json", "501"}, 0, "Cannot read signed software catalog"},
        {{"--catalog", "/catalog/other.json", "x", "y"}, 0, "Software catalog signature rejected"},
        {{"--catalog", catalog, "501"}, 0, "Invalid uninstall plan"},
        {{"--catalog", catalog, "not-a-user", "/a", "1", "2"}, 0, "Invalid uninstall plan"},
        {{"--catalog", catalog, "501", "/a", "1", "2", "p", "/b"}, 0, "Invalid uninstall plan"},
        {withItem({"--catalog", catalog, "0"}), 0, "Invalid user"},
        {withItem({"--catalog", catalog, "00"}), 0, "Invalid user"},
        {withItem({"--catalog", catalog, ""}), 0, "Invalid user"},
        {withItem({"--catalog", catalog, "501 "}), 0, "Invalid user"},
        {withItem({"--catalog", catalog, "501x"}), 0, "Invalid user"},
        {withItem({"--catalog", catalog, "0x1F5"}), 0, "Invalid user"},
        // 501 + 2^32, -(2^32 - 501) and -(2^64 - 501) would all narrow to user 501.
        {withItem({"--catalog", catalog, "4294967797"}), 0, "Invalid user"},
        {withItem({"--catalog", catalog, "-4294966795"}), 0, "Invalid user"},
        {withItem({"--catalog", catalog, "-18446744073709551115"}), 0, "Invalid user"},
        {withItem({"--catalog", catalog, "-501"}), 0, "Invalid user"},
        {withItem({"--catalog", catalog, "99999999999999999999999"}), 0, "Invalid user"},
        {withItem({"--catalog", catalog, "503"}), 0, "Unknown user"},
        {withItem({"--catalog", catalog, "4294967295"}), 0, "Unknown user"},
        {withItem({"--catalog", catalog, "503"}), 501, "Unknown user"},
        {withItem({"--catalog", catalog, "502"}), 501, "User mismatch"},
    };
    // Cases that canRunAs rules out are skipped, and requireSuperUser is called only after all the
    // others have run.
    bool someNeedTheSuperUser = false;
    for (const auto& c : cases) {
        if (!canRunAs(c.uid)) {
            someNeedTheSuperUser = true;
            continue;
        }
        Arguments argv = {helper};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const RunResult r = box.run(argv, c.uid);
        // A fatal failure exits with status 1 and puts one prefixed line on standard error and
        // nothing on standard output.
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_EQ(r.out, "") << c.text;
        EXPECT_EQ(r.err, std::string("Uninstall helper: ") + c.text + "\n") << r.err;
    }
    if (someNeedTheSuperUser)
        requireSuperUser();
}

// Leading blanks or tabs and a plus sign are accepted; a caller running as 501 may name only 501,
// while root may name any known user.
TEST_F(Program, UserIdFormsThatNameTheUser)
{
    requireSandbox();
    const struct {
        const char* user;
        uid_t uid;
    } cases[] = {{"501", 0}, {"  501", 0}, {"+502", 0}, {"\t501", 0}, {"501", 501}, {"+501", 501}};
    bool someNeedTheSuperUser = false;
    for (const auto& c : cases) {
        if (!canRunAs(c.uid)) {
            someNeedTheSuperUser = true;
            continue;
        }
        // The plan itself is refused item by item, so status 0 with that line shows the user was
        // accepted.
        const RunResult r = runPlan(c.user, {{"/tmp/x", "1", "2", "nimbus"}}, c.uid);
        EXPECT_EQ(r.status, 0) << c.user << r.err;
        EXPECT_EQ(r.out, "OM_ITEM 0 ERROR Path is not an approved Ombrel component\n") << c.user;
    }
    if (someNeedTheSuperUser)
        requireSuperUser();
}

// Other.vst3 is no catalog component, and "Nimbus" does not match the product id "nimbus", so
// items 0 and 2 are refused while 1 and 3 are removed.
TEST_F(Program, RefusedAndApprovedItemsInOnePlan)
{
    requireSandbox();
    bundle(vst3 + "/Ombrel/Verb.vst3");
    bundle(vst3 + "/Other.vst3");
    bundle(vst3 + "/Ombrel/Delay.vst3");
    bundle(components + "/Delay.component");
    // A caller inside takes the numbers with stat; they are the ones the host sees.
    const Identity inside = box.identityInside(vst3 + "/Ombrel/Verb.vst3");
    // The plan carries numbers taken inside the sandbox, so this check must hold for the plan to
    // match the real folder.
    ASSERT_EQ(inside, box.identity(vst3 + "/Ombrel/Verb.vst3"));

    const RunResult r = runPlan("501", {
                                           item(vst3 + "/Other.vst3"),
                                           item(vst3 + "/Ombrel/Verb.vst3"),
                                           item(vst3 + "/Ombrel/Delay.vst3", "Nimbus"),
                                           item(components + "/Delay.component"),
                                       });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OM_ITEM 0 ERROR Path is not an approved Ombrel component\n"
                     "OM_ITEM 1 OK\n"
                     "OM_ITEM 2 ERROR Path is not an approved Ombrel component\n"
                     "OM_ITEM 3 OK\n");
    // Refusing an item writes nothing to standard error.
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(box.exists(vst3 + "/Ombrel/Verb.vst3"));
    EXPECT_FALSE(box.exists(components + "/Delay.component"));
    EXPECT_TRUE(box.exists(vst3 + "/Other.vst3/Contents/MacOS/binary"));
    EXPECT_TRUE(box.exists(vst3 + "/Ombrel/Delay.vst3/Contents/MacOS/binary"));
    // Removing a bundle leaves its parent install folder in place.
    EXPECT_TRUE(box.exists(vst3 + "/Ombrel"));
}

// Eleven items make the last index 10, which must come out as plain decimal.
TEST_F(Program, ElevenRefusedItemsAreNumberedInPlainDecimal)
{
    requireSandbox();
    std::vector<Arguments> items(11, Arguments{"/Applications/Nope.app", "1", "2", "nimbus"});
    const RunResult r = runPlan("501", items);
    EXPECT_EQ(r.status, 0);
    std::string expected;
    for (int k = 0; k < 11; ++k)
        expected += "OM_ITEM " + std::to_string(k) + " ERROR Path is not an approved Ombrel component\n";
    EXPECT_EQ(r.out, expected);
}

// Forged device or inode numbers and links, both as the named bundle and as an install folder, are
// each refused, and no item removes anything.
TEST_F(Program, LinksAndChangedNumbersAreNeverFollowed)
{
    requireSandbox();
    bundle(vst3 + "/Ombrel/Verb.vst3");
    // An approved name that is a link to a folder outside every install folder.
    box.symlink(vst3 + "/Ombrel/Delay.vst3", "/canary");
    // An install folder that is itself a link to a real bundle elsewhere.
    bundle("/canary/elsewhere/Verb.component");
    // The empty Components folder from SetUp is replaced by a link, so the install folder itself
    // leads elsewhere.
    ASSERT_EQ(rmdir(box.host(components).c_str()), 0);
    box.symlink("/Library/Audio/Plug-Ins/Components", "/canary/elsewhere");
    Arguments wrongInode = item(vst3 + "/Ombrel/Verb.vst3");
    // Same path, inode one higher.
    wrongInode[2] = std::to_string(std::stoull(wrongInode[2]) + 1);
    // The right inode number on another device names another folder.
    Arguments wrongDevice = item(vst3 + "/Ombrel/Verb.vst3");
    wrongDevice[1] = std::to_string(std::stoull(wrongDevice[1]) + 1);
    // The real bundle's own numbers under a path that reaches it through the linked install
    // folder; opening that folder without following links fails with "Not a directory".
    Arguments throughLink = item("/canary/elsewhere/Verb.component");
    throughLink[0] = components + "/Verb.component";
    // The link's path paired with the numbers of its target folder.
    Arguments linkTarget = item("/canary");
    linkTarget[0] = vst3 + "/Ombrel/Delay.vst3";

    const RunResult r =
        runPlan("501", {item(vst3 + "/Ombrel/Delay.vst3"), wrongInode, throughLink, linkTarget, wrongDevice});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OM_ITEM 0 ERROR Component changed or is a link\n"
                     "OM_ITEM 1 ERROR Component changed or is a link\n"
                     "OM_ITEM 2 ERROR Cannot open directory without following links: Not a directory\n"
                     "OM_ITEM 3 ERROR Component changed or is a link\n"
                     "OM_ITEM 4 ERROR Component changed or is a link\n");
    // Neither the bundle with forged numbers nor the one behind the link was touched.
    EXPECT_TRUE(box.exists(vst3 + "/Ombrel/Verb.vst3/Contents/MacOS/binary"));
    EXPECT_TRUE(box.exists("/canary/elsewhere/Verb.component/Contents/MacOS/binary"));
}

// The second copy carries numbers of a folder that the first copy already removed, so it is
// reported as changed.
TEST_F(Program, TheSameBundleNamedTwiceIsRemovedOnce)
{
    requireSandbox();
    bundle("/Applications/Verb.app");
    const Arguments once = item("/Applications/Verb.app");
    const RunResult r = runPlan("501", {once, once});
    EXPECT_EQ(r.out, "OM_ITEM 0 OK\nOM_ITEM 1 ERROR Component changed before removal\n");
    EXPECT_FALSE(box.exists("/Applications/Verb.app"));
    EXPECT_TRUE(box.exists("/Applications"));
}

// A bind mount keeps the device id, yet the removal still detects the mount point inside the
// bundle, stops that item and goes on to the next.
TEST_F(Program, AFailureHalfWayStopsThatItemOnlyAndLeavesTheMountedCanary)
{
    requireSandbox();
    bundle(vst3 + "/Ombrel/Verb.vst3");
    bundle(vst3 + "/Ombrel/Delay.vst3");
    // The canary folder bound into the first bundle: same file system, same device id.
    box.dir(vst3 + "/Ombrel/Verb.vst3/Contents/Mounted");
    box.bind("/canary", vst3 + "/Ombrel/Verb.vst3/Contents/Mounted");
    const RunResult r = runPlan("501", {item(vst3 + "/Ombrel/Verb.vst3"), item(vst3 + "/Ombrel/Delay.vst3")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OM_ITEM 0 ERROR Component contains a different mounted volume\nOM_ITEM 1 OK\n");
    // The mount point inside the refused bundle is still there.
    EXPECT_TRUE(box.exists(vst3 + "/Ombrel/Verb.vst3/Contents/Mounted"));
    EXPECT_FALSE(box.exists(vst3 + "/Ombrel/Delay.vst3"));
}

// A bind mount and a tmpfs each sit exactly on a bundle's path; neither may be emptied, even
// though the plan numbers match.
TEST_F(Program, AVolumeMountedOnTheBundlesOwnPathIsNeverEmptied)
{
    requireSandbox();
    const std::string bound = vst3 + "/Ombrel/Verb.vst3";
    const std::string mounted = vst3 + "/Ombrel/Delay.vst3";
    box.dir(bound).dir(mounted).file("/canary/volume/keep", "keep");
    box.bind("/canary/volume", bound);  // same file system, so the same device id
    box.tmpfs(mounted);
    // The file is written after the tmpfs is mounted, so it lives only on that tmpfs.
    box.setup("echo keep > '" + mounted + "/keep'");
    // The caller's stat sees each mount's root, so both items pass the plan match.
    const RunResult r = box.run({"/bin/bash", "-c",
                                 "set -e; a=($(stat -c '%d %i' \"$1\")); b=($(stat -c '%d %i' \"$2\"));"
                                 "\"$3\" --catalog \"$4\" 501 \"$1\" ${a[0]} ${a[1]} nimbus \"$2\" ${b[0]} ${b[1]} nimbus;"
                                 "cat \"$2/keep\"",
                                 "run", bound, mounted, helper, catalog});
    // "$0" is "run", so "$1" through "$4" are the two bundles, the helper and the catalog; the
    // final cat shows that the tmpfs still holds its file.
    EXPECT_EQ(r.out, "OM_ITEM 0 ERROR Component contains a different mounted volume\n"
                     "OM_ITEM 1 ERROR Component contains a different mounted volume\n"
                     "keep\n") << r.err;
    EXPECT_EQ(box.read("/canary/volume/keep"), "keep");
}

// Approvals that the catalog's component lists do not give: the support folder, the per-user
// support folder and a fixed application name. An unknown product on another application name is
// refused.
TEST_F(Program, FixedRules)
{
    requireSandbox();
    bundle(support + "/Ombrel Overlay.app");
    bundle("/Users/alice" + support + "/OmbrelScanner.app");
    bundle("/Applications/TORVA Monitor.app");
    bundle("/Applications/TORVA Correct.app");
    const RunResult r = runPlan("501", {
                                           item(support + "/Ombrel Overlay.app", "torva-visualizer"),
                                           item("/Users/alice" + support + "/OmbrelScanner.app",
                                                "halvedrin-sondrell-rack"),
                                           item("/Applications/TORVA Monitor.app", "torva-visualizer"),
                                           item("/Applications/TORVA Correct.app", "live-glintrace"),
                                       });
    EXPECT_EQ(r.out, "OM_ITEM 0 OK\nOM_ITEM 1 OK\nOM_ITEM 2 OK\n"
                     "OM_ITEM 3 ERROR Path is not an approved Ombrel component\n");
    EXPECT_TRUE(box.exists("/Applications/TORVA Correct.app/Contents/Info.plist"));
    EXPECT_FALSE(box.exists("/Applications/TORVA Monitor.app"));
}

// Run as alice, the helper removes her own bundle, fails on root's file in root's folder, and
// empties but cannot unlink her bundle, whose parent Components folder stays root's.
TEST_F(Program, ANonRootRunRemovesOnlyWhatItsUserMay)
{
    requireSandbox();
    requireSuperUser();
    const std::string own = aliceVst3 + "/Halvedrin/Verb.vst3";
    bundle(own);
    bundle(vst3 + "/Delay.vst3");  // root's, in a root folder
    // alice's bundle in a folder that only root may change: emptied, but it stays.
    box.dir("/Users/alice/Library/Audio/Plug-Ins/Components/Verb.component/Contents");
    box.file("/Users/alice/Library/Audio/Plug-Ins/Components/Verb.component/Contents/x", "x");
    const std::string alicesComponent = "/Users/alice/Library/Audio/Plug-Ins/Components/Verb.component";
    // Every path down to and inside alice's bundles, but not her Components folder, so only that
    // folder stays root's.
    const Arguments alicesEntries = {"/Users/alice", "/Users/alice/Library", "/Users/alice/Library/Audio",
                                   "/Users/alice/Library/Audio/Plug-Ins", aliceVst3, aliceVst3 + "/Halvedrin", own,
                                   own + "/.hidden", own + "/Contents", own + "/Contents/Info.plist",
                                   own + "/Contents/MacOS", own + "/Contents/MacOS/binary", own + "/Contents/Presets",
                                   alicesComponent, alicesComponent + "/Contents", alicesComponent + "/Contents/x"};
    for (const auto& path : alicesEntries)
        box.chown(path, 501, 501);

    const RunResult r =
        runPlan("501",
                {item(own), item(vst3 + "/Delay.vst3"),
                 item("/Users/alice/Library/Audio/Plug-Ins/Components/Verb.component")},
                501);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OM_ITEM 0 OK\n"
                     "OM_ITEM 1 ERROR Cannot remove component file\n"
                     "OM_ITEM 2 ERROR Cannot remove component bundle\n");
    EXPECT_FALSE(box.exists(own));
    EXPECT_TRUE(box.exists(vst3 + "/Delay.vst3"));
    EXPECT_TRUE(box.exists("/Users/alice/Library/Audio/Plug-Ins/Components/Verb.component"));
    EXPECT_FALSE(box.exists("/Users/alice/Library/Audio/Plug-Ins/Components/Verb.component/Contents"));
}

TEST_F(Program, HomeFolderTextsThatCannotBeOpenedSafely)
{
    requireSandbox();
    // Records whose home text is relative or holds "//": the per-user candidates then
    // name folders that the walk from the root refuses before anything is opened.
    box.user("carol", 503, "Users/carol").user("dave", 504, "/Users//dave");
    // The relative home makes the candidate folders relative, and that is refused before anything
    // is opened.
    const RunResult carol = runPlan("503", {{"Users/carol" + vst3 + "/Verb.vst3", "1", "2", "nimbus"}});
    EXPECT_EQ(carol.out, "OM_ITEM 0 ERROR Absolute directory required\n");
    // The doubled slash makes the candidate path invalid before anything is opened.
    const RunResult dave = runPlan("504", {{"/Users//dave" + vst3 + "/Verb.vst3", "1", "2", "nimbus"}});
    EXPECT_EQ(dave.out, "OM_ITEM 0 ERROR Invalid directory path\n");
}

TEST_F(Program, FailedWritesChangeNeitherTheWorkNorTheStatus)
{
    requireSandbox();
    bundle("/Applications/Verb.app");
    bundle("/Applications/Delay.app");
    const Arguments verb = item("/Applications/Verb.app");
    const Arguments delay = item("/Applications/Delay.app");
    // Standard output closed outright, then a pipe whose reader is already gone.
    Arguments closed = {"/bin/bash", "-c", "\"$@\" >&- 2>&-; echo \"status $?\"", "run", helper,
                        "--catalog", catalog, "501"};
    closed.insert(closed.end(), verb.begin(), verb.end());
    const RunResult first = box.run(closed);
    EXPECT_EQ(first.out, "status 0\n");
    EXPECT_FALSE(box.exists("/Applications/Verb.app"));

    // The sleep lets "true" exit first, so the helper writes into a pipe with no reader; pipefail
    // makes $? the helper's status rather than that of "true".
    Arguments broken = {"/bin/bash", "-c", "set -o pipefail; { sleep 0.2; \"$@\"; } | true; echo \"status $?\"",
                        "run", helper, "--catalog", catalog, "501"};
    broken.insert(broken.end(), delay.begin(), delay.end());
    const RunResult second = box.run(broken);
    // A failed write changes neither the exit status nor the removal.
    EXPECT_EQ(second.out, "status 0\n");
    EXPECT_FALSE(box.exists("/Applications/Delay.app"));
}

}  // namespace
