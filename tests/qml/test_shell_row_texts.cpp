// The light listing works out in C++ what a row shows (app/shell_row_texts.h); the file page's row
// works it out in script (CorFileRow.qml with the page's functions, CorFileKinds.js, CorText.js).
// Both, over a table of rows, in languages that write their numbers and days their own way and
// in both themes: a rule changed on one side only fails here.
#include "app/shell_row_texts.h"
#include "engine/file_row.h"
#include "qml/window_fixture.h"

using namespace qmltest;

namespace {

// Rows as the service lists them, read as the model holds them.
std::vector<crv::ServiceRow> table_rows()
{
    const char* const rows[] = {
        R"({"Name":"Docs","FullPath":"Docs","IsDir":true,"ModTime":"2026-10-05 10:04:00","fld_password":"x","fld_filedrop":1})",
        R"({"Name":"Photos","FullPath":"Photos","IsDir":true,"fld_public":1,"fld_color":"#3A9fE0"})",
        R"({"Name":"Red","FullPath":"Red","IsDir":true,"fld_color":"red","ModTime":"2026-02-31T10:00:00"})",
        R"({"Name":"Keys","FullPath":"Keys","IsDir":true,"fld_s3_bucket":1,"fld_vault":1})",
        R"({"Name":"Maybe","FullPath":"Maybe","IsDir":true,"vault_unknown":1,"ModTime":"2026-10-05T23:30:00Z"})",
        R"({"Name":"a.JPG","FullPath":"a.JPG","Size":0,"ModTime":"2026-10-05T10:04"})",
        R"({"Name":"clip.ts","FullPath":"clip.ts","Size":1023,"public":0,"link_expires_in":30})",
        R"({"Name":"song.flac","FullPath":"song.flac","Size":1024,"public":0,"link_expires_in":3600})",
        R"({"Name":"r.pdf","FullPath":"r.pdf","Size":1536,"public":0,"link_expires_in":7200})",
        R"({"Name":"deck.pptx","FullPath":"deck.pptx","Size":10485760,"public":0,"link_expires_in":86400})",
        R"({"Name":"book.ods","FullPath":"book.ods","Size":5368709120,"public":0,"link_expires_in":432000})",
        R"({"Name":"letter.docx","FullPath":"letter.docx","Size":3298534883328,"file_key":"k","password":"p"})",
        R"({"Name":"notes.md","FullPath":"notes.md","Size":7,"ModTime":"2026-13-01","public":1})",
        R"({"Name":"x.tar.gz","FullPath":"x.tar.gz","Size":99,"ModTime":"sometime last week or so"})",
        R"({"Name":"noext","FullPath":"noext","Size":5,"ModTime":"2026-10-05T10:04:00+14:00"})",
        R"({"Name":".mp4","FullPath":".mp4","Size":5,"ModTime":"2026-00-10"})",
        R"({"Name":"evil\u202Etxt.exe","FullPath":"evil.exe","Size":5,"public":0,"link_expires_in":0})",
        R"({"Name":"old.bin","FullPath":"old.bin","Size":5,"versions":3,"version_no":1,"link_expires_in":900})",
    };
    std::vector<crv::ServiceRow> out;
    // Each text is parsed on its own and turned into the held form, so the order here is the order
    // of comparison.
    for (const char* row : rows)
        out.push_back(crv::row_of_window(crv::RowJson::parse(row)));
    return out;
}

// What the page's row shows of a row, in the page's own words.
constexpr const char* PAGE_ROW = R"(import QtQuick
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText
QtObject {
    property var page: null
    function shown(row, columnsAccess) {
        var tone = Kinds.tone(row, theme)
        var left = page.itemExpiryLeft(row)
        var amber = left > 0 && left < 86400
        var shared = Kinds.itemIsPublic(row)
        var badges = []
        if (Kinds.itemEncrypted(row)) badges.push("icon shield-check 13 " + theme.success)
        if (Kinds.flagOn(row.vault_unknown) && !Kinds.itemEncrypted(row)) badges.push("icon shield 13 " + theme.warning)
        if (Kinds.itemHasPassword(row)) badges.push("icon lock 12 " + theme.muted)
        if (Kinds.itemUploadLink(row)) badges.push("icon upload 12 " + theme.muted)
        if (!columnsAccess && left > 0) badges.push("text " + page.expiryText(left) + " " + (amber ? theme.warning : theme.muted))
        if (page.versionPill(row) !== "") badges.push("pill " + page.versionPill(row) + " " + theme.accentSoft + " " + theme.accent)
        if (Kinds.itemS3Bucket(row)) badges.push("pill " + i18n.t("S3") + " " + theme.warningSoft + " " + theme.warning)
        return {
            name: CorText.shownName(row.Name), sub: page.subtitleOf(row), size: page.sizeLabel(row),
            modified: Kinds.modifiedLabel(row, i18n.locale), glyph: String(tone.glyph), tile: String(tone.tile),
            icon: Kinds.kindIcon(row), iconSize: row.IsDir ? 18 : 16, filled: !!row.IsDir,
            accessText: left > 0 ? page.expiryText(left) : i18n.t(shared ? "Shared" : "Private"),
            accessFill: String(left > 0 ? (amber ? theme.warningSoft : theme.accentSoft) : (shared ? theme.successSoft : theme.surfaceAlt)),
            accessInk: String(left > 0 ? (amber ? theme.warning : theme.accent) : (shared ? theme.success : theme.muted)),
            badges: badges.join("|")
        }
    }
    function words(keys) {
        var out = {}
        for (var i = 0; i < keys.length; ++i)
            out[keys[i]] = i18n.t(keys[i])
        return out
    }
})";

