#pragma once
// Files of a folder by relative path ("/" separated), as the sync runs compare them.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

class QVariant;

namespace crv::rclone {

// What this computer's file system tells apart about one file: a same-size edit
// within one second still moves the nanoseconds or the change time.
// Whole seconds of a time, truncated toward zero; 0 for one no number holds.
inline qint64 sig_seconds(double mtime)
{
    const double whole = std::trunc(mtime);
    return std::isfinite(whole) && std::abs(whole) < 9.2e18 ? static_cast<qint64>(whole) : 0;
}

struct LocalStamp {
    qint64 mtime_ns = 0;
    qint64 ctime_ns = 0;
    quint64 inode = 0;  // 0: not known (a remote entry, or a baseline older than stamps)
    bool operator==(const LocalStamp&) const = default;
};

inline bool known(const LocalStamp& stamp)
{
    return stamp.inode != 0;
}

// An MD5 as its 16 bytes (a text of it would take six times the room in every
// tree and step); none when not known.
class Md5 {
public:
    Md5() = default;
    // From 32 hex digits of either case; none from any other text.
    static Md5 from_hex(QStringView hex);
    static Md5 from_hex(std::string_view hex);
    // From the 16 bytes themselves; none from any other length.
    static Md5 from_bytes(const QByteArray& bytes);
    bool empty() const { return !_known; }
    // Lower-case hex; empty when none.
    QString hex() const;
    QByteArray bytes() const;
    bool operator==(const Md5&) const = default;

private:
    template <class Text>
    static Md5 _of_hex(const Text& hex);

