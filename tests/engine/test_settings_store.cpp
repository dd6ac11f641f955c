/*
 * Checks what the settings store keeps on disk and how the engine starts on a store that is new,
 * unchanged, partly undecodable, damaged or impossible to open. The tests work on data.db in the
 * fixture's folder, and the helpers open that same file with SQLite directly, past the store, to
 * list keys, plant raw bytes or cut it short. A test that needs a restart drops the engine first
 * and then makes another on the same folder, so what the second one finds has come from the disk.
 * Damaged files are followed from the file moved aside, through the log, to the notice the window
 * takes once.
 */
#include "engine_fixture.h"
#include "jobs/synctablemodel.h"

#include <QFile>
#include <QtEndian>

#include <sqlite3.h>

using namespace enginetest;
using crv::engine::SettingsError;
using crv::engine::SettingsStore;

namespace {

// Lists the keys over a connection of its own, so it shows what is really stored, including keys
// whose values the store would report as absent. The order is sorted by key, which lets a test
// compare the whole list.
std::vector<std::string> keys_in(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT key FROM data ORDER BY key", -1, &st, nullptr);
    std::vector<std::string> keys;
    while (sqlite3_step(st) == SQLITE_ROW)
        keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // The statement has to go before the connection: sqlite3_close refuses to close while a
    // prepared statement is still open.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return keys;
}

// Plants bytes under a key without the store's encoding, replacing a value already there. The data
// table must exist, so a test opens a SettingsStore on the path first.
void put_raw(const QString& path, const char* key, const QByteArray& bytes)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO data (key, value) VALUES (?1, ?2)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, key, -1, SQLITE_TRANSIENT);
    // The length is passed along because the bytes may hold zeros or nothing at all; the key above
    // is ordinary text and is read up to its end mark. SQLITE_TRANSIENT makes SQLite take its own
    // copy of both.
    sqlite3_bind_blob(st, 2, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A real database of a few pages, then cut short as a full disk or a crash leaves it.
void write_truncated_db(const QString& path, const char* table_sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, table_sql, nullptr, nullptr, nullptr);
    // 40,000 bytes fill about ten pages of SQLite's default 4096, so cutting the file in half
    // takes away pages that the rest of it still refers to.
    sqlite3_exec(db, "CREATE TABLE filler (b BLOB); INSERT INTO filler VALUES (randomblob(40000));", nullptr, nullptr,
                 nullptr);
    // Closed before the cut, so that SQLite has written everything and does not touch the file
    // again.
    sqlite3_close(db);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() / 2));
}

// Counts places where the needle starts. The search moves on by one character, so overlapping
// matches count too: aa is found twice in aaa.
int count_of(const std::string& hay, const std::string& needle)
{
    int n = 0;
    for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        ++n;
    return n;
}

}  // namespace

TEST_F(EngineTest, FreshStoreHoldsOnlyWhatConstructionWrites)
{
    make_engine();
    // The comparison is with the whole list, so a new key written during construction fails here.
    // Dark mode is on below without being stored, which makes it a default and not a saved value.
    EXPECT_EQ(keys_in(dir.filePath("data.db")), std::vector<std::string>{"ui_home_dir"});
    EXPECT_EQ(engine->get_setting("home_dir"), QDir::homePath());
    EXPECT_TRUE(engine->get_dark_mode());
}

// The header's change counter, which every commit of a store in rollback-journal mode moves.
quint32 commits_of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // In an SQLite file the change counter is the four bytes from offset 24, high byte first,
    // hence the 28 bytes read. A file that is missing or shorter gives 0.
    const QByteArray head = f.read(28);
    return head.size() < 28 ? 0 : qFromBigEndian<quint32>(head.constData() + 24);
}

