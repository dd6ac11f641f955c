// Listings of the two sides as file trees: the local folder walked on disk,
// the remote one read from rclone's lsjson as it arrives. Mirror, two-way and
// restore runs share them.
#include "rclone/file_tree.h"
#include "rclone/rclone_text.h"

#include "base/hex_digit.h"
#include "base/json_bounded.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringTokenizer>
#include <QVariant>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// Builds file trees keyed by relative path in rclone's spelling, so that the two sides of a run
// can be compared entry by entry. The local side comes from walk_local, which lets a LocalWalker
// work through a stack of folders using status calls. The remote side goes line by line through
// ListingReader::feed, which tries an in-place parser on each row and falls back to the JSON
// reader; finish must follow, as only it tells whether the listing was whole. The hashing
// functions work on open descriptors, and local_md5_as_seen ties a hash to the status the walk
// recorded. The test refusal hook is state shared by walking and hashing, kept behind a mutex.
Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace {

// A listed path that could leave the local folder once joined to it.
bool unsafe_relative_path(const QString& rel)
{
    if (rel.startsWith('/') || rel.contains('\\') || rel.contains(QChar(0)))
        return true;
    // Parts are compared whole, so "a..b" passes while "a/../b" does not. An empty part comes from
    // "a//b" or a slash at the end.
    for (const QStringView part : qTokenize(rel, u'/'))
        if (part.isEmpty() || part == u"." || part == u"..")
            return true;
    return false;
}

// Whether a path has a ".DS_Store" among its names; read in place, as every listed row is.
bool names_ds_store(const QString& rel)
{
    // A folder of this name hides everything below it, while a name that merely contains the text,
    // such as "x.DS_Store", stays.
    for (const QStringView part : qTokenize(rel, u'/'))
        if (part == u".DS_Store")
            return true;
    return false;
}

// Guards g_refusal, so that replacing the hook cannot race with a walk or a hash that is calling
// it on another thread.
QMutex g_refusal_lock;
std::function<bool(const QByteArray&)> g_refusal;

bool refused_for_tests(const QByteArray& path)
{
    // The hook runs with the lock held and the mutex is not recursive: a hook that walks, hashes
    // or sets another hook would deadlock.
    QMutexLocker l(&g_refusal_lock);
    return g_refusal && g_refusal(path);
}

// One JSON text of rclone's, read with a bound on its nesting; discarded when it is none.
nlohmann::json parse_rclone_json(const QByteArray& text)
{
    // A discarded value answers false to is_object and is_array, which is how the callers notice
    // text that is no JSON.
    return crv::parse_bounded<nlohmann::json>(
        std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

// The text member `key` of an object; empty when it is missing or no text.
QString text_of(const nlohmann::json& o, const char* key)
{
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The MD5 an lsjson row lists, lower-cased; empty when it lists none.
QString md5_of_row(const nlohmann::json& o)
{
    // Lower case matters to stored_fingerprints, whose pattern accepts no capital digits.
    const auto hashes = o.find("Hashes");
    return hashes != o.end() && hashes->is_object() ? text_of(*hashes, "md5").toLower() : QString();
}

// The MD5 an lsjson row lists; none when it lists none that is one.
crv::rclone::Md5 md5_bytes_of_row(const nlohmann::json& o)
{
    const auto hashes = o.find("Hashes");
    if (hashes == o.end() || !hashes->is_object())
        return {};
    const auto md5 = hashes->find("md5");
    return md5 != hashes->end() && md5->is_string()
               ? crv::rclone::Md5::from_hex(std::string_view(md5->get_ref<const std::string&>()))
               : crv::rclone::Md5();
}

// A listed time as the time reader takes it: a text or a number.
QVariant time_value(const nlohmann::json& o, const char* key)
{
    // A missing member or one of another type gives an invalid QVariant, which parse_time reads as
    // 0.0.
    const auto it = o.find(key);
    if (it == o.end())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number())
        return it->get<double>();
    return {};
}

// A listing given whole, as some stand-ins print it, is read whole; past this it is no listing.
constexpr qsizetype kMaxWholeListing = 64 * 1024 * 1024;

}  // namespace

namespace crv::rclone {

void set_refusal_for_tests(std::function<bool(const QByteArray& path)> refused)
{
    QMutexLocker l(&g_refusal_lock);
    // An empty function switches the hook off, since refused_for_tests tests it before the call.
    g_refusal = std::move(refused);
}

template <class Text>
Md5 Md5::_of_hex(const Text& hex)
{
    if (hex.size() != 32)
        return {};
    Md5 m;
    for (std::size_t i = 0; i < 16; ++i) {
        // Two digits make one byte: "a3" is 10 and 3, so 10 * 16 + 3 = 163. One bad digit drops
        // the whole value, so a partly filled Md5 never gets out.
        const int hi = crv::hex_digit(char32_t(hex[2 * i])), lo = crv::hex_digit(char32_t(hex[2 * i + 1]));
        if (hi < 0 || lo < 0)
            return {};
        m._bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    m._known = true;
    return m;
}

Md5 Md5::from_hex(QStringView hex)
{
    // The array below holds exactly 32 units, so the length has to be checked before the copy and
    // not only in _of_hex.
    if (hex.size() != 32)
        return {};
    char16_t units[32];
    for (int i = 0; i < 32; ++i)
        units[i] = hex[i].unicode();
    return _of_hex(std::u16string_view(units, 32));
}

Md5 Md5::from_hex(std::string_view hex)
{
    return _of_hex(hex);
}

Md5 Md5::from_bytes(const QByteArray& bytes)
{
    Md5 m;
    // m is still all zero and not known, so one missing MD5 compares equal to another. Code that
    // asks whether two contents match must check empty() first.
    if (bytes.size() != 16)
        return m;
    std::memcpy(m._bytes.data(), bytes.constData(), 16);
    m._known = true;
    return m;
}

QByteArray Md5::bytes() const
{
    // The empty array for an unknown MD5 is also what makes hex() return an empty text.
    return _known ? QByteArray(reinterpret_cast<const char*>(_bytes.data()), 16) : QByteArray();
}

QString Md5::hex() const
{
    return QString::fromLatin1(bytes().toHex());
}

LocalStamp local_stamp(const struct ::stat& st)
{
    LocalStamp s;
    // The seconds are widened before the multiplication, so the product is computed in 64 bits. 5
    // s and 7 ns become 5000000007.
    s.mtime_ns = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctime_ns = static_cast<qint64>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    // An inode of 0 would read as unknown; no file system this runs on hands one out.
    s.inode = static_cast<quint64>(st.st_ino);
    return s;
}

namespace {

QString join_rel(const QString& rel, const QString& name)
{
    // An empty rel is the walked folder itself; its entries get no leading slash, which keeps the
    // keys relative.
    return rel.isEmpty() ? name : rel + '/' + name;
}

// One walk of a local folder: the folders still to read, and what was found.
class LocalWalker {
public:
    LocalWalker(LocalWalk& out, std::size_t max_files, const QByteArray& skip_top)
        : _out(out)
        , _max_files(max_files)
        , _skip_top(skip_top)
    {}

    void run(const QByteArray& root)
    {
        _pending.push_back({root, QString()});
        while (!_pending.empty() && !_full) {
            // _read pushes subfolders onto _pending, which may move the vector's storage, so the
            // folder is taken out before the call. The explicit stack also keeps deep trees off
            // the call stack. The order of visits does not show in the result's files, as they are
            // kept in a sorted map.
            const Folder dir = std::move(_pending.back());
            _pending.pop_back();
            _read(dir);
        }
    }

private:
    // One folder under two spellings that can differ: a line feed in a name is a line feed in disk
    // and "␊" in rel. System calls need disk, results carry rel.
    struct Folder {
        QByteArray disk;
        QString rel;
    };

    void _read(const Folder& dir)
    {
        DIR* d = nullptr;
        // A refusal from the test hook sets the errno of a real one, so both take the same branch
        // below.
        if (!refused_for_tests(dir.disk))
            d = ::opendir(dir.disk.constData());
        else
            errno = EACCES;
        if (!d) {
            // A folder gone since its parent was read holds nothing any more.
            if (errno != ENOENT)
                _out.unreadable_folders << dir.rel;
            return;
        }
        while (!_full) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart. Since _entry makes calls that may set it, it is cleared before each read.
            // When a folder fails midway, the entries already read stay and the folder is reported
            // as unreadable.
            errno = 0;
            const dirent* e = ::readdir(d);
            if (!e) {
                if (errno != 0)
                    _out.unreadable_folders << dir.rel;
                break;
            }
            _entry(d, dir, e);
        }
        ::closedir(d);
    }

    void _entry(DIR* d, const Folder& dir, const dirent* e)
    {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            return;
        unsigned char type = e->d_type;
        bool link = type == DT_LNK;
        struct stat es {};
        // Some file systems do not fill in d_type, so the entry's own status is asked for, without
        // following a link. A link or a special file leaves type as DT_UNKNOWN; link then marks
        // the former, and _file turns the latter away.
        if (type == DT_UNKNOWN) {
            if (::fstatat(::dirfd(d), e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            link = S_ISLNK(es.st_mode);
            type = S_ISDIR(es.st_mode) ? DT_DIR : S_ISREG(es.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        // A link is told as one even when rclone cannot spell its name: it is never carried.
        if (link && name != ".DS_Store")
            _out.links << join_rel(dir.rel, rclone_name_of_local(name).value_or(QString::fromUtf8(name)));
        if (type == DT_DIR && !link) {
            _folder(dir, name);
            return;
        }
        // Sockets, pipes and devices named as such end here without a status call. Links and
        // unknown types go on, because only the status read in _file shows whether a plain file
        // stands behind them.
        if ((type != DT_REG && !link && type != DT_UNKNOWN) || name == ".DS_Store")
            return;
        _file(d, dir, e, name);
    }

    void _folder(const Folder& dir, const QByteArray& name)
    {
        // _skip_top applies right in the root only; a folder of the same name further down is
        // walked like any other.
        const bool top = dir.rel.isEmpty();
        if (name == ".git" || name == ".DS_Store" || (top && !_skip_top.isEmpty() && name == _skip_top))
            return;
        const std::optional<QString> n = rclone_name_of_local(name);
        // Every path below would contain the name that cannot be spelled, so the folder is noted
        // once and not entered. The noted text shows invalid bytes as U+FFFD and serves for
        // display only.
        if (!n) {
            _out.unmatched << join_rel(dir.rel, QString::fromUtf8(name));
            return;
        }
        _pending.push_back({dir.disk + '/' + name, join_rel(dir.rel, *n)});
    }

    void _file(DIR* d, const Folder& dir, const dirent* e, const QByteArray& name)
    {
        struct stat es {};
        // Links are followed to what they name; a link to a folder is neither entered nor listed.
        if (::fstatat(::dirfd(d), e->d_name, &es, 0) != 0) {
            // A file removed since the folder was read, a link to nothing and a link that runs in
            // a circle leave nothing to list. Any other error means a file may well be there, so
            // it is reported rather than passed over as absent.
            if (errno != ENOENT && errno != ELOOP) {
                const std::optional<QString> n = rclone_name_of_local(name);
                _out.unreadable_files << join_rel(dir.rel, n.value_or(QString::fromUtf8(name)));
            }
            return;
        }
        if (!S_ISREG(es.st_mode))
            return;
        const std::optional<QString> n = rclone_name_of_local(name);
        if (!n) {
            _out.unmatched << join_rel(dir.rel, QString::fromUtf8(name));
            return;
        }
        // Near 1.7e9 seconds a double steps by about 240 ns, so this time is only approximate; the
        // exact nanoseconds go into the stamp.
        const double mtime = static_cast<double>(es.st_mtim.tv_sec) + static_cast<double>(es.st_mtim.tv_nsec) / 1e9;
        TreeItem& item = _out.files[join_rel(dir.rel, *n)];
        // The assignment replaces the whole item, so the stamp has to be set after it. The hash
        // stays empty, as no file is opened here.
        item = make_tree_item(static_cast<qint64>(es.st_size), mtime);
        item.stamp = local_stamp(es);
        // Checked after each file, so a walk with a limit of 1 ends at the first file it finds.
        _full = _out.files.size() >= _max_files;
    }

    LocalWalk& _out;
    const std::size_t _max_files;
    const QByteArray _skip_top;
    std::vector<Folder> _pending;
    // Once set it stays set, and it ends both the loop over entries and the loop over pending
    // folders.
    bool _full = false;
};

}  // namespace

LocalWalk walk_local(const QString& root_text, std::size_t max_files, const QByteArray& skip_top)
{
    LocalWalk out;
    const QByteArray root = QFile::encodeName(absolute_path(root_text));
    struct stat st {};
    // stat follows links, so a root that is itself a link to a folder is walked, unlike such links
    // further down. A root that exists but cannot be opened gets past this test and shows up as ""
    // in unreadable_folders, which sets it apart from a missing one.
    if (::stat(root.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return out;
    LocalWalker(out, max_files, skip_top).run(root);
    return out;
}

PathTexts::PathTexts(std::initializer_list<const FileTree*> trees)
{
    // The cursors are iterators into the callers' trees, so the trees must outlive this object and
    // must not lose the entries the cursors stand on.
    for (const FileTree* t : trees)
        _cursors.push_back({t->begin(), t->end()});
}

QString PathTexts::text_of(const QString& rel)
{
    for (Cursor& c : _cursors) {
        // Cursors only move forward, so a whole run of questions costs one pass over each tree.
        // After "b", a question for "a" finds no shared text, which costs memory but still gives
        // the right text.
        while (c.at != c.end && c.at->first < rel)
            ++c.at;
        if (c.at != c.end && c.at->first == rel)
            return c.at->first;
    }
    return rel.isDetached() ? QString(rel.constData(), rel.size()) : rel;
}

std::optional<bool> keeps_times_of_features(const QByteArray& features)
{
    const nlohmann::json doc = parse_rclone_json(features);
    if (!doc.is_object())
        return std::nullopt;
    const auto precision = doc.find("Precision");
    if (precision == doc.end() || !precision->is_number())
        return std::nullopt;
    constexpr double kOneDayNs = 86400.0 * 1e9;
    // A day is 8.64e13 ns. A precision of one second (1e9) passes, a hundred years (about 3.2e18)
    // does not. Zero or less counts as not keeping times, not as an unreadable answer.
    const double ns = precision->get<double>();
    return ns > 0 && ns <= kOneDayNs;
}

namespace {

// Not blocking: what stands at the name now may be a pipe, which is never read.
int open_to_hash(const QByteArray& path)
{
    // Without O_NONBLOCK, opening a pipe that has no writer would hang. O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile. A refusal by the test hook looks like a failed
    // open.
    return refused_for_tests(path) ? -1 : ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

bool open_plain_file(int fd, struct ::stat& st)
{
    // Asks the open descriptor, not the path, so the answer holds for the very file that is read
    // even if the name is replaced meanwhile.
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The MD5 of what is left to read of `fd`; none on a read error.
Md5 md5_of_the_rest(int fd)
{
    QCryptographicHash h(QCryptographicHash::Md5);
    char block[64 * 1024];
    // A read may return less than a full block, so only 0 ends the loop. A signal that interrupts
    // a read just repeats it, while a real error gives up the partial hash, which would otherwise
    // pass for the file's. An empty file yields the MD5 of no bytes, not an unknown one.
    for (ssize_t got = 0; (got = ::read(fd, block, sizeof block)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        h.addData(QByteArrayView(block, got));
    }
    return Md5::from_bytes(h.result());
}

}  // namespace

Md5 local_md5(const QByteArray& path)
{
    const int fd = open_to_hash(path);
    if (fd < 0)
        return {};
    struct stat st {};
    const Md5 h = open_plain_file(fd, st) ? md5_of_the_rest(fd) : Md5();
    ::close(fd);
    return h;
}

LocalRead local_md5_as_seen(const QByteArray& path, qint64 size, const LocalStamp& stamp)
{
    const int fd = open_to_hash(path);
    // changed stays false here, so a caller can tell a file that could not be opened from one that
    // was edited.
    if (fd < 0)
        return {};
    // The stamp holds the change time and the inode, so a file swapped for one of equal size and
    // modification time still differs.
    auto as_seen = [&](const struct ::stat& st) { return st.st_size == size && local_stamp(st) == stamp; };
    LocalRead r;
    struct stat st {};
    if (open_plain_file(fd, st)) {
        r.changed = !as_seen(st);
        const Md5 h = r.changed ? Md5() : md5_of_the_rest(fd);
        // The status after the last read: a change while it was read moves its stamp.
        if (!h.empty() && ::fstat(fd, &st) == 0) {
            r.changed = !as_seen(st);
            r.md5 = r.changed ? Md5() : h;
        }
    }
    ::close(fd);
    return r;
}

std::optional<qint64> file_size_from_json(const nlohmann::json& value)
{
    // Beyond 2^53 a double no longer holds every whole number, and the cast is undefined past 2^63.
    constexpr double kLargest = 9007199254740992.0;
    // Has to come before the signed case: the JSON library counts unsigned numbers as integers
    // too, and one above 2^63 would turn negative there.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kLargest)
                   ? std::optional<qint64>(static_cast<qint64>(value.get<std::uint64_t>()))
                   : std::nullopt;
    if (value.is_number_integer()) {
        // In practice the negative numbers arrive here, such as the -1 rclone prints for an
        // unknown size; they give no value.
        const std::int64_t v = value.get<std::int64_t>();
        return v >= 0 && v <= static_cast<std::int64_t>(kLargest) ? std::optional<qint64>(v) : std::nullopt;
    }
    if (!value.is_number_float())
        return std::nullopt;
    const double v = value.get<double>();
    // 1e3 is taken as 1000, while 1.5 is refused. The range is checked before the cast below,
    // which is undefined for values outside it.
    if (!std::isfinite(v) || v < 0 || v > kLargest || std::trunc(v) != v)
        return std::nullopt;
    return static_cast<qint64>(v);
}

namespace {

// The length of the UTF-8 sequence at `at` where it is one the JSON reader takes (a whole
// character, shortest form, no surrogate, at most U+10FFFF); 0 where it is none.
std::size_t utf8_length_at(std::string_view s, std::size_t at)
{
    auto in = [&](std::size_t k, unsigned lo, unsigned hi) {
        // A sequence cut off by the end of the text counts as none.
        if (at + k >= s.size())
            return false;
        const auto c = static_cast<unsigned char>(s[at + k]);
        return c >= lo && c <= hi;
    };
    // ASCII falls through to 0 like a stray byte, so callers must handle bytes below 0x80
    // themselves. 0xC0 and 0xC1 are left out because they could only start an overlong form.
    const auto c = static_cast<unsigned char>(s[at]);
    if (c >= 0xC2 && c <= 0xDF)
        return in(1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one above
        // 0x9F would spell a surrogate.
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return in(1, lo, hi) && in(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // 0xF0 0x90 begins U+10000, the lowest four-byte character, and 0xF4 0x8F leads up to
        // U+10FFFF, the highest.
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return in(1, lo, hi) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// Expects a code point up to U+10FFFF that is no surrogate, which _escape makes sure of. U+00E9
// gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// rclone's JSON as it prints a listing's rows, read in place: no space between the parts, keys
// of plain ASCII. Each step says whether it could read what stands at the cursor as the JSON
// reader would; where it cannot, the caller leaves the whole text to the JSON reader.
class PlainRowText {
public:
    // Holds a view only, so the line must outlive the reader and the views it hands out. A step
    // that fails may leave the cursor partway through, so the reader is given up after a failure.
    explicit PlainRowText(std::string_view s) : _s(s) {}
    bool at_end() const { return _at == _s.size(); }
    // Moves the cursor only on a match, so it doubles as a question: the row parser uses it to see
    // whether a map is empty or another member follows.
    bool take(char c)
    {
        if (_at >= _s.size() || _s[_at] != c)
            return false;
        ++_at;
        return true;
    }
    // A member's key and its colon.
    std::optional<std::string_view> key()
    {
        if (!take('"'))
            return std::nullopt;
        const std::size_t from = _at;
        while (_at < _s.size() && _s[_at] != '"') {
            const auto c = static_cast<unsigned char>(_s[_at]);
            // A key with an escape could still mean "Path" to the JSON reader, so such a row is
            // left to it instead of being taken for an unknown member.
            if (c < 0x20 || c >= 0x80 || c == '\\')
                return std::nullopt;
            ++_at;
        }
        const std::size_t to = _at;
        if (!take('"') || !take(':'))
            return std::nullopt;
        return _s.substr(from, to - from);
    }
    // A string as UTF-8: in place where it holds no escape, else decoded into `buffer`.
    bool text(std::string& buffer, std::string_view& out)
    {
        if (!take('"'))
            return false;
        const std::size_t from = _at;
        bool decoded = false;
        while (_at < _s.size()) {
            const auto c = static_cast<unsigned char>(_s[_at]);
            if (c == '"') {
                // out points either into the line or into buffer, and in the latter case it is
                // good only until buffer is used again.
                out = decoded ? std::string_view(buffer) : _s.substr(from, _at - from);
                ++_at;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                // The first escape copies what was read so far, and from then on everything is
                // appended. For a\nb the buffer gets "a", then a line feed, then "b".
                if (!decoded) {
                    buffer.assign(_s.substr(from, _at - from));
                    decoded = true;
                }
                if (!_escape(buffer))
                    return false;
                continue;
            }
            const std::size_t n = c < 0x80 ? 1 : utf8_length_at(_s, _at);
            if (n == 0)
                return false;
            if (decoded)
                buffer.append(_s.substr(_at, n));
            _at += n;
        }
        return false;
    }
    // A whole number up to 2^53 (what a double holds exactly), as JSON spells it.
    std::optional<qint64> count()
    {
        const std::size_t from = _at;
        qint64 v = 0;
        // Sixteen digits are enough for 2^53 (9007199254740992) and cannot overflow 64 bits, so
        // the range can be checked after the loop.
        while (_at < _s.size() && _s[_at] >= '0' && _s[_at] <= '9' && _at - from < 16)
            v = v * 10 + (_s[_at++] - '0');
        const std::size_t n = _at - from;
        // No digit at all, as with a minus sign, and a leading zero as in "07" are refused; a
        // plain "0" is fine. The two tests below turn away a seventeenth digit and a fraction or
        // exponent.
        if (n == 0 || (n > 1 && _s[from] == '0') || v > (qint64(1) << 53))
            return std::nullopt;
        if (_at < _s.size() && _s[_at] >= '0' && _s[_at] <= '9')
            return std::nullopt;
        if (_at < _s.size() && (_s[_at] == '.' || _s[_at] == 'e' || _s[_at] == 'E'))
            return std::nullopt;
        return v;
    }
    bool word(std::string_view w)
    {
        // The cursor never passes the end, so substr cannot throw; near the end it yields a
        // shorter text that does not match. What follows the word is left to the caller, whose
        // next take fails on "truex".
        if (_s.substr(_at, w.size()) != w)
            return false;
        _at += w.size();
        return true;
    }
    // A value of a member no run reads: a text, true, false or null.
    bool skip_value(std::string& buffer)
    {
        std::string_view ignored;
        // A number, list or map under an unknown key is not skipped, which sends the row to the
        // JSON reader.
        return text(buffer, ignored) || word("true") || word("false") || word("null");
    }

private:
    std::optional<char32_t> _unit()
    {
        if (_at + 4 > _s.size())
            return std::nullopt;
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = crv::hex_digit(char16_t(static_cast<unsigned char>(_s[_at + i])));
            if (d < 0)
                return std::nullopt;
            v = v * 16 + static_cast<char32_t>(d);
        }
        // The cursor moves only after all four digits proved good.
        _at += 4;
        return v;
    }
    bool _escape(std::string& buffer)
    {
        ++_at;
        if (_at >= _s.size())
            return false;
        const char e = _s[_at++];
        switch (e) {
        case '"':
        case '\\':
        case '/':
            buffer += e;
            return true;
        case 'b':
            buffer += '\b';
            return true;
        case 'f':
            buffer += '\f';
            return true;
        case 'n':
            buffer += '\n';
            return true;
        case 'r':
            buffer += '\r';
            return true;
        case 't':
            buffer += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        std::optional<char32_t> cp = _unit();
        // A low surrogate cannot come first; a high one must be followed at once by an escaped low
        // one.
        if (!cp || (*cp >= 0xDC00 && *cp <= 0xDFFF))
            return false;
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!word("\\u"))
                return false;
            const std::optional<char32_t> low = _unit();
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return false;
            cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(buffer, *cp);
        return true;
    }

    std::string_view _s;
    std::size_t _at = 0;
};

// Must give the same row as plain_listed_row for any line both can read, since feed uses whichever
// succeeds.
ListedRow row_of_json(const nlohmann::json& o)
{
    ListedRow r;
    r.path = text_of(o, "Path");
    if (r.path.isEmpty())
        r.path = text_of(o, "Name");
    const auto size_value = o.find("Size");
    // A missing or unusable size leaves no value, and _take then reports the row instead of
    // listing it with size 0.
    r.size = size_value == o.end() ? std::nullopt : file_size_from_json(*size_value);
    const auto time = o.find("ModTime");
    r.mtime = time != o.end() && time->is_string() ? parse_time_text(time->get_ref<const std::string&>())
                                                   : parse_time(time_value(o, "ModTime"));
    r.hash = md5_bytes_of_row(o);
    return r;
}

}  // namespace

std::optional<ListedRow> listed_row(std::string_view line)
{
    const nlohmann::json o = crv::parse_bounded<nlohmann::json>(line);
    if (!o.is_object())
        return std::nullopt;
    return row_of_json(o);
}

std::optional<ListedRow> plain_listed_row(std::string_view line)
{
    PlainRowText j(line);
    if (!j.take('{'))
        return std::nullopt;
    ListedRow r;
    // The name is read as a text only where the row lists no path.
    std::string buffer, name_buffer;
    // name may point into name_buffer and is used only after the loop. It has a buffer of its own
    // because the members in between overwrite the other one.
    std::string_view text, name;
    bool path_seen = false, name_seen = false, size_seen = false, time_seen = false, hashes_seen = false;
    // True the first time and false on a repeat. Which of two equal members counts is left to the
    // JSON reader.
    auto once = [](bool& seen) { return !std::exchange(seen, true); };
    if (!j.take('}')) {
        // A comma must be followed by another key, so a trailing comma before the brace fails in
        // key().
        do {
            const std::optional<std::string_view> key = j.key();
            if (!key)
                return std::nullopt;
            if (*key == "Path") {
                if (!once(path_seen) || !j.text(buffer, text))
                    return std::nullopt;
                r.path = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
            } else if (*key == "Name") {
                if (!once(name_seen) || !j.text(name_buffer, name))
                    return std::nullopt;
            } else if (*key == "Size") {
                // Assigns and tests for a value in one go; a size of 0 is a value and passes.
                if (!once(size_seen) || !(r.size = j.count()))
                    return std::nullopt;
            } else if (*key == "ModTime") {
                if (!once(time_seen) || !j.text(buffer, text))
                    return std::nullopt;
                r.mtime = parse_time_text(text);
            } else if (*key == "Hashes") {
                // A map of texts, one a kind of fingerprint.
                if (!once(hashes_seen) || !j.take('{'))
                    return std::nullopt;
                bool md5_seen = false;
                if (!j.take('}')) {
                    do {
                        const std::optional<std::string_view> kind = j.key();
                        if (!kind || !j.text(buffer, text))
                            return std::nullopt;
                        if (*kind == "md5") {
                            if (!once(md5_seen))
                                return std::nullopt;
                            // A text that is no MD5 gives an empty hash without costing the row.
                            r.hash = Md5::from_hex(text);
                        }
                    } while (j.take(','));
                    if (!j.take('}'))
                        return std::nullopt;
                }
            } else if (!j.skip_value(buffer)) {
                return std::nullopt;
            }
        } while (j.take(','));
        if (!j.take('}'))
            return std::nullopt;
    }
    if (!j.at_end())
        return std::nullopt;
    if (r.path.isEmpty())
        r.path = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    return r;
}

void ListingReader::_take(const ListedRow& row)
{
    const QString path = strip_slashes(row.path);
    // The local walk leaves ".DS_Store" out as well, so dropping it silently keeps the two sides
    // alike. An empty path, as from the row "{}", goes the same way.
    if (path.isEmpty() || names_ds_store(path))
        return;
    // The path is noted as unreadable so that a caller can tell this file from one the remote does
    // not have.
    if (!row.size || unsafe_relative_path(path)) {
        qCWarning(lcRclone).noquote() << "Skipped a remote file that cannot be read: " + path;
        if (_unreadable)
            *_unreadable << path;
        return;
    }
    // A hint that is wrong only costs the search it would have saved.
    _last = _tree.try_emplace(_last == _tree.end() ? _tree.end() : std::next(_last), path);
    TreeItem& item = _last->second;
    item = make_tree_item(*row.size, row.mtime);
    item.hash = row.hash;
}

void ListingReader::feed(const QByteArray& raw)
{
    const QByteArray line = raw.trimmed();
    switch (_state) {
    case State::Start:
        if (line.isEmpty())
            return;
        if (line == "[") {
            _state = State::Rows;
            return;
        }
        // A first line such as "[{...}]" is not rclone's row layout. The case falls through so
        // that this line is collected too.
        _state = State::Whole;
        [[fallthrough]];
    case State::Whole:
        _whole += raw;
        _whole += '\n';
        if (_whole.size() > kMaxWholeListing) {
            // Frees the collected text at once; nothing after this can make the listing whole
            // again.
            _whole.clear();
            _state = State::Broken;
        }
        return;
    case State::Rows: {
        if (line.isEmpty())
            return;
        if (line == "]") {
            _state = State::End;
            return;
        }
        // The comma that separates rows is not part of the JSON object, and the last row has none.
        const std::string_view text(line.constData(),
                                    static_cast<std::size_t>(line.size() - (line.endsWith(',') ? 1 : 0)));
        std::optional<ListedRow> row = plain_listed_row(text);
        if (!row)
            row = listed_row(text);
        // One line that cannot be read spoils the listing for good, since a file missing from the
        // tree would otherwise pass for one the remote no longer has.
        if (!row)
            _state = State::Broken;
        else
            _take(*row);
        return;
    }
    case State::End:
        // Only blank lines may follow the closing bracket.
        if (!line.isEmpty())
            _state = State::Broken;
        return;
    case State::Broken:
        return;
    }
}

bool ListingReader::finish()
{
    if (_state == State::End)
        return true;
    // Covers empty output, a broken listing and rows that stopped before "]". The tree may already
    // hold rows by then, so after false its contents must not be used as the remote's state.
    if (_state != State::Whole)
        return false;
    const nlohmann::json doc = parse_rclone_json(_whole);
    _whole.clear();
    if (!doc.is_array())
        return false;
    for (const nlohmann::json& v : doc) {
        if (!v.is_object())
            return false;
        _take(row_of_json(v));
    }
    // Lets a second call answer true, although the collected text is already gone.
    _state = State::End;
    return true;
}

bool read_listing(const QByteArray& text, FileTree& tree, QStringList* unreadable)
{
    ListingReader reader(tree, unreadable);
    for (const QByteArray& line : text.split('\n'))
        reader.feed(line);
    return reader.finish();
}

namespace {

// The rows of one whole `rclone lsjson` answer, one a line as rclone prints them.
std::optional<std::vector<nlohmann::json>> listing_rows(const QByteArray& text)
{
    std::vector<nlohmann::json> rows;
    enum class At { Start, Rows, End } at = At::Start;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (at == At::Start && line == "[") {
            at = At::Rows;
        } else if (at == At::Rows && line == "]") {
            at = At::End;
        } else if (at == At::Rows) {
            nlohmann::json row = parse_rclone_json(line.endsWith(',') ? line.chopped(1) : line);
            if (!row.is_object())
                return std::nullopt;
            rows.push_back(std::move(row));
        } else {
            return std::nullopt;
        }
    }
    // Without the closing bracket the output was cut off, and rows may be missing.
    if (at != At::End)
        return std::nullopt;
    return rows;
}

}  // namespace

std::optional<QHash<QString, QString>> stored_fingerprints(const QByteArray& encrypted_listing,
                                                           const QByteArray& stored_listing)
{
    const std::optional<std::vector<nlohmann::json>> names = listing_rows(encrypted_listing);
    const std::optional<std::vector<nlohmann::json>> stored = listing_rows(stored_listing);
    if (!names || !stored)
        return std::nullopt;
    // Keyed by the stored path. If the stored folder lists "x1" with an MD5 and the encrypted
    // listing has the path "a.txt" with the encrypted path "x1", the result maps "a.txt" to that
    // MD5.
    QHash<QString, QString> md5_of;
    for (const nlohmann::json& o : *stored) {
        const QString md5 = md5_of_row(o);
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        if (hex.match(md5).hasMatch())
            md5_of.insert(text_of(o, "Path"), md5);
    }
    QHash<QString, QString> out;
    for (const nlohmann::json& o : *names) {
        const QString path = strip_slashes(text_of(o, "Path"));
        const QString md5 = md5_of.value(text_of(o, "EncryptedPath"));
        // A file whose stored object is absent or has no valid MD5 is left out, so a missing key
        // means unknown, while no value at all means a listing failed.
        if (!path.isEmpty() && !md5.isEmpty())
            out.insert(path, md5);
    }
    return out;
}

QString stored_name_in(const QByteArray& answer, const QString& name)
{
    for (const QByteArray& line : answer.split('\n')) {
        // An answer line is the name, a tab and the stored name. Lines with any other number of
        // parts are passed over, and trimming removes padding and a carriage return.
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() == 2 && QString::fromUtf8(parts[0]).trimmed() == name)
            return QString::fromUtf8(parts[1]).trimmed();
    }
    return {};
}

bool is_account_root(const QString& remote_folder)
{
    // Backslashes count as slashes here, so "\" names the whole account too. The second trim
    // catches "/ /", which strips to a single blank.
    return strip_slashes(remote_folder.trimmed().replace('\\', '/')).trimmed().isEmpty();
}

}  // namespace crv::rclone
