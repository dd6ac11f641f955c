/*
 * Pins down the text handling around rclone with tables of inputs and exact expected results:
 * command words, exclude lines, mount options, remote paths, section names, listings and
 * remembered answers about a remote. Most tests feed a function one table row at a time, so a case
 * is added without touching the loop. The listing tests also run two readers over the same row,
 * because the quick one must agree with the JSON one. One test starts this binary again to see
 * what remains after exit, and another changes files and an environment variable between
 * remembering an answer and asking for it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "rclone/file_tree.h"
#include "rclone/rclone_config.h"
#include "rclone/rclone_text.h"
#include "rclone/remote_features.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>

using namespace crv::rclone;

TEST(ShellWords, SplitsLikeAPosixShell)
{
    struct Case {
        QString text;
        QStringList words;
    };
    // Quotes join to the text beside them, so a'b c'd is the one word "ab cd", and an empty pair
    // of quotes still makes a word. Inside double quotes a backslash escapes a quote or another
    // backslash but stays in front of a plain letter: \d keeps both characters. Inside single
    // quotes it is an ordinary character. A # begins no comment, so options holding one survive.
    const Case cases[] = {
        {"", {}},
        {"  \t\r\n ", {}},
        {"--bwlimit \"10M\" --ignore-existing", {"--bwlimit", "10M", "--ignore-existing"}},
        {"a'b c'd", {"ab cd"}},
        {"'' x \"\"", {"", "x", ""}},
        {"\"a\\\"b\\\\c\\d\"", {"a\"b\\c\\d"}},
        {"a\\ b \\'", {"a b", "'"}},
        {"'no \\ escape'", {"no \\ escape"}},
        {"#not-a-comment x", {"#not-a-comment", "x"}},
        {"--exclude=*.tmp\n--transfers 4", {"--exclude=*.tmp", "--transfers", "4"}},
    };
    for (const Case& c : cases) {
        QStringList out;
        QString error;
        EXPECT_TRUE(split_shell_words(c.text, out, error)) << c.text.toStdString();
        EXPECT_EQ(out, c.words) << c.text.toStdString();
    }
}

TEST(ShellWords, ReportsUnreadableText)
{
    const std::pair<QString, QString> cases[] = {
        {"it's", "No closing quotation"},       {"\"open", "No closing quotation"},
        {"trailing\\", "No escaped character"}, {"\"inside\\", "No escaped character"},
        {"'single\\", "No closing quotation"},
    };
    for (const auto& [text, message] : cases) {
        // Starts with a word in the list to prove that a failed split leaves the caller's list as
        // it was, with no half-read words added.
        QStringList out{"kept"};
        QString error;
        EXPECT_FALSE(split_shell_words(text, out, error)) << text.toStdString();
        EXPECT_EQ(error, message) << text.toStdString();
        EXPECT_EQ(out, QStringList{"kept"});
    }
}

TEST(ExcludeLines, TrimsAndDropsCommentsAtAnyLineBreak)
{
    // Trimming comes before the comment check, so the indented "  #x" is dropped as well. A #
    // further along a line belongs to the pattern, which is why "a # b" stays whole.
    EXPECT_EQ(parse_exclude_lines("  *.tmp\n\n# comment\n  #x\n.DS_Store\na # b"),
              (QStringList{"*.tmp", ".DS_Store", "a # b"}));
    // The control and Unicode separators are appended as QChar because a hex escape inside the
    // literal would swallow a following hex digit, such as the f after 0x1c. The \r\n pair leaves
    // no empty entry between a and b.
    const QString breaks = QString("a\r\nb\rc\vd\fe") + QChar(0x1c) + "f" + QChar(0x1d) + "g" + QChar(0x1e) + "h" +
                           QChar(0x85) + "i" + QChar(0x2028) + "j" + QChar(0x2029) + "k";
    EXPECT_EQ(parse_exclude_lines(breaks), (QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}));
    // U+3000 is the ideographic space, and it is trimmed like an ASCII one. The second x stays in
    // the result: repeated patterns are neither merged nor reordered.
    EXPECT_EQ(parse_exclude_lines(QString("x\n") + QChar(0x3000) + "y" + QChar(0x3000) + "\nx"),
              (QStringList{"x", "y", "x"}));
    EXPECT_TRUE(parse_exclude_lines("").isEmpty());
}

TEST(MountOptions, TableOfInputs)
{
    struct Case {
        const char* json;
        MountOptions expected;
    };
    // Builds an expected value from the defaults plus one change, so a row states just what its
    // JSON should alter and keeps working if a default is changed.
    auto with = [](auto change) {
        MountOptions o;
        change(o);
        return o;
    };
    // Parsing has no error result: unreadable text, a non-object or a value of the wrong form
    // leaves the default in place. Sizes are judged by how they are written, so 20 becomes "20"
    // while 20.0 and 2e1 are refused although they are the same number. Keys are case-sensitive
    // and digits must be ASCII. For compatibilityMode the empty values false, 0, "", [] and null
    // switch it off, but the non-empty texts "false" and "0" do not.
    const Case cases[] = {
        {"", MountOptions{}},
        {"not json", MountOptions{}},
        {"[1,2]", MountOptions{}},
        {R"({"cacheSize":"20g"})", with([](MountOptions& o) { o.cacheSize = "20g"; })},
        {R"({"cacheSize":" 20G "})", with([](MountOptions& o) { o.cacheSize = "20G"; })},
        {R"({"cacheSize":"1.5G"})", MountOptions{}},
        {R"({"cacheSize":"20GB"})", MountOptions{}},
        {R"({"cacheSize":""})", MountOptions{}},
        {R"({"cacheSize":20})", with([](MountOptions& o) { o.cacheSize = "20"; })},
        {R"({"cacheSize":0})", MountOptions{}},
        {R"({"cacheSize":-5})", MountOptions{}},
        {R"({"cacheSize":20.0})", MountOptions{}},
        {R"({"cacheSize":2e1})", MountOptions{}},
        {R"({"cacheSize":true})", MountOptions{}},
        {R"({"CacheSize":"99G"})", MountOptions{}},
        {R"({"cacheSize":"٣G"})", MountOptions{}},
        {R"({"dirCacheTime":"90","pollInterval":"1h","writeBack":"5S","cacheMaxAge":"2w"})", with([](MountOptions& o) {
             // The unit letter is optional and may be upper case. The text is kept as given, so
             // "5S" is not turned into "5s" and "90" gets no unit added.
             o.dirCacheTime = "90";
             o.pollInterval = "1h";
             o.writeBack = "5S";
             o.cacheMaxAge = "2w";
         })},
        {R"({"compatibilityMode":false})", with([](MountOptions& o) { o.compatibilityMode = false; })},
        {R"({"compatibilityMode":"false"})", MountOptions{}},
        {R"({"compatibilityMode":0})", with([](MountOptions& o) { o.compatibilityMode = false; })},
        {R"({"compatibilityMode":""})", with([](MountOptions& o) { o.compatibilityMode = false; })},
        {R"({"compatibilityMode":[]})", with([](MountOptions& o) { o.compatibilityMode = false; })},
        {R"({"compatibilityMode":null})", with([](MountOptions& o) { o.compatibilityMode = false; })},
        {R"({"compatibilityMode":"0"})", MountOptions{}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(parse_mount_options(c.json) == c.expected) << c.json;
}

TEST(RemotePaths, ReferencesParentsAndJoins)
{
    // Outer spaces are trimmed first and leading slashes after that, so "  /  " ends as the bare
    // remote. Slashes inside or at the end are kept. With "r:" in front, a path such as "-rf"
    // cannot be taken for an option, and the colon in "other:evil" does not select another remote.
    const std::pair<QString, QString> refs[] = {
        {"", "r:"},
        {QString(), "r:"},
        {"/", "r:"},
        {"  /  ", "r:"},
        {"//", "r:"},
        {"/Documents", "r:Documents"},
        {"Documents/Reports/", "r:Documents/Reports/"},
        {"//Photos//2024", "r:Photos//2024"},
        {" /a b.txt ", "r:a b.txt"},
        {"/-rf", "r:-rf"},
        {"/other:evil", "r:other:evil"},
    };
    for (const auto& [path, ref] : refs)
        EXPECT_EQ(remote_reference("r", path), ref) << path.toStdString();

    struct PL {
        QString path, parent, leaf;
    };
    // The parent of a top-level item is written "/", while deeper parents carry no leading slash:
    // "/a/b/c/" gives "a/b" and "c". Repeated slashes vanish where the path is cut, as in "a//b",
    // but stay inside the parent, as in "Docs//2024".
    const PL pls[] = {{"", "/", ""},
                      {"/", "/", ""},
                      {"report.pdf", "/", "report.pdf"},
                      {"/Docs/report.pdf", "Docs", "report.pdf"},
                      {"/Docs/2024/", "Docs", "2024"},
                      {"/a/b/c/", "a/b", "c"},
                      {"a//b", "a", "b"},
                      {"Docs//2024/a.txt", "Docs//2024", "a.txt"}};
    for (const PL& c : pls)
        EXPECT_EQ(parent_and_leaf(c.path), std::make_pair(c.parent, c.leaf)) << c.path.toStdString();

    struct J {
        QString base, child, out;
    };
    // Slashes are stripped around the joint and at the front of the base, then one is put between
    // the parts: "a//" and "//b" make "a/b". If either part is empty no slash is added, so a file
    // in the root stays "a.txt". A double slash inside the child is left alone.
    const J joins[] = {{"/Backup/", "/notes/a.txt", "Backup/notes/a.txt"},
                       {"Backup/2024", "sub/x.txt", "Backup/2024/sub/x.txt"},
                       {"", "a.txt", "a.txt"},
                       {"Backup", "", "Backup"},
                       {"/", "", ""},
                       {"a//", "//b", "a/b"},
                       {"a", "b//c", "a/b//c"}};
    for (const J& c : joins)
        EXPECT_EQ(join_remote_path(c.base, c.child), c.out);

    // The backslash has to be escaped along with the wildcards. Left bare, the one in the file
    // name would act as an escape for the character after it, and the filter would match another
    // name.
    EXPECT_EQ(glob_escape("a*b?[c]{d}\\e.txt"), "a\\*b\\?\\[c\\]\\{d\\}\\\\e.txt");
}

TEST(ShellQuote, QuotesOnlyWhatNeedsIt)
{
    EXPECT_EQ(shell_quote("--vfs-cache-mode"), "--vfs-cache-mode");
    EXPECT_EQ(shell_quote("corvane_sync_a@b:x/y,z=1%+"), "corvane_sync_a@b:x/y,z=1%+");
    // An empty argument must become a visible pair of quotes, or the shell would see no argument
    // at all and the following ones would move up a place.
    EXPECT_EQ(shell_quote(""), "''");
    EXPECT_EQ(shell_quote("a b"), "'a b'");
    // A single quote cannot be escaped inside single quotes. The quoted part is therefore closed,
    // the quote is written inside double quotes, and a new quoted part is opened: 'it' then "'"
    // then 's'.
    EXPECT_EQ(shell_quote("it's"), "'it'\"'\"'s'");
}

TEST(UserNames, RemoteSectionNamesRcloneTakes)
{
    using crv::rclone::remote_section_name;
    // Names rclone takes as they are keep the form earlier versions wrote.
    for (const char* plain : {"alice", "a.b", "a-b", "a_b", "a b", "A1"})
        EXPECT_EQ(remote_section_name("corvane_sync_", plain), QString("corvane_sync_") + plain);
    EXPECT_EQ(remote_section_name("corvane_sync_", ""), "corvane_sync_") << "no account yet: the bare prefix";
    // Others: replaced characters and a digest of the exact name, the same on every run.
    EXPECT_EQ(remote_section_name("corvane_sync_", "ann@example.com"), "corvane_sync_ann_example.com_71d4f55f72");
    // Both the + and the @ turn into underscores, while the dot stays. The expected digests are
    // written out in full because a section name that changed between builds would no longer find
    // the section already stored in a user's configuration.
    EXPECT_EQ(remote_section_name("corvane_crypt_", "a+b@example.org"), "corvane_crypt_a_b_example.org_40b51e6c2d");
    // Spaces are allowed between words but not at either end, which is why " a" and "a " are among
    // the names that must be rewritten.
    static const QRegularExpression rclone_rule(QStringLiteral("^[A-Za-z0-9_.-]+( +[A-Za-z0-9_.-]+)*$"));
    QStringList seen;
    for (const char* name : {"a+b@x.org", "a@b@x.org", "a_b_x.org", "a_b@x.org", "ä", "ö", " a", "a ", "a]b", "a:b"}) {
        const QString section = remote_section_name("corvane_sync_", QString::fromUtf8(name));
        EXPECT_TRUE(rclone_rule.match(section).hasMatch()) << section.toStdString();
        EXPECT_FALSE(seen.contains(section)) << name;
        seen << section;
    }
    // The function returns the text of a problem, so an empty result means that the name can be
    // used.
    EXPECT_TRUE(crv::rclone::config_user_name_problem("ann@example.com").isEmpty());
    EXPECT_FALSE(crv::rclone::config_user_name_problem("").isEmpty());
    EXPECT_FALSE(crv::rclone::config_user_name_problem("a\nb").isEmpty());
}

TEST(PreviewKind, ByExtension)
{
    // The last extension decides and its case does not matter, so "archive.tar.gz" is judged by
    // gz. Leading dots start no extension: ".profile" and "..txt" fall back to document, whereas
    // "a..txt" has a real name in front and is text. A bare dot at the end gives an empty
    // extension, hence document again.
    const std::pair<const char*, const char*> cases[] = {
        {"Song.MP3", "audio"},  {"report", "document"},  {".profile", "document"}, {"archive.tar.gz", "document"},
        {"index.html", "text"}, {"photo.HEIC", "image"}, {"clip.webm", "video"},   {"name.", "document"},
        {"..txt", "document"},  {"a..txt", "text"},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(preview_kind(name), kind) << name;
}

TEST(Listing, RowsAreFilteredDedupedAndOrdered)
{
    const QString out = R"([
        {"Path":"b","Name":"b","IsDir":true,"Size":-1},
        {"Path":"Report.pdf","Name":"Report.pdf","IsDir":false,"Size":9007199254740993},
        {"Path":"report.pdf","Name":"report.pdf","IsDir":false,"Size":1},
        {"Path":"a","Name":"a","IsDir":true},
        {"Path":"A","Name":"A","IsDir":false},
        {"Path":"tab\there","Name":"tab\there","IsDir":false},
        {"Path":"del\u007f","Name":"del\u007f","IsDir":false},
        {"Path":"fromPath","Name":"","IsDir":false},
        {"Path":"","Name":"","IsDir":false},
        {"Path":"Äpfel","Name":"Äpfel","IsDir":false},
        "junk"
    ])";
    const QJsonArray rows = QJsonDocument::fromJson(process_listing(out, "/Docs/")->toUtf8()).array();
    QStringList names, full;
    for (const auto& r : rows) {
        names << r.toObject()["Name"].toString();
        full << r.toObject()["FullPath"].toString();
    }
    // Folders come first, then files, sorted without regard to case. Of Report.pdf and report.pdf
    // the first listed wins, yet folder "a" and file "A" both stay. The tab name, the row with
    // neither name nor path and the bare string are dropped. DEL is kept, and an empty Name is
    // filled in from Path.
    EXPECT_EQ(names, (QStringList{"a", "b", "A", "del\x7f", "fromPath", "Report.pdf", "Äpfel"}));
    EXPECT_EQ(full.first(), "Docs/a");
    EXPECT_EQ(rows[4].toObject()["Path"].toString(), "fromPath");
    // Sizes pass through untouched, beyond double precision too.
    EXPECT_TRUE(process_listing(out, "/")->contains("9007199254740993"));
    // Garbled or cut-off output is no listing at all; empty output is an empty folder.
    for (const char* bad : {"not json", R"([{"Name":"a","IsDir":false},{"Na)", "{}", "12"})
        EXPECT_FALSE(process_listing(bad, "/")) << bad;
    EXPECT_EQ(process_listing("", "/"), "[]");
    // A row without IsDir is still accepted, and in the root folder the full path gets no leading
    // slash.
    const QJsonArray top =
        QJsonDocument::fromJson(process_listing(R"([{"Name":"x","Path":"x"}])", "/")->toUtf8()).array();
    EXPECT_EQ(top[0].toObject()["FullPath"].toString(), "x");
}

// Without a runtime folder the private folders are made in the shared temp folder (0700,
// named after the process), one per name, and go with what they hold when the process ends.
// The child is this test binary again, run for this test alone.
// The sync runs' reader of `rclone lsjson --recursive`: a row it cannot use is left
// out and named, a layout it cannot read is no listing at all.
TEST(TreeListing, RowsLineByLineOrWhole)
{
    struct Case {
        const char* name;
        QByteArray text;
        // What read_listing returns: true if the text was a complete array. Rows read before a
        // break stay in the tree even when it is false, so a caller has to look at the result
        // before using the tree.
        bool whole;
        std::map<QString, qint64> sizes;
        // Paths of rows left out because their size or path cannot be used. A skipped .DS_Store is
        // in neither the tree nor this list.
        QStringList unreadable;
    };
    // Sizes must be whole, not negative and within range: 5.0 counts as 5, but 1.5, "3" and -1 are
    // refused, and 2^53 is still taken. One bad size costs its own row and leaves the listing
    // whole. Outer slashes of a path are removed, while ".." parts and backslashes make the row
    // unreadable. The last case nests 100 arrays to check that depth ends in a refusal.
    const Case cases[] = {
        {"rows one a line",
         "[\n{\"Path\":\"a.txt\",\"Size\":3,\"ModTime\":\"2024-05-01T10:00:00Z\"},\n{\"Path\":\"d/b\",\"Size\":0}\n]\n",
         true,
         {{"a.txt", 3}, {"d/b", 0}},
         {}},
        {"whole on one line", R"([{"Name":"n","Size":5.0},{"Path":"/x/","Size":1}])", true, {{"n", 5}, {"x", 1}}, {}},
        {"sizes no file has",
         "[\n{\"Path\":\"neg\",\"Size\":-1},\n{\"Path\":\"half\",\"Size\":1.5},\n{\"Path\":\"text\",\"Size\":\"3\"},\n"
         "{\"Path\":\"huge\",\"Size\":18446744073709551615},\n{\"Path\":\"big\",\"Size\":9007199254740992}\n]",
         true,
         {{"big", 9007199254740992}},
         {"neg", "half", "text", "huge"}},
        {"paths that leave the folder",
         "[\n{\"Path\":\"a/../../"
         "b\",\"Size\":1},\n{\"Path\":\"c\\\\d\",\"Size\":1},\n{\"Path\":\".DS_Store\",\"Size\":1}\n]",
         true,
         {},
         {"a/../../b", "c\\d"}},
        {"a broken row", "[\n{\"Path\":\"a\",\"Size\":1},\n{\"Path\":\n]\n", false, {{"a", 1}}, {}},
        {"cut off", "[\n{\"Path\":\"a\",\"Size\":1},\n", false, {{"a", 1}}, {}},
        {"text after the end", "[\n]\nmore\n", false, {}, {}},
        {"no listing", "", false, {}, {}},
        {"an object", R"({"Path":"a","Size":1})", false, {}, {}},
        {"nested past any listing", QByteArray(100, '[') + QByteArray(100, ']'), false, {}, {}},
    };
    for (const Case& c : cases) {
        FileTree tree;
        QStringList unreadable;
        EXPECT_EQ(read_listing(c.text, tree, &unreadable), c.whole) << c.name;
        std::map<QString, qint64> sizes;
        for (const auto& [path, item] : tree)
            sizes[path] = item.size;
        EXPECT_EQ(sizes, c.sizes) << c.name;
        EXPECT_EQ(unreadable, c.unreadable) << c.name;
    }
}

TEST(TreeListing, TimesAndFingerprintsOfARow)
{
    FileTree tree;
    // Row a has a fraction of a second and an upper-case MD5, which comes back in lower case. Row
    // b gives its time as a plain number and an MD5 of the wrong length, which is treated as none.
    // Row c has a time of the wrong type, which reads as 0. The null pointer shows that the list
    // of unreadable rows is optional.
    ASSERT_TRUE(read_listing("[\n{\"Path\":\"a\",\"Size\":2,\"ModTime\":\"2024-05-01T10:00:00.5Z\",\"Hashes\":{\"md5\":"
                             "\"0CC175B9C0F1B6A831C399E269772661\"}},\n{\"Path\":\"b\",\"Size\":2,\"ModTime\":7,"
                             "\"Hashes\":{\"md5\":\"short\"}},\n{\"Path\":\"c\",\"Size\":2,\"ModTime\":true}\n]",
                             tree, nullptr));
    EXPECT_DOUBLE_EQ(tree.at("a").mtime, 1714557600.5);
    EXPECT_EQ(tree.at("a").hash.hex(), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_DOUBLE_EQ(tree.at("b").mtime, 7.0);
    EXPECT_TRUE(tree.at("b").hash.empty());
    EXPECT_DOUBLE_EQ(tree.at("c").mtime, 0.0);

    // There are three answers: yes, no and unknown. A missing or wrongly typed Precision must not
    // be read as no, so it gives nullopt.
    EXPECT_EQ(keeps_times_of_features(R"({"Precision": 1000000000})"), true);
    EXPECT_EQ(keeps_times_of_features(R"({"Precision": 3153600000000000000})"), false);
    EXPECT_EQ(keeps_times_of_features(R"({"Precision": "1s"})"), std::nullopt);
    EXPECT_EQ(keeps_times_of_features("[1]"), std::nullopt);

    // Joins two listings. The first leads from the plain path to the encrypted one, the second
    // from the encrypted path to its MD5, so Docs/a.txt reaches its fingerprint by way of q1/z9.
    // The result is keyed by the plain path. A listing that cannot be read gives no map at all
    // instead of a partial one.
    const auto md5 =
        stored_fingerprints("[\n{\"Path\":\"Docs/a.txt\",\"EncryptedPath\":\"q1/z9\"}\n]",
                            "[\n{\"Path\":\"q1/z9\",\"Hashes\":{\"md5\":\"0CC175B9C0F1B6A831C399E269772661\"}}\n]");
    ASSERT_TRUE(md5.has_value());
    EXPECT_EQ(md5->value("Docs/a.txt"), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_FALSE(stored_fingerprints("[\n{\"Path\":\n]", "[\n]").has_value());
}

// A row as rclone prints it is read straight from its text; every row that way must read as
// the JSON reader reads it, and whatever that way cannot vouch for is left to the JSON reader.
TEST(TreeListing, PlainRowsReadAsTheJsonReaderReadsThem)
{
    const QByteArray md5 = "\"Hashes\":{\"md5\":\"0cc175b9c0f1b6a831c399e269772661\"}";
    // The two flags make three outcomes: read by both readers, left to the JSON reader, or no row
    // for either. Sizes show the borders: 9007199254740992 is read directly, one more goes to the
    // JSON reader, and 01 is not JSON. With Path given twice the later value counts, so that row
    // is handed over too and gives "b".
    const struct {
        const char* name;
        QByteArray line;
        bool plain;  // read straight from the text
        bool row;    // a row at all
        QString path;
    } cases[] = {
        {"as rclone prints it",
         R"({"Path":"d/a.txt","Name":"a.txt","Size":20,"ModTime":"2024-05-01T10:00:00.000000000Z","IsDir":false,)" +
             md5 + "}",
         true, true, "d/a.txt"},
        {"escapes of the JSON writer", R"({"Path":"Tom \u0026 \"Jerry\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","Size":1})",
         true, true, QString::fromUtf8("Tom & \"Jerry\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80")},
        {"UTF-8 as it is", "{\"Path\":\"caf\xc3\xa9/\xe2\x82\xac\xf0\x9f\x98\x80\",\"Size\":1}", true, true,
         QString::fromUtf8("caf\xc3\xa9/\xe2\x82\xac\xf0\x9f\x98\x80")},
        {"a name where no path is listed", R"({"Name":"n.txt","Size":1,"Hashes":{}})", true, true, "n.txt"},
        {"an empty path and a name", R"({"Path":"","Name":"n.txt","Size":1})", true, true, "n.txt"},
        {"fingerprints of other kinds",
         R"({"Path":"a","Size":0,"Hashes":{"sha1":"x","md5":"0CC175B9C0F1B6A831C399E269772661"}})", true, true, "a"},
        {"members no run reads",
         R"({"Path":"a","Size":1,"ID":"x","IsBucket":true,"Tier":null,"MimeType":"text/plain"})", true, true, "a"},
        {"no members", "{}", true, true, ""},
        {"no size", R"({"Path":"a"})", true, true, "a"},
        {"a size JSON does not spell", R"({"Path":"a","Size":01})", false, false, ""},
        {"a size with a fraction", R"({"Path":"a","Size":1.0})", false, true, "a"},
        {"a size with an exponent", R"({"Path":"a","Size":1e2})", false, true, "a"},
        {"a negative size", R"({"Path":"a","Size":-1})", false, true, "a"},
        {"a size of 16 digits", R"({"Path":"a","Size":9007199254740992})", true, true, "a"},
        {"a size past 2^53", R"({"Path":"a","Size":9007199254740993})", false, true, "a"},
        {"a size of 17 digits", R"({"Path":"a","Size":10000000000000000})", false, true, "a"},
        {"a size as a text", R"({"Path":"a","Size":"3"})", false, true, "a"},
        {"a time as a number", R"({"Path":"a","Size":1,"ModTime":7})", false, true, "a"},
        {"fingerprints that are no map", R"({"Path":"a","Size":1,"Hashes":null})", false, true, "a"},
        {"a later member of a name", R"({"Path":"a","Path":"b","Size":1})", false, true, "b"},
        {"two MD5s", R"({"Path":"a","Size":1,"Hashes":{"md5":"x","md5":"y"}})", false, true, "a"},
        {"a map no run reads", R"({"Path":"a","Size":1,"Metadata":{"k":"v"}})", false, true, "a"},
        {"a space between the parts", R"({"Path": "a","Size":1})", false, true, "a"},
        {"a key with an escape", R"({"P\u0061th":"a","Size":1})", false, true, "a"},
        {"bytes that are no UTF-8", "{\"Path\":\"\xc0\x80\",\"Size\":1}", false, false, ""},
        {"a surrogate in UTF-8", "{\"Path\":\"\xed\xa0\x80\",\"Size\":1}", false, false, ""},
        {"past U+10FFFF", "{\"Path\":\"\xf4\x90\x80\x80\",\"Size\":1}", false, false, ""},
        {"a lone surrogate escape", R"({"Path":"\ud83d","Size":1})", false, false, ""},
        {"a control character", "{\"Path\":\"a\x01\",\"Size\":1}", false, false, ""},
        {"an unknown escape", R"({"Path":"\q","Size":1})", false, false, ""},
        {"cut off", R"({"Path":"a","Size":1)", false, false, ""},
        {"text after the row", R"({"Path":"a","Size":1}x)", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view line(c.line.constData(), static_cast<std::size_t>(c.line.size()));
        const std::optional<ListedRow> plain = plain_listed_row(line), row = listed_row(line);
        EXPECT_EQ(plain.has_value(), c.plain);
        ASSERT_EQ(row.has_value(), c.row);
        // Agreement is checked on the whole row, so a case also covers fields that the table does
        // not spell out, such as the time and the fingerprint.
        if (plain) {
            EXPECT_TRUE(*plain == *row);
        }
        if (row) {
            EXPECT_EQ(row->path, c.path);
        }
    }
    const std::optional<ListedRow> first = plain_listed_row(cases[0].line.toStdString());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size, 20);
    EXPECT_DOUBLE_EQ(first->mtime, 1714557600.0);
    EXPECT_EQ(first->hash.hex(), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(PrivateTempFolder, SharedTempFoldersGoWithTheProcess)
{
    // The test plays two parts. With the variable set it is the child, which makes the folders,
    // reports them and exits. Without it, it is the parent, which starts the child and looks at
    // what is left.
    if (qEnvironmentVariableIsSet("CRV_PRIVATE_FOLDER_CHILD")) {
        for (const char* name : {"CorvaneSyncTwoWay", "CorvaneSyncPreview"}) {
            const QString folder = private_temp_folder(QString::fromLatin1(name));
            // A second request for the same name must give the folder already made, not a new one.
            ASSERT_EQ(folder, private_temp_folder(QString::fromLatin1(name)));
            EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QString::fromLatin1(name) + "-" +
                                                                QString::number(::getpid()) + "-"));
            EXPECT_EQ(QFileInfo(folder).absolutePath(), QDir::tempPath());
            EXPECT_EQ(QFile::permissions(folder) & 0x0077, 0);  // nothing for group or others
            // A file is put inside because removing an empty folder would prove too little: the
            // clean-up has to take the contents along.
            QFile inside(folder + "/listing.json");
            ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
            inside.write("[]");
            // The parent finds the folders by the "made " at the start of a line, so this text and
            // the parent's filter must change together.
            std::printf("made %s\n", QFile::encodeName(folder).constData());
        }
        return;
    }
    // readlink writes no terminating zero. The zeroed buffer and the size reduced by one leave
    // room for it.
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // Removing XDG_RUNTIME_DIR is what sends the folders to the shared temp folder. The filter
    // keeps the child to this one test, and the variable stops it from starting a child of its
    // own.
    const std::string command = "env -u XDG_RUNTIME_DIR CRV_PRIVATE_FOLDER_CHILD=1 '" + std::string(exe) +
                                "' --gtest_filter=PrivateTempFolder.SharedTempFoldersGoWithTheProcess 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string out;
    char buf[4096];
    // Reads to the end before closing the pipe, so the child can finish writing. Its output is
    // then shown if it failed.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, child)) > 0;)
        out.append(buf, n);
    ASSERT_EQ(::pclose(child), 0) << out;
    QStringList made;
    for (const QString& line : QString::fromStdString(out).split('\n'))
        if (line.startsWith("made "))
            made << line.mid(5);
    // Without this count an empty list would pass the loop below, and the test would succeed
    // without having looked at a folder.
    ASSERT_EQ(made.size(), 2) << out;
    for (const QString& folder : made)
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
}

TEST(RemoteFeatures, TheSectionsOfARemoteFollowWhatItStandsOn)
{
    // The wanted section comes first, followed by the one named before the colon in its remote
    // line. Lines are trimmed at both ends but keep their inner spaces, and comments and blank
    // lines are left out. The name must match in full, so corvane_sync_ann does not bring in
    // corvane_sync_ann2. Two loops and a remote with no section check that the walk ends and adds
    // no section twice.
    const QByteArray config = "[corvane_sync_ann]\ntype = corvanesync\nuser = ann\n\n"
                              "# the Vault\n[corvane_crypt_ann]\ntype = crypt\n  remote =  corvane_sync_ann:Vault \n\n"
                              "[corvane_sync_ann2]\ntype = corvanesync\n\n"
                              "[loop_a]\ntype = alias\nremote = loop_b:x\n[loop_b]\ntype = alias\nremote = loop_a:\n"
                              "[self]\nremote = self:\n[gone]\nremote = nowhere:x\n";
    const struct {
        const char* name;
        QByteArray sections;
    } cases[] = {
        {"corvane_sync_ann", "[corvane_sync_ann]\ntype = corvanesync\nuser = ann\n"},
        {"corvane_crypt_ann", "[corvane_crypt_ann]\ntype = crypt\nremote =  corvane_sync_ann:Vault\n"
                              "[corvane_sync_ann]\ntype = corvanesync\nuser = ann\n"},
        {"corvane_sync_ann2", "[corvane_sync_ann2]\ntype = corvanesync\n"},
        {"loop_a", "[loop_a]\ntype = alias\nremote = loop_b:x\n[loop_b]\ntype = alias\nremote = loop_a:\n"},
        {"self", "[self]\nremote = self:\n"},
        {"gone", "[gone]\nremote = nowhere:x\n"},
        {"missing", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteFeatures::sections_of(config, c.name), c.sections) << c.name;
}

// A kept answer holds only while the remote's sections, rclone's environment
// settings and the program stay as they were when it was learnt.
TEST(RemoteFeatures, AnAnswerIsKeptUntilWhatMakesTheRemoteChanges)
{
    QTemporaryDir tmp;
    const QString conf = tmp.filePath("rclone.conf"), exe = tmp.filePath("rclone");
    // An ASSERT in here leaves just the lambda, not the test, so a failed write is reported and
    // the step still goes on.
    auto put = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    const QByteArray sync = "[s]\ntype = corvanesync\nuser = ann\n";
    const QByteArray crypt = "[c]\ntype = crypt\nremote = s:Vault\n";
    const QByteArray other = "[o]\ntype = local\n";
    put(exe, "program 1");
    // A step makes one change and then asks about spec. An empty kept means that the answer was
    // forgotten and rclone would have to be asked again. Changing section s is checked through
    // c:Docs, because the crypt remote stands on s and must lose its answer with it.
    const struct {
        const char* what;
        std::function<void()> change;
        const char* spec;
        std::optional<bool> kept;
    } steps[] = {
        {"learnt", [] {}, "s:Docs", true},
        {"another folder of the remote is asked of rclone", [] {}, "s:Other", std::nullopt},
        {"another remote's section changes", [&] { put(conf, sync + crypt + other + "x = 1\n"); }, "s:Docs", true},
        {"a section the remote stands on changes", [&] { put(conf, sync + "pass = new\n" + crypt + other); }, "c:Docs",
         std::nullopt},
        {"its own section changes", [&] { put(conf, "[s]\ntype = other\n" + crypt + other); }, "s:Docs", std::nullopt},
        {"rclone is replaced", [&] { put(exe, "program 2, longer"); }, "s:Docs", std::nullopt},
        {"an rclone setting is in the environment", [] { qputenv("RCLONE_CONFIG_S_TYPE", "local"); }, "s:Docs",
         std::nullopt},
        {"the configuration cannot be read", [&] { QFile::remove(conf); }, "s:Docs", std::nullopt},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // Files and environment are put back before each step and the answers are learnt anew, so
        // a step sees its own change and nothing from the step before.
        put(conf, sync + crypt + other);
        put(exe, "program 1");
        qunsetenv("RCLONE_CONFIG_S_TYPE");
        RemoteFeatures features(exe);
        features.remember(conf, "s:Docs", true);
        features.remember(conf, "c:Docs", false);
        s.change();
        EXPECT_EQ(features.keeps_times(conf, s.spec), s.kept);
    }
    // Takes the variable out of the process for the tests that follow, even if the step that sets
    // it is moved to the end of the table.
    qunsetenv("RCLONE_CONFIG_S_TYPE");
}

// Asked in path order, a path some tree holds takes the first such tree's text; any
// other gets a text of its own, never one it shares with what it was made from.
TEST(TreeListing, PathTextsComeFromTheTreesThatHoldThem)
{
    FileTree first, second;
    for (const char* rel : {"a", "b/c", "b/d", "e", "z"})
        first[QString::fromLatin1(rel)] = make_tree_item(1, 1.0);
    for (const char* rel : {"b/d", "c", "y", "zz"})
        second[QString::fromLatin1(rel)] = make_tree_item(1, 1.0);
    // Paths made apart, as each side and the baseline make their own.
    QStringList asked;
    for (const char* rel : {"0", "a", "b", "b/d", "c", "e", "y", "z", "zz", "zzz"})
        asked << QString::fromLatin1(rel);
    // The order of the trees matters: "b/d" is in both, and its text must come from the first. "b"
    // is in neither, although "b/c" starts with it, so it gets a text of its own.
    PathTexts texts({&first, &second});
    QStringList from_first, from_second, own;
    for (const QString& rel : std::as_const(asked)) {
        const QString text = texts.text_of(rel);
        EXPECT_EQ(text, rel);
        EXPECT_FALSE(text.isSharedWith(rel)) << rel.toStdString();
        // Equal strings can sit in separate buffers, so comparing them would not show where a text
        // came from. isSharedWith tells whether the returned string uses the same buffer as the
        // tree's key.
        if (const auto f = first.find(rel); f != first.end() && text.isSharedWith(f->first))
            from_first << rel;
        else if (const auto s = second.find(rel); s != second.end() && text.isSharedWith(s->first))
            from_second << rel;
        else
            own << rel;
    }
    EXPECT_EQ(from_first, (QStringList{"a", "b/d", "e", "z"}));
    EXPECT_EQ(from_second, (QStringList{"c", "y", "zz"}));
    EXPECT_EQ(own, (QStringList{"0", "b", "zzz"}));
}
