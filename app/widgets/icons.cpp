/*
 * Turns an icon kind into a picture by stroking vector outlines, so no image files are involved.
 * iconPixmap() prepares a transparent pixmap, scale and pen, and draw() adds the shape for the
 * kind. icon() wraps such pixmaps in a QIcon whose colour is fixed when it is made, while
 * lookIcon() returns one backed by an engine that reads its colour from the current look at each
 * rendering. The remaining functions tint an existing icon or map words and indexes to a kind. The
 * shapes rely on the painter state that iconPixmap() sets up, so they are not drawn without it.
 */
#include "widgets/icons.h"

#include <QtGui/QIconEngine>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// Every icon is drawn on a 24 × 24 grid and scaled.
void draw(QPainter& p, IconKind kind) {
    // A case that ends in break only gathers outlines in this path, which the single drawPath() at
    // the end strokes with the pen and the empty brush set by iconPixmap(). A case that needs a
    // filled or cut-out part paints by itself and returns. The y axis points down, and the pen is
    // 2 units wide, so a line reaches 1 unit beyond its points: points kept between 1 and 23 stay
    // clear of the pixmap's edge.
    QPainterPath path;
    // There is no default: an enumerator without a case would reach the end with an empty path and
    // give a fully transparent icon.
    switch (kind) {
        case IconKind::Search:
            path.addEllipse(QPointF(10, 10), 6, 6);
            // A new subpath is needed after the ellipse, or the handle would start from the
            // ellipse's end at 3 o'clock. The rim at 45 degrees lies at about 14.24, so the handle
            // begins just outside it.
            path.moveTo(14.5, 14.5);
            path.lineTo(20, 20);
            break;
        case IconKind::Edit:
            path.moveTo(4, 20);
            path.lineTo(5, 15);
            path.lineTo(15.5, 4.5);
            path.lineTo(19.5, 8.5);
            path.lineTo(9, 19);
            path.closeSubpath();
            // The band across the pencil ends on its two long edges, where x + y is 20 on one side
            // and 28 on the other: 13 + 7 and 17 + 11. Moving the body means moving these points
            // with it.
            path.moveTo(13, 7);
            path.lineTo(17, 11);
            break;
        case IconKind::Settings: {
            path.addEllipse(QPointF(12, 12), 3, 3);
            // Eight teeth, 45 degrees apart. They start at radius 5.5, inside the stroke of the
            // ring drawn below (radius 6, covering 5 to 7), so that no gap shows between ring and
            // tooth.
            for (int i = 0; i < 8; ++i) {
                const double a = i * std::numbers::pi / 4;
                path.moveTo(12 + 5.5 * std::cos(a), 12 + 5.5 * std::sin(a));
                path.lineTo(12 + 8.5 * std::cos(a), 12 + 8.5 * std::sin(a));
            }
            path.addEllipse(QPointF(12, 12), 6, 6);
            break;
        }
        case IconKind::Close:
            path.moveTo(6, 6);
            path.lineTo(18, 18);
            path.moveTo(18, 6);
            path.lineTo(6, 18);
            break;
        case IconKind::Save:
            // The outline starts at (5, 4) and ends at (4, 5), so closing it cuts the top left
            // corner by one unit, while the top right is cut by four.
            path.moveTo(5, 4);
            path.lineTo(16, 4);
            path.lineTo(20, 8);
            path.lineTo(20, 20);
            path.lineTo(4, 20);
            path.lineTo(4, 5);
            path.closeSubpath();
            path.addRect(8, 4, 7, 5);
            path.addRect(7, 13, 10, 7);
            break;
        case IconKind::Delete:
            // The lid is wider than the bin, 4 to 20 against 6 to 18, and the sides then taper to
            // 7 and 17 at the bottom.
            path.moveTo(4, 7);
            path.lineTo(20, 7);
            path.moveTo(9, 7);
            path.lineTo(9, 4);
            path.lineTo(15, 4);
            path.lineTo(15, 7);
            path.moveTo(6, 7);
            path.lineTo(7, 20);
            path.lineTo(17, 20);
            path.lineTo(18, 7);
            path.moveTo(10, 11);
            path.lineTo(10, 16);
            path.moveTo(14, 11);
            path.lineTo(14, 16);
            break;
        case IconKind::SelectAll:
            path.addRoundedRect(4, 4, 16, 16, 2, 2);
            path.moveTo(8, 12);
            path.lineTo(11, 15);
            path.lineTo(16, 9);
            break;
        case IconKind::Deselect:
            // The frame matches the one of SelectAll, so only the mark inside changes when one
            // icon takes the other's place.
            path.addRoundedRect(4, 4, 16, 16, 2, 2);
            path.moveTo(9, 9);
            path.lineTo(15, 15);
            path.moveTo(15, 9);
            path.lineTo(9, 15);
            break;
        case IconKind::CloudUpload:
            // The cloud is left open along its bottom, between x = 7 and x = 17, so that the
            // arrow's shaft can pass through it. Cloud uses the same curves but closes them.
            path.moveTo(7, 18);
            path.cubicTo(2, 18, 2, 11, 7, 11);
            path.cubicTo(8, 6, 16, 6, 17, 11);
            path.cubicTo(22, 11, 22, 18, 17, 18);
            path.moveTo(12, 20);
            path.lineTo(12, 12);
            path.moveTo(9, 15);
            path.lineTo(12, 12);
            path.lineTo(15, 15);
            break;
        case IconKind::People:
            path.addEllipse(QPointF(9, 8), 3, 3);
            path.moveTo(3, 19);
            // The curve does not reach its control points: its middle lies at (19 + 3 × 13 + 3 ×
            // 13 + 19) / 8 = 14.5, not at 13. The same sum helps when moving the other shoulders
            // and arches here.
            path.cubicTo(3, 13, 15, 13, 15, 19);
            path.addEllipse(QPointF(16.5, 9), 2.5, 2.5);
            // The second person is only half a shoulder line, starting at x = 16, so it reads as
            // standing behind the first without crossing the first one's shoulders.
            path.moveTo(16, 13.5);
            path.cubicTo(19, 13.5, 21, 15, 21, 18);
            break;
        case IconKind::Warning:
            path.moveTo(12, 3.5);
            path.lineTo(21.5, 20);
            path.lineTo(2.5, 20);
            path.closeSubpath();
            path.moveTo(12, 9.5);
            path.lineTo(12, 14);
            path.moveTo(12, 17);
            path.lineTo(12, 17.1);
            break;
        case IconKind::Person:
            path.addEllipse(QPointF(12, 8), 3.5, 3.5);
            path.moveTo(5, 20);
            path.cubicTo(5, 13.5, 19, 13.5, 19, 20);
            break;
        case IconKind::At:
            path.addEllipse(QPointF(12, 12), 3.5, 3.5);
            // The stem runs along the right edge of the inner circle (12 + 3.5 = 15.5). From there
            // one unbroken line forms the tail, the arch over the top and the open end at the
            // lower right.
            path.moveTo(15.5, 9);
            path.lineTo(15.5, 13.5);
            path.cubicTo(15.5, 16, 20, 16, 20, 12);
            path.cubicTo(20, 1, 4, 1, 4, 12);
            path.cubicTo(4, 20, 13, 22, 17, 19);
            break;
        case IconKind::Lock:
            path.addRoundedRect(5, 11, 14, 9, 2, 2);
            // The shackle starts and ends at y = 11, the top edge of the body, so both of its legs
            // meet it.
            path.moveTo(8, 11);
            path.lineTo(8, 8);
            path.cubicTo(8, 3, 16, 3, 16, 8);
            path.lineTo(16, 11);
            break;
        case IconKind::LockOpen:
            // The shackle swung up and free of the body on the right.
            path.addRoundedRect(5, 11, 14, 9, 2, 2);
            path.moveTo(8, 11);
            path.lineTo(8, 7);
            path.cubicTo(8, 2, 16, 2, 16, 6);
            break;
        case IconKind::Flower:
            path.addEllipse(QPointF(12, 12), 2.5, 2.5);
            // Five petals, 72 degrees apart. The quarter turn subtracted puts the first one
            // straight up, at (12, 6.5), as y grows downwards. A petal's inner edge lies 5.5 - 3 =
            // 2.5 from the centre, which is the heart's radius, so petals and heart just touch.
            for (int i = 0; i < 5; ++i) {
                const double a = i * 2 * std::numbers::pi / 5 - std::numbers::pi / 2;
                path.addEllipse(QPointF(12 + 5.5 * std::cos(a), 12 + 5.5 * std::sin(a)), 3, 3);
            }
            break;
        case IconKind::Headphones:
            path.moveTo(4, 17);
            path.lineTo(4, 12);
            path.cubicTo(4, 2, 20, 2, 20, 12);
            path.lineTo(20, 17);
            // The ear pads are centred on the ends of the band: x from 3 to 7 around 4 plus its
            // stroke on the left, and the mirror image, 17 to 21, on the right.
            path.addRoundedRect(3, 13, 4, 7, 1.5, 1.5);
            path.addRoundedRect(17, 13, 4, 7, 1.5, 1.5);
            break;
        case IconKind::Equalizer:
            // Bars stand on y = 19 and differ in their tops: 8, 5, 12 and 5 for x = 6, 10, 14 and
            // 18. The extra 4 for the third bar keeps the pattern from simply repeating.
            for (int i = 0; i < 4; ++i) {
                const double x = 6 + i * 4;
                const double top = (i % 2 == 0) ? 8 : 5;
                path.moveTo(x, 19);
                path.lineTo(x, top + (i == 2 ? 4 : 0));
            }
            break;
        case IconKind::Chat:
            path.moveTo(5, 5);
            path.lineTo(19, 5);
            path.lineTo(19, 15);
            path.lineTo(10, 15);
            path.lineTo(6, 19);
            path.lineTo(6, 15);
            path.lineTo(5, 15);
            path.closeSubpath();
            break;
        case IconKind::Copy:
            path.addRoundedRect(8, 8, 12, 12, 2, 2);
            // Nothing is filled, so a shape in front hides nothing by itself. The sheet behind is
            // therefore drawn as an open line that begins and ends on the front sheet's edges, at
            // (16, 8) and (8, 16).
            path.moveTo(16, 8);
            path.lineTo(16, 5);
            path.lineTo(4, 5);
            path.lineTo(4, 16);
            path.lineTo(8, 16);
            break;
        case IconKind::Back:
            path.moveTo(20, 12);
            path.lineTo(5, 12);
            path.moveTo(11, 6);
            path.lineTo(5, 12);
            path.lineTo(11, 18);
            break;
        case IconKind::ExpandMore:
            path.moveTo(6, 9);
            path.lineTo(12, 15);
            path.lineTo(18, 9);
            break;
        case IconKind::Layers:
            path.moveTo(12, 4);
            path.lineTo(21, 9);
            path.lineTo(12, 14);
            path.lineTo(3, 9);
            path.closeSubpath();
            // The lower layer shows only its front edges, 5 units below those of the diamond,
            // since the rest would lie hidden under it.
            path.moveTo(3, 14);
            path.lineTo(12, 19);
            path.lineTo(21, 14);
            break;
        case IconKind::Extension:
            // A puzzle piece: a square with a knob on the top and one on the right.
            path.moveTo(5, 8);
            path.lineTo(10, 8);
            // The control points lie outside the neck, at 9 and 14 against 10 and 13, which makes
            // the knob bulge wider than its opening. It rises to y = 5, and the one on the right
            // reaches x = 20 in the same way.
            path.cubicTo(9, 4, 14, 4, 13, 8);
            path.lineTo(17, 8);
            path.lineTo(17, 12);
            path.cubicTo(21, 11, 21, 16, 17, 15);
            path.lineTo(17, 20);
            path.lineTo(5, 20);
            path.closeSubpath();
            break;
        case IconKind::FolderZip:
            path.moveTo(3, 6);
            path.lineTo(9, 6);
            path.lineTo(11, 8);
            path.lineTo(21, 8);
            path.lineTo(21, 19);
            path.lineTo(3, 19);
            path.closeSubpath();
            // The zip's teeth sit at y = 9, 12 and 15, and the pull below them ends at 16 + 3 =
            // 19, on the folder's bottom edge.
            for (int i = 0; i < 3; ++i) {
                path.moveTo(14, 9 + 3 * i);
                path.lineTo(16, 9 + 3 * i);
            }
            path.addRect(13.5, 16, 3, 3);
            break;
        case IconKind::Palette:
            path.moveTo(12, 3);
            path.cubicTo(2, 3, 2, 21, 12, 21);
            path.cubicTo(14.5, 21, 14, 18, 13, 17);
            path.cubicTo(12, 15.5, 13, 14, 15, 14);
            path.lineTo(17, 14);
            path.cubicTo(20, 14, 21, 12, 21, 10);
            path.cubicTo(21, 6, 17, 3, 12, 3);
            path.closeSubpath();
            // With a radius of 1 and a pen 2 wide, the stroke covers everything from the centre
            // out to radius 2, so the dabs of paint show as solid dots although no brush is set.
            path.addEllipse(QPointF(8, 11), 1, 1);
            path.addEllipse(QPointF(10, 7), 1, 1);
            path.addEllipse(QPointF(15, 7.5), 1, 1);
            break;
        case IconKind::Style:
            // Two cards fanned out.
            path.addRoundedRect(9, 4, 11, 16, 2, 2);
            path.moveTo(9, 7);
            path.lineTo(4, 9);
            path.lineTo(7, 19);
            path.lineTo(9, 18);
            break;
        case IconKind::Notifications:
            path.moveTo(6, 17);
            path.lineTo(6, 11);
            path.cubicTo(6, 4, 18, 4, 18, 11);
            path.lineTo(18, 17);
            path.lineTo(20, 18);
            path.lineTo(4, 18);
            path.lineTo(6, 17);
            path.moveTo(10, 20.5);
            path.lineTo(14, 20.5);
            break;
        case IconKind::Link:
            // The corner radius of 3.5 is half the height of 7, which gives fully round ends. The
            // two links overlap between x = 11.5 and 12.5, so they look joined.
            path.addRoundedRect(2.5, 8.5, 10, 7, 3.5, 3.5);
            path.addRoundedRect(11.5, 8.5, 10, 7, 3.5, 3.5);
            break;
        case IconKind::Keyboard:
            path.addRoundedRect(2.5, 6, 19, 12, 2, 2);
            for (int row = 0; row < 2; ++row) {
                for (int i = 0; i < 5; ++i) {
                    path.moveTo(6 + 3 * i, 9.5 + 2.5 * row);
                    path.lineTo(6.2 + 3 * i, 9.5 + 2.5 * row);
                }
            }
            path.moveTo(8, 15);
            path.lineTo(16, 15);
            break;
        case IconKind::Cloud:
            path.moveTo(7, 18);
            path.cubicTo(2, 18, 2, 11, 7, 11);
            path.cubicTo(8, 6, 16, 6, 17, 11);
            path.cubicTo(22, 11, 22, 18, 17, 18);
            path.closeSubpath();
            break;
        case IconKind::Restart:
            // Qt counts arc angles in degrees, counter-clockwise from 3 o'clock. This arc runs
            // from 120 through 300 degrees to 420, that is 60, and leaves its gap at the top.
            // arcMoveTo() lifts the pen to the arc's start, because arcTo() alone would draw a
            // line there from the current point.
            path.arcMoveTo(4, 4, 16, 16, 120);
            path.arcTo(4, 4, 16, 16, 120, 300);
            // The arrowhead's corner at (8.2, 5.1) sits on the start of the arc, which is at about
            // (8, 5.07). A change of the start angle has to move the head too.
            path.moveTo(4, 4.5);
            path.lineTo(8.2, 5.1);
            path.lineTo(7.6, 9.3);
            break;
        case IconKind::Info:
            path.addEllipse(QPointF(12, 12), 9, 9);
            path.moveTo(12, 11);
            path.lineTo(12, 17);
            path.moveTo(12, 7.5);
            path.lineTo(12, 7.6);
            break;
        case IconKind::Help:
            path.addEllipse(QPointF(12, 12), 9, 9);
            path.moveTo(9.5, 9.5);
            path.cubicTo(9.5, 6.5, 14.5, 6.5, 14.5, 9.5);
            path.cubicTo(14.5, 11.5, 12, 11.5, 12, 13.8);
            path.moveTo(12, 16.9);
            path.lineTo(12, 17);
            break;
        case IconKind::ErrorOutline:
            path.addEllipse(QPointF(12, 12), 9, 9);
            path.moveTo(12, 7);
            path.lineTo(12, 13);
            path.moveTo(12, 16.4);
            path.lineTo(12, 16.5);
            break;
        case IconKind::ArrowDownward:
            path.moveTo(12, 4);
            path.lineTo(12, 20);
            path.moveTo(6, 14);
            path.lineTo(12, 20);
            path.lineTo(18, 14);
            break;
        case IconKind::Forum:
            // The front bubble is drawn whole. The one behind starts on its right edge at (16, 8)
            // and ends on its bottom edge at (9, 13), so no line of it runs through the front one.
            path.addRoundedRect(QRectF(3, 3, 13, 10), 2, 2);
            path.moveTo(6, 13);
            path.lineTo(6, 16);
            path.lineTo(9, 13);
            path.moveTo(16, 8);
            path.lineTo(21, 8);
            path.lineTo(21, 17);
            path.lineTo(19, 17);
            path.lineTo(19, 20);
            path.lineTo(16, 17);
            path.lineTo(9, 17);
            path.lineTo(9, 13);
            break;
        case IconKind::Map:
            path.moveTo(3, 6);
            path.lineTo(9, 4);
            path.lineTo(15, 6);
            path.lineTo(21, 4);
            path.lineTo(21, 18);
            path.lineTo(15, 20);
            path.lineTo(9, 18);
            path.lineTo(3, 20);
            path.closeSubpath();
            // The folds join the corners of the zigzag outline at x = 9 and x = 15, so they must
            // move along with those corners.
            path.moveTo(9, 4);
            path.lineTo(9, 18);
            path.moveTo(15, 6);
            path.lineTo(15, 20);
            break;
        case IconKind::Add:
            path.moveTo(12, 5);
            path.lineTo(12, 19);
            path.moveTo(5, 12);
            path.lineTo(19, 12);
            break;
        case IconKind::Remove:
            path.moveTo(5, 12);
            path.lineTo(19, 12);
            break;
        case IconKind::Input:
            // A frame open on its left, an arrow going into it.
            path.moveTo(10, 8.5);
            path.lineTo(10, 5);
            path.lineTo(20, 5);
            path.lineTo(20, 19);
            path.lineTo(10, 19);
            path.lineTo(10, 15.5);
            path.moveTo(3, 12);
            path.lineTo(14.5, 12);
            path.moveTo(11.5, 9);
            path.lineTo(14.5, 12);
            path.lineTo(11.5, 15);
            break;
        case IconKind::BookmarkAdd:
            // A bookmark with a plus at its top right.
            path.moveTo(13, 4);
            path.lineTo(6, 4);
            path.lineTo(6, 20);
            path.lineTo(11, 16.5);
            path.lineTo(16, 20);
            path.lineTo(16, 11);
            path.moveTo(19, 3);
            path.lineTo(19, 9);
            path.moveTo(16, 6);
            path.lineTo(22, 6);
            break;
        case IconKind::PriceTag:
            // A tag hanging from its corner hole.
            path.moveTo(3, 4);
            path.lineTo(3, 11);
            path.lineTo(13, 21);
            path.lineTo(21, 13);
            path.lineTo(11, 3);
            path.lineTo(4, 3);
            path.closeSubpath();
            path.addEllipse(QPointF(7.5, 7.5), 1.5, 1.5);
            break;
        case IconKind::StackedLayers:
            // Like Layers, but with two edges below the diamond. All steps are 4.5 units, with the
            // lowest corners at y = 12, 16.5 and 21.
            path.moveTo(12, 3);
            path.lineTo(21, 7.5);
            path.lineTo(12, 12);
            path.lineTo(3, 7.5);
            path.closeSubpath();
            path.moveTo(3, 12);
            path.lineTo(12, 16.5);
            path.lineTo(21, 12);
            path.moveTo(3, 16.5);
            path.lineTo(12, 21);
            path.lineTo(21, 16.5);
            break;
        case IconKind::StickyNote:
            path.moveTo(5, 4);
            path.lineTo(19, 4);
            path.lineTo(19, 14);
            path.lineTo(14, 20);
            path.lineTo(5, 20);
            path.closeSubpath();
            // These two lines and the slanted cut of the outline form the triangle of the folded
            // corner, between (19, 14) and (14, 20).
            path.moveTo(19, 14);
            path.lineTo(14, 14);
            path.lineTo(14, 20);
            path.moveTo(8, 9);
            path.lineTo(16, 9);
            path.moveTo(8, 13);
            path.lineTo(12, 13);
            break;
        case IconKind::CheckCircle:
            path.addEllipse(QPointF(12, 12), 9, 9);
            path.moveTo(7.5, 12.5);
            path.lineTo(10.5, 15.5);
            path.lineTo(16.5, 9);
            break;
        case IconKind::Wifi:
            // The arcs share one centre low in the square, the dot on it.
            for (const double r : {4.5, 9.0, 13.5}) {
                path.arcMoveTo(12 - r, 19 - r, 2 * r, 2 * r, 45);
                path.arcTo(12 - r, 19 - r, 2 * r, 2 * r, 45, 90);
            }
            path.addEllipse(QPointF(12, 19), 1.2, 1.2);
            break;
        case IconKind::Phone:
            path.addRoundedRect(QRectF(7, 2.5, 10, 19), 2, 2);
            path.moveTo(10.5, 18.5);
            path.lineTo(13.5, 18.5);
            break;
        case IconKind::History:
            // A circle of radius 8.5 around (12, 12), begun at 150 degrees and swept by 300 to end
            // at 90. The gap is thus at the upper left, where the arrowhead sits at the start of
            // the arc.
            path.arcMoveTo(3.5, 3.5, 17, 17, 150);
            path.arcTo(3.5, 3.5, 17, 17, 150, 300);
            path.moveTo(3, 6);
            path.lineTo(4.8, 9.6);
            path.lineTo(8.6, 8.6);
            path.moveTo(12, 7.5);
            path.lineTo(12, 12);
            path.lineTo(15, 14);
            break;
        case IconKind::Build:
            // The handle, and the open jaw at its upper end.
            path.moveTo(4.5, 19.5);
            path.lineTo(11.5, 12.5);
            path.arcMoveTo(QRectF(10, 3, 10, 10), 225);
            path.arcTo(QRectF(10, 3, 10, 10), 225, 270);
            path.lineTo(15, 8);
            path.closeSubpath();
            break;
        // An ellipse only 4 wide but as tall as the circle serves as the meridian, touching it at
        // the top and bottom. The slanted stroke from (4, 4) to (20, 20) is the same one that
        // crosses out CloudOff and LinkOff.
        case IconKind::GlobeOff:
            path.addEllipse(QPointF(12, 12), 9, 9);
            path.addEllipse(QPointF(12, 12), 4, 9);
            path.moveTo(3, 12);
            path.lineTo(21, 12);
            path.moveTo(4, 4);
            path.lineTo(20, 20);
            break;
        case IconKind::Pause:
            path.moveTo(9, 6);
            path.lineTo(9, 18);
            path.moveTo(15, 6);
            path.lineTo(15, 18);
            break;
        case IconKind::Move:
            path.moveTo(12, 3);
            path.lineTo(12, 21);
            path.moveTo(3, 12);
            path.lineTo(21, 12);
            path.moveTo(9, 6);
            path.lineTo(12, 3);
            path.lineTo(15, 6);
            path.moveTo(9, 18);
            path.lineTo(12, 21);
            path.lineTo(15, 18);
            path.moveTo(6, 9);
            path.lineTo(3, 12);
            path.lineTo(6, 15);
            path.moveTo(18, 9);
            path.lineTo(21, 12);
            path.lineTo(18, 15);
            break;
        case IconKind::Tune:
            // Three sliders at y = 6, 12 and 18. The knob is an upright tick 5 units tall, at x =
            // 15 on the middle one and at x = 8 on the others.
            for (int i = 0; i < 3; ++i) {
                const double y = 6 + 6 * i;
                const double knob = (i == 1) ? 15 : 8;
                path.moveTo(4, y);
                path.lineTo(20, y);
                path.moveTo(knob, y - 2.5);
                path.lineTo(knob, y + 2.5);
            }
            break;
        case IconKind::UnfoldMore:
            path.moveTo(8, 9);
            path.lineTo(12, 5);
            path.lineTo(16, 9);
            path.moveTo(8, 15);
            path.lineTo(12, 19);
            path.lineTo(16, 15);
            break;
        case IconKind::KeyboardReturn:
            path.moveTo(19, 6);
            path.lineTo(19, 13);
            path.lineTo(5, 13);
            path.moveTo(9, 9);
            path.lineTo(5, 13);
            path.lineTo(9, 17);
            break;
        case IconKind::NorthEast:
            path.moveTo(6, 18);
            path.lineTo(18, 6);
            path.moveTo(9, 6);
            path.lineTo(18, 6);
            path.lineTo(18, 15);
            break;
        case IconKind::ContentPaste:
            path.addRoundedRect(QRectF(5, 5, 14, 16), 2, 2);
            path.addRoundedRect(QRectF(9, 3, 6, 4), 1, 1);
            break;
        case IconKind::ChevronLeft:
            path.moveTo(15, 6);
            path.lineTo(9, 12);
            path.lineTo(15, 18);
            break;
        case IconKind::MoreHoriz:
            // The stroke is wider than these small circles, so they come out as solid dots of
            // radius 0.8 + 1 = 1.8. MoreVert places the same dots in a column.
            for (const double x : {6.0, 12.0, 18.0}) path.addEllipse(QPointF(x, 12), 0.8, 0.8);
            break;
        case IconKind::ChevronRight:
            path.moveTo(9, 6);
            path.lineTo(15, 12);
            path.lineTo(9, 18);
            break;
        case IconKind::RadioUnchecked:
            // The same circle as in RadioChecked, so the ring stays in place when the choice
            // changes.
            path.addEllipse(QPointF(12, 12), 8, 8);
            break;
        case IconKind::Swap:
            path.moveTo(4, 8);
            path.lineTo(19, 8);
            path.moveTo(15, 4);
            path.lineTo(19, 8);
            path.lineTo(15, 12);
            path.moveTo(20, 16);
            path.lineTo(5, 16);
            path.moveTo(9, 12);
            path.lineTo(5, 16);
            path.lineTo(9, 20);
            break;
        case IconKind::Globe:
            path.addEllipse(QPointF(12, 12), 9, 9);
            path.addEllipse(QPointF(12, 12), 4, 9);
            path.moveTo(3, 12);
            path.lineTo(21, 12);
            break;
        case IconKind::Fingerprint:
            // Four ridges around (12, 13), with radii 2.5, 5, 7.5 and 10. The sweep is negative,
            // so each runs clockwise over the top. The first goes from 200 degrees by 220 to -20,
            // the last from 170 by 160 to 10. Start and end change by 10 degrees a step in
            // opposite senses, which keeps the ridges symmetrical about the vertical.
            for (int i = 0; i < 4; ++i) {
                const double r = 2.5 + 2.5 * i;
                path.arcMoveTo(QRectF(12 - r, 13 - r, 2 * r, 2 * r), 200 - 10 * i);
                path.arcTo(QRectF(12 - r, 13 - r, 2 * r, 2 * r), 200 - 10 * i, -(220 - 20 * i));
            }
            path.moveTo(12, 13);
            path.lineTo(12, 19);
            break;
        case IconKind::Book:
            path.moveTo(12, 6);
            path.cubicTo(9, 4, 6, 4, 3, 5);
            path.lineTo(3, 19);
            path.cubicTo(6, 18, 9, 18, 12, 20);
            path.cubicTo(15, 18, 18, 18, 21, 19);
            path.lineTo(21, 5);
            path.cubicTo(18, 4, 15, 4, 12, 6);
            path.lineTo(12, 20);
            break;
        case IconKind::QrCode:
            // Three corner squares and a few loose strokes stand in for the pattern; the picture
            // encodes nothing.
            path.addRect(4, 4, 6, 6);
            path.addRect(14, 4, 6, 6);
            path.addRect(4, 14, 6, 6);
            path.moveTo(14, 14);
            path.lineTo(14, 16);
            path.moveTo(17, 14);
            path.lineTo(20, 14);
            path.moveTo(17, 17);
            path.lineTo(17, 20);
            path.moveTo(20, 18);
            path.lineTo(20, 20);
            break;
        case IconKind::Shield:
            path.moveTo(12, 3);
            path.lineTo(19, 6);
            path.lineTo(19, 11);
            path.cubicTo(19, 16, 16, 19, 12, 21);
            path.cubicTo(8, 19, 5, 16, 5, 11);
            path.lineTo(5, 6);
            path.closeSubpath();
            break;
        case IconKind::Key:
            path.addEllipse(QPointF(8, 12), 4, 4);
            // The shaft starts at x = 12, on the rim of the bow (8 + 4), so the two are joined.
            path.moveTo(12, 12);
            path.lineTo(21, 12);
            path.moveTo(18, 12);
            path.lineTo(18, 15);
            path.moveTo(21, 12);
            path.lineTo(21, 15);
            break;
        case IconKind::File:
            path.moveTo(6, 3);
            path.lineTo(14, 3);
            path.lineTo(19, 8);
            path.lineTo(19, 21);
            path.lineTo(6, 21);
            path.closeSubpath();
            path.moveTo(14, 3);
            path.lineTo(14, 8);
            path.lineTo(19, 8);
            break;
        case IconKind::Check:
            path.moveTo(5, 12.5);
            path.lineTo(10, 17);
            path.lineTo(19, 7);
            break;
        case IconKind::ExpandLess:
            path.moveTo(6, 15);
            path.lineTo(12, 9);
            path.lineTo(18, 15);
            break;
        case IconKind::Image:
            path.addRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
            path.moveTo(4, 17);
            path.lineTo(9, 12);
            path.lineTo(13, 16);
            path.lineTo(16, 13);
            path.lineTo(20, 17);
            path.addEllipse(QPointF(15, 8.5), 1.5, 1.5);
            break;
        case IconKind::PhotoLibrary:
            path.addRoundedRect(QRectF(7, 3, 14, 14), 2, 2);
            path.moveTo(7, 14);
            path.lineTo(11, 10);
            path.lineTo(14, 13);
            path.lineTo(16, 11);
            path.lineTo(21, 15);
            path.moveTo(3, 7);
            path.lineTo(3, 21);
            path.lineTo(17, 21);
            break;
        case IconKind::ZoomIn:
        case IconKind::ZoomOut:
            path.addEllipse(QPointF(10.5, 10.5), 6.5, 6.5);
            path.moveTo(15.5, 15.5);
            path.lineTo(20, 20);
            path.moveTo(7.5, 10.5);
            path.lineTo(13.5, 10.5);
            // Both kinds share the lens, the handle and the level bar; only the upright bar turns
            // the minus into a plus.
            if (kind == IconKind::ZoomIn) {
                path.moveTo(10.5, 7.5);
                path.lineTo(10.5, 13.5);
            }
            break;
        case IconKind::DateRange:
            path.addRoundedRect(QRectF(4, 5, 16, 15), 2, 2);
            path.moveTo(4, 10);
            path.lineTo(20, 10);
            path.moveTo(8, 3);
            path.lineTo(8, 7);
            path.moveTo(16, 3);
            path.lineTo(16, 7);
            path.moveTo(8, 14);
            path.lineTo(16, 14);
            break;
        case IconKind::SkipNext:
            path.moveTo(6, 6);
            path.lineTo(14, 12);
            path.lineTo(6, 18);
            path.closeSubpath();
            path.moveTo(18, 6);
            path.lineTo(18, 18);
            break;
        case IconKind::Fullscreen:
        case IconKind::FullscreenExit: {
            const bool out = kind == IconKind::Fullscreen;
            // Four corners, pointing outwards (enter) or inwards (leave).
            for (const QPointF c :
                 {QPointF(5, 5), QPointF(19, 5), QPointF(5, 19), QPointF(19, 19)}) {
                // dx and dy point from the corner towards the middle of the icon. Entering, the
                // corner (5, 5) stays where it is, with arms to (9, 5) and (5, 9). Leaving, it
                // moves to (9, 9) and the signs flip, so the arms run back to (5, 9) and (9, 5).
                // The other three corners follow by symmetry.
                const double dx = c.x() < 12 ? 1 : -1;
                const double dy = c.y() < 12 ? 1 : -1;
                const QPointF corner = out ? c : QPointF(c.x() + 4 * dx, c.y() + 4 * dy);
                const double sx = out ? dx : -dx;
                const double sy = out ? dy : -dy;
                path.moveTo(corner.x() + 4 * sx, corner.y());
                path.lineTo(corner);
                path.lineTo(corner.x(), corner.y() + 4 * sy);
            }
            break;
        }
        case IconKind::LineChart:
            path.moveTo(4, 17);
            path.lineTo(9, 11);
            path.lineTo(13, 14);
            path.lineTo(20, 6);
            path.moveTo(4, 20);
            path.lineTo(20, 20);
            break;
        case IconKind::StackedBars:
            // Bars at x = 6, 12 and 18 stand on y = 20. The remainder gives 1, 2 and 0, so their
            // tops are at 11, 14 and 8, and the middle one just reaches the level line drawn
            // below.
            for (int i = 0; i < 3; ++i) {
                const double x = 6 + 6 * i;
                path.moveTo(x, 20);
                path.lineTo(x, 8 + 3 * ((i + 1) % 3));
            }
            path.moveTo(4, 14);
            path.lineTo(20, 14);
            break;
        case IconKind::ServerRack: {
            // The slabs have a path of their own because they are painted at once, filled in the
            // pen's colour. The common path stays empty, and the return skips the final stroke.
            QPainterPath slabs;
            slabs.addRoundedRect(QRectF(4, 4, 16, 7), 1.5, 1.5);
            slabs.addRoundedRect(QRectF(4, 13, 16, 7), 1.5, 1.5);
            p.setBrush(p.pen().color());
            p.drawPath(slabs);
            // Each slab's light is punched out of it, so the mark reads on any background.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            // Clear removes whatever a shape covers, whatever its colour. Without a pen the holes
            // keep their exact radius of 1.4. It relies on the pixmap having an alpha channel, and
            // iconPixmap() paints nothing more after this, so the mode may stay set.
            p.setPen(Qt::NoPen);
            for (const double y : {7.5, 16.5}) p.drawEllipse(QPointF(8, y), 1.4, 1.4);
            return;
        }
        case IconKind::ServerRackOutline:
            path.addRoundedRect(QRectF(4, 4, 16, 7), 1.5, 1.5);
            path.addRoundedRect(QRectF(4, 13, 16, 7), 1.5, 1.5);
            // The lights are at the same places as in ServerRack, but here they are dots made by
            // very short lines, as the slabs are only outlined.
            for (const double y : {7.5, 16.5}) {
                path.moveTo(8, y);
                path.lineTo(8, y + 0.1);
            }
            break;
        case IconKind::GridView:
            // Squares of 6 at 4.5 and 13.5 leave a gap of 3 between them and equal margins of 4.5
            // at both sides of the grid.
            for (const double x : {4.5, 13.5}) {
                for (const double y : {4.5, 13.5}) path.addRoundedRect(QRectF(x, y, 6, 6), 1, 1);
            }
            break;
        case IconKind::ViewList:
            for (int i = 0; i < 3; ++i) {
                const double y = 7 + 5 * i;
                path.moveTo(4, y);
                path.lineTo(5, y);
                path.moveTo(9, y);
                path.lineTo(20, y);
            }
            break;
        case IconKind::Timeline:
            path.moveTo(3, 15);
            path.lineTo(8, 9);
            path.lineTo(13, 13);
            path.lineTo(19, 7);
            path.addEllipse(QPointF(8, 9), 1.5, 1.5);
            path.addEllipse(QPointF(13, 13), 1.5, 1.5);
            break;
        case IconKind::Devices:
            path.addRoundedRect(QRectF(3, 5, 13, 10), 1.5, 1.5);
            path.moveTo(6, 19);
            path.lineTo(13, 19);
            path.moveTo(9.5, 15);
            path.lineTo(9.5, 19);
            path.addRoundedRect(QRectF(17, 9, 4.5, 10), 1, 1);
            break;
        case IconKind::Sync:
            // Two arcs of 150 degrees, from 20 to 170 and from 200 to 350, leave a gap of 30
            // degrees at each side.
            path.arcMoveTo(5, 5, 14, 14, 20);
            path.arcTo(5, 5, 14, 14, 20, 150);
            path.moveTo(5.5, 7.5);
            path.lineTo(5.6, 11.2);
            path.lineTo(9, 10);
            path.arcMoveTo(5, 5, 14, 14, 200);
            path.arcTo(5, 5, 14, 14, 200, 150);
            // The second arrowhead is the first one turned by half a circle around (12, 12): each
            // coordinate is 24 minus its counterpart, as in 24 - 5.5 = 18.5 and 24 - 7.5 = 16.5.
            // Change the two together.
            path.moveTo(18.5, 16.5);
            path.lineTo(18.4, 12.8);
            path.lineTo(15, 14);
            break;
        case IconKind::CloudOff:
            path.moveTo(7, 18);
            path.cubicTo(2, 18, 2, 11, 7, 11);
            path.cubicTo(8, 6, 16, 6, 17, 11);
            path.cubicTo(22, 11, 22, 18, 17, 18);
            path.closeSubpath();
            path.moveTo(4, 4);
            path.lineTo(20, 20);
            break;
        case IconKind::CloudDone:
            path.moveTo(7, 18);
            path.cubicTo(2, 18, 2, 11, 7, 11);
            path.cubicTo(8, 6, 16, 6, 17, 11);
            path.cubicTo(22, 11, 22, 18, 17, 18);
            path.closeSubpath();
            path.moveTo(9, 13.5);
            path.lineTo(11.2, 15.5);
            path.lineTo(15, 11.5);
            break;
        case IconKind::LinkOff:
            // These links are 8 wide rather than the 10 of Link, with the outer ends unchanged, so
            // a gap opens between x = 10.5 and 13.5.
            path.addRoundedRect(2.5, 8.5, 8, 7, 3.5, 3.5);
            path.addRoundedRect(13.5, 8.5, 8, 7, 3.5, 3.5);
            path.moveTo(4, 4);
            path.lineTo(20, 20);
            break;
        case IconKind::StarOutline: {
            // Ten points, 36 degrees apart, alternate between the outer radius 8.5 and the inner
            // 3.6, beginning with the tip straight up.
            for (int i = 0; i < 10; ++i) {
                const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
                const double r = i % 2 == 0 ? 8.5 : 3.6;
                // The centre lies at y = 12.8 because a five-pointed star reaches further up than
                // down. The tip is then at 12.8 - 8.5 = 4.3 and the feet at about 19.7, so the
                // star as a whole sits in the middle of the grid.
                const QPointF at(12 + r * std::cos(a), 12.8 + r * std::sin(a));
                if (i == 0) {
                    path.moveTo(at);
                } else {
                    path.lineTo(at);
                }
            }
            path.closeSubpath();
            break;
        }
        case IconKind::Collections:
            path.addRoundedRect(QRectF(7, 3, 14, 14), 1.5, 1.5);
            path.moveTo(3, 7);
            path.lineTo(3, 21);
            path.lineTo(17, 21);
            path.moveTo(7, 14);
            path.lineTo(11, 10);
            path.lineTo(14, 13);
            path.lineTo(16, 11);
            path.lineTo(21, 16);
            break;
        case IconKind::Download:
            path.moveTo(12, 4);
            path.lineTo(12, 15);
            path.moveTo(7.5, 10.5);
            path.lineTo(12, 15);
            path.lineTo(16.5, 10.5);
            path.moveTo(5, 19.5);
            path.lineTo(19, 19.5);
            break;
        case IconKind::MoreVert:
            for (const double y : {6.0, 12.0, 18.0}) path.addEllipse(QPointF(12, y), 0.8, 0.8);
            break;
        case IconKind::PushPin:
            path.moveTo(9, 4);
            path.lineTo(15, 4);
            path.moveTo(10, 4);
            path.lineTo(10, 10);
            path.lineTo(7, 14);
            path.lineTo(17, 14);
            path.lineTo(14, 10);
            path.lineTo(14, 4);
            path.moveTo(12, 14);
            path.lineTo(12, 20);
            break;
        case IconKind::Send:
            path.moveTo(4, 5);
            path.lineTo(20, 12);
            path.lineTo(4, 19);
            path.lineTo(7, 12);
            path.closeSubpath();
            path.moveTo(7, 12);
            path.lineTo(13, 12);
            break;
        case IconKind::Reply:
            path.moveTo(10, 6);
            path.lineTo(4, 11);
            path.lineTo(10, 16);
            path.moveTo(4, 11);
            path.cubicTo(12, 11, 19, 11, 20, 19);
            break;
        case IconKind::BrokenImage:
            // The picture is two closed pieces. The torn edge of the lower one repeats the upper
            // one's zigzag 4 units further down, at y = 15, 17, 14, 17, 14 against 11, 13, 10, 13,
            // 10, so the crack keeps an even width.
            path.moveTo(4, 11);
            path.lineTo(4, 4);
            path.lineTo(20, 4);
            path.lineTo(20, 10);
            path.lineTo(16, 13);
            path.lineTo(12, 10);
            path.lineTo(8, 13);
            path.closeSubpath();
            path.moveTo(4, 15);
            path.lineTo(8, 17);
            path.lineTo(12, 14);
            path.lineTo(16, 17);
            path.lineTo(20, 14);
            path.lineTo(20, 20);
            path.lineTo(4, 20);
            path.closeSubpath();
            break;
        case IconKind::Sparkle:
            path.moveTo(12, 3);
            // The control points lie close to the centre, which pulls the sides inwards. The first
            // side passes through (14.75, 9.25), while a straight one would pass through (16.5,
            // 7.5).
            path.quadTo(13, 11, 21, 12);
            path.quadTo(13, 13, 12, 21);
            path.quadTo(11, 13, 3, 12);
            path.quadTo(11, 11, 12, 3);
            path.closeSubpath();
            break;
        case IconKind::Scissors:
            path.addEllipse(QPointF(6.5, 17.5), 2.8, 2.8);
            path.addEllipse(QPointF(17.5, 17.5), 2.8, 2.8);
            // The blades begin on the rims of the finger rings: (8.5, 15.5) is about 2.8 from the
            // centre of the left one, which is its radius.
            path.moveTo(8.5, 15.5);
            path.lineTo(18, 4);
            path.moveTo(15.5, 15.5);
            path.lineTo(6, 4);
            break;
        case IconKind::SyncProblem:
            // Two arcs of 100 degrees, at the top and at the bottom, leave 80 degrees open on each
            // side. The mark in the middle is a bar with a dot.
            path.arcMoveTo(4, 4, 16, 16, 40);
            path.arcTo(4, 4, 16, 16, 40, 100);
            path.arcMoveTo(4, 4, 16, 16, 220);
            path.arcTo(4, 4, 16, 16, 220, 100);
            path.moveTo(12, 8);
            path.lineTo(12, 13);
            path.moveTo(12, 16);
            path.lineTo(12, 16.1);
            break;
        case IconKind::PersonAdd:
            path.addEllipse(QPointF(9.5, 8), 3.5, 3.5);
            path.moveTo(2.5, 20);
            path.cubicTo(2.5, 13.5, 16.5, 13.5, 16.5, 20);
            path.moveTo(19.5, 6.5);
            path.lineTo(19.5, 12.5);
            path.moveTo(16.5, 9.5);
            path.lineTo(22.5, 9.5);
            break;
        case IconKind::EditNote:
            path.moveTo(3, 6);
            path.lineTo(15, 6);
            path.moveTo(3, 10.5);
            path.lineTo(15, 10.5);
            path.moveTo(3, 15);
            path.lineTo(9, 15);
            // The pencil, its point at the lower left.
            path.moveTo(11, 21);
            path.lineTo(11.5, 18);
            path.lineTo(18.5, 11);
            path.lineTo(21, 13.5);
            path.lineTo(14, 20.5);
            path.closeSubpath();
            break;
        case IconKind::Visibility:
        case IconKind::VisibilityOff:
            path.moveTo(2, 12);
            // A quadratic curve goes only half the way to its control point, so the lids lie at y
            // = 7.5 and 16.5 rather than 3 and 21. The iris, from 9 to 15, fits between them.
            path.quadTo(12, 3, 22, 12);
            path.quadTo(12, 21, 2, 12);
            path.addEllipse(QPointF(12, 12), 3, 3);
            if (kind == IconKind::VisibilityOff) {
                path.moveTo(3.5, 3.5);
                path.lineTo(20.5, 20.5);
            }
            break;
        case IconKind::CallSplit:
            // The stem from the bottom up to the fork, then a branch to each upper corner, each
            // ending in an arrowhead.
            path.moveTo(12, 21);
            path.lineTo(12, 13);
            path.lineTo(6, 5);
            path.moveTo(12, 13);
            path.lineTo(18, 5);
            path.moveTo(4.5, 9.5);
            path.lineTo(5, 4);
            path.lineTo(10.5, 4.5);
            path.moveTo(19.5, 9.5);
            path.lineTo(19, 4);
            path.lineTo(13.5, 4.5);
            break;
        case IconKind::Cake:
            path.addRoundedRect(QRectF(4, 12, 16, 8), 2, 2);
            // The icing's edge across the top tier.
            path.moveTo(4, 15.5);
            path.cubicTo(6.5, 17.5, 9.5, 13.5, 12, 15.5);
            path.cubicTo(14.5, 17.5, 17.5, 13.5, 20, 15.5);
            path.moveTo(12, 12);
            path.lineTo(12, 8);
            // The flame is a narrow ellipse centred above the candle. Its stroke reaches down to 5
            // + 1.8 + 1 = 7.8, just short of the wick's end at 8.
            path.addEllipse(QPointF(12, 5), 1.2, 1.8);
            path.moveTo(2.5, 21);
            path.lineTo(21.5, 21);
            break;
        case IconKind::EditCalendar:
            // The page, open at the lower right where the pencil lies.
            path.moveTo(11, 20);
            path.lineTo(4, 20);
            path.lineTo(4, 5);
            path.lineTo(20, 5);
            path.lineTo(20, 10.5);
            path.moveTo(4, 10);
            path.lineTo(20, 10);
            path.moveTo(8, 3);
            path.lineTo(8, 7);
            path.moveTo(16, 3);
            path.lineTo(16, 7);
            // The pencil, its point at the lower left.
            path.moveTo(13, 22);
            path.lineTo(13.5, 19);
            path.lineTo(19, 13.5);
            path.lineTo(21.5, 16);
            path.lineTo(16, 21.5);
            path.closeSubpath();
            break;
        case IconKind::Archive:
            path.addRoundedRect(QRectF(3, 4, 18, 4), 1, 1);
            path.moveTo(4.5, 8);
            path.lineTo(4.5, 20);
            path.lineTo(19.5, 20);
            path.lineTo(19.5, 8);
            path.moveTo(10, 12);
            path.lineTo(14, 12);
            break;
        case IconKind::AddPhoto:
            // The camera's body with its viewfinder and lens.
            path.moveTo(8, 9);
            path.lineTo(9.5, 6.5);
            path.lineTo(12.5, 6.5);
            path.lineTo(14, 9);
            path.addRoundedRect(QRectF(3, 9, 16, 11), 2, 2);
            path.addEllipse(QPointF(11, 14.5), 3, 3);
            // The plus, clear of the body at the upper right.
            path.moveTo(20, 1.5);
            path.lineTo(20, 7.5);
            // The plus uses all the room there is: its right arm ends at 23 and the pen's round
            // cap adds 1, which is the edge of the grid. Moved further right, it would be cut off.
            path.moveTo(17, 4.5);
            path.lineTo(23, 4.5);
            break;
        case IconKind::AddCircle:
        case IconKind::RemoveCircle:
            path.addEllipse(QPointF(12, 12), 9, 9);
            // Circle and level bar are common to both kinds; the upright bar makes the difference
            // between plus and minus.
            if (kind == IconKind::AddCircle) {
                path.moveTo(12, 7.5);
                path.lineTo(12, 16.5);
            }
            path.moveTo(7.5, 12);
            path.lineTo(16.5, 12);
            break;
        case IconKind::Letters:
            // A capital A and a small a beside it.
            path.moveTo(2.5, 19);
            path.lineTo(7.5, 5);
            path.lineTo(12.5, 19);
            path.moveTo(4.5, 14);
            path.lineTo(10.5, 14);
            // The bowl's right edge is at 17.5 + 3 = 20.5, where the stem of the small letter is
            // drawn.
            path.addEllipse(QPointF(17.5, 15.5), 3, 3.5);
            path.moveTo(20.5, 12);
            path.lineTo(20.5, 19);
            break;
        case IconKind::BugReport:
            // The body, a line across it under the head, the feelers and three legs a side.
            path.addRoundedRect(QRectF(8, 8, 8, 12), 4, 4);
            path.moveTo(8, 12.5);
            path.lineTo(16, 12.5);
            path.moveTo(10, 8.5);
            path.lineTo(8, 5);
            path.moveTo(14, 8.5);
            path.lineTo(16, 5);
            // Each pass draws one pair of legs, starting on the body's sides at x = 8 and 16 and
            // rising by one unit towards the outside.
            for (const double y : {10.5, 14.5, 18.0}) {
                path.moveTo(8, y);
                path.lineTo(4.5, y - 1);
                path.moveTo(16, y);
                path.lineTo(19.5, y - 1);
            }
            break;
        case IconKind::Speed:
            // Three quarters of a dial open at the bottom, and the needle from its hub.
            path.arcMoveTo(QRectF(3, 4, 18, 18), 225);
            // The negative sweep goes clockwise, from 225 degrees at the lower left over the top
            // to -45 at the lower right. A positive one would run through the bottom, where the
            // dial is meant to be open.
            path.arcTo(QRectF(3, 4, 18, 18), 225, -270);
            path.moveTo(12, 13);
            path.lineTo(16.5, 8.5);
            path.addEllipse(QPointF(12, 13), 1.2, 1.2);
            break;
        case IconKind::CheckCircleFilled: {
            // Filled, with the check cut out so that whatever lies beneath shows through it.
            const QColor ink = p.pen().color();
            // The colour has to be read before this line, since setting a pen style replaces the
            // whole pen, and its colour with it.
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            // With no pen the disc ends exactly at radius 10. That is the outer edge of
            // CheckCircle as well, whose radius of 9 gains 1 from its stroke, so the two icons are
            // equally large.
            p.drawEllipse(QPointF(12, 12), 10, 10);
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            // Under Clear only the covered area counts, so the black has no effect on the result.
            // The width of 2.2 sets how broad the cut is, slightly more than the usual stroke.
            p.setPen(QPen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            path.moveTo(7.5, 12.5);
            path.lineTo(10.5, 15.5);
            path.lineTo(16.5, 9);
            p.drawPath(path);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            return;
        }
        case IconKind::RadioChecked:
            path.addEllipse(QPointF(12, 12), 8, 8);
            // The ring is stroked before the brush is set, as the brush would fill it. The dot
            // below is drawn with the pen still on, so it grows to radius 4.5 and stays clear of
            // the ring's inner edge at 7.
            p.drawPath(path);
            // The dot is filled: the only icon that is not strokes alone.
            p.setBrush(p.pen().color());
            p.drawEllipse(QPointF(12, 12), 3.5, 3.5);
            return;
    }
    // Strokes whatever the chosen case has gathered; the brush is still empty here, so closed
    // outlines stay hollow.
    p.drawPath(path);
}

}  // namespace

