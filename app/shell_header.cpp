/*
 * Paints the window's header bar and the column titles of its list straight onto a canvas item,
 * with positions worked out in code. Both types follow one path: a setter stores the value, asks
 * for a repaint and emits a signal, and paint_on later reads the stored fields and computes the
 * whole layout afresh. Colours, the corner radius, mirroring and the visible columns come from the
 * look map, so a look has to be set before the painting means anything. Mirrored layouts are
 * computed position by position, not by flipping the painter, which would turn the text and icons
 * round as well.
 */
#include "app/shell_header.h"

#include <QPainter>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>

namespace crv {

using namespace shell_paint;

namespace {

constexpr qreal BAR_HEIGHT = 54;
constexpr qreal COLUMNS_HEIGHT = 38;
// The column titles stand one pixel below the item's top: the list card's border runs there.
constexpr qreal COLUMNS_TOP = 1;

QColor look_colour(const QVariantMap& look, const char* name)
{
    return colour_of(look.value(QLatin1String(name)));
}

}  // namespace

void register_shell_header()
{
    // The static local makes the registration run once however often the function is called.
    // Adding the two type ids has no meaning of its own; it lets one initialiser make both calls.
    static const int made = qmlRegisterType<ShellHeader>("Corvane.Drawing", 1, 0, "CorShellHeader") +
                            qmlRegisterType<ShellColumns>("Corvane.Drawing", 1, 0, "CorShellColumns");
    Q_UNUSED(made);
}

ShellHeader::ShellHeader(QQuickItem* parent) : ShellCanvas(parent) {}

void ShellHeader::set_look(const QVariantMap& look)
{
    // Stored first, because paint_icons_early takes its colours from the member and not from the
    // argument.
    _look = look;
    set_ground(look_colour(look, "ground"));
    paint_icons_early();
    update();
    emit lookChanged();
}

// Names, sizes and colours have to match what paint_on and _paint_button draw; an icon changed
// there needs the same change here. Without a look there are no colours to prepare, and set_look
// comes back here once one arrives.
void ShellHeader::paint_icons_early() const
{
    if (_look.isEmpty() || !has_icons())
        return;
    const QColor text = look_colour(_look, "text"), muted = look_colour(_look, "muted");
    const auto look = [&](const char* name, int size, const QColor& color) {
        return IconLook{icon_set().of(QLatin1String(name)), device_size(this, size), color, false};
    };
    paint_icons_ahead({look("home", 15, muted), look("search", 14, muted),
                       look("list", 16, look_colour(_look, "accent")), look("grid", 16, muted), look("trash", 15, text),
                       look("plus", 15, text)});
}

void ShellHeader::set_search_width(int width)
{
    // The width moves the cells of the end group, hence the repaint; an equal value stops here, so
    // a binding that writes the same number again costs nothing.
    if (width == _search_width)
        return;
    _search_width = width;
    update();
    emit textsChanged();
}

void ShellHeader::set_upload_width(int width)
{
    if (width == _upload_width)
        return;
    _upload_width = width;
    update();
    emit textsChanged();
}

// Writes through the reference into the caller's field, so the comparison has to come before the
// assignment. An unchanged text causes neither a repaint nor a signal.
void ShellHeader::_set(QString& field, const QString& text)
{
    if (field == text)
        return;
    field = text;
    update();
    emit textsChanged();
}

// Icon 15, gap 7, label and 26 of padding, rounded up and at least 36. A label 40.3 wide gives 15
// + 7 + 40.3 + 26 = 88.3, so 89; no label gives 15 + 16 = 31, so 36. paint_on reserves the cell
// with this same method, which keeps the layout and the drawn button in step.
qreal ShellHeader::_button_width(const QString& text) const
{
    const qreal label = text.isEmpty() ? 0 : place_text(text, shell_font(13, QFont::DemiBold)).width;
    const qreal natural = 15 + (text.isEmpty() ? 0 : 7 + label);
    return std::ceil(std::max<qreal>(36, natural + (text.isEmpty() ? 16 : 26)));
}

void ShellHeader::_paint_button(QPainter* p, QPointF at, const QString& icon, const QString& text) const
{
    const qreal w = _button_width(text), h = 34;
    const int radius = _look.value(QStringLiteral("radius"), 10).toInt();
    draw_rect(p, QRectF(at, QSizeF(w, h)), radius, look_colour(_look, "surface"), 1, look_colour(_look, "border"));
    const QColor ink = look_colour(_look, "text");
    // Placed as the button places its content, which does not mirror.
    const Placed label = place_natural(text, shell_font(13, QFont::DemiBold));
    const qreal natural = 15 + (text.isEmpty() ? 0 : 7 + label.width);
    // Half of the padding that _button_width adds: 16 without a label, 26 with one.
    const qreal inset = text.isEmpty() ? 8 : 13;
    const qreal box_w = w - 2 * inset;
    // Centres icon and label together in the inner box. Without a label the box is 36 - 16 = 20
    // wide and the icon starts at 8 + (20 - 15) / 2 = 10.5. The std::min keeps the offset from
    // going negative when the content is wider than the box.
    const qreal icon_x = at.x() + inset + (box_w - std::min(natural, box_w)) / 2;
    draw_icon(p, icon_set().of(icon), 15, ink, false, QPointF(icon_x, at.y() + centred(h, 15)));
    if (!text.isEmpty())
        draw_placed(p, label, QPointF(icon_x + 15 + 7, at.y() + centred(h, label.height)), ink);
}

void ShellHeader::paint_on(QPainter* p) const
{
    const bool mirrored = _look.value(QStringLiteral("mirrored")).toBool();
    const qreal w = width();
    const QColor text = look_colour(_look, "text"), muted = look_colour(_look, "muted");
    const QColor surface = look_colour(_look, "surface"), border = look_colour(_look, "border");
    const int radius = _look.value(QStringLiteral("radius"), 10).toInt();

    // The title and the count, the home crumb under them.
    const QFont title_font = shell_font(19, QFont::DemiBold, _look.value(QStringLiteral("display")).toString());
    const QFont count_font = shell_font(12, QFont::Normal);
    // Only the title is capped, at 260; the count keeps its full width and stands 10 after the
    // title's cell.
    const qreal title_w = std::ceil(std::min<qreal>(place_text(_title, title_font).width, 260));
    const Placed title = place_text(_title, title_font, title_w, text_start(_title), true);
    const qreal count_w = std::ceil(place_text(_count, count_font).width);
    const Placed count = place_text(_count, count_font, count_w, text_start(_count));
    const qreal row_w = title_w + 10 + count_w, row_h = std::max(title.height, count.height);
    // At least 28 wide, since the home crumb's 28-pixel square stands in the same box; the height
    // is the row, a gap of 2 and that square.
    const qreal box_w = std::max<qreal>(row_w, 28), box_h = row_h + 2 + 28;
    const qreal box_x = mirrored ? w - box_w : 0, box_y = script_round((BAR_HEIGHT - box_h) / 2);
    const qreal row_x = box_x + (mirrored ? box_w - row_w : 0);
    const qreal title_x = mirrored ? row_x + row_w - title_w : row_x;
    const qreal count_x = mirrored ? title_x - 10 - count_w : title_x + title_w + 10;
    draw_placed(p, title, QPointF(title_x, box_y + centred(row_h, title.height)), text);
    draw_placed(p, count, QPointF(count_x, box_y + centred(row_h, count.height)), muted);
    // The save and restore confine the opacity to the home icon; without them everything painted
    // after it would be faint too.
    p->save();
    p->setOpacity(0.45);
    const qreal crumb_x = box_x + (mirrored ? box_w - 28 : 0);
    draw_icon(p, icon_set().of(QStringLiteral("home")), 15, muted, false,
              QPointF(crumb_x + 6.5, box_y + row_h + 2 + centred(28, 15)));
    p->restore();

    // The search box, the view switch, the trash, a line, New and Upload, from the end.
    const qreal widths[] = {qreal(_search_width), 76, 36, 1, _button_width(_new_text), qreal(_upload_width)};
    const qreal heights[] = {36, 36, 34, 22, 34, 34};
    // Five gaps of 8 between six cells. With search 200, New 89 and Upload 100 the sum is 40 + 200
    // + 76 + 36 + 1 + 89 + 100 = 542.
    qreal all = 8 * 5;
    for (qreal cell : widths)
        all += cell;
    qreal at = 0;
    QPointF place[6];
    for (int i = 0; i < 6; ++i) {
        // In a bar 1000 wide that group starts at 1000 - 542 = 458 and the view switch at 458 +
        // 208 = 666. Mirrored, the group fills 0 to 542 and runs backwards: search starts at 342
        // and the switch at 258.
        const qreal x = mirrored ? all - at - widths[i] : (w - all) + at;
        place[i] = QPointF(x, centred(BAR_HEIGHT, heights[i]));
        at += widths[i] + 8;
    }
    // Search.
    const QRectF search(place[0], QSizeF(_search_width, 36));
    draw_rect(p, search, radius, surface, 1, border);
    // The 44 is 32 on the icon's side and 12 on the other, the same two offsets that place the
    // hint below; a box of 200 leaves 156 for the text.
    const qreal search_box = _search_width - 44;
    const Placed hint = place_text(_search, shell_font(13, QFont::Normal), search_box, text_start(_search), true);
    draw_placed(p, hint, QPointF(search.x() + (mirrored ? 12 : 32), search.y() + 6 + (24 - hint.height) / 2), muted);
    draw_icon(p, icon_set().of(QStringLiteral("search")), 14, muted, false,
              QPointF(search.x() + (mirrored ? _search_width - 11 - 14 : 11), search.y() + centred(36, 14)));
    // The view switch: the list chosen.
    const QRectF views(place[1], QSizeF(76, 36));
    draw_rect(p, views, radius, surface, 1, border);
    // The switch is 3 + 35 + 35 + 3 = 76 wide, and mirroring swaps the two halves. The marked half
    // is inset by 3, so its radius is 3 smaller as well, 7 for the default 10.
    const qreal list_x = views.x() + 3 + (mirrored ? 35 : 0), grid_x = views.x() + 3 + (mirrored ? 0 : 35);
    draw_rect(p, QRectF(list_x, views.y() + 3, 35, 30), radius - 3, look_colour(_look, "accentSoft"), 0,
              Qt::transparent);
    draw_icon(p, icon_set().of(QStringLiteral("list")), 16, look_colour(_look, "accent"), false,
              QPointF(list_x + centred(35, 16), views.y() + 3 + centred(30, 16)));
    draw_icon(p, icon_set().of(QStringLiteral("grid")), 16, muted, false,
              QPointF(grid_x + centred(35, 16), views.y() + 3 + centred(30, 16)));
    // The trash, its icon alone.
    const QRectF trash(place[2], QSizeF(36, 34));
    draw_rect(p, trash, radius, surface, 1, border);
    draw_icon(p, icon_set().of(QStringLiteral("trash")), 15, text, false,
              QPointF(trash.x() + 10.5, trash.y() + centred(34, 15)));
    p->fillRect(QRectF(place[3], QSizeF(1, 22)), border);
    _paint_button(p, place[4], QStringLiteral("plus"), _new_text);
}

ShellColumns::ShellColumns(QQuickItem* parent) : ShellCanvas(parent) {}

void ShellColumns::set_look(const QVariantMap& look)
{
    _look = look;
    set_ground(look_colour(look, "surface"));
    paint_icons_early();
    update();
    emit lookChanged();
}

// Lists both tick marks whatever the present state, in the sizes and colours that paint_on uses
// for them.
void ShellColumns::paint_icons_early() const
{
    if (_look.isEmpty() || !has_icons())
        return;
    const int size = device_size(this, 13);
    paint_icons_ahead(
        {{icon_set().of(QStringLiteral("check")), size, QColor(Qt::white), false},
         {icon_set().of(QStringLiteral("minus")), size, look_colour(_look, "accent"), false},
         {icon_set().of(QStringLiteral("chevron-down")), device_size(this, 12), look_colour(_look, "text"), false}});
}

void ShellColumns::set_titles(const QVariantMap& titles)
{
    _titles = titles;
    update();
    emit lookChanged();
}

void ShellColumns::set_pointed(bool on)
{
    if (on == _pointed)
        return;
    _pointed = on;
    update();
    emit ticksChanged();
}

void ShellColumns::set_ticks(int ticks)
{
    if (ticks == _ticks)
        return;
    _ticks = ticks;
    update();
    emit ticksChanged();
}

void ShellColumns::set_all_ticked(bool all)
{
    if (all == _all)
        return;
    _all = all;
    update();
    emit ticksChanged();
}

void ShellColumns::paint_on(QPainter* p) const
{
    // In the coordinates of the 38 pixels the page's column header stands in.
    p->translate(0, -COLUMNS_TOP);
    const bool mirrored = _look.value(QStringLiteral("mirrored")).toBool();
    const qreal w = width();
    const QColor text = look_colour(_look, "text"), muted = look_colour(_look, "muted");
    const QColor accent = look_colour(_look, "accent");
    // Turns a distance from the leading edge into the left edge of a cell: in a width of 600, a
    // cell of 20 at 0 starts at 0, or at 580 when mirrored.
    const auto at_x = [&](qreal x, qreal cell) { return mirrored ? w - x - cell : x; };

    // The tick box over the rows.
    if (_pointed || _ticks > 0) {
        const QPointF box(at_x(0, 20), centred(COLUMNS_HEIGHT, 20));
        // Pointed at with nothing ticked, the box is plain; with some rows ticked it gets the
        // accent border and a minus; with all ticked it is filled and gets a white check. The
        // count and the "all" flag are set separately, and the mark needs a count above zero.
        draw_rect(p, QRectF(box, QSizeF(20, 20)), 5, _all ? accent : look_colour(_look, "surface"), 1,
                  _all || _ticks > 0 ? accent : look_colour(_look, "border"));
        if (_ticks > 0)
            draw_icon(p, icon_set().of(_all ? QStringLiteral("check") : QStringLiteral("minus")), 13,
                      _all ? QColor(Qt::white) : accent, false, box + QPointF(centred(20, 13), centred(20, 13)));
    }

    // A column that the look does not mention counts as shown.
    const bool size = _look.value(QStringLiteral("size"), true).toBool();
    const bool modified = _look.value(QStringLiteral("modified"), true).toBool();
    const bool access = _look.value(QStringLiteral("access"), true).toBool();
    const int access_w = _look.value(QStringLiteral("accessWidth"), 80).toInt();
    // Each end is the distance from the trailing edge to that column, with 10 after each shown
    // column. With all shown and access 80 wide they are 90, 180 and 302; with access hidden they
    // are 0, 90 and 212.
    const qreal size_end = access ? access_w + 10 : 0;
    const qreal modified_end = size_end + (size ? 80 + 10 : 0);
    const qreal name_end = modified_end + (modified ? 112 + 10 : 0);
    const QFont font = shell_font(12, QFont::DemiBold);

    // The name's title with the order's arrow after it.
    const Placed name = place_natural(_titles.value(QStringLiteral("name")).toString(), font);
    const qreal name_cell = std::max<qreal>(0, w - 70 - name_end);
    const qreal row_w = name.width + 4 + 12, row_h = std::max<qreal>(name.height, 12);
    // When mirrored, name_cell cancels out, so the row hangs from the leading offset of 70 alone:
    // a width of 600 and a row of 56 give 474. The arrow then stands at 474 and a name 40 wide at
    // 490.
    const qreal row_x = mirrored ? w - 70 - name_cell + name_cell - row_w : 70;
    const qreal row_y = centred(COLUMNS_HEIGHT, row_h);
    const qreal name_x = mirrored ? row_x + row_w - name.width : row_x;
    const qreal arrow_x = mirrored ? row_x : row_x + name.width + 4;
    draw_placed(p, name, QPointF(name_x, row_y), text);
    // The arrow turned over: "chevron-down" upside down, as the page turns it.
    p->save();
    // Moves the origin to the middle of the 12-pixel arrow, so that the half turn leaves it in
    // place; the icon is then drawn from -6, -6.
    p->translate(arrow_x + 6, row_y + 6);
    p->rotate(180);
    draw_icon(p, icon_set().of(QStringLiteral("chevron-down")), 12, text, false, QPointF(-6, -6));
    p->restore();

    // Modified, Size and Access, each at the end of its column.
    const auto column = [&](const char* key, qreal cell, qreal end) {
        const Placed t = place_natural(_titles.value(QLatin1String(key)).toString(), font);
        // Titles stand against the trailing side of their cell. In a width of 600 the modified
        // cell runs from 308 to 420, so a title 50 wide starts at 370; mirrored, it starts at 180.
        const qreal x = mirrored ? end : w - end - cell;
        draw_placed(p, t, QPointF(mirrored ? x : x + cell - t.width, centred(COLUMNS_HEIGHT, t.height)), muted);
    };
    if (modified)
        column("modified", 112, modified_end);
    if (size)
        column("size", 80, size_end);
    if (access)
        column("access", access_w, 0);
}

}  // namespace crv
