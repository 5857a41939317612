// End-to-end: an ordinary removal on each kind of file system the install folders may live on.
#include "catalog_signing.h"
#include "program_fixture.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>

namespace {

const std::string helper = OMBREL_TEST_HELPER;
const std::string catalog = "/catalog/catalog.json";
const std::string verb = "/Library/Audio/Plug-Ins/VST3/Ombrel/Verb.vst3";
const char* const payload = R"({"schemaVersion":1,"products":[{"id":"nimbus","components":["Verb"]}]})";

// The removal asks each emptied folder, through its own descriptor, whether it is gone,
// and reports an error when it is not. A file system that answered otherwise would turn
// every good removal into an error. Checked on the host's own file system (ext4 on the
// build machines), a tmpfs, and an overlay whose bundle comes from its lower layer, as
// in a container image, where a removed folder's link count is not 0. Device and inode
// are read inside the same run, since every run mounts the tmpfs and overlay afresh.
TEST(FileSystems, AnOrdinaryRemovalReportsOkOnEach)
{
    requireSandbox();
    const std::string lower = "/Layers/lower" + verb.substr(std::string("/Library").size());
    const struct {
        const char* what;
        std::function<void(Sandbox&)> prepare;
    } cases[] = {
        {"host file system", [](Sandbox& box) { sampleBundle(box, verb); }},
        {"tmpfs",
         [](Sandbox& box) {
             box.tmpfs("/Library").setup("mkdir -p '" + verb + "/Contents/MacOS' && echo x > '" + verb +
                                         "/Contents/MacOS/binary' && ln -s /canary '" + verb + "/Contents/Presets'");
         }},
        {"overlay, bundle in the lower layer",
         [&lower](Sandbox& box) {
             sampleBundle(box, lower);
             box.dir("/Layers/upper").dir("/Layers/work").dir("/Library");
             // Mounted in a user namespace of its own (a run without the real super-user),
             // an overlay cannot write its trusted.* marks, and emptying a folder of the
             // lower layer fails; userxattr keeps them in user.* attributes instead.
             const std::string own = geteuid() == 0 ? "" : "userxattr,";
             box.setup("mount -t overlay overlay -o " + own + "lowerdir=/Layers/lower,upperdir=/Layers/upper,"
                       "workdir=/Layers/work /Library");
         }},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.user("alice", 501, "/Users/alice").file(catalog, signedCatalog(payload)).file("/canary/keep.txt", "keep");
        c.prepare(box);
        const RunResult r = box.run({"/bin/sh", "-c",
                                     "set -e; set -- $(stat -c '%d %i' \"$0\"); " + helper + " --catalog " + catalog +
                                         " 501 \"$0\" \"$1\" \"$2\" nimbus; test -e \"$0\" || echo gone",
                                     verb});
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, "OM_ITEM 0 OK\ngone\n") << c.what << "\n" << r.err;
        EXPECT_EQ(box.read("/canary/keep.txt"), "keep") << c.what;
    }
}

}  // namespace
