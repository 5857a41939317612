// Splitting plan items and reading their numbers.
#include "plan.h"

#include <gtest/gtest.h>

namespace {

// Only the last slash splits: "a//b" keeps "a/" as its parent, "/a/./../b" is not normalized, a
// path with no slash becomes its own parent and name, a trailing slash leaves an empty name, and a
// leading single slash leaves an empty parent.
TEST(PlanSplit, AtTheLastSlashOnly)
{
    const struct {
        const char* path;
        const char* parent;
        const char* name;
    } cases[] = {
        {"/Library/Audio/Plug-Ins/VST3/Example.vst3", "/Library/Audio/Plug-Ins/VST3", "Example.vst3"},
        {"Example.vst3", "Example.vst3", "Example.vst3"},
        {"/Applications/Example.app/", "/Applications/Example.app", ""},
        {"/Example.app", "", "Example.app"},
        {"/", "", ""},
        {"", "", ""},
        {"a//b", "a/", "b"},
        {"/a/./../b", "/a/./..", "b"},
    };
    // Each case starts from a fresh Item, so whatever splitPath fills comes from that case's path
    // alone.
    for (const auto& c : cases) {
        Item item;
        item.path = c.path;
        splitPath(item);
        EXPECT_EQ(item.parent, c.parent) << c.path;
        EXPECT_EQ(item.name, c.name) << c.path;
    }
}

TEST(PlanNumbers, RefusedItemsKeepTheirPlaceAndNumbersFollowStrtoull)
{
    // Nothing is approved with an empty catalog, so nothing on disk is looked at.
    const char* arguments[] = {
        "/Applications/A.app", "12abc", "-1",  "p ",
        "/Applications/B.app", "abc",   "",    "p",
        "/Applications/C.app", "123456789012345678901234567890", " +7", "P",
    };
    // Twelve arguments make three items of four: path, device, inode, product.
    const auto plan = parsePlan(const_cast<char* const*>(arguments), 12);
    ASSERT_EQ(plan.size(), 3u);
    // "12abc" stops at the first non-digit, giving 12, and "-1" wraps to UINT64_MAX.
    EXPECT_EQ(plan[0].device, 12u);
    EXPECT_EQ(plan[0].inode, UINT64_MAX);
    // The product is kept as written, trailing blank included.
    EXPECT_EQ(plan[0].product, "p ");
    // Text with no digits, and the empty text, both read as 0.
    EXPECT_EQ(plan[1].device, 0u);
    EXPECT_EQ(plan[1].inode, 0u);
    // A number too large to fit saturates at UINT64_MAX; leading blanks and a plus sign are
    // skipped, so " +7" gives 7.
    EXPECT_EQ(plan[2].device, UINT64_MAX);
    EXPECT_EQ(plan[2].inode, 7u);
    for (const auto& item : plan)
        EXPECT_EQ(item.error, "Path is not an approved Ombrel component");
    EXPECT_EQ(plan[2].path, "/Applications/C.app");
}

}  // namespace
