// README: every text the program can print is in the README's table of messages, so a user who meets one can look it up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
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

// Every text the program's code hands to std::runtime_error or stores as an item's
// error, and every std::string("...") that starts a message a system error text ends.
std::set<Message> programMessages()
{
    static const std::regex whole(R"re((?:runtime_error\(|\.error\s*=)\s*"((?:[^"\\]|\\.)*)")re");
    static const std::regex start(R"re(std::string\(\s*"((?:[^"\\]|\\.)*)")re");
    std::set<Message> messages;
    for (const auto& entry : fs::directory_iterator(fs::path(OMBREL_SOURCE_DIR) / "uninstall-helper")) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".h")
            continue;
        const std::string code = readText(entry.path());
        for (std::sregex_iterator it(code.begin(), code.end(), whole), end; it != end; ++it)
            messages.insert({(*it)[1].str(), false});
        for (std::sregex_iterator it(code.begin(), code.end(), start), end; it != end; ++it)
            messages.insert({(*it)[1].str(), true});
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
