/*
 * Paints the tray's icons and the small widgets used as menu rows. state_icon() scales the logo
 * through compose_icon(), greys it for some states and stamps a round badge on its corner, while
 * svg_pixmap() recolours SVG drawings for menu lines and rows. A MenuPalette, light or dark,
 * supplies the colours for the style sheet, Row, Label and Bar. Pictures are painted at logical
 * size times pixel ratio and then marked with that ratio, so they stay sharp. Nothing is cached
 * here, so callers that draw often should keep the result.
 */
#include "tray/tray_images.h"

#include "tray/tray_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace crv::tray {

// Gives the logical size and its double for ratio 2. An empty platform name is treated like
// "darwin".
std::pair<int, int> icon_sizes(const QString& platform)
{
    if (platform.isEmpty() || platform == QLatin1String("darwin"))
        return {22, 44};
    return {16, 32};
}

// The state's name doubles as the badge's name. A new badge needs a colour in BADGE_COLORS and a
// branch in _glyph(); without the branch it is a bare disc.
std::optional<QString> badge_for(const QString& state)
{
    if (BADGE_COLORS.count(state))
        return state;
    return std::nullopt;
}

QImage _gray(const QImage& image)
{
    // This format is not premultiplied, so the weights below work on the true colours of
    // half-transparent pixels and alpha can be copied unchanged.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = line[x];
            // The weights add up to 1, which keeps the result within a byte. Pure red gives 0.299
            // * 255 = 76.2, cut to 76.
            const int g = static_cast<int>(0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c));
            line[x] = qRgba(g, g, g, qAlpha(c));
        }
    }
    return out;
}

QPixmap compose_icon(const QImage& base, const QString& state, int size, double dpr)
{
    // Size 22 at ratio 2 gives a canvas of 44 pixels; every measure below is a share of it.
    const int px = static_cast<int>(std::nearbyint(size * dpr));
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (!base.isNull()) {
        QImage logo = base.scaled(px, px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (state == QLatin1String("paused") || state == QLatin1String("offline")) {
            logo = _gray(logo);
            p.setOpacity(state == QLatin1String("offline") ? 0.5 : 0.62);
        }
        // Keeping the aspect ratio can leave the logo narrower or lower than the canvas, so it is
        // centred.
        p.drawImage((px - logo.width()) / 2, (px - logo.height()) / 2, logo);
        // The badge must be drawn at full strength even over a faded logo.
        p.setOpacity(1.0);
    }
    if (auto badge = badge_for(state)) {
        // The badge sits in the bottom right corner with a gap of one hundredth. At 44 pixels r is
        // 13.2 and the centre 30.36, so the disc ends at 43.56.
        const double r = 0.3 * px;
        const QPointF c(px - r - 0.01 * px, px - r - 0.01 * px);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 90));
        // The dark rim sets the badge off from the logo. At 16 pixels 0.035 * px is 0.56, so the
        // minimum of 0.6 applies.
        const double ring = r + std::max(0.6, 0.035 * px);
        p.drawEllipse(c, ring, ring);
        p.setBrush(QColor(BADGE_COLORS.at(*badge)));
        p.drawEllipse(c, r, r);
        _glyph(p, *badge, c, r, px);
    }
    // Painting must be finished before the image is turned into a pixmap.
    p.end();
    QPixmap pm = QPixmap::fromImage(img);
    pm.setDevicePixelRatio(dpr);
    return pm;
}