// A start with nothing to change commits nothing: each commit waits for the disk before the
// window can show. A home folder that moved is stored again.
TEST_F(EngineTest, AStartWithNothingChangedLeavesTheStoreAlone)
{
    const QString path = dir.filePath("data.db");
    make_engine();
    engine->shutdown();
    engine.reset();
    const quint32 before = commits_of(path);
    // Without this, two failed reads would both give 0 and the comparison below would pass for no
    // reason.
    ASSERT_GT(before, 0u);
    make_engine();
    EXPECT_EQ(commits_of(path), before);
    engine->shutdown();
    engine.reset();
    {
        // The block closes this store before the next engine opens the same file.
        SettingsStore s(path);
        s.write("ui_home_dir", QStringLiteral("/home/elsewhere"));
    }
    make_engine();
    engine->shutdown();
    engine.reset();
    // The start compares the stored folder with the real one: /home/elsewhere differs, so it is
    // replaced, while the start above found them equal and wrote nothing.
    EXPECT_EQ(SettingsStore(path).read("ui_home_dir").toString(), QDir::homePath());
}

TEST_F(EngineTest, ValuesReadBackWithTheirTypeAcrossReopen)
{
    const QString path = dir.filePath("data.db");
    {
        SettingsStore s(path);
        s.write("use_crypt", true);
        s.write("mounted", false);
        s.write("corkey", crv::engine::settings_null());
        s.write("username", QStringLiteral("Zoë"));
        s.write("username", QStringLiteral("zoë ✓"));  // second write replaces the first
        // A null QString is stored as text, not as the settings null: it reads back below as an
        // empty string of type QString.
        s.write("empty", QString());
    }
    // The first store has been closed by the end of its block, so these values are read from the
    // file.
    SettingsStore s(path);
    const QVariant crypt = s.read("use_crypt", false);
    EXPECT_EQ(crypt.typeId(), QMetaType::Bool);
    EXPECT_TRUE(crypt.toBool());
    // The default given is the opposite of the stored value, so a read that fell back to it would
    // be noticed. The reads of corkey and empty use the same trick.
    EXPECT_EQ(s.read("mounted", true).typeId(), QMetaType::Bool);
    EXPECT_FALSE(s.read("mounted", true).toBool());
    // A stored null is not the reader's default.
    EXPECT_TRUE(crv::engine::is_settings_null(s.read("corkey", QStringLiteral("fallback"))));
    EXPECT_EQ(s.read("username").toString(), QStringLiteral("zoë ✓"));
    EXPECT_EQ(s.read("empty", QStringLiteral("x")).typeId(), QMetaType::QString);
    EXPECT_TRUE(s.read("empty", QStringLiteral("x")).toString().isEmpty());
    EXPECT_EQ(s.read("missing", QStringLiteral("d")).toString(), "d");
    EXPECT_FALSE(s.read("missing").isValid());
    s.remove("username");
    EXPECT_FALSE(s.contains("username"));
    // A whole number is not among the types the store takes, and it says so by throwing instead of
    // turning the value into something else.
    EXPECT_THROW(s.write("count", 3), SettingsError);
    const auto keys = keys_in(path);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "username"), 0);
}

// A value that cannot be decoded reads as absent, is reported once by its key only, and
// stays stored until the key is written again; the engine starts on its defaults.
TEST_F(EngineTest, UndecodableValuesReadAsTheirDefault)
{
    const QString path = dir.filePath("data.db");
    {
        // Opening the store once creates the data table that put_raw writes into.
        SettingsStore s(path);
    }
    // The lengths are counted by hand: two leading bytes and the eight of secret-a make 10. The
    // word secret is there to be searched for in the log.
    put_raw(path, "ui_language", QByteArray("\x04Zsecret-a", 10));
    put_raw(path, "dark_mode", QByteArray("\x03T", 2));  // another encoding version
    put_raw(path, "username", QByteArray("\x04S\xff\xfesecret-b", 12));
    put_raw(path, "ui_home_dir", QByteArray());
    LogCapture log;
    {
        SettingsStore s(path);
        EXPECT_EQ(s.read("ui_language", QStringLiteral("en")).toString(), "en");
        EXPECT_FALSE(s.read("ui_language").isValid());
        EXPECT_TRUE(s.read("dark_mode", true).toBool());
        EXPECT_FALSE(s.read("username").isValid());
        EXPECT_TRUE(s.contains("username"));  // left as it was
        // Writing the key again is what makes it readable; until then the undecodable bytes stay
        // in place.
        s.write("username", QStringLiteral("zoe"));
        EXPECT_EQ(s.read("username").toString(), "zoe");
    }
    const std::string text = LogCapture::joined();
    // ui_language is read twice above and must still be reported once. The repeated read is what
    // tests the rule.
    for (const char* key : {"ui_language", "dark_mode", "username"})
        EXPECT_EQ(count_of(text, std::string("setting ") + key + " could not be decoded"), 1) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos);

    // The write above repaired username, so it is spoiled again to give the engine undecodable
    // values for this key as well as for ui_language and dark_mode.
    put_raw(path, "username", QByteArray("\x04Q", 2));
    FTPEngine& e = make_engine();
    EXPECT_TRUE(e.get_dark_mode());
    EXPECT_EQ(e.get_setting("language", "en"), "en");
    // Single bad values are no damaged file, so nothing is moved aside and the window gets no
    // notice.
    EXPECT_TRUE(e.take_startup_notice().isEmpty());
}

