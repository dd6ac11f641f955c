// Random histories of two-way runs through the rclone stand-in, from synced
// files on, with what a person does between runs (new files with awkward names,
// same-size edits, on Corvane too where nothing can tell them, edits in the same
// second as a change on the other side, saves while a run reads or uploads the
// file, deletes, renames of files and folders of files, deletes past the guard
// and the person's yes to them, folders made unreadable, exclude markers) and
// faults during runs (rclone killed, a full disk, a failed or short listing), in
// both kinds of remote times and with and without remote fingerprints. After
// every run:
//   - no content there at the start is gone from both sides and the trash,
//     unless it was the synced content and the other side changed or deleted it;
//   - no file holds bytes that never existed (no cut or empty stand-ins);
//   - after a run without faults that went well, a path changed on one side
//     only is equal on both sides, both sides are equal but for paths of unknown
//     state, the run says so when it left something alone (and notes what a
//     filter kept out), and a second run changes nothing;
//   - the guard against mass deletion holds only real deletes, not renames, and
//     a yes to it covers no more files than the question named.
// CRV_TWOWAY_HISTORIES sets how many histories run (12 by default) and
// CRV_TWOWAY_SEED their seed; the count played and the failures found are printed.
#include "shim_fixture.h"
#include "support/rclone_access.h"

#include "rclone/file_tree.h"
#include "rclone/two_way_transfer.h"

#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QSignalSpy>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Names as they are on disk, awkward ones among them; the last two cannot be
// spelled by rclone and are left alone wherever they are.
const QByteArray kFiles[] = {"a.txt",
                             "b c.txt",
                             "caf\xc3\xa9.txt",
                             "line\nbreak.txt",
                             "tab\tx.txt",
                             "look\xe2\x90\x8a"
                             "alike.txt",
                             "d/e.txt",
                             "d/f g.txt",
                             "g/h/i.txt",
                             "g/j.txt",
                             "k/l.txt",
                             "k/m\n.txt",
                             "bad\xff.txt",
                             "quote\xe2\x80\x9b.txt"};
// Op::a and Op::b are taken modulo this count, so a literal history names its files by position: 0
// is a.txt, 6 is d/e.txt, 12 is the name with the byte 0xff. A name inserted in the middle makes
// the literal histories further down play other files than the ones they were written for; add new
// names with that in mind, and keep the names rclone can spell in front, because kSpelled counts
// them from the start.
constexpr int kFileCount = static_cast<int>(std::size(kFiles));
const QByteArray kFolders[] = {"d", "g", "k", "n", "crowd"};
// Folder operations take Op::a and Op::b modulo this count: 0 is d, 1 is g, 2 is k, 3 is n, 4 is
// crowd. No name in kFiles lies below n, so it is often free as the target of a folder rename, and
// crowd is filled by Kind::Crowd alone.
constexpr int kFolderCount = static_cast<int>(std::size(kFolders));
// The same name goes into the "--exclude-if-present" argument. read_side skips files of this name,
// so a marker is not counted as content that a run could lose or invent.
const QByteArray kMarker = ".nosync";
// The base of the player's own clock. The first _tick() gives 1714557607, and later writes move on
// from there, so file times do not depend on when the test runs.
constexpr double kStart = 1714557600.0;

// The order is shared with kKindNames, which the printer indexes by the enum's value, so a new
// kind needs its name at the same position in that table. Run stays last. A new kind also needs a
// case in _apply, and a weight in one of the generators to turn up in random histories.
enum class Kind {
    // Does nothing where the name is taken, by a dangling link too. Op::b picks the size: 16, 24
    // or 32 bytes for b % 3 of 0, 1 or 2.
    New,
    EditSameSize,
    EditOtherSize,
    // Same-size edits on both sides, saved in the same second.
    BothInOneSecond,
    // A touch on Corvane and a same-size edit here, in the same second.
    TouchThereEditHere,
    Delete,
    // Op::a is the old name and Op::b the new one. Nothing happens when the new name exists, which
    // also covers a rename of a file to itself.
    RenameFile,
    RenameFolder,
    NewFolder,
    // Works on this computer's folders alone; an operation with remote set is ignored. It lasts
    // over the following runs until a Readable names the same folder.
    Unreadable,
    Readable,
    // Mark and Unmark do nothing unless the history has markers on, since without the extra
    // argument the marker would have no meaning to a run.
    Mark,
    Unmark,
    // The roads of a link, a file turned into a folder and back, and edits the
    // file's stamp alone tells (see the cases of `_apply_road`).
    Link,
    FileToFolder,
    FolderToFile,
    // The bytes change at the same size and the modification time is put back, so a comparison by
    // size and time finds nothing.
    EditInSyncedSecond,
    // Leaves a first edit on disk at once and a second one in _during; the second is made while
    // the next run is under way.
    EditDuringUpload,
    EditWhileHashed,
    // An edit on Corvane, and a save here while the next run puts it at the file's name.
    SaveWhilePlaced,
    // Twelve files in a folder of their own, for renames of folders with files
    // and deletes past the guard.
    Crowd,
    // Every file of a side but one is deleted: past the guard against mass deletion.
    DeleteMost,
    // The person says yes to the last question of the guard, for the count it named.
    Allow,
    // play() sends this kind to _run; _apply has an empty case for it. It is the one kind whose
    // Op::fault and Op::at are used.
    Run,
};
constexpr int kKinds = static_cast<int>(Kind::Run) + 1;
const char* const kKindNames[] = {"New",
                                  "EditSameSize",
                                  "EditOtherSize",
                                  "BothInOneSecond",
                                  "TouchThereEditHere",
                                  "Delete",
                                  "RenameFile",
                                  "RenameFolder",
                                  "NewFolder",
                                  "Unreadable",
                                  "Readable",
                                  "Mark",
                                  "Unmark",
                                  "Link",
                                  "FileToFolder",
                                  "FolderToFile",
                                  "EditInSyncedSecond",
                                  "EditDuringUpload",
                                  "EditWhileHashed",
                                  "SaveWhilePlaced",
                                  "Crowd",
                                  "DeleteMost",
                                  "Allow",
                                  "Run"};

// kFaultNames follows this order, for the printer. ListingFails is set through a variable holding
// a message, while the three faults from Kill to ShortListing use a file with a count; see _arm
// and _disarm.
enum class Fault { None, Kill, DiskFull, ListingFails, ShortListing };
constexpr int kFaults = 5;
const char* const kFaultNames[] = {"None", "Kill", "DiskFull", "ListingFails", "ShortListing"};

// One step of a history. The members keep the order in which operator<< prints them and in which
// the literal histories spell them, so moving one would give the existing initializers another
// meaning.
struct Op {
    Kind kind = Kind::New;
    bool remote = false;
    // What they index depends on the kind: files modulo kFileCount, folders modulo kFolderCount.
    // For some kinds b is not an index at all but a choice: the size of a New file, or by its
    // parity how the edit during a run is made.
    int a = 0, b = 0;  // files or folders by index
    Fault fault = Fault::None;
    // Counted from 1 and written to the fault file by _arm. ListingFails takes no count and
    // ignores it.
    int at = 1;  // the stand-in's call that the fault hits
};

// A whole test case: how the remote reports its files, and the steps. It holds values only, so
// rapidcheck can generate, shrink and print it, and a printed one can be played again as a
// literal.
struct History {
    // Together with hashes off, this leaves a run nothing but sizes to tell a remote file's change
    // by; the player keeps such edits in _unseen and does not demand that a run finds them.
    bool now_times = false;  // Corvane's times read as the moment of listing
    bool hashes = true;      // Corvane lists MD5 fingerprints
    bool markers = false;    // "--exclude-if-present .nosync" among the extra arguments
    std::vector<Op> ops;
    // Stands last so that a literal may leave it out and get 0, as many of the histories in the
    // Found suite do.
    int skew = 0;  // seconds Corvane's "now" is ahead of this computer's clock
};

// Prints an operation as the C++ initializer that makes it, for example {Kind::Run, false, 0, 0,
// Fault::Kill, 2}. rapidcheck shows a counterexample through this operator, so its report can be
// pasted into the literal lists at the end.
std::ostream& operator<<(std::ostream& os, const Op& op)
{
    os << "{Kind::" << kKindNames[static_cast<int>(op.kind)] << ", " << (op.remote ? "true" : "false") << ", " << op.a
       << ", " << op.b << ", Fault::" << kFaultNames[static_cast<int>(op.fault)] << ", " << op.at << '}';
    return os;
}

// Prints the members in the order of the struct, with skew after the list of operations. If a
// member is added to History, it has to be added here at the same place, or a pasted report no
// longer plays what failed.
std::ostream& operator<<(std::ostream& os, const History& h)
{
    os << "History{" << (h.now_times ? "true" : "false") << ", " << (h.hashes ? "true" : "false") << ", "
       << (h.markers ? "true" : "false") << ", {";
    for (std::size_t i = 0; i < h.ops.size(); ++i)
        os << (i ? ", " : "") << h.ops[i];
    return os << "}, " << h.skew << '}';
}

using Side = std::map<QByteArray, QByteArray>;  // path on disk -> content

// An absent file gives nullopt and an empty file gives an empty array, and the two compare as
// different. Comparing two results therefore covers "gone on both", "gone on one" and "other
// bytes" in one test, which the checks in _run rely on.
std::optional<QByteArray> get(const Side& s, const QByteArray& p)
{
    const auto it = s.find(p);
    return it == s.end() ? std::nullopt : std::optional<QByteArray>(it->second);
}

// Shows bytes outside printable ASCII as hex escapes, so that a name that is not UTF-8 or holds a
// line break still fits in a one-line message. The accented name in kFiles comes out as
// caf\xc3\xa9.txt.
QByteArray printable(const QByteArray& path)
{
    QByteArray out;
    for (const char c : path)
        out += (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
                   ? "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16)
                   : QByteArray(1, c);
    return out;
}

// The added slash keeps a folder d from matching a path such as dx/e.txt. A folder is not under
// itself, so callers that mean both also test for equality. An empty folder name, which stands for
// the whole side, does not match here and is tested apart by the callers.
bool under(const QByteArray& path, const QByteArray& folder)
{
    return path.startsWith(folder + '/');
}

// Returns an empty array for a name without a slash. For g/h/i.txt it gives g/h.
QByteArray parent_of(const QByteArray& path)
{
    const qsizetype cut = path.lastIndexOf('/');
    return cut < 0 ? QByteArray() : path.left(cut);
}

// Whether rclone can spell every name of the path (see rclone_name_of_local).
bool spellable(const QByteArray& path)
{
    // The test goes name by name, as one part that cannot be spelled makes the whole path
    // unusable, even when the file's own name is plain.
    for (const QByteArray& part : path.split('/'))
        if (!crv::rclone::rclone_name_of_local(part))
            return false;
    return true;
}

// Reads a side, every file with its content; folders may not be readable.
Side read_side(const QByteArray& root)
{
    Side out;
    std::error_code ec;
    const fs::path base(root.toStdString());
    // The error code form keeps the walk from throwing and ends it at the first error. A root that
    // does not exist therefore gives an empty side, which _trash needs before anything was thrown
    // away. A folder without read permission ends the walk as well, so _read opens such folders
    // first.
    for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        // is_regular_file follows a link while is_symlink looks at the entry itself, so both tests
        // are needed to leave out links to files. The iterator does not enter linked folders by
        // default, so nothing is read twice through a link.
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        // The path stays raw bytes from the file system into the map key. A detour over text would
        // change a name that is not valid UTF-8, and it would no longer match its entry in kFiles.
        const QByteArray rel = QByteArray::fromStdString(it->path().lexically_relative(base).string());
        if (rel.split('/').last() == kMarker)
            continue;
        QFile f(QFile::decodeName(QByteArray::fromStdString(it->path().string())));
        // Opened with the raw path for the same reason as the key, and read with plain system
        // calls to the end of the file.
        int fd = ::open(it->path().c_str(), O_RDONLY);
        QByteArray data;
        if (fd >= 0) {
            char buf[4096];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                data.append(buf, n);
            ::close(fd);
        }
        out[rel] = data;
    }
    return out;
}

// Folders as a person makes them; where a file stands in the way, nothing is made.
void make_folders(const QByteArray& path)
{
    // The error is dropped on purpose of the model: when a file named d stands where a folder d is
    // needed, nothing is made, the open in write_at then fails, and the operation has no effect,
    // as for a person who tries it.
    std::error_code ec;
    fs::create_directories(fs::path(path.toStdString()), ec);
}

