// The checks on their own, on small windows built for each case.

#include "shell/ui/audit/screen_checks.h"

#include <gtest/gtest.h>

#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <functional>
#include <memory>
#include <utility>

#include "shell/ui/audit/window_audit.h"
#include "testing/case_name.h"
#include "widgets/look.h"
#include "widgets/painted_marks.h"
#include "widgets/painted_text.h"

namespace tambrel::shell::audit {
namespace {

// One row of the table. The test keeps only the findings of the check a row is about, so a case
// may set off other checks without failing. With `check` set, exactly one finding of that name is
// wanted, on a path holding `widget`; with `check` null, none is wanted.
struct Case {
    const char* name;
    // Builds the case's widgets inside a 400×300 window on a white background.
    std::function<void(QWidget& window)> build;
    const char* check;   // the finding expected, null for none of the checks looked at
    // Compared as a substring, so a case gives the telling end of the path and not the whole. Not
    // read when `check` is null.
    const char* widget;  // a piece of its widget path
    // The check the case is about when it expects none (null: "clipped" and "overlap").
    const char* about = nullptr;
};

// A style whose sliders have a handle of the given side and a groove of the given colour.
class SliderLook : public QProxyStyle {
public:
    // The handle's side is the length the small-handle check is to measure; the colour goes to the
    // part of the groove after the handle alone.
    SliderLook(int handle, QColor groove) : m_handle(handle), m_groove(groove) {}
    // Both the toolkit and the painting below ask here for the rectangles, so what is reported and
    // what is drawn agree.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        if (control != CC_Slider) return QProxyStyle::subControlRect(control, option, sub, widget);
        const QRect r = option->rect;
        if (sub == SC_SliderHandle) {
            // Centred whatever the slider's value. In a 300×30 slider the centre is (149, 14), so
            // a side of 20 gives the square from (139, 4) to (158, 23), and a side of 8 the one
            // from (145, 10) to (152, 17).
            return {r.center().x() - m_handle / 2, r.center().y() - m_handle / 2, m_handle,
                    m_handle};
        }
        // Four pixels in from each end and 4 high: in a 300×30 slider from (4, 12) to (295, 15).
        if (sub == SC_SliderGroove) return {r.x() + 4, r.center().y() - 2, r.width() - 8, 4};
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        if (control != CC_Slider) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // A known white surface, so that a groove's contrast follows from the colour the case
        // gives and not from the platform's style.
        painter->fillRect(option->rect, Qt::white);
        // The groove before the handle in black, after it in the given colour.
        const QRect groove = subControlRect(control, option, SC_SliderGroove, widget);
        const int mid = option->rect.center().x();
        // A rectangle built from two corner points takes in both, so the two halves share the
        // column at `mid`. That does no harm, as the handle is painted last and covers the seam.
        painter->fillRect(QRect(groove.topLeft(), QPoint(mid, groove.bottom())), Qt::black);
        painter->fillRect(QRect(QPoint(mid, groove.top()), groove.bottomRight()), m_groove);
        painter->fillRect(subControlRect(control, option, SC_SliderHandle, widget), Qt::black);
    }

private:
    int m_handle;
    QColor m_groove;
};

// A chart that paints its markers itself and tells where they lie.
class MarkedChart : public QWidget, public widgets::PaintedMarkSource {
public:
    MarkedChart(std::vector<widgets::PaintedMark> marks, QWidget* parent)
        : QWidget(parent), m_marks(std::move(marks)) {
        setObjectName(QStringLiteral("chart"));
    }
    [[nodiscard]] std::vector<widgets::PaintedMark> paintedMarks() const override {
        return m_marks;
    }

private:
    std::vector<widgets::PaintedMark> m_marks;
};

// The window owns the chart. It leaves a border of 10 px on each side, and labels a case adds
// afterwards are siblings stacked above it.
void chart(QWidget& window, std::vector<widgets::PaintedMark> marks) {
    (new MarkedChart(std::move(marks), &window))->setGeometry(10, 10, 380, 280);
}

// A chosen pill, light text on a deep fill, whose fill under the pointer is `hover`.
void pill(QWidget& window, const QString& hover) {
    auto* b = new QToolButton(&window);
    b->setObjectName(QStringLiteral("pill"));
    b->setText(QStringLiteral("Preview"));
    // Must come before the line that checks it: a button that is not checkable ignores setChecked.
    b->setCheckable(true);
    b->setChecked(true);
    b->setGeometry(10, 10, 120, 36);
    // The hover rule replaces the background alone, so the text stays white under the pointer.
    // White on #5a4418 is about 9.2:1, while on #f4eee4 it is about 1.15:1; a pill can therefore
    // read well at rest and still be a finding when hovered.
    b->setStyleSheet(
        QStringLiteral("QToolButton { background: #5a4418; color: white; border: none; }"
                       "QToolButton:hover { background: %1; }")
            .arg(hover));
}

QSlider* slider(QWidget* parent, int handle, QColor groove) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QStringLiteral("slider"));
    auto* look = new SliderLook(handle, groove);
    // A widget does not take ownership of a style set on it. As the slider's child the look lives
    // as long as the slider and is deleted with it.
    look->setParent(s);
    s->setStyle(look);
    s->setGeometry(10, 10, 300, 30);
    // About the middle of the default range of 0 to 99, in keeping with where the look draws the
    // handle.
    s->setValue(50);
    return s;
}

