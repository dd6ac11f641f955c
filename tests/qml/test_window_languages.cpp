// The window in the person's language: engine messages, names, row dates and sizes read in it,
// and the layout holds (the sidebar's long labels, the list header and the side pane right to
// left, Arabic letters joined).
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTextLayout>

#include "qml/window_fixture.h"

using namespace qmltest;

namespace {

const char* kRows = R"([
  {"Name":"Docs","FullPath":"Docs","IsDir":true,"fld_id":7,"fld_public":0,"public":0},
  {"Name":"clip.ts","FullPath":"clip.ts","IsDir":false,"Size":3000000,"ModTime":"2026-10-05T10:04:00","public":1},
  {"Name":"a.txt","FullPath":"a.txt","IsDir":false,"Size":812,"file_code":"c1","public":1}])";

QQuickItem* item(QObject* o)
{
    return qobject_cast<QQuickItem*>(o);
}

// Where a Text item's letters are drawn: its content's width at the side its alignment takes.
QRectF painted(QQuickItem* text)
{
    const QRectF box = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
    const double w = text->property("contentWidth").toDouble();
    const int align = text->property("effectiveHorizontalAlignment").toInt();
    if (align & Qt::AlignRight)
        return QRectF(box.right() - w, box.top(), w, box.height());
    if (align & Qt::AlignHCenter)
        return QRectF(box.center().x() - w / 2, box.top(), w, box.height());
    return QRectF(box.left(), box.top(), w, box.height());
}

QRectF scene_rect(QQuickItem* i)
{
    return i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
}

// The translation of an English key in a built-in language file.
QString translated(const QString& code, const char* key)
{
    QFile f(source_dir() + "/resources/languages/" + code + ".json");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << code.toStdString();
    return QJsonDocument::fromJson(f.readAll()).object().value("strings").toObject().value(key).toString();
}

// Every visible item below `from` (itself included) for which pick() holds.
void collect(QQuickItem* from, const std::function<bool(QQuickItem*)>& pick, QList<QQuickItem*>& out)
{
    if (!from->isVisible())
        return;
    if (pick(from))
        out << from;
    for (QQuickItem* c : from->childItems())
        collect(c, pick, out);
}

}  // namespace

