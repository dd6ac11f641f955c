#pragma once
// Pieces of the transfer runner that need no process: reading rclone's
// progress output and judging the end of a run.
#include <QByteArray>
#include <QObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace crv::rclone {

struct ProgressStep {
    QString line;               // one trimmed, non-empty line
    bool has_progress = false;  // a percentage was found: send transferProgress
    double fraction = 0.0;
    int files_done = 0;
    int files_total = 0;
};

// State of one transfer run, fed with pieces of output as they arrive.
class TransferRecord {
public:
    // Lines of one piece of output, in order; no partial line is held over.
    QList<ProgressStep> consume(const QByteArray& bytes);
    // Whether the output holds ERROR, "Failed to" or "Fatal error" as words.
    bool output_has_error() const;

    int files_done() const { return _files_done; }
    int files_total() const { return _files_total; }
    double last_progress() const { return _last_progress; }
    // Every non-empty piece read, whole.
    const QStringList& output() const { return _output; }
    // The last line naming an error, for the failure text.
    const QString& last_error_line() const { return _last_error_line; }

private:
    int _files_done = 0;
    int _files_total = 0;
    double _last_progress = 0.0;  // never decreases
    QStringList _output;
    QString _last_error_line;
};

// Whether a failed run still counts as a finished download. A cancelled run
// needs proof of progress; the "no error in the output" reading is not proof.
bool download_counts_as_done(const QString& title, const TransferRecord& record, bool cancelled);

}  // namespace crv::rclone
