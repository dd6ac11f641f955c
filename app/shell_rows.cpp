/*
 * Paints the rows in view as one picture and answers where their parts are. Changes to the source,
 * look, height or choice, and scrolling to another top row, go through _rows_changed, which marks
 * the descriptions stale; _describe rebuilds them once, when they are next needed, and painting,
 * hit tests and the published lists read that same result. Hovering, and scrolling within a row,
 * only repaint. _places and _ends hold the layout that painting shares with nameRect, and
 * horizontal places go through _mirrored for right to left.
 */
#include "app/shell_rows.h"

#include "engine/file_rows.h"

#include <QDateTime>
#include <QPainter>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>

namespace crv {

// Named, not anonymous: a row's places hold its laid out texts (ShellRows::Places).
namespace shell_row_parts {

using namespace shell_paint;

// The height a row is drawn in. _pitch is the distance from one row's top to the next, so a larger
// pitch leaves a gap that belongs to no row.
constexpr int ROW_HEIGHT = 46;

// A badge after the name: an icon, a text or a pill, and its size.
struct Badge {
    // Points into the badges of the ShownRow it was made from and owns nothing: that row must
    // outlive it, with its badges unchanged.
    const ShownBadge* given = nullptr;
    Placed text;
    qreal width = 0, height = 0;
};

// Keeps the order of the row's badges and measures each one, so that _places can reserve their
// room before the name gets its own.
std::vector<Badge> badges_of(const ShownRow& row)
{
    std::vector<Badge> out;
    for (const ShownBadge& given : row.badges) {
        Badge b;
        b.given = &given;
        switch (given.kind) {
        case ShownBadge::Icon:
            // An icon is square and has no text, so its Placed stays empty.
            b.width = b.height = given.size;
            break;
        case ShownBadge::Pill:
            b.text = place_text(given.text, shell_font(10, QFont::DemiBold));
            // Leaves 5 pixels on either side of the text. The height of 16 goes with the corner
            // radius of 8 in _paint_row, which makes the ends round.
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
using namespace shell_paint;

// Where a row's parts stand, from its left edge and top, as the page's row lays them out, with
// its name, kind and badges laid out as they are drawn.
struct ShellRows::Places {
    // Measured from the row's corner, while the name and the badge cells are measured from this
    // column's corner. Anything that uses them has to add both.
    QRectF name_column;
    // In the name's column.
    QRectF name;
    Placed name_text, sub_text;
    // Goes index by index with badge_cells: the badge at i is drawn in the cell at i.
    std::vector<Badge> badges;
    std::vector<QRectF> badge_cells;
};

void register_shell_rows()
{
    // A static is set once, so calling this again does not register the type a second time.
    static const int made = qmlRegisterType<ShellRows>("Corvane.Drawing", 1, 0, "CorShellRows");
    Q_UNUSED(made);
}

ShellRows::ShellRows(QQuickItem* parent) : ShellCanvas(parent) {}

ShellRows::~ShellRows() = default;

void ShellRows::set_source(engine::FileRows* rows)
{
    if (rows == _source)
        return;
    // Without this the former model would go on marking the rows stale after it was replaced.
    for (const QMetaObject::Connection& c : _source_links)
        disconnect(c);
    _source_links.clear();
    _source = rows;
    if (rows) {
        // Every kind of change has the same answer, describing the rows in view afresh, so no row
        // numbers need to be carried through inserts, moves or removals.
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
    // Stored before _rows_changed, whose signal may have a listener read the rows at once. With a
    // pitch of 50, going from 90 to 99 keeps row 1 on top and only repaints; 100 puts row 2 there
    // and describes again.
    _offset = offset;
    if (others)
        _rows_changed();
    else
        update();
    emit offsetChanged();
}

void ShellRows::set_pitch(int pitch)
{
    // The pitch is a divisor in several places, so zero and negative values are turned away.
    if (pitch == _pitch || pitch <= 0)
        return;
    _pitch = pitch;
    _rows_changed();
    emit pitchChanged();
}

void ShellRows::set_look(const QVariantMap& look)
{
    _look_given = look;
    // Filled from scratch, so a key missing from the map gets its default, not the value of the
    // look before.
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

    // The same map also feeds the rules in shown_row. Colours that both sides use are copied from
    // the Look, so the two cannot differ.
    ShellRowContext c;
    const QVariantMap words = look.value(QStringLiteral("words")).toMap();
    for (auto it = words.begin(); it != words.end(); ++it)
        c.words.insert(it.key(), it.value().toString());
    const QString language = look.value(QStringLiteral("language")).toString();
    // An empty language means the C locale, not the system's.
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
    // Tells shown_row whether a link's end has a column to stand in or must become a badge beside
    // the name.
    c.access_column = l.access;
    c.versions_offered = look.value(QStringLiteral("versionsOffered")).toBool();
    _context = c;
    set_ground(l.surface);
    // Comes after _look and _context are set, since the icons are coloured from both.
    paint_icons_early();
    _rows_changed();
    emit lookChanged();
}

void ShellRows::paint_icons_early() const
{
    // Without a look there are no colours to paint in, and without the icon set nothing to paint.
    if (_look_given.isEmpty() || !has_icons())
        return;
    std::vector<IconLook> looks;
    // Each kind's icon as a row of it shows it, a folder's too.
    for (const char* name :
         {"", "a", "a.jpg", "a.mp4", "a.mp3", "a.pdf", "a.doc", "a.xls", "a.ppt", "a.txt", "a.zip"}) {
        ServiceRow row;
        // The empty name stands for the folder. The others bring up the kinds by their extension,
        // and "a" the kind of a file without one.
        row.is_dir = !*name;
        row.kind = row.is_dir ? RowKind::Folder : RowKind::File;
        row.name = name;
        // Going through shown_row gives the very colour, size and fill that a real row will ask
        // for, so the icons made ahead are the ones used later.
        const ShownRow shown = shown_row(row, _context);
        looks.push_back({icon_set().of(shown.icon), device_size(this, shown.icon_size), shown.glyph, shown.filled});
    }
    // These icons do not depend on the file's kind. Their sizes and colours repeat those in
    // _paint_row and shown_row, so a change there has to be made here too.
    const auto look = [&](const char* name, int size, const QColor& color) {
        return IconLook{icon_set().of(QLatin1String(name)), device_size(this, size), color, false};
    };
    looks.push_back(look("check", 13, Qt::white));
    looks.push_back(look("more", 15, _look.muted));
    looks.push_back(look("lock", 12, _look.muted));
    looks.push_back(look("upload", 12, _look.muted));
    looks.push_back(look("shield-check", 13, _context.success));
    paint_icons_ahead(std::move(looks));
}

void ShellRows::set_chosen(const QString& key)
{
    if (key == _chosen)
        return;
    _chosen = key;
    // Whether a row is the chosen one is stored in its description, so a repaint alone would still
    // show the old choice.
    _rows_changed();
    emit chosenChanged();
}

void ShellRows::set_hovered(int row)
{
    if (row == _hovered)
        return;
    // The hovered row is compared while painting and is not part of the descriptions, so moving
    // the pointer costs a repaint and no new texts.
    _hovered = row;
    update();
    emit hoveredChanged();
}

void ShellRows::set_menu_hovered(bool over)
{
    if (over == _menu_hovered)
        return;
    // Matters for the hovered row only, where it puts a ground behind the menu button.
    _menu_hovered = over;
    update();
    emit menuHoveredChanged();
}

void ShellRows::geometryChange(const QRectF& now, const QRectF& before)
{
    ShellCanvas::geometryChange(now, before);
    // Height decides how many rows are in view. The width is read when the rows are laid out, so
    // it leaves the descriptions valid.
    if (now.height() != before.height())
        _rows_changed();
}

void ShellRows::itemChange(ItemChange change, const ItemChangeData& value)
{
    ShellCanvas::itemChange(change, value);
    if (change != ItemParentHasChanged)
        return;
    // The link to the former parent goes first, or its height would still call make_ahead. Taken
    // out of a parent, the item has no new one to follow.
    disconnect(_list_height);
    if (value.item)
        _list_height = connect(value.item, &QQuickItem::heightChanged, this, [this] { make_ahead(); });
}

QSizeF ShellRows::likely_size() const
{
    // The parent's height counts when it is larger, as the item may still grow to fill it.
    return QSizeF(width(), parentItem() ? std::max(height(), parentItem()->height()) : height());
}

void ShellRows::_rows_changed()
{
    // Set before rowsChanged goes out, so a listener that reads rows straight away gets new
    // descriptions.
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
        // A row without a picture has its tile and icon drawn by _paint_row. Those with one are
        // listed here, together with the tile and icon details _paint_row leaves out for them.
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
    // Compared first, so a new tick or choice that leaves the pictures alone sends no signal.
    if (pictures != _thumbnails) {
        _thumbnails = pictures;
        emit thumbnailsChanged();
    }
}

void ShellRows::_describe() const
{
    if (!_stale)
        return;
    // Cleared before the early return below: with no rows or no height the empty list is the valid
    // answer until the next change.
    _stale = false;
    _in_view_rows.clear();
    const int count = _source ? _source->count() : 0;
    if (count == 0 || _pitch <= 0 || height() <= 0)
        return;
    // One copy with one reading of the clock, so all rows of a pass count their links' remaining
    // time from the same moment.
    ShellRowContext c = _context;
    c.now_ms = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    // A list pulled past its top has a negative offset; it starts at row 0 all the same.
    const int first = std::max(0, int(std::floor(_offset / _pitch)));
    // One row more than fits, because a scrolled list shows parts of two at its ends. A height of
    // 100 with a pitch of 50 and an offset of 25 touches rows 0, 1 and 2.
    const int in_view = int(std::ceil(height() / _pitch)) + 1;
    // With nothing selected the lookup for each row is skipped.
    const bool any_ticked = _source->selected_count() > 0;
    for (int i = first; i < std::min(count, first + in_view); ++i) {
        const engine::FileRow& row = _source->shown_at(i);
        InView r;
        r.index = i;
        r.shown = shown_row(*row.row, c);
        r.ticked = any_ticked && _source->selection().has(row.key);
        // An empty choice means none, so it must not match a row whose key is empty too.
        r.current = !_chosen.isEmpty() && row.key == _chosen;
        _in_view_rows.push_back(std::move(r));
    }
}

// Gives null for a row out of view. The pointer leads into the list that _describe refills, so it
// is not to be kept past the next change.
const ShellRows::InView* ShellRows::_in_view(int row) const
{
    _describe();
    for (const InView& r : _in_view_rows)
        if (r.index == row)
            return &r;
    return nullptr;
}

// Holds the rows in view, not the whole model; "index" gives each one's place in the source.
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
    // From the item's own y to a place in the whole list. With a pitch of 50 and an offset of 20,
    // y = 30 is at 50 and hits row 1, while y = 27 is at 47, in the gap under row 0, and gives -1.
    const qreal in_list = y + _offset;
    if (in_list < 0)
        return -1;
    const int row = int(std::floor(in_list / _pitch));
    if (in_list - qreal(row) * _pitch >= ROW_HEIGHT)
        return -1;
    // Rows past the end or out of view are not in the descriptions and give -1 as well.
    return _in_view(row) ? row : -1;
}

QString ShellRows::partAt(qreal x, qreal y) const
{
    const int row = rowAt(y);
    if (row < 0)
        return QString();
    const qreal in_row = y + _offset - qreal(row) * _pitch;
    // The same boxes as in _paint_row, to be changed together: 20 pixels centred in 46 run from 13
    // to 33, and 28 pixels from 9 to 37. The tick's place answers even while its box is not drawn.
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
    // Adds up the name in its column, the column in its row and the row in the list, less the
    // scrolling, which gives the item's coordinates.
    return at.name.translated(at.name_column.topLeft() + QPointF(0, qreal(row) * _pitch - _offset));
}

ShellRows::Ends ShellRows::_ends() const
{
    Ends out;
    // Each value is the distance from the row's far edge to the end of that column. Here it is the
    // margin, the menu button and a gap. With all columns on and an access width of 80 they are
    // 44, 134, 224 and 346; a hidden column adds nothing, so the rest move up.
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
    // The first 78 pixels hold the tick box (8 to 28), the tile (38 to 68) and a gap of 10. In a
    // narrow window the column shrinks to 0 instead of turning negative.
    const qreal column_w = std::max<qreal>(0, w - 78 - ends.name);
    const QFont name_font = shell_font(13, QFont::Medium);
    // Measured without a limit first, as both the line's height and the choice between whole and
    // cut name depend on it.
    const Placed natural = place_text(row.name, name_font);
    out.sub_text = place_text(row.sub, shell_font(11, QFont::Normal), column_w, start, true);
    const qreal column_h = natural.height + 1 + out.sub_text.height;
    // Rounded, so that the texts start on a whole pixel down the row.
    out.name_column = QRectF(_mirrored(78, column_w, w), std::round((ROW_HEIGHT - column_h) / 2), column_w, column_h);
    // The name's line as the page's row layout places it: each part in a cell of whole pixels
    // after the one before, centred on the line; the name as wide as it is, or as there is room.
    out.badges = badges_of(row);
    qreal cells = 0;
    for (const Badge& b : out.badges)
        cells += 5 + std::ceil(b.width);
    // Badges keep their width and the name gives way. In a column of 176, an icon of 12 and a pill
    // of 30.4 take 17 and 36, which leaves the name 123 at most.
    const qreal name_w = std::min(natural.width, std::max<qreal>(0, column_w - cells));
    out.name = QRectF(_mirrored(0, name_w, column_w), 0, name_w, natural.height);
    // A name that fits stands at the start of its own width: laid out as it was measured.
    const bool whole = name_w >= natural.width && !(start & Qt::AlignRight);
    out.name_text = whole ? natural : place_text(row.name, name_font, name_w, start, true);
    // Starts from the name's width rounded up, so each cell begins on a whole pixel: a name 80.3
    // wide puts the first badge at 86.
    qreal x = std::ceil(name_w) + 5;
    for (const Badge& b : out.badges) {
        const qreal bw = std::ceil(b.width);
        out.badge_cells.push_back(
            QRectF(_mirrored(x, bw, column_w), qRound((natural.height - b.height) / 2), bw, b.height));
        x += bw + 5;
    }
    return out;
}

void ShellRows::paint_on(QPainter* p) const
{
    // What lies under the rows: the list card (its fill is the picture's ground), its border and
    // corners where they reach in here, over the window's ground around them.
    if (!_look.card.isEmpty()) {
        const QRectF card = _look.card.toAlignedRect();
        const qreal r = _look.card_radius;
        // The squares behind the four round corners get the window's ground before the card is
        // drawn over them; otherwise the card's own colour would show outside its curve. Parts
        // beyond the item are cut off.
        for (const QPointF corner : {card.topLeft(), card.topRight() - QPointF(r, 0), card.bottomLeft() - QPointF(0, r),
                                     card.bottomRight() - QPointF(r, r)})
            p->fillRect(QRectF(corner, QSizeF(r, r)).intersected(QRectF(0, 0, width(), height())), _look.ground);
        draw_rect(p, card, r, _look.surface, 1, _look.border, false);
    }
    // Does nothing if the polish before this frame has already described the rows; otherwise they
    // are brought up to date here.
    _describe();
    for (const InView& row : _in_view_rows) {
        const qreal top = qreal(row.index) * _pitch - _offset;
        // The extra row from _describe can lie wholly outside and is skipped.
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
    // Draws with the origin moved and puts the painter back after, so calls can be nested and each
    // part is drawn from its own corner.
    const auto at = [p](QPointF origin, auto&& draw) {
        p->save();
        p->translate(origin);
        draw();
        p->restore();
    };

    // Drawn first, as everything else lies on it. Ticked or current wins over hovered: those get
    // the accent's ground and a border, hovering alone a plain ground.
    if (ticked || current || hovered)
        draw_rect(p, QRectF(0, 0, w, ROW_HEIGHT), 10, ticked || current ? _look.accent_soft : _look.surface_alt,
                  ticked || current ? 1 : 0, _look.accent);
    // The tick box shows on a row pointed at, ticked, or while any row is.
    if (hovered || ticked || any_ticked) {
        at(QPointF(_mirrored(8, 20, w), centred(ROW_HEIGHT, 20)), [&] {
            draw_rect(p, QRectF(0, 0, 20, 20), 5, ticked ? _look.accent : _look.surface, 1,
                      ticked ? _look.accent : _look.border);
            if (ticked)
                draw_icon(p, icon_set().of(QStringLiteral("check")), 13, QColor(Qt::white), false,
                          QPointF(centred(20, 13), centred(20, 13)));
        });
    }
    // The kind's tile and icon, unless a picture stands there.
    if (row.thumbnail.isEmpty()) {
        at(QPointF(_mirrored(38, 30, w), centred(ROW_HEIGHT, 30)), [&] {
            draw_rect(p, QRectF(0, 0, 30, 30), 8, row.tile, 0, Qt::transparent);
            draw_icon(p, icon_set().of(row.icon), row.icon_size, row.glyph, row.filled,
                      QPointF(centred(30, row.icon_size), centred(30, row.icon_size)));
        });
    }

    // Its badges point into in_view.shown, which stays in place while the row is painted.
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
                // An icon's width is the size it was given, so the cast loses nothing.
                draw_icon(p, icon_set().of(g.icon), int(b.width), g.color, false, cell.topLeft());
                break;
            case ShownBadge::Pill:
                at(cell.topLeft(), [&] {
                    draw_rect(p, QRectF(0, 0, cell.width(), cell.height()), 8, g.fill, 0, Qt::transparent);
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
        // The 1 is the same gap that _places counted into the column's height.
        at(QPointF(0, places.name.height() + 1), [&] { draw_placed(p, places.sub_text, QPointF(0, 0), _look.muted); });
    });

    const Ends ends = _ends();
    const QFont column_font = shell_font(12, QFont::Normal);
    // A column's text, right aligned in its box (left aligned right to left).
    const auto column = [&](const QString& text, qreal box_w, int end, bool elide) {
        const Placed t = place_text(text, column_font, box_w, end_side, elide);
        // Measured back from the far edge, so the box ends where _ends says. The widths of 112 and
        // 80 below must stay equal to those added there.
        const qreal x = _mirrored(w - end - box_w, box_w, w);
        at(QPointF(x, centred(ROW_HEIGHT, t.height)), [&] { draw_placed(p, t, QPointF(0, 0), _look.muted); });
    };
    if (_look.modified)
        column(row.modified, 112, ends.modified, true);
    if (_look.size)
        column(row.size, 80, ends.size, false);
    if (_look.access) {
        const Placed t = place_text(row.access_text, shell_font(11, QFont::DemiBold));
        // The pill fits its text with 8 pixels on either side and ends at ends.access; the look's
        // access width only decides where the columns before it end.
        const qreal pill_w = t.width + 16;
        at(QPointF(_mirrored(w - ends.access - pill_w, pill_w, w), centred(ROW_HEIGHT, 22)), [&] {
            draw_rect(p, QRectF(0, 0, pill_w, 22), 11, row.access_fill, 0, Qt::transparent);
            draw_placed(p, t, QPointF(centred(pill_w, t.width), centred(22, t.height)), row.access_ink);
        });
    }
    // The "…" button, on a row pointed at or chosen.
    if (hovered || current) {
        at(QPointF(_mirrored(w - 6 - 28, 28, w), centred(ROW_HEIGHT, 28)), [&] {
            if (hovered && _menu_hovered)
                draw_rect(p, QRectF(0, 0, 28, 28), _look.radius, _look.surface_alt, 0, Qt::transparent);
            // 6.5 is half of what 28 leaves beside an icon of 15, so the icon is centred across
            // the button as well.
            draw_icon(p, icon_set().of(QStringLiteral("more")), 15, _look.muted, false, QPointF(6.5, centred(28, 15)));
        });
    }
}

}  // namespace crv