QPixmap iconPixmap(IconKind kind, const QColor& color, int size, qreal dpr) {
    QPixmap pixmap(QSize(size, size) * dpr);
    // Set before the painter is opened, so that the painter works in logical pixels and the code
    // below need not multiply by the ratio.
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap's content is undefined, so it has to be cleared. Filling it with a transparent
    // colour also gives it the alpha channel that the cut-out icons depend on.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    if (kind == IconKind::Remove) {
        // A lone level bar: laid on whole pixel rows, so that it shows in its full colour at any
        // size (a smoothed stroke between two rows reads paler than the colour it is drawn in).
        const int side = static_cast<int>(std::lround(size * dpr));
        // Works in device pixels, then divides by the ratio for the painter. For a side of 16, the
        // bar is round(1.33) = 1 thick, starts round(3.33) = 3 from the left, is 16 - 6 = 10 long
        // and lies on row 15 / 2 = 7 after integer division. For a side of 32 it is 3 thick, 7 in,
        // 18 long and starts on row 14. The lower limit of 1 keeps it visible at tiny sizes.
        const int thick = std::max(1, static_cast<int>(std::lround(side / 12.0)));
        const int left = static_cast<int>(std::lround(side * 5 / 24.0));
        p.fillRect(
            QRectF(left / dpr, ((side - thick) / 2) / dpr, (side - 2 * left) / dpr, thick / dpr),
            color);
        return pixmap;
    }
    p.setRenderHint(QPainter::Antialiasing);
    // Maps the 24-unit grid onto the logical size. The pen is scaled along with the shapes: at 16
    // a stroke is 2 × 16 / 24, about 1.33 logical pixels wide, and at 24 it is 2.
    p.scale(size / 24.0, size / 24.0);
    // The round caps are part of the shapes: the very short lines in draw() show as dots only
    // because of them.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    draw(p, kind);
    return pixmap;
}

