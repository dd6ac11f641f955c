#include "app/after_first_frame.h"

#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <memory>

namespace crv {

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
            run();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(fallback_ms, this, [this, swapped] {
        disconnect(*swapped);
        run();
    });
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
