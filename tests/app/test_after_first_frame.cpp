// Start-up steps left for after the window's first frame.
#include "app/after_first_frame.h"
#include "support/event_wait.h"
#include "support/qt_app.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <functional>
#include <vector>

namespace {

bool wait_for(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        crvtest::process_events_a_while();
    return done();
}

// A window of the software scene graph that counts its frames.
struct CountedWindow {
    CountedWindow()
    {
        window.resize(160, 90);
        QObject::connect(&window, &QQuickWindow::frameSwapped, [this] { ++frames; });
    }
    // The application and the renderer before the window.
    bool ready = (test_app(), QQuickWindow::setGraphicsApi(QSGRendererInterface::Software), true);
    QQuickWindow window;
    int frames = 0;
};

}  // namespace

TEST(AfterFirstFrame, StepsRunInTheirOrderOnceTheFirstFrameIsOut)
{
    CountedWindow w;
    crv::AfterFirstFrame later;
    std::vector<int> ran;
    int frames_at_first_step = -1;
    later.add([&] {
        frames_at_first_step = w.frames;
        // A step's modal loop (the FUSE warning) may ask again: nothing runs twice.
        later.run();
        ran.push_back(1);
    });
    later.add([&] { ran.push_back(2); });
    later.run_after_first_frame_of(&w.window, 60000);
    crvtest::process_events_a_while(50);
    EXPECT_TRUE(ran.empty()) << "no frame yet";

    w.window.show();
    ASSERT_TRUE(wait_for([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_GE(frames_at_first_step, 1);
    EXPECT_TRUE(later.ran());

    // Later frames and a later ask leave them alone.
    const int seen = w.frames;
    w.window.update();
    ASSERT_TRUE(wait_for([&] { return w.frames > seen; }));
    later.run();
    crvtest::process_events_a_while(50);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(AfterFirstFrame, AWindowThatDrawsNothingOrAnEarlyAskStillRunsThemOnce)
{
    {
        // Hidden: no frame comes, the fallback runs them.
        CountedWindow w;
        crv::AfterFirstFrame later;
        int ran = 0;
        later.add([&] { ++ran; });
        later.run_after_first_frame_of(&w.window, 100);
        EXPECT_EQ(ran, 0);
        ASSERT_TRUE(wait_for([&] { return ran > 0; }));
        crvtest::process_events_a_while(150);
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(w.frames, 0);
    }
    {
        // What needs them (the sign-in's answer) asks before the frame; the frame then adds nothing.
        CountedWindow w;
        crv::AfterFirstFrame later;
        int ran = 0;
        later.add([&] { ++ran; });
        later.run_after_first_frame_of(&w.window, 60000);
        later.run();
        EXPECT_EQ(ran, 1);
        w.window.show();
        ASSERT_TRUE(wait_for([&] { return w.frames > 0; }));
        crvtest::process_events_a_while(50);
        EXPECT_EQ(ran, 1);
    }
    {
        // No window at all: at once.
        crv::AfterFirstFrame later;
        int ran = 0;
        later.add([&] { ++ran; });
        later.run_after_first_frame_of(nullptr, 60000);
        EXPECT_EQ(ran, 1);
    }
}

TEST(AfterFirstFrame, WorkAPersonWaitsForGoesFirstForABoundedTime)
{
    using Hold = crv::AfterFirstFrame::Hold;
    {
        // Held while the work goes on; once it is done they run without a further wait.
        CountedWindow w;
        crv::AfterFirstFrame later;
        Hold hold = Hold::Work;
        int asked = 0;
        int ran = 0;
        later.add([&] { ++ran; });
        later.hold_while(
            [&] {
                ++asked;
                return hold;
            },
            60000);
        later.run_after_first_frame_of(&w.window, 100);
        w.window.show();
        ASSERT_TRUE(wait_for([&] { return asked > 3; }));
        // Past the fallback for a window that draws nothing.
        crvtest::process_events_a_while(150);
        EXPECT_EQ(ran, 0);
        hold = Hold::Nothing;
        ASSERT_TRUE(wait_for([&] { return ran > 0; }));
        crvtest::process_events_a_while(50);
        EXPECT_EQ(ran, 1);
    }
    {
        // A moment: input queued then may still ask for the work, which holds them again.
        CountedWindow w;
        crv::AfterFirstFrame later;
        Hold hold = Hold::Moment;
        int asked = 0;
        int ran = 0;
        later.add([&] { ++ran; });
        later.hold_while(
            [&] {
                if (++asked == 2)
                    hold = Hold::Work;
                return hold;
            },
            60000);
        later.run_after_first_frame_of(&w.window, 60000);
        w.window.show();
        ASSERT_TRUE(wait_for([&] { return asked > 4; }));
        EXPECT_EQ(ran, 0);
        hold = Hold::Moment;
        QElapsedTimer moment;
        moment.start();
        ASSERT_TRUE(wait_for([&] { return ran > 0; }));
        EXPECT_GE(moment.elapsed(), 40) << "a moment, not at once";
    }
    {
        // Work that never ends holds them no longer than the bound.
        CountedWindow w;
        crv::AfterFirstFrame later;
        int ran = 0;
        later.add([&] { ++ran; });
        later.hold_while([] { return Hold::Work; }, 200);
        later.run_after_first_frame_of(&w.window, 60000);
        w.window.show();
        ASSERT_TRUE(wait_for([&] { return ran > 0; }));
        EXPECT_EQ(ran, 1);
    }
}