// Recolours any icon by its shape alone: the picture's own colours are lost and only its
// transparency is kept. A translucent ink makes the result more transparent still, because the two
// alphas are multiplied.
QPixmap tintedPixmap(const QIcon& icon, const QColor& ink, int size, qreal dpr) {
    QPixmap pixmap = icon.pixmap(QSize(size, size), dpr);
    // An icon without a picture yields a null pixmap, which cannot be painted on; it is handed
    // back as it is, so a caller may receive a null pixmap.
    if (pixmap.isNull()) return pixmap;
    QPainter p(&pixmap);
    // SourceIn puts the ink only where the pixmap already has coverage, in proportion to it, so
    // smoothed edges stay smooth. With the default mode the fill would cover the whole square.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // Measures the pixmap itself instead of using `size`, because an icon may return a smaller
    // picture than asked for. The size is in logical pixels, as the painter expects.
    p.fillRect(QRectF(QPointF(0, 0), pixmap.deviceIndependentSize()), ink);
    return pixmap;
}

// Holds the picture at one and two device pixels per logical pixel, for QIcon to choose from. The
// colour is painted in, so a later change of look does not reach an icon made here; its user has
// to make a new one, as IconActionButton::refresh() does.
QIcon icon(IconKind kind, const QColor& color, int size) {
    QIcon out;
    out.addPixmap(iconPixmap(kind, color, size, 1.0));
    out.addPixmap(iconPixmap(kind, color, size, 2.0));
    return out;
}

