// loadCatalog end to end on catalog files in a temporary folder: file, envelope,
// signature, payload rules, the component map and the catalog descriptor.
#include "base64.h"
#include "catalog_file.h"
#include "catalog_payload.h"
#include "catalog_public_key.h"
#include "catalog_signing.h"
#include "signature.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <simdjson.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Smallest well-formed schema-1 payload: one product with two components, which a good load turns
// into exactly that map.
const std::string validPayload =
    R"({"schemaVersion":1,"products":[{"id":"com.ombrel.drift","components":["Drift","Drift FX"]}]})";

// Put in place before every load, so that a failed load can be seen to leave the map as it was.
const ComponentMap untouched = {{"left over", {"from before"}}};

// Counts the process's open descriptors through /proc, so this needs Linux. The descriptor the
// listing itself holds is counted before and after a load alike, so only the difference matters.
std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::string repeated(std::string_view text, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

// `count` comma-separated copies of one JSON value.
std::string jsonList(std::string_view value, std::size_t count)
{
    // No comma follows the last copy, so jsonList("1", 3) gives 1,1,1 and a count of zero gives
    // the empty text.
    std::string list;
    for (std::size_t i = 0; i < count; ++i)
        list += (i ? "," : "") + std::string(value);
    return list;
}

// Wraps products text in a schema-1 payload; the empty text gives an empty products array.
std::string catalogWith(std::string_view productsJson)
{
    return R"({"schemaVersion":1,"products":[)" + std::string(productsJson) + "]}";
}

// One product "p" whose components array holds nameJson unchanged, so a case can put several
// values, or a value that is not a string, in it.
std::string productWithName(std::string_view nameJson)
{
    return catalogWith(R"({"id":"p","components":[)" + std::string(nameJson) + "]}");
}

// Each test gets its own folder from mkdtemp, which is removed with its contents afterwards, and
// each test leaves the shared catalogComponents map empty.
class Catalog : public ::testing::Test {
protected:
    fs::path folder;
    std::string catalogPath;

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "ombrel-catalog-XXXXXX").string();
        // mkdtemp replaces the X's in place, which needs the writable buffer that data() gives. If
        // no folder is made, the assertion ends SetUp and the test body does not run.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        catalogPath = (folder / "catalog.json").string();
    }

    void TearDown() override
    {
        catalogComponents.clear();
        fs::remove_all(folder);
    }

    // The failure text, or "" after success. Every load, failed or not, must leave the
    // process with the descriptors it had; a failed one must leave the map alone.
    std::string load(const std::string& path)
    {
        // The sentinel goes in first, so the check in the catch block can tell whether the failed
        // load touched the map.
        catalogComponents = untouched;
        const std::size_t before = openDescriptors();
        std::string error;
        // Only runtime_error counts as a refusal; any other exception leaves this helper and fails
        // the test. A load that returns leaves the text empty.
        try {
            loadCatalog(path.c_str());
        } catch (const std::runtime_error& e) {
            error = e.what();
            EXPECT_EQ(catalogComponents, untouched) << "a failed load changed the map";
        }
        EXPECT_EQ(openDescriptors(), before) << "descriptor left open by a load of " << path;
        return error;
    }

    std::string loadFile(std::string_view bytes)
    {
        writeFile(catalogPath, bytes);
        return load(catalogPath);
    }

    // signedCatalog signs the payload and wraps it in an envelope, so these cases pass the
    // envelope and signature checks and reach the payload rules.
    std::string loadPayload(std::string_view payload) { return loadFile(signedCatalog(payload)); }
};

