#pragma once
// The folder watcher: one recursive watch, on a thread of its own, per folder.
// Every change becomes one fsEvent; the engine debounces them.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>

namespace crv::jobs {

class FSMonitor;

// One change as the watch reports it.
struct FSEvent {
    QString event_type;  // "created", "deleted", "modified", "moved"
    QString src_path;
    QString dest_path;
    bool is_directory = false;
};

// Turns the events of one folder's watch into the monitor's signal.
class FSHandler {
public:
    FSHandler(FSMonitor* monitor, const QString& folder) : file_monitor(monitor), base_dir(folder) {}
    void log_message(const QVariantList& event_key) const;
    void on_created(const FSEvent& e) const { dispatch(e); }
    void on_deleted(const FSEvent& e) const { dispatch(e); }
    void on_modified(const FSEvent& e) const { dispatch(e); }
    void on_moved(const FSEvent& e) const { dispatch(e); }

    FSMonitor* const file_monitor;
    const QString base_dir;

private:
    void dispatch(const FSEvent& e) const { log_message({e.event_type, QString(), e.is_directory}); }
};

// A running recursive watch; owns its thread, which ends on stop().
class FolderWatch {
public:
    virtual ~FolderWatch() = default;
    virtual void stop() = 0;
    virtual void join() = 0;
};

class FSMonitor : public QObject {
    Q_OBJECT
public:
    explicit FSMonitor(QObject* parent = nullptr) : QObject(parent) {}
    ~FSMonitor() override;

    // Throws std::runtime_error when the folder cannot be watched.
    void start_monitoring(const QString& folder);
    void setupFileWatcher(const QString& folder);
    void stop_monitoring(const QString& folder);
    void close();

    bool is_watching(const QString& folder) const { return observers.count(folder) > 0; }
    std::size_t watch_count() const { return observers.size(); }
    const FSHandler* handler_for(const QString& folder) const
    {
        auto it = handlers.find(folder);
        return it == handlers.end() ? nullptr : it->second.get();
    }

signals:
    void fsEvent(const QVariantMap& data);

private:
    std::map<QString, std::unique_ptr<FolderWatch>> observers;
    std::map<QString, std::unique_ptr<FSHandler>> handlers;
};

}  // namespace crv::jobs
