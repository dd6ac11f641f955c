#pragma once
// Asks again, by itself, whether the service answers once it gave none: a few seconds
// first, then each pause twice the last, up to a bound. The owner asks the service when
// told (`due`) and hands the outcome back; the first answer ends the retries.
#include <QObject>
#include <QTimer>

namespace crv::engine {

class ServiceRetry : public QObject {
    Q_OBJECT

public:
    static constexpr int FIRST_PAUSE_MS = 3000;
    static constexpr int LONGEST_PAUSE_MS = 60000;

    explicit ServiceRetry(QObject* parent = nullptr, int first_pause_ms = FIRST_PAUSE_MS);

    // The service gave no answer: retries start (or go on as they were).
    void start();
    // Nothing to wait for any more (the service answered another way, or signed out).
    void stop();
    // The outcome of the check `due` asked for.
    void checked(bool answered);

    bool running() const { return _running; }
    int next_pause_ms() const { return _pause_ms; }

signals:
    // Time to ask the service.
    void due();
    // The service answers again.
    void back();

private:
    void _arm();

    QTimer _timer;
    bool _running = false;
    bool _asking = false;
    int _first_ms;
    int _pause_ms;
};

}  // namespace crv::engine
