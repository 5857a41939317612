// Approval of plan items by install folder, catalog component and fixed rule.
#include "approval.h"
#include "catalog_payload.h"
#include "plan.h"

#include <gtest/gtest.h>

namespace {

// Home folder that isApproved gets unless a case passes another one; each install root is accepted
// both as written and with this text put in front of it.
const std::string home = "/Users/alice";

// Each test starts from the catalog that SetUp puts in the shared catalogComponents map, and ends
// with that map empty, so no test sees another test's catalog.
class Approval : public ::testing::Test {
protected:
    void SetUp() override
    {
        // p1 gathers the name traps: letter case, a five-byte name with a NUL inside, multi-byte
        // UTF-8, and "`" and "{". Those two differ from "@" and "[" only in the 0x20 bit that A-Z
        // folding adds, so folding every byte would wrongly match them. "empty" has no components,
        // so it approves no plug-in file.
        catalogComponents = {
            {"p1", {"foo", "Bar", std::string("Nul\0x", 5), "caf\xC3\xA9", "`", "{", "\xE3\x81\x82"}},
            {"torva-visualizer", {}},
            {"quintaves-pro", {"x"}},
            {"halvedrin-sondrell-rack", {}},
            {"empty", {}},
        };
    }
    void TearDown() override { catalogComponents.clear(); }