// Overwrites in place, keeping the file's inode, and creates the file and its folders when needed.
// A failed open ends it without a word, so callers that need the file have to check for it first.
void write_at(const QByteArray& path, const QByteArray& data, double mtime)
{
    make_folders(parent_of(path));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const auto n = ::write(fd, data.constData(), data.size());
    ::close(fd);
    // The time is set after the data is written and the descriptor closed, because writing itself
    // moves the modification time to the real clock.
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(mtime);
    // Keeps the part below a second: a time ending in .7 gives about 700000000 nanoseconds. The
    // operations that change both sides within one second depend on it.
    ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>((mtime - std::floor(mtime)) * 1e9);
    ::utimensat(AT_FDCWD, path.constData(), ts, 0);
}

// Moves a file's times without touching its bytes, which write_at cannot do. It is what makes a
// touch that is not an edit.
void set_time(const QByteArray& path, double mtime)
{
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(mtime);
    ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>((mtime - std::floor(mtime)) * 1e9);
    ::utimensat(AT_FDCWD, path.constData(), ts, 0);
}

// Follows links, so a link to a regular file counts as a file and a dangling one does not.
// Operations that must not work through a link also ask is_link.
bool is_file(const QByteArray& path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Does not follow links: a link to a folder is no folder here, so such a link is not marked or
// made unreadable.
bool is_folder(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Looks at the name itself, so a dangling link counts as existing. New and the renames use it, as
// a name held by such a link is taken.
bool exists(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// One signed-in wrapper for every history of the process.
class Account {
public:
    // Sets up one account for the whole process, because signing in again for each history would
    // be slow work with the same result. HOME and the shim's root are set before the wrapper is
    // made, and each Player points them elsewhere later.
    Account()
    {
        test_app();
        const QString conf = _dir.filePath("conf/rcfscor.conf");
        qputenv("HOME", _dir.filePath("home").toUtf8());
        qputenv("CRV_SHIM_ROOT", _dir.filePath("none").toUtf8());
        wrapper = std::make_unique<RCloneWrapper>(QStringLiteral(CRV_RCLONE_SHIM));
        // The spy is attached before create_config so that an answer given during the call is
        // caught. That is also why isEmpty() is asked before wait(): wait() looks for a further
        // signal and would run its full 30 seconds if the answer had already come.
        QSignalSpy spy(wrapper.get(), &RCloneWrapper::configCreated);
        wrapper->create_config("model", "model pass", conf);
        const bool answered = !spy.isEmpty() || spy.wait(30000);
        // The first argument of the signal tells success. The && keeps at(0) from being read on an
        // empty spy when no answer came in time.
        ready = answered && spy.at(0).at(0).toBool();
    }
    // Declared before the wrapper and therefore destroyed after it, so the folder with the
    // configuration outlives the object that uses it.
    QTemporaryDir _dir;
    std::unique_ptr<RCloneWrapper> wrapper;
    // play() asks this before it makes a Player, whose constructor already uses the wrapper.
    bool ready = false;
};

// The account is made at the first call, not when the program loads, so that Qt's application
// object can be set up in its constructor first. Later calls give the same object.
Account& account()
{
    static Account a;
    return a;
}

// A save of a file made the first time a run reads it.
struct SaveAtRead {
    // The full path on disk, not the path within the side: the hooks compare it byte for byte with
    // the name the run hands them.
    QByteArray path, data;
    double mtime = 0;
    // Set with exchange(), so of several reads of the file just the first makes the save. It is
    // also the answer _disarm_during gives on whether the save took place, and it is atomic
    // because the run's own thread sets it.
    std::atomic<bool> saved{false};
    bool by_rename = false;  // as editors save: a file beside it renamed over the name
};

// Plays one history and tells the first broken promise, or nothing.
class Player {
public:
    // Builds two empty sides in a fresh folder and points the environment, the wrapper's extra
    // arguments and the shim at them. These are shared by the whole process, so two players may
    // not be alive at once. The History is kept by reference and has to outlive the player.
    explicit Player(const History& h) : _h(h), _w(*account().wrapper)
    {
        _local = QFile::encodeName(_tmp.filePath("mine"));
        _root = QFile::encodeName(_tmp.filePath("remote"));
        // The shim serves _root as the whole remote, and a run is started on "/Docs", so this
        // folder is the remote side of the pair.
        _remote = _root + "/Docs";
        fs::create_directories(_local.toStdString());
        fs::create_directories(_remote.toStdString());
        _data = _tmp.filePath("data");
        QDir().mkpath(_data);
        // Moves the desktop trash into the history's own folder: files a run throws away here land
        // in Trash/files below it, where _trash looks for them.
        qputenv("XDG_DATA_HOME", _data.toUtf8());
        qputenv("HOME", _tmp.filePath("home").toUtf8());
        qputenv("CRV_SHIM_ROOT", QFile::decodeName(_root).toUtf8());
        // The shim's log of its calls. _sync removes it before a run and _changed_anything reads
        // it after one, so it covers a single run at a time.
        qputenv("CRV_SHIM_LOG", _tmp.filePath("argv.log").toUtf8());
        // Settings that are off are unset, not set to something empty. This also clears what the
        // history played before may have had.
        set_env("CRV_SHIM_MODTIME_NOW", h.now_times ? "1" : "");
        set_env("CRV_SHIM_NO_HASH", h.hashes ? "" : "1");
        set_env("CRV_SHIM_NOW_OFFSET", h.skew ? QByteArray::number(h.skew) : QByteArray());
        _w.set_extra_args(h.markers ? "--exclude-if-present " + QString::fromLatin1(kMarker) : QString());
    }
    // Puts back everything a history changed for the whole process. A hook or variable left behind
    // would act in the next history and give failures that cannot be replayed alone. HOME,
    // XDG_DATA_HOME and CRV_SHIM_ROOT are not cleared, as the next player sets them anyway.
    ~Player()
    {
        // Permissions come first, since remove_all cannot empty a folder it may not read.
        for (const QByteArray& f : _unreadable)
            ::chmod((_local + '/' + f).constData(), 0755);
        crv::rclone::set_refusal_for_tests({});
        crv::rclone::set_before_placing_for_tests({});
        for (const char* v : {"CRV_SHIM_MODTIME_NOW", "CRV_SHIM_NO_HASH", "CRV_SHIM_KILL_AT", "CRV_SHIM_DISK_FULL_AT",
                              "CRV_SHIM_FAIL_LSJSON", "CRV_SHIM_LSJSON_DROP", "CRV_SHIM_LOG", "CRV_SHIM_NOW_OFFSET",
                              "CRV_SHIM_AFTER_TRANSFER", "CRV_SHIM_BEFORE_TRANSFER"})
            qunsetenv(v);
        _w.set_extra_args(QString());
        std::error_code ec;
        fs::remove_all(fs::path(QFile::encodeName(_tmp.path()).toStdString()), ec);
    }

    // The first broken promise, or empty text.
    std::string play()
    {
        for (const Op& op : _h.ops) {
            // _apply returns nothing, so the comma expression runs it and then gives an empty
            // text, which means no promise was broken. Promises are checked by runs alone; what a
            // person does between them is only carried out.
            const std::string broken = op.kind == Kind::Run ? _run(op) : (_apply(op), std::string());
            if (!broken.empty())
                return broken;
        }
        // Every history ends with a run that meets no fault.
        return _run(Op{Kind::Run, false, 0, 0, Fault::None, 1});
    }

private:
    // An empty value removes the variable, so that a plain "is it set" test in the shim reads it
    // as off.
    static void set_env(const char* name, const QByteArray& value)
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray _side(bool remote) const { return remote ? _remote : _local; }
    // The counter at the front makes each content unlike any other of the history, which lets the
    // checks follow bytes instead of names. The first one begins "#1:wd": with three bytes so far
    // and counter 1, (3 * 7 + 1) % 26 is 22, the letter w, and the next is 29 % 26 = 3, the letter
    // d. Sizes start at 16, so the prefix fits and a same-size edit keeps its size.
    QByteArray _content(int size)
    {
        QByteArray c = '#' + QByteArray::number(++_counter) + ':';
        while (c.size() < size)
            c += char('a' + (c.size() * 7 + _counter) % 26);
        return c;
    }
    // Steps of seven seconds put separate actions into separate seconds. Edits meant to share a
    // second take one tick and add fractions to it.
    double _tick() { return _clock += 7.0; }
    // A same-size edit on Corvane that neither times nor fingerprints tell: no run
    // can see it until this computer's copy changes, and none may lose it.
    void _edited_unseen(bool remote, const QByteArray& rel)
    {
        // A remote edit is hidden just when times are read as the moment of listing and there are
        // no fingerprints. An edit here makes the path changed on this side, so the next run has
        // to look at it again and the exemption ends.
        if (remote && _h.now_times && !_h.hashes)
            _unseen.insert(rel);
        else if (!remote)
            _unseen.erase(rel);
    }
    // A rename here takes Corvane's copy along to the new name, unseen edit and all.
    void _renamed_unseen(bool remote, const QByteArray& from, const QByteArray& to)
    {
        // A rename on the remote drops the entry without a new one: the new name shows up in the
        // listing, so a run can see it. After a rename here the remote copy is moved by the run,
        // still holding bytes the run does not know of, so the entry moves along.
        if (_unseen.erase(from) && !remote)
            _unseen.insert(to);
    }
    // A name made again at its synced size after a delete, by a new file or a rename onto it:
    // to a run without times or fingerprints, the same as a same-size edit.
    void _made_again(bool remote, const QByteArray& rel, const QByteArray& data)
    {
        // Needs a synced content at that name with the same size and other bytes. If a.txt was
        // synced at 16 bytes, then deleted on the remote and made again there at 16 bytes, a run
        // that sees sizes alone takes it for unchanged. At 24 bytes the size would tell it, and
        // nothing is recorded.
        if (const std::optional<QByteArray> m = get(_synced, rel); m && m->size() == data.size() && *m != data)
            _edited_unseen(remote, rel);
    }
    // What the person can reach: nothing under a folder this computer cannot read.
    bool _reachable(bool remote, const QByteArray& rel) const
    {
        // Folders are made unreadable on this computer alone, so the remote side is reachable
        // throughout.
        if (remote)
            return true;
        for (const QByteArray& f : _unreadable)
            if (rel == f || under(rel, f))
                return false;
        return true;
    }
    // What the run may not read: where permissions cannot refuse (a test run as root), the
    // walk's stand-in refuses the unreadable folders. The save armed for the first read of a
    // file is made there too, by the run's own thread, right before the file is opened.
    void _refuse(const std::shared_ptr<SaveAtRead>& at_read = nullptr)
    {
        QList<QByteArray> list;
        // Permission bits do not stop root, so chmod would refuse nothing there. The hook then
        // refuses the folders instead, and the list stays empty for any other user.
        if (::geteuid() == 0)
            for (const QByteArray& f : _unreadable)
                list << _local + '/' + f;
        // The list is copied into the hook, so a later change to _unreadable does not reach it;
        // _refuse has to be called again after each change. The hook returns true to refuse a path
        // and false to let the run read it.
        crv::rclone::set_refusal_for_tests([list, at_read](const QByteArray& p) {
            // The save is made before the function returns, so the run, which goes on to open the
            // file, already reads the new bytes while its listing described the old ones.
            if (at_read && p == at_read->path && !at_read->saved.exchange(true))
                write_at(p, at_read->data, at_read->mtime);
            for (const QByteArray& f : list)
                if (p == f || p.startsWith(f + '/'))
                    return true;
            return false;
        });
    }

    void _apply(const Op& op)
    {
        const QByteArray side = _side(op.remote);
        // Computed for folder kinds too, which then take their folder from op.a by themselves. The
        // reachability test below uses this file name in both cases.
        const QByteArray rel = kFiles[op.a % kFileCount];
        const QByteArray path = side + '/' + rel;
        // Readable is exempt because it is the way out: with the test applied, a folder that was
        // made unreadable could not be opened again by an index whose file lies in it.
        if (!_reachable(op.remote, rel) && op.kind != Kind::Readable)
            return;
        switch (op.kind) {
        case Kind::New:
            if (!exists(path)) {
                // Few sizes, so that different files often have equal ones and a run cannot lean
                // on size to tell them apart.
                const QByteArray data = _content(16 + 8 * (op.b % 3));
                write_at(path, data, _tick());
                // Asked after the write and for New of any kind: a name that was synced once and
                // then deleted may have come back at its old size.
                _made_again(op.remote, rel, data);
            }
            break;
        case Kind::EditSameSize:
            if (is_file(path)) {
                // The size is read from disk, not from _synced, because the file may have been
                // edited several times since the last run.
                write_at(path, _content(static_cast<int>(QFileInfo(QFile::decodeName(path)).size())), _tick());
                _edited_unseen(op.remote, rel);
            }
            break;
        case Kind::EditOtherSize:
            if (is_file(path)) {
                // Five bytes more than before, so the size alone tells the change whatever the
                // remote reports. That is why the path leaves _unseen, on either side.
                write_at(path, _content(static_cast<int>(QFileInfo(QFile::decodeName(path)).size()) + 5), _tick());
                _unseen.erase(rel);
            }
            break;
        case Kind::BothInOneSecond:
        case Kind::TouchThereEditHere: {
            const QByteArray here = _local + '/' + rel, there = _remote + '/' + rel;
            // Within one second at the same size nothing but a fingerprint can tell the two edits,
            // so the step is skipped without them. The reachability of this computer's copy is
            // asked here again, since the test at the top passes for an operation with remote set.
            if (!_h.hashes || !is_file(here) || !is_file(there) || !_reachable(false, rel))
                break;
            // Rounded down before the fractions are added, so both times stay in one second: for
            // 1714557614 they are 614.2 on the remote and 614.7 here, by their last digits.
            const double t = std::floor(_tick());
            if (op.kind == Kind::BothInOneSecond)
                write_at(there, _content(static_cast<int>(QFileInfo(QFile::decodeName(there)).size())), t + 0.2);
            else
                set_time(there, t + 0.2);
            write_at(here, _content(static_cast<int>(QFileInfo(QFile::decodeName(here)).size())), t + 0.7);
            break;
        }
        case Kind::Delete:
            ::unlink(path.constData());
            // A delete on the remote takes the hidden edit with it. A delete here makes the path
            // changed on this side, so a run has to compare the remote copy again and the hidden
            // edit must survive; the history UnseenEditThereDeletedHere plays this.
            _unseen.erase(rel);
            break;
        case Kind::RenameFile: {
            const QByteArray to = side + '/' + kFiles[op.b % kFileCount];
            if (is_file(path) && !exists(to) && _reachable(op.remote, kFiles[op.b % kFileCount])) {
                make_folders(parent_of(to));
                ::rename(path.constData(), to.constData());
                // First the hidden edit is carried to the new name; then the moved bytes are read
                // back to see whether they sit on a name that was synced at the same size. Both
                // are needed, as a rename changes what a run knows of two names.
                _renamed_unseen(op.remote, rel, kFiles[op.b % kFileCount]);
                QFile moved(QFile::decodeName(to));
                if (moved.open(QIODevice::ReadOnly))
                    _made_again(op.remote, kFiles[op.b % kFileCount], moved.readAll());
            }
            break;
        }
        case Kind::RenameFolder: {
            const QByteArray from = kFolders[op.a % kFolderCount], to = kFolders[op.b % kFolderCount];
            // Both names are tested for reach before the disk is touched. A rename to the same
            // name stops at the last condition, because the target exists.
            if (_reachable(op.remote, from) && _reachable(op.remote, to) && exists(side + '/' + from) &&
                !exists(side + '/' + to)) {
                ::rename((side + '/' + from).constData(), (side + '/' + to).constData());
                // Any synced path below the folder may carry a hidden edit. With from g and to n,
                // the path g/h/i.txt gives n plus /h/i.txt: mid() keeps the slash.
                for (const auto& kv : _synced)
                    if (under(kv.first, from))
                        _renamed_unseen(op.remote, kv.first, to + kv.first.mid(from.size()));
            }
            break;
        }
        case Kind::Crowd:
            // Twelve, because the guard's line lies at more than ten deletes on a side. The names
            // c0 to c11 are fixed, so a second crowd fills just the gaps, and files made again at
            // 16 bytes count as made again at their synced size.
            for (int i = 0; i < 12; ++i) {
                const QByteArray rel = "crowd/c" + QByteArray::number(i), p = side + '/' + rel;
                if (!exists(p)) {
                    const QByteArray data = _content(16);
                    write_at(p, data, _tick());
                    _made_again(op.remote, rel, data);
                }
            }
            break;
        case Kind::DeleteMost: {
            bool kept = false;
            // The first usable file in the byte order of the map is kept. Files in unreadable
            // folders and names rclone cannot spell stay as well, since a run would not act on
            // them. The side is read as a copy, so deleting during the loop does not disturb it.
            for (const auto& kv : op.remote ? read_side(_remote) : _read(false)) {
                if (!_reachable(op.remote, kv.first) || !spellable(kv.first))
                    continue;
                if (!kept) {
                    kept = true;
                    continue;
                }
                ::unlink((side + '/' + kv.first).constData());
                _unseen.erase(kv.first);
            }
            break;
        }
        case Kind::Allow:
            // Without an earlier question there is nothing to say yes to. The leave is given for
            // exactly the count that was named and is remembered in _allowed, so _check_guard can
            // hold the next run to it.
            if (_held > 0) {
                RCloneWrapperTestAccess::allow_mass_delete(_w, QFile::decodeName(_local), "/Docs", _held);
                _allowed = _held;
            }
            break;
        case Kind::NewFolder:
            make_folders(side + '/' + kFolders[op.a % kFolderCount]);
            break;
        case Kind::Unreadable: {
            const QByteArray f = kFolders[op.a % kFolderCount];
            // A folder already in the set is left as it is. The set is filled before _refuse()
            // runs, because the hook is built from it.
            if (!op.remote && is_folder(_local + '/' + f) && !_unreadable.count(f)) {
                _unreadable.insert(f);
                if (::geteuid() != 0)
                    ::chmod((_local + '/' + f).constData(), 0);
                _refuse();
            }
            break;
        }
        case Kind::Readable: {
            const QByteArray f = kFolders[op.a % kFolderCount];
            // erase() tells whether the folder was in the set, so a Readable for a folder that was
            // open changes no permissions.
            if (_unreadable.erase(f)) {
                ::chmod((_local + '/' + f).constData(), 0755);
                _refuse();
            }
            break;
        }
        case Kind::Mark:
        case Kind::Unmark: {
            const QByteArray folder = side + '/' + kFolders[op.a % kFolderCount];
            // A marker needs a real folder on the chosen side. It is placed on one side alone, and
            // _must_note looks for exactly that difference.
            if (!_h.markers || !is_folder(folder))
                break;
            if (op.kind == Kind::Mark)
                write_at(folder + '/' + kMarker, "", _tick());
            else
                ::unlink((folder + '/' + kMarker).constData());
            break;
        }
        case Kind::Link:
        // These kinds share their set-up in _apply_road, which gets the path and name worked out
        // above.
        case Kind::FileToFolder:
        case Kind::FolderToFile:
        case Kind::EditInSyncedSecond:
        case Kind::EditDuringUpload:
        case Kind::EditWhileHashed:
        case Kind::SaveWhilePlaced:
            _apply_road(op, path, rel);
            break;
        case Kind::Run:
            break;
        }
    }

    // Writes `data` at a file and gives it back its modification time to the nanosecond.
    static void rewrite_keeping_time(const QByteArray& path, const QByteArray& data)
    {
        // The times are read before the file is opened for writing, since truncating it already
        // moves the modification time.
        struct stat st {};
        if (::stat(path.constData(), &st) != 0)
            return;
        const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC);
        if (fd < 0)
            return;
        [[maybe_unused]] const auto n = ::write(fd, data.constData(), data.size());
        ::close(fd);
        // utimensat sets access and modification time but not the change time, which moves on with
        // the write. On this computer that leaves a trace of the edit although size and
        // modification time are the same.
        const struct timespec ts[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, path.constData(), ts, 0);
    }
    static qint64 size_of(const QByteArray& path) { return QFileInfo(QFile::decodeName(path)).size(); }

    // Does the kinds _apply hands over. Three of them leave a save in _during for the next run to
    // meet; a later one replaces an earlier one that no run has met yet, so at most one such save
    // is waiting.
    void _apply_road(const Op& op, const QByteArray& path, const QByteArray& rel)
    {
        const QByteArray side = _side(op.remote);
        switch (op.kind) {
        case Kind::Link: {
            // A link here to another of the files, there or not.
            if (_reachable(false, rel) && !exists(_local + '/' + rel)) {
                // Links are made on this computer whatever op.remote says. The target is not
                // checked, so the link may point nowhere or, when both indexes agree, to itself.
                make_folders(parent_of(_local + '/' + rel));
                [[maybe_unused]] const int r =
                    ::symlink((_local + '/' + kFiles[op.b % kFileCount]).constData(), (_local + '/' + rel).constData());
            }
            break;
        }
        case Kind::FileToFolder:
            // is_file follows links, so a link is ruled out apart. The file's name becomes a
            // folder: a.txt gives a.txt/inner.txt, a path outside kFiles that later operations
            // reach only through its parent.
            if (is_file(path) && !is_link(path)) {
                ::unlink(path.constData());
                write_at(path + "/inner.txt", _content(16), _tick());
            }
            break;
        case Kind::FolderToFile: {
            const QByteArray folder = side + '/' + kFolders[op.a % kFolderCount];
            struct stat st {};
            // The folder goes with everything in it, and a file of 16 bytes takes its name. Later
            // writes below that name fail quietly in make_folders and write_at.
            if (_reachable(op.remote, kFolders[op.a % kFolderCount]) && ::lstat(folder.constData(), &st) == 0 &&
                S_ISDIR(st.st_mode)) {
                std::error_code ec;
                fs::remove_all(fs::path(folder.toStdString()), ec);
                write_at(folder, _content(16), _tick());
            }
            break;
        }
        case Kind::EditInSyncedSecond:
            // On Corvane only a fingerprint can tell it; here the file's stamp does.
            if (is_file(path) && !is_link(path) && (!op.remote || _h.hashes))
                rewrite_keeping_time(path, _content(static_cast<int>(size_of(path))));
            break;
        case Kind::EditDuringUpload: {
            // An edit here that the next run uploads, and once rclone copied it, another of
            // the same size and time; or another save right before rclone reads it, and the
            // bytes the run listed back once it copied.
            const QByteArray here = _local + '/' + rel;
            if (!is_file(here) || is_link(here))
                break;
            // One byte more makes sure the next run sees the edit by its size and uploads it.
            // Without an upload the second edit below would have no copy to fall into.
            write_at(here, _content(static_cast<int>(size_of(here)) + 1), _tick());
            // Read after the write above, so the size is that of the bytes going up: a file of 16
            // bytes is uploaded at 17, and the bytes put in during the run are 17 as well, which
            // keeps the size from giving them away.
            _during = {here, _content(static_cast<int>(size_of(here)))};
            // An odd b swaps other bytes in around the copy and puts the listed ones back; an even
            // b overwrites the file after the copy.
            _during_when = op.b % 2 ? During::AroundCopy : During::AfterCopy;
            break;
        }
        case Kind::EditWhileHashed: {
            // A same-size edit here, which the next run reads for its fingerprint, and another
            // save the moment it does: the synced bytes back, or new ones of the same size.
            const QByteArray here = _local + '/' + rel;
            if (!is_file(here) || is_link(here))
                break;
            const int size = static_cast<int>(size_of(here));
            write_at(here, _content(size), _tick());
            _edited_unseen(false, rel);
            const std::optional<QByteArray> synced = get(_synced, rel);
            // An odd b brings back the synced bytes when the sizes agree, so at the end the file
            // looks as if it had not been edited; otherwise new bytes of the same size are used.
            // Both must be told from the edit the run had listed.
            _during = {here, op.b % 2 && synced && synced->size() == size ? *synced : _content(size)};
            _during_when = During::AtRead;
            break;
        }
        case Kind::SaveWhilePlaced: {
            const QByteArray here = _local + '/' + rel, there = _remote + '/' + rel;
            if (!is_file(here) || is_link(here) || !is_file(there) || !_reachable(true, rel))
                break;
            // The remote file grows by one byte, so the run has to download it, and the save here
            // will be two bytes longer than the local file. From 16 on both sides this gives 17
            // and 18, so the outcome shows which bytes hold the name.
            write_at(there, _content(static_cast<int>(size_of(there)) + 1), _tick());
            _unseen.erase(rel);
            _during = {here, _content(static_cast<int>(size_of(here)) + 2)};
            // An odd b replaces the file by a rename, which gives the name a new inode; an even b
            // writes into the existing file. A check before placing has to notice both.
            _during_when = op.b % 2 ? During::AtPlacingByRename : During::AtPlacing;
            break;
        }
        default:
            break;
        }
    }
    static bool is_link(const QByteArray& path)
    {
        struct stat st {};
        return ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    // The links here, by path, and what is below them.
    std::set<QByteArray> _scan_links() const
    {
        std::set<QByteArray> out;
        std::error_code ec;
        const fs::path base(_local.toStdString());
        // The walk does not enter linked folders, so it finds the links themselves. _unknown then
        // covers paths below a link by their prefix.
        for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_symlink(ec)) {
                const QByteArray rel = QByteArray::fromStdString(it->path().lexically_relative(base).string());
                // As root the walk gets into folders that the hook refuses to the run. A link in
                // there is not seen by the run, so it must not be expected in the run's message.
                if (_reachable(false, rel))
                    out.insert(rel);
            }
        return out;
    }
    // Arms the edit made during the next run's first copy; true once it was made.
    void _arm_during()
    {
        // The person cannot edit what they can no longer reach.
        if (!_during.first.isEmpty() && !_reachable(false, _during.first.mid(_local.size() + 1)))
            _during = {};
        if (_during.first.isEmpty())
            return;
        // This save goes through the same hook as the refusals, so _refuse() is called with it and
        // builds both into one function.
        if (_during_when == During::AtRead) {
            _at_read = std::make_shared<SaveAtRead>();
            _at_read->path = _during.first;
            _at_read->data = _during.second;
            // The time is drawn here and stored, so the hook, which runs during the sync, does not
            // touch the player's clock.
            _at_read->mtime = _tick();
            _refuse(_at_read);
            return;
        }
        if (_during_when == During::AtPlacing || _during_when == During::AtPlacingByRename) {
            _at_read = std::make_shared<SaveAtRead>();
            _at_read->path = _during.first;
            _at_read->data = _during.second;
            _at_read->mtime = _tick();
            _at_read->by_rename = _during_when == During::AtPlacingByRename;
            // The hook shares ownership of the save, so the record stays valid while the hook is
            // set. A placement at another name passes by without using the save up.
            crv::rclone::set_before_placing_for_tests([save = _at_read](const QByteArray& target) {
                if (target != save->path || save->saved.exchange(true))
                    return;
                if (!save->by_rename) {
                    write_at(target, save->data, save->mtime);
                    return;
                }
                // Written beside the target first, then renamed over it, so the target changes in
                // one step and the bytes are complete when the name shows them.
                write_at(target + ".saving", save->data, save->mtime);
                ::rename((target + ".saving").constData(), target.constData());
            });
            return;
        }
        // For the upload cases the edit is made by shell commands that the shim runs around a
        // transfer. The bytes travel in a file and the paths in variables, so line breaks and
        // quotes in names need no escaping in the command.
        const QString src = _tmp.filePath("during.src"), mark = _tmp.filePath("during.mark");
        QFile f(src);
        if (f.open(QIODevice::WriteOnly))
            f.write(_during.second);
        f.close();
        // The mark tells that the edit was made. One left from an earlier run would keep the
        // commands from acting and make _disarm_during report an edit that did not happen.
        QFile::remove(mark);
        qputenv("CRV_MODEL_SRC", src.toUtf8());
        qputenv("CRV_MODEL_MARK", mark.toUtf8());
        qputenv("CRV_MODEL_DST", _during.first);
        // Before the copy, the listed bytes are set aside in the keep file and others put in
        // place; after it, the keep file is written back and the mark set. The upload thus holds
        // bytes that neither the listing nor the final file shows. An existing keep file stops the
        // first command from running twice, which is why an old one is removed.
        if (_during_when == During::AroundCopy) {
            qputenv("CRV_MODEL_KEEP", _tmp.filePath("during.keep").toUtf8());
            QFile::remove(_tmp.filePath("during.keep"));
            qputenv("CRV_SHIM_BEFORE_TRANSFER",
                    R"([ -e "$CRV_MODEL_MARK" ] || [ ! -f "$CRV_MODEL_DST" ] || [ -e "$CRV_MODEL_KEEP" ] ||)"
                    R"( { cp "$CRV_MODEL_DST" "$CRV_MODEL_KEEP"; cat "$CRV_MODEL_SRC" >"$CRV_MODEL_DST"; })");
            qputenv("CRV_SHIM_AFTER_TRANSFER",
                    R"([ -e "$CRV_MODEL_MARK" ] || [ ! -e "$CRV_MODEL_KEEP" ] ||)"
                    R"( { touch "$CRV_MODEL_MARK"; cat "$CRV_MODEL_KEEP" >"$CRV_MODEL_DST"; })");
            return;
        }
        // The mark file first takes over the modification time of the uploaded file, then the
        // bytes are replaced and the time is given back from the mark. Size and modification time
        // are then as rclone saw them. The tests in front make it act once, at the first transfer
        // that ends while the file exists.
        qputenv("CRV_SHIM_AFTER_TRANSFER",
                R"([ -e "$CRV_MODEL_MARK" ] || [ ! -f "$CRV_MODEL_DST" ] || { touch "$CRV_MODEL_MARK";)"
                R"( touch -r "$CRV_MODEL_DST" "$CRV_MODEL_MARK"; cat "$CRV_MODEL_SRC" >"$CRV_MODEL_DST";)"
                R"( touch -r "$CRV_MODEL_MARK" "$CRV_MODEL_DST"; })");
    }
    // Tells whether the planned save was really made, since a run may stop or skip the file before
    // it gets there. The plan is dropped in both cases and does not carry over to a later run.
    bool _disarm_during()
    {
        if (_during.first.isEmpty())
            return false;
        _during = {};
        if (const std::shared_ptr<SaveAtRead> at_read = std::exchange(_at_read, nullptr)) {
            // Builds the refusal hook anew without the save, but keeps the unreadable folders
            // refused for the next run.
            _refuse();
            crv::rclone::set_before_placing_for_tests({});
            return at_read->saved;
        }
        for (const char* v : {"CRV_SHIM_BEFORE_TRANSFER", "CRV_SHIM_AFTER_TRANSFER", "CRV_MODEL_SRC", "CRV_MODEL_MARK",
                              "CRV_MODEL_DST", "CRV_MODEL_KEEP"})
            qunsetenv(v);
        // The commands leave the mark file when they acted, so its presence is the answer for the
        // two upload cases.
        return QFileInfo::exists(_tmp.filePath("during.mark"));
    }

    // Reads a side; this computer's unreadable folders are opened for the look.
    Side _read(bool remote)
    {
        if (remote)
            return read_side(_remote);
        // Without this a closed folder would cut the walk short and its files would look lost. The
        // permissions are taken away again right after, so that the next run meets the folder as
        // the history left it. For root they were not taken away in the first place.
        for (const QByteArray& f : _unreadable)
            ::chmod((_local + '/' + f).constData(), 0755);
        Side s = read_side(_local);
        if (::geteuid() != 0)
            for (const QByteArray& f : _unreadable)
                ::chmod((_local + '/' + f).constData(), 0);
        return s;
    }
    std::set<QByteArray> _trash()
    {
        std::set<QByteArray> out;
        // Collects contents and not names, because a trash may rename what it takes in. A history
        // in which nothing was thrown away has no such folder, and the result is empty.
        for (const auto& kv : read_side(QFile::encodeName(_data + "/Trash/files")))
            out.insert(kv.second);
        return out;
    }
    std::set<QByteArray> _marked(bool remote) const
    {
        std::set<QByteArray> out;
        std::error_code ec;
        const fs::path base(_side(remote).toStdString());
        for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename() == kMarker.toStdString()) {
                // The path of a marker directly in the side's root has "." as its folder; it
                // becomes an empty name, which _unknown and _must_note read as the whole side.
                const std::string folder = it->path().parent_path().lexically_relative(base).string();
                out.insert(folder == "." ? QByteArray() : QByteArray::fromStdString(folder));
            }
        return out;
    }
    // A path whose state a run cannot know on some side: left alone, or out of the run.
    bool _unknown(const QByteArray& p, const std::set<QByteArray>& marked_here,
                  const std::set<QByteArray>& marked_there) const
    {
        // The order of the tests does not matter, as one hit is enough. A path found here is left
        // out of the demand that both sides agree, but must then not be changed by the run on
        // either side.
        if (!spellable(p))
            return true;
        // A file where a folder here cannot be read is of unknown state too.
        for (const QByteArray& f : _unreadable)
            if (p == f || under(p, f))
                return true;
        for (const QByteArray& l : _links)
            if (p == l || under(p, l))
                return true;
        // A marker on one side takes the path out of the run on both. If it counted for its own
        // side alone, the files would look deleted there and the run would be expected to remove
        // them on the other.
        for (const auto* marked : {&marked_here, &marked_there})
            for (const QByteArray& f : *marked)
                if (f.isEmpty() || under(p, f))
                    return true;
        return false;
    }
    // Whether the run must say it left something alone: a folder it could not read,
    // a name rclone cannot spell.
    bool _must_report(const Side& l, const Side& r) const
    {
        // Asks for the folder's name on disk, since a folder that is gone gives the run nothing to
        // stumble over.
        for (const QByteArray& f : _unreadable)
            if (exists(_local + '/' + f))
                return true;
        // Both sides count: a name that cannot be spelled is left alone and has to be told
        // wherever it lies.
        for (const Side* s : {&l, &r})
            for (const auto& kv : *s)
                if (!spellable(kv.first))
                    return true;
        return false;
    }
    // Whether the run must note what the person's filter kept out: a file on one
    // side in a folder marked on the other. A marker in a folder this computer
    // cannot read is no more seen than the rest of it: that is a problem.
    bool _must_note(const Side& l, const Side& r, const std::set<QByteArray>& marked_here,
                    const std::set<QByteArray>& marked_there) const
    {
        // Tells whether a path is hidden by the given markers. A path in an unreadable folder is
        // not, as the run cannot see a marker there and reports the folder itself as a problem.
        auto hidden = [&](const QByteArray& p, const std::set<QByteArray>& marked) {
            for (const QByteArray& f : _unreadable)
                if (under(p, f))
                    return false;
            return std::any_of(marked.begin(), marked.end(),
                               [&](const QByteArray& f) { return f.isEmpty() || under(p, f); });
        };
        // A file under markers on both sides is absent from both listings, so no difference is
        // left to note. With the marker on one side, the other side still lists the file, and the
        // person should learn why it was not synced. The second loop asks the same in the other
        // direction.
        for (const auto& [p, c] : r)
            if (hidden(p, marked_here) && !hidden(p, marked_there))
                return true;
        for (const auto& [p, c] : l)
            if (hidden(p, marked_there) && !hidden(p, marked_here))
                return true;
        return false;
    }
    void _arm(const Op& op)
    {
        // The file holds the number of the call to hit, and _disarm takes its absence after the
        // run as the sign that the fault struck. An old one is removed first so that the count
        // starts fresh.
        _fault_file = _tmp.filePath("fault");
        QFile::remove(_fault_file);
        const char* variable = nullptr;
        switch (op.fault) {
        case Fault::Kill:
            variable = "CRV_SHIM_KILL_AT";
            break;
        case Fault::DiskFull:
            variable = "CRV_SHIM_DISK_FULL_AT";
            break;
        case Fault::ShortListing:
            variable = "CRV_SHIM_LSJSON_DROP";
            break;
        case Fault::ListingFails:
            // This fault needs no count, so the function returns before the file is written.
            qputenv("CRV_SHIM_FAIL_LSJSON", "1:ERROR : Docs: error listing: connection reset by peer");
            return;
        case Fault::None:
            return;
        }
        QFile f(_fault_file);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray::number(std::max(1, op.at)));
        f.close();
        // Names the fault file to the shim under the variable of the chosen fault. At most one
        // fault is armed for a run.
        qputenv(variable, _fault_file.toUtf8());
    }
    bool _disarm(const Op& op)
    {
        for (const char* v :
             {"CRV_SHIM_KILL_AT", "CRV_SHIM_DISK_FULL_AT", "CRV_SHIM_LSJSON_DROP", "CRV_SHIM_FAIL_LSJSON"})
            qunsetenv(v);
        // A fault set for the fifth call of a run that makes three is not hit, the file is still
        // there, and the run is held to the strict promises of one without a fault. A failing
        // listing counts as hit without a test.
        const bool hit =
            op.fault == Fault::ListingFails || (op.fault != Fault::None && !QFileInfo::exists(_fault_file));
        QFile::remove(_fault_file);
        return hit;
    }
    struct Outcome {
        bool ok;
        QString message;
    };
    Outcome _sync()
    {
        QFile::remove(_tmp.filePath("argv.log"));
        // Both spies are attached before the run starts and the results are read after it returns,
        // so signals sent during the call are caught. The message is the third argument of the
        // last transferFinished, or empty if none came.
        QSignalSpy fin(&_w, &RCloneWrapper::transferFinished),
            held(&_w.parts().two_way, &crv::rclone::WrapperTwoWay::held);
        const bool ok = RCloneWrapperTestAccess::two_way_sync(_w, QFile::decodeName(_local), "/Docs");
        // Changed only when the guard asked, so a later Allow answers the last question even if
        // other runs came in between.
        if (!held.isEmpty())
            _held = held.last().at(2).toInt();
        return {ok, fin.isEmpty() ? QString() : fin.last().at(2).toString()};
    }
    // Reads the shim's log for commands that copy, move or delete. A missing log means that no
    // call was recorded, which counts as no change.
    bool _changed_anything() const
    {
        QFile f(_tmp.filePath("argv.log"));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        // The log parts its records with \x1e and its arguments with \x1f. With a separator on
        // both sides only a whole argument matches, so a file name with "copy" in it does not. The
        // literals are split after \x1f because the c of copy and the d of delete would otherwise
        // be read as further hex digits.
        for (const QByteArray& rec : f.readAll().split('\x1e'))
            for (const char* sub : {"\x1f"
                                    "copy\x1f",
                                    "\x1f"
                                    "moveto\x1f",
                                    "\x1f"
                                    "delete\x1f",
                                    "\x1f"
                                    "deletefile\x1f"})
                if (rec.contains(sub))
                    return true;
        return false;
    }

    // The guard against mass deletion holds only real deletes: a rename is a move
    // and counts for nothing. A leave covers the files the question named, no more.
    void _check_guard(const Outcome& out, bool faulty, int allowed, const Side& l0, const Side& r0, const Side& l1,
                      const Side& r1, const std::set<QByteArray>& mh, const std::set<QByteArray>& mt,
                      std::ostringstream& why) const
    {
        // The contents of a side without their names, to tell a rename from a delete: after a
        // rename the bytes are still in the set.
        auto contents = [](const Side& s) {
            std::set<QByteArray> out;
            for (const auto& kv : s)
                out.insert(kv.second);
            return out;
        };
        if (allowed > 0) {
            // Deletes on a side past the guard's line are what the question was about.
            int deleted = 0;
            // Compares each side with itself before and after the run, so what is counted are the
            // deletes the run made there, not those the person made earlier.
            for (const auto& [before, after] : {std::pair{&l0, &l1}, std::pair{&r0, &r1}}) {
                const std::set<QByteArray> kept = contents(*after);
                int n = 0;
                for (const auto& [p, c] : *before)
                    n += !after->count(p) && !kept.count(c);
                // A side counts when more than ten files and more than half of it went. Twelve of
                // 13 count, as 24 is more than 13; twelve of 30 do not, as 24 is less than 30, and
                // no question was needed for them.
                if (n > 10 && 2 * std::size_t(n) > before->size())
                    deleted += n;
            }
            if (deleted > allowed)
                why << "the run deleted " << deleted << " files on a leave for " << allowed << "; ";
        }
        // The opposite question: was the guard right to stop? It is asked only when this very
        // guard stopped a run without a fault, and only with fingerprints, since the comparison
        // below takes a file with known bytes under a new name for a move.
        if (faulty || out.ok || !out.message.startsWith("Two-way sync stopped because it would delete") || !_h.hashes)
            return;
        // What the run had to delete on each side: synced files unchanged there and
        // gone from the other side, unless their content turned up there under a new name.
        int most = 0;
        // Here side is where the run would delete and other is where the file has gone. Each
        // direction is counted by itself, and the larger count decides, as the guard's line holds
        // for one side.
        for (const auto& [side, other] : {std::pair{&l0, &r0}, std::pair{&r0, &l0}}) {
            const std::set<QByteArray> moved = contents(*other);
            int n = 0;
            for (const auto& [p, c] : _synced)
                n += get(*side, p) == c && !other->count(p) && !moved.count(c) && !_unknown(p, mh, mt);
            most = std::max(most, n);
        }
        if (most <= 10)
            why << "the guard held a run that had " << most << " files to delete; ";
    }

    // Plays one run and checks it. The order matters: both sides are read, then the faults and the
    // save are armed, then the run is made, then both are disarmed, and only then are the sides
    // read again. An empty text means that all the checks passed.
    std::string _run(const Op& op)
    {
        ++_runs;
        std::ostringstream why;
        const Side l0 = _read(false), r0 = _read(true);
        const std::set<QByteArray> mh = _marked(false), mt = _marked(true);
        _links = _scan_links();
        // Copied now, because _disarm_during empties _during before the checks need the bytes and
        // the name.
        const QByteArray during_content = _during.second;
        // Cuts the local root and its slash off the full path. With no save planned the result is
        // empty, and the checks use it only when edited_during is true.
        const QByteArray during_rel = _during.first.mid(_local.size() + 1);
        // Once copied, the person wrote over what went up: what both sides held, as the baseline.
        const bool after_copy = _during_when == During::AfterCopy;
        const bool at_placing = _during_when == During::AtPlacing || _during_when == During::AtPlacingByRename;
        _arm(op);
        _arm_during();
        const Outcome out = _sync();
        // An edit during the run is left for the next one, which is then held to every promise.
        const bool edited_during = _disarm_during();
        // _disarm stands first so that it runs whatever edited_during says; behind the || it would
        // be skipped after a save, and the fault's variable would stay set for the second run
        // below.
        const bool faulty = _disarm(op) || edited_during;
        // The leave is spent by this run whether it went well or not, so a later mass deletion has
        // to be asked about anew.
        const int allowed = std::exchange(_allowed, 0);
        const Side l1 = _read(false), r1 = _read(true);
        const std::set<QByteArray> trash = _trash();
        // Looked for after failed and killed runs too: half-finished downloads must not stay among
        // the person's files.
        if (exists(_local + '/' + crv::rclone::STAGING_FOLDER))
            why << "the staging folder was left behind; ";
        // before holds the contents a file may rightly have after the run, after those that still
        // exist somewhere. The bytes saved during the run join the first set, or they would be
        // taken for damage.
        std::set<QByteArray> before, after;
        for (const Side* s : {&l0, &r0})
            for (const auto& kv : *s)
                before.insert(kv.second);
        if (edited_during)
            before.insert(during_content);
        // A save while a download took its name is still at that name.
        if (edited_during && at_placing && get(l1, during_rel) != during_content)
            why << "the save at " << printable(during_rel).constData() << " while a download was placed is gone; ";
        for (const Side* s : {&l1, &r1})
            for (const auto& kv : *s)
                after.insert(kv.second);
        // A file in the trash can be brought back by the person, so its content does not count as
        // lost.
        after.insert(trash.begin(), trash.end());
        // Nothing is lost but the synced content the other side changed or deleted;
        // renamed on one side, the content is the synced one of its old name.
        for (const auto& [side, other, name] : {std::tuple{&l0, &r0, "this computer"}, std::tuple{&r0, &l0, "Corvane"}})
            for (const auto& [p, c] : *side) {
                // What the person wrote over during the run is theirs to lose.
                if (after.count(c) || (edited_during && side == &l0 && p == during_rel))
                    continue;
                // Loss is allowed for bytes that were the synced content of some name at which the
                // other side now has something else or nothing. If a.txt was synced as X and is
                // now Y on the other side, X may go; a file edited on both sides has no such
                // excuse, and both contents must survive. The name is taken from _synced, so a
                // renamed file is judged by its old one.
                const bool superseded = std::any_of(_synced.begin(), _synced.end(), [&](const auto& kv) {
                    return kv.second == c && get(*other, kv.first) != c;
                });
                if (!superseded)
                    why << "the content of " << printable(p).constData() << " on " << name << " is gone; ";
            }
        // A path of unknown state is left alone on both sides.
        std::set<QByteArray> seen;
        // Names from before and after the run are joined, so a file that the run created at a path
        // of unknown state is found as well as one it changed or removed.
        for (const Side* s : {&l0, &r0, &l1, &r1})
            for (const auto& kv : *s)
                seen.insert(kv.first);
        // The person's own edit during the run is theirs, whatever the run knew of the path.
        for (const QByteArray& p : seen)
            if (_unknown(p, mh, mt) &&
                ((get(l1, p) != get(l0, p) && !(edited_during && p == during_rel)) || get(r1, p) != get(r0, p)))
                why << printable(p).constData() << ", of unknown state, was changed; ";
        // No file holds bytes that never existed.
        for (const Side* s : {&l1, &r1})
            for (const auto& [p, c] : *s)
                if (!before.count(c))
                    why << printable(p).constData() << " holds bytes that never existed; ";
        // Without a fault only a guard stops a run; one name never stops every run.
        if (!out.ok && !faulty && !out.message.startsWith("Two-way sync stopped because"))
            why << "a run without a fault failed; ";
        // These checks need a run that went well without a fault. After a fault a run may stop
        // half-way, and then only the promises above hold: nothing lost, nothing damaged.
        if (out.ok && !faulty) {
            std::set<QByteArray> paths;
            // Taken from the state before the run and the baseline, since the question is who
            // changed a path since the last sync.
            for (const Side* s : std::initializer_list<const Side*>{&l0, &r0, &_synced})
                for (const auto& kv : *s)
                    paths.insert(kv.first);
            for (const QByteArray& p : paths) {
                if (_unknown(p, mh, mt))
                    continue;
                const std::optional<QByteArray> m = get(_synced, p);
                // Changed means different from the baseline, where absence is a state too. A new
                // file here has no baseline: here is true, there is false, and the run has to
                // bring it across. If both changed, the loop after this one still demands equal
                // sides.
                const bool here = get(l0, p) != m, there = get(r0, p) != m;
                if (here != there && get(l1, p) != get(r1, p) && !_unseen.count(p))
                    why << printable(p).constData() << ", changed on one side only, differs after the run; ";
            }
            for (const Side* s : {&l1, &r1})
                for (const auto& kv : *s)
                    if (!_unknown(kv.first, mh, mt) && get(l1, kv.first) != get(r1, kv.first) &&
                        !_unseen.count(kv.first))
                        why << printable(kv.first).constData() << " differs between the sides after the run; ";
            // The messages are compared by parts of their text, so a change of wording in the
            // two-way code has to be made here as well.
            if (_must_report(l0, r0) && !out.message.contains("left alone"))
                why << "the run left paths alone and said \"" << out.message.toStdString() << "\"; ";
            if (!_links.empty() && !out.message.contains("is a link; links are not synced"))
                why << "the run passed over a link and said \"" << out.message.toStdString() << "\"; ";
            // What a filter kept out on purpose is a note, never a path of unknown state.
            if (_must_note(l0, r0, mh, mt) && !out.message.contains("kept out by your filters"))
                why << "the run kept files out by a filter and said \"" << out.message.toStdString() << "\"; ";
            // The other direction: with nothing unreadable or misspelled, the run may not claim to
            // have left paths alone, except where it says that a file changed during the run.
            if (!_must_report(l0, r0) && out.message.contains("left alone") && !out.message.contains("changed during"))
                why << "the run called a path of known state unknown: \"" << out.message.toStdString() << "\"; ";
        }
        // What went up before the person wrote over it during the run was synced.
        if (out.ok && edited_during && after_copy && get(r1, during_rel) && get(r1, during_rel) == get(l0, during_rel))
            _synced[during_rel] = *get(r1, during_rel);
        _check_guard(out, faulty, allowed, l0, r0, l1, r1, mh, mt, why);
        if (out.ok) {
            // The baseline is moved on after each run that reports success, with a fault or
            // without, because the run itself then goes on from that state. _synced takes part in
            // the list so that names gone from both sides are dropped.
            std::set<QByteArray> paths;
            for (const Side* s : std::initializer_list<const Side*>{&l1, &r1, &_synced})
                for (const auto& kv : *s)
                    paths.insert(kv.first);
            for (const QByteArray& p : paths) {
                // Equal files become the baseline and names absent on both sides leave it. Where
                // the sides differ the old entry stays, so the next run's changes are still
                // measured against what was last in common.
                const std::optional<QByteArray> a = get(l1, p), b = get(r1, p);
                if (a && a == b)
                    _synced[p] = *a;
                else if (!a && !b)
                    _synced.erase(p);
                // Once both sides hold the same bytes, or nothing, no hidden edit is left at the
                // path.
                if (a == b)
                    _unseen.erase(p);
            }
        }
        // The second run goes through _sync directly: no fault, no checks of its own and no step
        // in the run count. It is made only when nothing was found so far, so that one failure is
        // not reported twice.
        if (out.ok && !faulty && why.str().empty()) {
            // At rest: a second run changes nothing.
            const Outcome again = _sync();
            if (!again.ok)
                why << "the run after a good one failed: " << again.message.toStdString() << "; ";
            else if (_changed_anything() || _read(false) != l1 || _read(true) != r1)
                why << "the run after a good one changed something; ";
        }
        // Puts the run's number, its result and the start of its message in front of the findings,
        // as in: run 2 (ok, "..."): the text of the findings. The number counts runs, not
        // operations.
        if (!why.str().empty())
            return "run " + std::to_string(_runs) + " (" + (out.ok ? "ok" : "failed") +
                   (faulty ? ", with its fault" : "") + ", \"" + out.message.left(300).toStdString() +
                   "\"): " + why.str();
        return {};
    }

    // Not a copy: the history passed to the constructor has to live as long as the player does.
    const History& _h;
    RCloneWrapper& _w;
    // Holds both sides, the trash, the log and the fault files, so histories share no files with
    // each other.
    QTemporaryDir _tmp;
    // Full paths as raw bytes, so that names that are not UTF-8 can be appended without a
    // conversion.
    QByteArray _local, _root, _remote;
    QString _data, _fault_file;
    // Names from kFolders, relative to the local side, that are closed at the moment. The hook and
    // the permissions are kept in step with this set by the operations that change it.
    std::set<QByteArray> _unreadable;
    std::set<QByteArray> _links;                // links here when the run began
    std::pair<QByteArray, QByteArray> _during;  // the file edited during the next run, and its bytes
    enum class During { AfterCopy, AroundCopy, AtRead, AtPlacing, AtPlacingByRename } _during_when = During::AfterCopy;
    std::shared_ptr<SaveAtRead> _at_read;  // armed for the run under way
    Side _synced;                          // what both sides held after the last good run, by path
    std::set<QByteArray> _unseen;          // paths with a same-size edit on Corvane no run can tell
    int _held = 0;                         // the count the guard's last question named
    int _allowed = 0;                      // the leave given for the next run
    // Goes up with each content made and is not reset within a history; the checks that compare
    // bytes depend on no two contents being equal.
    int _counter = 0;
    int _runs = 0;
    double _clock = kStart;
};

