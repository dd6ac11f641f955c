/*
 * Keeps a JSON file that maps remote paths to restore times and turns it into rclone exclude
 * arguments. Nothing is cached: each public call that uses the list takes the lock, reads the file
 * through _load and, where entries changed, writes the whole list back through _save. Paths pass
 * through norm before they become keys, so different slash spellings meet in one entry. A list
 * that cannot be read counts as empty, and a failed save is only logged.
 */
#include "rclone/restored_ledger.h"

#include "base/atomic_file.h"
#include "base/json_text.h"

#include <QLoggingCategory>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcRestored, "cor_restored")

namespace crv::restored {

namespace {

double clock_now()
{
    using namespace std::chrono;
    // A double keeps the fraction of a second, so the value can be compared with a file's
    // modification time in filters_for.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Runs of slashes and outer slashes give no empty parts: "/a//b/" yields "a" and "b", and "/"
// yields an empty list.
std::vector<std::string> split_parts(const std::string& path)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

// The name of the kind of a file-system failure, as the log shows it.
QString error_kind(int e)
{
    switch (e) {
    case EACCES:
    case EPERM:
        return QStringLiteral("PermissionError");
    case ENOENT:
        return QStringLiteral("FileNotFoundError");
    case EISDIR:
        return QStringLiteral("IsADirectoryError");
    case ENOTDIR:
        return QStringLiteral("NotADirectoryError");
    case EEXIST:
        return QStringLiteral("FileExistsError");
    default:
        return QStringLiteral("OSError");
    }
}

}  // namespace

std::string norm(const std::string& path)
{
    std::string out;
    for (const std::string& p : split_parts(path)) {
        if (!out.empty())
            out += '/';
        out += p;
    }
    return out;
}

// The backslash is escaped too, or one in a file name would act as an escape for what follows:
// "a[1].txt" becomes "a\[1\].txt".
std::string glob_escape(const std::string& rel)
{
    std::string out;
    for (char c : rel) {
        if (c == '\\' || c == '*' || c == '?' || c == '[' || c == ']' || c == '{' || c == '}')
            out += '\\';
        out += c;
    }
    return out;
}

}  // namespace crv::restored

using crv::restored::Entries;

// Reads without locking, so callers must hold _lock. A missing file, broken JSON or a top level
// that is no object all give an empty list. Values that are not numbers are dropped one by one,
// and the rest keep the file's order.
Entries RestoredLedger::_load() const
{
    Entries out;
    std::ifstream in(_path, std::ios::binary);
    if (!in)
        return out;
    std::stringstream buf;
    buf << in.rdbuf();
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(buf.str());
    } catch (const std::exception&) {
        return out;
    }
    if (!doc.is_object())
        return out;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.value().is_number())
            out.emplace_back(it.key(), it.value().get<double>());
    return out;
}

void RestoredLedger::_save(const Entries& data) const
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // A bare file name has an empty parent, and there is no folder to make for it.
    const fs::path parent = fs::path(_path).parent_path();
    if (!parent.empty())
        fs::create_directories(parent, ec);
    if (ec) {
        qCWarning(lcRestored).noquote()
            << QStringLiteral("restored files list not saved: %1").arg(crv::restored::error_kind(ec.value()));
        return;
    }
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& [key, when] : data)
        doc[key] = when;
    std::string error;
    int error_number = 0;
    if (!crv::write_file_atomically(_path, crv::compact_json(doc), error, &error_number))
        qCWarning(lcRestored).noquote()
            << QStringLiteral("restored files list not saved: %1").arg(crv::restored::error_kind(error_number));
}

// The lock spans load, change and save, so that two threads cannot each write back a list without
// the other's entry. A known path gets its new time in place and keeps its position.
void RestoredLedger::note(const std::string& remote_path, std::optional<double> when)
{
    const std::string key = crv::restored::norm(remote_path);
    if (key.empty())
        return;
    std::lock_guard lock(_lock);
    Entries data = _load();
    const double t = when ? *when : crv::restored::clock_now();
    auto it = std::find_if(data.begin(), data.end(), [&](const auto& e) { return e.first == key; });
    if (it != data.end())
        it->second = t;
    else
        data.emplace_back(key, t);
    _save(data);
}

void RestoredLedger::forget(const std::string& remote_path)
{
    const std::string key = crv::restored::norm(remote_path);
    std::lock_guard lock(_lock);
    Entries data = _load();
    const auto before = data.size();
    std::erase_if(data, [&](const auto& e) { return e.first == key; });
    // An unknown path leaves the file untouched.
    if (data.size() != before)
        _save(data);
}

Entries RestoredLedger::entries()
{
    std::lock_guard lock(_lock);
    return _load();
}

// Walks the entries once and sorts each into dropped, kept without effect, or kept with an exclude
// pair. Only the last kind reaches the result.
std::vector<std::string> RestoredLedger::filters_for(const std::string& local_folder, const std::string& remote_folder,
                                                     std::optional<double> now)
{
    const double t_now = now ? *now : crv::restored::clock_now();
    const std::string root = crv::restored::norm(remote_folder);
    const QString root_text = QString::fromStdString(root);
    // The closing slash keeps siblings apart: root "Docs" matches "docs/a.txt" but not
    // "docs2/a.txt".
    const QString root_prefix = root_text.toCaseFolded() + '/';
    std::vector<std::string> args;

    std::lock_guard lock(_lock);
    const Entries data = _load();
    Entries kept;
    bool changed = false;
    for (const auto& [key, when] : data) {
        // Age is tested before the folder, so a run for one folder also prunes aged entries that
        // belong to others.
        if (t_now - when > crv::restored::KEEP_SECONDS) {
            changed = true;
            continue;
        }
        std::string rel = key;
        if (!root.empty()) {
            // The relative part keeps the key's own case; the prefix test ignores it.
            const QString key_text = QString::fromStdString(key);
            if (!key_text.toCaseFolded().startsWith(root_prefix)) {
                // An entry outside this remote folder must stay in `kept`, since that list
                // replaces the file when something changed.
                kept.emplace_back(key, when);
                continue;
            }
            // With root "Docs" and key "docs/A.txt" this cuts five characters and leaves "A.txt".
            rel = key_text.mid(root_text.size() + 1).toStdString();
        }
        if (rel.empty()) {
            kept.emplace_back(key, when);
            continue;
        }
        std::filesystem::path local(local_folder);
        for (const std::string& part : crv::restored::split_parts(rel))
            local /= part;
        struct stat st {};
        // A local file that cannot be looked up gives no exclude, but its entry stays for a later
        // run.
        if (::stat(local.c_str(), &st) != 0) {
            kept.emplace_back(key, when);
            continue;
        }
        const double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
        // A local file changed after the restore is to be transferred again, so its entry goes.
        // With a restore at 1000, a time of 1002 is still excluded and 1002.5 is not.
        if (mtime > when + crv::restored::SLACK_SECONDS) {
            changed = true;
            continue;
        }
        kept.emplace_back(key, when);
        args.push_back("--exclude");
        // The leading slash ties the rclone pattern to the top of the transfer; without it a file
        // of the same name in a subfolder would match as well.
        std::string pattern(1, '/');
        pattern.append(crv::restored::glob_escape(rel));
        args.push_back(std::move(pattern));
    }
    if (changed)
        _save(kept);
    return args;
}
