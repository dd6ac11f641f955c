#pragma once
// One two-way run of a folder pair in three steps: plan (list both sides and
// decide each path against the baseline), transfer (the batches, checked between
// transfers for a stop; `TwoWayTransfer` carries them out) and record (the new
// baseline, once every path went well).
#include "rclone/two_way_host.h"
#include "rclone/two_way_names.h"
#include "rclone/two_way_plan.h"
#include "rclone/two_way_state.h"

#include <QSet>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace crv::rclone {

class HashPool;
class TwoWayTransfer;

struct TwoWayResult {
    bool ok = false;
    // For the transfer row: "Completed", what a good run has to tell, or the failure report.
    QString message;
    // What a good run has to tell (kept conflicts, notes, paths left alone); empty when nothing.
    QString summary;
    // What the person set up on purpose and the run left as it is (links, paths the person's
    // own filters keep out): told, no problem.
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
    // What the person's filters hid: by name on this side only (`excluded`), and
    // by what a side holds, here or there.
    struct Hidden {
        QSet<QString> excluded, here, there;
    };

    // ---- what is left alone ----
    void _leave(const QString& rel, const QString& reason);
    void _leave_folder(const QString& folder, const QString& reason);
    // A note for the job row: something kept out on purpose, no problem.
    void _note(const QString& text);
    void _take_out_left_alone(FileTree& base);
    // ---- listing ----
    QStringList _list_sides(const QStringList& by_name, const QStringList& one_sided, Hidden& hidden,
                            bool& walk_refused);
    bool _take_walk(LocalWalk&& walk);
    FileTree _list_local(const QStringList& filters, bool walk_refused);
    void _filter_local(const QStringList& by_name, const QStringList& one_sided, bool walk_refused, Hidden& hidden);
    QStringList _list_remote(const QStringList& by_name, const QStringList& one_sided, Hidden& hidden);
    void _leave_hidden(FileTree& base, const QStringList& markers, Hidden& hidden);
    bool _remote_keeps_times();
    std::optional<bool> _take_kind();
    std::unique_ptr<StartedTool> _ask_kind();
    void _check_remote_names();
    void _tag_encrypted();
    void _refuse_an_emptied_side(const FileTree& base) const;
    void _guard_mass_delete(std::size_t local_files, std::size_t remote_files);
    // ---- the end ----
    void _remove_staging();
    void _take_outcomes(bool with_records);

    TwoWayHost& _host;
    const QString _local_folder;
    const QString _remote_folder;
    const QString _state;
    const QString _title;
    bool _ok = true;
    QStringList _messages;
    int _mass_delete_allowed = 0;  // files the person let go past the guard

    // The plan.
    TwoWayNames _names;
    // The local files' MD5s, made while Corvane is listed; until the uploads are gathered.
    std::unique_ptr<HashPool> _hashes;
    Baseline _baseline;
    FileTree _local;
    FileTree _remote;
    bool _size_only = false;
    // Whether Corvane keeps times, as an earlier run learnt it; else rclone's answer to
    // come, asked beside the listing. Ended, if still running, with the run.
    std::optional<bool> _kept_kind;
    std::unique_ptr<StartedTool> _kind_asked;
    TwoWaySteps _steps;
    // Paths left alone on both sides, with why; folders stand for all below them.
    std::map<QString, QString> _left_alone;
    QStringList _left_folders;
    QStringList _links;        // left as they are on both sides, and said
    double _started_at = 0.0;  // this computer's clock, to judge its own files' times by
    // Of the paths left alone, those the person's own one-sided filters hide; and the run's notes.
    QSet<QString> _kept_out;
    QStringList _notes;
    // The transfers, once planned.
    std::unique_ptr<TwoWayTransfer> _transfer;
    // The next baseline: before the transfers, the entries of paths left alone.
    FileTree _next_base;
    // Paths of the last baseline out of the run, hidden on both sides.
    QSet<QString> _dropped;
};

}  // namespace crv::rclone