// A file that is not a database is kept under a dated name; a new store starts, and the
// window is told once.
TEST_F(EngineTest, SettingsFileThatIsNoDatabaseIsMovedAside)
{
    const QString path = dir.filePath("data.db");
    // The letter Z 4096 times over has no SQLite header, so the file cannot be taken for a
    // database, not even an empty one.
    const QByteArray junk(4096, '\x5a');
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    FTPEngine& e = make_engine();
    const QString aside = FTPEngineTestAccess::db(e).moved_aside();
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_TRUE(QFileInfo(aside).fileName().startsWith("data.db.damaged-")) << aside.toStdString();
    QFile kept(aside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Compared byte for byte: the file is moved, neither repaired nor emptied.
    EXPECT_EQ(kept.readAll(), junk);
    EXPECT_TRUE(e.get_dark_mode());
    e.save_setting("files_view", "grid");
    EXPECT_EQ(e.get_setting("files_view"), "grid");
    const QString notice = e.take_startup_notice();
    EXPECT_TRUE(notice.contains(aside)) << notice.toStdString();
    // Taking the notice clears it, so a second call has nothing to tell.
    EXPECT_TRUE(e.take_startup_notice().isEmpty());
    engine.reset();

    // The next start finds a good database and moves nothing.
    EXPECT_TRUE(FTPEngineTestAccess::db(make_engine()).moved_aside().isEmpty());
    EXPECT_EQ(engine->get_setting("files_view"), "grid");
}

// A truncated settings file and a truncated job list no longer stop the start: both are
// kept aside, the engine starts with defaults and no jobs, and the window is told once.
TEST_F(EngineTest, TruncatedStoresAreMovedAsideAndToldOnce)
{
    write_truncated_db(dir.filePath("data.db"), "CREATE TABLE data (key TEXT PRIMARY KEY, value BLOB)");
    write_truncated_db(dir.filePath("syncfiles.db"),
                       "CREATE TABLE sync_configs (id INTEGER PRIMARY KEY, local_folder VARCHAR(2000), "
                       "remote_folder VARCHAR(2000), backup_type INTEGER, is_running INTEGER DEFAULT 0)");
    LogCapture log;
    // Both files are already damaged when the engine is made, so this one start has to get past
    // the two of them.
    FTPEngine& e = make_engine();
    const QString settings_aside = FTPEngineTestAccess::db(e).moved_aside();
    const QString jobs_aside = e.job_runner().moved_aside();
    EXPECT_TRUE(QFileInfo(settings_aside).fileName().startsWith("data.db.damaged-")) << settings_aside.toStdString();
    EXPECT_TRUE(QFileInfo(jobs_aside).fileName().startsWith("syncfiles.db.damaged-")) << jobs_aside.toStdString();
    EXPECT_TRUE(e.get_dark_mode());
    e.save_setting("files_view", "grid");
    EXPECT_EQ(e.get_setting("files_view"), "grid");
    // An empty list must load as one without jobs and not fail on a missing table.
    e.job_runner().load_sync_configs();
    EXPECT_EQ(e.job_runner().model().rowCount(), 0);

    const std::string text = LogCapture::joined();
    // One line for each of the two files. The window in turn gets a single notice that holds both
    // paths, written with the platform's own separators.
    EXPECT_EQ(count_of(text, "could not be read; it was moved to"), 2) << text;
    const QString notice = e.take_startup_notice();
    EXPECT_TRUE(notice.contains(QDir::toNativeSeparators(settings_aside))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QDir::toNativeSeparators(jobs_aside))) << notice.toStdString();
    EXPECT_TRUE(notice.contains("sync job list")) << notice.toStdString();
    EXPECT_TRUE(e.take_startup_notice().isEmpty());
    engine.reset();

    FTPEngine& again = make_engine();
    EXPECT_TRUE(FTPEngineTestAccess::db(again).moved_aside().isEmpty());
    EXPECT_TRUE(again.job_runner().moved_aside().isEmpty());
    EXPECT_EQ(again.get_setting("files_view"), "grid");
}