// A message the engine fills in reads in the chosen language, its name left as it came; the
// file page's status line says the action and its answer in it too.
TEST_F(Window, EngineMessagesReadInTheChosenLanguage)
{
    auto* files = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    auto* i18n = obj("i18n");
    call(i18n, "load", {"de", false});
    const auto t = [&](const QString& text) { return call(i18n, "t", {text}).toString(); };
    const struct {
        QString message, want;
    } cases[] = {
        {"Opened in VLC", "Geöffnet in VLC"},
        {"Could not open report.pdf: disk full", "report.pdf konnte nicht geöffnet werden: disk full"},
        {"Saved 3 files to /home/ann", "3 Dateien in /home/ann gespeichert"},
        {"Saved 1 file to /home/ann", translated("de", "Saved 1 file to %1").replace("%1", "/home/ann")},
        {"Upload report.pdf", "report.pdf hochladen"},
        {"Could not rename", "Umbenennen fehlgeschlagen"},
        {"Two-way sync stopped: the application is shutting down",
         "Beidseitige Synchronisierung angehalten: Die Anwendung wird beendet"},
        // rclone's own lines, and texts that are no key, stay as they are.
        {"Transferred: 3 / 10, 30%", "Transferred: 3 / 10, 30%"},
        {"report.pdf", "report.pdf"},
        // A name that is also a key stays a name; a key that holds " · " takes the whole text,
        // and a template that starts with a place does not eat the part before the " · ".
        {"Upload Documents", "Documents hochladen"},
        {"Syncing \u00b7 40%", "Wird synchronisiert \u00b7 40%"},
        {"Completed \u00b7 3 of 5 files", "Abgeschlossen \u00b7 3 von 5 Dateien"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t(c.message), c.want) << c.message.toStdString();
    EXPECT_EQ(translated("de", "Saved %1 files to %2"), "%1 Dateien in %2 gespeichert");

    emit engine->qmlFileActionFinished("Rename", true, "Renamed");
    spin(50);
    EXPECT_EQ(files->property("actionStatus").toString(), "Umbenennen: Umbenannt");
    emit engine->qmlFileActionFinished("Rename", false, "Could not rename");
    spin(50);
    EXPECT_EQ(files->property("actionStatus").toString(), "Umbenennen fehlgeschlagen");
    // English reads as the engine wrote it.
    call(i18n, "load", {"en", false});
    EXPECT_EQ(t("Opened in VLC"), "Opened in VLC");
    EXPECT_EQ(t("Saved 3 files to /home/ann"), "Saved 3 files to /home/ann");
}

// Row dates are written as the language writes a day, sizes under 1 KB and counts in its digits.
TEST_F(Window, RowDatesAndSmallSizesFollowTheChosenLanguage)
{
    auto* files = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    const auto row_texts = [&](const char* name) {
        QList<QQuickItem*> hits;
        collect(
            item(files), [&](QQuickItem* i) { return i->objectName() == name; }, hits);
        QStringList out;
        for (QQuickItem* i : hits)
            out << i->property("text").toString();
        return out;
    };
    const struct {
        const char* code;
        QString date, small, count;
    } cases[] = {
        {"en", "Oct 5, 2026", "812 B", "3 items"},
        {"de", "5. Okt. 2026", "812 B", translated("de", "%1 items").replace("%1", "3")},
        {"ar", QLocale("ar").toString(QDate(2026, 10, 5), "d MMM yyyy"), QString::fromUtf8("٨١٢ B"),
         translated("ar", "%1 items").replace("%1", QString::fromUtf8("٣"))},
        {"ja", QString::fromUtf8("2026年10月5日"), "812 B", translated("ja", "%1 items").replace("%1", "3")},
    };
    for (const auto& c : cases) {
        call(obj("i18n"), "load", {c.code, false});
        spin(60);
        EXPECT_TRUE(row_texts("rowModified").contains(c.date))
            << c.code << ": " << row_texts("rowModified").join(" | ").toStdString();
        EXPECT_TRUE(row_texts("rowSize").contains(c.small))
            << c.code << ": " << row_texts("rowSize").join(" | ").toStdString();
        EXPECT_EQ(obj("filesCount")->property("text").toString(), c.count) << c.code;
        if (QString(c.code) == "de")
            shot("files-list-de");
    }
    EXPECT_EQ(QLocale("ar").toString(QDate(2026, 10, 5), "d"), QString::fromUtf8("٥")) << "Arabic has its own digits";
}

// The sidebar's texts fit in every language: its entries with the job count's badge beside
// Backup & Sync, the storage line with and without figures, its buttons.
TEST_F(Window, SidebarEntriesFitInEveryLanguage)
{
    load();
    auto* status = obj("status");
    status->setProperty("connected", true);
    status->setProperty("username", "ann");
    status->setProperty("activeJobs", 3);
    const QVariantList languages = obj("i18n")->property("languages").toList();
    ASSERT_EQ(languages.size(), 20);
    auto* sidebar = item(obj("sidebar"));
    for (const auto& l : languages) {
        const QString code = l.toMap().value("code").toString();
        call(obj("i18n"), "load", {code, false});
        for (const double total : {0.0, 2.0 * 1024 * 1024 * 1024 * 1024}) {
            status->setProperty("storageTotal", total);
            status->setProperty("storageUsed", total / 3);
            spin(30);
            QList<QQuickItem*> texts;
            collect(
                sidebar, [](QQuickItem* i) { return i->inherits("QQuickText"); }, texts);
            ASSERT_GT(texts.size(), 10);
            for (QQuickItem* t : texts)
                EXPECT_FALSE(t->property("truncated").toBool())
                    << code.toStdString() << ": \"" << t->property("text").toString().toStdString() << "\" is cut";
            if (total == 0 && (code == "de" || code == "ru"))
                shot("sidebar-" + code);
        }
    }
}

// The list's column titles stand over their columns in both directions: Name where the names
// begin, Modified and Size over their figures.
TEST_F(Window, ListHeaderTitlesStandOverTheirColumns)
{
    open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    auto* header = item(obj("columnHeader"));
    const auto title = [&](const QString& text) {
        QList<QQuickItem*> hits;
        collect(
            header, [&](QQuickItem* i) { return i->inherits("QQuickText") && i->property("text").toString() == text; },
            hits);
        return hits.isEmpty() ? QRectF() : scene_rect(hits.first());
    };
    for (const char* code : {"en", "ar"}) {
        call(obj("i18n"), "load", {code, false});
        spin(100);
        const bool rtl = QString(code) == "ar";
        const QRectF name = title(translated(code, "Name"));
        const QRectF size = title(translated(code, "Size"));
        ASSERT_FALSE(name.isNull() || size.isNull()) << code;
        auto* row_name = item(obj("rowName"));
        // Where the name's text begins: its left edge, or right to left its right edge.
        const double painted = rtl ? scene_rect(row_name).right() : scene_rect(row_name).left();
        EXPECT_NEAR(rtl ? name.right() : name.left(), painted, 3) << code << ": the Name title stands over the names";
        const QRectF column = scene_rect(item(obj("rowSize")));
        EXPECT_NEAR(rtl ? size.left() : size.right(), rtl ? column.left() : column.right(), 3)
            << code << ": the Size title ends where the sizes end";
        if (rtl)
            shot("files-header-ar");
    }
}

// The side pane's buttons stay inside the pane, left to right and right to left; inside a part
// that clips, a pixel in from its edge, so that no border is cut.
TEST_F(Window, SidePaneButtonsStayInsideThePane)
{
    auto* files = open_files_page();
    auto* w = qobject_cast<QQuickWindow*>(root);
    w->setWidth(w->minimumWidth());
    emit engine->qmlRemoteFilesPageReadyForPath("/", R"([
  {"Name":"Docs","FullPath":"Docs","IsDir":true,"fld_id":7,"fld_public":1,"public":0},
  {"Name":"clip.ts","FullPath":"clip.ts","IsDir":false,"Size":3000000,"public":1,"versions":2,"version_no":3},
  {"Name":"deck.docx","FullPath":"deck.docx","IsDir":false,"Size":4000,"file_code":"d1","public":0},
  {"Name":"report.pdf","FullPath":"report.pdf","IsDir":false,"Size":4000,"file_code":"r1","public":1},
  {"Name":"a.txt","FullPath":"a.txt","IsDir":false,"Size":812,"file_code":"c1","public":1}])",
                                                false, 1, 200, 5);
    spin(200);
    const auto check = [&](const char* code, const char* within = "paneDetails") {
        auto* pane = item(obj(within));
        const double margin = pane->clip() ? 1 : -0.5;
        const QRectF inside = scene_rect(pane).adjusted(margin, 0, -margin, 0);
        QList<QQuickItem*> buttons;
        collect(
            pane, [](QQuickItem* b) { return b->inherits("QQuickButton") && b->width() > 0; }, buttons);
        ASSERT_FALSE(buttons.isEmpty()) << code;
        for (QQuickItem* b : buttons) {
            const QRectF r = scene_rect(b);
            const QString text = b->property("text").toString();
            EXPECT_GE(r.left(), inside.left()) << code << ": " << text.toStdString();
            EXPECT_LE(r.right(), inside.right()) << code << ": " << text.toStdString();
        }
    };
    // The pane made right to left, then rows chosen in each language and the language changed
    // while a row's buttons show.
    for (const char* code : {"ar", "en", "de"}) {
        call(obj("i18n"), "load", {code, false});
        for (int i : {1, 2, 3, 4, 0}) {
            files->setProperty("selectedItem", QVariant::fromValue(page_row(files, i)));
            spin(150);
            check(code);
        }
        if (QString(code) == "ar")
            shot("files-side-pane-ar");
        call(obj("i18n"), "load", {"en", false});
        spin(100);
        call(obj("i18n"), "load", {code, false});
        spin(150);
        check(code);
        // The text preview's commands, read and edited, in the card above the details.
        QVariant text_row;
        for (int i = 0, n = page_row_count(files); i < n; ++i)
            if (page_row(files, i).property("Name").toString() == "a.txt")
                text_row = QVariant::fromValue(page_row(files, i));
        call(files, "previewRow", {text_row});
        emit engine->qmlTextPreviewReady("a.txt", "a.txt", "one\ntwo", false);
        spin(150);
        check(code, "previewPane");
        call(files, "startTextEdit", {text_row});
        emit engine->qmlTextPreviewReady("a.txt", "a.txt", "one\ntwo", false);
        spin(150);
        check(code, "previewPane");
        if (QString(code) == "ar")
            shot("side-pane-editor-ar-min");
        QMetaObject::invokeMethod(obj("previewPane"), "close");
        spin(100);
        call(files, "setFolderPanelOpen", {false});
        spin(300);
        check(code, "sidePane");
        if (QString(code) == "ar")
            shot("side-pane-collapsed-ar");
        call(files, "setFolderPanelOpen", {true});
        spin(300);
    }
}