// Declared ahead because op_gen uses it and its definition comes later.
rc::Gen<Op> base_op_gen();

// The roads of links, file/folder swaps and edits only a stamp tells.
rc::Gen<Op> road_op_gen()
{
    using namespace rc;
    // The weights add up to 18: the three kinds that change what a name is have 6 of them, the
    // four edits that are hard to see have 12.
    const Gen<Kind> kind = gen::weightedElement<Kind>({{2, Kind::Link},
                                                       {2, Kind::FileToFolder},
                                                       {2, Kind::FolderToFile},
                                                       {3, Kind::EditInSyncedSecond},
                                                       {3, Kind::EditDuringUpload},
                                                       {3, Kind::EditWhileHashed},
                                                       {3, Kind::SaveWhilePlaced}});
    return gen::map(gen::tuple(kind, gen::arbitrary<bool>(), gen::inRange(0, kFileCount), gen::inRange(0, kFileCount)),
                    [](const std::tuple<Kind, bool, int, int>& t) {
                        // fault and at keep their defaults, as these kinds are steps of the person
                        // and not runs.
                        Op op;
                        std::tie(op.kind, op.remote, op.a, op.b) = t;
                        return op;
                    });
}

// About one operation in six comes from the roads, so that long stretches of plain edits and runs
// still occur between them.
rc::Gen<Op> op_gen()
{
    using namespace rc;
    return gen::weightedOneOf<Op>({{5, base_op_gen()}, {1, road_op_gen()}});
}