namespace {

// An icon engine that keeps which colour of the look to use, not the colour itself, and renders
// the picture whenever it is asked for one. It stores no pixmap, so after a change of look a
// repaint is enough to show the new colour. paint() and pixmap() both go through scaledPixmap(),
// where colour and size are decided. `role` must not be null, while a null `disabledRole` stands
// for dimming the normal colour.
class LookIconEngine : public QIconEngine {
public:
    LookIconEngine(IconKind kind, shell::Argb shell::ThemeLook::*role,
                   shell::Argb shell::ThemeLook::*disabledRole, int size)
        : m_kind(kind), m_role(role), m_disabledRole(disabledRole), m_size(size) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // Takes the ratio of the device painted on, so that the icon is sharp on a dense screen; a
        // painter without a device counts as 1.
        const qreal dpr =
            painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, dpr));
    }
    // This call carries no scale, so the picture is made with one device pixel for each logical
    // one.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // Reads `size` as logical pixels and `scale` as device pixels in each of them. The on/off
    // state has no name here because it does not affect the picture, and modes other than Disabled
    // all look like Normal.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        QColor color;
        // A disabled colour of its own is used as it stands. Without one the normal colour is
        // dimmed by multiplying its alpha, so a colour that is already translucent grows fainter
        // still: 0.5 becomes 0.19.
        if (mode == QIcon::Disabled && m_disabledRole != nullptr) {
            color = toQColor(currentThemeLook().*m_disabledRole);
        } else {
            color = toQColor(currentThemeLook().*m_role);
            if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.38);
        }
        // The icon is square, so the shorter side decides, and it does not grow beyond m_size: 24
        // × 20 with an m_size of 18 gives 18, which at a scale of 2 is 36 device pixels. The lower
        // limit of 1 keeps an empty request from producing a pixmap that cannot be painted on.
        const int side = std::max(1, std::min({size.width(), size.height(), m_size}));
        return iconPixmap(m_kind, color, side, scale);
    }
    // Applies the same upper bound as scaledPixmap(), so that the size reported matches the size
    // drawn: a request of 40 × 24 with an m_size of 18 reports 18 × 18. Change both together.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min({size.width(), size.height(), m_size});
        return {side, side};
    }
    // The copy gets the same roles and so follows the look just as this one does. The caller owns
    // it. A new field must be passed on here, or copied icons would lose it.
    [[nodiscard]] QIconEngine* clone() const override {
        return new LookIconEngine(m_kind, m_role, m_disabledRole, m_size);
    }
    // The same for all kinds and roles: it names the type of engine, not a particular picture, so
    // it cannot serve as a key for cached pixmaps.
    [[nodiscard]] QString key() const override { return QStringLiteral("tambrelLookIcon"); }

