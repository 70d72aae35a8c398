#include "shell/ui/audit/screen_checks.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QHash>
#include <QtCore/QItemSelectionModel>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtGui/QFontInfo>
#include <QtGui/QFontMetrics>
#include <QtGui/QGlyphRun>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolButton>
#include <cmath>

#include "widgets/focus_ring.h"
#include "widgets/look.h"
#include "widgets/painted_marks.h"
#include "widgets/painted_text.h"

namespace tambrel::shell::audit {

namespace {

// The smallest side an enabled control may have, in logical pixels.
constexpr int kMinControlSide = 24;
// Rounding of the toolkit's own measures: a pixel either way is not a cut.
constexpr int kSlack = 1;
// The smallest side of a slider's handle, in logical pixels.
constexpr int kMinHandleSide = 16;
// How far a field's text starts at least from the field's outer edge (its border included).
constexpr int kMinTextInset = 8;

double channel(int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb rgb) {
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

double ratioOf(double la, double lb) {
    const double hi = std::max(la, lb);
    const double lo = std::min(la, lb);
    return (hi + 0.05) / (lo + 0.05);
}

QString withoutMnemonics(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

bool isRichLabel(const QLabel& label) {
    return label.textFormat() == Qt::RichText ||
           (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

// A text as a finding quotes it: one line, at most 60 characters.
QString quoted(const QString& text) {
    QString one = text.left(60);
    one.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return one;
}

QString sizeText(int w, int h) { return QStringLiteral("%1×%2").arg(w).arg(h); }

// Parts of composite widgets that the composite itself stands for.
bool isInnerPart(const QWidget* w) {
    const QWidget* p = w->parentWidget();
    if (p == nullptr) return false;
    return qobject_cast<const QComboBox*>(p) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(p) != nullptr ||
           qobject_cast<const QScrollBar*>(p) != nullptr ||
           qobject_cast<const QTabBar*>(p) != nullptr ||
           (p->parentWidget() != nullptr &&
            qobject_cast<const QComboBox*>(p->parentWidget()) != nullptr);
}

bool isControl(const QWidget* w) {
    if (isInnerPart(w)) return false;
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
        qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QSlider*>(w)) {
        return true;
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) return !edit->isReadOnly();
    return false;
}

// The viewport of the nearest scroll area above `w` that can scroll now; null when none.
const QWidget* scrollingViewport(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
        const auto* area = p->parentWidget()
                               ? qobject_cast<const QAbstractScrollArea*>(p->parentWidget())
                               : nullptr;
        if (area == nullptr || area->viewport() != p) continue;
        if (area->verticalScrollBar()->maximum() > 0 ||
            area->horizontalScrollBar()->maximum() > 0) {
            return p;
        }
    }
    return nullptr;
}

// The label's contents rectangle less its margin.
QRect labelArea(const QLabel& label) {
    const int m = label.margin();
    return label.contentsRect().adjusted(m, m, -m, -m);
}

// The size the label's text needs inside `area` (its width only binds when the label wraps).
QSize labelTextSize(const QLabel& label, const QRect& area) {
    if (isRichLabel(label)) {
        QTextDocument doc;
        doc.setDefaultFont(label.font());
        doc.setDocumentMargin(0);
        doc.setHtml(label.text());
        if (label.wordWrap()) doc.setTextWidth(area.width());
        const QSizeF size = doc.size();
        return {static_cast<int>(std::ceil(label.wordWrap() ? doc.idealWidth() : size.width())),
                static_cast<int>(std::ceil(size.height()))};
    }
    const QFontMetrics fm(label.font());
    const int flags = Qt::AlignLeft | Qt::AlignTop | (label.wordWrap() ? Qt::TextWordWrap : 0);
    const QRect bound(0, 0, label.wordWrap() ? area.width() : 100000, 100000);
    return fm.boundingRect(bound, flags, label.text()).size();
}

// The part of the window's picture where the widget's text is drawn, in window coordinates.
QRect textArea(const QWidget* w, const QWidget* top) {
    QRect local;
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        const QRect area = labelArea(*label);
        QSize need = labelTextSize(*label, area).boundedTo(area.size());
        local = QStyle::alignedRect(label->layoutDirection(), label->alignment(), need, area);
    } else {
        local = w->rect().adjusted(3, 3, -3, -3);
    }
    return QRect(w->mapTo(top, local.topLeft()), local.size());
}

// The most common colour of the area (the background) and the colour of the text: the widget's
// own text colour when the area holds pixels of it (small text is smoothed, so its stems seldom
// reach the full colour), else the pixel that stands out from the background most.
std::pair<QRgb, QRgb> backgroundAndInk(const QImage& image, const QRect& area, QRgb textColor) {
    QHash<QRgb, int> counts;
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) ++counts[line[x] | 0xFF000000u];
    }
    QRgb background = 0xFF000000u;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    const double lb = luminance(background);
    QRgb ink = background;
    double best = 1.0;
    bool textSeen = false;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QRgb c = it.key();
        const double r2 = ratioOf(luminance(c), lb);
        if (r2 > best) {
            best = r2;
            ink = c;
        }
        const int distance = std::abs(qRed(c) - qRed(textColor)) +
                             std::abs(qGreen(c) - qGreen(textColor)) +
                             std::abs(qBlue(c) - qBlue(textColor));
        if (distance <= 32 && c != background) textSeen = true;
    }
    if (textSeen && ratioOf(luminance(textColor), lb) > best) ink = textColor | 0xFF000000u;
    return {background, ink};
}

