// The service's row: what each entry's members become, and that the window's form of a row reads
// back as the same row (the window hands rows back after it changed them).
#include "base/service_row.h"

#include <gtest/gtest.h>

namespace {

using crv::RowJson;
using crv::ServiceRow;

// The folder, file and trash builders are each given a raw service entry, and the finished row is
// checked either directly or through window_row, which is the form the window reads.
TEST(ServiceRow, EntriesBecomeTheFieldsTheWindowReads)
{
    // Numbers come both bare and quoted here: fld_id, fld_vault and shared_with are text, while
    // public and fld_password are numbers. The same row must come out whichever form an entry
    // uses.
    const ServiceRow big = crv::folder_row_of(RowJson::parse(R"({"fld_id": "9007199254740993", "fld_token": "",
        "token": "t1", "fld_public": null, "public": 1, "fld_vault": "1", "fld_password": 0, "shared_with": "3"})"),
                                              "A", "Docs/A");
    // The id is 2^53 + 1, which a double cannot hold. A detour through floating point would give
    // 9007199254740992 and fail here.
    EXPECT_EQ(big.folder_id, 9007199254740993u);
    EXPECT_EQ(crv::window_row(big)["fld_id"], "9007199254740993") << "an id past 2^53 stays exact as text";
    EXPECT_EQ(big.folder_token, "t1") << "an empty fld_token gives way to token";
    EXPECT_EQ(big.shared, std::nullopt) << "null is not said, not no";
    EXPECT_EQ(big.listed_public, true) << "the folder's own public is kept beside fld_public";
    EXPECT_EQ(big.in_vault, true);
    EXPECT_EQ(big.password, "") << "a password of 0 is none, as the window's truth test reads it";
    EXPECT_EQ(big.shared_with, 3);

    // only_me uses its own member when the entry has one and otherwise follows public: a public of
    // "1" alone gives true for both flags, while public 1 with only_me 0 gives false and true. A
    // null public leaves both flags unset, but an absent one makes both false.
    const struct {
        const char* entry;
        crv::RowFlag only_me, listed_public;
        bool encrypted;
        std::int64_t size;
    } files[] = {
        {R"({"public": null})", std::nullopt, std::nullopt, false, 0},
        {R"({})", false, false, false, 0},
        {R"({"public": "1", "file_key": " none "})", true, true, false, 0},
        {R"({"public": 1, "only_me": 0})", false, true, false, 0},
        {R"({"only_me": 1, "file_key": "k", "size": 9007199254740991})", true, false, true, 9007199254740991},
    };
    for (const auto& f : files) {
        const ServiceRow r = crv::file_row_of(RowJson::parse(f.entry), "a", "a");
        EXPECT_EQ(r.only_me, f.only_me) << f.entry;
        EXPECT_EQ(r.listed_public, f.listed_public) << f.entry;
        // An entry counts as encrypted when a wrapped key is left. The file_key " none " must
        // therefore end as an empty key, despite its blanks.
        EXPECT_EQ(!r.wrapped_key.empty(), f.encrypted) << f.entry;
        EXPECT_EQ(r.size, f.size) << f.entry;
    }

    // A null name must become empty text, and the row must still show as trashed although its
    // deletion date is empty.
    const ServiceRow trashed = crv::trash_row_of(RowJson::parse(R"({"name": null, "type": "folder", "deleted": ""})"));
    EXPECT_TRUE(trashed.is_dir);
    EXPECT_EQ(crv::window_row(trashed)["Name"], "");
    EXPECT_EQ(crv::window_row(trashed)["Trashed"], true);
}

// The comparison is made between two window forms: a row is shown, read back and shown again. This
// needs no equality on ServiceRow and reports a difference as readable JSON.
TEST(ServiceRow, TheWindowsFormReadsBackAsTheSameRow)
{
    // The rows come from all three builders. The one with null members checks that an unset value
    // does not turn into false or 0 on the way through the window's form.
    const ServiceRow rows[] = {
        crv::folder_row_of(RowJson::parse(R"({"fld_id": 7, "fld_token": "tok", "fld_public": 1, "filedrop": 1,
            "fld_s3_bucket": 1, "fld_vault": 0, "fld_color": "#f00", "fld_busy": 2, "versions_enabled": "1",
            "link_expires_in": "3600", "password": "1", "thumbnail": "https://t/x"})"),
                           "F", "Docs/F"),
        crv::file_row_of(RowJson::parse(R"({"size": "12", "uploaded": "2024-05-01 10:00:00", "public": 0,
            "file_code": "c-1", "link": "https://l", "permalink": "p", "hash": "h", "file_password": "pw",
            "file_key": "wrapped", "file_public": "yes", "versions": 4, "version_no": 2, "link_expires_in": 0})"),
                         "a.txt", "Docs/a.txt"),
        crv::file_row_of(RowJson::parse(R"({"public": null, "link_expires_in": null})"), "b", "b"),
        crv::trash_row_of(RowJson::parse(R"({"name": "old", "path": "/x/old", "size": 3, "deleted": "2024-01-02",
            "file_code": "z", "fld_id": "5"})")),
    };
    for (const ServiceRow& r : rows) {
        const RowJson shown = crv::window_row(r);
        EXPECT_EQ(crv::window_row(crv::row_of_window(shown)), shown) << shown.dump();
    }
    // The input is a JSON array instead of an object. It must give a row with an empty name, and
    // an exception would fail the test.
    EXPECT_EQ(crv::row_of_window(RowJson::parse("[1]")).name, "") << "no row is no fault";
}

TEST(ServiceRow, TextsKeepTheirBytesAndCopiesStandAlone)
{
    // The explicit length of 3 keeps the zero byte, since a plain literal would end at it. The
    // last text is longer than 65535 bytes, so a length held in 16 bits would show up as a wrong
    // size.
    const std::string texts[] = {"", "a", std::string("a\0b", 3), "\xff\xfe not UTF-8", std::string(70000, 'x')};
    for (const std::string& t : texts) {
        ServiceRow r;
        r.link = t;
        EXPECT_EQ(r.link.size(), t.size());
        EXPECT_EQ(std::string(r.link), t);
        EXPECT_EQ(r.link.empty(), t.empty());
        ServiceRow copy = r;
        // The source changes after the copy was taken, so two rows sharing one buffer would be
        // caught by the next check.
        r.link = "changed";
        EXPECT_EQ(copy.link, t) << "a copy holds its own bytes";
        // The reference names copy itself, which makes the next line a self-assignment. An
        // assignment that dropped its old bytes before reading the new ones would lose the text
        // here.
        const ServiceRow& same = copy;
        copy = same;
        EXPECT_EQ(copy.link, t) << "a row given itself stays whole";
        ServiceRow moved = std::move(copy);
        EXPECT_EQ(moved.link, t);
        // copy was moved from two lines earlier. Assigning to it must work whatever state the move
        // left it in.
        copy = moved;
        EXPECT_EQ(copy.link, t) << "a moved-from row takes a value again";
    }
}

}  // namespace