// A button with a picture and no text, the kind whose icon is measured. The ink decides the
// outcome against the 3:1 limit: on white, #DDDDDD gives about 1.4:1 and #555555 about 7.5:1.
QToolButton* iconButton(QWidget* parent, QColor ink) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QStringLiteral("iconButton"));
    b->setAutoRaise(true);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: white; }"));
    QPixmap picture(16, 16);
    // A new pixmap's content is undefined. Filled with transparency, it lets the button's white
    // show round the two strokes.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(QPen(ink, 2));
    painter.drawLine(2, 8, 14, 8);
    painter.drawLine(8, 2, 8, 14);
    // The drawing has to be finished before the icon takes the pixmap, which should not be copied
    // while a painter is still active on it.
    painter.end();
    b->setIcon(QIcon(picture));
    b->setIconSize({16, 16});
    b->setGeometry(10, 10, 32, 32);
    return b;
}

// The padding decides how far inside the 1 px border the text starts. The text is short and the
// field 200 wide, so nothing is cut and the start alone is at stake.
QLineEdit* field(QWidget* parent, int padding) {
    auto* f = new QLineEdit(QStringLiteral("Birch"), parent);
    f->setObjectName(QStringLiteral("field"));
    f->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid black; background: white; "
                                    "color: black; padding: 0px %1px; }")
                         .arg(padding));
    f->setGeometry(10, 10, 200, 32);
    return f;
}

// A heading in a column above a card inset by 16: the heading's own left margin given.
void headingOverCard(QWidget& window, int headingMargin) {
    auto* column = new QVBoxLayout(&window);
    // Without this the style's default margins would move the heading and the card alike and spoil
    // the plain figures of 0 and 16.
    column->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(QStringLiteral("HEADING"), &window);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setContentsMargins(headingMargin, 0, 0, 0);
    column->addWidget(heading);
    auto* holder = new QWidget(&window);
    auto* line = new QVBoxLayout(holder);
    line->setContentsMargins(16, 0, 16, 0);
    auto* card = new QWidget(holder);
    card->setObjectName(QStringLiteral("card"));
    // Apart from its object name, this property is all that tells the plain widget from any other
    // as a card.
    card->setProperty("tbSurface", QStringLiteral("card"));
    card->setMinimumHeight(60);
    line->addWidget(card);
    column->addWidget(holder);
    // Takes up the height left over, so the heading and the card keep together at the top of the
    // window.
    column->addStretch(1);
}

