// Benchmark driver: builds a bundle tree of many small files, or removes one through removeItem.
//
//   ombrel_bench_removal make BUNDLE FILES FOLDERS   FILES small files spread over FOLDERS
//                                                    subfolders of the new folder BUNDLE
//   ombrel_bench_removal remove BUNDLE               the program's own removal of BUNDLE:
//                                                    the plan-time check, then removeItem
//
// The bundle is named by its absolute path, split into parent and name as a plan item
// would be, and carries the device and inode it has now, as a caller would pass them.
// Timing is left to the caller (bench/run.sh), which times `rm -rf` the same way.
#include "bundle_removal.h"
#include "plan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(const std::string& what)
{
    std::fprintf(stderr, "ombrel_bench_removal: %s\n", what.c_str());
    return 1;
}

int makeTree(const std::string& bundle, long files, long folders)
{
    if (files < 0 || folders < 1)
        return fail("FILES must be 0 or more and FOLDERS 1 or more");
    if (mkdir(bundle.c_str(), 0755) != 0)
        return fail("cannot make " + bundle + ": " + std::strerror(errno));
    // A hundred bytes each, so every file owns a data block as an installed one would.
    const std::string content(100, 'x');
    for (long folder = 0; folder < folders; ++folder) {
        const std::string sub = bundle + "/folder" + std::to_string(folder);
        if (mkdir(sub.c_str(), 0755) != 0)
            return fail("cannot make " + sub + ": " + std::strerror(errno));
        const long first = files * folder / folders;
        const long last = files * (folder + 1) / folders;
        for (long file = first; file < last; ++file) {
            const std::string path = sub + "/file" + std::to_string(file) + ".dat";
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                return fail("cannot make " + path + ": " + std::strerror(errno));
            const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
            close(fd);
            if (!written)
                return fail("cannot write " + path);
        }
    }
    return 0;
}

int removeTree(const std::string& bundle)
{
    if (bundle.empty() || bundle[0] != '/')
        return fail("BUNDLE must be an absolute path");
    struct stat status {};
    if (lstat(bundle.c_str(), &status) != 0)
        return fail("cannot find " + bundle + ": " + std::strerror(errno));
    Item item;
    item.path = bundle;
    splitPath(item);
    item.device = static_cast<std::uint64_t>(status.st_dev);
    item.inode = static_cast<std::uint64_t>(status.st_ino);
    isUnchanged(item);
    if (item.error.empty())
        removeItem(item);
    if (!item.error.empty())
        return fail(bundle + ": " + item.error);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "make") == 0)
        return makeTree(argv[2], std::strtol(argv[3], nullptr, 10), std::strtol(argv[4], nullptr, 10));
    if (argc == 3 && std::strcmp(argv[1], "remove") == 0)
        return removeTree(argv[2]);
    return fail("usage: make BUNDLE FILES FOLDERS | remove BUNDLE");
}
