// README: every text the program can print is in the README's table of messages, so a user who meets one can look it up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The README from its "## Messages" heading to the next heading: a text mentioned
// anywhere else does not count as documented.
std::string messagesSection()
{
    const std::string readme = readText(fs::path(OMBREL_SOURCE_DIR) / "README.md");
    const auto start = readme.find("\n## Messages\n");
    if (start == std::string::npos)
        return {};
    const auto end = readme.find("\n## ", start + 1);
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct Message {
    std::string text;
    bool prefix;  // a system error text follows it
    bool operator<(const Message& other) const { return text < other.text; }
};

// The string literal that starts at `open` (its opening quote), up to the next quote
// that no backslash escapes; the program's messages hold no escape of their own.
std::string literalAt(const std::string& code, std::string::size_type open)
{
    std::string::size_type close = open + 1;
    while (close < code.size() && code[close] != '"')
        close += code[close] == '\\' ? 2 : 1;
    return code.substr(open + 1, close - open - 1);
}

// Every text the program's code hands to std::runtime_error or stores as an item's
// error, and every std::string("...") that starts a message a system error text ends.
// A plain search: the sanitizer build warns inside std::regex.
std::set<Message> programMessages()
{
    const struct {
        const char* before;  // what stands right before the literal's opening quote
        bool prefix;
    } kinds[] = {{"runtime_error(\"", false}, {".error = \"", false}, {"std::string(\"", true}};
    std::set<Message> messages;
    for (const auto& entry : fs::directory_iterator(fs::path(OMBREL_SOURCE_DIR) / "uninstall-helper")) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".h")
            continue;
        const std::string code = readText(entry.path());
        for (const auto& kind : kinds) {
            const std::string before = kind.before;
            for (auto at = code.find(before); at != std::string::npos; at = code.find(before, at + 1))
                messages.insert({literalAt(code, at + before.size() - 1), kind.prefix});
        }
    }
    return messages;
}

TEST(Readme, MessagesTableQuotesEveryTextOfTheProgram)
{
    const std::string section = messagesSection();
    ASSERT_FALSE(section.empty()) << "README.md has no \"## Messages\" section";
    const std::set<Message> messages = programMessages();
    // The program has well over 25 texts: fewer means the scan lost its way, and a scan
    // that found none would pass whatever the README says.
    ASSERT_GE(messages.size(), 25u);
    for (const Message& message : messages) {
        // A whole text stands alone in backquotes; a prefix is followed by "<error>".
        const std::string quoted = "`" + message.text + (message.prefix ? "<error>`" : "`");
        EXPECT_NE(section.find(quoted), std::string::npos)
            << "README.md's Messages table lacks " << quoted;
    }
}

}  // namespace
