#pragma once
// One two-way run of a folder pair in three steps: plan (list both sides and
// decide each path against the baseline), transfer (the batches, checked between
// transfers for a stop) and record (the new baseline, once every path went well).
#include "rclone/two_way_host.h"
#include "rclone/two_way_plan.h"
#include "rclone/two_way_state.h"

#include <QSet>

#include <map>
#include <memory>
#include <vector>

namespace crv::rclone {

struct BatchLog;  // what rclone said of one command's files

struct TwoWayResult {
    bool ok = false;
    // For the transfer row: "Completed", what a good run has to tell, or the failure report.
    QString message;
    // What a good run has to tell (kept conflicts, paths left alone, notes); empty when nothing.
    QString summary;
    // What the person set up on purpose and the run left as it is (a link): told, no problem.
    QStringList notes;
};

class TwoWayRun {
public:
    TwoWayRun(TwoWayHost& host, const QString& local_folder, const QString& remote_folder, const QString& state_path,
              const QString& title);
    // Takes the staging folder away with whatever is left in it.
    ~TwoWayRun();

    // Each throws with the text that fails the run.
    void plan();
    void transfer();
    void record();
    // A failure: what was done before it is reported with it.
    void fail(const QString& message);
    TwoWayResult finish();

private:
    // What became of one path: its lines for the report, and its entry for the next baseline.
    struct Outcome {
        QStringList messages;
        std::optional<TreeItem> record;
        bool ok = true;
    };
    // A conflict copy the run made on one side, carried to the other in the same run.
    struct Copy {
        QString path;
        TreeItem item;
        bool up = false;  // kept here, goes up to Corvane
        Outcome out;
    };
    // One file of a copy batch: the step it belongs to (or a conflict copy), what
    // its source holds and, for a download, what its local name held when planned.
    struct Move {
        QString path;
        TreeItem source;
        std::optional<TreeItem> planned_local;
        bool conflict = false;
        std::size_t step = SIZE_MAX;
        Copy* copy = nullptr;
    };

    void _check_stop() const;
    // ---- names ----
    QByteArray _disk(const QString& rel) const;
    QString _rclone_local(const QString& rel) const { return _rclone_root + '/' + rel; }
    QString _remote_of(const QString& rel) const;
    // ---- what is left alone ----
    void _leave(const QString& rel, const QString& reason);
    void _leave_folder(const QString& folder, const QString& reason);
    void _take_out_left_alone(FileTree& base);
    // ---- listing ----
    FileTree _list_local(const QStringList& filters, bool walk_refused);
    void _apply_filters(FileTree& base, bool walk_refused);
    bool _remote_keeps_times();
    void _check_remote_names();
    void _guard_mass_delete();
    // ---- transfers ----
    Outcome& _outcome(const Move& m) { return m.copy ? m.copy->out : _outcomes[m.step]; }
    void _handle(std::size_t i);
    bool _local_unmoved(std::size_t i);
    bool _ready_to_upload(std::size_t i);
    bool _keep_remote_copy(std::size_t i);
    bool _keep_local_copy(std::size_t i);
    void _settle_clashes();
    void _upload(std::vector<Move>& moves);
    void _upload_batch(std::vector<Move>& moves, bool to_free_names);
    void _download(std::vector<Move>& moves);
    void _take_batch(const BatchLog& log, std::vector<Move>& moves, bool upload);
    void _place(Move& m);
    void _compare(const std::vector<std::size_t>& batch);
    void _delete_remote(const std::vector<std::size_t>& batch);
    void _delete_local(const std::vector<std::size_t>& batch);
    QSet<QString> _still_on_remote(const std::vector<std::size_t>& batch, bool& checked);
    void _remove_staging();
    void _take_outcomes(bool with_records);

    TwoWayHost& _host;
    const QString _local_folder;
    const QString _remote_folder;
    const QString _state;
    const QString _title;
    bool _ok = true;
    QStringList _messages;
    int _conflicts = 0;
    int _copied = 0;  // files that went up or came down whole
    bool _mass_delete_allowed = false;

    // The plan.
    QString _local_root;
    QByteArray _root;      // the local folder on disk
    QString _rclone_root;  // the same as rclone spells it
    QByteArray _staging;
    Baseline _baseline;
    FileTree _local;
    FileTree _remote;
    bool _size_only = false;
    std::vector<TwoWayStep> _steps;
    // Paths left alone on both sides, with why; folders stand for all below them.
    std::map<QString, QString> _left_alone;
    QStringList _left_folders;
    QStringList _links;        // left as they are on both sides, and said
    double _started_at = 0.0;  // this computer's clock, to judge its own files' times by
    // The transfers.
    QString _remote_root;
    QStringList _copy_args;
    int _total = 1;
    std::vector<bool> _handled;
    std::size_t _reported = 0;
    std::vector<Outcome> _outcomes;
    std::vector<std::unique_ptr<Copy>> _copies;
    FileTree _next_base;
};

}  // namespace crv::rclone
