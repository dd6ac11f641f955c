#pragma once
// The folder watcher: one recursive watch, on a thread of its own, per folder.
// Every change becomes one fsEvent; the engine debounces them.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>
#include <vector>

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
    FSHandler(FSMonitor* monitor, const QString& folder) : _file_monitor(monitor), _base_dir(folder) {}
    void log_message(const QVariantList& event_key) const;
    void on_created(const FSEvent& e) const { dispatch(e); }
    void on_deleted(const FSEvent& e) const { dispatch(e); }
    void on_modified(const FSEvent& e) const { dispatch(e); }
    void on_moved(const FSEvent& e) const { dispatch(e); }

    FSMonitor* file_monitor() const { return _file_monitor; }
    const QString& base_dir() const { return _base_dir; }

private:
    FSMonitor* const _file_monitor;
    const QString _base_dir;
    void dispatch(const FSEvent& e) const { log_message({e.event_type, QString(), e.is_directory}); }
};

// A running recursive watch; owns its thread, which ends on stop().
class FolderWatch {
public:
    virtual ~FolderWatch() = default;
    virtual void stop() = 0;
    virtual void join() = 0;
    virtual bool finished() const = 0;
};

class FSMonitor : public QObject {
    Q_OBJECT
public:
    explicit FSMonitor(QObject* parent = nullptr) : QObject(parent) {}
    ~FSMonitor() override;

    // Throws std::runtime_error when the folder cannot be watched. The folders
    // below it are added on the watch's thread; watchReady follows once they are.
    void start_monitoring(const QString& folder);
    void setupFileWatcher(const QString& folder);
    // Returns at once; the watch's thread ends on its own.
    void stop_monitoring(const QString& folder);
    // Stops every watch and waits for their threads.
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
    // Sent from the watch's thread once every folder of the tree is watched.
    void watchReady(const QString& folder);

private:
    // Joins the stopped watches whose threads have ended.
    void reap();

    struct Retired {
        std::unique_ptr<FolderWatch> watch;
        std::unique_ptr<FSHandler> handler;
    };
    std::map<QString, std::unique_ptr<FolderWatch>> observers;
    std::map<QString, std::unique_ptr<FSHandler>> handlers;
    std::vector<Retired> retired;
};

}  // namespace crv::jobs
