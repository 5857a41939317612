// Plan and user: Item, the target user's home folder, resolveUser and parsePlan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Item {
    std::string path;     // the bundle path, exactly as given
    std::string name;     // after the last "/"
    std::string parent;   // before the last "/"
    std::string product;  // the product id, exactly as given
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string error;    // empty, or the item's first failure
};

// The target user's home folder, exactly as the user database stores it.
extern std::string homeDirectory;

// Validates the user id text and sets homeDirectory; throws std::runtime_error.
void resolveUser(const char* userId);

// Builds one Item per group of four arguments (path, device, inode, product), has it
// approved and, when approved, checked on disk. Refusals and failed checks become the
// item's error; only a failure of the standard library escapes.
std::vector<Item> parsePlan(char* const* arguments, int count);

// The split of a bundle path at its last "/"; with no "/" both are the whole path.
void splitPath(Item& item);