// Arabic words are drawn joined: in a proportional face. A monospaced one (the figures font, or
// the face the system falls back to for it) sets every letter in a cell of its own, apart.
TEST_F(Window, ArabicWordsAreDrawnJoined)
{
    load();
    obj("status")->setProperty("connected", true);
    obj("status")->setProperty("storageTotal", 1000.0);
    call(obj("i18n"), "load", {"ar", false});
    spin(100);
    const QString free_word = translated("ar", "Free");
    ASSERT_EQ(free_word, QString::fromUtf8("مجاني"));
    const QString used = translated("ar", "%1% used").replace("%1", QString::fromUtf8("٠"));
    QList<QQuickItem*> hits;
    collect(
        item(root->property("contentItem").value<QObject*>()),
        [&](QQuickItem* i) {
            return i->inherits("QQuickText") &&
                   (i->property("text").toString() == free_word || i->property("text").toString() == used);
        },
        hits);
    ASSERT_GE(hits.size(), 3) << "the plan tile and the two cards' shares read Arabic";
    for (QQuickItem* text : hits) {
        QTextLayout layout(text->property("text").toString(), text->property("font").value<QFont>());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const auto runs = layout.glyphRuns();
        ASSERT_FALSE(runs.isEmpty());
        for (const QGlyphRun& run : runs) {
            const QString face = run.rawFont().familyName();
            EXPECT_FALSE(QFontDatabase::isFixedPitch(face))
                << text->property("text").toString().toStdString() << " is set in " << face.toStdString();
        }
    }
    shot("account-ar-plan");
}

