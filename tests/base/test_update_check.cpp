/*
 * Tests the ordering of release versions and the update check built on it. The check runs against
 * a local HTTPS server: SiteRoot points it there through an environment variable and set_ca_file
 * chooses the certificates it accepts. Both settings must be in place before check_for_updates is
 * called. The server's handler reads its answer from variables of the test, so one server can
 * serve a whole table of cases. The last test covers a refused certificate and a port where
 * nothing listens.
 */
#include "base/http_client.h"
#include "base/update_check.h"
#include "support/https_server/https_server.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace crvtest;

namespace {

// Reduces the comparison to -1, 0 or 1, so the tables need not depend on the size of the result.
// When a text cannot be read it returns 99, which equals no expected value.
int cmp(const std::string& a, const std::string& b)
{
    const auto va = crv::parse_release_version(a);
    const auto vb = crv::parse_release_version(b);
    EXPECT_TRUE(va && vb) << a << " / " << b;
    if (!va || !vb)
        return 99;
    const int c = crv::compare_versions(*va, *vb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Sets the variable for the life of the object. The destructor clears it and does not bring back
// an earlier value, so two of these must not overlap: the end of the inner one would also undo the
// outer one.
struct SiteRoot {
    explicit SiteRoot(const std::string& url) { ::setenv("CRV_SITE_ROOT", url.c_str(), 1); }
    ~SiteRoot() { ::unsetenv("CRV_SITE_ROOT"); }
};

}  // namespace

TEST(ReleaseVersion, Ordering)
{
    // The pairs fix this order for one number: dev, a, b, rc, the plain release, then post. An
    // epoch outweighs the numbers after it, so 1!0.1 is above 2.0. Missing places count as zero,
    // which makes 1.2 equal to 1.2.0. The last pair has 21 digits and differs in the final one, so
    // parts held in 64 bits or in a double would not give the right answer.
    struct Case {
        const char* a;
        const char* b;
        int expected;  // sign of a compared with b
    } cases[] = {
        {"1.2", "1.2.0", 0},
        {"1.10", "1.9", 1},
        {"2.0rc1", "1.9", 1},
        {"2.0rc1", "2.0", -1},
        {"v1.0", "1.0", 0},
        {"1!0.1", "2.0", 1},
        {"1.0.dev1", "1.0a1", -1},
        {"1.0a1", "1.0b1", -1},
        {"1.0b2", "1.0rc1", -1},
        {"1.0rc1", "1.0", -1},
        {"1.0", "1.0.post1", -1},
        {"1.0-1", "1.0.post1", 0},
        {"1.0a1.dev1", "1.0a1", -1},
        {"1.0", "1.0+local", -1},
        {"1.0+abc", "1.0+5", -1},
        {"1.0ALPHA2", "1.0a2", 0},
        {"1.0c1", "1.0rc1", 0},
        {"1.0preview1", "1.0rc1", 0},
        {" 1.0 ", "1.0", 0},
        {"1.0a", "1.0a0", 0},
        {"1.0rev2", "1.0.post2", 0},
        {"1.0.post1.dev1", "1.0.post1", -1},
        {"100000000000000000001", "100000000000000000000", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(ReleaseVersion, InvalidForms)
{
    // A dash by itself is no reason to refuse a text, as 1.0-1 is accepted in the table above.
    // These forms fail for an empty part, an unknown word or a wrong separator.
    for (const char* bad : {"", "abc", "1.", ".1", "1..2", "1.0-beta-x", "1.0 beta", "latest", "1.0+", "1,0"})
        EXPECT_FALSE(crv::parse_release_version(bad).has_value()) << bad;
    // Zeros throughout are a valid version and must not be mistaken for a missing one. The update
    // check below uses 0.0.0 as a current version.
    EXPECT_TRUE(crv::parse_release_version("0.0.0").has_value());
}

TEST(UpdateCheck, AnswersOfTheServer)
{
    crv::http::set_ca_file(test_ca_file("cacert.pem"));
    // The handler holds references to body, status and seen_target. They are declared before the
    // server so that they outlive it.
    std::string body;
    int status = 200;
    std::string seen_target;
    HttpsServer server(
        [&](const HttpRequest& r) {
            seen_target = r.target;
            return HttpResponse::text(body, status, "application/json");
        },
        test_ca_file("server.pem"), test_ca_file("server.key"));
    SiteRoot root(server.base_url());

    // On success latest is what the server named, even when it is not newer. On each error it
    // stays at the current version and no update is offered. A 204 is an error too, although it
    // belongs to the success codes. Pre-releases follow the normal order: 2.0rc1 is offered to 1.9
    // but not to 2.0.
    struct Case {
        const char* current;
        int status;
        const char* body;
        bool available;
        const char* latest;
        const char* error;  // exact, or a prefix when it ends with "…"
    } cases[] = {
        {"1.9", 200, R"({"version": "1.10"})", true, "1.10", ""},
        {"1.2.0", 200, R"({"version": "1.2", "notes": "x"})", false, "1.2", ""},
        {"2.0", 200, R"({"version": "2.0rc1"})", false, "2.0rc1", ""},
        {"1.9", 200, R"({"version": "2.0rc1"})", true, "2.0rc1", ""},
        {"3.0", 200, R"({"version": "2.9"})", false, "2.9", ""},
        {"1.0", 404, "not here", false, "1.0", "Server returned status code 404"},
        {"1.0", 204, "", false, "1.0", "Server returned status code 204"},
        {"1.0", 200, "<html><body>Error</body></html>", false, "1.0", "Invalid response format from server"},
        {"1.0", 200, R"({"latest": "2.0"})", false, "1.0", "Version information missing in server response"},
        {"1.0", 200, R"(["2.0"])", false, "1.0", "Version information missing in server response"},
        {"1.0", 200, R"({"version": null})", false, "1.0", "Error checking for updates: …"},
        {"1.0", 200, R"({"version": 2})", false, "1.0", "Error checking for updates: …"},
        {"", 200, R"({"version": "2.0"})", false, "", "Invalid version format"},
        {"1.0", 200, R"({"version": "soon"})", false, "1.0", "Invalid version format"},
        {"0.0.0", 200, R"({"version": "0.0.1"})", true, "0.0.1", ""},
    };
    for (const Case& c : cases) {
        body = c.body;
        status = c.status;
        const crv::UpdateResult r = crv::check_for_updates(c.current);
        SCOPED_TRACE(std::string(c.current) + " / " + c.body);
        EXPECT_EQ(r.update_available, c.available);
        EXPECT_EQ(r.latest_version, c.latest);
        const std::string err = c.error;
        const std::string ell = "…";
        // The ellipsis takes three bytes in UTF-8, so the ending is compared as a string and not
        // as one character. What comes before it must then be the start of the message, and the
        // rest is left open.
        if (err.size() >= ell.size() && err.compare(err.size() - ell.size(), ell.size(), ell) == 0)
            EXPECT_EQ(r.error_message.rfind(err.substr(0, err.size() - ell.size()), 0), 0u) << r.error_message;
        else
            EXPECT_EQ(r.error_message, err);
    }
    // The handler gives the same answer for any target, so a wrong path would not show in the
    // cases above. This looks at the target of the last request.
    EXPECT_EQ(seen_target, "/cgi-bin/check_update.cgi?macos");
}

TEST(UpdateCheck, UntrustedCertificateAndNoServerAreNetworkErrors)
{
    crv::http::set_ca_file(test_ca_file("cacert.pem"));
    int port;
    {
        // The server would offer version 9.0. If its certificate were accepted, an update would be
        // reported, so the false below shows that the answer was not used.
        HttpsServer rogue([](const HttpRequest&) { return HttpResponse::json(R"({"version": "9.0"})"); },
                          test_ca_file("rogue.pem"), test_ca_file("rogue.key"));
        SiteRoot root(rogue.base_url());
        const crv::UpdateResult r = crv::check_for_updates("1.0");
        EXPECT_FALSE(r.update_available);
        EXPECT_EQ(r.latest_version, "1.0");
        EXPECT_EQ(r.error_message.rfind("Network error: ", 0), 0u) << r.error_message;
        // The port is kept beyond the block, where the server has ended. The second check then
        // goes to a port that was just in use and finds no server there.
        port = rogue.port();
    }
    SiteRoot root("https://127.0.0.1:" + std::to_string(port));
    const crv::UpdateResult r = crv::check_for_updates("1.0");
    EXPECT_EQ(r.error_message.rfind("Network error: ", 0), 0u) << r.error_message;
    EXPECT_EQ(r.latest_version, "1.0");
}
