// Plan and user: Item, the target user's home folder, resolveUser and parsePlan.
#include "plan.h"

#include "approval.h"
#include "bundle_removal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

std::string homeDirectory;

void resolveUser(const char* userId)
{
    // strtoul takes a minus sign and negates modulo 2^64, so "-18446744073709551115"
    // would come out as 501: a text with a minus sign never names a user.
    if (std::strchr(userId, '-') != nullptr)
        throw std::runtime_error("Invalid user");
    char* end = nullptr;
    const unsigned long value = std::strtoul(userId, &end, 10);
    // uid_t is 32 bits: a larger number (more digits, overflow) would be narrowed to
    // some other user than the caller wrote, so it is refused.
    if (*end != '\0' || value == 0 || value > UINT32_MAX)
        throw std::runtime_error("Invalid user");

    const uid_t uid = static_cast<uid_t>(value);
    // getpwuid's static record is safe here: the program runs one thread and copies the
    // home folder out before any other user lookup.
    // cppcheck-suppress getpwuidCalled
    const passwd* record = getpwuid(uid);
    // A record without a home folder cannot give the per-user install folders; treat it
    // like a missing user rather than guess a folder.
    if (record == nullptr || record->pw_dir == nullptr)
        throw std::runtime_error("Unknown user");
    const uid_t effective = geteuid();
    if (effective != 0 && effective != uid)
        throw std::runtime_error("User mismatch");
    homeDirectory = record->pw_dir;
}

void splitPath(Item& item)
{
    const auto slash = item.path.rfind('/');
    if (slash == std::string::npos) {
        item.parent = item.path;
        item.name = item.path;
        return;
    }
    item.parent = item.path.substr(0, slash);
    item.name = item.path.substr(slash + 1);
}

std::vector<Item> parsePlan(char* const* arguments, int count)
{
    std::vector<Item> plan;
    for (int k = 0; k + 3 < count; k += 4) {
        Item item;
        item.path = arguments[k];
        splitPath(item);
        item.product = arguments[k + 3];
        // A malformed number is not an error here: it simply never matches the bundle.
        item.device = std::strtoull(arguments[k + 1], nullptr, 10);
        item.inode = std::strtoull(arguments[k + 2], nullptr, 10);
        if (isApproved(item, homeDirectory))
            isUnchanged(item);
        else
            item.error = "Path is not an approved Ombrel component";
        plan.push_back(item);
    }
    return plan;
}
