#include "app/shell_rows.h"

#include "app/line_icon.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>
#include <memory>

// What a row map holds (CorShellFiles.qml makes them):
//   index, name, sub, modified, size: the row's number and texts
//   tile, glyph, icon, iconSize, filled: the kind's tile colour, icon colour, shapes, size, filled
//   thumbnail: true where the page shows a picture there instead (QML draws it)
//   accessText, accessFill, accessInk: the access column's pill
//   ticked, current: ticked, or the row chosen
//   badges: after the name, each {shapes, size, color} (an icon), {text, color} (a text) or
//           {pill, fill, ink} (a pill with a text)

namespace crv {

// Named, not anonymous: a row's places hold its laid out texts (ShellRows::Places).
namespace shell_row_parts {

constexpr int ROW_HEIGHT = 46;
constexpr qreal ICON_STROKE = 1.8;

QColor colour_of(const QVariant& value)
{
    if (value.canConvert<QColor>()) {
        const QColor c = value.value<QColor>();
        if (c.isValid())
            return c;
    }
    return QColor(value.toString());
}

// Half of a size as centring anchors take it, for the item and its parent alike: half a pixel
// more for an odd number of whole pixels, so that a centred item lands on whole pixels.
qreal centring_half(qreal size)
{
    return int(size) % 2 ? (size + 1) / 2 : size / 2;
}

qreal centred(qreal within, qreal size)
{
    return centring_half(within) - centring_half(size);
}

QFont shell_font(int pixels, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// One line as a Text item lays it out: design metrics, no wrapping, aligned in its box (`box`
// < 0: as wide as the text). Right aligned, the layout places it: a text right to left does not
// stand where its width says.
class TextLine {
public:
    TextLine(const QString& text, const QFont& font, Qt::Alignment align = Qt::AlignLeft, qreal box = -1)
        : _layout(text, font)
    {
        QTextOption option(align);
        option.setUseDesignMetrics(true);
        option.setWrapMode(QTextOption::NoWrap);
        _layout.setTextOption(option);
        _layout.setCacheEnabled(true);
        _layout.beginLayout();
        _line = _layout.createLine();
        if (_line.isValid()) {
            _line.setLineWidth(1e5);
            _line.setLineWidth(box < 0 ? _line.naturalTextWidth() : box);
            _line.setPosition(QPointF(0, 0));
        }
        _layout.endLayout();
    }
    qreal width() const { return _line.isValid() ? _line.naturalTextWidth() : 0; }
    qreal height() const { return _line.isValid() ? _line.height() : QFontMetricsF(_layout.font()).height(); }
    qreal x_of(int cursor) const { return _line.isValid() ? _line.cursorToX(cursor) : 0; }
    void draw(QPainter* p, QPointF at, const QColor& color) const
    {
        p->setPen(color);
        for (const QGlyphRun& run : _layout.glyphRuns())
            p->drawGlyphRun(at, run);
    }

private:
    QTextLayout _layout;
    QTextLine _line;
};

// The text cut at its end to fit `width`, as a Text item elides it: whole graphemes while they
// fit beside the ellipsis.
QString elided_right(const QString& text, const QFont& font, qreal width)
{
    const TextLine whole(text, font);
    if (whole.width() <= width)
        return text;
    const QChar dots(0x2026);
    const QString ellipsis = QFontMetricsF(font).inFont(dots) ? QString(dots) : QStringLiteral("...");
    const qreal available = width - TextLine(ellipsis, font).width();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype pos = 0, next = 0;
    qreal used = 0;
    do {
        pos = next;
        next = graphemes.toNextBoundary();
        if (next < 0)
            next = text.size();
        used += std::abs(whole.x_of(int(next)) - whole.x_of(int(pos)));
    } while (next < text.size() && used < available);
    return text.left(pos) + ellipsis;
}

// A Text item's line: what it shows (elided to its box when asked), laid out once, in its box.
struct Placed {
    std::shared_ptr<const TextLine> line;
    Qt::Alignment align = Qt::AlignLeft;
    qreal box = -1;
    qreal width = 0;   // the line's
    qreal height = 0;  // the line's
};

Placed place_text(const QString& text, const QFont& font, qreal box = -1, Qt::Alignment align = Qt::AlignLeft,
                  bool elide = false)
{
    auto line = std::make_shared<const TextLine>(text, font);
    const bool cut = elide && box >= 0 && line->width() > box;
    const QString shown = cut ? elided_right(text, font, box) : text;
    if (box >= 0 && (align & Qt::AlignRight))
        line = std::make_shared<const TextLine>(shown, font, align, box);
    else if (cut)
        line = std::make_shared<const TextLine>(shown, font);
    return Placed{line, align, box, line->width(), line->height()};
}

void draw_placed(QPainter* p, const Placed& t, QPointF at, const QColor& color)
{
    t.line->draw(p, at, color);
}

// A Rectangle as the software scene graph draws it: the border and the fill in whole-pixel
// blits, the corners from one antialiased circle.
class RoundRects {
public:
    void draw(QPainter* p, const QRectF& area, qreal radius, const QColor& fill, qreal pen, const QColor& pen_color)
    {
        const QRect rect = area.toAlignedRect();
        const int r = int(std::floor(std::min(std::min(rect.width(), rect.height()) * 0.5, radius)));
        if (pen_color.alpha() == 0)
            pen = 0;
        const QPainter::RenderHints hints = p->renderHints();
        p->setRenderHint(QPainter::Antialiasing, false);
        const qreal x0 = rect.x(), y0 = rect.y(), x1 = rect.x() + rect.width(), y1 = rect.y() + rect.height();
        const auto fill_rect = [p](const QRectF& f, const QColor& c) {
            if (f.isValid())
                p->fillRect(f, c);
        };
        if (pen > 0) {
            const qreal bw = std::min(pen, rect.width() * 0.5), bh = std::min(pen, rect.height() * 0.5);
            if (bw > r) {
                fill_rect(QRectF(QPointF(x0 + r, y0), QPointF(x1 - r, y0 + r)), pen_color);
                fill_rect(QRectF(QPointF(x0 + bw, y0 + r), QPointF(x1 - bw, y0 + bh)), pen_color);
                fill_rect(QRectF(QPointF(x0 + r, y1 - r), QPointF(x1 - r, y1)), pen_color);
                fill_rect(QRectF(QPointF(x0 + bw, y1 - bh), QPointF(x1 - bw, y1 - r)), pen_color);
            } else {
                fill_rect(QRectF(QPointF(x0 + r, y0), QPointF(x1 - r, y0 + bh)), pen_color);
                fill_rect(QRectF(QPointF(x0 + r, y1 - bh), QPointF(x1 - r, y1)), pen_color);
            }
            fill_rect(QRectF(QPointF(x0, y0 + r), QPointF(x0 + bw, y1 - r)), pen_color);
            fill_rect(QRectF(QPointF(x1 - bw, y0 + r), QPointF(x1, y1 - r)), pen_color);
        }
        if (r > 0) {
            const qreal dpr = std::max<qreal>(1, p->deviceTransform().m11());
            const QImage& corners = _corners(r, dpr, fill, pen, pen_color);
            // The corners' image in device pixels.
            const qreal d = qRound(r * dpr);
            if (r * 2 >= rect.width() && r * 2 >= rect.height()) {
                p->drawImage(QRectF(rect), corners, QRectF(corners.rect()));
            } else {
                p->drawImage(QRectF(QPointF(x0, y0), QPointF(x0 + r, y0 + r)), corners, QRectF(0, 0, d, d));
                p->drawImage(QRectF(QPointF(x1 - r, y0), QPointF(x1, y0 + r)), corners, QRectF(d, 0, d, d));
                p->drawImage(QRectF(QPointF(x0, y1 - r), QPointF(x0 + r, y1)), corners, QRectF(0, d, d, d));
                p->drawImage(QRectF(QPointF(x1 - r, y1 - r), QPointF(x1, y1)), corners, QRectF(d, d, d, d));
            }
        }
        QRectF inner = QRectF(rect).marginsRemoved(QMarginsF(pen, pen, pen, pen));
        inner.setWidth(std::max<qreal>(0, inner.width()));
        inner.setHeight(std::max<qreal>(0, inner.height()));
        const qreal ir = std::max<qreal>(0, r - pen);
        if (fill.alpha() > 0) {
            if (ir > 0) {
                const qreal l = inner.x(), t = inner.y(), rr = inner.x() + inner.width(),
                            b = inner.y() + inner.height();
                p->fillRect(QRectF(QPointF(l + ir, t), QPointF(rr - ir, b)), fill);
                p->fillRect(QRectF(QPointF(l, t + ir), QPointF(l + ir, b - ir)), fill);
                p->fillRect(QRectF(QPointF(rr - ir, t + ir), QPointF(rr, b - ir)), fill);
            } else {
                p->fillRect(inner, fill);
            }
        }
        p->setRenderHints(hints);
    }

private:
    // One circle of the corners' radius (its border, then its fill inside), in device pixels.
    const QImage& _corners(int r, qreal dpr, const QColor& fill, qreal pen, const QColor& pen_color)
    {
        const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                                .arg(r)
                                .arg(dpr)
                                .arg(fill.rgba())
                                .arg(pen)
                                .arg(pen > 0 ? pen_color.rgba() : 0);
        auto it = _made.find(key);
        if (it != _made.end())
            return *it;
        const int side = qRound(r * 2 * dpr);
        QImage corners(side, side, QImage::Format_ARGB32_Premultiplied);
        corners.setDevicePixelRatio(dpr);
        corners.fill(Qt::transparent);
        QPainter c(&corners);
        c.setRenderHint(QPainter::Antialiasing);
        c.setCompositionMode(QPainter::CompositionMode_Source);
        c.setPen(Qt::NoPen);
        if (pen > 0) {
            c.setBrush(pen_color);
            c.drawRoundedRect(QRectF(0, 0, 2 * r, 2 * r), r, r);
        }
        if (r > pen) {
            c.setBrush(fill);
            c.drawRoundedRect(QRectF(0, 0, 2 * r, 2 * r).marginsRemoved(QMarginsF(pen, pen, pen, pen)), r, r);
        }
        c.end();
        return *_made.insert(key, corners);
    }
    QHash<QString, QImage> _made;
};

RoundRects& round_rects()
{
    static RoundRects rects;
    return rects;
}

// A CorIcon of `size` with its top left at `at`.
void draw_icon(QPainter* p, const QVariant& shapes, int size, const QColor& color, bool filled, QPointF at)
{
    // Painted at the device's pixels, as the icon item paints it.
    const int pixels = int(std::ceil(size * std::max<qreal>(1, p->deviceTransform().m11())));
    const QImage image = icon_image(icon_shapes(shapes.toList()), QSize(pixels, pixels), color, ICON_STROKE, filled);
    const bool smooth = p->testRenderHint(QPainter::SmoothPixmapTransform);
    p->setRenderHint(QPainter::SmoothPixmapTransform, true);
    p->drawImage(QRectF(at, QSizeF(size, size)), image, QRectF(image.rect()));
    p->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

// A badge after the name: an icon, a text or a pill, and its size.
struct Badge {
    QVariantMap given;
    Placed text;
    qreal width = 0, height = 0;
};

std::vector<Badge> badges_of(const QVariantMap& row)
{
    std::vector<Badge> out;
    for (const QVariant& entry : row.value(QStringLiteral("badges")).toList()) {
        Badge b;
        b.given = entry.toMap();
        if (b.given.contains(QStringLiteral("shapes"))) {
            b.width = b.height = b.given.value(QStringLiteral("size")).toInt();
        } else if (b.given.contains(QStringLiteral("pill"))) {
            b.text = place_text(b.given.value(QStringLiteral("pill")).toString(), shell_font(10, QFont::DemiBold));
            b.width = b.text.width + 10;
            b.height = 16;
        } else {
            b.text = place_text(b.given.value(QStringLiteral("text")).toString(), shell_font(11, QFont::Normal));
            b.width = b.text.width;
            b.height = b.text.height;
        }
        out.push_back(std::move(b));
    }
    return out;
}

}  // namespace shell_row_parts

using namespace shell_row_parts;

// Where a row's parts stand, from its left edge and top, as the page's row lays them out, with
// its name, kind and badges laid out as they are drawn.
struct ShellRows::Places {
    QRectF name_column;
    // In the name's column.
    QRectF name;
    Placed name_text, sub_text;
    std::vector<Badge> badges;
    std::vector<QRectF> badge_cells;
};

void register_shell_rows()
{
    static const int made = qmlRegisterType<ShellRows>("Corvane.Drawing", 1, 0, "CorShellRows");
    Q_UNUSED(made);
}

ShellRows::ShellRows(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    // Painted on what lies under it, painted again (the window's ground, the list card): the
    // rows' antialiased edges then blend as they do on the window.
    setOpaquePainting(true);
}

void ShellRows::set_rows(const QVariantList& rows)
{
    _rows_given = rows;
    update();
    emit rowsChanged();
}

void ShellRows::set_offset(qreal offset)
{
    if (offset == _offset)
        return;
    _offset = offset;
    update();
    emit offsetChanged();
}

void ShellRows::set_pitch(int pitch)
{
    if (pitch == _pitch || pitch <= 0)
        return;
    _pitch = pitch;
    update();
    emit pitchChanged();
}

void ShellRows::set_look(const QVariantMap& look)
{
    _look_given = look;
    Look l;
    l.text = colour_of(look.value(QStringLiteral("text")));
    l.muted = colour_of(look.value(QStringLiteral("muted")));
    l.accent = colour_of(look.value(QStringLiteral("accent")));
    l.accent_soft = colour_of(look.value(QStringLiteral("accentSoft")));
    l.surface = colour_of(look.value(QStringLiteral("surface")));
    l.surface_alt = colour_of(look.value(QStringLiteral("surfaceAlt")));
    l.border = colour_of(look.value(QStringLiteral("border")));
    l.size = look.value(QStringLiteral("size"), true).toBool();
    l.modified = look.value(QStringLiteral("modified"), true).toBool();
    l.access = look.value(QStringLiteral("access"), true).toBool();
    l.access_width = look.value(QStringLiteral("accessWidth"), 80).toInt();
    l.radius = look.value(QStringLiteral("radius"), 10).toInt();
    l.any_ticked = look.value(QStringLiteral("anyTicked")).toBool();
    l.mirrored = look.value(QStringLiteral("mirrored")).toBool();
    l.ground = colour_of(look.value(QStringLiteral("ground")));
    l.card = look.value(QStringLiteral("card")).toRectF();
    l.card_radius = look.value(QStringLiteral("cardRadius"), 14).toReal();
    _look = l;
    setFillColor(l.ground.isValid() ? l.ground : l.surface);
    update();
    emit lookChanged();
}

void ShellRows::set_hovered(int row)
{
    if (row == _hovered)
        return;
    _hovered = row;
    update();
    emit hoveredChanged();
}

void ShellRows::set_menu_hovered(bool over)
{
    if (over == _menu_hovered)
        return;
    _menu_hovered = over;
    update();
    emit menuHoveredChanged();
}

int ShellRows::rowAt(qreal y) const
{
    const qreal in_list = y + _offset;
    if (in_list < 0)
        return -1;
    const int row = int(std::floor(in_list / _pitch));
    if (in_list - qreal(row) * _pitch >= ROW_HEIGHT)
        return -1;
    for (const QVariant& entry : _rows_given)
        if (entry.toMap().value(QStringLiteral("index")).toInt() == row)
            return row;
    return -1;
}

QString ShellRows::partAt(qreal x, qreal y) const
{
    const int row = rowAt(y);
    if (row < 0)
        return QString();
    const qreal in_row = y + _offset - qreal(row) * _pitch;
    const qreal tick_x = _mirrored(8, 20, width()), menu_x = _mirrored(width() - 6 - 28, 28, width());
    if (x >= tick_x && x < tick_x + 20 && in_row >= 13 && in_row < 33)
        return QStringLiteral("tick");
    if (x >= menu_x && x < menu_x + 28 && in_row >= 9 && in_row < 37)
        return QStringLiteral("menu");
    return QStringLiteral("row");
}

QRectF ShellRows::nameRect(int row) const
{
    for (const QVariant& entry : _rows_given) {
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("index")).toInt() != row)
            continue;
        const Places at = _places(map);
        return at.name.translated(at.name_column.topLeft() + QPointF(0, qreal(row) * _pitch - _offset));
    }
    return QRectF();
}

ShellRows::Ends ShellRows::_ends() const
{
    Ends out;
    out.access = 6 + 28 + 10;
    out.size = out.access + (_look.access ? _look.access_width + 10 : 0);
    out.modified = out.size + (_look.size ? 80 + 10 : 0);
    out.name = out.modified + (_look.modified ? 112 + 10 : 0);
    return out;
}

ShellRows::Places ShellRows::_places(const QVariantMap& row) const
{
    const qreal w = width();
    const Ends ends = _ends();
    // The page's texts stand at the start of their boxes: on the right, right to left.
    const Qt::Alignment start = _look.mirrored ? Qt::AlignRight : Qt::AlignLeft;
    Places out;
    const qreal column_w = std::max<qreal>(0, w - 78 - ends.name);
    const QString name = row.value(QStringLiteral("name")).toString();
    const QFont name_font = shell_font(13, QFont::Medium);
    const Placed natural = place_text(name, name_font);
    out.sub_text =
        place_text(row.value(QStringLiteral("sub")).toString(), shell_font(11, QFont::Normal), column_w, start, true);
    const qreal column_h = natural.height + 1 + out.sub_text.height;
    out.name_column = QRectF(_mirrored(78, column_w, w), std::round((ROW_HEIGHT - column_h) / 2), column_w, column_h);
    // The name's line as the page's row layout places it: each part in a cell of whole pixels
    // after the one before, centred on the line; the name as wide as it is, or as there is room.
    out.badges = badges_of(row);
    qreal cells = 0;
    for (const Badge& b : out.badges)
        cells += 5 + std::ceil(b.width);
    const qreal name_w = std::min(natural.width, std::max<qreal>(0, column_w - cells));
    out.name = QRectF(_mirrored(0, name_w, column_w), 0, name_w, natural.height);
    out.name_text = place_text(name, name_font, name_w, start, true);
    qreal x = std::ceil(name_w) + 5;
    for (const Badge& b : out.badges) {
        const qreal bw = std::ceil(b.width);
        out.badge_cells.push_back(
            QRectF(_mirrored(x, bw, column_w), qRound((natural.height - b.height) / 2), bw, b.height));
        x += bw + 5;
    }
    return out;
}

void ShellRows::paint(QPainter* p)
{
    // What lies under the rows: the list card, its border and corners where they reach in here.
    if (!_look.card.isEmpty())
        round_rects().draw(p, _look.card, _look.card_radius, _look.surface, 1, _look.border);
    for (const QVariant& entry : _rows_given) {
        const QVariantMap row = entry.toMap();
        const qreal top = qreal(row.value(QStringLiteral("index")).toInt()) * _pitch - _offset;
        if (top >= height() || top + ROW_HEIGHT <= 0)
            continue;
        p->save();
        p->translate(0, top);
        _paint_row(p, row);
        p->restore();
    }
}

void ShellRows::_paint_row(QPainter* p, const QVariantMap& row) const
{
    const qreal w = width();
    const int index = row.value(QStringLiteral("index")).toInt();
    const bool ticked = row.value(QStringLiteral("ticked")).toBool();
    const bool current = row.value(QStringLiteral("current")).toBool();
    const bool hovered = index == _hovered;
    RoundRects& rects = round_rects();
    const auto at = [p](QPointF origin, auto&& draw) {
        p->save();
        p->translate(origin);
        draw();
        p->restore();
    };

    if (ticked || current || hovered)
        rects.draw(p, QRectF(0, 0, w, ROW_HEIGHT), 10, ticked || current ? _look.accent_soft : _look.surface_alt,
                   ticked || current ? 1 : 0, _look.accent);
    // The tick box shows on a row pointed at, ticked, or while any row is.
    if (hovered || ticked || _look.any_ticked) {
        at(QPointF(_mirrored(8, 20, w), centred(ROW_HEIGHT, 20)), [&] {
            rects.draw(p, QRectF(0, 0, 20, 20), 5, ticked ? _look.accent : _look.surface, 1,
                       ticked ? _look.accent : _look.border);
            if (ticked)
                draw_icon(p, _look_given.value(QStringLiteral("check")), 13, QColor(Qt::white), false,
                          QPointF(centred(20, 13), centred(20, 13)));
        });
    }
    // The kind's tile and icon, unless a picture stands there.
    if (!row.value(QStringLiteral("thumbnail")).toBool()) {
        at(QPointF(_mirrored(38, 30, w), centred(ROW_HEIGHT, 30)), [&] {
            rects.draw(p, QRectF(0, 0, 30, 30), 8, colour_of(row.value(QStringLiteral("tile"))), 0, Qt::transparent);
            const int size = row.value(QStringLiteral("iconSize"), 16).toInt();
            draw_icon(p, row.value(QStringLiteral("icon")), size, colour_of(row.value(QStringLiteral("glyph"))),
                      row.value(QStringLiteral("filled")).toBool(), QPointF(centred(30, size), centred(30, size)));
        });
    }

    const Places places = _places(row);
    // The columns stand at the ends of their boxes: on the left, right to left.
    const Qt::Alignment end_side = _look.mirrored ? Qt::AlignLeft : Qt::AlignRight;
    at(places.name_column.topLeft(), [&] {
        at(places.name.topLeft(), [&] { draw_placed(p, places.name_text, QPointF(0, 0), _look.text); });
        for (size_t i = 0; i < places.badges.size() && i < places.badge_cells.size(); ++i) {
            const Badge& b = places.badges[i];
            const QRectF& cell = places.badge_cells[i];
            const QVariantMap& g = b.given;
            if (g.contains(QStringLiteral("shapes"))) {
                draw_icon(p, g.value(QStringLiteral("shapes")), int(b.width), colour_of(g.value("color")), false,
                          cell.topLeft());
            } else if (g.contains(QStringLiteral("pill"))) {
                at(cell.topLeft(), [&] {
                    rects.draw(p, QRectF(0, 0, cell.width(), cell.height()), 8, colour_of(g.value("fill")), 0,
                               Qt::transparent);
                    draw_placed(p, b.text,
                                QPointF(centred(cell.width(), b.text.width), centred(cell.height(), b.text.height)),
                                colour_of(g.value("ink")));
                });
            } else {
                draw_placed(p, b.text, cell.topLeft(), colour_of(g.value("color")));
            }
        }
        at(QPointF(0, places.name.height() + 1), [&] { draw_placed(p, places.sub_text, QPointF(0, 0), _look.muted); });
    });

    const Ends ends = _ends();
    const QFont column_font = shell_font(12, QFont::Normal);
    // A column's text, right aligned in its box (left aligned right to left).
    const auto column = [&](const QString& text, qreal box_w, int end, bool elide) {
        const Placed t = place_text(text, column_font, box_w, end_side, elide);
        const qreal x = _mirrored(w - end - box_w, box_w, w);
        at(QPointF(x, centred(ROW_HEIGHT, t.height)), [&] { draw_placed(p, t, QPointF(0, 0), _look.muted); });
    };
    if (_look.modified)
        column(row.value(QStringLiteral("modified")).toString(), 112, ends.modified, true);
    if (_look.size)
        column(row.value(QStringLiteral("size")).toString(), 80, ends.size, false);
    if (_look.access) {
        const Placed t =
            place_text(row.value(QStringLiteral("accessText")).toString(), shell_font(11, QFont::DemiBold));
        const qreal pill_w = t.width + 16;
        at(QPointF(_mirrored(w - ends.access - pill_w, pill_w, w), centred(ROW_HEIGHT, 22)), [&] {
            rects.draw(p, QRectF(0, 0, pill_w, 22), 11, colour_of(row.value(QStringLiteral("accessFill"))), 0,
                       Qt::transparent);
            draw_placed(p, t, QPointF(centred(pill_w, t.width), centred(22, t.height)),
                        colour_of(row.value(QStringLiteral("accessInk"))));
        });
    }
    // The "…" button, on a row pointed at or chosen.
    if (hovered || current) {
        at(QPointF(_mirrored(w - 6 - 28, 28, w), centred(ROW_HEIGHT, 28)), [&] {
            if (hovered && _menu_hovered)
                rects.draw(p, QRectF(0, 0, 28, 28), _look.radius, _look.surface_alt, 0, Qt::transparent);
            draw_icon(p, _look_given.value(QStringLiteral("more")), 15, _look.muted, false,
                      QPointF(6.5, centred(28, 15)));
        });
    }
}

}  // namespace crv
