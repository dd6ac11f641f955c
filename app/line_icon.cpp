/*
 * Draws small icons from SVG path data and shows them as textures in Qt Quick. PathReader splits
 * the data into commands, numbers and flags, icon_path builds a QPainterPath from them, with
 * arc_to supplying the arcs, and paint_icon strokes or fills the paths on an image. icon_image
 * puts a cache guarded by a mutex in front of paint_icon. A LineIcon setter records a changed
 * value and asks for an update; updatePaintNode later builds the look's key and fetches a new
 * image when that key has changed.
 */
#include "app/line_icon.h"

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QtQml/qqml.h>

#include <cmath>

namespace crv {

namespace {

// Reads SVG path data a piece at a time: numbers (as "2-2", ".5.5" or "1e-3" run together), flags.
class PathReader {
public:
    // Keeps only a reference, so the string must outlive the reader.
    explicit PathReader(const QString& data) : _s(data) {}

    void skip_separators()
    {
        while (_at < _s.size() && (_s[_at].isSpace() || _s[_at] == u','))
            ++_at;
    }
    bool at_end()
    {
        skip_separators();
        return _at >= _s.size();
    }
    // The command letter here, or a null QChar when a number comes next.
    QChar command()
    {
        skip_separators();
        if (_at < _s.size() && _s[_at].isLetter() && _s[_at] != u'e' && _s[_at] != u'E')
            return _s[_at++];
        return {};
    }
    // Finds the number's end by hand, as the next one may follow without a separator, then
    // converts that piece. In "1.5.5" the second dot ends the first number, giving 1.5 and .5.
    // Where there are no digits the position goes back, past the separators only, and out is
    // untouched.
    bool number(qreal& out)
    {
        skip_separators();
        const qsizetype start = _at;
        if (_at < _s.size() && (_s[_at] == u'-' || _s[_at] == u'+'))
            ++_at;
        bool digits = false, dot = false;
        while (_at < _s.size()) {
            const QChar c = _s[_at];
            if (c.isDigit()) {
                digits = true;
            } else if (c == u'.' && !dot) {
                dot = true;
            } else {
                break;
            }
            ++_at;
        }
        // The exponent is taken only when a digit follows it, with or without a sign; otherwise
        // the e stays unread and the number ends before it.
        if (digits && _at < _s.size() && (_s[_at] == u'e' || _s[_at] == u'E')) {
            qsizetype exp = _at + 1;
            if (exp < _s.size() && (_s[exp] == u'-' || _s[exp] == u'+'))
                ++exp;
            if (exp < _s.size() && _s[exp].isDigit()) {
                _at = exp;
                while (_at < _s.size() && _s[_at].isDigit())
                    ++_at;
            }
        }
        if (!digits) {
            _at = start;
            return false;
        }
        bool ok = false;
        out = QStringView(_s).mid(start, _at - start).toDouble(&ok);
        return ok;
    }
    // An arc's flag: one digit, which may run into what follows ("01" is two flags).
    bool flag(bool& out)
    {
        skip_separators();
        if (_at >= _s.size() || (_s[_at] != u'0' && _s[_at] != u'1'))
            return false;
        out = _s[_at++] == u'1';
        return true;
    }

private:
    const QString& _s;
    qsizetype _at = 0;
};

// The angle from u to v, signed.
qreal angle_between(qreal ux, qreal uy, qreal vx, qreal vy)
{
    // Both lengths scale the two products alike, so the vectors need not be of unit length. The
    // result lies within half a turn either way.
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

// An elliptical arc from the current point to `to`, as cubic curves of at most a quarter turn.
void arc_to(QPainterPath& path, qreal rx, qreal ry, qreal rotation_deg, bool large, bool sweep, QPointF to)
{
    const QPointF from = path.currentPosition();
    // Past this check x1 and y1 are not both zero, so den below is not zero either.
    if (from == to)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const qreal phi = rotation_deg * M_PI / 180.0;
    const qreal cos_phi = std::cos(phi), sin_phi = std::sin(phi);
    // Half the way between the ends, then turned into the ellipse's own axes with the midpoint as
    // origin: there the arc starts at (x1, y1) and ends at (-x1, -y1).
    const qreal hx = (from.x() - to.x()) / 2, hy = (from.y() - to.y()) / 2;
    const qreal x1 = cos_phi * hx + sin_phi * hy;
    const qreal y1 = -sin_phi * hx + cos_phi * hy;
    // Radii too small for the two points grow until they reach.
    const qreal lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // From (0, 0) to (10, 0) with both radii 3, lambda is 25/9, so the radii grow by 5/3 to 5,
    // just half the distance.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const qreal num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const qreal den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Two ellipses of these radii pass through both ends, and the flags pick one by the sign.
    // Grown radii make num zero but for rounding, which may leave it just below; max keeps the
    // root real.
    const qreal coef = (large == sweep ? -1 : 1) * std::sqrt(std::max<qreal>(0, num / den));
    const qreal cxp = coef * rx * y1 / ry, cyp = -coef * ry * x1 / rx;
    const qreal cx = cos_phi * cxp - sin_phi * cyp + (from.x() + to.x()) / 2;
    const qreal cy = sin_phi * cxp + cos_phi * cyp + (from.y() + to.y()) / 2;
    const qreal start = angle_between(1, 0, (x1 - cxp) / rx, (y1 - cyp) / ry);
    // The angle comes out within half a turn, so one that runs against the sweep flag is taken the
    // other way round: -90 degrees with sweep set becomes 270.
    qreal turn = angle_between((x1 - cxp) / rx, (y1 - cyp) / ry, (-x1 - cxp) / rx, (-y1 - cyp) / ry);
    if (!sweep && turn > 0)
        turn -= 2 * M_PI;
    else if (sweep && turn < 0)
        turn += 2 * M_PI;
    // 270 degrees gives 3 pieces and 100 gives 2. The small amount taken off keeps rounding just
    // above a whole number of quarters from adding a piece.
    const int pieces = std::max(1, int(std::ceil(std::abs(turn) / (M_PI / 2) - 1e-9)));
    const qreal step = turn / pieces;
    // The handle length with which a cubic follows a unit circle: about 0.552 for a quarter turn.
    // It has the sign of step, so the handles point the right way for a negative turn too.
    const qreal k = 4.0 / 3.0 * std::tan(step / 4);
    const auto place = [&](qreal x, qreal y) {
        return QPointF(cx + rx * x * cos_phi - ry * y * sin_phi, cy + rx * x * sin_phi + ry * y * cos_phi);
    };
    for (int i = 0; i < pieces; ++i) {
        const qreal a = start + i * step, b = a + step;
        const qreal ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        // The last piece ends on the given point itself, so rounding does not shift where a
        // following relative command starts.
        const QPointF end = i == pieces - 1 ? to : place(cb, sb);
        path.cubicTo(place(ca - k * sa, sa + k * ca), place(cb + k * sb, sb - k * cb), end);
    }
}

// Paints already made, shared by every icon of the process; the icons' looks are few.
struct PaintCache {
    QMutex lock;
    QHash<QString, QImage> images;
};

PaintCache& paints()
{
    static PaintCache cache;
    return cache;
}

// A bound on the count, not on bytes; icon_image empties the whole cache when it is reached.
constexpr int MOST_PAINTS = 4000;

}  // namespace

// Each turn of the loop handles one command with one set of numbers, and the letter stays in force
// for further sets: "L1 1 2 2" draws two lines. A set is read in full before the path is touched,
// so one cut short adds nothing and what came before it stays.
QPainterPath icon_path(const QString& data)
{
    QPainterPath path;
    // SVG fills by the nonzero rule by default; QPainterPath starts with odd-even, which can leave
    // holes where outlines overlap.
    path.setFillRule(Qt::WindingFill);
    PathReader in(data);
    QChar cmd;
    QPointF last_control;
    QChar last_cmd;
    while (!in.at_end()) {
        const QChar next = in.command();
        if (!next.isNull())
            cmd = next;
        else if (cmd.isNull())
            break;
        const bool rel = cmd.isLower();
        const QChar c = cmd.toUpper();
        const QPointF at = path.currentPosition();
        const auto point = [&](qreal x, qreal y) { return rel ? at + QPointF(x, y) : QPointF(x, y); };
        qreal v[6];
        const auto read = [&](int n) {
            for (int i = 0; i < n; ++i)
                if (!in.number(v[i]))
                    return false;
            return true;
        };
        if (c == u'Z') {
            path.closeSubpath();
            last_cmd = c;
            // A close takes no numbers: a number after it needs a command of its own.
            cmd = QChar();
            continue;
        }
        if (c == u'M') {
            if (!read(2))
                break;
            path.moveTo(point(v[0], v[1]));
            // Further pairs are lines.
            cmd = rel ? u'l' : u'L';
        } else if (c == u'L') {
            if (!read(2))
                break;
            path.lineTo(point(v[0], v[1]));
        } else if (c == u'H') {
            if (!read(1))
                break;
            path.lineTo(rel ? at.x() + v[0] : v[0], at.y());
        } else if (c == u'V') {
            if (!read(1))
                break;
            path.lineTo(at.x(), rel ? at.y() + v[0] : v[0]);
        } else if (c == u'C') {
            if (!read(6))
                break;
            last_control = point(v[2], v[3]);
            path.cubicTo(point(v[0], v[1]), last_control, point(v[4], v[5]));
        } else if (c == u'S') {
            if (!read(4))
                break;
            // The last control point mirrored in the current point, so the curves join smoothly:
            // at (10, 10) after a control of (8, 6) it is (12, 14).
            const QPointF first = last_cmd == u'C' || last_cmd == u'S' ? 2 * at - last_control : at;
            last_control = point(v[0], v[1]);
            path.cubicTo(first, last_control, point(v[2], v[3]));
        } else if (c == u'Q') {
            if (!read(4))
                break;
            last_control = point(v[0], v[1]);
            path.quadTo(last_control, point(v[2], v[3]));
        } else if (c == u'T') {
            if (!read(2))
                break;
            last_control = last_cmd == u'Q' || last_cmd == u'T' ? 2 * at - last_control : at;
            path.quadTo(last_control, point(v[0], v[1]));
        } else if (c == u'A') {
            bool large = false, sweep = false;
            // In "A5 5 0 015 5" the flags are 0 and 1 and the end is (5, 5); read as a number,
            // "015" would swallow both flags.
            if (!read(3) || !in.flag(large) || !in.flag(sweep) || !in.number(v[3]) || !in.number(v[4]))
                break;
            arc_to(path, v[0], v[1], v[2], large, sweep, point(v[3], v[4]));
        } else {
            break;
        }
        last_cmd = c;
    }
    return path;
}

QImage paint_icon(const QList<IconShape>& shapes, QSize size, const QColor& color, qreal stroke_width, bool filled)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // An image of empty size is null, and a QPainter cannot begin on it.
    if (size.isEmpty())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // From here lengths are in grid units, the pen's too: a stroke of 1.8 on a 48-pixel image is
    // 3.6 pixels wide.
    p.scale(size.width() / 24.0, size.height() / 24.0);
    const QPen pen(color, stroke_width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    for (const IconShape& shape : shapes) {
        if (shape.mode == u't') {
            QFont font;
            font.setStyleHint(QFont::SansSerif);
            font.setFamily(font.defaultFamily());
            font.setPixelSize(8);
            font.setBold(true);
            // Where the canvas put it: centred on x 12, asked for with its middle on y 15.
            QPainterPath text;
            // addText takes the left end of the baseline: a text 11 units wide starts at x 7, with
            // its baseline on y 17.
            text.addText(12 - QFontMetrics(font).horizontalAdvance(shape.data) / 2, 17, font, shape.data);
            p.fillPath(text, color);
            continue;
        }
        const QPainterPath path = icon_path(shape.data);
        if (shape.mode == u'f' || (shape.mode == u'o' && filled))
            p.fillPath(path, color);
        if (shape.mode != u'f')
            p.strokePath(path, pen);
    }
    return image;
}

void register_line_icon()
{
    static const int made = qmlRegisterType<LineIcon>("Corvane.Drawing", 1, 0, "CorLineIcon");
    Q_UNUSED(made);
}

LineIcon::LineIcon(QQuickItem* parent) : QQuickItem(parent)
{
    // Without this flag the scene graph does not call updatePaintNode.
    setFlag(ItemHasContents);
}

QList<IconShape> icon_shapes(const QVariantList& shapes)
{
    QList<IconShape> read;
    for (const QVariant& entry : shapes) {
        const QVariantList pair = entry.toList();
        if (pair.size() < 2)
            continue;
        const QString mode = pair[1].toString();
        read.push_back({pair[0].toString(), mode.isEmpty() ? QChar(u's') : mode[0]});
    }
    return read;
}

// The key must hold whatever paint_icon draws from, so a new parameter there belongs in it too.
// The lock is not held while painting: two threads may both miss and paint one look, and the later
// insert replaces an equal image.
QImage icon_image(const QList<IconShape>& shapes, QSize size, const QColor& color, qreal stroke_width, bool filled)
{
    QString look = QStringLiteral("%1x%2|%3|%4|%5|")
                       .arg(size.width())
                       .arg(size.height())
                       .arg(color.rgba())
                       .arg(stroke_width)
                       .arg(filled ? 1 : 0);
    for (const IconShape& shape : shapes)
        look += shape.mode + shape.data + u'|';
    PaintCache& cache = paints();
    {
        QMutexLocker lock(&cache.lock);
        // The copy shares its pixels and outlives a clearing of the cache. A null image means a
        // miss, so an empty size is painted anew on each call.
        const QImage image = cache.images.value(look);
        if (!image.isNull())
            return image;
    }
    const QImage image = paint_icon(shapes, size, color, stroke_width, filled);
    QMutexLocker lock(&cache.lock);
    if (cache.images.size() >= MOST_PAINTS)
        cache.images.clear();
    cache.images.insert(look, image);
    return image;
}

void LineIcon::set_shapes(const QVariantList& shapes)
{
    QList<IconShape> read = icon_shapes(shapes);
    QString key;
    for (const IconShape& shape : read)
        key += shape.mode + shape.data + u'|';
    // Compared as read, not as given: an empty mode and "s" make the same key, so swapping them
    // neither repaints nor signals.
    if (key == _shapes_key)
        return;
    _shapes_given = shapes;
    _shapes = std::move(read);
    _shapes_key = std::move(key);
    update();
    emit shapesChanged();
}

void LineIcon::set_color(const QColor& color)
{
    if (color == _color)
        return;
    _color = color;
    update();
    emit colorChanged();
}

void LineIcon::set_stroke_width(qreal width)
{
    if (qFuzzyCompare(width, _stroke_width))
        return;
    _stroke_width = width;
    update();
    emit strokeWidthChanged();
}

void LineIcon::set_filled(bool filled)
{
    if (filled == _filled)
        return;
    _filled = filled;
    update();
    emit filledChanged();
}

void LineIcon::geometryChange(const QRectF& now, const QRectF& before)
{
    QQuickItem::geometryChange(now, before);
    // A mere move keeps the same picture, so only a new size asks for an update.
    if (now.size() != before.size())
        update();
}

QSGNode* LineIcon::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<QSGImageNode*>(old);
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    if (_shapes.isEmpty() || pixels.isEmpty() || !window()) {
        delete node;
        // Forgotten along with the node, so that a later node starts without a look.
        _shown.clear();
        return nullptr;
    }
    const QString look = QStringLiteral("%1|%2x%3|%4|%5|%6")
                             .arg(_shapes_key)
                             .arg(pixels.width())
                             .arg(pixels.height())
                             .arg(_color.rgba())
                             .arg(_stroke_width)
                             .arg(_filled ? 1 : 0);
    if (!node) {
        node = window()->createImageNode();
        // The node deletes its texture when another replaces it and when the node itself goes.
        node->setOwnsTexture(true);
    }
    // A fresh node has no texture even when the look is unchanged, as after the scene graph
    // dropped the old node.
    if (look != _shown || !node->texture()) {
        node->setTexture(window()->createTextureFromImage(icon_image(_shapes, pixels, _color, _stroke_width, _filled)));
        _shown = look;
    }
    // One image pixel falls on one device pixel: a width of 15 at a ratio of 1.5 takes 23 pixels,
    // shown 15.33 wide rather than squeezed into 15, which would blur the lines.
    node->setRect(QRectF(0, 0, pixels.width() / dpr, pixels.height() / dpr));
    node->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
    return node;
}

}  // namespace crv