// Files rclone can spell, by index: the start of every history syncs three of them.
constexpr int kSpelled = 12;

// Three files synced, then one edited, one renamed and one deleted, before the rest.
std::vector<Op> synced_start(int f, int g, int h, bool edit_there, bool same_size, bool delete_there)
{
    // The offset is 1 to 11 in a ring of 12, so g differs from f whatever was drawn. Zeros for all
    // three give the files 0, 1 and 2, which is how many shrunk histories begin.
    g = (f + 1 + g % (kSpelled - 1)) % kSpelled;
    // h is set off from g in the same way, but may land on f, and the step away from f may land on
    // g again. For f = 0, g = 1 and a drawn 10, it is (1 + 1 + 10) % 12 = 0, then 1, then 2. After
    // these two steps the three differ.
    h = (g + 1 + h % (kSpelled - 1)) % kSpelled;
    if (h == f)
        h = (h + 1) % kSpelled;
    if (h == g)
        h = (h + 1) % kSpelled;
    // The three files get sizes 16, 24 and 32, from b = 0, 1 and 2, and the second one starts on
    // the remote, so the first run copies both ways. The rename goes five names further; if that
    // is one of the other two files, the name is taken and nothing is renamed.
    return {{Kind::New, false, f, 0, Fault::None, 1},
            {Kind::New, true, g, 1, Fault::None, 1},
            {Kind::New, false, h, 2, Fault::None, 1},
            {Kind::Run, false, 0, 0, Fault::None, 1},
            {same_size ? Kind::EditSameSize : Kind::EditOtherSize, edit_there, f, 0, Fault::None, 1},
            {Kind::RenameFile, false, g, (g + 5) % kSpelled, Fault::None, 1},
            {Kind::Delete, delete_there, h, 0, Fault::None, 1}};
}

