#pragma once
// How the light listing's painted items (app/shell_rows.h, app/shell_header.h) draw what the
// software scene graph draws for the file page's Qt Quick items, so that the page takes over
// without a pixel changing: a Rectangle's fills and corner blits, a Text's line laid out as a
// Text item lays it out, centring anchors' half pixels, the icons' shared paints. Each item
// paints into a picture of its own, opaque, on what lies under it painted again, so that
// antialiased edges blend as they do on the window.
#include "app/line_icon.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QQuickItem>
#include <QRectF>
#include <QTextLayout>
#include <QVariantMap>

#include <cmath>
#include <memory>
#include <vector>

class QPainter;

namespace crv::shell_paint {

inline constexpr qreal ICON_STROKE = 1.8;

// The script's Math.round, as the window's layouts round a place.
inline qreal script_round(qreal v)
{
    return std::floor(v + 0.5);
}

// A colour QML handed over (a colour or its name).
QColor colour_of(const QVariant& value);

// Half of a size as centring anchors take it, for the item and its parent alike: half a pixel
// more for an odd number of whole pixels, so that a centred item lands on whole pixels.
qreal centring_half(qreal size);
// Where an item of `size` centred in `within` starts.
qreal centred(qreal within, qreal size);

// The window's font at `pixels` and `weight`; `family` "" for the window's own.
QFont shell_font(int pixels, QFont::Weight weight, const QString& family = QString());

// One line as a Text item lays it out: design metrics, no wrapping, aligned in its box (`box`
// < 0: as wide as the text). Right aligned, the layout places it: a text right to left does not
// stand where its width says.
class TextLine {
public:
    TextLine(const QString& text, const QFont& font, Qt::Alignment align = Qt::AlignLeft, qreal box = -1);
    qreal width() const;
    qreal height() const;
    qreal x_of(int cursor) const;
    void draw(QPainter* p, QPointF at, const QColor& color) const;

private:
    QTextLayout _layout;
    QTextLine _line;
};

// The text cut at its end to fit `width`, as a Text item elides it: whole graphemes while they
// fit beside the ellipsis.
QString elided_right(const QString& text, const QFont& font, qreal width);

// A Text item's line: what it shows (elided to its box when asked), laid out once, in its box.
struct Placed {
    std::shared_ptr<const TextLine> line;
    Qt::Alignment align = Qt::AlignLeft;
    qreal box = -1;
    qreal width = 0;   // the line's
    qreal height = 0;  // the line's
};

Placed place_text(const QString& text, const QFont& font, qreal box = -1, Qt::Alignment align = Qt::AlignLeft,
                  bool elide = false);
void draw_placed(QPainter* p, const Placed& t, QPointF at, const QColor& color);
// A Text item's own alignment, none given: by the direction of its text.
Qt::Alignment text_start(const QString& text);
// A Text item as wide as its text: laid out in its width, aligned by its text's direction (a
// text right to left stands where the layout puts it for the right edge).
Placed place_natural(const QString& text, const QFont& font);

// A Rectangle as the software scene graph draws it: the border and the fill in whole-pixel
// blits, the corners from one antialiased circle; `inside` false leaves the fill inside the
// corners to what is painted there already.
void draw_rect(QPainter* p, const QRectF& area, qreal radius, const QColor& fill, qreal pen, const QColor& pen_color,
               bool inside = true);

// A CorIcon of `size` with its top left at `at`.
void draw_icon(QPainter* p, const QList<IconShape>& shapes, int size, const QColor& color, bool filled, QPointF at);

// An icon as an item will draw it: its shapes, its size in device pixels, colour and fill.
struct IconLook {
    QList<IconShape> shapes;
    int size = 0;
    QColor color;
    bool filled = false;
};
// Paints the icons on a worker, into the paints the icons share (icon_image): drawn a moment
// later, each is painted already.
void paint_icons_ahead(std::vector<IconLook> icons);
// An item's icon `size` in its window's device pixels.
int device_size(const QQuickItem* item, int size);

// The icons an item draws, by name, as QML hands them ([path data, mode] each).
class Icons {
public:
    void set(const QVariantMap& icons);
    const QList<IconShape>& of(const QString& name) const;

private:
    QHash<QString, QList<IconShape>> _shapes;
};

// An item painted into a picture of its own, opaque on `ground`, which its node shows.
class ShellCanvas : public QQuickItem {
    Q_OBJECT
    // The icons it draws, by name ([path data, mode] each, as CorIconPaths.js gives them).
    Q_PROPERTY(QVariantMap icons READ icons WRITE set_icons NOTIFY iconsChanged)

public:
    explicit ShellCanvas(QQuickItem* parent = nullptr);
    ~ShellCanvas() override;

    QVariantMap icons() const { return _icons_given; }
    void set_icons(const QVariantMap& icons);

signals:
    void iconsChanged();

protected:
    const Icons& icon_set() const { return _icons; }
    bool has_icons() const { return !_icons_given.isEmpty(); }
    // Paints the icons it will draw on a worker (paint_icons_ahead), as its icons or look come.
    virtual void paint_icons_early() const {}
    // Paints the item, in its own coordinates, on its ground.
    virtual void paint_on(QPainter* p) const = 0;
    // The size its first canvas is likely to take, made ahead: its own, unless it knows better;
    // make_ahead asks again once that changed.
    virtual QSizeF likely_size() const { return size(); }
    void make_ahead();
    void set_ground(const QColor& ground) { _ground = ground; }
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;

private:
    // A canvas of the item's size made on a worker as the size is known: the first paint then
    // finds its pages in place (making them took the first frame of the rows a millisecond).
    struct Ahead;

    // Painted into the canvas, which the node shows; the other is painted while the node still
    // shows one (a canvas shared with the node would be copied whole by the painter).
    QImage _canvas, _spare;
    QColor _ground;
    std::shared_ptr<Ahead> _ahead;
    QVariantMap _icons_given;
    Icons _icons;
};

}  // namespace crv::shell_paint
