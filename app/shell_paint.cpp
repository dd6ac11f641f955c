/*
 * Paints a whole item into one opaque image and gives it to the scene graph as a texture.
 * ShellCanvas::updatePaintNode picks one of two canvases, covers it with the ground and calls the
 * subclass's paint_on, which can draw with the free functions here. Text goes through two steps: a
 * Placed is measured and laid out once, then drawn at a point in a colour. A small thread pool
 * prepares icons and the first canvas beforehand; the canvas comes back through a locked struct
 * shared with the worker, and whatever is not ready in time is made while painting.
 */
#include "app/shell_paint.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QMutex>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QTextBoundaryFinder>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <utility>

namespace crv::shell_paint {

// A value that gives no valid colour directly is tried once more as text; if that fails too, the
// caller gets an invalid QColor, not an error.
QColor colour_of(const QVariant& value)
{
    if (value.canConvert<QColor>()) {
        const QColor c = value.value<QColor>();
        if (c.isValid())
            return c;
    }
    return QColor(value.toString());
}

// The fraction is dropped before the odd test: 15 gives 8, 16 gives 8, and 15.5 counts as odd and
// gives 8.25.
qreal centring_half(qreal size)
{
    return int(size) % 2 ? (size + 1) / 2 : size / 2;
}

// Both halves must come from centring_half for the rounding to agree: 20 in 33 starts at 17 - 10 =
// 7, where plain halves would give 6.5.
qreal centred(qreal within, qreal size)
{
    return centring_half(within) - centring_half(size);
}

QFont shell_font(int pixels, QFont::Weight weight, const QString& family)
{
    QFont font = QGuiApplication::font();
    if (!family.isEmpty())
        font.setFamily(family);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The line has to be created, sized and placed between beginLayout and endLayout. _line is only a
// handle into _layout, so the two must live together.
TextLine::TextLine(const QString& text, const QFont& font, Qt::Alignment align, qreal box) : _layout(text, font)
{
    QTextOption option(align);
    option.setUseDesignMetrics(true);
    option.setWrapMode(QTextOption::NoWrap);
    _layout.setTextOption(option);
    // Keeps the shaped glyphs after endLayout, so that measuring and each draw need not shape the
    // text again.
    _layout.setCacheEnabled(true);
    _layout.beginLayout();
    _line = _layout.createLine();
    if (_line.isValid()) {
        // A very wide line first, so that the natural width is measured unhindered; the real width
        // follows, since right-aligned text would otherwise stand at the far end of the wide line.
        _line.setLineWidth(1e5);
        _line.setLineWidth(box < 0 ? _line.naturalTextWidth() : box);
        _line.setPosition(QPointF(0, 0));
    }
    _layout.endLayout();
}

// The text's own width even when the line was laid out in a wider box, which is what place_text
// compares with the box.
qreal TextLine::width() const
{
    return _line.isValid() ? _line.naturalTextWidth() : 0;
}

qreal TextLine::height() const
{
    return _line.isValid() ? _line.height() : QFontMetricsF(_layout.font()).height();
}

qreal TextLine::x_of(int cursor) const
{
    return _line.isValid() ? _line.cursorToX(cursor) : 0;
}

void TextLine::draw(QPainter* p, QPointF at, const QColor& color) const
{
    p->setPen(color);
    for (const QGlyphRun& run : _layout.glyphRuns())
        p->drawGlyphRun(at, run);
}

// Needs the width of the whole text first, then walks its graphemes. With five graphemes of 10, a
// width of 33 and an ellipsis of 8, 25 is left: the sum goes 10, 20, 30 and stops, and two
// graphemes stay before the ellipsis.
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
    // `pos` trails `next` by one grapheme, so the one that reaches the limit is left out of the
    // result. With no room beside the ellipsis the loop ends after one turn with `pos` at 0, and
    // the ellipsis stands alone.
    do {
        pos = next;
        next = graphemes.toNextBoundary();
        if (next < 0)
            next = text.size();
        // The distance is taken without its sign because the cursor's x falls as the text advances
        // from right to left.
        used += std::abs(whole.x_of(int(next)) - whole.x_of(int(pos)));
    } while (next < text.size() && used < available);
    return text.left(pos) + ellipsis;
}

// Lays the text out as wide as itself unless it is right aligned in a box. For other alignments
// the box only limits eliding and is recorded in the result with the alignment. A negative box
// means no limit, so `elide` then does nothing.
Placed place_text(const QString& text, const QFont& font, qreal box, Qt::Alignment align, bool elide)
{
    // Right aligned in a box, laid out in it at once: its width is the text's all the same.
    const bool in_box = box >= 0 && (align & Qt::AlignRight);
    auto line = in_box ? std::make_shared<const TextLine>(text, font, align, box)
                       : std::make_shared<const TextLine>(text, font);
    if (elide && box >= 0 && line->width() > box) {
        const QString shown = elided_right(text, font, box);
        line = in_box ? std::make_shared<const TextLine>(shown, font, align, box)
                      : std::make_shared<const TextLine>(shown, font);
    }
    return Placed{line, align, box, line->width(), line->height()};
}

// Applies neither `align` nor `box`: a right-aligned line already carries its shift from the
// layout, while a centred one needs its offset added to `at` by the caller.
void draw_placed(QPainter* p, const Placed& t, QPointF at, const QColor& color)
{
    t.line->draw(p, at, color);
}

Qt::Alignment text_start(const QString& text)
{
    return text.isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft;
}

// Right-to-left text is laid out twice, once to learn its width and once right aligned in a box of
// exactly that width.
Placed place_natural(const QString& text, const QFont& font)
{
    const Qt::Alignment start = text_start(text);
    if (!(start & Qt::AlignRight))
        return place_text(text, font);
    return place_text(text, font, TextLine(text, font).width(), start);
}

namespace {

// One circle of the corners' radius (its border, then its fill inside), in device pixels, made
// once for each look.
// What a look of corners is known by.
struct CornersKey {
    int r;
    qreal dpr;
    QRgb fill;
    qreal pen;
    QRgb pen_color;
    bool operator==(const CornersKey&) const = default;
};
// Has to cover the fields that operator== compares and no others, or equal looks could hash apart
// and be painted again.
size_t qHash(const CornersKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.r, k.dpr, k.fill, k.pen, k.pen_color);
}

// The reference points into the table, so use it before the next call, which may insert and move
// the entries. Entries stay for the life of the process.
const QImage& corners_of(int r, qreal dpr, const QColor& fill, qreal pen, const QColor& pen_color)
{
    static QHash<CornersKey, QImage> made;
    // Without a border its colour does not show, so it is set to 0 and looks that differ only in
    // it share one image.
    const CornersKey key{r, dpr, fill.rgba(), pen, pen > 0 ? pen_color.rgba() : 0};
    auto it = made.find(key);
    if (it != made.end())
        return *it;
    const int side = qRound(r * 2 * dpr);
    QImage corners(side, side, QImage::Format_ARGB32_Premultiplied);
    corners.setDevicePixelRatio(dpr);
    corners.fill(Qt::transparent);
    QPainter c(&corners);
    c.setRenderHint(QPainter::Antialiasing);
    // Source mode makes the fill replace the border's colour below it; blended, a translucent fill
    // would let the border show through.
    c.setCompositionMode(QPainter::CompositionMode_Source);
    c.setPen(Qt::NoPen);
    if (pen > 0) {
        c.setBrush(pen_color);
        c.drawRoundedRect(QRectF(0, 0, 2 * r, 2 * r), r, r);
    }
    // A border as thick as the radius covers the whole circle and leaves no room for fill.
    // Otherwise the radius is cut to the smaller square: r 8 with pen 1 leaves a square of 14,
    // filled as a circle of radius 7.
    if (r > pen) {
        c.setBrush(fill);
        c.drawRoundedRect(QRectF(0, 0, 2 * r, 2 * r).marginsRemoved(QMarginsF(pen, pen, pen, pen)), r, r);
    }
    c.end();
    return *made.insert(key, corners);
}

}  // namespace