private:
    IconKind m_kind;
    shell::Argb shell::ThemeLook::*m_role;
    shell::Argb shell::ThemeLook::*m_disabledRole;
    int m_size;
};

}  // namespace

// The QIcon takes ownership of the engine, so nothing has to delete it. The null disabled role
// selects the dimmed normal colour. `role` is used unchecked at each rendering and must point to a
// colour of the look.
QIcon lookIcon(IconKind kind, shell::Argb shell::ThemeLook::*role, int size) {
    return QIcon(new LookIconEngine(kind, role, nullptr, size));
}

// As above, but a disabled icon takes the colour of `disabledRole` undimmed. Passing null there
// gives the same result as the shorter form.
QIcon lookIcon(IconKind kind, shell::Argb shell::ThemeLook::*role,
               shell::Argb shell::ThemeLook::*disabledRole, int size) {
    return QIcon(new LookIconEngine(kind, role, disabledRole, size));
}

// Compares the words exactly, including case and spaces, so "Price tag" is not found. An unknown
// name gives no value rather than a substitute, which leaves the choice of a fallback to the
// caller.
std::optional<IconKind> iconNamed(std::string_view words) {
    if (words == "stacked cards") return IconKind::Layers;
    if (words == "price tag") return IconKind::PriceTag;
    if (words == "open book") return IconKind::Book;
    if (words == "speech bubbles") return IconKind::Forum;
    return std::nullopt;
}

// Maps an index to its icon. Any index outside 1 to 5, including 0 and negative ones, gives At, so
// the result is valid for every int and no range check is needed beforehand.
IconKind systemKindIcon(int kindIndex) {
    switch (kindIndex) {
        case 1:
            return IconKind::Lock;
        case 2:
            return IconKind::Flower;
        case 3:
            return IconKind::Headphones;
        case 4:
            return IconKind::Equalizer;
        case 5:
            return IconKind::Chat;
        default:
            return IconKind::At;
    }
}

}  // namespace tambrel::widgets