rc::Gen<Op> base_op_gen()
{
    using namespace rc;
    // The weights add up to 46, of which runs have 8, so about one operation in six is a run and
    // several changes gather between two of them. The rare kinds, such as Crowd, change many files
    // at once.
    const Gen<Kind> kind = gen::weightedElement<Kind>({{6, Kind::New},
                                                       {4, Kind::EditSameSize},
                                                       {2, Kind::EditOtherSize},
                                                       {2, Kind::BothInOneSecond},
                                                       {2, Kind::TouchThereEditHere},
                                                       {3, Kind::Delete},
                                                       {2, Kind::RenameFile},
                                                       {2, Kind::RenameFolder},
                                                       {1, Kind::NewFolder},
                                                       {3, Kind::Unreadable},
                                                       {2, Kind::Readable},
                                                       {3, Kind::Mark},
                                                       {2, Kind::Unmark},
                                                       {1, Kind::Crowd},
                                                       {1, Kind::DeleteMost},
                                                       {2, Kind::Allow},
                                                       {8, Kind::Run}});
    // Weights of 13 in all, 5 of them for no fault. Faultless runs are needed often, because the
    // strict checks apply to them alone.
    const Gen<Fault> fault = gen::weightedElement<Fault>(
        {{5, Fault::None}, {3, Fault::Kill}, {2, Fault::DiskFull}, {1, Fault::ListingFails}, {2, Fault::ShortListing}});
    // inRange leaves out its upper end, so the call to hit is drawn from 1 to 5.
    return gen::map(gen::tuple(kind, gen::arbitrary<bool>(), gen::inRange(0, kFileCount), gen::inRange(0, kFileCount),
                               fault, gen::inRange(1, 6)),
                    [](const std::tuple<Kind, bool, int, int, Fault, int>& t) {
                        Op op;
                        std::tie(op.kind, op.remote, op.a, op.b, op.fault, op.at) = t;
                        // A fault on any other kind would have no effect but would be printed in a
                        // report and mislead its reader.
                        if (op.kind != Kind::Run)
                            op.fault = Fault::None;
                        // A run makes one or two downloads into this computer.
                        if (op.fault == Fault::DiskFull)
                            op.at = 1 + op.at % 2;
                        return op;
                    });
}