void checkFits(const QWidget* w, const QString& text, std::vector<Finding>& out,
               const QString& path) {
    if (text.contains(QChar(0x2026))) return;  // elides by design
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        const QRect area = labelArea(*label);
        const QSize need = labelTextSize(*label, area);
        if (need.width() > area.width() + kSlack || need.height() > area.height() + kSlack) {
            out.push_back({QStringLiteral("text cut"), path,
                           QStringLiteral("needs %1, has %2 for \"%3\"")
                               .arg(sizeText(need.width(), need.height()),
                                    sizeText(area.width(), area.height()), quoted(text))});
        }
        return;
    }
    const QFontMetrics fm(w->font());
    if (const auto* push = qobject_cast<const QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(push);
        opt.text = push->text();
        opt.icon = push->icon();
        opt.iconSize = push->iconSize();
        const QRect contents =
            push->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, push);
        const int need =
            fm.horizontalAdvance(text) + (push->icon().isNull() ? 0 : push->iconSize().width() + 4);
        if (need > contents.width() + kSlack || fm.height() > contents.height() + 2 * kSlack) {
            out.push_back({QStringLiteral("text cut"), path,
                           QStringLiteral("needs %1, has %2 for \"%3\"")
                               .arg(sizeText(need, fm.height()),
                                    sizeText(contents.width(), contents.height()), quoted(text))});
        }
        return;
    }
    if (qobject_cast<const QAbstractButton*>(w)) {
        const QSize hint = w->sizeHint();
        const bool textOnly = qobject_cast<const QToolButton*>(w) != nullptr &&
                              static_cast<const QToolButton*>(w)->icon().isNull();
        const int needH = textOnly ? fm.height() : 0;
        if (hint.width() > w->width() + kSlack || needH > w->height()) {
            out.push_back({QStringLiteral("text cut"), path,
                           QStringLiteral("needs %1, has %2 for \"%3\"")
                               .arg(sizeText(hint.width(), std::max(needH, hint.height())),
                                    sizeText(w->width(), w->height()), quoted(text))});
        }
        return;
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
        // The field's frame and the toolkit's two-pixel text margin on each side.
        const QMargins m = edit->textMargins();
        const int width = edit->width() - m.left() - m.right() - 8;
        const int need = fm.horizontalAdvance(text);
        if (need > width + kSlack || fm.height() > edit->height() - 2) {
            out.push_back({QStringLiteral("text cut"), path,
                           QStringLiteral("needs %1, has %2 for \"%3\"")
                               .arg(sizeText(need, fm.height()),
                                    sizeText(width, edit->height() - 2), quoted(text))});
        }
        return;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        opt.currentText = combo->currentText();
        opt.frame = combo->hasFrame();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                           QStyle::SC_ComboBoxEditField, combo);
        const int need =
            fm.horizontalAdvance(text) +
            (combo->itemIcon(combo->currentIndex()).isNull() ? 0 : combo->iconSize().width() + 4);
        if (need > field.width() + kSlack) {
            out.push_back({QStringLiteral("text cut"), path,
                           QStringLiteral("needs %1 px, has %2 for \"%3\"")
                               .arg(need)
                               .arg(field.width())
                               .arg(quoted(text))});
        }
    }
}

// ---- What the widget walk does not reach: rows of lists, menu items, icons, handles ------------

// The ratio of the area's ink to its background, as the text check measures it.
double areaContrast(const QImage& image, const QRect& area, QRgb textColor, QRgb* background,
                    QRgb* ink) {
    const auto [b, i] = backgroundAndInk(image, area, textColor);
    if (background) *background = b;
    if (ink) *ink = i;
    return ratioOf(luminance(i), luminance(b));
}

double neededFor(const QFont& font, const QWidget* w) {
    const QFontInfo info(font);
    const double points = info.pixelSize() * 72.0 / std::max(1, w->logicalDpiY());
    const bool large = points >= 18.0 || (points >= 14.0 && info.weight() >= QFont::Bold);
    return large ? 3.0 : 4.5;
}

void addContrast(std::vector<Finding>& out, const QString& check, const QString& path, double ratio,
                 double needed, QRgb ink, QRgb background, const QString& text) {
    if (ratio + 1e-9 >= needed) return;
    out.push_back(
        {check, path,
         QStringLiteral("%1:1 < %2:1, %3 %4 on %5%6")
             .arg(ratio, 0, 'f', 2)
             .arg(needed, 0, 'f', 1)
             .arg(check == QLatin1String("contrast") ? QStringLiteral("text")
                                                     : QStringLiteral("ink"),
                  QColor(ink).name(), QColor(background).name(),
                  text.isEmpty() ? QString() : QStringLiteral(" for \"%1\"").arg(quoted(text)))});
}

// The text of every row of a list, table or tree that shows, against its row (the chosen row
// on its highlight): the widget walk sees only the view itself.
void checkItemView(const QAbstractItemView* view, const QWidget* top, const QImage& image,
                   const QString& path, std::vector<Finding>& out) {
    const QAbstractItemModel* model = view->model();
    if (model == nullptr) return;
    const QWidget* port = view->viewport();
    const QRect portRect(port->mapTo(top, QPoint()), port->size());
    int measured = 0;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root) && measured < 120; ++row) {
        for (int column = 0; column < model->columnCount(root) && measured < 120; ++column) {
            const QModelIndex index = model->index(row, column, root);
            const QString text = index.data(Qt::DisplayRole).toString().trimmed();
            if (text.isEmpty()) continue;
            const auto* list = qobject_cast<const QListView*>(view);
            if (list != nullptr && list->isRowHidden(row)) continue;
            const auto* table = qobject_cast<const QTableView*>(view);
            if (table != nullptr && (table->isRowHidden(row) || table->isColumnHidden(column))) {
                continue;
            }
            const QRect cell = view->visualRect(index);
            const QRect area =
                QRect(port->mapTo(top, cell.topLeft()), cell.size()).adjusted(2, 1, -2, -1) &
                portRect;
            if (area.width() < 4 || area.height() < 4) continue;
            ++measured;
            const bool chosen =
                view->selectionModel() != nullptr && view->selectionModel()->isSelected(index);
            // The colours the row's text may be drawn in: the view's text (chosen or not, or
            // muted, as a calendar's days of other months) or the row's own.
            std::vector<QRgb> hints = {
                view->palette().color(chosen ? QPalette::HighlightedText : QPalette::Text).rgb(),
                view->palette().color(QPalette::Disabled, QPalette::Text).rgb(),
                view->palette().color(QPalette::PlaceholderText).rgb()};
            if (const QVariant fg = index.data(Qt::ForegroundRole); fg.canConvert<QBrush>()) {
                const QBrush brush = fg.value<QBrush>();
                if (brush.style() != Qt::NoBrush) hints = {brush.color().rgb()};
            }
            QFont font = view->font();
            if (const QVariant f = index.data(Qt::FontRole); f.canConvert<QFont>()) {
                font = f.value<QFont>();
            }
            QRgb background = 0;
            QRgb ink = 0;
            double ratio = 0;
            for (const QRgb hint : hints) {
                QRgb b = 0;
                QRgb i = 0;
                const double r = areaContrast(image, area, hint, &b, &i);
                if (r > ratio) {
                    ratio = r;
                    background = b;
                    ink = i;
                }
            }
            addContrast(out, QStringLiteral("contrast"),
                        path + QStringLiteral(" row %1").arg(row) +
                            (column > 0 ? QStringLiteral(" column %1").arg(column) : QString()),
                        ratio, neededFor(font, view), ink, background, text);
        }
    }
}

