/*
 * Exercises the helpers around the vault: private folders, user suffixes, the wrapper that turns a
 * service call's outcome into an answer or a problem, loopback detection and sleeping. The folder
 * tests work on real directories under a temporary one, while the service is a lambda whose
 * behaviour each case changes through captured variables.
 */
#include "fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace cor_vault;
using vtest::problem_of;

namespace {
// Keeps the permission bits and drops the file type. The struct starts zeroed, so a failed stat
// gives 0, which matches none of the expected modes.
mode_t mode_of(const std::filesystem::path& p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}
}  // namespace

TEST(Service, PrivateDirCreatesNarrowsAndRefusesFiles)
{
    vt::TempDir dir;
    auto fresh = dir / "a" / "b";
    EXPECT_EQ(_private_dir(fresh), fresh);
    EXPECT_EQ(mode_of(fresh), 0700u);

    auto wide = dir / "wide";
    // The mode is set separately because the one create_directory gives depends on the process
    // umask.
    std::filesystem::create_directory(wide);
    ::chmod(wide.c_str(), 0755);
    std::ofstream(wide / "keep") << "x";
    _private_dir(wide);
    EXPECT_EQ(mode_of(wide), 0700u);
    EXPECT_TRUE(std::filesystem::exists(wide / "keep"));

    std::ofstream(dir / "file") << "x";
    EXPECT_THROW(_private_dir(dir / "file"), std::filesystem::filesystem_error);
}

TEST(Service, UserSuffix)
{
    EXPECT_EQ(_user_suffix(), std::to_string(::getuid()));
    // A run of other characters becomes a single underscore: the dot and space after Q give one,
    // not two.
    EXPECT_EQ(_user_suffix_from_name("Jane Q. Doe"), "Jane_Q_Doe");
    EXPECT_EQ(_user_suffix_from_name("a-b_c"), "a-b_c");
    EXPECT_EQ(_user_suffix_from_name(nullptr), "user");
}

TEST(Service, ApiAnswerRoads)
{
    Params seen;
    Json answer;
    bool none = false;
    std::function<void()> raise;
    // The parameters arrive by value, so adding to them here must leave the caller's list at one
    // entry while seen has two.
    ApiGet api = [&](const std::string&, Params p) -> std::optional<Json> {
        p.emplace_back("sess_id", "secret");  // the engine's call adds its session id to its copy
        seen = p;
        if (raise)
            raise();
        if (none)
            return std::nullopt;
        return answer;
    };
    Params mine{{"a", "1"}};
    answer = Json{{"status", 200}, {"result", {{"x", 1}}}};
    EXPECT_EQ(_api_answer(api, "vault/keys", mine), answer);
    EXPECT_EQ(mine.size(), 1u);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(_api_answer(api, "vault/keys").size(), 2u);
    EXPECT_EQ(seen.size(), 1u);  // only the session id: no parameters given

    struct Case {
        Json answer;
        // "(none)" means that nothing was thrown: 403 and 500 go back to the caller as ordinary
        // answers. A status sent as the text "503" is not read as a number, so it is not "busy"
        // either.
        std::string problem;
    } cases[] = {
        {Json{{"status", 429}}, "busy"},   {Json{{"status", 503}}, "busy"},   {Json{{"status", "503"}}, "(none)"},
        {Json{{"status", 403}}, "(none)"}, {Json{{"status", 500}}, "(none)"}, {Json::array({1}), "failed"},
        {Json::object(), "(none)"},
    };
    for (auto& c : cases) {
        answer = c.answer;
        EXPECT_EQ(problem_of([&] { _api_answer(api, "folder/list"); }), c.problem) << c.answer.dump();
    }
    none = true;
    auto e = vtest::error_of([&] { _api_answer(api, "vault/keys"); });
    EXPECT_EQ(e.problem(), "offline");
    EXPECT_EQ(e.detail(), "vault/keys: no answer");
    none = false;

    // api captures raise by reference, so each assignment changes what the next call throws.
    raise = [] { throw TransientError("reset"); };
    EXPECT_EQ(vtest::error_of([&] { _api_answer(api, "op"); }).detail(), "op: transport");
    raise = [] { throw std::system_error(std::make_error_code(std::errc::connection_refused)); };
    EXPECT_EQ(problem_of([&] { _api_answer(api, "op"); }), "offline");
    raise = [] {
        Json j = Json::parse("{bad");
        (void)j;
    };
    EXPECT_EQ(problem_of([&] { _api_answer(api, "op"); }), "offline");
    // An error outside the transport and parsing kinds passes through unchanged, so a programming
    // mistake is not reported as "offline".
    raise = [] { throw std::logic_error("bug"); };
    EXPECT_THROW(_api_answer(api, "op"), std::logic_error);
}

TEST(Service, LoopbackSetUpAndSleep)
{
    for (const char* u : {"http://127.0.0.1:8080/x", "http://LOCALHOST/a", "http://[::1]:9/", "https://u:p@localhost"})
        EXPECT_TRUE(_is_loopback(u)) << u;
    for (const char* u : {"http://127.0.0.2/", "http://0.0.0.0/", "https://example.com/", "localhost:8080",
                          "http://localhost./", "/just/a/path"})
        EXPECT_FALSE(_is_loopback(u)) << u;

    EXPECT_TRUE(_not_set_up("Please Set Up Your Vault first"));
    EXPECT_FALSE(_not_set_up(std::nullopt));

    auto t0 = std::chrono::steady_clock::now();
    _sleep(0);
    _sleep(-1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
}