    std::array<unsigned char, 16> _bytes{};
    bool _known = false;
};

// Numbers only: a tree holds one per file on each side, the baseline and each step another.
struct TreeItem {
    qint64 size = 0;
    double mtime = 0.0;
    LocalStamp stamp;
    Md5 hash;  // of the content; none when unknown
    // A remote's fingerprint of the object it stores where that is no fingerprint of
    // the content (an encrypted remote's): it changes with every upload. None when none.
    Md5 tag;
    // The stamp was taken so soon after the file's last change that a change in the
    // same tick of the file system's clock would not show in it: the content decides.
    bool recheck = false;
    bool operator==(const TreeItem&) const = default;
};

// Whether two entries agree in size and whole seconds, all that some sides tell.
inline bool same_sig(const TreeItem& a, const TreeItem& b)
{
    return a.size == b.size && sig_seconds(a.mtime) == sig_seconds(b.mtime);
}

// The stamp of a status read.
LocalStamp local_stamp(const struct ::stat& st);

using FileTree = std::map<QString, TreeItem>;

// "<size>:<mtime truncated toward zero>".
QString tree_sig(qint64 size, double mtime);
inline QString tree_sig(const TreeItem& item)
{
    return tree_sig(item.size, item.mtime);
}
// A local path made absolute against the working folder and normalised by text alone.
QString absolute_path(const QString& path);

// Seconds since the epoch of an ISO 8601 text or a number; 0.0 when unreadable.
double parse_time(const QVariant& value);
// The same of a text, where rclone's own form ("2024-05-01T10:00:00.5+02:00") is read
// without a date library: a listing holds one a file.
double parse_time_text(std::string_view text);

// A file size read from JSON: a whole number of bytes no file system exceeds, else no value.
std::optional<qint64> file_size_from_json(const nlohmann::json& value);

// ---- names as rclone spells them on this computer ----
// rclone's local backend lists a control character as its look-alike (a line feed
// as "␊") and puts "‛" before a look-alike or "‛" that is part of the name. Two-way
// compares both sides by rclone's names, since the other side only has those.

// rclone's spelling of one local file name (its bytes on disk); no value for a name
// rclone cannot hand back as it is (invalid UTF-8, a "‛" in it).
std::optional<QString> rclone_name_of_local(const QByteArray& name);
// The bytes on disk of a file name as rclone spells it; no value when no local name
// is listed as exactly that, or when it is longer than a file name may be.
std::optional<QByteArray> local_name_of_rclone(const QString& name);
// The same for a relative path, one name at a time.
std::optional<QByteArray> local_path_of_rclone(const QString& rel);

// ---- remote listings ----
// What a sync run takes of one listed row: its path (its name where it lists no path), its
// size where it is one a file can have, its time, and its MD5 (none where it lists none).
struct ListedRow {
    QString path;
    std::optional<qint64> size;
    double mtime = 0.0;
    Md5 hash;
    bool operator==(const ListedRow&) const = default;
};

// The row of one line that holds a JSON object, read with the JSON reader; none for any other line.
std::optional<ListedRow> listed_row(std::string_view line);
// The same row read straight from the text, as rclone prints one (no space between its parts,
// each member once, no list or map but the fingerprints): a row a file, so no document is built
// for it. None where the line is in no such form; the JSON reader then reads it.
std::optional<ListedRow> plain_listed_row(std::string_view line);

// Reads an `rclone lsjson` answer as it arrives: rclone prints "[", one row a line,
// then "]"; any other layout is read whole at the end. Rows whose name or numbers
// cannot be used are left out and their paths, when known, added to `unreadable`.
class ListingReader {
public:
    ListingReader(FileTree& tree, QStringList* unreadable) : _tree(tree), _unreadable(unreadable), _last(tree.end()) {}
    // One line of output, without its end.
    void feed(const QByteArray& line);
    // Whether what was fed is one whole listing (an empty output is none).
    bool finish();

private:
    void _take(const ListedRow& row);
    FileTree& _tree;
    QStringList* _unreadable;
    enum class State { Start, Rows, End, Whole, Broken } _state = State::Start;
    QByteArray _whole;
    // Where the last row went: rclone lists a folder's files in order, each right after the last.
    FileTree::iterator _last;
};

// The files of a whole `rclone lsjson` answer; false when it is not one whole listing.
bool read_listing(const QByteArray& text, FileTree& tree, QStringList* unreadable);

// Whether `rclone backend features` says the remote keeps modification times:
// "Precision" is the finest time it keeps, in nanoseconds, and a remote that keeps
// none says a hundred years. No value when the answer cannot be read.
std::optional<bool> keeps_times_of_features(const QByteArray& features);

// ---- the encrypted remote's stored objects ----
// The MD5 that the remote under the encrypted one keeps of each stored object, by
// the path the encrypted remote lists: `lsjson --encrypted` of the encrypted
// folder joined by encrypted name to `lsjson --hash-type MD5` of the folder that
// stores it. No value when either answer is not one whole listing.
std::optional<QHash<QString, QString>> stored_fingerprints(const QByteArray& encrypted_listing,
                                                           const QByteArray& stored_listing);
// The stored (encrypted) name of `name` in an answer of `rclone cryptdecode --reverse`;
// empty when the answer names none.
QString stored_name_in(const QByteArray& answer, const QString& name);

// Whether a remote folder names the whole account ("", "/", "//" ...).
bool is_account_root(const QString& remote_folder);
// Mirror and two-way runs never take the whole account: one empty side would empty it.
inline constexpr const char* ROOT_REFUSAL =
    "Mirror and two-way jobs cannot use the whole Corvane account. Choose a folder inside it, for example "
    "Backups/Photos.";

inline TreeItem make_tree_item(qint64 size, double mtime)
{
    TreeItem t;
    t.size = size;
    t.mtime = mtime;
    return t;
}

// ---- the local side ----
// The hidden folder right in a two-way job's local folder where downloads are
// written before they are moved into place; no listing and no watcher sees it.
inline constexpr const char* STAGING_FOLDER = ".corvanesync-staging";
// Whether a local path lies in a staging folder (or is one).
inline bool in_staging_folder(const std::string& path)
{
    const std::string mark = std::string("/") + STAGING_FOLDER;
    const std::size_t at = path.find(mark);
    return at != std::string::npos && (at + mark.size() == path.size() || path[at + mark.size()] == '/');
}

// The texts of paths asked in path order, taken from trees that hold them already, so
// that a path listed on both sides and in the baseline is held once, not once a tree.
class PathTexts {
public:
    explicit PathTexts(std::initializer_list<const FileTree*> trees);
    // The text of `rel` that the first tree holding it has; else a copy of its own where
    // `rel` is the only holder of its text, or `rel` itself.
    QString text_of(const QString& rel);

private:
    struct Cursor {
        FileTree::const_iterator at, end;
    };
    std::vector<Cursor> _cursors;
};

// A local folder's files by rclone's names, and what could not be known of it.
struct LocalWalk {
    FileTree files;
    QStringList unreadable_folders;  // "" stands for the folder itself
    QStringList unreadable_files;
    QStringList unmatched;  // names rclone cannot spell, as well as they can be shown
    // Symbolic links by rclone's names, whatever they point to; the walk still lists a
    // link to a file under `files`, as the one-way runs follow it.
    QStringList links;
};

// Walks `root` by its status alone (no file is opened). Leaves out ".git" folders,
// ".DS_Store", links to folders, anything that is not a plain file, and the folder
// `skip_top` right in the root. Stops once it holds `max_files` files. A root that
// is missing or no folder gives an empty walk.
LocalWalk walk_local(const QString& root, std::size_t max_files = SIZE_MAX, const QByteArray& skip_top = {});

// MD5 of the local file at `path`; none when it cannot be read or is no plain file.
Md5 local_md5(const QByteArray& path);

// A local file's content as the walk saw it.
struct LocalRead {
    Md5 md5;  // none: it could not be read, or it changed
    // The open file's status before the first read or after the last was not the walk's:
    // the bytes read are not the ones the walk's stamp stands for.
    bool changed = false;
};
// The MD5 of the file at `path` where, read, it still has the size and stamp the walk saw.
// A file whose status already differs is not read.
LocalRead local_md5_as_seen(const QByteArray& path, qint64 size, const LocalStamp& stamp);

// Where permissions cannot refuse a read (a test run as root), a test names the
// folders and files that read as refused; nothing else ever sets it.
void set_refusal_for_tests(std::function<bool(const QByteArray& path)> refused);

}  // namespace crv::rclone