// Draws the white sign inside a badge. Points are given in units of r from the centre c, with y
// pointing down, so one set of numbers serves all sizes. The painter's pen and brush are left
// changed.
void _glyph(QPainter& p, const QString& badge, QPointF c, double r, int px)
{
    const QColor white("#ffffff");
    const double w = std::max(1.0, 0.075 * px);
    auto at = [&](double a, double b) { return QPointF(c.x() + a * r, c.y() + b * r); };
    if (badge == QLatin1String("paused")) {
        p.setPen(Qt::NoPen);
        p.setBrush(white);
        // The bars span -0.46 to -0.12 and 0.12 to 0.46 across, which places them evenly about the
        // centre.
        const double bw = 0.34 * r, bh = 1.0 * r;
        p.drawRoundedRect(QRectF(at(-0.46, -0.5), QSizeF(bw, bh)), 0.3 * bw, 0.3 * bw);
        p.drawRoundedRect(QRectF(at(0.12, -0.5), QSizeF(bw, bh)), 0.3 * bw, 0.3 * bw);
    } else if (badge == QLatin1String("attention")) {
        QPen pen(white, w, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(at(0, -0.55), at(0, 0.12));
        // The round cap turns this single point into a dot as wide as the line above it.
        p.drawPoint(at(0, 0.52));
    } else if (badge == QLatin1String("vault")) {
        // A shield outline, clockwise from the top; the left half mirrors the right.
        QPainterPath path;
        path.moveTo(at(0, -0.62));
        path.lineTo(at(0.52, -0.36));
        path.lineTo(at(0.48, 0.12));
        path.quadTo(at(0.40, 0.50), at(0, 0.66));
        path.quadTo(at(-0.40, 0.50), at(-0.48, 0.12));
        path.lineTo(at(-0.52, -0.36));
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(white);
        p.drawPath(path);
        // The check mark lies on the white shield, so it is drawn in a darker shade of the badge
        // colour.
        QPen pen(QColor(BADGE_COLORS.at("vault")).darker(140), std::max(0.8, 0.8 * w), Qt::SolidLine, Qt::RoundCap,
                 Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QPointF pts[3] = {at(-0.22, 0.02), at(-0.04, 0.20), at(0.26, -0.16)};
        p.drawPolyline(pts, 3);
    } else if (badge == QLatin1String("offline")) {
        p.setPen(QPen(white, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        QPainterPath path;
        path.moveTo(at(-0.50, 0.34));
        path.cubicTo(at(-0.86, 0.34), at(-0.86, -0.12), at(-0.46, -0.12));
        path.cubicTo(at(-0.40, -0.60), at(0.30, -0.62), at(0.38, -0.10));
        path.cubicTo(at(0.80, -0.10), at(0.80, 0.34), at(0.46, 0.34));
        path.closeSubpath();
        p.drawPath(path);
        // The stroke across the cloud comes last so that it lies on top of the outline.
        p.drawLine(at(-0.62, -0.58), at(0.62, 0.58));
    }
}

QIcon state_icon(const QImage& base, const QString& state, const QString& platform)
{
    // The second size is not needed, because painting the first at ratio 2 gives the same pixels:
    // 22 * 2 = 44.
    const auto [size, size2] = icon_sizes(platform);
    (void)size2;
    QIcon icon;
    // Both pixmaps have the same logical size; Qt picks the one that suits the screen's pixel
    // ratio.
    icon.addPixmap(compose_icon(base, state, size, 1));
    icon.addPixmap(compose_icon(base, state, size, 2));
    return icon;
}

// A new colour needs a value in both branches, and an entry in palette_color() to be found by
// name.
MenuPalette::MenuPalette(bool dark_) : dark(dark_)
{
    if (dark) {
        bg = "#14181d", text = "#f4f6f9", muted = "#8b95a3", border = "#242b34", hover = "#1f2630";
        accent = "#2d8cff", success = "#2ecc71", warning = "#f2a93b", danger = "#ff5c5c", track = "#242b34";
    } else {
        bg = "#ffffff", text = "#12161b", muted = "#66717f", border = "#e1e5eb", hover = "#eef1f5";
        accent = "#0b6cff", success = "#159a4a", warning = "#d08512", danger = "#d93b3b", track = "#e4e8ee";
    }
}

// Names match exactly, case included. The empty result lets callers fall back to treating the name
// as a literal colour.
std::optional<QString> palette_color(const MenuPalette& pal, const QString& name)
{
    const std::pair<const char*, const QString*> fields[] = {
        {"bg", &pal.bg},         {"text", &pal.text},     {"muted", &pal.muted},     {"border", &pal.border},
        {"hover", &pal.hover},   {"accent", &pal.accent}, {"success", &pal.success}, {"warning", &pal.warning},
        {"danger", &pal.danger}, {"track", &pal.track}};
    for (const auto& [n, v] : fields)
        if (name == QLatin1String(n))
            return *v;
    return std::nullopt;
}

// Disabled items get the muted colour, and this is how the menu's information lines, which are
// disabled actions, look quieter than its commands.
QString menu_stylesheet(const MenuPalette& pal)
{
    return QStringLiteral(
               "QMenu { background: %1; color: %2; border: 1px solid %3; padding: 6px 6px; font-size: 13px; }"
               "QMenu::item { padding: 7px 14px 7px 10px; border-radius: 6px; margin: 1px 0; "
               "background: transparent; }"
               "QMenu::item:selected { background: %4; color: %2; }"
               "QMenu::item:disabled { color: %5; background: transparent; }"
               "QMenu::icon { padding-left: 6px; }"
               "QMenu::separator { height: 1px; background: %3; margin: 6px 4px; }")
        .arg(pal.bg, pal.text, pal.border, pal.hover, pal.muted);
}

namespace {
// Empty both when the file cannot be opened and when its bytes are not valid UTF-8; an empty file
// gives an empty string.
std::optional<QString> read_utf8(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    // The decoder knows of an error only after it has run, so the check follows the decoding.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
}  // namespace

// Looks in the built-in resources first, then beside the executable, and throws if neither gives
// readable text. Callers must pass a name that exists.
QPixmap svg_pixmap(const QString& name, const QString& color, double size, double dpr)
{
    auto text = read_utf8(QStringLiteral(":/icons/resources/tray/%1.svg").arg(name));
    if (!text) {
        const QString file =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("resources/tray/%1.svg").arg(name));
        text = read_utf8(file);
        if (!text)
            throw std::runtime_error("tray icon not found: " + name.toStdString());
    }
    const QColor qc(color);
    // An unreadable colour becomes black. name() gives the #rrggbb form, so an alpha value in
    // color is lost.
    const QString hex = qc.isValid() ? qc.name() : QStringLiteral("#000000");
    // Just the parts drawn in currentColor are recoloured; fixed colours in the drawing stay.
    text->replace(QLatin1String("currentColor"), hex);
    QSvgRenderer renderer(text->toUtf8());
    const int px = static_cast<int>(size * dpr);
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&p, QRectF(0, 0, px, px));
    p.end();
    pm.setDevicePixelRatio(dpr);
    return pm;
}

Bar::Bar(const MenuPalette& pal_, QWidget* parent) : QWidget(parent), _pal(pal_)
{
    setFixedHeight(4);
}

void Bar::set_value(std::optional<double> v)
{
    // No value counts as zero and draws an empty track.
    _value = std::max(0.0, std::min(1.0, v.value_or(0.0)));
    update();
}

void Bar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(_pal.track));
    p.drawRoundedRect(rect(), 2, 2);
    const int w = static_cast<int>(width() * _value);
    if (w > 0) {
        p.setBrush(QColor(_pal.accent));
        // A fill narrower than 4 pixels could not hold its two corners of radius 2. At width 200 a
        // value of 0.01 gives 2 and is drawn 4 wide, while 0.004 gives 0 and draws no fill.
        p.drawRoundedRect(QRect(0, 0, std::max(w, 4), height()), 2, 2);
    }
}

Row::Row(const MenuPalette& pal_, const QString& icon_name, const QString& icon_color, const QString& title_text,
         const QString& sub_text, const QString& right_text, bool big, bool with_bar, const QPixmap& logo,
         QWidget* parent)
    : QWidget(parent)
    , _pal(pal_)
{
    // Lets the menu's own background show through the row.
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumWidth(286);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, big ? 10 : 8, 12, big ? 10 : 8);
    outer->setSpacing(10);
    _icon = new QLabel(this);
    _icon->setFixedSize(big ? 32 : 18, big ? 32 : 18);
    _icon->setAlignment(big ? Qt::AlignCenter : (Qt::AlignTop | Qt::AlignHCenter));
    _icon->setAttribute(Qt::WA_TranslucentBackground);
    outer->addWidget(_icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    auto* line = new QHBoxLayout();
    line->setSpacing(8);
    _title = new QLabel(this);
    _title->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 600; background: transparent;")
                              .arg(_pal.text)
                              .arg(big ? 14 : 13));
    const QString small = QStringLiteral("color: %1; font-size: 12px; background: transparent;").arg(_pal.muted);
    _right = new QLabel(this);
    _right->setStyleSheet(small);
    // The title takes the spare width, which pushes the right-hand text to the edge.
    line->addWidget(_title, 1);
    line->addWidget(_right, 0);
    column->addLayout(line);
    _sub = new QLabel(this);
    _sub->setStyleSheet(small);
    column->addWidget(_sub);
    if (with_bar) {
        _bar = new Bar(_pal, this);
        column->addSpacing(3);
        column->addWidget(_bar);
    }
    outer->addLayout(column, 1);
    // Both calls write to the labels made above, so they come last.
    set_icon(icon_name, icon_color, logo);
    set_texts(title_text, sub_text, right_text);
}

// A logo wins over a named drawing. With neither, the label keeps what it had and still takes up
// its fixed width, so the texts of the rows line up.
void Row::set_icon(const QString& name, const QString& color, const QPixmap& logo)
{
    if (!logo.isNull())
        _icon->setPixmap(logo);
    else if (!name.isEmpty())
        _icon->setPixmap(svg_pixmap(name, color.isEmpty() ? _pal.muted : color, 18, 2));
}

void Row::set_texts(const QString& title_text, const QString& sub_text, const QString& right_text)
{
    _title->setText(title_text);
    _sub->setText(sub_text);
    // A hidden label takes no room in the layout, so a row without a second line is lower.
    _sub->setVisible(!sub_text.isEmpty());
    _right->setText(right_text);
    _right->setVisible(!right_text.isEmpty());
}

// Shows the text as given; upper case is up to the caller.
Label::Label(const MenuPalette& pal, const QString& text, QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(14, 6, 12, 2);
    label = new QLabel(text, this);
    label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; font-weight: 600; letter-spacing: 1px; background: transparent;")
            .arg(pal.muted));
    lay->addWidget(label);
}

}  // namespace crv::tray
