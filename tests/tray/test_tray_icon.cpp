#include "tray/animated_tray_icon.h"
#include "support/event_wait.h"
#include "support/qt_app.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>

namespace {
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        crvtest::process_events_a_while();
}
}  // namespace

TEST(TrayIcon, StartsStillWithTheLogo)
{
    test_app();
    AnimatedTrayIcon icon;
    EXPECT_EQ(icon.toolTip(), "CorvaneSync");
    EXPECT_FALSE(icon.icon().isNull());
    EXPECT_EQ(icon.movie()->state(), QMovie::NotRunning);
    EXPECT_EQ(icon.movie()->speed(), 20);
    EXPECT_EQ(icon.movie()->cacheMode(), QMovie::CacheAll);
    EXPECT_TRUE(icon.movie()->isValid());
    EXPECT_EQ(icon.current_frame(), 0);
    EXPECT_FALSE(icon.restore_icon());
}

TEST(TrayIcon, StartStopAndRestoreRoutine)
{
    test_app();
    AnimatedTrayIcon icon;
    int restored = 0;
    icon.set_restore_icon([&] { ++restored; });

    icon.stop_animation();  // still: nothing happens
    EXPECT_EQ(restored, 0);

    // Queued by name, as workers on other threads do it.
    QMetaObject::invokeMethod(&icon, "start_animation", Qt::QueuedConnection);
    spin(400);
    ASSERT_EQ(icon.movie()->state(), QMovie::Running);
    const int frame = icon.current_frame();
    EXPECT_GT(frame, 0);
    icon.start_animation();  // no restart
    EXPECT_GE(icon.movie()->currentFrameNumber(), frame);

    // Two starts are undone by one stop.
    QMetaObject::invokeMethod(&icon, "stop_animation", Qt::QueuedConnection);
    spin(50);
    EXPECT_EQ(icon.movie()->state(), QMovie::NotRunning);
    EXPECT_EQ(restored, 1);
    icon.stop_animation();
    EXPECT_EQ(restored, 1);

    // Stopping keeps the number of the last delivered frame; a restart jumps there and runs.
    EXPECT_GT(icon.current_frame(), 0);
    icon.start_animation();
    EXPECT_EQ(icon.movie()->state(), QMovie::Running);
    icon.stop_animation();
    EXPECT_EQ(restored, 2);
}

TEST(TrayIcon, FrameChangeRunsNoQueuedWork)
{
    test_app();
    AnimatedTrayIcon icon;
    ASSERT_TRUE(icon.movie()->jumpToFrame(2));
    ASSERT_FALSE(icon.movie()->currentPixmap().isNull());
    const qint64 before = icon.icon().cacheKey();

    // A queued call waiting in the loop (a worker's answer, a quit) must not run inside the frame handler.
    bool ran = false;
    QMetaObject::invokeMethod(
        &icon, [&] { ran = true; }, Qt::QueuedConnection);
    emit icon.movie()->frameChanged(2);
    EXPECT_FALSE(ran);
    EXPECT_EQ(icon.current_frame(), 2);
    EXPECT_NE(icon.icon().cacheKey(), before);

    spin(20);
    EXPECT_TRUE(ran);
}