std::string colour(const QColor& c)
{
    // HexRgb gives lower-case #rrggbb without alpha, so this side and the script's side come out
    // in one spelling.
    return c.name(QColor::HexRgb).toStdString();
}
std::string colour(const QVariant& v)
{
    // The page hands colours over as strings, so they pass through QColor first: #3A9fE0 and
    // #3a9fe0 both become #3a9fe0.
    return QColor(v.toString()).name(QColor::HexRgb).toStdString();
}
std::string text(const QString& s)
{
    return s.toStdString();
}
std::string text(const QVariant& v)
{
    // A key absent from the page's map gives an invalid QVariant, which becomes an empty string
    // here.
    return v.toString().toStdString();
}

// Writes the badges in the exact words shown() uses in PAGE_ROW: kind, then content, then size or
// fill, then ink. A change to the wording on one side must be made on the other. The order of
// r.badges is kept, so the order of the badges is compared as well.
std::string badges_of(const crv::ShownRow& r)
{
    QStringList out;
    for (const crv::ShownBadge& b : r.badges) {
        switch (b.kind) {
        case crv::ShownBadge::Icon:
            // The size is a number, so the values go in one by one; the form of arg that takes
            // several values at once accepts only strings.
            out << QString("icon %1 %2 %3").arg(b.icon).arg(b.size).arg(b.color.name());
            break;
        case crv::ShownBadge::Text:
            // Both strings are filled in one pass, so a percent sign followed by a digit inside a
            // translated text is not taken for a placeholder.
            out << QString("text %1 %2").arg(b.text, b.color.name());
            break;
        case crv::ShownBadge::Pill:
            out << QString("pill %1 %2 %3").arg(b.text, b.fill.name(), b.color.name());
            break;
        }
    }
    // A row without badges gives an empty string, just as join does in the script.
    return out.join('|').toStdString();
}

// The script writes colours as QML prints them.
std::string script_badges(const QString& given)
{
    // Six to eight digits cover both #rrggbb and #aarrggbb, the form QML prints when a colour is
    // not opaque. The match is greedy, so the longer form is taken whole.
    static const QRegularExpression colours("#[0-9a-fA-F]{6,8}");
    QString out;
    qsizetype at = 0;
    for (auto it = colours.globalMatch(given); it.hasNext();) {
        const auto m = it.next();
        // Copies the text since the last match, then the colour respelt as badges_of writes it. In
        // "icon lock 12 #80FF9900" the match starts at 13 and ends at 22, giving "icon lock 12
        // #ff9900".
        out += given.mid(at, m.capturedStart() - at) + QColor(m.captured()).name(QColor::HexRgb);
        at = m.capturedEnd();
    }
    // Adds what follows the last colour; with no match at is still 0 and the whole string is
    // returned.
    return (out + given.mid(at)).toStdString();
}

}  // namespace

