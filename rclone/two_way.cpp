// The two-way sync of a folder pair against the baseline of its last good run.
#include "rclone/rclone_wrapper.h"

#include "base/atomic_file.h"
#include "base/json_text.h"
#include "rclone/transfer.h"
#include "rclone/two_way_plan.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace {

using crv::rclone::FileTree;
using crv::rclone::TreeItem;
using crv::rclone::TwoWayAction;

struct Baseline {
    FileTree items;
    bool initialised = false;
};

// No value for an entry whose size no file can have: the path then reads as new.
std::optional<TreeItem> item_from_json(const QJsonValue& v)
{
    const QJsonObject o = v.toObject();
    TreeItem t;
    const std::optional<qint64> size = crv::rclone::file_size_from_json(o.value("size"));
    if (!size)
        return std::nullopt;
    t.size = *size;
    t.mtime = o.value("mtime").toDouble();
    t.sig = o.value("sig").toString();
    return t;
}

Baseline read_baseline(const QString& path)
{
    Baseline b;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return b;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return b;
    const QJsonObject top = doc.object();
    QJsonObject items;
    if (top.contains("items")) {
        items = top.value("items").toObject();
        b.initialised = top.value("initialized").toBool();
    } else {
        // Older layout: the items map alone.
        items = top;
        b.initialised = !top.isEmpty();
    }
    for (auto it = items.begin(); it != items.end(); ++it)
        if (const std::optional<TreeItem> item = item_from_json(it.value()))
            b.items[it.key()] = *item;
    return b;
}

void write_baseline(const QString& path, const FileTree& items)
{
    nlohmann::ordered_json doc;
    doc["version"] = 2;
    doc["initialized"] = true;
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    for (const auto& [rel, item] : items)
        map[rel.toStdString()] =
            nlohmann::ordered_json{{"size", item.size}, {"mtime", item.mtime}, {"sig", item.sig.toStdString()}};
    doc["items"] = map;
    std::string error;
    if (!crv::write_file_atomically(QFile::encodeName(path).toStdString(), crv::compact_json(doc), error))
        throw std::runtime_error("Could not write the two-way baseline " + path.toStdString() + ": " + error);
}

// Remote times are of no use when every listed file reads as changed at the
// moment of the listing (the service's backend reports no modification times).
bool times_unreliable(const FileTree& remote, double listed_at)
{
    if (remote.empty())
        return false;
    return std::all_of(remote.begin(), remote.end(),
                       [&](const auto& kv) { return kv.second.mtime >= listed_at - 2.0; });
}

double now_seconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The file at a local path as the trees see it; no value when there is none.
std::optional<TreeItem> local_file(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return crv::rclone::make_tree_item(static_cast<qint64>(st.st_size), mtime);
}

bool same_local_state(const std::optional<TreeItem>& now, const std::optional<TreeItem>& seen)
{
    return now.has_value() == seen.has_value() && (!now || now->sig == seen->sig);
}

}  // namespace

namespace crv::rclone {

std::vector<TwoWayStep> plan_two_way(const FileTree& local, const FileTree& remote, const FileTree& base,
                                     bool size_only)
{
    // Sorted by code point: UTF-8 byte order is code point order.
    std::set<QByteArray> keys;
    for (const FileTree* t : {&local, &remote, &base})
        for (const auto& kv : *t)
            keys.insert(kv.first.toUtf8());
    auto find = [](const FileTree& t, const QString& rel) -> std::optional<TreeItem> {
        const auto it = t.find(rel);
        return it == t.end() ? std::nullopt : std::optional<TreeItem>(it->second);
    };
    auto remote_same = [&](const TreeItem& r, const TreeItem& other) {
        return size_only ? r.size == other.size : r.sig == other.sig;
    };
    std::vector<TwoWayStep> steps;
    steps.reserve(keys.size());
    for (const QByteArray& key : keys) {
        TwoWayStep s;
        s.path = QString::fromUtf8(key);
        s.local = find(local, s.path);
        s.remote = find(remote, s.path);
        s.base = find(base, s.path);
        const bool local_changed = !s.base || (s.local && s.local->sig != s.base->sig);
        const bool remote_changed = !s.base || (s.remote && !remote_same(*s.remote, *s.base));
        if (s.local && !s.remote)
            s.action = s.base && !local_changed ? TwoWayAction::DeleteLocal : TwoWayAction::Upload;
        else if (!s.local && s.remote)
            s.action = s.base && !remote_changed ? TwoWayAction::DeleteRemote : TwoWayAction::Download;
        else if (s.local && s.remote && !remote_same(*s.remote, *s.local)) {
            if (local_changed && !remote_changed)
                s.action = TwoWayAction::Upload;
            else if (remote_changed && !local_changed)
                s.action = TwoWayAction::Download;
            // Both changed: the newer copy wins and a tie uploads. Without usable
            // remote times the local copy goes up; the server keeps the old one as a version.
            else
                s.action =
                    size_only || s.local->mtime >= s.remote->mtime ? TwoWayAction::Upload : TwoWayAction::Download;
        }
        steps.push_back(std::move(s));
    }
    return steps;
}

}  // namespace crv::rclone

