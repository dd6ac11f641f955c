#pragma once
// How fresh a folder view's listing is: the quiet re-read on its way, when the folder was
// last listed, whether the service answered it, and whether the page had its first show.
#include <QObject>
#include <QString>
#include <QTimer>

namespace crv::engine {

class FolderFreshness : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString quietListPath READ quiet_path NOTIFY freshnessChanged)
    Q_PROPERTY(double lastListedAt READ last_listed_at NOTIFY freshnessChanged)
    // False while the folder on screen was listed without the service (it gave no answer).
    Q_PROPERTY(bool serviceReachable READ service_reachable NOTIFY freshnessChanged)
    Q_PROPERTY(bool firstShowDone READ first_show_done NOTIFY freshnessChanged)

public:
    static constexpr int QUIET_GUARD_MS = 20000;
    static constexpr double STALE_AFTER_MS = 30000;

    explicit FolderFreshness(QObject* parent = nullptr);

    const QString& quiet_path() const { return _quiet_path; }
    double last_listed_at() const { return _last_listed_at; }
    // Tests age the listing to see what a later show does.
    void set_last_listed_at(double ms);
    bool service_reachable() const { return _reachable; }
    bool first_show_done() const { return _first_show_done; }

    // A quiet re-read of `path` is on its way; one whose answer never comes is given up.
    void start_quiet(const QString& path);
    void end_quiet();
    // Page 1 was listed now, by the service or without it.
    void listed(bool by_service);
    // The rows held were read again now.
    void reread();
    // Listed, and longer ago than a show takes as fresh.
    bool stale() const;
    // The first show of the page: true only once.
    bool first_show();
    void forget();

signals:
    void freshnessChanged();

private:
    QString _quiet_path;
    double _last_listed_at = 0;
    bool _reachable = true;
    bool _first_show_done = false;
    QTimer _quiet_guard;
};

}  // namespace crv::engine
