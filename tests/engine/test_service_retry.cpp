// Asking the service again by itself: each pause twice the last until it answers, and an answer
// nobody asked for (or one from before a stop) changes nothing.
#include "engine/service_retry.h"
#include "files_fixture.h"

#include <QSignalSpy>

using crv::engine::ServiceRetry;
using enginetest::wait_until;

TEST(ServiceRetry, PausesGrowUntilTheServiceAnswers)
{
    enginetest::app();
    ServiceRetry retry(nullptr, 20);
    QSignalSpy due(&retry, &ServiceRetry::due), back(&retry, &ServiceRetry::back);
    retry.checked(true);
    EXPECT_TRUE(back.isEmpty()) << "not running, nothing asked";

    retry.start();
    EXPECT_EQ(retry.next_pause_ms(), 20);
    for (int pause : {40, 80, 160}) {
        const auto asked = due.size();
        ASSERT_TRUE(wait_until([&] { return due.size() > asked; }));
        retry.start();  // another listing without the service: the retries go on as they were
        retry.checked(false);
        EXPECT_EQ(retry.next_pause_ms(), pause);
        retry.checked(true);
        EXPECT_TRUE(back.isEmpty()) << "a second answer to one question counts for nothing";
    }
    const auto asked = due.size();
    ASSERT_TRUE(wait_until([&] { return due.size() > asked; }));
    retry.checked(true);
    EXPECT_EQ(back.size(), 1);
    EXPECT_FALSE(retry.running());

    // Stopped while a question is out: its late answer is dropped, and a new start begins short.
    retry.start();
    ASSERT_TRUE(wait_until([&] { return due.size() > asked + 1; }));
    retry.stop();
    retry.checked(true);
    EXPECT_EQ(back.size(), 1);
    retry.start();
    EXPECT_EQ(retry.next_pause_ms(), 20);
    retry.stop();
}
