#pragma once
// The light listing's rows (CorShellFiles.qml) painted by one item. A signed-in start shows its
// first page within a frame or two of the rows coming; sixteen rows of a score of Qt Quick items
// each took longer to make than everything else of that frame. Each row is painted as the
// software scene graph draws the file page's row, so the page takes over without a pixel
// changing: the same rounded rectangles (fills and corner blits), text laid out as a Text item
// lays it out, the icons' shared paints. QML hands the rows' texts and colours, worked out by the
// page's own functions; this item places and paints them.
#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QVariantList>
#include <QVariantMap>

namespace crv {

// Makes CorShellRows known to QML (import Corvane.Drawing), once for the process.
void register_shell_rows();

class ShellRows : public QQuickPaintedItem {
    Q_OBJECT
    // The rows in view, each a map of what it shows (see shell_rows.cpp).
    Q_PROPERTY(QVariantList rows READ rows WRITE set_rows NOTIFY rowsChanged)
    // The list's scroll position: the row numbered i stands at i * pitch - offset.
    Q_PROPERTY(qreal offset READ offset WRITE set_offset NOTIFY offsetChanged)
    Q_PROPERTY(int pitch READ pitch WRITE set_pitch NOTIFY pitchChanged)
    // The colours, the columns shown, the access column's width, right to left or not, and the
    // list card under the rows.
    Q_PROPERTY(QVariantMap look READ look WRITE set_look NOTIFY lookChanged)
    // The row pointed at (its number, -1 for none), and whether at its "…" button.
    Q_PROPERTY(int hovered READ hovered WRITE set_hovered NOTIFY hoveredChanged)
    Q_PROPERTY(bool menuHovered READ menu_hovered WRITE set_menu_hovered NOTIFY menuHoveredChanged)

public:
    explicit ShellRows(QQuickItem* parent = nullptr);

    QVariantList rows() const { return _rows_given; }
    void set_rows(const QVariantList& rows);
    qreal offset() const { return _offset; }
    void set_offset(qreal offset);
    int pitch() const { return _pitch; }
    void set_pitch(int pitch);
    QVariantMap look() const { return _look_given; }
    void set_look(const QVariantMap& look);
    int hovered() const { return _hovered; }
    void set_hovered(int row);
    bool menu_hovered() const { return _menu_hovered; }
    void set_menu_hovered(bool over);

    // The number of the row at `y` of this item, -1 for none; what of it is at `x`: "tick",
    // "menu" or "row".
    Q_INVOKABLE int rowAt(qreal y) const;
    Q_INVOKABLE QString partAt(qreal x, qreal y) const;
    // Where the name of the row numbered `row` stands in this item (a null rect for a row not here).
    Q_INVOKABLE QRectF nameRect(int row) const;

    void paint(QPainter* painter) override;

signals:
    void rowsChanged();
    void offsetChanged();
    void pitchChanged();
    void lookChanged();
    void hoveredChanged();
    void menuHoveredChanged();

private:
    struct Look {
        QColor text, muted, accent, accent_soft, surface, surface_alt, border;
        bool size = true, modified = true, access = true;
        int access_width = 80;
        int radius = 10;
        bool any_ticked = false;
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
    Ends _ends() const;
    // Where a row's parts stand and what they show (shell_rows.cpp).
    struct Places;
    Places _places(const QVariantMap& row) const;
    void _paint_row(QPainter* p, const QVariantMap& row) const;
    qreal _mirrored(qreal x, qreal w, qreal within) const { return _look.mirrored ? within - x - w : x; }

    QVariantList _rows_given;
    QVariantMap _look_given;
    Look _look;
    qreal _offset = 0;
    int _pitch = 47;
    int _hovered = -1;
    bool _menu_hovered = false;
};

}  // namespace crv
