#pragma once
// What a row of the light listing shows (its texts, colours, icon and badges), worked out from the
// typed row by the rules the file page's row follows in script (CorFileRow.qml, CorFileKinds.js,
// CorText.js). Worked out in script, the first page's rows took a first listing several
// milliseconds, most of them the script engine's first runs; here they cost a few microseconds
// a row. tests/qml/test_shell_row_texts.cpp holds both to the same table of rows.
#include "base/service_row.h"

#include <QColor>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace crv {

// What the rules take from the window: its words, its language's numbers and dates, its colours.
struct ShellRowContext {
    // An English text (a key of the language files) and the window's text for it.
    QHash<QString, QString> words;
    QLocale locale = QLocale::c();
    bool dark = true;
    QColor surface, surface_alt, muted, accent, accent_soft, success, success_soft, warning, warning_soft;
    // The Access column shows; without it a link's end is told beside the name.
    bool access_column = true;
    bool versions_offered = false;
    double now_ms = 0;
};

// The English texts a row may show (the keys of ShellRowContext::words).
const QStringList& shell_row_words();

struct ShownBadge {
    enum Kind { Icon, Text, Pill };
    Kind kind = Icon;
    QString icon;  // an icon's name
    int size = 0;  // an icon's size
    QString text;
    QColor color;  // an icon's or a text's colour, a pill's ink
    QColor fill;   // a pill's
};

struct ShownRow {
    QString name, sub, modified, size;
    QColor tile, glyph;
    QString icon;
    int icon_size = 16;
    bool filled = false;
    // The picture the page shows in place of the icon, or "".
    QString thumbnail;
    QString access_text;
    QColor access_fill, access_ink;
    std::vector<ShownBadge> badges;
};

ShownRow shown_row(const ServiceRow& row, const ShellRowContext& c);

// The pieces, as the window's script has them.
// A name with its bidirectional controls written out as \uXXXX (CorText.shownName).
QString shown_name(const QString& name);
// "812 B", "1.5 KB" in the language's digits (CorFileKinds.sizeLabel with CorText.bytes).
QString size_text(std::int64_t bytes, const QLocale& locale);
// "Oct 5, 2026" as the language writes a day, else the first 16 characters, else "—"
// (CorFileKinds.modifiedLabel).
QString modified_text(const QString& time, const QLocale& locale);
// The time left of a link, in the window's words (CorFileKinds.expiryWords, filled).
QString expiry_text(double seconds, const ShellRowContext& c);
// A whole number in the language's digits, without group separators (CorI18n.number).
QString whole_number(double value, const QLocale& locale);

}  // namespace crv
