#pragma once
// Start-up steps a person cannot see before the window's first frame: they run, in the order
// they were added, once that frame is out, so the frame waits for none of them.
#include <QElapsedTimer>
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
    // What the steps wait for once the first frame is out: nothing; a moment, in which input
    // that came meanwhile may ask for work a person waits for; that work (a first listing).
    enum class Hold { Nothing, Moment, Work };
    // Asked after the first frame until it says Nothing, or Moment for a moment, and at most
    // `most_ms` after that frame. Set before run_after_first_frame_of.
    void hold_while(std::function<Hold()> held, int most_ms);
    // Runs the steps now unless they ran or are running; what needs them calls it first.
    void run();
    bool ran() const { return _ran; }

private:
    // After the first frame: runs the steps unless held, asking again a moment later.
    void _run_when_free();

    std::vector<std::function<void()>> _steps;
    std::function<Hold()> _held;
    int _hold_most_ms = 0;
    QElapsedTimer _since_frame;
    // Since when only a moment holds them.
    QElapsedTimer _free_since;
    bool _ran = false;
};

}  // namespace crv