// The Transfers page in Arabic: a row's title, drawn from the right, stays clear of its state,
// whatever the title's script; rows told before the switch read in the language shown.
TEST_F(Window, TransferRowsReadAndFitRightToLeft)
{
    load();
    obj("status")->setProperty("connected", true);
    emit engine->qmlTransferStarted("Upload report.pdf");
    emit engine->qmlTransferProgress("Upload report.pdf", 0.42, 3, 7, "Uploading 42%");
    emit engine->qmlTransferFinished("photos.zip", false, "Paused");
    call(root, "showPage", {"transfers"});
    spin(300);
    call(obj("i18n"), "load", {"ar", false});
    spin(150);
    auto* page = item(obj("page_transfers"));
    QList<QQuickItem*> states;
    collect(
        page, [](QQuickItem* i) { return i->objectName() == "percentLabel"; }, states);
    ASSERT_EQ(states.size(), 2);
    for (QQuickItem* state : states) {
        // The row's title is the other text of the state's line.
        QQuickItem* title = nullptr;
        for (QQuickItem* sibling : state->parentItem()->childItems())
            if (sibling != state && sibling->inherits("QQuickText"))
                title = sibling;
        ASSERT_NE(title, nullptr);
        EXPECT_GE(painted(title).left(), painted(state).right() - 0.5)
            << title->property("text").toString().toStdString() << " runs into "
            << state->property("text").toString().toStdString();
    }
    QStringList texts;
    QList<QQuickItem*> all;
    collect(
        page, [](QQuickItem* i) { return i->inherits("QQuickText"); }, all);
    for (QQuickItem* t : all)
        texts << t->property("text").toString();
    EXPECT_TRUE(texts.contains(translated("ar", "Upload %1").replace("%1", "report.pdf")))
        << texts.join(" | ").toStdString();
    // One number on the row: the percent beside the title, the line says what is under way.
    EXPECT_TRUE(texts.contains(translated("ar", "Uploading"))) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(QString::fromUtf8("٤٢%"))) << texts.join(" | ").toStdString();
    EXPECT_FALSE(texts.join(" ").contains(QString::fromUtf8("٤٢ ")) || texts.join(" ").contains("42"))
        << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(translated("ar", "Paused")));
    shot("transfers-ar");
}

