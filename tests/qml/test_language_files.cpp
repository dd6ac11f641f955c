// The built-in language files: shape, key sets, placeholders, and that translations are real.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// An unset and an empty variable both come back as an empty string, so either one falls back to
// the source tree. CRV_SOURCE_DIR has to be a string literal, since it is joined to the path at
// compile time.
QString languages_dir()
{
    const auto over = qEnvironmentVariable("CRV_LANGUAGES_DIR");  // lets a translator check a folder of drafts
    return over.isEmpty() ? QStringLiteral(CRV_SOURCE_DIR "/resources/languages") : over;
}

// A file that can't be opened gives an empty object and no failure here, so the callers' own
// checks must catch it: without en.json the English test ends at its size check. Broken JSON is
// reported here but does not stop the test, which goes on with an empty object.
QJsonObject read(const QString& name)
{
    QFile f(QDir(languages_dir()).filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(f.readAll(), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << name.toStdString() << ": " << err.errorString().toStdString();
    EXPECT_TRUE(doc.isObject()) << name.toStdString();
    return doc.object();
}

// A set drops order and repeats, so a translation may turn "%1 of %2" into "%2, %1" and still
// match. One digit is read: "%10" counts as "%1".
QSet<QString> placeholders(const QString& text)
{
    QSet<QString> out;
    static const QRegularExpression re("%[0-9]");
    for (auto it = re.globalMatch(text); it.hasNext();)
        out.insert(it.next().captured(0));
    return out;
}

struct Lang {
    const char* code;
    const char* name;
    const char* native;
    bool rtl;
};
// Each code is also the file's name without ".json". A new language needs its row here, or its
// file ends up among the unexpected ones.
const Lang kLanguages[] = {
    {"en", "English", "English", false},
    {"ar", "Arabic", "العربية", true},
    {"zh-CN", "Chinese (Simplified)", "简体中文", false},
    {"zh-TW", "Chinese (Traditional)", "繁體中文", false},
    {"nl", "Dutch", "Nederlands", false},
    {"fr", "French", "Français", false},
    {"de", "German", "Deutsch", false},
    {"hi", "Hindi", "हिन्दी", false},
    {"id", "Indonesian", "Bahasa Indonesia", false},
    {"it", "Italian", "Italiano", false},
    {"ja", "Japanese", "日本語", false},
    {"ko", "Korean", "한국어", false},
    {"pl", "Polish", "Polski", false},
    {"pt-BR", "Portuguese (Brazil)", "Português (Brasil)", false},
    {"ru", "Russian", "Русский", false},
    {"es", "Spanish", "Español", false},
    {"th", "Thai", "ไทย", false},
    {"tr", "Turkish", "Türkçe", false},
    {"uk", "Ukrainian", "Українська", false},
    {"vi", "Vietnamese", "Tiếng Việt", false},
};

}  // namespace

TEST(LanguageFiles, EnglishHoldsEveryKeyAsItsOwnText)
{
    const auto en = read("en.json");
    const auto strings = en.value("strings").toObject();
    ASSERT_GT(strings.size(), 600);  // a file cut short holds far fewer
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        // Keys double as the English text; this one key is the exception and must read "On".
        const QString want = it.key() == "Switched on" ? "On" : it.key();
        EXPECT_EQ(it.value().toString(), want);
        const auto ph = placeholders(it.key());
        // Two engine messages carry a third place ("... has %2 bytes instead of %3"), the stop
        // before deleting on both sides a fourth ("%3 of the %4 files on this computer").
        for (const auto& p : ph)
            EXPECT_TRUE(p == "%1" || p == "%2" || p == "%3" || p == "%4") << it.key().toStdString();
        // A place used twice in one key fails here, as in "%1 of %1", where the count is 2.
        for (const auto& p : ph)
            EXPECT_EQ(it.key().count(p), 1) << it.key().toStdString();
    }
}

TEST(LanguageFiles, EveryFileHasItsRowKeysAndPlaceholders)
{
    const auto english = read("en.json").value("strings").toObject();
    QDir dir(languages_dir());
    QStringList present = dir.entryList({"*.json"}, QDir::Files);
    for (const auto& lang : kLanguages) {
        const QString file = QString(lang.code) + ".json";
        if (!present.contains(file))
            continue;  // AllTwentyArePresent reports it
        // Names are struck off as their rows are handled, so what is left at the end has no row.
        present.removeAll(file);
        const auto o = read(file);
        EXPECT_EQ(o.value("code").toString(), lang.code);
        EXPECT_EQ(o.value("name").toString(), QString::fromUtf8(lang.name));
        EXPECT_EQ(o.value("nativeName").toString(), QString::fromUtf8(lang.native));
        // A file without "rtl" counts as left to right, so the Arabic one must state it.
        EXPECT_EQ(o.value("rtl").toBool(false), lang.rtl) << lang.code;
        const auto strings = o.value("strings").toObject();
        // Every text the window shows is in every language (with every key English, the same set).
        EXPECT_EQ(strings.size(), english.size()) << lang.code;
        if (QString(lang.code) == "en")
            continue;

        int same = 0;
        for (auto it = strings.begin(); it != strings.end(); ++it) {
            EXPECT_TRUE(english.contains(it.key())) << lang.code << ": not an English key: " << it.key().toStdString();
            const QString value = it.value().toString();
            EXPECT_FALSE(value.trimmed().isEmpty()) << lang.code << ": " << it.key().toStdString();
            EXPECT_EQ(placeholders(value), placeholders(it.key())) << lang.code << ": " << it.key().toStdString();
            if (value == it.key()) {
                // The length is counted in words: "My Files" is two and may stay, "Check for
                // updates" is three and fails.
                ++same;
                // A sentence left in English is a missing translation; a short name may stay as it is.
                EXPECT_LT(it.key().split(' ', Qt::SkipEmptyParts).size(), 3)
                    << lang.code << ": left in English: " << it.key().toStdString();
            }
        }
        // The division is a whole-number one: 655 texts allow 65 equal ones.
        EXPECT_LE(same, strings.size() / 10) << lang.code << ": too many texts equal to English";
    }
    EXPECT_TRUE(present.isEmpty()) << "unexpected files: " << present.join(", ").toStdString();
}

TEST(LanguageFiles, AllTwentyArePresent)
{
    const auto present = QDir(languages_dir()).entryList({"*.json"}, QDir::Files);
    // One translation beside en.json is enough to end the skip, and from then on every row needs
    // its file.
    if (present == QStringList{"en.json"})
        GTEST_SKIP() << "only the English file is in this tree; the translations join from their own branches";
    for (const auto& lang : kLanguages)
        EXPECT_TRUE(present.contains(QString(lang.code) + ".json")) << "missing " << lang.code << ".json";
}