TEST_F(EngineTest, UiKeysCannotReachEngineKeys)
{
    FTPEngine& e = make_engine();
    e.save_dark_mode(false);
    // save_setting and get_setting put ui_ in front of the name, so the window's dark_mode is
    // looked up as ui_dark_mode and misses the engine's dark_mode, which was just set. In the same
    // way username becomes ui_username below, and the account's own name is left alone.
    EXPECT_FALSE(e.get_dark_mode());
    EXPECT_EQ(e.get_setting("dark_mode", "dflt"), "dflt");
    EXPECT_EQ(e.get_setting("files_view", "list"), "list");
    e.save_setting("files_view", "grid");
    EXPECT_EQ(e.get_setting("files_view", "list"), "grid");
    e.save_setting("username", "mallory");
    EXPECT_FALSE(FTPEngineTestAccess::db(e).contains("username"));
    EXPECT_EQ(FTPEngineTestAccess::db(e).read("ui_username").toString(), "mallory");
    // Another type comes back as its text form.
    FTPEngineTestAccess::db(e).write("ui_flag", true);
    // Text is all get_setting gives back, and a stored true is spelled with a capital letter.
    EXPECT_EQ(e.get_setting("flag"), "True");
    engine.reset();
    EXPECT_FALSE(make_engine().get_dark_mode());  // kept across a restart
}

TEST_F(EngineTest, LegacyKeyPathIsStoredAndAnnouncedAfterRestart)
{
    FTPEngine& e = make_engine();
    QUrl announced;
    // Puts a recorder in place of what loads the key, so the test sees the address without a real
    // key file. It belongs to one engine and is set again after the restart.
    FTPEngineTestAccess::set_corcrypto_load_key(e, [&](const QUrl& u) { announced = u; });
    e.importKeys();  // defaults not loaded yet
    EXPECT_TRUE(announced.isEmpty());
    e.update_key_path("/keys/my.key");
    e.importKeys();  // the new path counts from the next start
    EXPECT_TRUE(announced.isEmpty());
    engine.reset();

    FTPEngine& again = make_engine();
    FTPEngineTestAccess::set_corcrypto_load_key(again, [&](const QUrl& u) { announced = u; });
    again.load_defaults();
    again.importKeys();
    EXPECT_EQ(announced, QUrl::fromLocalFile("/keys/my.key"));
    // An empty path is stored as the settings null and not as an empty string, so the key exists
    // but names no file.
    again.update_key_path("");
    EXPECT_TRUE(crv::engine::is_settings_null(FTPEngineTestAccess::db(again).read("corkey")));
}

TEST_F(EngineTest, DatabaseThatCannotBeOpenedEndsConstruction)
{
    const QString file = dir.filePath("not-a-folder");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    // The engine is given a plain file where it wants its data folder, so no database can be made
    // inside it. Unlike a damaged database, which is moved aside, this ends construction with an
    // exception.
    EXPECT_THROW(FTPEngine(file, "1.0"), SettingsError);
    // The store does not create missing parent folders either.
    EXPECT_THROW(SettingsStore(dir.filePath("missing/sub/data.db")), SettingsError);
}
