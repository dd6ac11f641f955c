/*
 * Converts between the texts the program handles and the forms rclone takes or prints: command
 * words, exclude lists, mount options, remote paths and JSON listings. Most functions depend on
 * their arguments alone and report bad input by their result, falling back to defaults where that
 * is possible. Path functions go through strip_slashes, so parents, joined paths and the FullPath
 * of listing rows share one normal form. The exception is the temporary folders at the end, which
 * are remembered by name for the whole process behind a mutex.
 */
#include "rclone/rclone_text.h"

#include "base/file_kinds.h"
#include "base/file_utils.h"
#include "base/json_bounded.h"
#include "base/json_truthy.h"
#include "base/private_folders.h"
#include "base/remote_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace crv::rclone {

// Splits by shell-like quoting rules, one character at a time, without expanding variables or
// globs. `out` is assigned only on success, so a caller keeps its former list when a quote is left
// open or the text ends in a lone backslash.
bool split_shell_words(const QString& text, QStringList& out, QString& error)
{
    enum class St { Between, Word, Single, Double, Escape };
    auto is_space = [](QChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    QStringList words;
    QString cur;
    // Tells an empty word from no word: '' sets it without adding a character, so an empty
    // argument is kept, while a run of spaces yields nothing.
    bool in_token = false;
    St st = St::Between;
    // The state to go back to after the escaped character, since a backslash inside double quotes
    // must not end the quotes.
    St escaped_from = St::Word;
    for (const QChar c : text) {
        switch (st) {
        case St::Between:
        case St::Word:
            if (is_space(c)) {
                if (in_token)
                    words << cur;
                cur.clear();
                in_token = false;
                st = St::Between;
            } else if (c == '\'') {
                in_token = true;
                st = St::Single;
            } else if (c == '"') {
                in_token = true;
                st = St::Double;
            } else if (c == '\\') {
                in_token = true;
                escaped_from = St::Word;
                st = St::Escape;
            } else {
                in_token = true;
                cur += c;
                st = St::Word;
            }
            break;
        case St::Single:
            // A closing quote returns to Word, not Between, so adjoining pieces stay one word: a'b
            // c'd gives "ab cd". A backslash in single quotes is an ordinary character.
            if (c == '\'')
                st = St::Word;
            else
                cur += c;
            break;
        case St::Double:
            if (c == '"') {
                st = St::Word;
            } else if (c == '\\') {
                escaped_from = St::Double;
                st = St::Escape;
            } else {
                cur += c;
            }
            break;
        case St::Escape:
            // Inside double quotes only a quote or a backslash is escaped.
            if (escaped_from == St::Double && c != '"' && c != '\\')
                cur += '\\';
            cur += c;
            st = escaped_from;
            break;
        }
    }
    if (st == St::Single || st == St::Double) {
        error = "No closing quotation";
        return false;
    }
    if (st == St::Escape) {
        error = "No escaped character";
        return false;
    }
    // The last word has no space after it to push it, so it is added here.
    if (in_token)
        words << cur;
    out = words;
    error.clear();
    return true;
}

// Comments are recognised after trimming, so an indented "#" line is dropped too, but a "#"
// further along belongs to the pattern.
QStringList parse_exclude_lines(const QString& text)
{
    static const QRegularExpression breaks(
        QStringLiteral(R"(\r\n|[\n\r\x{0b}\f\x{1c}\x{1d}\x{1e}\x{85}\x{2028}\x{2029}])"));
    QStringList out;
    for (const QString& raw : text.split(breaks)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        out << line;
    }
    return out;
}

// Digits with at most one unit letter, in either case: "10", "10m" and "10M" pass, while "1h30m",
// "-1" and an empty text do not.
bool is_valid_mount_value(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]+[smhdwMGT]?$"),
                                       QRegularExpression::CaseInsensitiveOption);
    // \d and the class above are ASCII here; reject other digits explicitly.
    for (const QChar c : text)
        if (c.unicode() > 0x7f)
            return false;
    return re.match(text).hasMatch();
}

namespace {
// Only a text or a whole number above zero can become an option value.
bool option_text(const nlohmann::json& v, QString& out)
{
    if (v.is_string()) {
        out = QString::fromStdString(v.get<std::string>()).trimmed();
        return true;
    }
    if (v.is_number_unsigned() || v.is_number_integer()) {
        // An unsigned number too large for long long turns negative in the cast, so the test below
        // refuses it along with zero.
        const long long n =
            v.is_number_unsigned() ? static_cast<long long>(v.get<unsigned long long>()) : v.get<long long>();
        if (n <= 0)
            return false;
        out = QString::number(n);
        return true;
    }
    return false;
}
}  // namespace

