#include "rclone/transfer.h"

#include <QRegularExpression>

namespace crv::rclone {

QList<ProgressStep> TransferRecord::consume(const QByteArray& bytes)
{
    static const QRegularExpression split("[\\r\\n]+");
    static const QRegularExpression percent("(\\d+(?:\\.\\d+)?)%");
    static const QRegularExpression counts("Transferred:\\s+.*?,\\s*(\\d+)\\s*/\\s*(\\d+),");
    QList<ProgressStep> steps;
    const QString text = QString::fromUtf8(bytes);
    if (text.isEmpty())
        return steps;
    _output << text;
    for (const QString& part : text.split(split)) {
        const QString line = part.trimmed();
        if (line.isEmpty())
            continue;
        ProgressStep step;
        step.line = line;
        static const QRegularExpression error("\\b(ERROR|Failed to|Fatal error)\\b",
                                              QRegularExpression::CaseInsensitiveOption);
        if (error.match(line).hasMatch())
            _last_error_line = line;
        const QRegularExpressionMatch c = counts.match(line);
        if (c.hasMatch()) {
            bool ok_done = false, ok_total = false;
            const int done = c.captured(1).toInt(&ok_done);
            const int total = c.captured(2).toInt(&ok_total);
            if (ok_done && ok_total) {
                _files_done = done;
                _files_total = total;
            }
        }
        const QRegularExpressionMatch p = percent.match(line);
        if (p.hasMatch()) {
            bool ok = false;
            const double value = p.captured(1).toDouble(&ok);
            if (ok)
                _last_progress = std::max(_last_progress, std::min(value / 100.0, 1.0));
            step.has_progress = true;
            step.fraction = _last_progress;
            step.files_done = _files_done;
            step.files_total = _files_total;
        }
        steps << step;
    }
    return steps;
}

bool TransferRecord::output_has_error() const
{
    static const QRegularExpression error("\\b(ERROR|Failed to|Fatal error)\\b",
                                          QRegularExpression::CaseInsensitiveOption);
    return error.match(_output.join('\n')).hasMatch();
}

bool download_counts_as_done(const QString& title, const TransferRecord& record, bool cancelled)
{
    if (!title.startsWith(QStringLiteral("Download ")))
        return false;
    if (record.files_done() > 0 || record.last_progress() >= 1.0)
        return true;
    return !cancelled && !record.output_has_error();
}

}  // namespace crv::rclone
