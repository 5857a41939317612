// Variables and configuration files that steer OpenSSL and simdjson, given to a run of
// the real program and to a catalog load of its own: neither changes what happens.
#include "catalog_file.h"
#include "catalog_payload.h"
#include "catalog_signing.h"
#include "program_fixture.h"
#include "sandbox.h"
#include "syscall_trace.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string helper = OMBREL_TEST_HELPER;
const std::string catalog = "/catalog/catalog.json";
const std::string bundle = "/Applications/Verb.app";
const char* const payload = R"({"schemaVersion":1,"products":[{"id":"nimbus","components":["Verb"]}]})";

// Every digest and signature needs an algorithm with the property fips=yes, which the
// default provider has none of; and two modules are loaded into the process, one by its
// path and one by a bare name that OPENSSL_MODULES resolves.
const char* const hostileConfig = R"(openssl_conf = init
[init]
alg_section = evp
providers = provider_sect
[evp]
default_properties = fips=yes
[provider_sect]
bypath = bypath_sect
named = named_sect
[bypath_sect]
module = /hostile/bypath.so
activate = 1
[named_sect]
module = named.so
activate = 1
)";

const std::vector<std::string> hostilePaths = {"/hostile/openssl.cnf", "/hostile/bypath.so",
                                               "/hostile/modules/named.so"};

void hostileEnvironment(Sandbox& box)
{
    box.file("/hostile/openssl.cnf", hostileConfig)
        .file("/hostile/bypath.so", "not a library")
        .file("/hostile/modules/named.so", "not a library")
        .env("OPENSSL_CONF", "/hostile/openssl.cnf")
        .env("OPENSSL_MODULES", "/hostile/modules")
        .env("SIMDJSON_FORCE_IMPLEMENTATION", "none");
}

// The same variables and files, under the same trace, first make the openssl command,
// which leaves OpenSSL's configuration on, read the file, open both modules and fail:
// proof that they would reach a program that did not shut them out. The program then
// removes its bundle as it would without them and opens neither the file nor a module,
// nor any other OpenSSL configuration.
TEST(Environment, HostileVariablesAndConfigurationLeaveARunUnchanged)
{
    requireSandbox();
    requireTracing();
    Sandbox box;
    box.user("alice", 501, "/Users/alice").file(catalog, signedCatalog(payload)).dir("/trace");
    sampleBundle(box, bundle);
    hostileEnvironment(box);

    const RunResult control = tracedRun(box, {"/usr/bin/openssl", "dgst", "-sha256", catalog}, "/trace/control");
    EXPECT_NE(control.status, 0) << control.out;
    const std::string controlLog = box.read("/trace/control");
    for (const std::string& path : hostilePaths)
        EXPECT_FALSE(opensOf(controlLog, path).empty()) << path << " not opened by the control:\n" << controlLog;

    const RunResult r = tracedRun(box, helperRun(catalog, planItem(box, bundle)), "/trace/helper");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OM_ITEM 0 OK\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(box.exists(bundle));
    const std::string log = box.read("/trace/helper");
    EXPECT_FALSE(opensOf(log, catalog).empty()) << "the trace missed the run's own opens:\n" << log;
    EXPECT_EQ(log.find("/hostile/"), std::string::npos) << log;
    EXPECT_EQ(log.find("openssl.cnf"), std::string::npos) << log;
}

// The user lookup's modules read variables of their own. With systemd's module in the
// lookup, one of them stops it making up the records of users that no file lists, such
// as "nobody" (65534): getent, given the variable, no longer finds that user; the
// program, given the same, still does.
TEST(Environment, AVariableOfTheUserLookupLeavesTheUserAsFound)
{
    requireSandbox();
    Sandbox box;
    box.file(catalog, signedCatalog(payload));
    box.setup("echo 'passwd: files systemd' > /etc/nsswitch.conf").env("SYSTEMD_NSS_BYPASS_SYNTHETIC", "1");
    const RunResult made =
        box.run({"/usr/bin/env", "-u", "SYSTEMD_NSS_BYPASS_SYNTHETIC", "/usr/bin/getent", "passwd", "65534"});
    ASSERT_EQ(made.status, 0) << "systemd's module made up no user 65534 here\n" << made.err;
    const RunResult bypassed = box.run({"/usr/bin/getent", "passwd", "65534"});
    EXPECT_EQ(bypassed.status, 2) << bypassed.out;

    const RunResult r = box.run({helper, "--catalog", catalog, "65534", "/tmp/x", "1", "2", "nimbus"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OM_ITEM 0 ERROR Path is not an approved Ombrel component\n");
}

// The catalog load alone, in a process that still has the variables (the program's
// emptied environment plays no part here): it picks its parser by the processor and
// keeps OpenSSL's configuration out by itself.
TEST(Environment, CatalogLoadIsDeafToTheVariablesItsLibrariesRead)
{
    if (insideSandbox()) {
        // The variable does reach simdjson in this process: a parse left to it fails.
        simdjson::dom::parser parser;
        EXPECT_EQ(parser.parse(simdjson::padded_string(std::string_view("{}"))).error(),
                  simdjson::UNSUPPORTED_ARCHITECTURE);
        try {
            loadCatalog(catalog.c_str());
        } catch (const std::runtime_error& failure) {
            ADD_FAILURE() << failure.what();
        }
        EXPECT_EQ(catalogComponents, (ComponentMap{{"nimbus", {"Verb"}}}));
        return;
    }
    requireSandbox();
    Sandbox box;
    box.file(catalog, signedCatalog(payload));
    hostileEnvironment(box);
    const RunResult inside = box.runTest();
    EXPECT_EQ(inside.status, 0) << inside.out << inside.err;
}

} // namespace
