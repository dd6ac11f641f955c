#pragma once
// The light listing's header (the title, the count, the search box, the view switch, the trash
// and New) and its list's column titles, each painted in one item as the file page's toolbar and
// column header are drawn, as app/shell_rows.h paints the rows: a score of Qt Quick items each
// took a first listing some milliseconds to make and again to draw. QML hands them the texts in
// the window's language, the colours and the icons. The Upload button stays a Qt Quick item over
// the header: a gradient's pixels depend on the parts of the window the scene graph draws it in.
#include "app/shell_paint.h"

#include <QString>
#include <QVariantMap>

namespace crv {

// Makes CorShellHeader and CorShellColumns known to QML (import Corvane.Drawing), once.
void register_shell_header();

class ShellHeader : public shell_paint::ShellCanvas {
    Q_OBJECT
    // The colours (text, muted, accent, accent2, surface, border, accentSoft, ground), the
    // radius, the title's font family (display) and right to left or not (mirrored).
    Q_PROPERTY(QVariantMap look READ look WRITE set_look NOTIFY lookChanged)
    Q_PROPERTY(QString title READ title WRITE set_title NOTIFY textsChanged)
    // "43 of 2000 items", "" for none.
    Q_PROPERTY(QString count READ count WRITE set_count NOTIFY textsChanged)
    Q_PROPERTY(QString search READ search WRITE set_search NOTIFY textsChanged)
    Q_PROPERTY(int searchWidth READ search_width WRITE set_search_width NOTIFY textsChanged)
    // The New button's text, "" for its icon alone.
    Q_PROPERTY(QString newText READ new_text WRITE set_new_text NOTIFY textsChanged)
    // How wide the Upload button at the header's end is (QML draws it).
    Q_PROPERTY(int uploadWidth READ upload_width WRITE set_upload_width NOTIFY textsChanged)

public:
    explicit ShellHeader(QQuickItem* parent = nullptr);

    QVariantMap look() const { return _look; }
    void set_look(const QVariantMap& look);
    QString title() const { return _title; }
    void set_title(const QString& text) { _set(_title, text); }
    QString count() const { return _count; }
    void set_count(const QString& text) { _set(_count, text); }
    QString search() const { return _search; }
    void set_search(const QString& text) { _set(_search, text); }
    int search_width() const { return _search_width; }
    void set_search_width(int width);
    QString new_text() const { return _new_text; }
    void set_new_text(const QString& text) { _set(_new_text, text); }
    int upload_width() const { return _upload_width; }
    void set_upload_width(int width);

signals:
    void lookChanged();
    void textsChanged();

protected:
    void paint_on(QPainter* p) const override;
    void paint_icons_early() const override;

private:
    void _set(QString& field, const QString& text);
    // A button of the page at rest (CorButton, not compact): its width, and painted at `at`.
    qreal _button_width(const QString& text) const;
    void _paint_button(QPainter* p, QPointF at, const QString& icon, const QString& text) const;

    QVariantMap _look;
    QString _title, _count, _search, _new_text;
    int _search_width = 248;
    int _upload_width = 0;
};

class ShellColumns : public shell_paint::ShellCanvas {
    Q_OBJECT
    // The colours (text, muted, accent, surface, border), right to left or not (mirrored), the
    // columns shown (size, modified, access) and the access column's width (accessWidth).
    Q_PROPERTY(QVariantMap look READ look WRITE set_look NOTIFY lookChanged)
    // The titles: name, modified, size, access, in the window's language.
    Q_PROPERTY(QVariantMap titles READ titles WRITE set_titles NOTIFY lookChanged)
    // The tick box over the rows: shown while pointed at or while rows are ticked, all of them or not.
    Q_PROPERTY(bool pointed READ pointed WRITE set_pointed NOTIFY ticksChanged)
    Q_PROPERTY(int ticks READ ticks WRITE set_ticks NOTIFY ticksChanged)
    Q_PROPERTY(bool allTicked READ all_ticked WRITE set_all_ticked NOTIFY ticksChanged)

public:
    explicit ShellColumns(QQuickItem* parent = nullptr);

    QVariantMap look() const { return _look; }
    void set_look(const QVariantMap& look);
    QVariantMap titles() const { return _titles; }
    void set_titles(const QVariantMap& titles);
    bool pointed() const { return _pointed; }
    void set_pointed(bool on);
    int ticks() const { return _ticks; }
    void set_ticks(int ticks);
    bool all_ticked() const { return _all; }
    void set_all_ticked(bool all);

signals:
    void lookChanged();
    void ticksChanged();

protected:
    void paint_on(QPainter* p) const override;
    void paint_icons_early() const override;

private:
    QVariantMap _look, _titles;
    bool _pointed = false;
    int _ticks = 0;
    bool _all = false;
};

}  // namespace crv