// The text a widget paints itself (the chips of a card, say), each piece against what lies behind
// it and in the font it is painted with: the widget walk reads only the text of labels, buttons
// and fields.
void checkPaintedTexts(const widgets::PaintedTextSource& source, const QWidget* w,
                       const QWidget* top, const QRect& shown, const QImage& image,
                       const QString& path, std::vector<Finding>& out) {
    int piece = 0;
    for (const widgets::PaintedText& painted : source.paintedTexts()) {
        ++piece;
        if (painted.text.trimmed().isEmpty()) continue;
        // A box for a character is as wrong scrolled out of sight as in view.
        if (const QStringList missing = missingGlyphs(painted.text, painted.font);
            !missing.isEmpty()) {
            out.push_back({QStringLiteral("missing glyph"),
                           path + QStringLiteral(" text %1").arg(piece),
                           QStringLiteral("%1 in \"%2\" (font %3)")
                               .arg(missing.join(QLatin1Char(' ')), quoted(painted.text),
                                    QFontInfo(painted.font).family())});
        }
        const QRect area =
            QRect(w->mapTo(top, painted.area.topLeft()), painted.area.size()) & shown;
        if (area.width() < 4 || area.height() < 4) continue;
        QRgb background = 0;
        QRgb ink = 0;
        const double ratio = areaContrast(image, area, painted.color.rgb(), &background, &ink);
        addContrast(out, QStringLiteral("contrast"), path + QStringLiteral(" text %1").arg(piece),
                    ratio, neededFor(painted.font, w), ink, background, painted.text);
    }
}

// A menu's items: each item's text against the menu, and the item under the pointer (the menu's
// active one) against its highlight.
void checkMenu(const QMenu& menu, const QImage& image, std::vector<Finding>& out) {
    for (QAction* action : menu.actions()) {
        if (action->isSeparator() || !action->isVisible()) continue;
        const QString text = withoutMnemonics(action->text()).trimmed();
        if (text.isEmpty()) continue;
        const QRect item = menu.actionGeometry(action);
        // The text lies right of the icon column; the shortcut column may stay empty.
        const QRect area = item.adjusted(4, 2, -4, -2) & menu.rect();
        if (area.width() < 4 || area.height() < 4) continue;
        const QRgb hint = menu.palette().color(QPalette::WindowText).rgb();
        QRgb background = 0;
        QRgb ink = 0;
        const double ratio = areaContrast(image, area, hint, &background, &ink);
        const double needed = action->isEnabled() ? neededFor(menu.font(), &menu) : 0.0;
        addContrast(
            out, QStringLiteral("contrast"),
            QStringLiteral("menu item \"%1\"%2")
                .arg(quoted(text),
                     menu.activeAction() == action ? QStringLiteral(" (chosen)") : QString()),
            ratio, needed, ink, background, text);
    }
}

// The icon of a button that shows no text: its strokes against what lies behind them, as a
// graphical object needs (3:1).
void checkIcon(const QAbstractButton* button, const QWidget* top, const QImage& image,
               const QRect& shown, const QString& path, std::vector<Finding>& out) {
    if (button->icon().isNull() || !withoutMnemonics(button->text()).trimmed().isEmpty()) return;
    const QSize size = button->iconSize().boundedTo(button->size());
    if (size.width() < 6 || size.height() < 6) return;
    const QRect local = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, button->rect());
    const QRect area = QRect(button->mapTo(top, local.topLeft()), local.size()) & shown;
    if (area.width() < 4 || area.height() < 4) return;
    QRgb background = 0;
    QRgb ink = 0;
    const double ratio = areaContrast(image, area, 0x01000000u, &background, &ink);
    addContrast(out, QStringLiteral("icon contrast"), path, ratio, 3.0, ink, background, {});
}

QStyleOptionSlider sliderOption(const QSlider& slider) {
    QStyleOptionSlider opt;
    opt.initFrom(&slider);
    opt.subControls = QStyle::SC_None;
    opt.activeSubControls = QStyle::SC_None;
    opt.orientation = slider.orientation();
    opt.maximum = slider.maximum();
    opt.minimum = slider.minimum();
    opt.tickPosition = slider.tickPosition();
    opt.tickInterval = slider.tickInterval();
    opt.upsideDown = slider.orientation() == Qt::Horizontal
                         ? slider.invertedAppearance() != (opt.direction == Qt::RightToLeft)
                         : !slider.invertedAppearance();
    opt.direction = Qt::LeftToRight;
    opt.sliderPosition = slider.sliderPosition();
    opt.sliderValue = slider.value();
    opt.singleStep = slider.singleStep();
    opt.pageStep = slider.pageStep();
    if (slider.orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    return opt;
}

// A slider's handle (what one drags, not the whole slider) is large enough, and its groove
// stands out from the surface on both sides of the handle.
void checkSlider(const QSlider& slider, const QWidget* top, const QImage& image, const QRect& shown,
                 const QString& path, std::vector<Finding>& out) {
    const QStyleOptionSlider opt = sliderOption(slider);
    const QRect handle =
        slider.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, &slider);
    if (std::min(handle.width(), handle.height()) < kMinHandleSide) {
        out.push_back({QStringLiteral("small handle"), path,
                       QStringLiteral("%1 < %2 across")
                           .arg(sizeText(handle.width(), handle.height()))
                           .arg(kMinHandleSide)});
    }
    const QRect groove =
        slider.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, &slider);
    const bool horizontal = slider.orientation() == Qt::Horizontal;
    // The groove's two parts beside the handle, each measured on a band across the groove with
    // the surface above and below it.
    for (const bool before : {true, false}) {
        QRect part = groove;
        if (horizontal) {
            if (before)
                part.setRight(handle.left() - 2);
            else
                part.setLeft(handle.right() + 2);
            part.setTop(slider.rect().top());
            part.setBottom(slider.rect().bottom());
        } else {
            if (before)
                part.setBottom(handle.top() - 2);
            else
                part.setTop(handle.bottom() + 2);
            part.setLeft(slider.rect().left());
            part.setRight(slider.rect().right());
        }
        if ((horizontal ? part.width() : part.height()) < 6) continue;
        const QRect area = QRect(slider.mapTo(top, part.topLeft()), part.size()) & shown;
        if (area.width() < 4 || area.height() < 4) continue;
        QRgb background = 0;
        QRgb ink = 0;
        const double ratio = areaContrast(image, area, 0x01000000u, &background, &ink);
        addContrast(out, QStringLiteral("groove contrast"),
                    path + (before ? QStringLiteral(" (before the handle)")
                                   : QStringLiteral(" (after the handle)")),
                    ratio, 3.0, ink, background, {});
    }
}

