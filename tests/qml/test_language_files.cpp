// The built-in language files: shape, key sets, placeholders, and that translations are real.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

QString languages_dir()
{
    const auto over = qEnvironmentVariable("CRV_LANGUAGES_DIR");  // lets a translator check a folder of drafts
    return over.isEmpty() ? QStringLiteral(CRV_SOURCE_DIR "/resources/languages") : over;
}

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
    int keys;
};
const Lang kLanguages[] = {
    {"en", "English", "English", false, 646},
    {"ar", "Arabic", "العربية", true, 596},
    {"zh-CN", "Chinese (Simplified)", "简体中文", false, 596},
    {"zh-TW", "Chinese (Traditional)", "繁體中文", false, 596},
    {"nl", "Dutch", "Nederlands", false, 596},
    {"fr", "French", "Français", false, 596},
    {"de", "German", "Deutsch", false, 596},
    {"hi", "Hindi", "हिन्दी", false, 596},
    {"id", "Indonesian", "Bahasa Indonesia", false, 596},
    {"it", "Italian", "Italiano", false, 596},
    {"ja", "Japanese", "日本語", false, 596},
    {"ko", "Korean", "한국어", false, 596},
    {"pl", "Polish", "Polski", false, 596},
    {"pt-BR", "Portuguese (Brazil)", "Português (Brasil)", false, 596},
    {"ru", "Russian", "Русский", false, 596},
    {"es", "Spanish", "Español", false, 596},
    {"th", "Thai", "ไทย", false, 596},
    {"tr", "Turkish", "Türkçe", false, 596},
    {"uk", "Ukrainian", "Українська", false, 596},
    {"vi", "Vietnamese", "Tiếng Việt", false, 630},
};

}  // namespace

TEST(LanguageFiles, EnglishHoldsEveryKeyAsItsOwnText)
{
    const auto en = read("en.json");
    const auto strings = en.value("strings").toObject();
    ASSERT_EQ(strings.size(), 646);
    int with1 = 0, with2 = 0;
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        const QString want = it.key() == "Switched on" ? "On" : it.key();
        EXPECT_EQ(it.value().toString(), want);
        const auto ph = placeholders(it.key());
        with1 += ph.contains("%1");
        with2 += ph.contains("%2");
        for (const auto& p : ph)
            EXPECT_TRUE(p == "%1" || p == "%2") << it.key().toStdString();
        EXPECT_LE(it.key().count("%1"), 1) << it.key().toStdString();
    }
    EXPECT_EQ(with1, 91);
    EXPECT_EQ(with2, 9);
}

TEST(LanguageFiles, EveryFileHasItsRowKeysAndPlaceholders)
{
    const auto english = read("en.json").value("strings").toObject();
    QDir dir(languages_dir());
    QStringList present = dir.entryList({"*.json"}, QDir::Files);
    QSet<QString> shared;  // the 595 keys common to the 18 files
    bool have_shared = false;
    for (const auto& lang : kLanguages) {
        const QString file = QString(lang.code) + ".json";
        if (!present.contains(file))
            continue;  // AllTwentyArePresent reports it
        present.removeAll(file);
        const auto o = read(file);
        EXPECT_EQ(o.value("code").toString(), lang.code);
        EXPECT_EQ(o.value("name").toString(), QString::fromUtf8(lang.name));
        EXPECT_EQ(o.value("nativeName").toString(), QString::fromUtf8(lang.native));
        EXPECT_EQ(o.value("rtl").toBool(false), lang.rtl) << lang.code;
        const auto strings = o.value("strings").toObject();
        EXPECT_EQ(strings.size(), lang.keys) << lang.code;
        if (QString(lang.code) == "en")
            continue;

        QSet<QString> keys;
        int same = 0;
        for (auto it = strings.begin(); it != strings.end(); ++it) {
            keys.insert(it.key());
            EXPECT_TRUE(english.contains(it.key())) << lang.code << ": not an English key: " << it.key().toStdString();
            const QString value = it.value().toString();
            EXPECT_FALSE(value.trimmed().isEmpty()) << lang.code << ": " << it.key().toStdString();
            EXPECT_EQ(placeholders(value), placeholders(it.key())) << lang.code << ": " << it.key().toStdString();
            if (value == it.key()) {
                ++same;
                // A sentence left in English is a missing translation; a short name may stay as it is.
                EXPECT_LT(it.key().split(' ', Qt::SkipEmptyParts).size(), 3)
                    << lang.code << ": left in English: " << it.key().toStdString();
            }
        }
        EXPECT_LE(same, strings.size() / 10) << lang.code << ": too many texts equal to English";
        if (lang.keys == 595) {
            if (!have_shared) {
                shared = keys;
                have_shared = true;
            }
            EXPECT_EQ(keys, shared) << lang.code << " differs from the common key set";
        } else if (have_shared) {
            EXPECT_FALSE(keys.contains("%1 of %2 files"));
            QSet<QString> common = shared;
            common.remove("%1 of %2 files");
            EXPECT_TRUE(keys.contains(common)) << lang.code;
        }
    }
    EXPECT_TRUE(present.isEmpty()) << "unexpected files: " << present.join(", ").toStdString();
}

TEST(LanguageFiles, AllTwentyArePresent)
{
    const auto present = QDir(languages_dir()).entryList({"*.json"}, QDir::Files);
    if (present == QStringList{"en.json"})
        GTEST_SKIP() << "only the English file is in this tree; the translations join from their own branches";
    for (const auto& lang : kLanguages)
        EXPECT_TRUE(present.contains(QString(lang.code) + ".json")) << "missing " << lang.code << ".json";
}