// Starts from the defaults and overrides them key by key, so one bad entry does not spoil the
// others. Text that is not a JSON object gives the defaults throughout, and unknown keys are
// ignored.
MountOptions parse_mount_options(const QString& json_text)
{
    MountOptions opts;
    // Blank text is not valid JSON; it stands for an object with no settings.
    const std::string raw = json_text.trimmed().isEmpty() ? std::string("{}") : json_text.toStdString();
    const auto doc = crv::parse_bounded<nlohmann::ordered_json>(raw);
    if (doc.is_discarded() || !doc.is_object())
        return opts;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        if (key == "compatibilityMode") {
            opts.compatibilityMode = crv::json_truthy(it.value());
            continue;
        }
        // A pointer to the member lets the five text options share the one check below. A new text
        // option needs its key here, or it is silently skipped.
        QString MountOptions::*member = nullptr;
        if (key == "cacheSize")
            member = &MountOptions::cacheSize;
        else if (key == "dirCacheTime")
            member = &MountOptions::dirCacheTime;
        else if (key == "pollInterval")
            member = &MountOptions::pollInterval;
        else if (key == "writeBack")
            member = &MountOptions::writeBack;
        else if (key == "cacheMaxAge")
            member = &MountOptions::cacheMaxAge;
        if (!member)
            continue;
        QString text;
        if (option_text(it.value(), text) && is_valid_mount_value(text))
            opts.*member = text;
        else
            opts.*member = MountOptions{}.*member;
    }
    return opts;
}

QString shell_quote(const QString& arg)
{
    if (arg.isEmpty())
        return QStringLiteral("''");
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (safe.match(arg).hasMatch())
        return arg;
    QString q = arg;
    // Nothing can be escaped inside single quotes, so each one closes the quoting, adds a
    // double-quoted quote and opens it again: it's becomes 'it'"'"'s', which split_shell_words
    // reads back as it's.
    q.replace('\'', QStringLiteral("'\"'\"'"));
    return '\'' + q + '\'';
}

QString strip_slashes(const QString& text)
{
    return crv::remote_path::normalize_api_path(text);
}

// An empty path or "/" means the root, written "name:". Leading slashes are dropped, so "//a/b"
// gives "name:a/b", because some rclone backends treat a path starting with a slash as absolute.
QString remote_reference(const QString& remote_name, const QString& remote_path)
{
    const QString path = remote_path.trimmed();
    if (path.isEmpty() || path == "/")
        return remote_name + ':';
    qsizetype b = 0;
    while (b < path.size() && path[b] == '/')
        ++b;
    return remote_name + ':' + path.mid(b);
}

// Works on the stripped text: "a/b/c" gives "a/b" and "c", and a lone "c" has the parent "/".
std::pair<QString, QString> parent_and_leaf(const QString& remote_path)
{
    const QString s = strip_slashes(remote_path);
    const qsizetype cut = s.lastIndexOf('/');
    if (cut < 0)
        return {QStringLiteral("/"), s};
    QString parent = s.left(cut);
    while (parent.endsWith('/'))
        parent.chop(1);
    return {parent, s.mid(cut + 1)};
}

QString join_remote_path(const QString& base, const QString& child)
{
    // The outer pass is needed because an empty base or child leaves a slash at the edge of the
    // joined text.
    return strip_slashes(strip_slashes(base) + '/' + strip_slashes(child));
}

// Makes a name match only itself in an rclone filter pattern: "a*[1]" becomes "a\*\[1\]". The
// backslash is in the set too, so one in the name is not taken for an escape.
QString glob_escape(const QString& name)
{
    QString out;
    for (const QChar c : name) {
        if (QStringLiteral("\\*?[]{}").contains(c))
            out += '\\';
        out += c;
    }
    return out;
}

QString preview_kind(const QString& file_name)
{
    const std::string_view kind = crv::preview_kind_name(crv::file_kind(file_name.toStdString()));
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromLatin1(kind.data(), qsizetype(kind.size()));
}

}  // namespace crv::rclone

