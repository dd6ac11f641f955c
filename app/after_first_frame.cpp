#include "app/after_first_frame.h"

#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <memory>

namespace crv {

namespace {

// A click queued behind the work of the first frames is taken within it.
constexpr int MOMENT_MS = 50;

}  // namespace

AfterFirstFrame::AfterFirstFrame(QObject* parent) : QObject(parent) {}

void AfterFirstFrame::add(std::function<void()> step)
{
    _steps.push_back(std::move(step));
}

void AfterFirstFrame::run_after_first_frame_of(QQuickWindow* window, int fallback_ms)
{
    if (!window) {
        run();
        return;
    }
    auto swapped = std::make_shared<QMetaObject::Connection>();
    *swapped = connect(
        window, &QQuickWindow::frameSwapped, this,
        [this, swapped] {
            disconnect(*swapped);
            // Frames swapped before this one was heard are queued too.
            if (_since_frame.isValid())
                return;
            _since_frame.start();
            _run_when_free();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(fallback_ms, this, [this, swapped] {
        // A frame came: what holds the steps has its own bound.
        if (_since_frame.isValid())
            return;
        disconnect(*swapped);
        run();
    });
}

void AfterFirstFrame::hold_while(std::function<Hold()> held, int most_ms)
{
    _held = std::move(held);
    _hold_most_ms = most_ms;
}

void AfterFirstFrame::_run_when_free()
{
    if (_ran)
        return;
    const Hold hold = _held && _since_frame.elapsed() < _hold_most_ms ? _held() : Hold::Nothing;
    if (hold != Hold::Moment)
        _free_since.invalidate();
    else if (!_free_since.isValid())
        _free_since.start();
    if (hold == Hold::Nothing || (hold == Hold::Moment && _free_since.elapsed() >= MOMENT_MS)) {
        run();
        return;
    }
    QTimer::singleShot(10, this, &AfterFirstFrame::_run_when_free);
}

void AfterFirstFrame::run()
{
    if (_ran)
        return;
    // Marked first: a step may run a modal loop (a warning box), in which the frame or the
    // fallback asks again.
    _ran = true;
    const std::vector<std::function<void()>> steps = std::move(_steps);
    _steps.clear();
    for (const auto& step : steps)
        step();
}

}  // namespace crv
