// The line icons' path reader and painter: the path forms the icon table uses (relative and
// absolute commands, numbers run together, arcs, implicit lines after a move) land where SVG
// puts them, and a paint strokes or fills as its mode says.
#include "app/line_icon.h"
#include "support/qt_app.h"

#include <gtest/gtest.h>

namespace {

struct IconPathCase {
    const char* data;
    QPointF end;    // the current point after the path
    QRectF bounds;  // its bounding box, within a hundredth
};

bool icon_rect_near(const QRectF& a, const QRectF& b)
{
    return std::abs(a.left() - b.left()) < 0.01 && std::abs(a.top() - b.top()) < 0.01 &&
           std::abs(a.right() - b.right()) < 0.01 && std::abs(a.bottom() - b.bottom()) < 0.01;
}

}  // namespace

TEST(LineIcon, PathDataLandsWhereSvgPutsIt)
{
    const IconPathCase cases[] = {
        // Lines, absolute and relative, horizontal and vertical, and a close back to the start.
        {"M14 2H6v4h-2z", {14, 2}, {4, 2, 10, 4}},
        // Numbers run together: a sign or a second dot starts the next one.
        {"M1.5-2.5l.5.5", {2, -2}, {1.5, -2.5, 0.5, 0.5}},
        // Pairs after a move are lines, relative after a relative move.
        {"m1 1 2 0 0 2", {3, 3}, {1, 1, 2, 2}},
        // Two half arcs make the icons' circles.
        {"M22 12a10 10 0 1 0 -20 0a10 10 0 1 0 20 0z", {22, 12}, {2, 2, 20, 20}},
        // A rounded corner: a quarter of a circle of radius 2.
        {"M5 11a2 2 0 0 0-2 2", {3, 13}, {3, 11, 2, 2}},
        // Radii too small for their ends grow until they reach: a half circle.
        {"M0 0A1 1 0 0 1 10 0", {10, 0}, {0, -5, 10, 5}},
        // A smooth curve mirrors the last control point.
        {"M0 0C0 10 10 10 10 0S20 -10 20 0", {20, 0}, {0, -7.5, 20, 15}},
        // What cannot be read ends the path where it stood.
        {"M0 0L5 5 x 9 9", {5, 5}, {0, 0, 5, 5}},
    };
    for (const IconPathCase& c : cases) {
        SCOPED_TRACE(c.data);
        const QPainterPath path = crv::icon_path(QString::fromLatin1(c.data));
        EXPECT_NEAR(path.currentPosition().x(), c.end.x(), 1e-6);
        EXPECT_NEAR(path.currentPosition().y(), c.end.y(), 1e-6);
        EXPECT_TRUE(icon_rect_near(path.boundingRect(), c.bounds))
            << path.boundingRect().x() << "," << path.boundingRect().y() << " " << path.boundingRect().width() << "x"
            << path.boundingRect().height();
    }
}

TEST(LineIcon, AShapeIsStrokedOrFilledAsItsModeSays)
{
    test_app();  // the text shape needs the fonts
    const QString ring = "M22 12a10 10 0 1 0 -20 0a10 10 0 1 0 20 0z";
    const QColor ink(0x20, 0x80, 0xf0);
    const auto alpha_at = [](const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); };
    // 48 pixels for the 24-unit grid: the ring's edge at 4 and 44, its centre at 24.
    const QImage stroked = crv::paint_icon({{ring, u's'}}, {48, 48}, ink, 1.8, false);
    EXPECT_EQ(alpha_at(stroked, 24, 24), 0) << "a stroke leaves the inside clear";
    EXPECT_EQ(alpha_at(stroked, 24, 4), 255) << "and draws the edge";
    EXPECT_EQ(QColor(stroked.pixel(24, 4)).rgb(), ink.rgb());
    EXPECT_EQ(alpha_at(stroked, 24, 1), 0) << "no wider than its line";
    EXPECT_EQ(alpha_at(crv::paint_icon({{ring, u'o'}}, {48, 48}, ink, 1.8, false), 24, 24), 0)
        << "an outline is only stroked unless the icon is filled";
    EXPECT_EQ(alpha_at(crv::paint_icon({{ring, u'o'}}, {48, 48}, ink, 1.8, true), 24, 24), 255);
    EXPECT_EQ(alpha_at(crv::paint_icon({{ring, u'f'}}, {48, 48}, ink, 1.8, false), 24, 24), 255);
    EXPECT_EQ(crv::paint_icon({{ring, u's'}}, {48, 48}, ink, 1.8, false), stroked) << "the same look, the same paint";
    // A text shape writes its glyph in the middle of the grid.
    const QImage one = crv::paint_icon({{"1", u't'}}, {48, 48}, ink, 1.8, false);
    int inked = 0;
    for (int y = 16; y < 40; ++y)
        for (int x = 16; x < 32; ++x)
            inked += alpha_at(one, x, y) > 128;
    EXPECT_GT(inked, 10);
}
