#pragma once
// Download side: each monitor polls one server folder on its own thread and mirrors it locally.
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ftp/ftp_client.h"
#include "ftp/sync_config.h"

namespace crv::ftp {

// How a monitor paces and bounds its cycles; tests shorten the pauses.
struct MonitorLimits {
    int running_period = 1;       // the pause after every completed cycle, seconds
    double retry_pause = 5;       // after a failed reconnection, seconds; doubles while cycles keep failing
    double max_retry_pause = 60;  // the longest pause between failing cycles, seconds
    double client_timeout = 60;   // of every server operation, seconds
    int max_depth = 64;           // folder levels below the remote folder that one listing enters
    std::size_t max_listing_entries = 200000;  // listing lines of one walk of the server tree
};

class FTPDirectoryMonitor : public QThread {
    Q_OBJECT
public:
    // Cycles in a row a new file's transfer may break the connection before it is skipped.
    static constexpr int BREAKS_BEFORE_SKIP = 3;

    FTPDirectoryMonitor(const SyncConfig& config, const QString& ftp_host, const QString& ftp_port,
                        const QString& ftp_user, const QString& ftp_pass);
    ~FTPDirectoryMonitor() override;

    void start();  // marks the loop running and starts the thread unless it still runs
    void stop();   // ends the loop, interrupts the connection and waits for the thread

    void connect_to_ftp();
    void force_mkdir_path(const std::string& path);
    std::vector<std::string> list_ftp_files(const std::string& dir_path);
    std::vector<std::string> list_local_files(const std::string& dir_path);
    void download_file(const std::string& ftp_path, const std::string& local_path);
    std::optional<std::int64_t> get_ftp_file_size(const std::string& ftp_path);
    void delete_local_file(const std::string& local_path);

    const SyncConfig& config() const { return _config; }
    bool running() const { return _running; }
    // Marks the loop running without starting the thread, for calls made on the caller's thread.
    void set_running(bool running) { _running = running; }
    const MonitorLimits& limits() const { return _limits; }
    void set_limits(const MonitorLimits& limits) { _limits = limits; }  // before start

signals:
    void sync_complete();
    void sync_error(const QString& error);

protected:
    void run() override;

private:
    bool _begin();  // first connection and listings; false: the thread ends with an error
    void _cycle();  // one pass over the folder; throws what ends the cycle
    void _fetch_added(const std::set<std::string>& added);
    void _delete_removed(const std::set<std::string>& removed);
    void _refresh_changed(const std::set<std::string>& both, const std::set<std::string>& added);
    void _recover(const std::exception& e);  // after a failed cycle: reconnect, then pause
    ImplicitFTP_TLS& conn();
    void enter_path(const std::string& path);  // CWD only: a folder that vanished is an error
    void pause(double seconds);
    std::string remote_join(const std::string& rel) const;
    std::string local_rel(const std::string& local_path) const;
    std::int64_t local_size(const std::string& local_path) const;
    void warn_once(const std::string& what, const std::string& why);
    double failure_pause(bool reconnected) const;
    // New server files the server refuses to send, or whose transfer breaks the connection in
    // BREAKS_BEFORE_SKIP cycles: each waits out its own pause, which doubles while it keeps
    // failing, and the rest of the folder goes on meanwhile.
    bool refusal_due(const std::string& ftp_path) const;
    void note_refusal(const std::string& ftp_path, const FtpError& error);
    bool note_break(const std::string& ftp_path, const FtpError& error);  // true: it waits out a pause
    void back_off(const std::string& ftp_path, const QString& why);
    struct Refusal {
        int times = 0;   // pauses so far
        int breaks = 0;  // cycles its transfer broke the connection, before its first pause
        std::chrono::steady_clock::time_point next;
    };

    SyncConfig _config;
    QString _ftp_host, _ftp_port, _ftp_user, _ftp_pass;
    std::atomic<bool> _running{false};
    MonitorLimits _limits;
    std::set<std::string> _prev_ftp_files, _prev_local_files;
    std::mutex _conn_mutex;
    std::unique_ptr<ImplicitFTP_TLS> ftp_conn;
    std::mutex _wait_mutex;
    std::condition_variable _wake;
    std::set<std::string> _warned;            // entries skipped with a warning, warned about once each
    int _failures = 0;                        // failed cycles in a row
    std::map<std::string, Refusal> _refused;  // by server path below the remote folder
};

class MultiDirectoryFTPDownloader : public QObject {
    Q_OBJECT
public:
    MultiDirectoryFTPDownloader();
    ~MultiDirectoryFTPDownloader() override;

    void init(const QString& ftp_host, const QString& ftp_port, const QString& ftp_user, const QString& ftp_pass);
    void add_sync_config(const QString& remote_dir, const QString& local_folder, int backup_type, bool running);
    void change_state_sync_config(const QString& remote_dir, const QString& local_folder, bool new_state);
    void clear_sync_configs();
    void start();
    void stop();

    const QList<SyncConfig>& configs() const { return _configs; }
    const std::vector<std::unique_ptr<FTPDirectoryMonitor>>& monitors() const { return _monitors; }

signals:
    void sync_complete();
    void sync_error(const QString& error);

private:
    void _handle_sync_complete();
    void _handle_sync_error(const QString& error);
    FTPDirectoryMonitor* make_monitor(const SyncConfig& config);
    QString _ftp_host, _ftp_port, _ftp_user, _ftp_pass;
    QList<SyncConfig> _configs;
    std::vector<std::unique_ptr<FTPDirectoryMonitor>> _monitors;
};

}  // namespace crv::ftp
