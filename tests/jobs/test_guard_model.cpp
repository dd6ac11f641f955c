#include "app/platform.h"
#include "jobs/sleepguard.h"
#include "jobs/synctablemodel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace crv::jobs;

namespace {

struct FakeInhibitor {
    FakeInhibitor()
    {
        auto& h = crv::platform::hooks();
        h.keep_awake_start = [this]() -> qint64 {
            if (fail_start)
                throw std::runtime_error("no inhibitor");
            ++started;
            return missing ? 0 : next_pid++;
        };
        h.keep_awake_stop = [this](qint64 pid) { stopped.push_back(pid); };
    }
    ~FakeInhibitor() { crv::platform::reset_hooks(); }
    int started = 0;
    qint64 next_pid = 4242;
    bool missing = false;
    bool fail_start = false;
    std::vector<qint64> stopped;
};

}  // namespace

TEST(SleepGuard, CountsHoldsAndRunsOneInhibitor)
{
    FakeInhibitor f;
    SleepGuard g;
    g.release();  // nothing taken: nothing happens
    EXPECT_EQ(g.count(), 0);
    EXPECT_TRUE(f.stopped.empty());

    g.acquire();
    g.acquire();
    EXPECT_EQ(f.started, 1);
    EXPECT_EQ(g.process(), 4242);
    g.release();
    EXPECT_TRUE(f.stopped.empty());
    EXPECT_TRUE(g.active());
    g.release();
    EXPECT_EQ(f.stopped, std::vector<qint64>{4242});
    EXPECT_FALSE(g.active());
    EXPECT_EQ(g.process(), 0);

    g.acquire();  // a new hold starts a new inhibitor
    EXPECT_EQ(g.process(), 4243);
    g.release_all();
    EXPECT_EQ(g.count(), 0);
    EXPECT_EQ(f.stopped.back(), 4243);
    g.release_all();  // with nothing held it stops nothing
    EXPECT_EQ(f.stopped.size(), 2u);
}

TEST(SleepGuard, MissingOrFailingInhibitorStillCountsTheHold)
{
    FakeInhibitor f;
    for (bool fail : {false, true}) {
        f.missing = !fail;
        f.fail_start = fail;
        SleepGuard g;
        g.acquire();
        EXPECT_TRUE(g.active());
        EXPECT_EQ(g.process(), 0);
        g.release();
        EXPECT_FALSE(g.active());
        EXPECT_TRUE(f.stopped.empty());
    }
}

TEST(SyncTableModel, RowsHeadersAndResets)
{
    SyncTableModel m;
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_EQ(m.columnCount(), 4);
    const QVariantList rows = {QVariantMap{
        {"localFolder", "/a"}, {"remoteFolder", "r"}, {"syncType", "Two-Way Sync"}, {"running", "running"}}};
    m.add_data(rows);
    m.add_data(rows);
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.data(m.index(0, 2)).toString(), "Two-Way Sync");
    EXPECT_FALSE(m.data(m.index(0, 2), Qt::EditRole).isValid());
    EXPECT_EQ(m.headerData(3, Qt::Horizontal).toString(), "running");
    EXPECT_FALSE(m.headerData(0, Qt::Vertical).isValid());

    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.update_index("other", 0, 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), m.index(0, 1));
    EXPECT_EQ(m.data(m.index(0, 1)).toString(), "r");
    m.refresh();
    EXPECT_EQ(m.rowCount(), 1);

    m.reset();
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_EQ(m.columnCount(), 4);
    m.add_data();
    EXPECT_EQ(resets.count(), 5);
    EXPECT_EQ(m.rowCount(), 0);
}
