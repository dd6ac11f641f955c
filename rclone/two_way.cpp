// The two-way sync of a folder pair against the baseline of its last good run.
#include "app/tray_animation.h"
#include "rclone/rclone_wrapper.h"

#include "rclone/json_text.h"
#include "rclone/transfer.h"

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
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace {

using crv::rclone::FileTree;
using crv::rclone::TreeItem;

struct Baseline {
    FileTree items;
    bool initialised = false;
};

TreeItem item_from_json(const QJsonValue& v)
{
    const QJsonObject o = v.toObject();
    TreeItem t;
    t.size = static_cast<qint64>(o.value("size").toDouble());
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
        b.items[it.key()] = item_from_json(it.value());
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
    if (!crv::rclone::write_file_atomically(QFile::encodeName(path).toStdString(), crv::rclone::compact_json(doc),
                                            error))
        throw std::runtime_error("Could not write the two-way baseline " + path.toStdString() + ": " + error);
}

// A listed path that could leave the local folder once joined to it.
bool unsafe_relative_path(const QString& rel)
{
    if (rel.startsWith('/') || rel.contains('\\') || rel.contains(QChar(0)))
        return true;
    for (const QString& part : rel.split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return true;
    return false;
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

}  // namespace

bool RCloneWrapper::two_way_sync(const QString& local_folder, const QString& remote_folder)
{
    const QString title = "Two-way " + local_folder.section('/', -1);
    emit transferStarted(title);
    crv::tray_start_animation();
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

    try {
        const QString local_root = crv::rclone::absolute_path(local_folder);
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(local_root).toStdString()));
        const QString state = _two_way_state_path(local_folder, remote_folder);
        const Baseline baseline = read_baseline(state);

        const FileTree local = _local_tree(local_root);
        const double listed_at = now_seconds();
        const std::optional<FileTree> remote_opt = _remote_tree(remote_folder);
        if (!remote_opt)
            throw std::runtime_error("Could not list remote folder");
        FileTree remote;
        for (const auto& [rel, item] : *remote_opt) {
            if (unsafe_relative_path(rel)) {
                qCWarning(lcRclone).noquote() << "Skipped a remote file with an unusable name: " + rel;
                emit progressUpdate("Skipped a remote file with an unusable name: " + rel);
                continue;
            }
            remote[rel] = item;
        }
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

        // Sorted by code point: UTF-8 byte order is code point order.
        std::set<QByteArray> keys;
        for (const FileTree* t : std::initializer_list<const FileTree*>{&local, &remote, &baseline.items})
            for (const auto& kv : *t)
                keys.insert(kv.first.toUtf8());
        const int total = std::max<int>(1, static_cast<int>(keys.size()));
        const QString remote_base = crv::rclone::strip_slashes(remote_folder);

        // A remote copy against a local one or the baseline; by size alone when remote times mean nothing.
        auto remote_same = [&](const TreeItem& r, const TreeItem& other) {
            return size_only ? r.size == other.size : r.sig == other.sig;
        };

        int index = 0;
        for (const QByteArray& key_bytes : keys) {
            // At shutdown the remaining paths are left for the next run.
            if (_stopping)
                throw std::runtime_error("Two-way sync stopped: the application is shutting down");
            ++index;
            const QString rel = QString::fromUtf8(key_bytes);
            const auto l = local.find(rel);
            const auto r = remote.find(rel);
            const auto b = baseline.items.find(rel);
            const bool has_l = l != local.end(), has_r = r != remote.end(), has_b = b != baseline.items.end();
            const QString local_path = local_root + '/' + rel;
            const QString remote_spec = _remote(_join_remote_path(remote_base, rel));
            const QStringList upload = _single_file_args() << "copyto" << local_path << remote_spec;
            const QStringList download = _single_file_args() << "copyto" << remote_spec << local_path;
            auto do_download = [&] {
                std::filesystem::create_directories(
                    std::filesystem::path(QFile::encodeName(QFileInfo(local_path).absolutePath()).toStdString()));
                return run_action("Download " + rel, download);
            };
            bool result = true;
            if (has_l && !has_r && has_b) {
                if (::unlink(QFile::encodeName(local_path).constData()) == 0)
                    messages << "Deleted local " + rel;
                else if (errno != ENOENT) {
                    messages << QString::fromLocal8Bit(std::strerror(errno)) + ": '" + local_path + "'";
                    result = false;
                }
            } else if (has_l && !has_r) {
                result = run_action("Upload " + rel, upload);
            } else if (!has_l && has_r && has_b) {
                const RunOutcome d = _run_simple({"--config", config_path(), "deletefile", remote_spec}, -1, true);
                if (d.ok) {
                    messages << "Deleted remote " + rel;
                } else {
                    const QString err = d.err.trimmed();
                    messages << (err.isEmpty() ? "Could not delete remote " + rel : err);
                    result = false;
                }
            } else if (!has_l && has_r) {
                result = do_download();
            } else if (has_l && has_r && !remote_same(r->second, l->second)) {
                const bool local_changed = !has_b || l->second.sig != b->second.sig;
                const bool remote_changed = !has_b || !remote_same(r->second, b->second);
                if (local_changed && !remote_changed)
                    result = run_action("Upload " + rel, upload);
                else if (remote_changed && !local_changed)
                    result = do_download();
                // Both changed: the newer copy wins and a tie uploads. Without usable
                // remote times the local copy goes up; the server keeps the old one as a version.
                else if (size_only || l->second.mtime >= r->second.mtime)
                    result = run_action("Upload " + rel, upload);
                else
                    result = do_download();
            }
            ok = ok && result;
            emit transferProgress(title, static_cast<double>(index) / total, index, total, "Checked " + rel);
        }

        if (ok) {
            const FileTree fresh_local = _local_tree(local_root);
            const std::optional<FileTree> fresh_remote = _remote_tree(remote_folder);
            FileTree items = fresh_local;
            if (fresh_remote)
                for (const auto& [rel, item] : *fresh_remote)
                    if (!unsafe_relative_path(rel))
                        items.emplace(rel, item);
            write_baseline(state, items);
        }
    } catch (const std::exception& e) {
        ok = false;
        messages << QString::fromStdString(e.what());
    }

    crv::tray_stop_animation();
    const QString report = messages.isEmpty() ? QStringLiteral("Two-way sync failed") : messages.join('\n');
    emit transferFinished(title, ok, ok ? QStringLiteral("Completed") : report);
    if (!ok)
        _last_transfer_error = report;
    return ok;
}
