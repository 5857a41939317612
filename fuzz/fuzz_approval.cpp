// Fuzz target: the plan split and the approval on arbitrary byte strings, against a reference model.
//
// The input is split at its first two zero bytes into the bundle path, the product id
// and the home folder (command-line arguments and a passwd home never hold a zero
// byte; pieces missing at the end are empty). The path goes through splitPath, and the
// item through isInInstallRoot and isApproved under a fixed catalogComponents. Each
// answer must equal a model written out plainly from the rules (every candidate folder
// built and compared whole, ASCII folding by hand), and an approved item must also
// satisfy the rules' consequences stated on their own: its product is a catalog key;
// its name is an extended name or a fixed rule's name; its folder is a candidate
// install folder or a fixed rule's folder.
#include "approval.h"
#include "catalog_payload.h"
#include "plan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

const std::vector<std::pair<std::string, std::string>> roots = {
    {"/Library/Audio/Plug-Ins/VST3", ".vst3"},
    {"/Library/Audio/Plug-Ins/Components", ".component"},
    {"/Library/Application Support/Avid/Audio/Plug-Ins", ".aaxplugin"},
    {"/Applications", ".app"},
};
const std::vector<std::string> makers = {"", "/Ombrel", "/Ombrel Audio", "/Halvedrin"};
const std::string support = "/Library/Application Support/Ombrel Audio";
const std::vector<std::string> fixedNames = {"Ombrel Overlay.app", "OmbrelScanner.app", "TORVA Monitor.app",
                                             "TORVA Correct.app"};

// Valid catalog content: the fixed rules' products, an empty list, an empty id, names
// with dots, blanks, non-ASCII letters (which must not fold) and an embedded U+0000,
// and one product that only differs from another in case.
const ComponentMap fixedCatalog = {
    {"torva-visualizer", {"TORVA Visualizer", "TORVA Monitor"}},
    {"quintaves-pro", {"Quintaves", "Quintaves.app"}},
    {"live-glintrace", {}},
    {"halvedrin-sondrell-rack", {"Sondrell Rack", "\xC3\x84rger"}},
    {"com.ombrel.drift", {"Drift", "Drift FX", "drift"}},
    {"Com.Ombrel.Drift", {"Other"}},
    {"", {"Nameless"}},
    {"zero", {std::string("a\0b", 3), "x"}},
};

std::string lower(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

bool endsWithIgnoringCase(const std::string& name, const std::string& extension)
{
    return name.size() > extension.size() && lower(name.substr(name.size() - extension.size())) == lower(extension);
}

std::vector<std::string> candidateFolders(const std::string& extension, const std::string& home)
{
    std::vector<std::string> folders;
    for (const auto& [root, rootExtension] : roots)
        if (rootExtension == extension)
            for (const auto& maker : makers) {
                folders.push_back(root + maker);
                folders.push_back(home + root + maker);
            }
    return folders;
}

bool modelLocated(const Item& item, const std::string& home)
{
    for (const auto& [root, extension] : roots) {
        if (!endsWithIgnoringCase(item.name, extension))
            continue;
        const auto folders = candidateFolders(extension, home);
        if (std::find(folders.begin(), folders.end(), item.parent) != folders.end())
            return true;
    }
    return false;
}

bool modelApproved(const Item& item, const std::string& home)
{
    const auto product = fixedCatalog.find(item.product);
    if (product == fixedCatalog.end())
        return false;
    const std::string& p = item.product;
    if (item.name == "Ombrel Overlay.app" && item.parent == support &&
        (p == "torva-visualizer" || p == "quintaves-pro" || p == "live-glintrace"))
        return true;
    if (item.name == "OmbrelScanner.app" && (item.parent == support || item.parent == home + support) &&
        p == "halvedrin-sondrell-rack")
        return true;
    if ((item.name == "TORVA Monitor.app" || item.name == "TORVA Correct.app") && item.parent == "/Applications" &&
        p == "torva-visualizer")
        return true;
    for (const auto& component : product->second)
        for (const auto& root : roots)
            if (lower(item.name) == lower(component + root.second))
                return modelLocated(item, home);
    return false;
}

void checkSplit(const Item& item)
{
    const auto slash = item.path.rfind('/');
    if (slash == std::string::npos) {
        if (item.parent != item.path || item.name != item.path)
            broken("a path without \"/\" did not give itself as parent and name");
        return;
    }
    if (item.parent + "/" + item.name != item.path || item.name.find('/') != std::string::npos)
        broken("the split is not the path cut at its last \"/\"");
}

// What any approval implies, each rule stated on its own.
void checkApprovedConsequences(const Item& item, const std::string& home)
{
    if (fixedCatalog.find(item.product) == fixedCatalog.end())
        broken("approved an item whose product is not a catalog key");
    const bool fixedName = std::find(fixedNames.begin(), fixedNames.end(), item.name) != fixedNames.end();
    bool extended = false;
    bool inCandidate = false;
    for (const auto& [root, extension] : roots) {
        if (!endsWithIgnoringCase(item.name, extension))
            continue;
        extended = true;
        const auto folders = candidateFolders(extension, home);
        inCandidate = inCandidate || std::find(folders.begin(), folders.end(), item.parent) != folders.end();
    }
    if (!extended && !fixedName)
        broken("approved a name with none of the four extensions and no fixed rule's name");
    const bool fixedFolder = item.parent == support || item.parent == home + support || item.parent == "/Applications";
    if (!inCandidate && !fixedFolder)
        broken("approved an item outside every candidate folder and every fixed rule's folder");
    if (!fixedName) {
        bool named = false;
        for (const auto& component : fixedCatalog.at(item.product))
            for (const auto& root : roots)
                named = named || lower(item.name) == lower(component + root.second);
        if (!named)
            broken("approved through the catalog a name that is no component name of its product");
    }
}

std::string_view nextPiece(std::string_view& rest)
{
    const auto zero = rest.find('\0');
    const std::string_view piece = rest.substr(0, zero);
    rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
    return piece;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    catalogComponents = fixedCatalog;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    Item item;
    item.path = nextPiece(rest);
    item.product = nextPiece(rest);
    const std::string home(nextPiece(rest));

    splitPath(item);
    checkSplit(item);

    if (isInInstallRoot(item.name, item.parent, home) != modelLocated(item, home))
        broken("isInInstallRoot differs from the model");
    const bool approved = isApproved(item, home);
    if (approved != modelApproved(item, home))
        broken(approved ? "approved an item the model refuses" : "refused an item the model approves");
    if (approved)
        checkApprovedConsequences(item, home);
    if (!item.error.empty())
        broken("the approval wrote into the item");
    return 0;
}