// Where a line field draws its text, in its own coordinates (as the field lays it out).
QRect lineTextRect(const QLineEdit& edit) {
    QStyleOptionFrame opt;
    opt.initFrom(&edit);
    opt.rect = edit.contentsRect();
    opt.lineWidth =
        edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, &edit) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    QRect r = edit.style()->subElementRect(QStyle::SE_LineEditContents, &opt, &edit);
    r = r.marginsRemoved(edit.textMargins());
    // The toolkit's own margin of two pixels either side of the text.
    return r.adjusted(2, 0, -2, 0);
}

// The text of a framed field starts well inside its border, and nothing drawn over the field
// (a picture laid in it, a sibling placed on it) lies on the text.
void checkFieldText(const QWidget* w, const QWidget* top, const QString& path,
                    std::vector<Finding>& out) {
    int inset = -1;
    QRect text;
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
        if (!edit->hasFrame()) return;
        text = lineTextRect(*edit);
        inset = edit->layoutDirection() == Qt::RightToLeft ? edit->width() - 1 - text.right()
                                                           : text.left();
    } else if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w)) {
        const bool textBox = qobject_cast<const QPlainTextEdit*>(w) != nullptr ||
                             qobject_cast<const QTextEdit*>(w) != nullptr;
        if (!textBox || area->frameShape() == QFrame::NoFrame) return;
        double margin = 0;
        if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) {
            margin = plain->document()->documentMargin();
        } else {
            margin = static_cast<const QTextEdit*>(w)->document()->documentMargin();
        }
        inset = area->viewport()->x() + static_cast<int>(margin);
        text = QRect(area->viewport()->geometry()).adjusted(static_cast<int>(margin), 0, 0, 0);
    } else {
        return;
    }
    if (inset < kMinTextInset) {
        out.push_back({QStringLiteral("text inset"), path,
                       QStringLiteral("text starts %1 px inside the field's edge, needs %2")
                           .arg(inset)
                           .arg(kMinTextInset)});
    }
    if (!qobject_cast<const QLineEdit*>(w)) return;
    // What is drawn on the field's text: its own children, and its siblings placed over it.
    std::vector<const QWidget*> over;
    for (const QObject* o : w->children()) {
        // The field's own clear and action buttons: the toolkit keeps its text beside them.
        const auto* c = qobject_cast<const QWidget*>(o);
        if (c != nullptr && qstrcmp(c->metaObject()->className(), "QLineEditIconButton") != 0) {
            over.push_back(c);
        }
    }
    if (const QWidget* parent = w->parentWidget()) {
        bool after = false;
        for (const QObject* o : parent->children()) {
            if (o == w) {
                after = true;
                continue;
            }
            const auto* c = qobject_cast<const QWidget*>(o);
            if (after && c != nullptr && !c->isWindow()) over.push_back(c);
        }
    }
    for (const QWidget* c : over) {
        if (!c->isVisible() || c->isWindow()) continue;
        const QRect rect = c->parentWidget() == w
                               ? c->geometry()
                               : QRect(w->mapFrom(top, c->mapTo(top, QPoint())), c->size());
        const QRect both = rect & text;
        if (both.width() <= kSlack || both.height() <= kSlack) continue;
        out.push_back({QStringLiteral("text under widget"), path,
                       QStringLiteral("%1 lies on %2 of its text")
                           .arg(widgetPath(c, top), sizeText(both.width(), both.height()))});
    }
}

// A button whose own style sheet rounds it with a radius of more than half its side: the toolkit
// then drops the rounding and draws it square (a round 40 by 40 button laid out at 39 by 31).
void checkRounding(const QWidget* w, const QString& path, std::vector<Finding>& out) {
    static const QRegularExpression kRadius(QStringLiteral("border-radius\\s*:\\s*(\\d+)px"));
    const QString sheet = w->styleSheet();
    if (sheet.isEmpty()) return;
    const QRegularExpressionMatch match = kRadius.match(sheet);
    if (!match.hasMatch()) return;
    const int radius = match.captured(1).toInt();
    const int side = std::min(w->width(), w->height());
    if (2 * radius > side) {
        out.push_back({QStringLiteral("square corners"), path,
                       QStringLiteral("border-radius %1px on a %2 button is drawn square")
                           .arg(radius)
                           .arg(sizeText(w->width(), w->height()))});
    }
}

bool isCard(const QWidget* w) {
    return w->property("tbSurface").toString() == QLatin1String("card");
}

// The first card at or inside `w`, outermost first.
const QWidget* firstCard(const QWidget* w) {
    if (isCard(w)) return w;
    for (const QWidget* c : w->findChildren<const QWidget*>()) {
        if (isCard(c) && c->isVisible()) return c;
    }
    return nullptr;
}

