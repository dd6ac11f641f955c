#pragma once
// The transfers of a two-way run: its plan's steps carried out, one rclone command
// per kind of action over a list of paths, each path's outcome kept for the report
// and the next baseline.
#include "rclone/two_way_host.h"
#include "rclone/two_way_names.h"
#include "rclone/two_way_plan.h"

#include <QSet>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace crv::rclone {

// A test's save at a download's local name between its last check and its placing
// there; nothing else ever sets it.
void set_before_placing_for_tests(std::function<void(const QByteArray& target)> before);

struct BatchLog;  // what rclone said of one command's files
class HashPool;

// What the plan hands to the transfers. They settle the steps as they go: the steps,
// one a path in code point order, are the listings of both sides and the baseline.
struct TwoWayPlanned {
    TwoWaySteps& steps;
    // The last baseline's entries of the paths left alone, which no step holds: the next
    // baseline keeps them as they are, so their names are not free for conflict copies.
    const FileTree& set_aside;
    const QSet<QString>& dropped;
    bool size_only = false;
    // The local files' MD5s as the plan had them made; closed once the uploads are gathered.
    HashPool* hashes = nullptr;
};

// What the transfers made of their paths, handed to the run.
struct TwoWayOutcomes {
    QStringList messages;
    bool ok = true;
    FileTree records;  // the next baseline's entries of the paths that went well
    // Paths left for the next run, with why.
    std::map<QString, QString> left_alone;
};

class TwoWayTransfer {
public:
    TwoWayTransfer(TwoWayHost& host, const TwoWayNames& names, const QString& remote_folder, const QString& title,
                   TwoWayPlanned planned);

    // Throws when the run must stop; what was done until then stays in the outcomes.
    void run();
    // Once, at the end: each path's lines, whether all went well, where they were left
    // alone and, `with_records`, their baseline entries. The steps are gone after it.
    TwoWayOutcomes take_outcomes(bool with_records);
    int conflicts() const { return _conflicts; }
    // Files that went up or came down whole.
    int copied() const { return _copied; }

private:
    // What the next baseline keeps of a path: nothing, the last baseline's entry, or what
    // this side holds now (the step's local entry, or the copy's item, kept up to date).
    // Named, not copied: a path's entry is a good part of a step, and there is one a file.
    enum class Record : unsigned char { None, Base, Held };
    // A path's lines for the report: most paths have none, and take no room for them.
    class Lines {
    public:
        Lines& operator<<(const QString& line);
        void add_to(QStringList& into) const;

    private:
        std::unique_ptr<QStringList> _lines;
    };
    // What became of one path: its lines for the report, and its entry for the next baseline.
    struct Outcome {
        Lines messages;
        Record record = Record::None;
        bool ok = true;
    };
    // A conflict copy the run made on one side, carried to the other in the same run.
    struct Copy {
        QString path;
        TreeItem item;    // as made; once carried across, as this side holds it
        bool up = false;  // kept here, goes up to Corvane
        Outcome out;
    };
    // One file of a copy batch: the step it belongs to, or a conflict copy. Its path,
    // source and planned local entry are the step's or the copy's, which outlive the batches.
    struct Move {
        std::size_t step = SIZE_MAX;
        Copy* copy = nullptr;
    };
    // The transfer batches, gathered from the steps once moves, clashes and compares are settled.
    struct Batches {
        std::vector<Move> ups, downs;
        std::vector<std::size_t> deletes_there, deletes_here;
    };

    QString _remote_of(const QString& rel) const;
    // The step of a path; null when it has none.
    TwoWayStep* _step_of(const QString& rel) const;
    // Whether a name is taken on either side or in the last baseline.
    bool _taken(const QString& rel) const;
    // Whether a side holds a file below `folder`.
    bool _holds_below(const QString& folder, bool there) const;
    void _leave(const QString& rel, const QString& reason) { _left_alone.emplace(rel, reason); }
    // Left alone for the next run, changed here while this one ran; said in the log too.
    void _leave_changed(const QString& rel);
    void _left_changed(const Move& m, Outcome& out);
    Outcome& _outcome(const Move& m) { return m.copy ? m.copy->out : _outcomes[m.step]; }
    const QString& _path(const Move& m) const { return m.copy ? m.copy->path : _steps[m.step].path; }
    // What a copy's source holds: the local entry going up, the Corvane one coming down.
    const TreeItem& _source(const Move& m, bool upload) const;
    // What the local name of a download held when planned; null: nothing.
    const TreeItem* _planned_local(const Move& m) const;
    // The next baseline keeps `now`, what this side holds at the move's path after it.
    void _hold(const Move& m, const TreeItem& now);
    void _handle(std::size_t i);
    bool _local_unmoved(std::size_t i);
    QString _free_conflict_name(const QString& rel) const;
    std::optional<QString> _move_remote(const QString& from, const QString& to);
    bool _ready_to_upload(std::size_t i);
    // Gives a step's local entry the MD5 of the file as listed; false, the path left for the
    // next run, when it cannot be read or changed since.
    bool _hash_as_listed(std::size_t i);
    bool _keep_remote_copy(std::size_t i);
    bool _keep_local_copy(std::size_t i);
    void _keep_local_loser(const Move& m, const QString& kept);
    // ---- the order of a run ----
    void _carry_moves();
    void _record_alike();
    void _settle_clashes();
    void _compare_untold();
    Batches _gather();
    // ---- the batches ----
    void _upload(std::vector<Move>& moves);
    void _upload_batch(std::vector<Move>& moves, bool to_free_names);
    void _download(std::vector<Move>& moves);
    void _take_batch(const BatchLog& log, std::vector<Move>& moves, bool upload);
    void _check_sent(const std::vector<Move>& moves, const std::vector<std::size_t>& moved);
    std::optional<Md5> _staged_content(const Move& m, Outcome& out);
    void _place_beside_folder(const Move& m);
    void _place(Move& m);
    void _compare(const std::vector<std::size_t>& batch);
    void _move(std::size_t i);
    void _remove_emptied_folders();
    void _delete_remote(const std::vector<std::size_t>& batch);
    void _delete_local(const std::vector<std::size_t>& batch);
    QSet<QString> _still_on_remote(const std::vector<std::size_t>& batch, bool& checked);

    TwoWayHost& _host;
    const TwoWayNames _names;
    const QString _remote_folder;
    const QString _title;
    TwoWayPlanned _planned;
    TwoWaySteps& _steps;
    QString _remote_root;
    QStringList _copy_args;
    int _total = 1;
    std::vector<bool> _handled;
    std::size_t _reported = 0;
    std::vector<Outcome> _outcomes;
    std::vector<std::unique_ptr<Copy>> _copies;
    std::map<QString, QString> _left_alone;
    int _conflicts = 0;
    int _copied = 0;
};

}  // namespace crv::rclone
