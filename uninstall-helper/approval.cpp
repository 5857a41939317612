// Approval: install folders, catalog components and the fixed rules that let an item be removed.
#include "approval.h"

#include "catalog_payload.h"

#include <span>
#include <string_view>

namespace {

// Pairs a folder with the only extension an item in it may carry; isInInstallRoot checks the
// name's extension before it looks at the folder.
struct InstallRoot {
    std::string_view folder;
    std::string_view extension;
};

const InstallRoot installRoots[] = {
    {"/Library/Audio/Plug-Ins/VST3", ".vst3"},
    {"/Library/Audio/Plug-Ins/Components", ".component"},
    {"/Library/Application Support/Avid/Audio/Plug-Ins", ".aaxplugin"},
    {"/Applications", ".app"},
};

// The empty entry lets an item sit directly in a root folder, and each other entry adds exactly
// one subfolder, so nothing deeper than that one level matches.
const std::string_view makerFolders[] = {"", "/Ombrel", "/Ombrel Audio", "/Halvedrin"};

// Tried after a catalog component's name in isApproved; the extension need not suit the folder,
// because location is judged on its own by isInInstallRoot.
const std::string_view componentExtensions[] = {".vst3", ".component", ".aaxplugin", ".app"};

const std::string_view supportFolder = "/Library/Application Support/Ombrel Audio";

// Names and products here compare byte for byte with case kept, unlike catalog component names,
// which are matched with ASCII case folded.
struct FixedComponentRule {
    std::span<const std::string_view> names;
    std::string_view folder;
    bool alsoUnderHome;  // the same folder under the user's home counts too
    std::span<const std::string_view> products;
};

const std::string_view overlayNames[] = {"Ombrel Overlay.app"};
const std::string_view overlayProducts[] = {"torva-visualizer", "quintaves-pro", "live-glintrace"};
const std::string_view scannerNames[] = {"OmbrelScanner.app"};
const std::string_view scannerProducts[] = {"halvedrin-sondrell-rack"};
const std::string_view monitorNames[] = {"TORVA Monitor.app", "TORVA Correct.app"};
const std::string_view monitorProducts[] = {"torva-visualizer"};

// Consulted before the catalog components, and a match approves the item whether or not it lies in
// an install root.
const FixedComponentRule fixedComponentRules[] = {
    {overlayNames, supportFolder, false, overlayProducts},
    {scannerNames, supportFolder, true, scannerProducts},
    {monitorNames, "/Applications", false, monitorProducts},
};

// Folds only A-Z, whatever the locale, and compares every byte, a zero byte included:
// a catalog name may hold U+0000, and strcasecmp would stop there.
bool equalBytesIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::string_view::size_type i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The name must be strictly longer, so a bare ".vst3" with no stem is refused, while "Tool.VST3"
// matches ".vst3".
bool endsWithExtension(std::string_view name, std::string_view extension)
{
    return name.size() > extension.size() &&
           equalBytesIgnoringAsciiCase(name.substr(name.size() - extension.size()), extension);
}

// True when text is exactly a + b + c, byte for byte.
bool isJoined(std::string_view text, std::string_view a, std::string_view b, std::string_view c = {})
{
    // Each piece is compared at its own offset and the total length must agree. For example, a
    // parent of home followed by the folder and then "/x" fails when c is empty, because the sizes
    // differ.
    return text.size() == a.size() + b.size() + c.size() && text.substr(0, a.size()) == a &&
           text.substr(a.size(), b.size()) == b && text.substr(a.size() + b.size()) == c;
}

// The whole name must be the component followed by the extension, both with case folded: component
// "Foo" with ".app" accepts "foo.APP" but not "Foo 2.app".
bool isNamedComponent(std::string_view name, std::string_view component, std::string_view extension)
{
    return name.size() == component.size() + extension.size() &&
           equalBytesIgnoringAsciiCase(name.substr(0, component.size()), component) &&
           equalBytesIgnoringAsciiCase(name.substr(component.size()), extension);
}

bool contains(std::span<const std::string_view> texts, std::string_view text)
{
    for (const auto candidate : texts)
        if (candidate == text)
            return true;
    return false;
}

// The item's name and product must both be listed in the same rule; after that, only an exact
// parent folder decides.
bool fixedRuleApplies(const Item& item, const std::string& home)
{
    for (const auto& rule : fixedComponentRules) {
        if (!contains(rule.names, item.name) || !contains(rule.products, item.product))
            continue;
        if (item.parent == rule.folder || (rule.alsoUnderHome && isJoined(item.parent, home, rule.folder)))
            return true;
    }
    return false;
}

}  // namespace

// Every root and maker pair is tried without stopping early. The result is true when a root's
// extension ends the name and the parent is root plus maker, or home plus root plus maker.
bool isInInstallRoot(const std::string& name, const std::string& parent, const std::string& home)
{
    bool located = false;
    for (const auto& root : installRoots) {
        if (!endsWithExtension(name, root.extension))
            continue;
        for (const auto maker : makerFolders) {
            if (isJoined(parent, root.folder, maker) || isJoined(parent, home, root.folder, maker))
                located = true;
        }
    }
    return located;
}

// An unknown product is refused before any rule is tried. A fixed rule then approves regardless of
// location. Otherwise the first component and extension pair that names the item returns its
// location, and a name matching none is refused.
bool isApproved(const Item& item, const std::string& home)
{
    const bool located = isInInstallRoot(item.name, item.parent, home);
    // Ids and names are valid UTF-8 by construction, so an argument that is not valid
    // UTF-8 can never equal one byte for byte: it finds nothing, as it must.
    const auto product = catalogComponents.find(item.product);
    if (product == catalogComponents.end())
        return false;
    if (fixedRuleApplies(item, home))
        return true;
    for (const auto& component : product->second)
        for (const auto extension : componentExtensions)
            if (isNamedComponent(item.name, component, extension))
                return located;
    return false;
}
