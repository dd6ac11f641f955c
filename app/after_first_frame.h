#pragma once
// Start-up steps a person cannot see before the window's first frame: they run, in the order
// they were added, once that frame is out, so the frame waits for none of them.
#include <QObject>

#include <functional>
#include <vector>

class QQuickWindow;

namespace crv {

class AfterFirstFrame : public QObject {
    Q_OBJECT
public:
    explicit AfterFirstFrame(QObject* parent = nullptr);

    void add(std::function<void()> step);
    // Runs the steps after the first frame `window` swaps (queued, so not inside the swap), or
    // after `fallback_ms` when it draws none (a window that starts hidden). A null window: at once.
    void run_after_first_frame_of(QQuickWindow* window, int fallback_ms);
    // Runs the steps now unless they ran or are running; what needs them calls it first.
    void run();
    bool ran() const { return _ran; }

private:
    std::vector<std::function<void()>> _steps;
    bool _ran = false;
};

}  // namespace crv