// A heading set in a column just above a card lines up with the card: its text does not start
// left of the card's edge.
void checkHeadings(const QWidget* top, std::vector<Finding>& out) {
    for (const QLabel* label : top->findChildren<const QLabel*>()) {
        if (!label->isVisible() || label->text().trimmed().isEmpty()) continue;
        const QWidget* parent = label->parentWidget();
        auto* column = parent ? qobject_cast<QBoxLayout*>(parent->layout()) : nullptr;
        if (column == nullptr || column->direction() != QBoxLayout::TopToBottom) continue;
        const int at = column->indexOf(label);
        if (at < 0) continue;
        const QWidget* next = nullptr;
        for (int i = at + 1; i < column->count() && next == nullptr; ++i) {
            QWidget* item = column->itemAt(i)->widget();
            if (item != nullptr && item->isVisible()) next = item;
        }
        if (next == nullptr) continue;
        const QWidget* card = firstCard(next);
        if (card == nullptr) continue;
        const QRect area = labelArea(*label);
        const QSize need = labelTextSize(*label, area).boundedTo(area.size());
        const QRect drawn =
            QStyle::alignedRect(label->layoutDirection(), label->alignment(), need, area);
        if (!(label->alignment() & Qt::AlignLeft) && !(label->alignment() & Qt::AlignLeading)) {
            continue;
        }
        const int textLeft = label->mapTo(top, drawn.topLeft()).x();
        const int cardLeft = card->mapTo(top, QPoint()).x();
        if (textLeft + kSlack < cardLeft) {
            out.push_back({QStringLiteral("heading out of line"), widgetPath(label, top),
                           QStringLiteral("its text starts %1 px left of the card below (%2)")
                               .arg(cardLeft - textLeft)
                               .arg(widgetPath(card, top))});
        }
    }
}
}  // namespace

QString widgetPath(const QWidget* widget, const QWidget* top) {
    QStringList parts;
    int lastNamed = -1;  // counted from the leaf
    int depth = 0;
    for (const QWidget* w = widget; w != nullptr && w != top; w = w->parentWidget(), ++depth) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) {
            parts.prepend(w->objectName());
            if (depth > 0 && lastNamed < 0) lastNamed = depth;
            continue;
        }
        const QString cls = QString::fromLatin1(w->metaObject()->className());
        int index = 0;
        if (const QWidget* p = w->parentWidget()) {
            for (const QObject* sibling : p->children()) {
                if (sibling == w) break;
                if (sibling->metaObject() == w->metaObject()) ++index;
            }
        }
        parts.prepend(index == 0 ? cls : QStringLiteral("%1[%2]").arg(cls).arg(index));
    }
    // The anonymous containers above the nearest named ancestor say little: the path starts
    // there.
    if (lastNamed > 0 && lastNamed < parts.size() - 1) {
        parts = parts.mid(parts.size() - 1 - lastNamed);
        parts.prepend(QStringLiteral("…"));
    }
    return parts.join(QLatin1Char('/'));
}

double contrastRatio(const QColor& a, const QColor& b) {
    return ratioOf(luminance(a.rgb()), luminance(b.rgb()));
}

QRect shownRect(const QWidget* widget, const QWidget* top, bool* scrolled,
                const QWidget** clippedBy) {
    QRect r(widget->mapTo(top, QPoint(0, 0)), widget->size());
    for (const QWidget* p = widget->parentWidget(); p != nullptr; p = p->parentWidget()) {
        const QRect pr = p == top ? top->rect() : QRect(p->mapTo(top, QPoint(0, 0)), p->size());
        const QRect inside = r & pr;
        if (inside != r) {
            const auto* area = p->parentWidget()
                                   ? qobject_cast<const QAbstractScrollArea*>(p->parentWidget())
                                   : nullptr;
            if (area != nullptr && area->viewport() == p) {
                if (scrolled) *scrolled = true;
            } else if (clippedBy && *clippedBy == nullptr) {
                *clippedBy = p;
            }
        }
        r = inside;
        if (p == top) break;
    }
    return r;
}

QString shownText(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        if (!isRichLabel(*label)) return label->text();
        QTextDocument doc;
        doc.setHtml(label->text());
        return doc.toPlainText();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        return withoutMnemonics(button->text());
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
        if (edit->echoMode() != QLineEdit::Normal) return {};
        return edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(w)) return combo->currentText();
    return {};
}

QStringList missingGlyphs(const QString& text, const QFont& font) {
    auto hasMissing = [&font](const QString& piece) {
        QTextLayout layout(piece, font);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(1e6);
        }
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (const quint32 index : run.glyphIndexes()) {
                if (index == 0) return true;
            }
        }
        return false;
    };
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
    if (!hasMissing(flat)) return {};
    QStringList codes;
    for (const char32_t c : flat.toUcs4()) {
        if (QChar::isSpace(c) || QChar::category(c) == QChar::Other_Format ||
            QChar::category(c) == QChar::Mark_NonSpacing) {
            continue;
        }
        const QString one = QString::fromUcs4(&c, 1);
        if (hasMissing(one)) {
            const QString code =
                QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
            if (!codes.contains(code)) codes << code;
        }
    }
    return codes;
}

namespace {

// The text of a button as it shows under the pointer, against what the hovered button lies on:
// a hover rule may change the fill and leave the text (a chosen pill's light text on the faint
// hover tint of a plain one). The window is drawn once more with the button marked as under the
// pointer, as the toolkit marks it when the pointer enters, and then put back.
void checkHovered(QAbstractButton& button, QWidget& top, const QRect& shown, const QString& path,
                  const QString& text, std::vector<Finding>& out) {
    if (button.underMouse()) return;
    const QRect full = textArea(&button, &top);
    const QRect area = full & shown;
    // As at rest: a button scrolled almost out of sight is measured once its text shows.
    const int rows = std::min(QFontMetrics(button.font()).height(), full.height());
    if (area.width() < 4 || area.height() < 4 || area.height() * 10 < rows * 6) return;
    button.setAttribute(Qt::WA_UnderMouse, true);
    const QImage hovered = top.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    button.setAttribute(Qt::WA_UnderMouse, false);
    const QRgb textColor = button.palette().color(button.foregroundRole()).rgb();
    QRgb background = 0;
    QRgb ink = 0;
    const double ratio = areaContrast(hovered, hovered.rect(), textColor, &background, &ink);
    addContrast(out, QStringLiteral("contrast"),
                path + (button.isChecked() ? QStringLiteral(" (chosen, hovered)")
                                           : QStringLiteral(" (hovered)")),
                ratio, neededFor(button.font(), &button), ink, background, text);
}

// How many pixels of two pictures of one place differ by 3:1 at least.
int pixelsChangedAtThreeToOne(const QImage& before, const QImage& after) {
    const QImage a = before.convertToFormat(QImage::Format_RGB32);
    const QImage b = after.convertToFormat(QImage::Format_RGB32);
    int changed = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            if (rowA[x] == rowB[x]) continue;
            if (ratioOf(luminance(rowA[x]), luminance(rowB[x])) + 1e-9 >= 3.0) ++changed;
        }
    }
    return changed;
}

