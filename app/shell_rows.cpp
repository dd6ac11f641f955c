#include "app/shell_rows.h"

#include "engine/file_rows.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>
#include <memory>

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
void draw_icon(QPainter* p, const QList<IconShape>& shapes, int size, const QColor& color, bool filled, QPointF at)
{
    if (shapes.isEmpty())
        return;
    // Painted at the device's pixels, as the icon item paints it.
    const int pixels = int(std::ceil(size * std::max<qreal>(1, p->deviceTransform().m11())));
    const QImage image = icon_image(shapes, QSize(pixels, pixels), color, ICON_STROKE, filled);
    const bool smooth = p->testRenderHint(QPainter::SmoothPixmapTransform);
    p->setRenderHint(QPainter::SmoothPixmapTransform, true);
    p->drawImage(QRectF(at, QSizeF(size, size)), image, QRectF(image.rect()));
    p->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

// A badge after the name: an icon, a text or a pill, and its size.
struct Badge {
    const ShownBadge* given = nullptr;
    Placed text;
    qreal width = 0, height = 0;
};

std::vector<Badge> badges_of(const ShownRow& row)
{
    std::vector<Badge> out;
    for (const ShownBadge& given : row.badges) {
        Badge b;
        b.given = &given;
        switch (given.kind) {
        case ShownBadge::Icon:
            b.width = b.height = given.size;
            break;
        case ShownBadge::Pill:
            b.text = place_text(given.text, shell_font(10, QFont::DemiBold));
            b.width = b.text.width + 10;
            b.height = 16;
            break;
        case ShownBadge::Text:
            b.text = place_text(given.text, shell_font(11, QFont::Normal));
            b.width = b.text.width;
            b.height = b.text.height;
            break;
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

ShellRows::ShellRows(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

ShellRows::~ShellRows() = default;

void ShellRows::set_source(engine::FileRows* rows)
{
    if (rows == _source)
        return;
    for (const QMetaObject::Connection& c : _source_links)
        disconnect(c);
    _source_links.clear();
    _source = rows;
    if (rows) {
        const auto changed = [this] { _rows_changed(); };
        _source_links = {
            connect(rows, &QAbstractItemModel::modelReset, this, changed),
            connect(rows, &QAbstractItemModel::rowsInserted, this, changed),
            connect(rows, &QAbstractItemModel::rowsRemoved, this, changed),
            connect(rows, &QAbstractItemModel::rowsMoved, this, changed),
            connect(rows, &QAbstractItemModel::layoutChanged, this, changed),
            connect(rows, &QAbstractItemModel::dataChanged, this, changed),
            connect(rows, &engine::FileRows::selectionChanged, this, changed),
        };
    }
    _rows_changed();
    emit sourceChanged();
}

void ShellRows::set_offset(qreal offset)
{
    if (offset == _offset)
        return;
    // Another row in view, or another row at the top, asks for them again.
    const bool others = _pitch > 0 && std::floor(offset / _pitch) != std::floor(_offset / _pitch);
    _offset = offset;
    if (others)
        _rows_changed();
    else
        update();
    emit offsetChanged();
}

void ShellRows::set_pitch(int pitch)
{
    if (pitch == _pitch || pitch <= 0)
        return;
    _pitch = pitch;
    _rows_changed();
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
    l.mirrored = look.value(QStringLiteral("mirrored")).toBool();
    l.ground = colour_of(look.value(QStringLiteral("ground")));
    l.card = look.value(QStringLiteral("card")).toRectF();
    l.card_radius = look.value(QStringLiteral("cardRadius"), 14).toReal();
    _look = l;

    ShellRowContext c;
    const QVariantMap words = look.value(QStringLiteral("words")).toMap();
    for (auto it = words.begin(); it != words.end(); ++it)
        c.words.insert(it.key(), it.value().toString());
    const QString language = look.value(QStringLiteral("language")).toString();
    c.locale = language.isEmpty() ? QLocale::c() : QLocale(language);
    c.dark = look.value(QStringLiteral("dark"), true).toBool();
    c.surface = l.surface;
    c.surface_alt = l.surface_alt;
    c.muted = l.muted;
    c.accent = l.accent;
    c.accent_soft = l.accent_soft;
    c.success = colour_of(look.value(QStringLiteral("success")));
    c.success_soft = colour_of(look.value(QStringLiteral("successSoft")));
    c.warning = colour_of(look.value(QStringLiteral("warning")));
    c.warning_soft = colour_of(look.value(QStringLiteral("warningSoft")));
    c.access_column = l.access;
    c.versions_offered = look.value(QStringLiteral("versionsOffered")).toBool();
    _context = c;
    _fill = l.ground.isValid() ? l.ground : l.surface;
    _rows_changed();
    emit lookChanged();
}

void ShellRows::set_icons(const QVariantMap& icons)
{
    _icons_given = icons;
    _icon_shapes.clear();
    for (auto it = icons.begin(); it != icons.end(); ++it)
        _icon_shapes.insert(it.key(), icon_shapes(it.value().toList()));
    update();
    emit iconsChanged();
}

void ShellRows::set_chosen(const QString& key)
{
    if (key == _chosen)
        return;
    _chosen = key;
    _rows_changed();
    emit chosenChanged();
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

void ShellRows::geometryChange(const QRectF& now, const QRectF& before)
{
    QQuickItem::geometryChange(now, before);
    if (now.height() != before.height())
        _rows_changed();
    else if (now.size() != before.size())
        update();
}

void ShellRows::itemChange(ItemChange change, const ItemChangeData& value)
{
    if (change == ItemDevicePixelRatioHasChanged)
        update();
    QQuickItem::itemChange(change, value);
}

QSGNode* ShellRows::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<QSGImageNode*>(old);
    const QSize size(qRound(width()), qRound(height()));
    if (size.isEmpty() || !window()) {
        delete node;
        return nullptr;
    }
    // Opaque, painted on what lies under it, painted again (the window's ground, the list
    // card): the rows' antialiased edges then blend as they do on the window.
    const QSize pixels = size * window()->effectiveDevicePixelRatio();
    if (!_canvas.isDetached() || _canvas.size() != pixels)
        std::swap(_canvas, _spare);
    if (_canvas.size() != pixels)
        _canvas = QImage(pixels, QImage::Format_RGB32);
    {
        QPainter p(&_canvas);
        p.scale(qreal(pixels.width()) / size.width(), qreal(pixels.height()) / size.height());
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(QPoint(0, 0), size), _fill);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        _paint(&p);
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
    }
    // The texture shares the canvas; the one it replaces lets the other canvas go.
    node->setTexture(window()->createTextureFromImage(_canvas));
    node->setRect(QRectF(QPointF(0, 0), size));
    node->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
    if (_spare.size() != pixels)
        _spare = QImage();
    return node;
}

void ShellRows::_rows_changed()
{
    _stale = true;
    update();
    // Described before the frame, so that the pictures over them come with the same frame.
    polish();
    emit rowsChanged();
}

void ShellRows::updatePolish()
{
    _describe();
    QVariantList pictures;
    for (const InView& r : _in_view_rows) {
        if (r.shown.thumbnail.isEmpty())
            continue;
        pictures.push_back(QVariantMap{{QStringLiteral("index"), r.index},
                                       {QStringLiteral("thumbnailAddress"), r.shown.thumbnail},
                                       {QStringLiteral("tile"), r.shown.tile},
                                       {QStringLiteral("glyph"), r.shown.glyph},
                                       {QStringLiteral("iconName"), r.shown.icon},
                                       {QStringLiteral("iconSize"), r.shown.icon_size},
                                       {QStringLiteral("filled"), r.shown.filled}});
    }
    if (pictures != _thumbnails) {
        _thumbnails = pictures;
        emit thumbnailsChanged();
    }
}

void ShellRows::_describe() const
{
    if (!_stale)
        return;
    _stale = false;
    _in_view_rows.clear();
    const int count = _source ? _source->count() : 0;
    if (count == 0 || _pitch <= 0 || height() <= 0)
        return;
    ShellRowContext c = _context;
    c.now_ms = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    const int first = std::max(0, int(std::floor(_offset / _pitch)));
    const int in_view = int(std::ceil(height() / _pitch)) + 1;
    const bool any_ticked = _source->selected_count() > 0;
    for (int i = first; i < std::min(count, first + in_view); ++i) {
        const engine::FileRow& row = _source->shown_at(i);
        InView r;
        r.index = i;
        r.shown = shown_row(*row.row, c);
        r.ticked = any_ticked && _source->selection().has(row.key);
        r.current = !_chosen.isEmpty() && row.key == _chosen;
        _in_view_rows.push_back(std::move(r));
    }
}

const ShellRows::InView* ShellRows::_in_view(int row) const
{
    _describe();
    for (const InView& r : _in_view_rows)
        if (r.index == row)
            return &r;
    return nullptr;
}

const QList<IconShape>& ShellRows::_icon(const QString& name) const
{
    static const QList<IconShape> none;
    const auto it = _icon_shapes.constFind(name);
    return it == _icon_shapes.constEnd() ? none : *it;
}

QVariantList ShellRows::rows() const
{
    _describe();
    QVariantList out;
    for (const InView& r : _in_view_rows)
        out.push_back(QVariantMap{{QStringLiteral("index"), r.index},
                                  {QStringLiteral("name"), r.shown.name},
                                  {QStringLiteral("sub"), r.shown.sub},
                                  {QStringLiteral("modified"), r.shown.modified},
                                  {QStringLiteral("size"), r.shown.size},
                                  {QStringLiteral("accessText"), r.shown.access_text},
                                  {QStringLiteral("ticked"), r.ticked},
                                  {QStringLiteral("current"), r.current}});
    return out;
}

int ShellRows::count() const
{
    return _source ? _source->count() : 0;
}

int ShellRows::rowAt(qreal y) const
{
    const qreal in_list = y + _offset;
    if (in_list < 0)
        return -1;
    const int row = int(std::floor(in_list / _pitch));
    if (in_list - qreal(row) * _pitch >= ROW_HEIGHT)
        return -1;
    return _in_view(row) ? row : -1;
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
    const InView* r = _in_view(row);
    if (!r)
        return QRectF();
    const Places at = _places(r->shown);
    return at.name.translated(at.name_column.topLeft() + QPointF(0, qreal(row) * _pitch - _offset));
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

ShellRows::Places ShellRows::_places(const ShownRow& row) const
{
    const qreal w = width();
    const Ends ends = _ends();
    // The page's texts stand at the start of their boxes: on the right, right to left.
    const Qt::Alignment start = _look.mirrored ? Qt::AlignRight : Qt::AlignLeft;
    Places out;
    const qreal column_w = std::max<qreal>(0, w - 78 - ends.name);
    const QFont name_font = shell_font(13, QFont::Medium);
    const Placed natural = place_text(row.name, name_font);
    out.sub_text = place_text(row.sub, shell_font(11, QFont::Normal), column_w, start, true);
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
    out.name_text = place_text(row.name, name_font, name_w, start, true);
    qreal x = std::ceil(name_w) + 5;
    for (const Badge& b : out.badges) {
        const qreal bw = std::ceil(b.width);
        out.badge_cells.push_back(
            QRectF(_mirrored(x, bw, column_w), qRound((natural.height - b.height) / 2), bw, b.height));
        x += bw + 5;
    }
    return out;
}

void ShellRows::_paint(QPainter* p) const
{
    // What lies under the rows: the list card, its border and corners where they reach in here.
    if (!_look.card.isEmpty())
        round_rects().draw(p, _look.card, _look.card_radius, _look.surface, 1, _look.border);
    _describe();
    for (const InView& row : _in_view_rows) {
        const qreal top = qreal(row.index) * _pitch - _offset;
        if (top >= height() || top + ROW_HEIGHT <= 0)
            continue;
        p->save();
        p->translate(0, top);
        _paint_row(p, row);
        p->restore();
    }
}

void ShellRows::_paint_row(QPainter* p, const InView& in_view) const
{
    const ShownRow& row = in_view.shown;
    const qreal w = width();
    const bool ticked = in_view.ticked;
    const bool current = in_view.current;
    const bool hovered = in_view.index == _hovered;
    const bool any_ticked = _source && _source->selected_count() > 0;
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
    if (hovered || ticked || any_ticked) {
        at(QPointF(_mirrored(8, 20, w), centred(ROW_HEIGHT, 20)), [&] {
            rects.draw(p, QRectF(0, 0, 20, 20), 5, ticked ? _look.accent : _look.surface, 1,
                       ticked ? _look.accent : _look.border);
            if (ticked)
                draw_icon(p, _icon(QStringLiteral("check")), 13, QColor(Qt::white), false,
                          QPointF(centred(20, 13), centred(20, 13)));
        });
    }
    // The kind's tile and icon, unless a picture stands there.
    if (row.thumbnail.isEmpty()) {
        at(QPointF(_mirrored(38, 30, w), centred(ROW_HEIGHT, 30)), [&] {
            rects.draw(p, QRectF(0, 0, 30, 30), 8, row.tile, 0, Qt::transparent);
            draw_icon(p, _icon(row.icon), row.icon_size, row.glyph, row.filled,
                      QPointF(centred(30, row.icon_size), centred(30, row.icon_size)));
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
            const ShownBadge& g = *b.given;
            switch (g.kind) {
            case ShownBadge::Icon:
                draw_icon(p, _icon(g.icon), int(b.width), g.color, false, cell.topLeft());
                break;
            case ShownBadge::Pill:
                at(cell.topLeft(), [&] {
                    rects.draw(p, QRectF(0, 0, cell.width(), cell.height()), 8, g.fill, 0, Qt::transparent);
                    draw_placed(p, b.text,
                                QPointF(centred(cell.width(), b.text.width), centred(cell.height(), b.text.height)),
                                g.color);
                });
                break;
            case ShownBadge::Text:
                draw_placed(p, b.text, cell.topLeft(), g.color);
                break;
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
        column(row.modified, 112, ends.modified, true);
    if (_look.size)
        column(row.size, 80, ends.size, false);
    if (_look.access) {
        const Placed t = place_text(row.access_text, shell_font(11, QFont::DemiBold));
        const qreal pill_w = t.width + 16;
        at(QPointF(_mirrored(w - ends.access - pill_w, pill_w, w), centred(ROW_HEIGHT, 22)), [&] {
            rects.draw(p, QRectF(0, 0, pill_w, 22), 11, row.access_fill, 0, Qt::transparent);
            draw_placed(p, t, QPointF(centred(pill_w, t.width), centred(22, t.height)), row.access_ink);
        });
    }
    // The "…" button, on a row pointed at or chosen.
    if (hovered || current) {
        at(QPointF(_mirrored(w - 6 - 28, 28, w), centred(ROW_HEIGHT, 28)), [&] {
            if (hovered && _menu_hovered)
                rects.draw(p, QRectF(0, 0, 28, 28), _look.radius, _look.surface_alt, 0, Qt::transparent);
            draw_icon(p, _icon(QStringLiteral("more")), 15, _look.muted, false, QPointF(6.5, centred(28, 15)));
        });
    }
}

}  // namespace crv