// After the synced start, more synced files for what follows to edit, rename and
// delete: a few new files on either side (a crowd of twelve in one folder now and
// then) and a run without a fault.
rc::Gen<std::vector<Op>> crowd_start()
{
    using namespace rc;
    // The size index is drawn from 0 to 2, one for each size that New can make.
    const Gen<Op> new_file =
        gen::map(gen::tuple(gen::arbitrary<bool>(), gen::inRange(0, kFileCount), gen::inRange(0, 3)),
                 [](const std::tuple<bool, int, int>& t) {
                     return Op{Kind::New, std::get<0>(t), std::get<1>(t), std::get<2>(t), Fault::None, 1};
                 });
    // mapcat draws the length first, 1 to 5, and then a list of that length. One start in four
    // also gets the crowd.
    return gen::map(
        gen::tuple(gen::mapcat(gen::inRange(1, 6), [=](int n) { return gen::container<std::vector<Op>>(n, new_file); }),
                   gen::weightedElement<int>({{3, 0}, {1, 1}}), gen::arbitrary<bool>()),
        [](const std::tuple<std::vector<Op>, int, bool>& t) {
            std::vector<Op> ops = std::get<0>(t);
            if (std::get<1>(t))
                ops.push_back({Kind::Crowd, std::get<2>(t), 0, 0, Fault::None, 1});
            // The closing run turns the new files into synced ones. Without it, later deletes and
            // renames would touch files the run has no baseline for, and the guard would have
            // little to count.
            ops.push_back({Kind::Run, false, 0, 0, Fault::None, 1});
            return ops;
        });
}

rc::Gen<History> history_gen()
{
    using namespace rc;
    // Draws the arguments of synced_start and unpacks the tuple into the call, so the tuple's
    // order has to match the parameters.
    const auto start =
        gen::map(gen::tuple(gen::inRange(0, kSpelled), gen::inRange(0, kSpelled), gen::inRange(0, kSpelled),
                            gen::arbitrary<bool>(), gen::arbitrary<bool>(), gen::arbitrary<bool>()),
                 [](const std::tuple<int, int, int, bool, bool, bool>& t) { return std::apply(synced_start, t); });
    // The order of the tuple is the order of std::tie below. The two neighbouring flags have the
    // same type, so a swap would compile and exchange times and fingerprints. Fingerprints are on
    // in three histories of four, since a good part of the operations need them.
    return gen::map(gen::tuple(gen::arbitrary<bool>(), gen::weightedElement<bool>({{3, true}, {1, false}}),
                               gen::arbitrary<bool>(), gen::element(0, 3, -3, 60, -60), start, crowd_start(),
                               gen::mapcat(gen::inRange(1, 14),
                                           [](int n) { return gen::container<std::vector<Op>>(n, op_gen()); })),
                    [](const std::tuple<bool, bool, bool, int, std::vector<Op>, std::vector<Op>, std::vector<Op>>& t) {
                        History h;
                        std::vector<Op> crowd, rest;
                        std::tie(h.now_times, h.hashes, h.markers, h.skew, h.ops, crowd, rest) = t;
                        // The synced start comes first, then the crowd with its run, then the free
                        // part of 1 to 13 operations, so the free part works on files that were
                        // synced before.
                        h.ops.insert(h.ops.end(), crowd.begin(), crowd.end());
                        h.ops.insert(h.ops.end(), rest.begin(), rest.end());
                        return h;
                    });
}

}  // namespace

namespace rc {

// Lets rapidcheck make a History for any property that takes one, as the test below does. It has
// to stand in namespace rc, which is why the unnamed namespace is closed before it and opened
// again after it.
template <>
struct Arbitrary<History> {
    static Gen<History> arbitrary() { return history_gen(); }
};

}  // namespace rc