// A button given the keyboard's focus (as Tab gives it) shows it, and shows it once. Seen: what
// the window shows of the button and the few pixels around it (where the window's ring lies)
// changes by 3:1 at least over as many pixels as a line along half its edges; a focus border in
// a colour close to what lies behind it, or none at all, leaves a person not knowing where Tab
// went. Once: one ring around it (a ring of a page themed on its own beside the window's made
// two), and no focus frame of its own inside the ring. Only where the window takes the focus
// (the active window); the focus goes back after.
void checkFocusMark(QAbstractButton& button, QWidget& top, const QString& path,
                    std::vector<Finding>& out) {
    if (button.hasFocus() || !(button.focusPolicy() & Qt::TabFocus) || !top.isActiveWindow()) {
        return;
    }
    // A dialog's push button that takes the focus becomes its default button too: that is
    // drawn as the default before the focus comes, so only what the focus itself adds counts.
    auto* push = qobject_cast<QPushButton*>(&button);
    const bool becomesDefault = push != nullptr && push->autoDefault() && !push->isDefault() &&
                                qobject_cast<const QDialog*>(push->window()) != nullptr;
    QPushButton* mainDefault = nullptr;
    if (becomesDefault) {
        for (QPushButton* b : push->window()->findChildren<QPushButton*>()) {
            if (b->isDefault()) mainDefault = b;
        }
        push->setDefault(true);
    }
    const QImage ownBefore = button.grab().toImage();
    constexpr int kAround = widgets::FocusRing::kOutset + widgets::FocusRing::kWidth;
    const QRect around = QRect(button.mapTo(&top, QPoint(0, 0)), button.size())
                             .adjusted(-kAround, -kAround, kAround, kAround) &
                         top.rect();
    const QImage shownBefore = top.grab(around).toImage();
    QWidget* previous = QApplication::focusWidget();
    button.setFocus(Qt::TabFocusReason);
    if (button.hasFocus()) {
        const QImage ownAfter = button.grab().toImage();
        const int changed = pixelsChangedAtThreeToOne(shownBefore, top.grab(around).toImage());
        const int needed = button.width() + button.height();
        if (changed < needed) {
            out.push_back({QStringLiteral("focus unseen"), path,
                           QStringLiteral("%1 px change by 3:1 as it takes the focus, needs %2")
                               .arg(changed)
                               .arg(needed)});
        }
        int rings = 0;
        for (const widgets::FocusRing* ring : top.findChildren<const widgets::FocusRing*>()) {
            if (ring->target() == &button && ring->isVisible()) ++rings;
        }
        if (rings > 1) {
            out.push_back({QStringLiteral("focus twice"), path,
                           QStringLiteral("%1 focus rings lie around it").arg(rings)});
        } else if (rings == 1 && ownAfter != ownBefore) {
            out.push_back({QStringLiteral("focus twice"), path,
                           QStringLiteral("the window's ring lies around it and it draws a "
                                          "focus mark of its own")});
        }
    }
    if (previous != nullptr) {
        previous->setFocus(Qt::MouseFocusReason);
    } else {
        button.clearFocus();
    }
    if (becomesDefault) {
        push->setDefault(false);
        if (mainDefault != nullptr) mainDefault->setDefault(true);
    }
}

// The window a popup or dialog opened over: through the menus and dialogs it opened from, the
// application's window beneath them.
const QWidget* hostWindow(const QWidget& top) {
    const QWidget* host = top.parentWidget() != nullptr ? top.parentWidget()->window() : nullptr;
    while (host != nullptr &&
           (host->windowType() == Qt::Popup || qobject_cast<const QDialog*>(host) != nullptr) &&
           host->parentWidget() != nullptr) {
        host = host->parentWidget()->window();
    }
    return host == &top ? nullptr : host;
}

// A menu or a drop-down's list (a popup window), or a sheet or dialog that fits its window, lies
// inside the window it opened over: on a desktop, what lies past the window's edge stands over
// other programs or off the screen, away from what opened it.
void checkWithinWindow(const QWidget& top, std::vector<Finding>& out) {
    if (!top.isWindow()) return;
    const bool popup = top.windowType() == Qt::Popup;
    const bool dialog = qobject_cast<const QDialog*>(&top) != nullptr;
    if (!popup && !dialog) return;
    const QWidget* host = hostWindow(top);
    if (host == nullptr || !host->isVisible()) return;
    const QRect room = host->geometry();
    const QRect own = top.geometry();
    // What is wider or taller than its window (a small window of a test) cannot lie inside it
    // that way.
    const bool across = own.width() <= room.width();
    const bool down = own.height() <= room.height();
    if (dialog && !popup && (!across || !down)) return;
    const struct {
        const char* edge;
        int past;
        bool fits;
    } edges[] = {{"right", own.right() - room.right(), across},
                 {"bottom", own.bottom() - room.bottom(), down},
                 {"left", room.left() - own.left(), across},
                 {"top", room.top() - own.top(), down}};
    for (const auto& e : edges) {
        if (e.past <= kSlack || !e.fits) continue;
        out.push_back({QStringLiteral("past edge"), widgetPath(&top, &top),
                       QStringLiteral("%1 px past the %2 edge of its window %3 (at %4, %5; the "
                                      "window at %6, %7, %8)")
                           .arg(e.past)
                           .arg(QLatin1String(e.edge),
                                host->objectName().isEmpty()
                                    ? QString::fromLatin1(host->metaObject()->className())
                                    : host->objectName())
                           .arg(own.x())
                           .arg(own.y())
                           .arg(room.x())
                           .arg(room.y())
                           .arg(sizeText(room.width(), room.height()))});
    }
}

}  // namespace

