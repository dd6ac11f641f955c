/*
 * Fetches the service's answer about the latest release and decides whether it is newer than the
 * running version. The transfer and the judging of the body are separate steps: a 200 body goes to
 * read_update_answer, which parses both version texts and compares them. Numbers stay decimal
 * strings throughout, so a long component cannot overflow, but the comparison depends on the
 * parser having stripped their leading zeros. A failure at either step becomes a result that
 * carries the current version and a message.
 */
#include "base/update_check.h"

#include "base/http_client.h"
#include "base/json_bounded.h"
#include "base/site.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>

namespace crv {
namespace {

// Gives the form cmp_num relies on: "007" becomes "7", while "000" and an empty string become "0".
std::string strip_zeros(const std::string& digits)
{
    const size_t i = digits.find_first_not_of('0');
    return i == std::string::npos ? std::string("0") : digits.substr(i);
}

// Compares non-negative decimal numbers of any length.
int cmp_num(const std::string& a, const std::string& b)
{
    // Without leading zeros the longer number is the larger, so "10" beats "9"; only equal lengths
    // can be compared as text. An unstripped "09" would rank above "9".
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool all_digits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Sort keys of one version: dev-only releases before pre-releases, the plain
// release after them, post-releases last.
struct Key {
    int pre_rank;  // -1: dev of the plain release, 0..2: a/b/rc, 3: none
    std::string pre_num;
    int post_rank;  // 0 none, 1 present
    std::string post_num;
    int dev_rank;  // 0 present, 1 none
    std::string dev_num;
};

// 1.0.dev1 gets pre_rank -1, 1.0a1 gets 0, 1.0rc1 gets 2 and plain 1.0 gets 3; 1.0.post1 also gets
// 3 and is lifted above 1.0 by post_rank.
Key key_of(const ReleaseVersion& v)
{
    Key k;
    // Only a dev release of the plain version drops below the pre-releases. 1.0.post1.dev2 keeps
    // rank 3, as it belongs after 1.0, and 1.0a1.dev2 stays with a1, where dev_rank puts it just
    // below.
    if (v.pre_kind == 0 && !v.has_post && v.has_dev)
        k.pre_rank = -1;
    else if (v.pre_kind == 0)
        k.pre_rank = 3;
    else
        k.pre_rank = v.pre_kind - 1;
    // Absent numbers become "0" so that cmp_num is given digits in each case.
    k.pre_num = v.pre_kind ? v.pre_num : "0";
    k.post_rank = v.has_post ? 1 : 0;
    k.post_num = v.has_post ? v.post_num : "0";
    k.dev_rank = v.has_dev ? 0 : 1;
    k.dev_num = v.has_dev ? v.dev_num : "0";
    return k;
}

// The first differing segment decides, and a list that is a prefix of the other ranks lower: 1.0 <
// 1.0+abc < 1.0+abc.1 < 1.0+5.
int cmp_local(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a.empty() != b.empty())
        return a.empty() ? -1 : 1;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const bool an = all_digits(a[i]), bn = all_digits(b[i]);
        int c;
        // The parser keeps local segments as written, so the zeros are stripped here: 1.0+01
        // equals 1.0+1.
        if (an && bn)
            c = cmp_num(strip_zeros(a[i]), strip_zeros(b[i]));
        else if (an != bn)
            c = an ? 1 : -1;  // a number ranks above a word
        else
            c = a[i].compare(b[i]) < 0 ? -1 : (a[i] == b[i] ? 0 : 1);
        if (c)
            return c;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// Returns nothing unless the whole trimmed text is a version. " V1.2.0-RC1 " gives release {1, 2},
// pre_kind 3 and pre_num "1".
std::optional<ReleaseVersion> parse_release_version(const std::string& input)
{
    // The groups are read by number below: 1 epoch, 2 release, 3 and 4 pre-release, 5 a bare "-N"
    // post-release, 6 and 7 a named one, 8 and 9 dev, 10 local. Another capturing group would
    // shift them.
    static const std::regex re(R"(^v?(?:([0-9]+)!)?([0-9]+(?:\.[0-9]+)*))"
                               R"((?:[-_.]?(alpha|beta|preview|pre|rc|a|b|c)[-_.]?([0-9]+)?)?)"
                               R"((?:-([0-9]+)|[-_.]?(post|rev|r)[-_.]?([0-9]+)?)?)"
                               R"((?:[-_.]?(dev)[-_.]?([0-9]+)?)?)"
                               R"((?:\+([a-z0-9]+(?:[-_.][a-z0-9]+)*))?$)",
                               std::regex::ECMAScript | std::regex::icase);
    std::string text = input;
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
    // The pattern ignores case, but the word tests below and the local segments compare exact
    // text.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });

    std::smatch m;
    if (text.size() > 256)  // keeps the matcher's recursion small
        return std::nullopt;
    if (!std::regex_match(text, m, re))
        return std::nullopt;
    ReleaseVersion v;
    v.epoch = m[1].matched ? strip_zeros(m[1].str()) : "0";
    std::string rel = m[2].str();
    size_t start = 0;
    while (true) {
        const size_t dot = rel.find('.', start);
        // At the last part dot is npos, and the huge count makes substr take the rest.
        v.release.push_back(strip_zeros(rel.substr(start, dot - start)));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // Makes 1.0.0 and 1 the same release; the first part stays, so 0.0 is kept as {0}.
    while (v.release.size() > 1 && v.release.back() == "0")
        v.release.pop_back();
    if (m[3].matched) {
        const std::string l = m[3].str();
        // Besides rc, the spellings c, pre and preview end up as 3. A missing number counts as 0,
        // so 1.0a equals 1.0a0.
        v.pre_kind = (l == "a" || l == "alpha") ? 1 : (l == "b" || l == "beta") ? 2 : 3;
        v.pre_num = m[4].matched ? strip_zeros(m[4].str()) : "0";
    }
    // 1.0-1 and 1.0.post1 give the same result.
    if (m[5].matched) {
        v.has_post = true;
        v.post_num = strip_zeros(m[5].str());
    } else if (m[6].matched) {
        v.has_post = true;
        v.post_num = m[7].matched ? strip_zeros(m[7].str()) : "0";
    }
    if (m[8].matched) {
        v.has_dev = true;
        v.dev_num = m[9].matched ? strip_zeros(m[9].str()) : "0";
    }
    // "ubuntu-1.2" becomes {ubuntu, 1, 2}; the last segment has no separator after it and is added
    // after the loop.
    if (m[10].matched) {
        const std::string local = m[10].str();
        std::string seg;
        for (char c : local) {
            if (c == '-' || c == '_' || c == '.') {
                v.local.push_back(seg);
                seg.clear();
            } else {
                seg += c;
            }
        }
        v.local.push_back(seg);
    }
    return v;
}

// The first difference decides, from epoch down to local part, so 1!0.1 is newer than 2.0.
int compare_versions(const ReleaseVersion& a, const ReleaseVersion& b)
{
    if (int c = cmp_num(a.epoch, b.epoch))
        return c;
    // Parts the shorter release lacks count as zero: 1.2 against 1.2.1 is settled by 0 against 1.
    for (size_t i = 0; i < std::max(a.release.size(), b.release.size()); ++i) {
        const std::string x = i < a.release.size() ? a.release[i] : "0";
        const std::string y = i < b.release.size() ? b.release[i] : "0";
        if (int c = cmp_num(x, y))
            return c;
    }
    const Key ka = key_of(a), kb = key_of(b);
    // Each rank goes before its number, since numbers compare only within one kind: 1.0b1 is newer
    // than 1.0a9.
    if (ka.pre_rank != kb.pre_rank)
        return ka.pre_rank < kb.pre_rank ? -1 : 1;
    if (int c = cmp_num(ka.pre_num, kb.pre_num))
        return c;
    if (ka.post_rank != kb.post_rank)
        return ka.post_rank < kb.post_rank ? -1 : 1;
    if (int c = cmp_num(ka.post_num, kb.post_num))
        return c;
    if (ka.dev_rank != kb.dev_rank)
        return ka.dev_rank < kb.dev_rank ? -1 : 1;
    if (int c = cmp_num(ka.dev_num, kb.dev_num))
        return c;
    return cmp_local(a.local, b.local);
}

UpdateResult check_for_updates(const std::string& current_version)
{
    const auto fail = [&](const std::string& message) { return UpdateResult{false, current_version, message}; };
    try {
        http::Request req;
        req.url = site_root() + "/cgi-bin/check_update.cgi";
        req.raw_query = "macos";
        req.connect_timeout_ms = req.read_timeout_ms = req.total_timeout_ms = 10000;
        const http::Response resp = http::perform(req);
        // Checked before the status, so that a failed transfer is reported with its own error
        // text.
        if (!answered(resp))
            return fail("Network error: " + resp.error);
        if (resp.status != 200)
            return fail("Server returned status code " + std::to_string(resp.status));
        return read_update_answer(resp.body, current_version);
    } catch (const std::exception& e) {
        return fail(std::string("Error checking for updates: ") + e.what());
    } catch (...) {
        return fail("Error checking for updates: unknown error");
    }
}

UpdateResult read_update_answer(const std::string& body, const std::string& current_version)
{
    const auto fail = [&](const std::string& message) { return UpdateResult{false, current_version, message}; };
    try {
        const nlohmann::json doc = parse_bounded<nlohmann::json>(body);
        if (doc.is_discarded())
            return fail("Invalid response format from server");
        // Both tests must come before the lookup: operator[] on a const JSON object requires the
        // key to exist.
        if (!doc.is_object() || !doc.contains("version"))
            return fail("Version information missing in server response");
        const nlohmann::json& value = doc["version"];
        if (!value.is_string())
            return fail("Error checking for updates: the version is " + std::string(value.type_name()) + ", not text");
        const std::string latest = value.get<std::string>();
        const auto current = parse_release_version(current_version);
        const auto server = parse_release_version(latest);
        // An unreadable current version fails the check just as an unreadable server version does.
        if (!current || !server)
            return fail("Invalid version format");
        // Only a strictly newer version counts as an update; an equal or older one is still a
        // success, with the server's text as the latest version.
        return UpdateResult{compare_versions(*server, *current) > 0, latest, ""};
    } catch (const std::exception& e) {
        return fail(std::string("Error checking for updates: ") + e.what());
    } catch (...) {
        return fail("Error checking for updates: unknown error");
    }
}

}  // namespace crv
