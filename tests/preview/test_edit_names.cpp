// Names, folders and the sessions list of edit in place and new files.
#include "preview/edit_files.h"
#include "preview/edit_session.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace crv::edit;

// The folder names are pinned as literals, so a change in how they are derived fails here. The
// whole path counts: the same report.docx in another folder gets another name.
TEST(EditNames, EditFolderIsTheHashOfTheApiPath)
{
    EXPECT_EQ(edit_folder_name("Documents/report.docx"), "651fbed897e7");
    EXPECT_EQ(edit_folder_name("report.docx"), "2fbab59f26f0");
}

TEST(EditNames, DisplayNameKeepsOnlyTheLastComponent)
{
    EXPECT_EQ(display_name("/Docs/a.txt", ""), "a.txt");
    EXPECT_EQ(display_name("/Docs/a.txt/", ""), "a.txt");
    EXPECT_EQ(display_name("/Docs/a.txt", "b.txt"), "b.txt");
    // A given name goes through the same cut as the path, so "../" parts in it are dropped and
    // cannot lead out of a folder.
    EXPECT_EQ(display_name("/Docs/a.txt", "../../evil.txt"), "evil.txt");
}

TEST(EditNames, NewFileNames)
{
    struct Case {
        QString kind_in, name, kind, label, base;
    };
    // The kind column is both the result expected from normalize_kind and the input of base_name.
    // An ending the name already has is not added again, whatever its case: "  Notes.TXT " is only
    // trimmed, while Report gets .docx.
    const Case cases[] = {
        {".DOCX", "Report", "docx", "Document", "Report.docx"},
        {"", "", "txt", "Text file", "Untitled Text file.txt"},
        {"xlsx", "", "xlsx", "Spreadsheet", "Untitled Spreadsheet.xlsx"},
        {"md", "notes.md", "md", "Markdown", "notes.md"},
        {"txt", "  Notes.TXT ", "txt", "Text file", "Notes.TXT"},
        {"md", "", "md", "Markdown", "Untitled Markdown.md"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_kind(c.kind_in), c.kind) << c.kind_in.toStdString();
        EXPECT_EQ(base_name(c.name, c.kind, c.label), c.base) << c.name.toStdString();
    }
    EXPECT_EQ(normalize_kind("..PDF"), "pdf");
}

TEST(EditNames, FreeNamesCountFromTwoAndCompareWithCase)
{
    // (2) is taken as well, so the count goes on to (3).
    EXPECT_EQ(free_name("Budget.xlsx", {"Budget.xlsx", "Budget (2).xlsx"}), "Budget (3).xlsx");
    EXPECT_EQ(free_name("report.docx", {"Report.docx"}), "report.docx");
    EXPECT_EQ(free_name("Report.docx", {"Report.docx"}), "Report (2).docx");
    EXPECT_EQ(free_name("...", {"..."}), "... (2)");
    // A dot at the start does not begin an ending, so the number goes last; in a.tar.gz it goes
    // before the last dot.
    EXPECT_EQ(free_name(".md", {".md"}), ".md (2)");
    EXPECT_EQ(free_name("a.tar.gz", {"a.tar.gz"}), "a.tar (2).gz");
}

TEST(EditFolders, PrivateFolderIsForItsOwnerOnly)
{
    QTemporaryDir dir;
    // The parent "edits" does not exist yet, so it has to be made too.
    const QString path = dir.filePath("edits/abc");
    make_private_folder(path);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(QFile::encodeName(path).constData(), 0755);
    make_private_folder(path);  // an existing folder is made private again
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(EditFolders, ChangesNotUploadedAreToldApart)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath("a.docx");
    EXPECT_FALSE(has_changes_not_uploaded(copy));  // no copy at all
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("one");
    f.close();
    EXPECT_TRUE(has_changes_not_uploaded(copy));  // nothing recorded for it
    write_uploaded_stamp(copy, *file_stamp(copy));
    EXPECT_FALSE(has_changes_not_uploaded(copy));
    // "one" and "two" are both three bytes, so only the modification time can tell the writes
    // apart; without the pause both could get the same time.
    QThread::msleep(20);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("two");
    f.close();
    EXPECT_TRUE(has_changes_not_uploaded(copy));  // same size, newer time
}

TEST(EditSessions, JsonKeepsInsertionAndFieldOrder)
{
    SessionTable t;
    // z goes in before a, so a table sorted by path would fail the comparison below.
    t.put("/e/b/z.docx", {{"remotePath", "/z.docx"}, {"state", "open"}});
    t.put("/e/a/a.docx", {{"remotePath", "/a.docx"}, {"mtime", 12.0}, {"state", "open"}});
    // Overwriting state keeps its place before savedAt, and a field added and erased within one
    // update leaves nothing behind.
    t.update("/e/a/a.docx", [](SessionTable::Record& r) {
        r["pending"] = true;
        r["state"] = "uploading";
        r["savedAt"] = "2026-03-01T14:05:09";
        r.erase("pending");
    });
    EXPECT_EQ(t.json_text().toStdString(),
              R"([{"localPath": "/e/b/z.docx", "remotePath": "/z.docx", "state": "open"}, )"
              R"({"localPath": "/e/a/a.docx", "remotePath": "/a.docx", "mtime": 12.0, "state": "uploading", )"
              R"("savedAt": "2026-03-01T14:05:09"}])");
    t.put("/e/b/z.docx", {{"remotePath", "/z2.docx"}});  // replaced in place
    EXPECT_EQ(t.paths(), (QStringList{"/e/b/z.docx", "/e/a/a.docx"}));
    EXPECT_TRUE(t.remove("/e/b/z.docx"));
    EXPECT_FALSE(t.remove("/e/b/z.docx"));
    EXPECT_FALSE(t.update("/nope", [](SessionTable::Record&) {}));
}