TEST_F(Window, TheLightListingShowsEachRowAsThePageShowsIt)
{
    load();
    std::unique_ptr<QObject> page_row(create(PAGE_ROW));
    ASSERT_TRUE(page_row);
    // page starts as null and shown() calls its methods at once, so it must be set before the
    // first row is asked for.
    page_row->setProperty("page", QVariant::fromValue(obj("page_files")));
    QObject* theme = obj("theme");
    const std::vector<crv::ServiceRow> rows = table_rows();
    for (const char* language : {"en", "ar", "de", "zh-CN", "hi"}) {
        // The language is loaded before words() is called below, since the words are read in
        // whichever language is current.
        call(obj("i18n"), "load", {language, false});
        for (const bool dark : {true, false}) {
            // The theme is switched before its colours are copied into the context; the page reads
            // them live.
            obj("status")->setProperty("darkMode", dark);
            for (const bool access_column : {true, false}) {
                SCOPED_TRACE(QString("%1 %2 %3")
                                 .arg(language, dark ? "dark" : "light", access_column ? "access column" : "narrow")
                                 .toStdString());
                crv::ShellRowContext c;
                // The C++ side gets its words from the same i18n.t as the page, so a mismatch
                // points at a rule and not at a translation.
                const QVariantMap words = call(page_row.get(), "words", {crv::shell_row_words()}).toMap();
                for (auto it = words.begin(); it != words.end(); ++it)
                    c.words.insert(it.key(), it.value().toString());
                c.locale = QLocale(QString(language));
                c.dark = dark;
                const auto theme_colour = [theme](const char* name) { return theme->property(name).value<QColor>(); };
                c.surface = theme_colour("surface");
                c.surface_alt = theme_colour("surfaceAlt");
                c.muted = theme_colour("muted");
                c.accent = theme_colour("accent");
                c.accent_soft = theme_colour("accentSoft");
                c.success = theme_colour("success");
                c.success_soft = theme_colour("successSoft");
                c.warning = theme_colour("warning");
                c.warning_soft = theme_colour("warningSoft");
                // The page leaves out the expiry badge when the access column is there, so both
                // states are needed to reach both branches.
                c.access_column = access_column;
                c.versions_offered = obj("page_files")->property("versionsOffered").toBool();
                // Taken once before the rows, so the C++ side works out all rows of a pass against
                // one instant.
                c.now_ms = QDateTime::currentMSecsSinceEpoch();
                for (const crv::ServiceRow& row : rows) {
                    const crv::ShownRow ours = crv::shown_row(row, c);
                    // The map is made from the same held row that shown_row reads, so both sides
                    // start from equal data.
                    const QVariantMap page =
                        call(page_row.get(), "shown", {crv::engine::row_rules::window_map(row), access_column}).toMap();
                    const std::string name = text(page.value("name"));
                    EXPECT_EQ(text(ours.name), name);
                    EXPECT_EQ(text(ours.sub), text(page.value("sub"))) << name;
                    EXPECT_EQ(text(ours.size), text(page.value("size"))) << name;
                    EXPECT_EQ(text(ours.modified), text(page.value("modified"))) << name;
                    EXPECT_EQ(colour(ours.glyph), colour(page.value("glyph"))) << name;
                    EXPECT_EQ(colour(ours.tile), colour(page.value("tile"))) << name;
                    EXPECT_EQ(text(ours.icon), text(page.value("icon"))) << name;
                    EXPECT_EQ(ours.icon_size, page.value("iconSize").toInt()) << name;
                    EXPECT_EQ(ours.filled, page.value("filled").toBool()) << name;
                    EXPECT_EQ(text(ours.access_text), text(page.value("accessText"))) << name;
                    // shown() fills the access values even without the column, so they are
                    // compared in both states. With 86399 seconds left the fill is warningSoft,
                    // with 86400 it is accentSoft, and with none left it depends on whether the
                    // row is shared.
                    EXPECT_EQ(colour(ours.access_fill), colour(page.value("accessFill"))) << name;
                    EXPECT_EQ(colour(ours.access_ink), colour(page.value("accessInk"))) << name;
                    // One string holds all badges, so a missing, extra or reordered one fails
                    // here.
                    EXPECT_EQ(badges_of(ours), script_badges(page.value("badges").toString())) << name;
                }
            }
        }
    }
    // Leaves the window in English instead of the last language of the loop.
    call(obj("i18n"), "load", {"en", false});
}
