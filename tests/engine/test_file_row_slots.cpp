// The file page's row model: a page joins in one insertion, a changed row is read again.
#include "engine/file_row_slots.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using crv::engine::FileRowSlots;

// Checks the slots by the signals a view would get. Row numbers and revisions are followed through
// a reset to 3 rows, 1000 rows put in at 1 and 2 more at the end, 1005 in all.
TEST(FileRowSlots, PagesJoinInOneInsertionAndChangedRowsAreReadAgain)
{
    FileRowSlots model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy counted(&model, &FileRowSlots::countChanged);
    // Looked up by name, so the test does not depend on the role's number.
    const int rev = model.roleNames().key("rev");

    model.reset(3);
    model.add(1, 1000);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 1000);
    model.add(99999, 2);  // past the end: appended
    model.add(0, 0);      // nothing
    EXPECT_EQ(inserted.size(), 2);
    EXPECT_EQ(inserted[1][1].toInt(), 1003);
    EXPECT_EQ(model.count(), 1005);
    // One for the reset and one for each add that brought rows; the add of zero rows is silent.
    EXPECT_EQ(counted.size(), 3);

    model.bump(4);
    model.bump(4);
    model.bump(-1);
    // Valid rows are 0 to 1004, so this and -1 are ignored and send no dataChanged.
    model.bump(1005);
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(model.data(model.index(4), rev).toInt(), 2);
    EXPECT_EQ(model.data(model.index(5), rev).toInt(), 0);

    model.reset(2);
    EXPECT_EQ(model.count(), 2);
    EXPECT_EQ(model.data(model.index(0), rev).toInt(), 0) << "a reset starts every row afresh";
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
}

// Named slots follow their rows when folders join above the files; claims pass each key once.
TEST(FileRowSlots, NamedSlotsFindTheirRowsAndClaimsPassEachKeyOnce)
{
    FileRowSlots model;
    model.resetNamed({"B", "b.txt"});
    // Goes in at 1 and pushes b.txt from 1 to 2, so the stored positions behind it have to move
    // too.
    model.addNamed(1, {"A"});
    model.addNamed(model.count(), {"c.txt", "d.txt"});
    const QStringList order{"B", "A", "b.txt", "c.txt", "d.txt"};
    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ(model.indexOf(order[i]), i) << order[i].toStdString();
    EXPECT_EQ(model.indexOf("gone"), -1);
    model.clear();
    EXPECT_EQ(model.indexOf("B"), -1) << "a cleared model names nothing";

    // The result holds positions in the list passed in, not model rows: the second f:a at 2 is
    // left out. Claims need no rows, as the model is empty by now.
    EXPECT_EQ(model.claim({"f:a", "d:a", "f:a", "f:b"}), (QList<int>{0, 1, 3}));
    EXPECT_EQ(model.claim({"f:b", "f:c"}), (QList<int>{1}));
    model.forgetClaims();
    EXPECT_EQ(model.claim({"f:b"}), (QList<int>{0}));
}