void draw_rect(QPainter* p, const QRectF& area, qreal radius, const QColor& fill, qreal pen, const QColor& pen_color,
               bool inside)
{
    // Grows outwards to whole pixels: x 0.5 with width 10 becomes 0 to 11. The radius is then
    // floored and held to half the shorter side, so a height of 9 with radius 8 gives 4.
    const QRect rect = area.toAlignedRect();
    const int r = int(std::floor(std::min(std::min(rect.width(), rect.height()) * 0.5, radius)));
    // An invisible border counts as none, which lets the fill reach the outer edge.
    if (pen_color.alpha() == 0)
        pen = 0;
    const QPainter::RenderHints hints = p->renderHints();
    p->setRenderHint(QPainter::Antialiasing, false);
    const qreal x0 = rect.x(), y0 = rect.y(), x1 = rect.x() + rect.width(), y1 = rect.y() + rect.height();
    // Skips strips with no width or height, such as the top one when the two corners meet in the
    // middle.
    const auto fill_rect = [p](const QRectF& f, const QColor& c) {
        if (f.isValid())
            p->fillRect(f, c);
    };
    if (pen > 0) {
        const qreal bw = std::min(pen, rect.width() * 0.5), bh = std::min(pen, rect.height() * 0.5);
        // A border thicker than the radius needs two strips at the top and bottom. With pen 3 and
        // r 2, rows 0 and 1 run between the corners and row 2 between the side strips. No pixel is
        // covered twice, which would show with a translucent border.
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
    if (r > 0 && (pen > 0 || fill.alpha() > 0)) {
        const qreal dpr = std::max<qreal>(1, p->deviceTransform().m11());
        const QImage& corners = corners_of(r, dpr, fill, pen, pen_color);
        // The corners' image in device pixels.
        const qreal d = qRound(r * dpr);
        // The corners touch on both axes, so the area is the circle itself and one blit does.
        // Otherwise each quarter goes to its own corner; at r 8 and scale 1.5 a quarter is 12 of
        // the image's 24 pixels.
        if (r * 2 >= rect.width() && r * 2 >= rect.height()) {
            p->drawImage(QRectF(rect), corners, QRectF(corners.rect()));
        } else {
            p->drawImage(QRectF(QPointF(x0, y0), QPointF(x0 + r, y0 + r)), corners, QRectF(0, 0, d, d));
            p->drawImage(QRectF(QPointF(x1 - r, y0), QPointF(x1, y0 + r)), corners, QRectF(d, 0, d, d));
            p->drawImage(QRectF(QPointF(x0, y1 - r), QPointF(x0 + r, y1)), corners, QRectF(0, d, d, d));
            p->drawImage(QRectF(QPointF(x1 - r, y1 - r), QPointF(x1, y1)), corners, QRectF(d, d, d, d));
        }
    }
    // The fill's area inside the border; a border thicker than half the size would make it
    // negative, hence the clamping to 0.
    QRectF inner = QRectF(rect).marginsRemoved(QMarginsF(pen, pen, pen, pen));
    inner.setWidth(std::max<qreal>(0, inner.width()));
    inner.setHeight(std::max<qreal>(0, inner.height()));
    // The corner images already hold the fill within this radius, so the strips below stop where
    // they begin: with r 8 and pen 1 the middle strip starts at 1 + 7 = 8.
    const qreal ir = std::max<qreal>(0, r - pen);
    if (inside && fill.alpha() > 0) {
        if (ir > 0) {
            const qreal l = inner.x(), t = inner.y(), rr = inner.x() + inner.width(), b = inner.y() + inner.height();
            p->fillRect(QRectF(QPointF(l + ir, t), QPointF(rr - ir, b)), fill);
            p->fillRect(QRectF(QPointF(l, t + ir), QPointF(l + ir, b - ir)), fill);
            p->fillRect(QRectF(QPointF(rr - ir, t + ir), QPointF(rr, b - ir)), fill);
        } else {
            p->fillRect(inner, fill);
        }
    }
    p->setRenderHints(hints);
}

void draw_icon(QPainter* p, const QList<IconShape>& shapes, int size, const QColor& color, bool filled, QPointF at)
{
    if (shapes.isEmpty())
        return;
    // Painted at the device's pixels, as the icon item paints it (turned or not).
    const QTransform& device = p->deviceTransform();
    // The length of the transformed x axis gives the scale even when turned. Rounding up matches
    // device_size, so an icon painted ahead has the size asked for here: 18 at 1.25 is 22.5, so 23
    // pixels.
    const int pixels = int(std::ceil(size * std::max<qreal>(1, std::hypot(device.m11(), device.m12()))));
    const QImage image = icon_image(shapes, QSize(pixels, pixels), color, ICON_STROKE, filled);
    const bool smooth = p->testRenderHint(QPainter::SmoothPixmapTransform);
    // The rounded-up image may not match the target pixel for pixel, so it is scaled smoothly; the
    // painter's own setting is put back afterwards.
    p->setRenderHint(QPainter::SmoothPixmapTransform, true);
    p->drawImage(QRectF(at, QSizeF(size, size)), image, QRectF(image.rect()));
    p->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

namespace {

// The workers the painted items make ahead on: two threads, made once and kept (a thread made
// while the listing is made took it a fraction of a millisecond each), joined with the
// application's end.
QThreadPool& ahead_pool()
{
    // Parented to the application object, which must therefore exist at the first call, made on
    // that object's thread. An expiry of -1 keeps idle threads alive.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(2);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

}  // namespace

void paint_icons_ahead(std::vector<IconLook> icons)
{
    if (icons.empty())
        return;
    // The worker owns the moved list, so the caller may go away at once. The images returned are
    // dropped: the call is made for what icon_image keeps.
    ahead_pool().start([icons = std::move(icons)] {
        for (const IconLook& icon : icons)
            if (!icon.shapes.isEmpty() && icon.size > 0)
                icon_image(icon.shapes, QSize(icon.size, icon.size), icon.color, ICON_STROKE, icon.filled);
    });
}

// An item not yet in a window uses the application's ratio. Ratios below 1 count as 1, as in
// draw_icon.
int device_size(const QQuickItem* item, int size)
{
    const qreal dpr = item->window() ? item->window()->effectiveDevicePixelRatio() : qApp->devicePixelRatio();
    return int(std::ceil(size * std::max<qreal>(1, dpr)));
}

// Replaces the whole set, so names absent from the new map are gone and references from `of` no
// longer hold.
void Icons::set(const QVariantMap& icons)
{
    _shapes.clear();
    for (auto it = icons.begin(); it != icons.end(); ++it)
        _shapes.insert(it.key(), icon_shapes(it.value().toList()));
}

// An unknown name gives a lasting empty list, which draw_icon takes as nothing to draw.
const QList<IconShape>& Icons::of(const QString& name) const
{
    static const QList<IconShape> none;
    const auto it = _shapes.constFind(name);
    return it == _shapes.constEnd() ? none : *it;
}

// Shared by the item and its jobs, so a job still running when the item is destroyed has valid
// memory. The lock guards both fields below it.
struct ShellCanvas::Ahead {
    QMutex lock;
    QSize pixels;  // the size asked for last
    QImage made;
};

ShellCanvas::ShellCanvas(QQuickItem* parent) : QQuickItem(parent), _ahead(std::make_shared<Ahead>())
{
    setFlag(ItemHasContents);
}

ShellCanvas::~ShellCanvas() = default;

// The shapes must be in place before paint_icons_early, which a subclass may use to read them
// through icon_set.
void ShellCanvas::set_icons(const QVariantMap& icons)
{
    _icons_given = icons;
    _icons.set(icons);
    paint_icons_early();
    update();
    emit iconsChanged();
}

void ShellCanvas::geometryChange(const QRectF& now, const QRectF& before)
{
    QQuickItem::geometryChange(now, before);
    // A mere move needs no repaint, since the picture is in the item's own coordinates.
    if (now.size() != before.size()) {
        make_ahead();
        update();
    }
}

void ShellCanvas::make_ahead()
{
    const QSizeF likely = likely_size();
    const QSize size(qRound(likely.width()), qRound(likely.height()));
    // Serves the first canvas only: once one exists, or while there is no size or window, nothing
    // is asked for.
    if (size.isEmpty() || !window() || !_canvas.isNull())
        return;
    // Computed as in updatePaintNode, which takes the prepared image only if its size is exactly
    // equal.
    const QSize pixels = size * window()->effectiveDevicePixelRatio();
    {
        QMutexLocker lock(&_ahead->lock);
        if (_ahead->pixels == pixels)
            return;
        _ahead->pixels = pixels;
    }
    // Only the last size asked for is made; the worker touches nothing but what it shares.
    ahead_pool().start([ahead = _ahead, pixels] {
        {
            // Checked before and after the image is made: a newer size asked for meanwhile makes
            // this job stop early or drop its result. The filling between runs unlocked, so the
            // item need not wait for it.
            QMutexLocker lock(&ahead->lock);
            if (ahead->pixels != pixels)
                return;
        }
        QImage image(pixels, QImage::Format_RGB32);
        image.fill(Qt::black);
        QMutexLocker lock(&ahead->lock);
        if (ahead->pixels == pixels)
            ahead->made = std::move(image);
    });
}

void ShellCanvas::itemChange(ItemChange change, const ItemChangeData& value)
{
    // The item's size stays the same here, but its canvas needs another number of pixels, which
    // the next paint works out.
    if (change == ItemDevicePixelRatioHasChanged)
        update();
    QQuickItem::itemChange(change, value);
}

QSGNode* ShellCanvas::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<QSGImageNode*>(old);
    const QSize size(qRound(width()), qRound(height()));
    if (size.isEmpty() || !window()) {
        delete node;
        return nullptr;
    }
    const QSize pixels = size * window()->effectiveDevicePixelRatio();
    // A canvas still shared with the texture on show is not detached, so painting turns to the
    // other one. The swap may bring in a null image or one of an old size, which the next check
    // replaces.
    if (!_canvas.isDetached() || _canvas.size() != pixels)
        std::swap(_canvas, _spare);
    if (_canvas.size() != pixels) {
        QMutexLocker lock(&_ahead->lock);
        // Taking the image out of `made` leaves the canvas its only owner, so the painter need not
        // copy it. A new image starts with undefined pixels, which the ground below covers.
        _canvas = _ahead->made.size() == pixels ? std::exchange(_ahead->made, QImage())
                                                : QImage(pixels, QImage::Format_RGB32);
    }
    {
        // The block ends the painter before the canvas becomes a texture.
        QPainter p(&_canvas);
        // Scaled by the real pixel counts, not the window's ratio: 101 at 1.5 rounds to 152
        // pixels, and 152 / 101 reaches the last one.
        p.scale(qreal(pixels.width()) / size.width(), qreal(pixels.height()) / size.height());
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(QPoint(0, 0), size), _ground);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        paint_on(&p);
    }
    if (!node) {
        node = window()->createImageNode();
        // The node deletes its old texture when given a new one, and that is what frees the other
        // canvas for the next paint.
        node->setOwnsTexture(true);
    }
    // The texture shares the canvas; the one it replaces lets the other canvas go.
    node->setTexture(window()->createTextureFromImage(_canvas));
    node->setRect(QRectF(QPointF(0, 0), size));
    node->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
    // After a resize the spare has the old size and would not be used again, so its memory is let
    // go.
    if (_spare.size() != pixels)
        _spare = QImage();
    return node;
}

}  // namespace crv::shell_paint
