/*
 * Checks that shutting the engine down stops its worker thread, child processes and scheduler
 * once, and that a worker which does not return is ended after a set wait.
 */
#include "engine_fixture.h"

#include <QElapsedTimer>

#include <thread>

using namespace enginetest;

TEST_F(EngineTest, ShutdownTwiceDoesItsWorkOnce)
{
    FTPEngine& e = make_engine();
    LogCapture log;
    e.shutdown();
    EXPECT_FALSE(FTPEngineTestAccess::rclone_thread(e)->isRunning());
    EXPECT_TRUE(e.rclone()->parts().processes.cancel_flag());
    EXPECT_FALSE(e.job_runner().scheduler_timer().isActive());
    QElapsedTimer t;
    t.start();
    e.shutdown();
    EXPECT_LT(t.elapsed(), 100);
    EXPECT_TRUE(LogCapture::all().empty()) << LogCapture::joined();
}

TEST_F(EngineTest, StuckWorkerIsEndedAfterTheWarning)
{
    LogCapture log;
    FTPEngine& e = make_engine();
    FTPEngineTestAccess::set_thread_stop_wait(e, 300);
    std::atomic<bool> entered{false};
    QMetaObject::invokeMethod(e.rclone(), [&entered] {
        entered = true;
        std::this_thread::sleep_for(std::chrono::seconds(20));
    });
    // The worker must be inside its sleep before shutdown starts; otherwise the thread could end
    // normally and no warning would come.
    while (!entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QElapsedTimer t;
    t.start();
    e.shutdown();
    // Far less than the 20 seconds the worker would sleep, so shutdown cannot have waited for it.
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_FALSE(FTPEngineTestAccess::rclone_thread(e)->isRunning());
    // Qt may add its own note about the forced end; ours comes once.
    const auto lines = LogCapture::all();
    const std::string warning = "The sync engine thread did not stop in time; ending it";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1) << LogCapture::joined();
}