// Both key texts the build can compile in must make the 3072-bit key the catalog
// signatures are checked with: the test key this binary trusts and the release key.
TEST(CatalogKey, BuiltInKeyTextsMakeA3072BitKey)
{
    // The release key is the first line of a file in the source tree; the test key is the one
    // compiled into this binary.
    std::ifstream releaseFile(OMBREL_SOURCE_DIR "/uninstall-helper/catalog-release-key.b64");
    std::string releaseKey;
    std::getline(releaseFile, releaseKey);
    for (const std::string_view text : {std::string_view(catalogPublicKey), std::string_view(releaseKey)}) {
        // 532 base64 characters are 133 groups of four, which is 399 bytes; one fill sign takes
        // one byte off, leaving 398 DER bytes.
        EXPECT_EQ(text.size(), 532u);
        const auto der = decodeBase64(text);
        ASSERT_TRUE(der) << text;
        EXPECT_EQ(der->size(), 398u);
        const PublicKey key = rsaPublicKey(*der);
        ASSERT_TRUE(key) << text;
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 3072);
    }
}

TEST(CatalogKey, RefusesBytesThatAreNotABarePkcs1Key)
{
    const auto der = decodeBase64(catalogPublicKey);
    ASSERT_TRUE(der);
    // One byte is added at the end of one copy and taken off the end of the other; both must be
    // refused, so the key must use its bytes exactly.
    std::vector<char> trailing = *der;
    trailing.push_back('\0');
    std::vector<char> truncated(der->begin(), der->end() - 1);
    EXPECT_FALSE(rsaPublicKey(trailing));
    EXPECT_FALSE(rsaPublicKey(truncated));
    EXPECT_FALSE(rsaPublicKey({}));
    // The X.509 SubjectPublicKeyInfo wrapping of the same key is not the built-in form.
    const PublicKey key = rsaPublicKey(*der);
    // i2d_PUBKEY allocates the buffer itself when given a null pointer and returns its length;
    // OPENSSL_free releases that buffer below.
    unsigned char* spki = nullptr;
    const int length = i2d_PUBKEY(key.get(), &spki);
    ASSERT_GT(length, 0);
    EXPECT_FALSE(rsaPublicKey(std::span(reinterpret_cast<const char*>(spki), static_cast<std::size_t>(length))));
    OPENSSL_free(spki);
}

TEST_F(Catalog, AcceptsAValidCatalog)
{
    EXPECT_EQ(loadPayload(validPayload), "");
    EXPECT_EQ(catalogComponents, (ComponentMap{{"com.ombrel.drift", {"Drift", "Drift FX"}}}));
}