// In a high-contrast look a sheet or dialog (a dialog window over a page) shows where it ends:
// its outermost pixels at the
// middle of its top, left and right edges stand out from the page behind it at 3:1 (the page's
// colour is the look's background; the bottom edge of a sheet rests on the window's own).
void checkSheetEdge(const QWidget& top, const QImage& image, std::vector<Finding>& out) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    if (!look.highContrast || !top.isWindow() || top.parentWidget() == nullptr ||
        qobject_cast<const QDialog*>(&top) == nullptr || image.width() < 16 ||
        image.height() < 16) {
        return;
    }
    // A dialog that covers its whole window has no page around it.
    const QWidget* under = top.parentWidget()->window();
    if (top.width() >= under->width() && top.height() >= under->height()) return;
    const QRgb page = widgets::toQColor(look.background).rgb();
    // The most standing-out pixel of the first three rows or columns inward from the edge.
    const auto edgeRatio = [&](QPoint start, QPoint inward) {
        double best = 1.0;
        for (int i = 0; i < 3; ++i) {
            const QPoint p = start + inward * i;
            if (!image.rect().contains(p)) continue;
            best = std::max(best, ratioOf(luminance(image.pixel(p)), luminance(page)));
        }
        return best;
    };
    const int w = image.width();
    const int h = image.height();
    const struct {
        const char* name;
        QPoint start;
        QPoint inward;
    } edges[] = {{"top", {w / 2, 0}, {0, 1}},
                 {"left", {0, h / 2}, {1, 0}},
                 {"right", {w - 1, h / 2}, {-1, 0}}};
    for (const auto& edge : edges) {
        const double ratio = edgeRatio(edge.start, edge.inward);
        if (ratio + 1e-9 < 3.0) {
            out.push_back({QStringLiteral("sheet edge"), widgetPath(&top, &top),
                           QStringLiteral("its %1 edge stands out %2:1 from the page %3, needs 3:1")
                               .arg(QLatin1String(edge.name))
                               .arg(ratio, 0, 'f', 2)
                               .arg(QColor(page).name())});
            return;
        }
    }
}

