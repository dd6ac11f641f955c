#include "base/file_utils.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using crvtest::read_bytes;
using crvtest::write_bytes;

TEST(Shred, RefusesWhatIsNotARegularFile)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    EXPECT_FALSE(crv::shred_file(base + "/missing"));
    EXPECT_FALSE(crv::shred_file(base));
    EXPECT_TRUE(fs::is_directory(base));

    // A link is not followed: the target keeps its content and the link stays.
    write_bytes(base + "/target", "keep me");
    fs::create_symlink(base + "/target", base + "/link");
    EXPECT_FALSE(crv::shred_file(base + "/link"));
    EXPECT_EQ(read_bytes(base + "/target"), "keep me");
    EXPECT_TRUE(fs::is_symlink(base + "/link"));
}

TEST(Shred, OverwritesInPlaceKeepingTheLengthThenRemoves)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    // 2.5 chunks; a second hard link shows what was written over the data.
    const size_t size = 2 * 4096 + 2048;
    const std::string original(size, 'A');
    write_bytes(base + "/secret", original);
    fs::create_hard_link(base + "/secret", base + "/witness");
    EXPECT_TRUE(crv::shred_file(base + "/secret", 3, 4096));
    EXPECT_FALSE(fs::exists(base + "/secret"));
    const std::string after = read_bytes(base + "/witness");
    ASSERT_EQ(after.size(), size);
    // Random bytes: no run of the old byte survives in any chunk.
    for (size_t at = 0; at < size; at += 2048)
        EXPECT_NE(after.substr(at, 64), original.substr(at, 64)) << "offset " << at;
}

TEST(Shred, EmptyFileAndZeroPassesAreRemovedWithoutWriting)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    write_bytes(base + "/empty", "");
    EXPECT_TRUE(crv::shred_file(base + "/empty"));
    EXPECT_FALSE(fs::exists(base + "/empty"));

    write_bytes(base + "/plain", "same bytes");
    fs::create_hard_link(base + "/plain", base + "/witness");
    EXPECT_TRUE(crv::shred_file(base + "/plain", 0));
    EXPECT_FALSE(fs::exists(base + "/plain"));
    EXPECT_EQ(read_bytes(base + "/witness"), "same bytes");

    // A chunk size of 0 is an error, caught and reported as false.
    write_bytes(base + "/odd", "x");
    EXPECT_FALSE(crv::shred_file(base + "/odd", 1, 0));
    EXPECT_TRUE(fs::exists(base + "/odd"));
}

TEST(Scrambler, RoundTripsAndCyclesTheKey)
{
    const QString key = "abcdef";
    const QString texts[] = {"", "secret", "pässwörd ключ", QString::fromUcs4(U"x\U0001F600y\U0001F511z"),
                             "abcdefabcdefg"};
    for (const QString& t : texts) {
        const QString once = crv::xor_encdec(t, key);
        EXPECT_EQ(once.toUcs4().size(), t.toUcs4().size());
        EXPECT_EQ(crv::xor_encdec(once, key), t);
    }
    // The seventh character meets the key's first one again; equal characters give U+0000.
    const QList<uint> out = crv::xor_encdec("abcdefa", key).toUcs4();
    ASSERT_EQ(out.size(), 7);
    for (uint c : out)
        EXPECT_EQ(c, 0u);
    // Characters outside the BMP count as one position each.
    const QList<uint> astral = crv::xor_encdec(QString::fromUcs4(U"\U0001F600b"), key).toUcs4();
    ASSERT_EQ(astral.size(), 2);
    EXPECT_EQ(astral[0], 0x1F600u ^ 'a');
    EXPECT_EQ(astral[1], 0u);

    EXPECT_EQ(crv::default_scramble_key().size(), 6);
    EXPECT_EQ(crv::xor_encdec(crv::xor_encdec("pw")), "pw");
    EXPECT_THROW(crv::xor_encdec("text", ""), std::invalid_argument);
    EXPECT_EQ(crv::xor_encdec("", ""), "");
}