// The name is both the text and the object name, so a case can look for it in the widget's path.
QPushButton* button(QWidget* parent, const char* name, QRect geometry) {
    auto* b = new QPushButton(QString::fromLatin1(name), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    return b;
}

// A plain widget, neither text nor control. The parent may be null for the body of a scroll area,
// which takes ownership of it in setWidget.
QWidget* box(QWidget* parent, const char* name, QRect geometry) {
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

// A strip that paints one tag chip of its own, a pale tan pill with its label in `ink`, as a
// card's chips are drawn: no label or button holds the text.
class PaintedChip : public QWidget, public widgets::PaintedTextSource {
public:
    // The chip sets its own place and size, 120×24 at (20, 20), so a case needs only to create it
    // on the window.
    PaintedChip(QWidget* parent, QColor ink, QString text = QStringLiteral("Garden"))
        : QWidget(parent), m_ink(ink), m_text(std::move(text)) {
        setObjectName(QStringLiteral("chips"));
        setGeometry(20, 20, 120, 24);
    }
    // Tells what paintEvent draws: the text's area in the widget's own coordinates, from (8, 2)
    // and 104×20 in size, with its ink and font. The font is set to 11 px here so that a check
    // measures the one really used.
    [[nodiscard]] std::vector<widgets::PaintedText> paintedTexts() const override {
        QFont f = font();
        f.setPixelSize(11);
        return {{rect().adjusted(8, 2, -8, -2), m_text, m_ink, f}};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The fill the ink is measured against: white on it gives about 1.5:1, the dark brown of
        // the other case about 7.4:1.
        p.setBrush(QColor(0xE6, 0xD3, 0xB3));
        // The radius of 12 is half the height of 24, so the ends are half circles.
        p.drawRoundedRect(QRectF(rect()), 12, 12);
        // Painting takes its text from the same function a check asks, so the two cannot drift
        // apart. It is a copy on purpose: the list is a temporary, and a reference into it would
        // dangle after this line.
        const widgets::PaintedText text = paintedTexts().front();
        p.setFont(text.font);
        p.setPen(text.color);
        p.drawText(text.area, Qt::AlignVCenter | Qt::AlignLeft, text.text);
    }

private:
    QColor m_ink;
    QString m_text;
};

const Case kCases[] = {
    {"white chip text painted on pale tan",
     [](QWidget& window) { new PaintedChip(&window, Qt::white); }, "contrast", "chips"},
    {"dark chip text painted on pale tan",
     [](QWidget& window) { new PaintedChip(&window, QColor(0x4A, 0x3B, 0x22)); }, nullptr, nullptr,
     "contrast"},
    // A character of the last private plane: no font draws it, so the chip shows a box.
    {"a painted chip with a character its font cannot draw",
     [](QWidget& window) {
         // The character lies beyond the first 65,536, so it takes two QChars and is built from
         // UTF-32. The expected path ends in "text 1": a widget's painted texts are counted from
         // 1, while the rows of a list are counted from 0.
         new PaintedChip(&window, QColor(0x4A, 0x3B, 0x22),
                         QStringLiteral("Garden ") + QString::fromUcs4(U"\U0010FFFD"));
     },
     "missing glyph", "chips text 1"},
    {"a painted chip its font draws whole",
     [](QWidget& window) { new PaintedChip(&window, QColor(0x4A, 0x3B, 0x22)); }, nullptr, nullptr,
     "missing glyph"},
    {"a card cut by its frame",
     [](QWidget& window) {
         // The card is 100 high in a frame of 40, so its lower 60 px are cut off by a parent that
         // does not scroll.
         QWidget* frame = box(&window, "frame", {10, 10, 200, 40});
         box(frame, "card", {0, 0, 100, 100});
     },
     "clipped", "card"},
    {"a card inside its frame",
     [](QWidget& window) {
         QWidget* frame = box(&window, "frame", {10, 10, 200, 120});
         box(frame, "card", {0, 0, 100, 100});
     },
     nullptr, nullptr},
    {"a card scrolled partly out of sight",
     [](QWidget& window) {
         // The card runs from y = 50 to 149 of the body and the area is 100 high, so about half of
         // it shows. A viewport does the cutting, which counts as scrolled and not as clipped.
         auto* area = new QScrollArea(&window);
         area->setGeometry(0, 0, 300, 100);
         QWidget* body = box(nullptr, "body", {0, 0, 280, 400});
         body->setMinimumSize(280, 400);
         box(body, "card", {0, 50, 100, 100});
         area->setWidget(body);
     },
     nullptr, nullptr},
    {"two buttons lying on each other's edge",
     [](QWidget& window) {
         // The first button spans x 10 to 129 and y 10 to 49, the second x 100 to 219 and y 20 to
         // 59, so they share 30×30 px. The pair must come out as one finding, under the first
         // button's name.
         button(&window, "first", {10, 10, 120, 40});
         button(&window, "second", {100, 20, 120, 40});
     },
     "overlap", "first"},
    {"a disabled button under another",
     [](QWidget& window) {
         // The same rectangles as in the case before: being disabled does not excuse a button from
         // the overlap check.
         button(&window, "first", {10, 10, 120, 40})->setEnabled(false);
         button(&window, "second", {100, 20, 120, 40});
     },
     "overlap", "first"},
    {"two buttons side by side",
     [](QWidget& window) {
         // The first button's last column is 129 and the second starts at 130, so they touch
         // without sharing a pixel. This holds the check to the exact border.
         button(&window, "first", {10, 10, 120, 40});
         button(&window, "second", {130, 10, 120, 40});
     },
     nullptr, nullptr},
    {"scrolling content passing under a floating button",
     [](QWidget& window) {
         auto* area = new QScrollArea(&window);
         area->setGeometry(0, 0, 400, 300);
         QWidget* body = box(nullptr, "body", {0, 0, 380, 900});
         body->setMinimumSize(380, 900);
         // The row covers x 10 to 369 and y 250 to 289, so it does pass under the button at x 330
         // to 373 and y 240 to 283. Unlike two fixed buttons, it can be scrolled out from there,
         // so no overlap is wanted.
         button(body, "row", {10, 250, 360, 40});
         area->setWidget(body);
         button(&window, "floating", {330, 240, 44, 44})->raise();
     },
     nullptr, nullptr},
    {"an icon drawn in a colour close to its surface",
     [](QWidget& window) { iconButton(&window, QColor(0xDD, 0xDD, 0xDD)); }, "icon contrast",
     "iconButton"},
    {"an icon that stands out",
     [](QWidget& window) { iconButton(&window, QColor(0x55, 0x55, 0x55)); }, nullptr, nullptr,
     "icon contrast"},
    {"a slider whose handle is 8 across", [](QWidget& window) { slider(&window, 8, Qt::black); },
     "small handle", "slider"},
    {"a slider whose handle is 20 across", [](QWidget& window) { slider(&window, 20, Qt::black); },
     nullptr, nullptr, "small handle"},
    {"a slider groove that vanishes on its surface",
     [](QWidget& window) { slider(&window, 20, QColor(0xF2, 0xF2, 0xF2)); }, "groove contrast",
     "slider"},
    {"a slider groove that shows", [](QWidget& window) { slider(&window, 20, Qt::darkGray); },
     nullptr, nullptr, "groove contrast"},
    {"a field whose text starts 3 px inside its border", [](QWidget& window) { field(&window, 0); },
     "text inset", "field"},
    {"a field with room inside its border", [](QWidget& window) { field(&window, 8); }, nullptr,
     nullptr, "text inset"},
    {"a picture laid in a field over its text",
     [](QWidget& window) {
         QLineEdit* f = field(&window, 8);
         auto* picture = new QLabel(f);
         picture->setObjectName(QStringLiteral("picture"));
         // Covers x 12 to 29 of the field, where the text begins with a padding of 8.
         picture->setGeometry(12, 7, 18, 18);
     },
     "text under widget", "field"},
    {"a picture laid in a field beside its text",
     [](QWidget& window) {
         QLineEdit* f = field(&window, 8);
         auto* picture = new QLabel(f);
         picture->setGeometry(12, 7, 18, 18);
         // Moves the text clear of the picture: 1 px of border, 8 of padding and 26 of margin put
         // its start at x = 35 or later, and the picture ends at 29.
         f->setTextMargins(26, 0, 0, 0);
     },
     nullptr, nullptr, "text under widget"},
    {"a round button laid out smaller than its radius",
     [](QWidget& window) {
         // A radius of 20 needs 40 px both ways, and 39×31 is short in both. No layout is at work,
         // so the geometry stays as given when the style sheet is set afterwards.
         QPushButton* b = button(&window, "round", {10, 10, 39, 31});
         b->setStyleSheet(QStringLiteral("QPushButton { border-radius: 20px; border: none; }"));
     },
     "square corners", "round"},
    {"a round button of its full size",
     [](QWidget& window) {
         // Exactly twice the radius, the smallest size that passes.
         QPushButton* b = button(&window, "round", {10, 10, 40, 40});
         b->setStyleSheet(QStringLiteral("QPushButton { border-radius: 20px; border: none; }"));
     },
     nullptr, nullptr, "square corners"},
    {"a list lying on the top of the label under it",
     [](QWidget& window) {
         auto* label = new QLabel(QStringLiteral("Changed on the way in"), &window);
         label->setObjectName(QStringLiteral("heading"));
         // The label begins at y = 100 and the list ends at 109, so they share ten rows of pixels.
         // The list is created later and therefore lies on top. The finding names the label, whose
         // text suffers, and not the list.
         label->setGeometry(10, 100, 300, 24);
         auto* list = new QListWidget(&window);
         list->setObjectName(QStringLiteral("rows"));
         list->setGeometry(10, 10, 300, 100);
     },
     "text overlap", "heading"},
    {"two labels drawn on each other",
     [](QWidget& window) {
         auto* first = new QLabel(QStringLiteral("Members: 1 left out"), &window);
         first->setObjectName(QStringLiteral("first"));
         first->setGeometry(10, 10, 300, 24);
         auto* second = new QLabel(QStringLiteral("Front history: 2 left out"), &window);
         second->setObjectName(QStringLiteral("second"));
         // The second label starts at y = 20 and the first ends at 33. Two texts on each other
         // make one finding for the pair, under the first one's name.
         second->setGeometry(10, 20, 300, 24);
     },
     "text overlap", "first"},
    {"a label above a list and a button beside it",
     [](QWidget& window) {
         auto* column = new QVBoxLayout(&window);
         auto* label = new QLabel(QStringLiteral("Changed on the way in"), &window);
         column->addWidget(label);
         column->addWidget(new QListWidget(&window), 1);
         column->addWidget(new QPushButton(QStringLiteral("Close"), &window));
         // A label laid on a picture is no fault: only what draws text or takes clicks counts.
         auto* badge = new QLabel(QStringLiteral("3"), &window);
         // It lies wholly inside the plain box created after it, which spans x 370 to 399 and y 0
         // to 29. Their overlap must give no finding.
         badge->setGeometry(380, 0, 20, 20);
         box(&window, "picture", {370, 0, 30, 30});
     },
     nullptr, nullptr, "text overlap"},
    {"a heading 16 px left of the card under it",
     [](QWidget& window) { headingOverCard(window, 0); }, "heading out of line", "heading"},
    {"a heading in line with the card under it",
     [](QWidget& window) { headingOverCard(window, 16); }, nullptr, nullptr, "heading out of line"},
    {"a painted marker drawn over the name of the one above it",
     [](QWidget& window) {
         // The name ends at y = 73 and Bea's marker begins at 66, so the marker covers its last
         // eight rows. The finding names the chart with the mark in brackets, as a mark has no
         // widget of its own.
         chart(window, {{{40, 20, 40, 40}, QStringLiteral("marker of Ash")},
                        {{33, 63, 54, 11}, QStringLiteral("name Ash")},
                        {{40, 66, 40, 40}, QStringLiteral("marker of Bea")}});
     },
     "text overlap", "chart (name Ash)"},
    {"painted markers side by side and stacked apart",
     [](QWidget& window) {
         // The near misses of the case before: Ash's name ends at x = 86 where Bea's begins at 87,
         // and at y = 73 where the marker below begins at 80.
         chart(window, {{{40, 20, 40, 40}, QStringLiteral("marker of Ash")},
                        {{33, 63, 54, 11}, QStringLiteral("name Ash")},
                        {{94, 20, 40, 40}, QStringLiteral("marker of Bea")},
                        {{87, 63, 54, 11}, QStringLiteral("name Bea")},
                        {{40, 80, 40, 40}, QStringLiteral("marker of Cy")}});
     },
     nullptr, nullptr, "text overlap"},
    {"a name drawn straight on the bar of another front",
     [](QWidget& window) {
         // The first flag marks the bar of a front, the second a name drawn straight on whatever
         // lies behind it. The name spans y 63 to 73, well within the bar's 56 to 95.
         chart(window, {{{33, 63, 54, 11}, QStringLiteral("name Ash"), false, true},
                        {{38, 56, 44, 40}, QStringLiteral("front of Cy"), true}});
     },
     "text overlap", "chart (name Ash)"},
    {"a marker, a name on its own backdrop and a caption over the bars of a chart",
     [](QWidget& window) {
         // Ash's name and the bar of Cy have the same rectangles as in the case before. Without
         // the second flag the name has a backdrop of its own, so lying on a bar is no finding.
         // The bars may also lie on each other and under the marker and the caption.
         chart(window, {{{40, 20, 40, 40}, QStringLiteral("marker of Ash")},
                        {{33, 63, 54, 11}, QStringLiteral("name Ash")},
                        {{38, 0, 44, 40}, QStringLiteral("front of Ash"), true},
                        {{38, 56, 44, 40}, QStringLiteral("front of Cy"), true},
                        {{38, 50, 44, 150}, QStringLiteral("front of Bea"), true}});
         auto* label = new QLabel(QStringLiteral("Now fronting"), &window);
         label->setObjectName(QStringLiteral("caption"));
         label->setGeometry(10, 150, 200, 20);
     },
     nullptr, nullptr, "text overlap"},
    {"a painted time under a label laid over its chart",
     [](QWidget& window) {
         // Unlike a bar, a painted time is text, so a label over it is a finding. It is named by
         // the mark and not by the label.
         chart(window, {{{14, 100, 30, 14}, QStringLiteral("21:00")}});
         auto* label = new QLabel(QStringLiteral("Now fronting"), &window);
         label->setObjectName(QStringLiteral("caption"));
         label->setGeometry(10, 100, 200, 20);
     },
     "text overlap", "chart (21:00)"},
    {"a chosen pill whose hover tint leaves its light text on a pale fill",
     [](QWidget& window) { pill(window, QStringLiteral("#f4eee4")); }, "contrast",
     "pill (chosen, hovered)"},
    {"a chosen pill that reads under the pointer as at rest",
     [](QWidget& window) { pill(window, QStringLiteral("#5a4418")); }, nullptr, nullptr,
     "contrast"},
};

class ScreenChecks : public ::testing::TestWithParam<Case> {};

TEST_P(ScreenChecks, FindWhatIsCutOrLiesOnAnother) {
    const Case& c = GetParam();
    // The window owns all that a case builds, so each case ends with its widgets deleted, also
    // when an assertion returns early.
    auto window = std::make_unique<QWidget>();
    window->resize(400, 300);
    window->setObjectName(QStringLiteral("window"));
    // The rule is tied to the window's object name, so the white does not pass down to the widgets
    // of the case as a style of their own.
    window->setStyleSheet(QStringLiteral("QWidget#window { background: white; }"));
    window->setAttribute(Qt::WA_StyledBackground);
    // Built before the window is shown: children added to a window already on the screen stay
    // hidden until shown one by one, and only shown widgets are checked.
    c.build(*window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Taken once the window is exposed, when the layouts have run. The colours are read from this
    // picture and the rectangles from the live widgets, so nothing may move between here and the
    // check.
    const QImage grab = window->grab().toImage();
    std::vector<Finding> found;
    // Empty when a row names neither `check` nor `about`; the loop below then looks for "clipped"
    // and "overlap".
    const QString about = QLatin1String(c.check != nullptr ? c.check : c.about);
    for (const Finding& f : checkWindow(*window, grab)) {
        if (about.isEmpty()
                ? f.check == QLatin1String("clipped") || f.check == QLatin1String("overlap")
                : f.check == about) {
            found.push_back(f);
        }
    }
    if (c.check == nullptr) {
        // Reports each unwanted finding with its figure instead of stopping at the first, so one
        // run shows them all.
        for (const Finding& f : found) {
            ADD_FAILURE() << f.check.toStdString() << " at " << f.widget.toStdString() << ": "
                          << f.figure.toStdString();
        }
        return;
    }
    // One and no more: the same fault told twice fails as well. It has to be an assertion that
    // returns, as front() below needs an element.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().check, QLatin1String(c.check));
    EXPECT_TRUE(found.front().widget.contains(QLatin1String(c.widget)))
        << found.front().widget.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenChecks, ::testing::ValuesIn(kCases),
                         tambrel::testing::ByCaseName());

// In the high-contrast look a dialog over the page shows its edge; one whose surface runs into
// the black page unbordered is a finding. Other looks are not measured.
TEST(ScreenChecksSheets, AHighContrastDialogShowsWhereItEnds) {
    struct Row {
        const char* look;
        bool bordered;
        bool found;
    };
    for (const Row row : {Row{"high-contrast", false, true}, Row{"high-contrast", true, false},
                          Row{"light", false, false}}) {
        SCOPED_TRACE(std::string(row.look) + (row.bordered ? ", bordered" : ", unbordered"));
        // Looks are picked by name, so the rows do not depend on their order in the list.
        for (const AuditLook& look : kAuditLooks) {
            if (std::string(look.name) == row.look) useLook(look);
        }
        QWidget page;
        page.resize(600, 400);
        page.show();
        QDialog dialog(&page);
        // #1a1a1a on a black page is about 1.2:1, too close to show where the dialog ends, while a
        // white border on black is 21:1. The light row has no border either, so it shows that the
        // look decides whether the edge is measured.
        dialog.setStyleSheet(
            row.bordered ? QStringLiteral("QDialog { background: #1a1a1a; border: 2px "
                                          "solid white; }")
                         : QStringLiteral("QDialog { background: #1a1a1a; border: none; }"));
        dialog.resize(300, 200);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        size_t edges = 0;
        for (const Finding& f : checkWindow(dialog, dialog.grab().toImage())) {
            if (f.check == QLatin1String("sheet edge")) ++edges;
        }
        // The dialog's edge counts as one finding, not as one for each side.
        EXPECT_EQ(edges, row.found ? 1u : 0u);
    }
    // The look outlives the test's windows, so the first one is put back for the tests that
    // follow.
    useLook(kAuditLooks[0]);
}

// What lies in popups is drawn, not made of widgets: the rows of a list and a menu's items are
// measured all the same, the chosen one on its highlight.
TEST(ScreenChecksPopups, RowsAndMenuItemsAreMeasured) {
    QWidget window;
    auto& list = *new QListWidget(&window);
    list.setObjectName(QStringLiteral("list"));
    // The highlight makes the chosen row white on #F4F4F4, about 1.1:1, while the other row stays
    // black on white. A check that measured both rows against the same background would miss this.
    list.setStyleSheet(
        QStringLiteral("QListWidget { background: white; color: black; "
                       "selection-background-color: #F4F4F4; "
                       "selection-color: white; }"));
    list.addItems({QStringLiteral("Auto (follow system)"), QStringLiteral("Light")});
    // Making a row current this way also selects it, which brings in the highlight's colours.
    list.setCurrentRow(0);
    list.setGeometry(0, 0, 240, 120);
    window.resize(240, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<Finding> rows;
    for (const Finding& f : checkWindow(window, window.grab().toImage())) {
        if (f.check == QLatin1String("contrast")) rows.push_back(f);
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.front().widget.endsWith(QLatin1String("row 0")))
        << rows.front().widget.toStdString();

    QMenu menu;
    // The chosen item is #303030 on #202020, about 1.2:1. The other item is black on white, so the
    // one finding must come from the chosen item.
    menu.setStyleSheet(
        QStringLiteral("QMenu { background: white; color: black; } "
                       "QMenu::item:selected { background: #202020; "
                       "color: #303030; }"));
    menu.addAction(QStringLiteral("Archive member"));
    QAction* chosen = menu.addAction(QStringLiteral("Remove from front"));
    // popup() returns at once where exec() would wait for a choice, so the test can go on with the
    // menu open.
    menu.popup(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    menu.setActiveAction(chosen);
    // Lets the change of the chosen item take effect before the picture is taken.
    QCoreApplication::processEvents();
    std::vector<Finding> items;
    for (const Finding& f : checkWindow(menu, menu.grab().toImage())) {
        if (f.check == QLatin1String("contrast")) items.push_back(f);
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items.front().widget.contains(QLatin1String("\"Remove from front\" (chosen)")))
        << items.front().widget.toStdString();
}

// A menu or a drop-down's list that opens past the edge of the window it opened over is a
// finding, named by the edge; one inside the window is none.
TEST(ScreenChecksPopups, AMenuPastItsWindowsEdge) {
    struct Row {
        const char* name;
        QPoint at;  // in the window
        const char* edge;
    };
    // The window is 400×300. At x = 360 the menu has 40 px left to the right, too few for its
    // texts, and at y = 280 it has 20 left below, too few for two items.
    for (const Row row : {Row{"inside", {20, 20}, nullptr}, Row{"right", {360, 20}, "right"},
                          Row{"bottom", {20, 280}, "bottom"}}) {
        SCOPED_TRACE(row.name);
        QWidget window;
        window.setObjectName(QStringLiteral("window"));
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The window is the menu's parent, which ties the menu to the window it is measured
        // against.
        QMenu menu(&window);
        menu.addAction(QStringLiteral("Archive member"));
        menu.addAction(QStringLiteral("Remove from front"));
        // Opened, then moved where the row wants it: the look keeps a menu inside its window
        // as it opens.
        menu.popup(window.mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        menu.move(window.mapToGlobal(row.at));
        std::vector<Finding> past;
        for (const Finding& f : checkWindow(menu, menu.grab().toImage())) {
            if (f.check == QLatin1String("past edge")) past.push_back(f);
        }
        if (row.edge == nullptr) {
            // The streamed text is evaluated only when the expectation fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(past.empty()) << past.front().figure.toStdString();
            continue;
        }
        ASSERT_EQ(past.size(), 1u);
        EXPECT_TRUE(past.front().figure.contains(QLatin1String(row.edge)))
            << past.front().figure.toStdString();
    }
}

// In the look, the menu of a button at the window's right edge and one of a button at its foot
// open inside the window (the toolkit keeps them on the screen only, and a desktop's screen is
// larger than the window).
TEST(PopupPlacement, MenusNearTheWindowsEdgesOpenInsideIt) {
    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    themeWindow(window, kAuditLooks[0]);
    window.resize(400, 300);
    auto* right = new QToolButton(&window);
    right->setText(QStringLiteral("More"));
    // The menu is asked for at the button's left edge, x = 352, which leaves 48 px of the window.
    // For the button at the foot it is asked for at y = 292, which leaves 8. Neither fits unless
    // the look moves it.
    right->setGeometry(352, 10, 40, 32);
    auto* foot = new QToolButton(&window);
    foot->setText(QStringLiteral("Add"));
    foot->setGeometry(10, 260, 40, 32);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (QToolButton* button : {right, foot}) {
        SCOPED_TRACE(button->text().toStdString());
        QMenu menu(&window);
        menu.addAction(QStringLiteral("Archive member"));
        menu.addAction(QStringLiteral("Remove from front"));
        // Where a tool button puts its menu: under its left edge.
        menu.popup(button->mapToGlobal(QPoint(0, button->height())));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        // Both are top-level windows, so both rectangles are in screen coordinates and can be
        // compared directly. The audit's own check is asked afterwards and has to agree.
        EXPECT_TRUE(window.geometry().contains(menu.geometry()))
            << "menu at " << menu.x() << ", " << menu.y() << " " << menu.width() << "×"
            << menu.height();
        std::vector<Finding> past;
        for (const Finding& f : checkWindow(menu, menu.grab().toImage())) {
            if (f.check == QLatin1String("past edge")) past.push_back(f);
        }
        EXPECT_TRUE(past.empty()) << past.front().figure.toStdString();
        // Closes this popup before the next button's menu opens.
        menu.hide();
    }
    useLook(kAuditLooks[0]);
}

// A button that the keyboard gives the focus and whose look draws nothing for it, or a focus
// border close to what lies behind it, is a finding; one whose border stands out is none.
TEST(ButtonFocus, AFocusThatDoesNotShowIsFound) {
    struct Row {
        const char* name;
        const char* focusRule;
        bool found;
    };
    // On the white page #eeeeee gives about 1.2:1 and #202020 about 16:1, either side of the 3:1
    // limit. In the first row the focus rule repeats the border of the resting state, so nothing
    // changes at all.
    for (const Row row : {Row{"nothing drawn", "border: none;", true},
                          Row{"a border close to the page", "border: 2px solid #eeeeee;", true},
                          Row{"a border that stands out", "border: 2px solid #202020;", false}}) {
        SCOPED_TRACE(row.name);
        QWidget window;
        window.setObjectName(QStringLiteral("window"));
        window.setStyleSheet(
            QStringLiteral("QWidget#window { background: white; } QPushButton { background: "
                           "white; color: black; border: none; padding: 8px; } "
                           "QPushButton:focus { %1 }")
                .arg(QLatin1String(row.focusRule)));
        window.setAttribute(Qt::WA_StyledBackground);
        window.resize(400, 200);
        auto* other = new QPushButton(QStringLiteral("Back"), &window);
        other->setGeometry(10, 10, 120, 40);
        auto* gotIt = new QPushButton(QStringLiteral("Got it"), &window);
        gotIt->setObjectName(QStringLiteral("gotIt"));
        gotIt->setGeometry(10, 80, 120, 40);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        // Keyboard focus takes effect in the active window only, so without this the focus could
        // not be seen or compared.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // Gives the focus a known holder other than the button under test, for the last
        // expectation to find again.
        other->setFocus(Qt::MouseFocusReason);
        std::vector<Finding> unseen;
        for (const Finding& f : checkWindow(window, window.grab().toImage())) {
            // The other button follows the same style sheet and may be found as well, so only
            // findings on this one are counted.
            if (f.check == QLatin1String("focus unseen") &&
                f.widget.contains(QLatin1String("gotIt"))) {
                unseen.push_back(f);
            }
        }
        EXPECT_EQ(unseen.size(), row.found ? 1u : 0u);
        // The check moves the focus about to see what each button shows of it, and must leave it
        // where it was.
        EXPECT_EQ(QApplication::focusWidget(), other) << "the focus goes back after";
    }
}

// A filled button (the PluralKit section's SYNC FRONT NOW) that the keyboard gives the focus
// shows it in every look: its own focus border stands out from its fill, so its edge changes
// at 3:1 at least.
TEST(ButtonFocus, AFilledButtonShowsTheFocusInEveryLook) {
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QWidget window;
        themeWindow(window, look);
        window.resize(400, 200);
        auto* other = new QPushButton(QStringLiteral("Cancel"), &window);
        other->setGeometry(10, 10, 120, 40);
        auto* sync = new QPushButton(QStringLiteral("SYNC FRONT NOW"), &window);
        widgets::setButtonRole(sync, widgets::ButtonRole::Filled);
        sync->setGeometry(10, 80, 240, 44);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        // Takes the focus away from the filled button, so that its first picture shows it at rest.
        other->setFocus(Qt::MouseFocusReason);
        const QImage resting = sync->grab().toImage();
        // The reason is that of the Tab key, as a look may show the focus differently after a
        // click.
        sync->setFocus(Qt::TabFocusReason);
        // Without the focus the two pictures would be alike, and the failure below would wrongly
        // blame the look.
        ASSERT_TRUE(sync->hasFocus());
        const QImage focused = sync->grab().toImage();
        // 1 is the ratio of two equal colours, the lowest there is.
        double best = 1.0;
        for (int y = 0; y < std::min(resting.height(), focused.height()); ++y) {
            // Two columns near each side, leaving out the outermost: 1, 2, 237 and 238 for a
            // picture 240 wide. That is where a focus border runs down the sides.
            for (const int x : {1, 2, resting.width() - 3, resting.width() - 2}) {
                // Compares each pixel with itself before and after the focus, not with its
                // neighbours. The largest change counts, so one pixel that changes at 3:1 is
                // enough.
                best = std::max(
                    best, contrastRatio(QColor(resting.pixel(x, y)), QColor(focused.pixel(x, y))));
            }
        }
        EXPECT_GE(best, 3.0) << "its edge barely changes with the focus";
    }
    useLook(kAuditLooks[0]);
}

}  // namespace
}  // namespace tambrel::shell::audit