bool RCloneWrapper::two_way_sync(const QString& local_folder, const QString& remote_folder)
{
    const QString title = "Two-way " + local_folder.section('/', -1);
    emit transferStarted(title);
    bool ok = true;
    QStringList messages;

    auto run_action = [&](const QString& label, const QStringList& args) {
        const RunOutcome r = _run_transfer_silent(args, -1);
        if (r.ok)
            return true;
        const QString err = r.err.trimmed();
        messages << (err.isEmpty() ? label + " failed" : err);
        return false;
    };
    // A copy counts once its target is there with the size its source had.
    auto confirmed = [&](const QString& label, const std::optional<TreeItem>& target, qint64 expected) {
        if (target && target->size == expected)
            return true;
        messages << (target ? label + " was not confirmed: the copy has " + QString::number(target->size) +
                                  " bytes instead of " + QString::number(expected)
                            : label + " was not confirmed: the copy is missing");
        return false;
    };

    try {
        if (crv::rclone::is_account_root(remote_folder))
            throw std::runtime_error(crv::rclone::ROOT_REFUSAL);
        const QString local_root = crv::rclone::absolute_path(local_folder);
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(local_root).toStdString()));
        const QString state = _two_way_state_path(local_folder, remote_folder);
        const Baseline baseline = read_baseline(state);

        FileTree local = _local_tree(local_root);
        const double listed_at = now_seconds();
        QStringList unreadable;
        const std::optional<FileTree> remote_opt = _remote_tree(remote_folder, &unreadable);
        if (!remote_opt)
            throw std::runtime_error("Could not list remote folder");
        const FileTree& remote = *remote_opt;
        const bool size_only = times_unreliable(remote, listed_at);

        // Any remembered file means one side turning up empty is suspicious.
        if (!baseline.items.empty()) {
            if (!local.empty() && remote.empty())
                throw std::runtime_error("Two-way sync stopped because the remote side is empty while the previous "
                                         "baseline had files. This protects the "
                                         "local folder from accidental mass delete. Remove and recreate this sync job "
                                         "to start a new baseline, or use Backup "
                                         "to Corvane for a new empty remote folder.");
            if (!remote.empty() && local.empty())
                throw std::runtime_error("Two-way sync stopped because the local side is empty while the previous "
                                         "baseline had files. This protects the "
                                         "remote folder from accidental mass delete. Remove and recreate this sync job "
                                         "to start a new baseline, or use "
                                         "Restore from Corvane for a new empty local folder.");
        }

        // The new baseline holds only what this run saw at its start and what it
        // moved, so a file that appears or changes meanwhile is copied next time.
        // A remote row that could not be read leaves its path as it was.
        FileTree next_base;
        FileTree base = baseline.items;
        for (const QString& rel : unreadable) {
            local.erase(rel);
            if (const auto b = base.find(rel); b != base.end()) {
                next_base.insert(*b);
                base.erase(b);
            }
        }
        const std::vector<crv::rclone::TwoWayStep> steps = crv::rclone::plan_two_way(local, remote, base, size_only);
        const int total = std::max<int>(1, static_cast<int>(steps.size()));
        const QString remote_base = crv::rclone::strip_slashes(remote_folder);
        const QStringList file_args = _two_way_file_args();

        int index = 0;
        for (const crv::rclone::TwoWayStep& step : steps) {
            // At shutdown the remaining paths are left for the next run.
            if (_stopping)
                throw std::runtime_error("Two-way sync stopped: the application is shutting down");
            ++index;
            const QString& rel = step.path;
            const QString local_path = local_root + '/' + rel;
            const QString remote_spec = _remote(_join_remote_path(remote_base, rel));
            std::optional<TreeItem> record;
            bool result = true;
            // The local side may not have moved since the start listing; if it did,
            // this path waits for the next run with its old baseline entry.
            auto local_unmoved = [&] {
                if (same_local_state(local_file(local_path), step.local))
                    return true;
                record = step.base;
                emit progressUpdate("Left for the next run, changed during this one: " + rel);
                return false;
            };
            switch (step.action) {
            case TwoWayAction::None:
                if (step.local && step.remote)
                    record = step.local;
                break;
            case TwoWayAction::Upload:
                if (!local_unmoved())
                    break;
                result = run_action("Upload " + rel, file_args + QStringList{"copyto", local_path, remote_spec}) &&
                         confirmed("Upload " + rel, _remote_file(remote_spec), step.local->size);
                if (result)
                    record = step.local;
                break;
            case TwoWayAction::Download:
                if (!local_unmoved())
                    break;
                std::filesystem::create_directories(
                    std::filesystem::path(QFile::encodeName(QFileInfo(local_path).absolutePath()).toStdString()));
                if (run_action("Download " + rel, file_args + QStringList{"copyto", remote_spec, local_path})) {
                    record = local_file(local_path);
                    result = confirmed("Download " + rel, record, step.remote->size);
                } else {
                    result = false;
                }
                break;
            case TwoWayAction::DeleteLocal:
                if (!local_unmoved())
                    break;
                if (::unlink(QFile::encodeName(local_path).constData()) == 0)
                    messages << "Deleted local " + rel;
                else if (errno != ENOENT) {
                    messages << QString::fromLocal8Bit(std::strerror(errno)) + ": '" + local_path + "'";
                    result = false;
                }
                break;
            case TwoWayAction::DeleteRemote: {
                const RunOutcome d = _run_simple({"--config", config_path(), "deletefile", remote_spec}, -1, true);
                if (d.ok) {
                    messages << "Deleted remote " + rel;
                } else {
                    const QString err = d.err.trimmed();
                    messages << (err.isEmpty() ? "Could not delete remote " + rel : err);
                    result = false;
                }
                break;
            }
            }
            if (record)
                next_base[rel] = *record;
            ok = ok && result;
            emit transferProgress(title, static_cast<double>(index) / total, index, total, "Checked " + rel);
        }

        if (ok)
            write_baseline(state, next_base);
    } catch (const std::exception& e) {
        ok = false;
        messages << QString::fromStdString(e.what());
    }

    const QString report = messages.isEmpty() ? QStringLiteral("Two-way sync failed") : messages.join('\n');
    emit transferFinished(title, ok, ok ? QStringLiteral("Completed") : report);
    if (!ok)
        _last_transfer_error = report;
    return ok;
}
