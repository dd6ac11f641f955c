/*
 * Tests a group of named worker threads: starting, counting, waiting, joining and the handling of
 * exceptions. Gate holds workers in place so that a test can look at the group while they are
 * known to be running. Futures show when a single worker is done, while wait_idle and join_all
 * speak for the group. The later tests cover a worker that starts another one and a worker that
 * destroys the group it runs in.
 */
#include "base/worker_threads.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A gate the test opens; workers wait at it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // The condition is tested under the lock, so a worker that arrives after the release passes
    // straight through and a spurious wakeup does not let one out early.
    void wait()
    {
        std::unique_lock l(m);
        cv.wait(l, [this] { return open; });
    }
    void release()
    {
        {
            // The flag changes under the lock. Otherwise the notify could fall between a worker's
            // test of the flag and its sleep, and that worker would stay asleep.
            std::lock_guard l(m);
            open = true;
        }
        cv.notify_all();
    }
};

// The buffer starts as zeros, so a failed call gives an empty name instead of random bytes.
std::string own_thread_name()
{
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

}  // namespace

TEST(WorkerThreads, NamesRunningWaitIdleAndFutures)
{
    crv::WorkerThreads threads;
    Gate gate;
    std::string seen;
    auto first = threads.start("CorvaneAVeryLongWorkerName", [&] {
        seen = own_thread_name();
        gate.wait();
    });
    auto second = threads.start("Second", [&] { gate.wait(); });
    // Both workers stand at the gate, so the wait must run out its 0.05 seconds and return false.
    EXPECT_FALSE(threads.wait_idle(0.05));
    EXPECT_EQ(threads.running(), 2u);
    // The group keeps the full names in the order of starting, while the name read from the system
    // further down is cut.
    EXPECT_EQ(threads.running_names(), (std::vector<std::string>{"CorvaneAVeryLongWorkerName", "Second"}));
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);

    gate.release();
    EXPECT_TRUE(threads.wait_idle(5.0));
    EXPECT_EQ(first.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(second.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(threads.running(), 0u);
    EXPECT_TRUE(threads.running_names().empty());
    // The system keeps 15 characters of a name.
    EXPECT_EQ(seen, "CorvaneAVeryLon");
}

TEST(WorkerThreads, FailuresReachTheHandlerAndNeverTheProcess)
{
    std::mutex m;
    std::vector<std::string> failures;
    crv::WorkerThreads threads([&](const std::string& name, std::exception_ptr e) {
        std::string what = "?";
        try {
            // An exception_ptr can be looked into only by throwing it again. What is not a
            // std::exception leaves the text at "?", so the thrown 42 becomes "Odd: ?".
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            what = ex.what();
        } catch (...) {
        }
        std::lock_guard l(m);
        failures.push_back(name + ": " + what);
    });
    // Waiting for one worker before starting the next keeps the failures in a known order. The
    // list is read after join_all, when no worker is left.
    threads.start("Thrower", [] { throw std::runtime_error("boom"); }).wait();
    threads.start("Odd", [] { throw 42; }).wait();
    threads.start("Fine", [] {}).wait();
    threads.join_all();
    EXPECT_EQ(failures, (std::vector<std::string>{"Thrower: boom", "Odd: ?"}));

    // Without a handler a failure is dropped and the future still becomes ready.
    crv::WorkerThreads quiet;
    EXPECT_EQ(quiet.start("Thrower", [] { throw std::runtime_error("x"); }).wait_for(5s), std::future_status::ready);
}

TEST(WorkerThreads, JoinAllWaitsAlsoForWorkersStartedMeanwhile)
{
    std::atomic<int> finished{0};
    {
        crv::WorkerThreads threads;
        threads.start("Parent", [&] {
            // The pause gives join_all time to be waiting already when Child starts. A join that
            // covered just the workers present at its start would return with finished at 1.
            std::this_thread::sleep_for(50ms);
            threads.start("Child", [&] {
                std::this_thread::sleep_for(50ms);
                ++finished;
            });
            ++finished;
        });
        threads.join_all();
        EXPECT_EQ(finished, 2);
        EXPECT_EQ(threads.running(), 0u);
        // Still usable after a join.
        threads.start("Later", [&] { ++finished; });
    }  // the destructor joins
    // Nothing waited for Later, so the count of 3 for Parent, Child and Later depends on the
    // destructor joining it.
    EXPECT_EQ(finished, 3);
}

TEST(WorkerThreads, AnOwnerMayEndOnItsOwnWorker)
{
    // The last holder of the owner lets go of it on the owner's own worker.
    auto owner = std::make_shared<std::unique_ptr<crv::WorkerThreads>>(std::make_unique<crv::WorkerThreads>());
    std::promise<void> gone;
    auto done = gone.get_future();
    (*owner)->start("SelfEnd", [owner, &gone] {
        // This destroys the group from inside one of its own workers. A destructor that tried to
        // join that very thread could not finish. The promise is set after the reset, so a ready
        // future shows that the destructor returned.
        owner->reset();
        gone.set_value();
    });
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}