namespace crv::rclone {
namespace {
QString text_member(const nlohmann::ordered_json& row, const char* key)
{
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}
}  // namespace

// Turns the output of rclone lsjson into the sorted JSON array, with a FullPath added to each row.
// Blank output counts as an empty folder; output that is not a JSON array gives nullopt and leaves
// `too_long` untouched.
std::optional<QString> process_listing(const QString& lsjson_output, const QString& remote_path, int* too_long)
{
    nlohmann::ordered_json doc;
    {
        const std::string raw = lsjson_output.trimmed().isEmpty() ? std::string("[]") : lsjson_output.toStdString();
        doc = crv::parse_bounded<nlohmann::ordered_json>(raw);
    }
    if (doc.is_discarded() || !doc.is_array())
        return std::nullopt;
    if (too_long)
        *too_long = 0;

    QString folder = remote_path;
    while (folder.endsWith('/'))
        folder.chop(1);

    struct Row {
        bool dir;
        // The lowercased name, worked out once per row instead of at each comparison. UTF-32 sorts
        // by code point; UTF-16 would put an emoji, stored as surrogates from 0xD800 up, before a
        // character such as U+FF5E.
        std::u32string key;
        nlohmann::ordered_json value;
    };
    std::vector<Row> rows;
    QSet<QString> seen;
    for (auto& row : doc) {
        if (!row.is_object())
            continue;
        QString name = text_member(row, "Name");
        if (name.isEmpty())
            name = text_member(row, "Path");
        if (name.isEmpty())
            continue;
        // Rows whose name holds a line break, tab or other character below 0x20 are left out, and
        // are not counted in `too_long`.
        bool control = false;
        for (const QChar c : name)
            control = control || c.unicode() < 0x20;
        if (control)
            continue;
        if (!crv::name_fits(name)) {
            if (too_long)
                ++*too_long;
            continue;
        }
        QString path = text_member(row, "Path");
        if (path.isEmpty())
            path = name;
        const auto dir_it = row.find("IsDir");
        const bool dir = dir_it != row.end() && crv::json_truthy(*dir_it);
        // The kind is part of the key, so a folder and a file with the same path both stay. Within
        // one kind, the first of the rows whose paths differ only in case is kept.
        const QString dedup = QString(dir ? "d/" : "f/") + path.toLower();
        if (seen.contains(dedup))
            continue;
        seen.insert(dedup);
        // The row is moved out of `doc`, so its members must be read before this point. Those not
        // set below, such as size or time, are carried along.
        nlohmann::ordered_json out = std::move(row);
        out["Name"] = name.toStdString();
        out["Path"] = path.toStdString();
        out["FullPath"] = strip_slashes(folder + '/' + name).toStdString();
        rows.push_back({dir, name.toLower().toStdU32String(), std::move(out)});
    }
    // Folders come first, then names without regard to case. Being stable, the sort leaves rows
    // with equal keys in the order rclone gave them.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.dir != b.dir)
            return a.dir;
        return a.key < b.key;
    });
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (auto& r : rows)
        out.push_back(std::move(r.value));
    // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
    // would throw.
    return QString::fromStdString(out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

namespace {

// The folders of private_temp_folder, by name.
struct PrivateFolders {
    // Guards `made`, which maps the full requested name to the folder's path.
    QMutex lock;
    QHash<QString, QString> made;
};

PrivateFolders& private_folders()
{
    static PrivateFolders folders;
    return folders;
}

}  // namespace

QString private_temp_folder(const QString& name)
{
    PrivateFolders& folders = private_folders();
    // Held while the folder is created as well, so two threads asking for the same name get the
    // same folder.
    QMutexLocker l(&folders.lock);
    const QString known = folders.made.value(name);
    // A remembered folder may have been deleted since; then a new one is made and takes its place
    // in the map.
    if (!known.isEmpty() && QFileInfo(known).isDir())
        return known;
    // Named after this process: it goes with the process, and after a crash at the next start.
    const QString role = name.startsWith(QStringLiteral("CorvaneSync")) ? name.mid(11) : name;
    // The role lacks the 11-character prefix, but the map keeps the full name. On failure the
    // stale entry is removed and the empty result returned, so the next call tries again.
    const QString made = crv::new_private_folder(role);
    if (made.isEmpty())
        folders.made.remove(name);
    else
        folders.made.insert(name, made);
    return made;
}

QString private_preview_folder()
{
    return private_temp_folder(QStringLiteral("CorvaneSyncPreview"));
}

}  // namespace crv::rclone