namespace {

// Plays a history in a player of its own, which is gone when the call returns, so the process is
// back in its plain state for the next one. The account is tested first, because the player's
// constructor already uses its wrapper.
std::string play(const History& h)
{
    if (!account().ready)
        return "the stand-in did not take the account";
    Player p(h);
    return p.play();
}

// A variable that is missing or holds no whole number gives the fallback, so a mistyped value does
// not turn into zero histories.
int env_int(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

}  // namespace

TEST(TwoWayModel, NoHistoryLosesOrDamagesAFile)
{
    // The test calls rapidcheck's inner entry point so that count and seed come from the
    // environment and the result can be printed before it is judged.
    rc::detail::TestParams params;
    params.maxSuccess = env_int("CRV_TWOWAY_HISTORIES", 12);
    params.maxSize = 100;
    // A fixed seed unless one is given: CTest plays the same histories every time.
    params.seed = static_cast<uint64_t>(env_int("CRV_TWOWAY_SEED", 20261217));
    // Counts each play, also the ones rapidcheck makes while it shrinks a failing history, so
    // after a failure it may lie above the number asked for.
    int ran = 0;
    QElapsedTimer clock;
    clock.start();
    const auto result = rc::detail::checkTestable(
        [&](const History& h) {
            // A long run outside CTest tells how far it got.
            if (++ran % 100 == 0)
                std::fprintf(stderr, "two-way model: %d histories so far, %.0f s\n", ran, clock.elapsed() / 1000.0);
            const std::string broken = play(h);
            // A failed assertion makes rapidcheck shrink the history and try again, so play() must
            // give the same answer for the same history. The fixed names, the player's own clock
            // and the counted contents serve that.
            RC_ASSERT(broken == std::string());
        },
        rc::detail::TestMetadata{}, params);
    // rapidcheck stops at the first history it can break, so the number of failures printed is 0
    // or 1.
    const bool passed = result.template is<rc::detail::SuccessResult>();
    std::ostringstream report;
    rc::detail::printResultMessage(result, report);
    std::printf("two-way model: %d histories played (%d to pass, seed %llu), %d failure(s) found, %.0f s\n", ran,
                params.maxSuccess, static_cast<unsigned long long>(params.seed), passed ? 0 : 1,
                clock.elapsed() / 1000.0);
    EXPECT_TRUE(passed) << report.str();
}

// Short histories played on every run: failures the model shrank while a guard
// was taken out, and the faults first reported from outside.
class TwoWayHistory : public ::testing::TestWithParam<std::pair<const char*, History>> {};

// Replays one literal history with the same player as the random test. The text it returns is the
// first broken promise, and comparing it with an empty string puts that text into the failure
// report.
TEST_P(TwoWayHistory, KeepsItsPromises)
{
    EXPECT_EQ(play(GetParam().second), std::string());
}

// Each literal gives times, fingerprints, markers, the operations and, if wanted, the skew. play()
// adds a run without a fault, so a list may end with the step that matters. In the first entry
// a.txt is synced, then the remote copy is touched at .2 and the local one edited at .7 of one
// second, and the added run has to upload the edit. The first member of the pair becomes the
// test's name and has to be unique, made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Found, TwoWayHistory,
    ::testing::Values(
        // A same-size edit here in the second of a touch on Corvane was never uploaded.
        std::pair{"EditInTheSecondOfATouch", History{false,
                                                     true,
                                                     false,
                                                     {{Kind::New, false, 0, 0, Fault::None, 1},
                                                      {Kind::Run, false, 0, 0, Fault::None, 1},
                                                      {Kind::TouchThereEditHere, false, 0, 0, Fault::None, 1}}}},
        // A download written to a full disk took the file's name empty, as rclone reported it copied.
        std::pair{"FullDiskDuringADownload", History{false,
                                                     true,
                                                     false,
                                                     {{Kind::TouchThereEditHere, false, 0, 0, Fault::None, 1},
                                                      {Kind::New, true, 0, 0, Fault::None, 1},
                                                      {Kind::Run, false, 0, 0, Fault::DiskFull, 1}}}},
        // A folder that could not be read, walked as empty, had its files deleted on Corvane.
        std::pair{"UnreadableFolder", History{false,
                                              true,
                                              false,
                                              {{Kind::New, false, 0, 0, Fault::None, 1},
                                               {Kind::New, false, 6, 0, Fault::None, 1},
                                               {Kind::Run, false, 0, 0, Fault::None, 1},
                                               {Kind::Unreadable, false, 0, 0, Fault::None, 1},
                                               {Kind::Run, false, 0, 0, Fault::None, 1},
                                               {Kind::Readable, false, 0, 0, Fault::None, 1}}}},
        // A name on Corvane that is no UTF-8 (rclone lists it with U+FFFD) failed every run.
        std::pair{"NoUtf8NameOnCorvane", History{false,
                                                 true,
                                                 false,
                                                 {{Kind::EditSameSize, false, 0, 0, Fault::None, 1},
                                                  {Kind::RenameFolder, false, 0, 0, Fault::None, 1},
                                                  {Kind::Run, false, 0, 0, Fault::None, 1},
                                                  {Kind::Delete, false, 0, 0, Fault::None, 1},
                                                  {Kind::Unreadable, false, 0, 0, Fault::None, 1},
                                                  {Kind::New, true, 12, 0, Fault::None, 1}}}},
        // A download killed part way, then a same-size edit on both sides in one second.
        std::pair{"KilledThenBothEdited", History{true,
                                                  true,
                                                  true,
                                                  {{Kind::New, true, 0, 0, Fault::None, 1},
                                                   {Kind::New, true, 6, 0, Fault::None, 1},
                                                   {Kind::Run, false, 0, 0, Fault::Kill, 2},
                                                   {Kind::BothInOneSecond, false, 0, 0, Fault::None, 1},
                                                   {Kind::Mark, true, 0, 0, Fault::None, 1},
                                                   {Kind::Run, false, 0, 0, Fault::ShortListing, 1}}}},
        // New on both sides in one size, with neither times nor fingerprints from
        // Corvane: the copies were taken for one and both kept what they held.
        std::pair{"NewOnBothSidesOfOneSize",
                  History{true,
                          false,
                          false,
                          {{Kind::New, false, 2, 1, Fault::None, 1}, {Kind::New, true, 2, 1, Fault::None, 1}}}},
        std::pair{"NewOnBothSidesAfterAFailedListing", History{true,
                                                               false,
                                                               false,
                                                               {{Kind::New, true, 5, 4, Fault::None, 1},
                                                                {Kind::Run, false, 0, 0, Fault::ListingFails, 1},
                                                                {Kind::New, false, 5, 1, Fault::None, 1}}}},
        // A folder renamed on Corvane while a file in it was edited here: the edit
        // goes up under the new name over the synced copy it replaces.
        std::pair{"FolderRenamedThereFileEditedHere", History{false,
                                                              true,
                                                              false,
                                                              {{Kind::New, false, 8, 0, Fault::None, 1},
                                                               {Kind::Run, false, 0, 0, Fault::None, 1},
                                                               {Kind::EditSameSize, false, 8, 0, Fault::None, 1},
                                                               {Kind::RenameFolder, true, 1, 0, Fault::None, 1}}}},
        // A folder of twelve synced files renamed on either side is moved, not held as a mass deletion.
        std::pair{"CrowdRenamedHereAndThere", History{false,
                                                      true,
                                                      false,
                                                      {{Kind::New, false, 0, 0, Fault::None, 1},
                                                       {Kind::Crowd, true, 0, 0, Fault::None, 1},
                                                       {Kind::Run, false, 0, 0, Fault::None, 1},
                                                       {Kind::RenameFolder, false, 4, 1, Fault::None, 1},
                                                       {Kind::Run, false, 0, 0, Fault::None, 1},
                                                       {Kind::RenameFolder, true, 1, 3, Fault::None, 1}}}},
        // Most of a side deleted: held, then deleted after the yes; more deletes ask again.
        std::pair{"DeletesPastTheGuardAfterTheYes", History{true,
                                                            true,
                                                            false,
                                                            {{Kind::New, false, 0, 0, Fault::None, 1},
                                                             {Kind::Crowd, false, 0, 0, Fault::None, 1},
                                                             {Kind::Run, false, 0, 0, Fault::None, 1},
                                                             {Kind::DeleteMost, true, 0, 0, Fault::None, 1},
                                                             {Kind::Run, false, 0, 0, Fault::None, 1},
                                                             {Kind::Allow, false, 0, 0, Fault::None, 1},
                                                             {Kind::Run, false, 0, 0, Fault::None, 1}}}},
        // Saved here again, the synced bytes back, while the run read the file for its fingerprint
        // and Corvane held an edit: the path waits, and the next run brings the edit down.
        std::pair{"SavedWhileTheRunReadsIt", History{false,
                                                     true,
                                                     false,
                                                     {{Kind::New, false, 0, 0, Fault::None, 1},
                                                      {Kind::Run, false, 0, 0, Fault::None, 1},
                                                      {Kind::EditSameSize, true, 0, 0, Fault::None, 1},
                                                      {Kind::EditWhileHashed, false, 0, 1, Fault::None, 1},
                                                      {Kind::Run, false, 0, 0, Fault::None, 1}}}},
        // Saved here while Corvane's edit was put at the name, in place and by a rename over
        // it: the save stays, and the next run keeps both.
        std::pair{"SavedWhileADownloadIsPlaced", History{false,
                                                         true,
                                                         false,
                                                         {{Kind::New, false, 0, 0, Fault::None, 1},
                                                          {Kind::New, false, 1, 0, Fault::None, 1},
                                                          {Kind::Run, false, 0, 0, Fault::None, 1},
                                                          {Kind::SaveWhilePlaced, false, 0, 0, Fault::None, 1},
                                                          {Kind::Run, false, 0, 0, Fault::None, 1},
                                                          {Kind::Run, false, 0, 0, Fault::None, 1},
                                                          {Kind::SaveWhilePlaced, false, 1, 1, Fault::None, 1},
                                                          {Kind::Run, false, 0, 0, Fault::None, 1},
                                                          {Kind::Run, false, 0, 0, Fault::None, 1}}}},
        // Saved again right before rclone read it for its upload, then the listed bytes back:
        // Corvane's copy was taken for the synced one and brought down over the last save.
        std::pair{"SavedAroundItsUpload", History{false,
                                                  true,
                                                  false,
                                                  {{Kind::New, false, 0, 0, Fault::None, 1},
                                                   {Kind::Run, false, 0, 0, Fault::None, 1},
                                                   {Kind::EditDuringUpload, false, 0, 1, Fault::None, 1},
                                                   {Kind::Run, false, 0, 0, Fault::None, 1}}}},
        // A same-size edit on Corvane that nothing tells, then a delete here: the edit comes back.
        std::pair{"UnseenEditThereDeletedHere", History{true,
                                                        false,
                                                        false,
                                                        {{Kind::New, false, 0, 0, Fault::None, 1},
                                                         {Kind::New, false, 1, 0, Fault::None, 1},
                                                         {Kind::Run, false, 0, 0, Fault::None, 1},
                                                         {Kind::EditSameSize, true, 0, 0, Fault::None, 1},
                                                         {Kind::Run, false, 0, 0, Fault::None, 1},
                                                         {Kind::Delete, false, 0, 0, Fault::None, 1}}}},
        // A marked folder made unreadable: the folder is a path of unknown state, not a note.
        std::pair{"ALinkWhoseNameRcloneCannotSpell", History{false,
                                                             true,
                                                             false,
                                                             {{Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::New, true, 1, 1, Fault::None, 1},
                                                              {Kind::New, false, 2, 2, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::RenameFile, false, 1, 6, Fault::None, 1},
                                                              {Kind::Delete, false, 2, 0, Fault::None, 1},
                                                              {Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::Kill, 1},
                                                              {Kind::EditSameSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditDuringUpload, false, 1, 0, Fault::None, 1},
                                                              {Kind::Link, false, 12, 0, Fault::None, 1}},
                                                             -60}},
        std::pair{"MadeAgainThereAtTheSyncedSize", History{true,
                                                           false,
                                                           false,
                                                           {{Kind::New, false, 8, 0, Fault::None, 1},
                                                            {Kind::New, true, 0, 1, Fault::None, 1},
                                                            {Kind::New, false, 2, 2, Fault::None, 1},
                                                            {Kind::Run, false, 0, 0, Fault::None, 1},
                                                            {Kind::EditOtherSize, false, 8, 0, Fault::None, 1},
                                                            {Kind::RenameFile, false, 0, 5, Fault::None, 1},
                                                            {Kind::Delete, true, 2, 0, Fault::None, 1},
                                                            {Kind::New, true, 2, 2, Fault::None, 1},
                                                            {Kind::Run, false, 0, 0, Fault::None, 1},
                                                            {Kind::Link, false, 0, 0, Fault::None, 1}},
                                                           -3}},
        std::pair{"RenamedThereOntoTheSyncedSize", History{true,
                                                           false,
                                                           false,
                                                           {{Kind::New, false, 0, 0, Fault::None, 1},
                                                            {Kind::New, true, 8, 1, Fault::None, 1},
                                                            {Kind::New, false, 9, 2, Fault::None, 1},
                                                            {Kind::Run, false, 0, 0, Fault::None, 1},
                                                            {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                            {Kind::RenameFile, false, 8, 1, Fault::None, 1},
                                                            {Kind::Delete, false, 9, 0, Fault::None, 1},
                                                            {Kind::New, false, 0, 0, Fault::None, 1},
                                                            {Kind::New, false, 0, 0, Fault::None, 1},
                                                            {Kind::New, false, 2, 1, Fault::None, 1},
                                                            {Kind::Run, false, 0, 0, Fault::None, 1},
                                                            {Kind::Delete, true, 2, 0, Fault::None, 1},
                                                            {Kind::RenameFile, true, 1, 2, Fault::None, 1}},
                                                           60}},
        std::pair{"ALinkHereOverACorvaneNameThatCannotBeUsed",
                  History{false,
                          true,
                          false,
                          {{Kind::New, false, 0, 0, Fault::None, 1},
                           {Kind::New, true, 1, 1, Fault::None, 1},
                           {Kind::New, false, 2, 2, Fault::None, 1},
                           {Kind::Run, false, 0, 0, Fault::None, 1},
                           {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                           {Kind::RenameFile, false, 1, 6, Fault::None, 1},
                           {Kind::Delete, false, 2, 0, Fault::None, 1},
                           {Kind::New, false, 0, 0, Fault::None, 1},
                           {Kind::New, true, 12, 0, Fault::None, 1},
                           {Kind::Run, false, 0, 0, Fault::None, 1},
                           {Kind::Delete, false, 0, 0, Fault::None, 1},
                           {Kind::New, false, 0, 0, Fault::None, 1},
                           {Kind::Run, false, 0, 0, Fault::Kill, 1},
                           {Kind::FileToFolder, false, 0, 0, Fault::None, 1},
                           {Kind::Run, false, 0, 0, Fault::None, 1},
                           {Kind::Link, false, 12, 0, Fault::None, 1}},
                          -60}},
        std::pair{"FileMadeFolderHere", History{true,
                                                false,
                                                false,
                                                {{Kind::New, false, 0, 0, Fault::None, 1},
                                                 {Kind::New, true, 1, 1, Fault::None, 1},
                                                 {Kind::New, false, 2, 2, Fault::None, 1},
                                                 {Kind::Run, false, 0, 0, Fault::None, 1},
                                                 {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                 {Kind::RenameFile, false, 1, 6, Fault::None, 1},
                                                 {Kind::Delete, false, 2, 0, Fault::None, 1},
                                                 {Kind::New, false, 0, 0, Fault::None, 1},
                                                 {Kind::Run, false, 0, 0, Fault::None, 1},
                                                 {Kind::FileToFolder, false, 0, 0, Fault::None, 1}},
                                                60}},
        std::pair{"EditDuringARunOfAnUnusableName", History{false,
                                                            true,
                                                            false,
                                                            {{Kind::New, false, 0, 0, Fault::None, 1},
                                                             {Kind::New, true, 1, 1, Fault::None, 1},
                                                             {Kind::New, false, 2, 2, Fault::None, 1},
                                                             {Kind::Run, false, 0, 0, Fault::None, 1},
                                                             {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                             {Kind::RenameFile, false, 1, 6, Fault::None, 1},
                                                             {Kind::Delete, false, 2, 0, Fault::None, 1},
                                                             {Kind::New, false, 0, 0, Fault::None, 1},
                                                             {Kind::New, false, 0, 0, Fault::None, 1},
                                                             {Kind::New, false, 12, 0, Fault::None, 1},
                                                             {Kind::Run, false, 0, 0, Fault::None, 1},
                                                             {Kind::Run, false, 0, 0, Fault::ListingFails, 1},
                                                             {Kind::Unreadable, false, 0, 0, Fault::None, 1},
                                                             {Kind::EditDuringUpload, false, 12, 0, Fault::None, 1},
                                                             {Kind::New, false, 1, 0, Fault::None, 1}},
                                                            3}},
        // A file made a folder here after a run the full disk cut, most files deleted here.
        std::pair{"FileMadeFolderAfterACutRun", History{true,
                                                        false,
                                                        false,
                                                        {{Kind::New, false, 0, 0, Fault::None, 1},
                                                         {Kind::New, true, 1, 1, Fault::None, 1},
                                                         {Kind::New, false, 2, 2, Fault::None, 1},
                                                         {Kind::Run, false, 0, 0, Fault::None, 1},
                                                         {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                         {Kind::RenameFile, false, 1, 6, Fault::None, 1},
                                                         {Kind::Delete, false, 2, 0, Fault::None, 1},
                                                         {Kind::New, false, 0, 0, Fault::None, 1},
                                                         {Kind::Run, false, 0, 0, Fault::None, 1},
                                                         {Kind::DeleteMost, false, 0, 0, Fault::None, 1},
                                                         {Kind::NewFolder, false, 0, 0, Fault::None, 1},
                                                         {Kind::Run, false, 0, 0, Fault::DiskFull, 2},
                                                         {Kind::FileToFolder, false, 0, 0, Fault::None, 1}},
                                                        -60}},
        std::pair{"MarkedFolderMadeUnreadable", History{false,
                                                        true,
                                                        true,
                                                        {{Kind::New, false, 6, 0, Fault::None, 1},
                                                         {Kind::Run, false, 0, 0, Fault::None, 1},
                                                         {Kind::Mark, false, 0, 0, Fault::None, 1},
                                                         {Kind::Unreadable, false, 0, 0, Fault::None, 1}}}},
        // The same, told only by the bytes: a same-size edit here.
        std::pair{"SameSizeEditHereWithoutTimesOrFingerprints",
                  History{true,
                          false,
                          false,
                          {{Kind::New, false, 0, 0, Fault::None, 1},
                           {Kind::Run, false, 0, 0, Fault::None, 1},
                           {Kind::EditSameSize, false, 0, 0, Fault::None, 1}}}},
        // Most Corvane files deleted, then a crowd of files made again there at their synced
        // size: without times or fingerprints, the same as same-size edits.
        std::pair{"ACrowdMadeAgainThereAtItsSyncedSize", History{true,
                                                                 false,
                                                                 false,
                                                                 {{Kind::New, false, 0, 0, Fault::None, 1},
                                                                  {Kind::Crowd, false, 0, 0, Fault::None, 1},
                                                                  {Kind::Run, false, 0, 0, Fault::None, 1},
                                                                  {Kind::DeleteMost, true, 0, 0, Fault::None, 1},
                                                                  {Kind::Run, false, 0, 0, Fault::None, 1},
                                                                  {Kind::Crowd, true, 0, 0, Fault::None, 1}},
                                                                 -60}}),
    [](const auto& info) { return std::string(info.param.first); });

// Failures the model shrank on the roads of links, file/folder swaps and edits
// told by a stamp alone.
INSTANTIATE_TEST_SUITE_P(Roads, TwoWayHistory,
                         ::testing::Values(std::pair{"ShortListingThenEditsOfAllKinds",
                                                     History{false,
                                                             true,
                                                             false,
                                                             {{Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::New, true, 1, 1, Fault::None, 1},
                                                              {Kind::New, false, 2, 2, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::RenameFile, false, 1, 6, Fault::None, 1},
                                                              {Kind::Delete, false, 2, 0, Fault::None, 1},
                                                              {Kind::RenameFolder, false, 0, 0, Fault::None, 1},
                                                              {Kind::RenameFolder, false, 0, 0, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::ShortListing, 1},
                                                              {Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditInSyncedSecond, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditDuringUpload, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditSameSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::DiskFull, 2}},
                                                             0}},
                                           std::pair{"AnEditInTheSyncedSecondWithRealTimesWithoutMd5",
                                                     History{false,
                                                             false,
                                                             false,
                                                             {{Kind::New, false, 5, 0, Fault::None, 1},
                                                              {Kind::New, true, 6, 1, Fault::None, 1},
                                                              {Kind::New, false, 11, 2, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditOtherSize, false, 5, 0, Fault::None, 1},
                                                              {Kind::RenameFile, false, 6, 11, Fault::None, 1},
                                                              {Kind::Delete, false, 11, 0, Fault::None, 1},
                                                              {Kind::EditInSyncedSecond, false, 6, 0, Fault::None, 1}},
                                                             3}},
                                           std::pair{"AnEditDuringItsUploadWithRealTimesWithoutMd5",
                                                     History{false,
                                                             false,
                                                             false,
                                                             {{Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::New, true, 1, 1, Fault::None, 1},
                                                              {Kind::New, false, 2, 2, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::RenameFile, false, 1, 6, Fault::None, 1},
                                                              {Kind::Delete, false, 2, 0, Fault::None, 1},
                                                              {Kind::Unmark, false, 0, 0, Fault::None, 1},
                                                              {Kind::Readable, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditDuringUpload, false, 0, 0, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::ShortListing, 1}},
                                                             0}},
                                           std::pair{"AFileOnCorvaneWhereAnEmptyFolderIsHere",
                                                     History{false,
                                                             false,
                                                             false,
                                                             {{Kind::New, false, 1, 0, Fault::None, 1},
                                                              {Kind::New, true, 5, 1, Fault::None, 1},
                                                              {Kind::New, false, 6, 2, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditOtherSize, false, 1, 0, Fault::None, 1},
                                                              {Kind::RenameFile, false, 5, 10, Fault::None, 1},
                                                              {Kind::Delete, false, 6, 0, Fault::None, 1},
                                                              {Kind::TouchThereEditHere, false, 0, 0, Fault::None, 1},
                                                              {Kind::TouchThereEditHere, false, 0, 0, Fault::None, 1},
                                                              {Kind::FolderToFile, true, 0, 0, Fault::None, 1}},
                                                             -3}},
                                           std::pair{"AFolderMadeAFileThenAFileBelowIt",
                                                     History{false,
                                                             true,
                                                             false,
                                                             {{Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::New, true, 1, 1, Fault::None, 1},
                                                              {Kind::New, false, 2, 2, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::RenameFile, false, 1, 6, Fault::None, 1},
                                                              {Kind::Delete, false, 2, 0, Fault::None, 1},
                                                              {Kind::EditSameSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::NewFolder, false, 5, 0, Fault::None, 1},
                                                              {Kind::FolderToFile, false, 5, 0, Fault::None, 1},
                                                              {Kind::New, false, 8, 0, Fault::None, 1}},
                                                             -3}},
                                           std::pair{"AFolderMadeAFileThenMarked",
                                                     History{false,
                                                             true,
                                                             true,
                                                             {{Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::New, true, 1, 1, Fault::None, 1},
                                                              {Kind::New, false, 2, 2, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::RenameFile, false, 1, 6, Fault::None, 1},
                                                              {Kind::Delete, false, 2, 0, Fault::None, 1},
                                                              {Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::FolderToFile, false, 0, 0, Fault::None, 1},
                                                              {Kind::Delete, false, 0, 0, Fault::None, 1},
                                                              {Kind::Mark, false, 0, 0, Fault::None, 1},
                                                              {Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::Mark, false, 0, 0, Fault::None, 1}},
                                                             3}},
                                           std::pair{"AFolderMadeAFileThenALink",
                                                     History{false,
                                                             true,
                                                             false,
                                                             {{Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::New, true, 1, 1, Fault::None, 1},
                                                              {Kind::New, false, 2, 2, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::RenameFile, false, 1, 6, Fault::None, 1},
                                                              {Kind::Delete, false, 2, 0, Fault::None, 1},
                                                              {Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::FolderToFile, false, 0, 0, Fault::None, 1},
                                                              {Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::Unreadable, false, 0, 0, Fault::None, 1},
                                                              {Kind::Mark, false, 0, 0, Fault::None, 1},
                                                              {Kind::Link, false, 0, 0, Fault::None, 1},
                                                              {Kind::RenameFile, false, 0, 0, Fault::None, 1}},
                                                             -60}},
                                           std::pair{"ALinkInAFolderThatCannotBeRead",
                                                     History{false,
                                                             true,
                                                             false,
                                                             {{Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::New, true, 2, 1, Fault::None, 1},
                                                              {Kind::New, false, 3, 2, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::RenameFile, false, 2, 7, Fault::None, 1},
                                                              {Kind::Delete, false, 3, 0, Fault::None, 1},
                                                              {Kind::TouchThereEditHere, false, 0, 0, Fault::None, 1},
                                                              {Kind::FolderToFile, false, 1, 0, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::ShortListing, 1},
                                                              {Kind::Unreadable, false, 0, 0, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::ShortListing, 1},
                                                              {Kind::Link, true, 6, 0, Fault::None, 1}},
                                                             3}},
                                           std::pair{"AFileOnCorvaneWhereAFolderHereCannotBeRead",
                                                     History{false,
                                                             true,
                                                             false,
                                                             {{Kind::New, false, 0, 0, Fault::None, 1},
                                                              {Kind::New, true, 5, 1, Fault::None, 1},
                                                              {Kind::New, false, 6, 2, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::RenameFile, false, 5, 10, Fault::None, 1},
                                                              {Kind::Delete, false, 6, 0, Fault::None, 1},
                                                              {Kind::Readable, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditSameSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::Readable, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::FolderToFile, true, 0, 0, Fault::None, 1},
                                                              {Kind::EditOtherSize, false, 0, 0, Fault::None, 1},
                                                              {Kind::Unreadable, false, 0, 0, Fault::None, 1}},
                                                             0}},
                                           std::pair{"AFolderMadeAFileThenAShortListing",
                                                     History{false,
                                                             true,
                                                             true,
                                                             {{Kind::New, false, 1, 0, Fault::None, 1},
                                                              {Kind::New, true, 5, 1, Fault::None, 1},
                                                              {Kind::New, false, 6, 2, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::None, 1},
                                                              {Kind::EditOtherSize, false, 1, 0, Fault::None, 1},
                                                              {Kind::RenameFile, false, 5, 10, Fault::None, 1},
                                                              {Kind::Delete, false, 6, 0, Fault::None, 1},
                                                              {Kind::New, false, 3, 0, Fault::None, 1},
                                                              {Kind::FolderToFile, false, 0, 0, Fault::None, 1},
                                                              {Kind::Run, false, 0, 0, Fault::ShortListing, 1}},
                                                             -60}}),
                         [](const auto& info) { return std::string(info.param.first); });