namespace {

// A translation with its places filled; a whole number in the language's digits.
QString tr_in(const QString& code, const char* key, const QVariantList& values = {})
{
    QString out = translated(code, key);
    EXPECT_FALSE(out.isEmpty()) << key;
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values[i];
        out.replace("%" + QString::number(i + 1),
                    v.typeId() == QMetaType::Int ? QLocale(code).toString(v.toInt()) : v.toString());
    }
    return out;
}

QStringList texts_named(QQuickItem* from, const char* name)
{
    QList<QQuickItem*> hits;
    collect(
        from, [&](QQuickItem* i) { return i->objectName() == name; }, hits);
    QStringList out;
    for (QQuickItem* i : hits)
        out << i->property("text").toString();
    return out;
}

}  // namespace

// What a two-way run tells (the job row's composed line, a list after a colon, counts inside
// a sentence, lines of a failed run) reads in the chosen language, the names left as they came.
TEST_F(Window, TwoWayTextsReadInTheChosenLanguage)
{
    load();
    obj("status")->setProperty("connected", true);
    const QString dot = QString::fromUtf8(" \u00b7 ");
    const QString left =
        "7 paths were left alone: a.txt (could not be read on this computer), b, c.txt (hidden by a filter on "
        "Corvane only), d (x).txt (changed during the run), e.txt (its name cannot be used by rclone), f.txt "
        "(could not be read on Corvane) and 2 more";
    const QString stop = "Two-way sync stopped because it would delete 3 of the 20 files on Corvane and 11 of the 12 "
                         "files on this computer. Nothing was changed.";
    const QJsonArray jobs{
        QJsonObject{{"localFolder", "/home/me/Docs"},
                    {"remoteFolder", "Docs"},
                    {"backupType", 2},
                    {"running", true},
                    {"triggerMode", "manual"},
                    {"state", "done"},
                    {"lastRunLabel", "09:00"},
                    {"message", "Up to date" + dot + "3 files transferred" + dot + "deleted 18 files" + dot +
                                    "kept both copies of 2 files"}},
        QJsonObject{{"localFolder", "/home/me/Pics"},
                    {"remoteFolder", "Pics"},
                    {"backupType", 2},
                    {"running", true},
                    {"triggerMode", "manual"},
                    {"state", "error"},
                    {"lastMessage", left + dot + "kept both copies of 1 file"}},
        QJsonObject{{"localFolder", "/home/me/Mail"},
                    {"remoteFolder", "Mail"},
                    {"backupType", 2},
                    {"running", true},
                    {"triggerMode", "manual"},
                    {"state", "error"},
                    {"lastMessage", stop}},
    };
    emit engine->qmlSyncJobsChanged(QString::fromUtf8(QJsonDocument(jobs).toJson(QJsonDocument::Compact)));
    emit engine->qmlTransferStarted("Two-way Docs");
    emit engine->qmlTransferProgress("Two-way Docs", 0.5, 1, 2, "Checked notes 2.txt");
    emit engine->qmlTransferFinished("Two-way Pics", true,
                                     "Completed" + dot + "kept both copies of 1 file changed on both sides");
    emit engine->qmlTransferFinished(
        "Two-way Mail", false,
        "Deleted remote old.txt\nUpload link.txt was not confirmed: rclone did not report the copy\n"
        "1 path was left alone: z.txt (could not be checked on Corvane before deleting it here)");

    for (const QString code : {"de", "ar"}) {
        call(obj("i18n"), "load", {code, false});
        call(root, "showPage", {"sync"});
        spin(200);
        const QString list = "a.txt (" + tr_in(code, "could not be read on this computer") + "), b, c.txt (" +
                             tr_in(code, "hidden by a filter on Corvane only") + "), d (x).txt (" +
                             tr_in(code, "changed during the run") + "), e.txt (" +
                             tr_in(code, "its name cannot be used by rclone") + "), f.txt (" +
                             tr_in(code, "could not be read on Corvane") + ") " + tr_in(code, "and %1 more", {2});
        const QStringList want_jobs{
            tr_in(code, "Last run %1", {"09:00"}) + dot + tr_in(code, "%1 files transferred", {3}) + dot +
                tr_in(code, "deleted %1 files", {18}) + dot + tr_in(code, "kept both copies of %1 files", {2}),
            tr_in(code, "%1 paths were left alone: ", {7}) + list + dot + tr_in(code, "kept both copies of 1 file"),
            tr_in(code, "Two-way sync stopped because it would delete %1. Nothing was changed.",
                  {tr_in(code, "%1 of the %2 files on Corvane and %3 of the %4 files on this computer",
                         {3, 20, 11, 12})}),
        };
        const QStringList job_texts = texts_named(item(obj("page_sync")), "jobDetail");
        EXPECT_EQ(job_texts, want_jobs) << code.toStdString();
        // The rows grow with their lines; the buttons beside them keep their whole words.
        QList<QQuickItem*> buttons;
        collect(
            item(obj("page_sync")),
            [](QQuickItem* i) { return i->objectName() == "runButton" || i->objectName() == "retryButton"; }, buttons);
        ASSERT_EQ(buttons.size(), 3);
        for (QQuickItem* b : buttons)
            EXPECT_GE(b->width(), b->implicitWidth() - 0.5)
                << code.toStdString() << " " << b->objectName().toStdString();
        shot("sync-two-way-" + code);

        call(root, "showPage", {"transfers"});
        spin(200);
        QList<QQuickItem*> all;
        collect(
            item(obj("transferList")), [](QQuickItem* i) { return i->inherits("QQuickText"); }, all);
        QStringList shown;
        for (QQuickItem* t : all)
            shown << t->property("text").toString();
        for (const QString& want :
             {tr_in(code, "Two-way %1", {"Docs"}), tr_in(code, "Checked %1", {"notes 2.txt"}),
              tr_in(code, "Completed") + dot + tr_in(code, "kept both copies of 1 file changed on both sides"),
              tr_in(code, "Deleted remote %1", {"old.txt"}) + "\n" +
                  tr_in(code, "%1 was not confirmed: rclone did not report the copy",
                        {tr_in(code, "Upload %1", {"link.txt"})}) +
                  "\n" + tr_in(code, "1 path was left alone: ") + "z.txt (" +
                  tr_in(code, "could not be checked on Corvane before deleting it here") + ")"})
            EXPECT_TRUE(shown.contains(want))
                << code.toStdString() << ": " << want.toStdString() << "\nin " << shown.join(" | ").toStdString();
        // No English word of these texts is left.
        for (const QString& text : job_texts + shown)
            for (const char* english : {"kept", "left alone", "transferred", "deleted", "files on", "Completed", "more",
                                        "could not", "Checked", "Two-way", "Upload"})
                EXPECT_FALSE(text.contains(english)) << code.toStdString() << ": " << text.toStdString();
        shot("transfers-two-way-" + code);
    }
}

// A new file's kind names its extension dot first, as it is written, also inside an Arabic
// entry ("مستند (.docx)", not "(docx.)"): the extension keeps its own direction.
TEST_F(Window, ExtensionsReadDotFirstRightToLeft)
{
    load();
    QFile f(source_dir() + "/resources/languages/en.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject english = QJsonDocument::fromJson(f.readAll()).object().value("strings").toObject();
    static const QRegularExpression ext(R"(\(\.[a-z]+\))");
    int seen = 0;
    for (auto it = english.begin(); it != english.end(); ++it) {
        if (!ext.match(it.key()).hasMatch())
            continue;
        ++seen;
        const QString text = translated("ar", it.key().toUtf8().constData());
        QTextLayout layout(text, QFont("IBM Plex Sans", 13));
        QTextOption option;
        option.setTextDirection(Qt::RightToLeft);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1000);
        layout.endLayout();
        const int dot = text.indexOf('.');
        ASSERT_GE(dot, 0) << text.toStdString();
        // Left to right within the extension: the dot stands left of the letter after it.
        EXPECT_LT(line.cursorToX(dot), line.cursorToX(dot + 1)) << text.toStdString();
    }
    EXPECT_EQ(seen, 5);
}
