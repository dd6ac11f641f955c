// A run's last words and what they make of the job's row.
#include "jobs/run_outcome.h"

#include "jobs/job_words.h"

#include <QRegularExpression>
#include <QStringList>

namespace crv::jobs {

using words::kPausedText;

namespace {

// What a two-way run's last words tell beyond success: copies it kept of files
// changed on both sides, what it kept out on purpose (the person's filters,
// links), and paths it left alone because their state was unknown.
struct RunNotes {
    int kept = 0;
    int deleted = 0;
    QStringList on_purpose;  // "2 files are kept out by your filters", …: told, no problem
    QString left_alone;      // "N paths were left alone: …", empty when none
};

RunNotes notes_of(const QString& detail)
{
    static const QRegularExpression kept(QStringLiteral(R"(kept both copies of (\d+) files?)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression left(QStringLiteral(R"(\b(\d+) paths? (?:was|were) left alone[^\n]*)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression deleted(QStringLiteral(R"(\bdeleted (\d+) files?\b)"));
    RunNotes notes;
    if (const auto m = deleted.match(detail); m.hasMatch())
        notes.deleted = m.captured(1).toInt();
    if (const auto m = kept.match(detail); m.hasMatch())
        notes.kept = m.captured(1).toInt();
    if (const auto m = left.match(detail); m.hasMatch() && m.captured(1).toInt() > 0)
        notes.left_alone = m.captured(0).trimmed();
    static const QRegularExpression parts(QStringLiteral("\\s\u00b7\\s|\n"));
    static const QRegularExpression on_purpose(
        QStringLiteral(R"(^(?:\d+ files? (?:is|are) kept out by your filters|.+ links? (?:is|are) not synced)$)"));
    for (const QString& part : detail.split(parts))
        if (on_purpose.match(part.trimmed()).hasMatch() && !notes.on_purpose.contains(part.trimmed()))
            notes.on_purpose << part.trimmed();
    return notes;
}

QString kept_text(int n)
{
    return n == 1 ? QStringLiteral("kept both copies of 1 file")
                  : QStringLiteral("kept both copies of %1 files").arg(n);
}

// Each count a text of its own, so the window finds its translation.
QString transferred_text(int n)
{
    return n == 1 ? QStringLiteral("1 file transferred") : QStringLiteral("%1 files transferred").arg(n);
}

QString deleted_text(int n)
{
    return n == 1 ? QStringLiteral("deleted 1 file") : QStringLiteral("deleted %1 files").arg(n);
}

const QString kDot = QStringLiteral(" \u00b7 ");

// The row of a run that brought both sides together.
QString success_text(const RunNotes& notes, int files_total)
{
    QString result = QStringLiteral("Up to date");
    if (files_total != 0)
        result += kDot + transferred_text(files_total);
    if (notes.deleted > 0)
        result += kDot + deleted_text(notes.deleted);
    if (notes.kept > 0)
        result += kDot + kept_text(notes.kept);
    for (const QString& note : notes.on_purpose)
        result += kDot + note;
    return result;
}

}  // namespace

RunOutcome run_outcome(bool ok, const QString& detail, bool switched_off, int files_total, const QString& finished_at)
{
    // A run that left paths alone did not bring both sides together: it is no plain success.
    const RunNotes notes = notes_of(detail);
    const bool left_alone = ok && !notes.left_alone.isEmpty();
    QString failure = left_alone ? notes.left_alone : detail;
    if (left_alone && notes.kept > 0)
        failure += kDot + kept_text(notes.kept);
    if (left_alone)
        for (const QString& note : notes.on_purpose)
            failure += kDot + note;

    RunOutcome out;
    out.success = ok && !left_alone;
    out.cut_short = switched_off && !ok;
    out.finished_at = finished_at;
    out.stored_message = out.success ? detail : failure;
    const bool cancelled = detail.toLower().contains(QLatin1String("cancel"));
    if (switched_off) {
        out.state = QStringLiteral("paused");
        out.fields = {{"message", kPausedText},
                      {"last_result", QString(cancelled ? "cancelled" : (out.success ? "ok" : "error"))}};
        if (!out.cut_short)
            out.fields.append({"last_run", finished_at});
    } else if (out.success) {
        out.state = QStringLiteral("done");
        out.fields = {{"progress", 1.0},
                      {"message", success_text(notes, files_total)},
                      {"last_run", finished_at},
                      {"last_result", "ok"},
                      {"last_message", QString()}};
    } else {
        out.state = QStringLiteral("error");
        out.fields = {{"message", failure.isEmpty() ? QStringLiteral("Sync failed") : failure},
                      {"last_run", finished_at},
                      {"last_result", "error"},
                      {"last_message", failure}};
    }
    return out;
}

}  // namespace crv::jobs