std::vector<Finding> checkWindow(QWidget& top, const QImage& grab) {
    std::vector<Finding> out;
    const QImage image = grab.convertToFormat(QImage::Format_RGB32);
    // The controls as they show (disabled ones too: they are drawn), for the overlap check
    // after the walk.
    std::vector<std::pair<const QWidget*, QRect>> controls;
    // The labels' text as it shows, and what else draws over a label's text (controls, lists and
    // other labels), for the text overlap check after the walk.
    std::vector<std::pair<const QWidget*, QRect>> labelTexts;
    std::vector<std::pair<const QWidget*, QRect>> drawn;
    // What widgets paint of their own (a chart's markers and their names), as it shows.
    struct Mark {
        const QWidget* source;
        QRect area;
        QString name;
        bool ground;
        bool bareText;
    };
    std::vector<Mark> marks;
    QSet<const QWidget*> clipped;
    for (QWidget* w : top.findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != &top) continue;
        bool scrolled = false;
        const QWidget* clippedBy = nullptr;
        const QRect shown = shownRect(w, &top, &scrolled, &clippedBy);
        if (shown.isEmpty()) continue;
        const QString path = widgetPath(w, &top);
        const QString text = shownText(w).trimmed();
        const bool enabled = w->isEnabled();

        // A piece that shows only in part, cut by a parent that does not scroll (a text says
        // so below, as a cut text); once for the outermost piece that is cut.
        if (clippedBy != nullptr && !scrolled && text.isEmpty() && !isInnerPart(w) &&
            (shown.width() + kSlack < w->width() || shown.height() + kSlack < w->height()) &&
            !clipped.contains(w->parentWidget())) {
            clipped.insert(w);
            out.push_back(
                {QStringLiteral("clipped"), path,
                 QStringLiteral("cut off by %1: shows %2 of %3")
                     .arg(widgetPath(clippedBy, &top), sizeText(shown.width(), shown.height()),
                          sizeText(w->width(), w->height()))});
        }

        if (!text.isEmpty() && !isInnerPart(w)) {
            checkFits(w, text, out, path);
            if (clippedBy != nullptr && !scrolled) {
                out.push_back(
                    {QStringLiteral("text cut"), path,
                     QStringLiteral("cut off by %1: shows %2 of %3")
                         .arg(widgetPath(clippedBy, &top), sizeText(shown.width(), shown.height()),
                              sizeText(w->width(), w->height()))});
            }
            const QStringList missing = missingGlyphs(text, w->font());
            if (!missing.isEmpty()) {
                out.push_back({QStringLiteral("missing glyph"), path,
                               QStringLiteral("%1 in \"%2\" (font %3)")
                                   .arg(missing.join(QLatin1Char(' ')), quoted(text),
                                        QFontInfo(w->font()).family())});
            }
            if (enabled && !isInnerPart(w)) {
                if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                    checkHovered(*button, top, shown, path, text, out);
                }
            }
            if (enabled) {
                const QRect full = textArea(w, &top);
                const QRect area = full & shown;
                // Text scrolled almost out of sight is measured once it shows: a sliver of a
                // field's edge says nothing of its text.
                const int rows = std::min(QFontMetrics(w->font()).height(), full.height());
                if (area.width() >= 4 && area.height() >= 4 && area.height() * 10 >= rows * 6) {
                    const QRgb textColor = w->palette().color(w->foregroundRole()).rgb();
                    const auto [background, ink] = backgroundAndInk(image, area, textColor);
                    const double ratio = ratioOf(luminance(ink), luminance(background));
                    const QFontInfo info(w->font());
                    const double points = info.pixelSize() * 72.0 / std::max(1, w->logicalDpiY());
                    const bool large =
                        points >= 18.0 || (points >= 14.0 && info.weight() >= QFont::Bold);
                    const double needed = large ? 3.0 : 4.5;
                    if (ratio + 1e-9 < needed) {
                        out.push_back({QStringLiteral("contrast"), path,
                                       QStringLiteral("%1:1 < %2:1, text %3 on %4 for \"%5\"")
                                           .arg(ratio, 0, 'f', 2)
                                           .arg(needed, 0, 'f', 1)
                                           .arg(QColor(ink).name(), QColor(background).name(),
                                                quoted(text))});
                    }
                }
            }
        }

        if (const auto* view = qobject_cast<const QAbstractItemView*>(w)) {
            checkItemView(view, &top, image, path, out);
        }
        if (const auto* painter = dynamic_cast<const widgets::PaintedTextSource*>(w)) {
            checkPaintedTexts(*painter, w, &top, shown, image, path, out);
        }
        if (const auto* source = dynamic_cast<const widgets::PaintedMarkSource*>(w)) {
            for (const widgets::PaintedMark& mark : source->paintedMarks()) {
                const QRect area =
                    QRect(w->mapTo(&top, mark.area.topLeft()), mark.area.size()) & shown;
                if (!area.isEmpty()) {
                    marks.push_back({w, area, mark.name, mark.ground, mark.bareText});
                }
            }
        }
        if (enabled && !isInnerPart(w)) {
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                checkIcon(button, &top, image, shown, path, out);
                checkRounding(button, path, out);
                if (shown == QRect(w->mapTo(&top, QPoint(0, 0)), w->size())) {
                    checkFocusMark(*button, top, path, out);
                }
            }
            if (const auto* slider = qobject_cast<const QSlider*>(w)) {
                checkSlider(*slider, &top, image, shown, path, out);
            }
            checkFieldText(w, &top, path, out);
        }

        if (isControl(w)) controls.emplace_back(w, shown);
        if (!isInnerPart(w)) {
            if (qobject_cast<const QLabel*>(w) != nullptr && !text.isEmpty()) {
                const QRect area = textArea(w, &top) & shown;
                if (!area.isEmpty()) {
                    labelTexts.emplace_back(w, area);
                    drawn.emplace_back(w, area);
                }
            } else if (isControl(w) || qobject_cast<const QAbstractItemView*>(w) != nullptr) {
                drawn.emplace_back(w, shown);
            }
        }
        if (enabled && isControl(w)) {
            if (w->width() < kMinControlSide || w->height() < kMinControlSide) {
                out.push_back(
                    {QStringLiteral("small control"), path,
                     QStringLiteral("%1 < 24×24").arg(sizeText(w->width(), w->height()))});
            }
            const QPoint centre = w->mapTo(&top, w->rect().center());
            if (shown.contains(centre)) {
                QWidget* hit = top.childAt(centre);
                if (hit != w && (hit == nullptr || !w->isAncestorOf(hit))) {
                    out.push_back(
                        {QStringLiteral("covered"), path,
                         QStringLiteral("a click at its centre (%1, %2) reaches %3")
                             .arg(centre.x())
                             .arg(centre.y())
                             .arg(hit ? widgetPath(hit, &top) : QStringLiteral("the window"))});
                }
            }
        }
    }
    if (const auto* menu = qobject_cast<const QMenu*>(&top)) checkMenu(*menu, image, out);
    checkHeadings(&top, out);
    checkSheetEdge(top, image, out);
    checkWithinWindow(top, out);
    // Two controls that lie partly on each other: the click at each centre may still reach its
    // own control, but the edge of one hides the other or takes its clicks.
    for (size_t i = 0; i < controls.size(); ++i) {
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const auto& [a, ra] = controls[i];
            const auto& [b, rb] = controls[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            // What scrolls can be scrolled out from under what does not (a control's centre
            // under another is a "covered" finding all the same).
            if (scrollingViewport(a) != scrollingViewport(b)) continue;
            const QRect both = ra & rb;
            if (both.width() <= kSlack || both.height() <= kSlack) continue;
            out.push_back({QStringLiteral("overlap"), widgetPath(a, &top),
                           QStringLiteral("%1 of it lies under or over %2")
                               .arg(sizeText(both.width(), both.height()), widgetPath(b, &top))});
        }
    }
    // A label's text that another label, a control or a list lies on: the layout gave them
    // less room than they need and one is drawn over the other.
    QHash<const QWidget*, size_t> labelOrder;
    for (size_t i = 0; i < labelTexts.size(); ++i) labelOrder.insert(labelTexts[i].first, i);
    for (size_t i = 0; i < labelTexts.size(); ++i) {
        const auto& [label, area] = labelTexts[i];
        for (const auto& [other, rect] : drawn) {
            if (other == label || other->isAncestorOf(label) || label->isAncestorOf(other)) {
                continue;
            }
            // Each pair of labels once, named by the one met first.
            if (const auto it = labelOrder.constFind(other); it != labelOrder.cend() && *it < i) {
                continue;
            }
            if (scrollingViewport(label) != scrollingViewport(other)) continue;
            const QRect both = area & rect;
            if (both.width() <= kSlack || both.height() <= kSlack) continue;
            out.push_back({QStringLiteral("text overlap"), widgetPath(label, &top),
                           QStringLiteral("%1 of its text at (%2, %3) lies under or over %4")
                               .arg(sizeText(both.width(), both.height()))
                               .arg(both.x())
                               .arg(both.y())
                               .arg(widgetPath(other, &top))});
        }
    }
    // A mark a widget paints (a marker's picture, its name, a time) that another of its marks,
    // a label, a control or a list lies on: drawn over each other, neither reads.
    for (size_t i = 0; i < marks.size(); ++i) {
        const Mark& mark = marks[i];
        const QString path = widgetPath(mark.source, &top) + QStringLiteral(" (%1)").arg(mark.name);
        const auto report = [&](const QRect& both, const QString& other) {
            out.push_back({QStringLiteral("text overlap"), path,
                           QStringLiteral("%1 of it at (%2, %3) lies under or over %4")
                               .arg(sizeText(both.width(), both.height()))
                               .arg(both.x())
                               .arg(both.y())
                               .arg(other)});
        };
        for (size_t j = i + 1; j < marks.size(); ++j) {
            const Mark& another = marks[j];
            if (another.source != mark.source &&
                scrollingViewport(another.source) != scrollingViewport(mark.source)) {
                continue;
            }
            // Marks are drawn over the ground; only a bare text on it does not read.
            if (mark.ground || another.ground) {
                const Mark& over = mark.ground ? another : mark;
                if (over.ground || !over.bareText) continue;
            }
            const QRect both = mark.area & another.area;
            if (both.width() <= kSlack || both.height() <= kSlack) continue;
            report(both,
                   widgetPath(another.source, &top) + QStringLiteral(" (%1)").arg(another.name));
        }
        if (mark.ground) continue;
        for (const auto& [other, rect] : drawn) {
            if (other == mark.source || other->isAncestorOf(mark.source) ||
                mark.source->isAncestorOf(other) ||
                scrollingViewport(other) != scrollingViewport(mark.source)) {
                continue;
            }
            const QRect both = mark.area & rect;
            if (both.width() <= kSlack || both.height() <= kSlack) continue;
            report(both, widgetPath(other, &top));
        }
    }
    return out;
}

}  // namespace tambrel::shell::audit
