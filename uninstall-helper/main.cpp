// Entry and report: the order of a run, the report lines and the fatal line.
#include "bundle_removal.h"
#include "catalog_file.h"
#include "plan.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

void itemReport(std::size_t number, const Item& item)
{
    if (item.error.empty())
        std::printf("OM_ITEM %zu OK\n", number);
    else
        std::printf("OM_ITEM %zu ERROR %s\n", number, item.error.c_str());
}

void fatalReport(const char* text)
{
    // The exit status already reports the failure; a line that cannot be written has
    // nowhere else to go.
    (void)std::fprintf(stderr, "Uninstall helper: %s\n", text);
}

int run(int argc, char** argv)
{
    if (argc < 4 || std::strcmp(argv[1], "--catalog") != 0)
        throw std::runtime_error("Signed software catalog is required");
    loadCatalog(argv[2]);
    // The count is tested only once the catalog is known good, and before the user.
    if (argc < 8 || argc % 4 != 0)
        throw std::runtime_error("Invalid uninstall plan");
    resolveUser(argv[3]);
    std::vector<Item> plan = parsePlan(argv + 4, argc - 4);
    for (std::size_t number = 0; number < plan.size(); ++number) {
        if (plan[number].error.empty())
            removeItem(plan[number]);
        itemReport(number, plan[number]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // A privileged helper lets no variable of its caller steer the libraries it calls, the
    // way privileged launch helpers start from a clean environment: OpenSSL, simdjson and
    // the user lookup's modules each read their own. glibc's clearenv only drops the list
    // and cannot fail.
    (void)clearenv();
    // A reader that went away must not end the run half-way: a failed write changes
    // nothing, the remaining items are still worked through and the status stays 0.
    // SIG_ERR comes back only for a signal number that does not exist.
    (void)std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        fatalReport(failure.what());
        return 1;
    }
}
