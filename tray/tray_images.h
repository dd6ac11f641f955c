#pragma once
// Pictures of the tray: the logo with a state badge, the menu palette, the
// recoloured line icons and the custom rows of the menu.
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class QPainter;

namespace crv::tray {

std::pair<int, int> icon_sizes(const QString& platform = QString());
std::optional<QString> badge_for(const QString& state);
QImage _gray(const QImage& image);
QPixmap compose_icon(const QImage& base, const QString& state, int size, double dpr = 1.0);
void _glyph(QPainter& p, const QString& badge, QPointF c, double r, int px);
QIcon state_icon(const QImage& base, const QString& state, const QString& platform = QString());

struct MenuPalette {
    explicit MenuPalette(bool dark);
    bool dark;
    QString bg, text, muted, border, hover, accent, success, warning, danger, track;
};

// A colour of the palette by its field's name; nothing for a name that is no colour field.
std::optional<QString> palette_color(const MenuPalette& pal, const QString& name);
// The menu's style sheet in the palette's colours.
QString menu_stylesheet(const MenuPalette& pal);

// Throws std::runtime_error when neither the resource nor the file beside the
// program can be read.
QPixmap svg_pixmap(const QString& name, const QString& color, double size = 16, double dpr = 2);

// Thin progress bar of the status row.
class Bar : public QWidget {
    Q_OBJECT
public:
    explicit Bar(const MenuPalette& pal, QWidget* parent = nullptr);
    double value() const { return _value; }
    void set_value(std::optional<double> v);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MenuPalette _pal;
    double _value = 0.0;
};

// A menu row that takes no clicks: icon, title, a line under it, an optional
// text on the right and an optional bar.
class Row : public QWidget {
    Q_OBJECT
public:
    Row(const MenuPalette& pal, const QString& icon = QString(), const QString& icon_color = QString(),
        const QString& title = QString(), const QString& sub = QString(), const QString& right = QString(),
        bool big = false, bool bar = false, const QPixmap& logo = QPixmap(), QWidget* parent = nullptr);
    QLabel* icon() const { return _icon; }
    QLabel* title() const { return _title; }
    QLabel* right() const { return _right; }
    QLabel* sub() const { return _sub; }
    // Only on a row made with a bar.
    Bar* bar() const { return _bar; }
    void set_icon(const QString& name, const QString& color, const QPixmap& logo = QPixmap());
    void set_texts(const QString& title, const QString& sub = QString(), const QString& right = QString());

private:
    MenuPalette _pal;
    QLabel* _icon;
    QLabel* _title;
    QLabel* _right;
    QLabel* _sub;
    Bar* _bar = nullptr;
};

// Small muted section label such as "RECENT".
class Label : public QWidget {
    Q_OBJECT
public:
    Label(const MenuPalette& pal, const QString& text, QWidget* parent = nullptr);
    QLabel* label;
};

}  // namespace crv::tray
