// End-to-end fixtures: a sample bundle laid out in a sandbox, and a plan item naming it.
#pragma once

#include "sandbox.h"

#include <string>
#include <vector>

// A bundle with nested contents, a dot name and a link out of it to the canary folder.
inline void sampleBundle(Sandbox& box, const std::string& path)
{
    box.dir(path + "/Contents/MacOS")
        .file(path + "/Contents/Info.plist", "plist")
        .file(path + "/Contents/MacOS/binary", "binary")
        .file(path + "/.hidden", "dot")
        .symlink(path + "/Contents/Presets", "/canary");
}

// The four arguments of one plan item, with device and inode as a caller's lstat gives them.
inline std::vector<std::string> planItem(const Sandbox& box, const std::string& path,
                                         const std::string& product = "nimbus")
{
    const Identity id = box.identity(path);
    return {path, id.device, id.inode, product};
}

// The test-key build of the program on `catalog` for user 501 and the one plan item `item`.
inline std::vector<std::string> helperRun(const std::string& catalog, const std::vector<std::string>& item)
{
    std::vector<std::string> argv = {OMBREL_TEST_HELPER, "--catalog", catalog, "501"};
    argv.insert(argv.end(), item.begin(), item.end());
    return argv;
}
