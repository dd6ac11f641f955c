#pragma once
// The light listing's rows (CorShellFiles.qml) painted by one item. A signed-in start shows its
// first page within a frame or two of the rows coming; sixteen rows of a score of Qt Quick items
// each took longer to make than everything else of that frame. Each row is painted as the
// software scene graph draws the file page's row, so the page takes over without a pixel
// changing: the same rounded rectangles (fills and corner blits), text laid out as a Text item
// lays it out, the icons' shared paints. It reads the rows from their model and works out what
// each shows by the page's rules (app/shell_row_texts.h), for the rows in view only, once they
// change; QML hands it the window's colours, words and columns.
#include "app/shell_paint.h"
#include "app/shell_row_texts.h"
#include "engine/file_rows.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace crv {

// Makes CorShellRows known to QML (import Corvane.Drawing), once for the process.
void register_shell_rows();

class ShellRows : public shell_paint::ShellCanvas {
    Q_OBJECT
    // The rows listed; those in view are painted.
    Q_PROPERTY(crv::engine::FileRows* source READ source WRITE set_source NOTIFY sourceChanged)
    // The list's scroll position: the row numbered i stands at i * pitch - offset.
    Q_PROPERTY(qreal offset READ offset WRITE set_offset NOTIFY offsetChanged)
    Q_PROPERTY(int pitch READ pitch WRITE set_pitch NOTIFY pitchChanged)
    // The colours, the columns shown, the access column's width, right to left or not, the list
    // card under the rows, the language and its words (see shell_rows.cpp).
    Q_PROPERTY(QVariantMap look READ look WRITE set_look NOTIFY lookChanged)
    // The key of the row chosen, "" for none.
    Q_PROPERTY(QString chosen READ chosen WRITE set_chosen NOTIFY chosenChanged)
    // The row pointed at (its number, -1 for none), and whether at its "…" button.
    Q_PROPERTY(int hovered READ hovered WRITE set_hovered NOTIFY hoveredChanged)
    Q_PROPERTY(bool menuHovered READ menu_hovered WRITE set_menu_hovered NOTIFY menuHoveredChanged)
    // What the rows in view show, a map each: index, name, sub, modified, size, accessText,
    // ticked, current.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // How many rows are listed (told with each change of the rows).
    Q_PROPERTY(int count READ count NOTIFY rowsChanged)
    // The rows in view that show a picture in place of their icon, which QML draws over them:
    // index, thumbnailAddress, tile, glyph, iconName, iconSize, filled.
    Q_PROPERTY(QVariantList thumbnails READ thumbnails NOTIFY thumbnailsChanged)
    // The English texts the rows may show: QML hands each in the window's language (look.words).
    Q_PROPERTY(QStringList words READ words CONSTANT)

public:
    explicit ShellRows(QQuickItem* parent = nullptr);
    ~ShellRows() override;

    engine::FileRows* source() const { return _source; }
    void set_source(engine::FileRows* rows);
    qreal offset() const { return _offset; }
    void set_offset(qreal offset);
    int pitch() const { return _pitch; }
    void set_pitch(int pitch);
    QVariantMap look() const { return _look_given; }
    void set_look(const QVariantMap& look);
    QString chosen() const { return _chosen; }
    void set_chosen(const QString& key);
    int hovered() const { return _hovered; }
    void set_hovered(int row);
    bool menu_hovered() const { return _menu_hovered; }
    void set_menu_hovered(bool over);
    QVariantList rows() const;
    int count() const;
    QVariantList thumbnails() const { return _thumbnails; }
    QStringList words() const { return shell_row_words(); }

    // The number of the row at `y` of this item, -1 for none; what of it is at `x`: "tick",
    // "menu" or "row".
    Q_INVOKABLE int rowAt(qreal y) const;
    Q_INVOKABLE QString partAt(qreal x, qreal y) const;
    // Where the name of the row numbered `row` stands in this item (a null rect for a row not here).
    Q_INVOKABLE QRectF nameRect(int row) const;

signals:
    void sourceChanged();
    void offsetChanged();
    void pitchChanged();
    void lookChanged();
    void chosenChanged();
    void hoveredChanged();
    void menuHoveredChanged();
    void rowsChanged();
    void thumbnailsChanged();

protected:
    void updatePolish() override;
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void paint_on(QPainter* p) const override;
    void paint_icons_early() const override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    // As tall as the list it stands in, where rows fill it: until they come, it has no height.
    QSizeF likely_size() const override;

private:
    struct Look {
        QColor text, muted, accent, accent_soft, surface, surface_alt, border;
        bool size = true, modified = true, access = true;
        int access_width = 80;
        int radius = 10;
        bool mirrored = false;
        // The window's ground and the list card under the rows, in this item's coordinates.
        QColor ground;
        QRectF card;
        qreal card_radius = 14;
    };
    // Where each column ends, from the row's end (the "…" button, then access, size, modified,
    // then the name's column), as the page's row lays them out.
    struct Ends {
        int access = 0, size = 0, modified = 0, name = 0;
    };
    // A row in view: its number, what it shows, and its ticks.
    struct InView {
        int index = 0;
        ShownRow shown;
        bool ticked = false, current = false;
    };
    Ends _ends() const;
    // Where a row's parts stand and what they show (shell_rows.cpp).
    struct Places;
    Places _places(const ShownRow& row) const;
    void _paint_row(QPainter* p, const InView& row) const;
    qreal _mirrored(qreal x, qreal w, qreal within) const { return _look.mirrored ? within - x - w : x; }
    // The rows in view are described again before the next frame.
    void _rows_changed();
    // Describes the rows in view when they changed.
    void _describe() const;
    const InView* _in_view(int row) const;

    QPointer<engine::FileRows> _source;
    QMetaObject::Connection _list_height;
    std::vector<QMetaObject::Connection> _source_links;
    QVariantMap _look_given;
    Look _look;
    ShellRowContext _context;
    QString _chosen;
    qreal _offset = 0;
    int _pitch = 47;
    int _hovered = -1;
    bool _menu_hovered = false;
    mutable std::vector<InView> _in_view_rows;
    mutable bool _stale = true;
    QVariantList _thumbnails;
};

}  // namespace crv
