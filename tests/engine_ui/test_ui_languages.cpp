// Language files: the built-in set, the user's folder over it, and codes that must not become paths.
#include "engine/engine_fixture.h"
#include "engine/languages_ahead.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <future>

using namespace enginetest;

// Gives each test its own HOME in the temporary folder, so the languages folder of whoever runs
// the tests is neither read nor changed.
class Languages : public EngineTest {
protected:
    QByteArray old_home;
    QString user_dir;
    void SetUp() override
    {
        EngineTest::SetUp();
        old_home = qgetenv("HOME");
        // Has to be done before make_engine, because the engine begins to read language files as
        // it starts.
        qputenv("HOME", dir.path().toUtf8());
        user_dir = QDir(dir.path()).filePath(".CorvaneSync/languages");
    }
    void TearDown() override
    {
        qputenv("HOME", old_home);
        EngineTest::TearDown();
    }
    // Makes the folder on first use; a test that never calls this runs with no user folder. The
    // file is closed, and so written out, when f goes out of scope.
    void user_file(const QString& name, const QByteArray& body)
    {
        QDir().mkpath(user_dir);
        QFile f(QDir(user_dir).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
    }
    static QJsonArray rows(FTPEngine& e) { return QJsonDocument::fromJson(e.get_languages().toUtf8()).array(); }
    static QJsonObject strings(FTPEngine& e, const QString& code)
    {
        return QJsonDocument::fromJson(e.get_language_strings(code).toUtf8()).object();
    }
};

TEST_F(Languages, BuiltInListEnglishFirstThenByName)
{
    auto& e = make_engine();
    const auto list = rows(e);
    // Counted from the resources, so a new language file needs no change here. No user file is
    // written in this test, so nothing else can add a row.
    const int files = QDir(":/languages/resources/languages").entryList({"*.json"}, QDir::Files).size();
    ASSERT_EQ(list.size(), files);
    EXPECT_EQ(list.first().toObject().value("code").toString(), "en");
    // Starts at 2 because row 0 is English, which is placed first whatever its name: the first
    // pair compared is rows 1 and 2.
    for (int i = 2; i < list.size(); ++i)
        EXPECT_LE(list[i - 1].toObject().value("name").toString().toLower(),
                  list[i].toObject().value("name").toString().toLower());
    EXPECT_EQ(strings(e, "").value("Switched on").toString(), "On") << "an empty code means English";
    QFile english(":/languages/resources/languages/en.json");
    ASSERT_TRUE(english.open(QIODevice::ReadOnly));
    const auto whole = QJsonDocument::fromJson(english.readAll()).object().value("strings").toObject();
    // Without this floor, two empty objects would satisfy the size comparison below.
    EXPECT_GT(whole.size(), 600);
    EXPECT_EQ(strings(e, " en ").size(), whole.size()) << "blanks around the code are trimmed";
    // Blanks alone differ from an empty code: they get an empty object, the empty code gets
    // English.
    EXPECT_EQ(e.get_language_strings("  "), "{}");
}

// The list is read ahead while start-up goes on; a languages folder made after that is still
// in the list the window asks for.
TEST_F(Languages, AFolderMadeAfterTheStartIsInTheList)
{
    // Engine first, file second: the reverse order would pass even if the list were fixed at the
    // start.
    auto& e = make_engine();
    user_file("extra.json", R"({"code":"xx","name":"Extra","strings":{"Storage":"X"}})");
    QStringList codes;
    for (const auto& r : rows(e))
        codes << r.toObject().value("code").toString();
    EXPECT_TRUE(codes.contains("xx")) << codes.join(' ').toStdString();
    EXPECT_TRUE(codes.contains("en"));
}

// The stored language's texts are read while start-up goes on: the first ask for that language
// gets them, an ask for another or a later ask reads the files then.
TEST_F(Languages, TheStoredLanguageIsReadAheadForTheFirstAskOnly)
{
    user_file("de.json", R"({"code":"de","name":"German","strings":{"Storage":"First"}})");
    // This engine only stores the choice. The next one, made on the same store, finds de at its
    // start and reads it ahead.
    make_engine().save_setting("language", "de");
    engine.reset();
    {
        auto& e = make_engine();
        EXPECT_EQ(strings(e, "de").value("Storage").toString(), "First");
        // Rewritten after the first ask, so First coming back here would mean the early read was
        // used twice.
        user_file("de.json", R"({"code":"de","name":"German","strings":{"Storage":"Second"}})");
        EXPECT_EQ(strings(e, "de").value("Storage").toString(), "Second") << "a later ask reads the file again";
    }
    engine.reset();
    QFile french(":/languages/resources/languages/fr.json");
    ASSERT_TRUE(french.open(QIODevice::ReadOnly));
    // The expected text comes from the built-in file itself, so a changed translation does not
    // break the test.
    const QString storage =
        QJsonDocument::fromJson(french.readAll()).object().value("strings").toObject().value("Storage").toString();
    ASSERT_FALSE(storage.isEmpty());
    auto& e = make_engine();
    EXPECT_EQ(strings(e, "fr").value("Storage").toString(), storage) << "another language than the one read ahead";
    EXPECT_EQ(strings(e, "de").value("Storage").toString(), "Second");
}

// A value read ahead is read once, by the thread or by the ask that comes before the thread
// begins (as on a busy machine); an ask while the thread reads waits for that read.
TEST(ReadAheadTest, ReadOnceByWhoeverBeginsFirst)
{
    std::atomic<int> reads{0};
    // Many rounds, as which side begins first is a matter of timing; both must give the same
    // result.
    for (int i = 0; i < 200; ++i) {
        crv::engine::ReadAhead<int, int> ahead;
        ahead.start(i, [&reads](int key) {
            ++reads;
            return key * 2;
        });
        EXPECT_EQ(ahead.take(i), i * 2);
        EXPECT_EQ(ahead.take(i), std::nullopt) << "once";
    }
    EXPECT_EQ(reads.load(), 200);

    // The thread has begun and holds its read: the ask gets that read's value, not one of its own.
    std::promise<void> begun, release;
    // A shared_future can be copied into the reader, which a plain future cannot.
    std::shared_future<void> go = release.get_future().share();
    std::atomic<int> slow_reads{0};
    crv::engine::ReadAhead<int, int> slow;
    slow.start(7, [&begun, &slow_reads, go](int key) {
        ++slow_reads;
        // A second run of this reader would throw here, as a promise takes its value once.
        begun.set_value();
        go.wait();
        return key + 1;
    });
    ASSERT_EQ(begun.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // On another thread, since take blocks until the read is released; called on this one it would
    // never return.
    auto taken = std::async(std::launch::async, [&slow] { return slow.take(7); });
    release.set_value();
    EXPECT_EQ(taken.get(), 8);
    EXPECT_EQ(slow_reads.load(), 1);
}

TEST_F(Languages, UserFolderOverridesAndOddFiles)
{
    user_file("de.json",
              R"x({"code":"de","name":"German","nativeName":"Deutsch (mine)","strings":{"Storage":"Mein Speicher"}})x");
    user_file("extra.json", R"({"code":"xx","name":"Extra","rtl":true,"strings":{"Storage":"X"}})");
    user_file("broken.json", "{nope");
    user_file("nocode.json", R"({"name":"Nothing"})");
    // Valid in itself, so only the leading dot of its name can keep it out of the list.
    user_file(".hidden.json", R"({"code":"hh","name":"Hidden"})");
    // Starts before the engine so that warnings from its early read are caught too.
    LogCapture log;
    auto& e = make_engine();
    const auto list = rows(e);
    QJsonObject de, xx;
    for (const auto& r : list) {
        const auto o = r.toObject();
        EXPECT_NE(o.value("code").toString(), "hh");
        if (o.value("code") == "de")
            de = o;
        if (o.value("code") == "xx")
            xx = o;
    }
    EXPECT_EQ(de.value("nativeName").toString(), QString("Deutsch (mine)"));
    EXPECT_EQ(xx.value("nativeName").toString(), "Extra") << "no native name: the English name";
    EXPECT_TRUE(xx.value("rtl").toBool());
    EXPECT_EQ(strings(e, "de").value("Storage").toString(), "Mein Speicher");
    EXPECT_EQ(strings(e, "de").size(), 1) << "no merging with the built-in file";
    EXPECT_EQ(e.get_language_strings("xx"), "{}") << "found by file name, not by the code inside";
    EXPECT_NE(log.joined().find("Could not read language file "), std::string::npos);
    EXPECT_NE(log.joined().find("broken.json"), std::string::npos);
}

TEST_F(Languages, CodesThatLeaveTheFolderAreRefused)
{
    // Gives ../languages/en and en/../en a real file to reach, so an empty answer for them means
    // the code was refused and not that nothing was found.
    user_file("en.json", R"({"code":"en","strings":{"About":"mine"}})");
    // Lies one folder above the languages, where ../secret would lead.
    QFile outside(QDir(dir.path()).filePath(".CorvaneSync/secret.json"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(R"({"code":"zz","strings":{"About":"leak"}})");
    outside.close();
    auto& e = make_engine();
    for (const char* bad : {"/", "..", "../secret", "../languages/en", "en/../en", "..\\secret", "a b"})
        EXPECT_EQ(e.get_language_strings(bad), "{}") << bad;
    EXPECT_EQ(strings(e, "en").value("About").toString(), "mine");
}
