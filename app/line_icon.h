#pragma once
// The window's line icons (CorIcon.qml) drawn from their table of paths: each look (the paths,
// the size, the colour, the line, filled or not) is painted once for the whole process and shown
// by every icon that has it, so a list of rows shows one kind's icon for the price of one paint.
// A Canvas painted each of them again, in script, which a first listing felt.
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QQuickItem>
#include <QString>
#include <QVariantList>

namespace crv {

// One shape of an icon: the SVG path data on a 24-unit grid and how it is drawn: stroked ("s"),
// filled ("f"), stroked and filled when the icon is filled ("o"), or a text in the middle ("t").
struct IconShape {
    QString data;
    QChar mode;
};

// The path that SVG path data describes (moves, lines, curves, arcs, closes; absolute and
// relative); what it cannot read ends it.
QPainterPath icon_path(const QString& data);

// What an icon of `shapes` looks like at `size` device pixels (the grid scaled to it), painted.
QImage paint_icon(const QList<IconShape>& shapes, QSize size, const QColor& color, qreal stroke_width, bool filled);

// The shapes of CorIcon.qml's table entries ([path data, mode] each).
QList<IconShape> icon_shapes(const QVariantList& shapes);

// paint_icon's image, painted once for the process: every icon of one look shares it.
QImage icon_image(const QList<IconShape>& shapes, QSize size, const QColor& color, qreal stroke_width, bool filled);

// Makes CorLineIcon known to QML (import Corvane.Drawing), once for the process.
void register_line_icon();

class LineIcon : public QQuickItem {
    Q_OBJECT
    // Each entry [path data, mode], as CorIcon.qml's table gives them.
    Q_PROPERTY(QVariantList shapes READ shapes WRITE set_shapes NOTIFY shapesChanged)
    Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY colorChanged)
    Q_PROPERTY(qreal strokeWidth READ stroke_width WRITE set_stroke_width NOTIFY strokeWidthChanged)
    Q_PROPERTY(bool filled READ filled WRITE set_filled NOTIFY filledChanged)

public:
    explicit LineIcon(QQuickItem* parent = nullptr);

    QVariantList shapes() const { return _shapes_given; }
    void set_shapes(const QVariantList& shapes);
    QColor color() const { return _color; }
    void set_color(const QColor& color);
    qreal stroke_width() const { return _stroke_width; }
    void set_stroke_width(qreal width);
    bool filled() const { return _filled; }
    void set_filled(bool filled);

signals:
    void shapesChanged();
    void colorChanged();
    void strokeWidthChanged();
    void filledChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;

private:
    QVariantList _shapes_given;
    QList<IconShape> _shapes;
    // The shapes as one text, for the shared paints.
    QString _shapes_key;
    QColor _color = Qt::black;
    qreal _stroke_width = 1.8;
    bool _filled = false;
    // The look the node shows, to tell when it must change.
    QString _shown;
};

}  // namespace crv