    // Builds an Item with only path and product set, and runs splitPath on it before isApproved
    // judges it.
    static bool approved(const std::string& path, const std::string& product, const std::string& homeFolder = home)
    {
        Item item;
        item.path = path;
        item.product = product;
        splitPath(item);
        return isApproved(item, homeFolder);
    }
};

// Four roots, each bare and under home, each with four folder choices, give 32 folders. Each
// folder approves its own extension and refuses the other three: 32 approvals and 96 refusals. The
// empty maker text puts the file directly in the root.
TEST_F(Approval, EveryCandidateFolderOfEveryExtension)
{
    const std::pair<std::string, std::string> roots[] = {
        {"/Library/Audio/Plug-Ins/VST3", ".vst3"},
        {"/Library/Audio/Plug-Ins/Components", ".component"},
        {"/Library/Application Support/Avid/Audio/Plug-Ins", ".aaxplugin"},
        {"/Applications", ".app"},
    };
    for (const auto& [root, extension] : roots)
        for (const std::string& base : {root, home + root})
            for (const char* maker : {"", "/Ombrel", "/Ombrel Audio", "/Halvedrin"}) {
                const std::string folder = base + maker;
                EXPECT_TRUE(approved(folder + "/Foo" + extension, "p1")) << folder << extension;
                // The extension alone chooses the root: the same folder refuses the others.
                for (const auto& [otherRoot, otherExtension] : roots) {
                    if (otherExtension != extension) {
                        EXPECT_FALSE(approved(folder + "/Foo" + otherExtension, "p1")) << folder << otherExtension;
                    }
                }
            }
}

TEST_F(Approval, NameAndFolderRules)
{
    // A name passes when its stem equals a component after A-Z folding, and the extension is
    // folded too. Folders, the product id and the single level below the root must match exactly.
    // "Food.vst3" and "Foo.vst3.vst3" fail because "Food" and "Foo.vst3" are not components;
    // "Nul.vst3" fails because that component has five bytes. Another home than the one given is
    // no root.
    const struct {
        const char* path;
        const char* product;
        bool approved;
    } cases[] = {
        {"/Library/Audio/Plug-Ins/VST3/Ombrel/Foo.VST3", "p1", true},
        {"/Library/Audio/Plug-Ins/VST3/Ombrel/FOO.vst3", "p1", true},
        {"/Library/Audio/Plug-Ins/VST3/Ombrel/bar.Vst3", "p1", true},
        {"/Library/Audio/Plug-Ins/VST3/ombrel/Foo.vst3", "p1", false},
        {"/library/audio/plug-ins/vst3/Ombrel/Foo.vst3", "p1", false},
        {"/Library/Audio/Plug-Ins/VST3/Ombrel//Foo.vst3", "p1", false},
        {"/Library/Audio/Plug-Ins/VST3/Sub/Ombrel/Foo.vst3", "p1", false},
        {"/Library/Audio/Plug-Ins/VST3/Ombrel/Sub/Foo.vst3", "p1", false},
        {"/Library/Audio/Plug-Ins/VST3/Foo.vst3/", "p1", false},
        {"/Applications/.app", "p1", false},
        {"/Applications/", "p1", false},
        {"Foo.vst3", "p1", false},
        {"/Library/Audio/Plug-Ins/VST3/Food.vst3", "p1", false},
        {"/Library/Audio/Plug-Ins/VST3/Foo.vst3.vst3", "p1", false},
        {"/Library/Audio/Plug-Ins/VST3/Nul.vst3", "p1", false},
        // Only A-Z fold: every other byte must be the catalog's own.
        {"/Library/Audio/Plug-Ins/VST3/CAF\xC3\xA9.vst3", "p1", true},
        {"/Library/Audio/Plug-Ins/VST3/Caf\xC3\x89.vst3", "p1", false},  // É is not é
        {"/Library/Audio/Plug-Ins/VST3/@.vst3", "p1", false},             // "@" is not "`"
        {"/Library/Audio/Plug-Ins/VST3/[.vst3", "p1", false},             // "[" is not "{"
        {"/Library/Audio/Plug-Ins/VST3/Nul x.vst3", "p1", false},         // a blank is not U+0000
        {"/Library/Audio/Plug-Ins/VST3/\xC3\x81\x82.vst3", "p1", false},  // 0xC3 is not 0xE3 (Latin-1 Ã, ã)
        {"/Library/Audio/Plug-Ins/VST3/Foo.vst3", "P1", false},
        {"/Library/Audio/Plug-Ins/VST3/Foo.vst3", "p1 ", false},
        {"/Library/Audio/Plug-Ins/VST3/Foo.vst3", "\xff", false},
        {"/Library/Audio/Plug-Ins/VST3/Foo.vst3", "unknown", false},
        {"/Applications/Foo.app", "empty", false},
        {"/Users/alice/Library/Audio/Plug-Ins/Components/Halvedrin/Bar.component", "p1", true},
        {"/Users/bob/Library/Audio/Plug-Ins/Components/Halvedrin/Bar.component", "p1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(approved(c.path, c.product), c.approved) << c.path << " / " << c.product;
}

TEST_F(Approval, FixedRulesNeedTheirExactTextsAndAProductInTheCatalog)
{
    const std::string support = "/Library/Application Support/Ombrel Audio";
    // Fixed rules take whole file names in exact folders, and only for certain ids. "p1" is
    // refused though it is in the catalog, and an id missing from the catalog is refused. An id
    // with no components still passes. Only the second support-folder application is also accepted
    // under home.
    const struct {
        std::string path;
        const char* product;
        bool approved;
    } cases[] = {
        {support + "/Ombrel Overlay.app", "quintaves-pro", true},
        {support + "/Ombrel Overlay.app", "torva-visualizer", true},
        {support + "/Ombrel Overlay.app", "live-glintrace", false},  // not in the catalog
        {support + "/Ombrel Overlay.app", "p1", false},
        {home + support + "/Ombrel Overlay.app", "quintaves-pro", false},
        {support + "/ombrel overlay.app", "quintaves-pro", false},
        {support + "/OmbrelScanner.app", "halvedrin-sondrell-rack", true},
        {home + support + "/OmbrelScanner.app", "halvedrin-sondrell-rack", true},
        {"/Users/bob" + support + "/OmbrelScanner.app", "halvedrin-sondrell-rack", false},
        {"/Applications/TORVA Monitor.app", "torva-visualizer", true},
        {"/Applications/TORVA Correct.app", "torva-visualizer", true},
        {"/Applications/Ombrel/TORVA Monitor.app", "torva-visualizer", false},
        {home + "/Applications/TORVA Monitor.app", "torva-visualizer", false},
        {"/Applications/TORVA Monitor.app", "quintaves-pro", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(approved(c.path, c.product), c.approved) << c.path << " / " << c.product;
}

// The home text is joined to a root as it stands. With a trailing slash, only the doubled slash
// matches; with an empty home, the system root is still accepted.
TEST_F(Approval, HomeFolderIsUsedExactlyAsStored)
{
    const std::string components = "/Library/Audio/Plug-Ins/Components/Bar.component";
    EXPECT_FALSE(approved("/Users/alice" + components, "p1", "/Users/alice/"));
    EXPECT_TRUE(approved("/Users/alice/" + components, "p1", "/Users/alice/"));
    EXPECT_TRUE(approved(components, "p1", ""));
    // With an empty home, a bare relative name still lies in no root.
    EXPECT_FALSE(isInInstallRoot("Bar.component", "/Users/alice/Library/Audio/Plug-Ins/Components", ""));
}

}  // namespace