TEST_F(Catalog, FileSizeIsBoundedBeforeReading)
{
    // Trailing blanks keep the JSON valid, so the first case is exactly 1048576 bytes and loads,
    // while one byte more is refused before any parsing. An empty file also fails at reading,
    // while "{" is read and fails as an envelope.
    const std::string valid = signedCatalog(validPayload);
    const struct {
        std::string bytes;
        std::string_view error;
    } cases[] = {
        {valid + std::string(1048576 - valid.size(), ' '), ""},
        {valid + std::string(1048577 - valid.size(), ' '), "Cannot read signed software catalog"},
        {"", "Cannot read signed software catalog"},
        {"{", "Invalid software catalog envelope"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadFile(c.bytes), c.error) << c.bytes.size() << " bytes";
}

TEST_F(Catalog, RefusesALinkAsLastComponentButFollowsLinkedFolders)
{
    // One real file, reached once through a link to the file and once through a link to its
    // folder.
    fs::create_directory(folder / "real");
    writeFile((folder / "real" / "catalog.json").string(), signedCatalog(validPayload));
    fs::create_symlink(folder / "real" / "catalog.json", folder / "link.json");
    fs::create_directory_symlink(folder / "real", folder / "linked");

    EXPECT_EQ(load((folder / "link.json").string()), "Cannot read signed software catalog");
    EXPECT_EQ(load((folder / "linked" / "catalog.json").string()), "");
}

TEST_F(Catalog, RefusesWhatIsNotARegularFile)
{
    EXPECT_EQ(load(folder.string()), "Cannot read signed software catalog");
    EXPECT_EQ(load((folder / "missing.json").string()), "Cannot read signed software catalog");
    EXPECT_EQ(load("/dev/null"), "Cannot read signed software catalog");
}

// A FIFO's open waits for a writer unless it is non-blocking; a privileged run must not
// hang on one. Should the open wait, a writer comes after a few seconds to release it.
TEST_F(Catalog, RefusesAFifoWithoutWaiting)
{
    const std::string fifo = (folder / "catalog.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Set once the load returns, which wakes the watchdog at once instead of after five seconds.
    std::promise<void> finished;
    bool hung = false;
    std::thread watchdog([&, done = finished.get_future()] {
        if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
            hung = true;
            // A non-blocking write-only open of a FIFO succeeds only while a reader has it open,
            // as a load stuck in its open would. That open releases the load, so the test can end.
            close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
    });
    const std::string error = load(fifo);
    // Set before join, so join does not wait out the five seconds; hung is read only after join.
    finished.set_value();
    watchdog.join();
    EXPECT_FALSE(hung) << "the open waited for a writer";
    EXPECT_EQ(error, "Cannot read signed software catalog");
}

// A sysfs attribute claims a size of a page but yields only its few bytes: the file
// ends before its size, as a catalog shortened after its status was taken would.
TEST_F(Catalog, FileEndingBeforeItsSizeIsIncomplete)
{
    const char* shortFile = "/sys/devices/system/cpu/online";
    struct stat status {};
    // The size must show as more than 64 bytes on a regular file; otherwise the file would not end
    // before its size, and the case would prove nothing.
    if (stat(shortFile, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 64)
        GTEST_SKIP() << shortFile << " is not a sysfs attribute here";
    EXPECT_EQ(load(shortFile), "Incomplete software catalog");
}

TEST_F(Catalog, EnvelopeShape)
{
    const std::string payload = toBase64(validPayload);
    const std::string signature = toBase64(signMessage(validPayload));
    const std::string payloadMember = R"("payload":")" + payload + R"(")";
    const std::string signatureMember = R"("signature":")" + signature + R"(")";
    const std::string validMembers = payloadMember + "," + signatureMember;
    const std::string_view bad = "Invalid software catalog envelope";
    // The envelope must be a single JSON object with "algorithm" exactly the string "RSA-SHA256",
    // and with "payload" and "signature" as strings. Other members of any type, in any order, are
    // allowed. A trailing comma, a comment, a second value, an unquoted name, or a byte that is
    // not UTF-8, even in an ignored member, refuses the file.
    const struct {
        std::string text;
        std::string_view error;
    } cases[] = {
        {R"({"algorithm":"RSA-SHA256",)" + validMembers + "}", ""},
        {R"({"note":[1,{"x":null}],)" + signatureMember + R"(,"algorithm":"RSA-SHA256",)" + payloadMember +
             R"(,"version":2})",
         ""},
        // One member named twice: the first one counts.
        {R"({"algorithm":"RSA-SHA256",)" + validMembers + R"(,"payload":"AAAA"})", ""},
        {"not JSON", bad},
        {"[" + envelopeJson("RSA-SHA256", payload, signature) + "]", bad},
        {R"("RSA-SHA256")", bad},
        {"1", bad},
        {"null", bad},
        {R"({algorithm:"RSA-SHA256",)" + validMembers + "}", bad},
        {R"({"algorithm":"RSA-SHA256",)" + validMembers + ",}", bad},
        {R"({"algorithm":"RSA-SHA256",)" + validMembers + "} // signed", bad},
        {R"({"algorithm":"RSA-SHA256",)" + validMembers + "}{}", bad},
        {R"({"algorithm":"RSA-SHA256","x":"\xff",)" + validMembers + "}", bad},
        {R"({"algorithm":"rsa-sha256",)" + validMembers + "}", bad},
        {R"({"algorithm":"RSA-SHA256 ",)" + validMembers + "}", bad},
        {R"({"algorithm":["RSA-SHA256"],)" + validMembers + "}", bad},
        {R"({"algorithm":null,)" + validMembers + "}", bad},
        {"{" + validMembers + "}", bad},
        {R"({"algorithm":"RSA-SHA256","payload":12,)" + signatureMember + "}", bad},
        {R"({"algorithm":"RSA-SHA256",)" + signatureMember + "}", bad},
        {R"({"algorithm":"RSA-SHA256",)" + payloadMember + R"(,"signature":null})", bad},
        {R"({"algorithm":"RSA-SHA256",)" + payloadMember + "}", bad},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadFile(c.text), c.error) << c.text.substr(0, 120);
}

TEST_F(Catalog, RejectsSignaturesThatDoNotVerify)
{
    const std::string payload = toBase64(validPayload);
    const std::string signature = toBase64(signMessage(validPayload));

    std::string wrapped = payload;
    // Steps of 65 count the newline just put in, so each line holds 64 characters.
    for (std::size_t at = 64; at < wrapped.size(); at += 65)
        wrapped.insert(at, "\n");
    std::string urlSafe = signature;
    for (char& c : urlSafe)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    // Without a '+' or '/', the mapped text would equal the valid signature, and the case would
    // test nothing.
    ASSERT_NE(urlSafe, signature) << "no '+' or '/' in this signature";

    // A payload of 1 mod 3 bytes carries "==": left out, or with bits set under it.
    const std::string odd = validPayload + "  ";
    ASSERT_EQ(odd.size() % 3, 1u);
    const std::string oddPayload = toBase64(odd);
    const std::string oddSignature = toBase64(signMessage(odd));
    std::string dirtyFill = oddPayload;
    // The last character before "==" keeps its top two bits and gets a low bit set,
    // which lies under the fill.
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char& lastSignificant = dirtyFill[dirtyFill.size() - 3];
    // Keeps the top two of the six bits and sets the lowest one: "Q" at 16 becomes 17, "R", giving
    // the "QR==" form that the base64 tests refuse.
    lastSignificant = alphabet[(alphabet.find(lastSignificant) & ~std::size_t{15}) | 1];
    ASSERT_NE(dirtyFill, oddPayload);

    // A leading zero byte leaves the signature's value as a number unchanged, so its refusal shows
    // that length alone can fail a signature.
    const std::string rawSignature = signMessage(validPayload);
    // Every case but the first two gives one text. The payload must be strict base64, and the
    // signature must be PKCS#1 v1.5 over the decoded bytes with the built-in key. A signature over
    // the base64 text itself, a PSS signature, or one from another key is refused.
    const struct {
        std::string_view what;
        std::string payload;
        std::string signature;
        std::string_view error;
    } cases[] = {
        {"valid", payload, signature, ""},
        {"valid with fill", oddPayload, oddSignature, ""},
        {"payload wrapped into lines", wrapped, signature, "Software catalog signature rejected"},
        {"URL-safe signature", payload, urlSafe, "Software catalog signature rejected"},
        {"payload fill left out", oddPayload.substr(0, oddPayload.size() - 2), oddSignature,
         "Software catalog signature rejected"},
        {"bits under the fill", dirtyFill, oddSignature, "Software catalog signature rejected"},
        {"signed over the base64 text", payload, toBase64(signMessage(payload)), "Software catalog signature rejected"},
        {"RSASSA-PSS", payload, toBase64(signMessage(validPayload, testPrivateKey(), SignaturePadding::pss)),
         "Software catalog signature rejected"},
        {"another key", payload, toBase64(signMessage(validPayload, otherPrivateKey())),
         "Software catalog signature rejected"},
        {"another payload", toBase64(productWithName(R"("Drift")")), signature, "Software catalog signature rejected"},
        {"empty signature", payload, "", "Software catalog signature rejected"},
        {"signature one byte short", payload, toBase64(rawSignature.substr(1)), "Software catalog signature rejected"},
        {"signature one byte long", payload, toBase64(std::string(1, '\0') + rawSignature),
         "Software catalog signature rejected"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadFile(envelopeJson("RSA-SHA256", c.payload, c.signature)), c.error) << c.what;
}

// A payload that is signed but fails the schema; the first failing test names it.
TEST_F(Catalog, PayloadRules)
{
    const std::string_view unsupported = "Unsupported software catalog";
    const std::string_view definition = "Invalid software definition";
    // Names are counted in UTF-16 units, not bytes. 150 "x" pass and 151 fail; 75 four-byte
    // characters are 150 units and pass, while 76 are 152. "x" plus 75 of them is 151, and 150
    // two-byte or three-byte characters pass. "/", "\\" and "..", escaped or not, fail anywhere,
    // while "." alone, ".a.b." and a NUL pass.
    const std::string_view name = "Invalid software component name";
    const std::string validProduct = R"({"id":"p","components":["A"]})";
    const std::string astral = "\xF0\x9F\x98\x80"; // U+1F600: two UTF-16 code units
    // The cases come in three groups: a failure of the catalog as a whole, of a product entry, and
    // of a component name. schemaVersion must be the integer 1, so 1.0 and 1e0 fail. 200 products
    // pass, 201 fail, and an empty list or an empty id passes.
    const struct {
        std::string payload;
        std::string_view error;
    } cases[] = {
        {R"({"schemaVersion":1,"products":[)", unsupported},
        {"[" + validPayload + "]", unsupported},
        {R"("catalog")", unsupported},
        {R"({"products":[]})", unsupported},
        {R"({"schemaVersion":"1","products":[]})", unsupported},
        {R"({"schemaVersion":null,"products":[]})", unsupported},
        {R"({"schemaVersion":2,"products":[]})", unsupported},
        {R"({"schemaVersion":[1],"products":[]})", unsupported},
        {R"({"schemaVersion":{},"products":[]})", unsupported},
        {R"({"schemaVersion":1.0,"products":[]})", unsupported},
        {R"({"schemaVersion":1e0,"products":[]})", unsupported},
        {R"({"schemaVersion":true,"products":[]})", unsupported},
        {R"({"schemaVersion":1})", unsupported},
        {R"({"schemaVersion":1,"products":{}})", unsupported},
        {R"({"schemaVersion":1,"products":null})", unsupported},
        // The parser refuses a lone surrogate escape, so the payload does not parse.
        {catalogWith(R"({"id":"\ud800","components":[]})"), unsupported},
        {catalogWith(R"({"id":"\udc00","components":[]})"), unsupported},
        {productWithName(R"("\ud83dA")"), unsupported},
        {catalogWith(jsonList(validProduct, 201)), unsupported},
        {catalogWith(jsonList("1", 201)), unsupported}, // counted before any entry
        {catalogWith(jsonList(validProduct, 200)), ""},
        {catalogWith(""), ""},

        {catalogWith(R"("p")"), definition},
        {catalogWith("7"), definition},
        {catalogWith(R"({"components":[]})"), definition},
        {catalogWith(R"({"id":7,"components":[]})"), definition},
        {catalogWith(R"({"id":null,"components":[]})"), definition},
        {catalogWith(R"({"id":"p"})"), definition},
        {catalogWith(R"({"id":"p","components":"A"})"), definition},
        {catalogWith(R"({"id":"p","components":{"A":1}})"), definition},
        {catalogWith(R"({"id":"","components":[]})"), ""},

        {productWithName(R"("")"), name},
        {productWithName(jsonString(std::string(150, 'x'))), ""},
        {productWithName(jsonString(std::string(151, 'x'))), name},
        {productWithName(jsonString(repeated(astral, 75))), ""},
        {productWithName(jsonString(repeated(astral, 76))), name},
        {productWithName("\"" + repeated(R"(\ud83d\ude00)", 75) + "\""), ""},
        {productWithName("\"x" + repeated(R"(\ud83d\ude00)", 75) + "\""), name},
        {productWithName(jsonString(repeated("\xC3\xA9", 150))), ""},    // é: two bytes, one unit
        {productWithName(jsonString(repeated("\xE2\x82\xAC", 150))), ""}, // €: three bytes, one unit
        {productWithName(jsonString(repeated("\xE2\x82\xAC", 151))), name},
        {productWithName(R"("a/b")"), name},
        {productWithName(R"("a\/b")"), name},
        {productWithName(R"("/")"), name},
        {productWithName(R"("a\\b")"), name},
        {productWithName(R"("..")"), name},
        {productWithName(R"("...")"), name},
        {productWithName(R"("a..b")"), name},
        {productWithName(R"("a\u002e.b")"), name},
        {productWithName(R"(".")"), ""},
        {productWithName(R"(".a.b.")"), ""},
        {productWithName(R"("A", 1)"), name},
        {productWithName("null"), name},
        {productWithName(R"(["A"])"), name},
        {productWithName(R"({"A":1})"), name},
        {productWithName(R"("\u0000")"), ""},

        // Entries and names are tested in order; the first failure decides.
        {catalogWith(R"({"id":"p","components":["a/b"]},7)"), name},
        {catalogWith(R"(7,{"id":"p","components":["a/b"]})"), definition},
        {catalogWith(R"({"id":"p","components":[7,"a/b"]},{"id":"p"})"), name},
        {catalogWith(R"({"id":"p","components":["A"]},{"id":"p","components":["A","a/b"]})"), name},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadPayload(c.payload), c.error) << c.payload.substr(0, 160);
}

// "/", "\\" and ".." at every byte position of a 21-byte name: the first byte, the
// last, and each one past an eight-byte boundary, where a check working through the
// name in blocks could lose track. The name is handed to the payload check directly.
TEST(CatalogPayload, ForbiddenTextsAtEveryPositionOfAName)
{
    const std::string plain = "abcdefghijklmnopqrstu";
    std::vector<std::pair<std::string, std::string_view>> cases = {{plain, ""}};
    // Each text goes at each place it fits: "/" and "\\" at 21 places each and ".." at 20. That
    // makes 62 names that must fail, beside the plain one that passes.
    for (const std::string_view text : {"/", "\\", ".."})
        for (std::size_t at = 0; at + text.size() <= plain.size(); ++at)
            cases.emplace_back(std::string(plain).replace(at, text.size(), text), "Invalid software component name");
    simdjson::dom::parser parser;
    for (const auto& [name, error] : cases) {
        // padded_string copies the payload and adds the padding that simdjson reads past the end.
        const simdjson::padded_string payload(productWithName(jsonString(name)));
        std::string failure;
        try {
            // Called without a file or a signature, so only the payload rules decide.
            takeCatalogPayload(parser, payload.data(), payload.size());
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, error) << name;
    }
    // TEST has no fixture, so the shared map is cleared here for later tests.
    catalogComponents.clear();
}

TEST_F(Catalog, ComponentMapKeepsWhatTheCatalogSays)
{
    // A repeated id keeps only its last entry, whole. Ids compare byte for byte, so case and the
    // composed and decomposed é stay apart. Names keep their order, repeats and a NUL; an escaped
    // surrogate pair becomes four UTF-8 bytes; unknown members are ignored.
    const std::string payload = R"({"schemaVersion":1,"note":"ignored","products":[
        {"id":"dup","components":["First"]},
        {"id":"","components":["Unnamed"],"extra":[1,2]},
        {"id":"empty","components":[]},
        {"id":"Case","components":["Upper"]},
        {"id":"case","components":["Lower"]},
        {"id":"\u00e9","components":["Composed"]},
        {"id":"e\u0301","components":["Decomposed"]},
        {"id":"order","components":["B","A","B","N\u0000L","\ud83d\ude00"]},
        {"id":"dup","components":["Second","Third"]}]})";
    ASSERT_EQ(loadPayload(payload), "");
    const ComponentMap expected = {
        {"dup", {"Second", "Third"}},
        {"", {"Unnamed"}},
        {"empty", {}},
        {"Case", {"Upper"}},
        {"case", {"Lower"}},
        {"\xC3\xA9", {"Composed"}},
        {"e\xCC\x81", {"Decomposed"}},
        {"order", {"B", "A", "B", std::string("N\0L", 3), "\xF0\x9F\x98\x80"}},
    };
    EXPECT_EQ(catalogComponents, expected);
}

TEST_F(Catalog, EmptyProductListInstallsAnEmptyMap)
{
    // The sentinel that load put in the map is gone afterwards, so a good load replaces the map
    // rather than adding to it.
    EXPECT_EQ(loadPayload(catalogWith("")), "");
    EXPECT_TRUE(catalogComponents.empty());
}

} // namespace
