/*
 * Builds several small widgets: numbered word cells in a grid, marks and chips for import sources,
 * and a round back button. Each sets itself up in its constructor; the chip, the mark and the
 * button then draw themselves in paintEvent, the first two reading the current look on each paint.
 * A chip holds a mark, which keeps its own copy of the source. Clicking a chip only shows its
 * tooltip, whereas a click on the button navigates.
 */
#include "widgets/small_pieces.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolTip>
#include <utility>

#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::widgets {

namespace {

// `opacity` runs from 0 to 1 and replaces whatever alpha the colour brought.
QColor alpha(shell::Argb color, double opacity) {
    QColor c = toQColor(color);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

}  // namespace

// ---- PhraseWordGrid ---------------------------------------------------------------------------

PhraseWordGrid::PhraseWordGrid(const std::vector<std::string>& words, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("phraseWordGrid"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    for (size_t i = 0; i < words.size(); ++i) {
        auto* cell = new QLabel(cellText(static_cast<int>(i), words[i]), this);
        cell->setFixedHeight(44);
        cell->setContentsMargins(12, 0, 12, 0);
        cell->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setSurfaceRole(cell, SurfaceRole::Card);
        setTextRole(cell, TextColorRole::Primary);
        // Fills row by row: i = 2, the third word, lands in row 1, column 0. An odd count leaves
        // the last right-hand place empty.
        grid->addWidget(cell, static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    // Vertically Fixed holds the grid at its layout's height, so spare space in a parent does not
    // stretch the cells apart.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString PhraseWordGrid::cellText(int index, const std::string& word) {
    return QString::number(index + 1) + QStringLiteral(".  ") + QString::fromStdString(word);
}

// ---- Import sources ---------------------------------------------------------------------------

const std::vector<ImportSource>& importSources() {
    // The other applications' own marks are theirs: every source shows an icon here.
    static const std::vector<ImportSource> sources = {
        {"tambrel", QStringLiteral("Tambrel"), std::nullopt},
        {"simplyplural", QStringLiteral("SimplyPlural"), std::nullopt},
        {"ampersand", QStringLiteral("Ampersand"), std::nullopt},
        {"pluralkit", QStringLiteral("PluralKit"), std::nullopt},
        {"tupperbox", QStringLiteral("Tupperbox"), std::nullopt},
        {"octocon", QStringLiteral("Octocon"), std::nullopt},
        {"pluralstar", QStringLiteral("PluralStar"), std::nullopt},
        {"pluralspace", QStringLiteral("PluralSpace"), std::nullopt},
        {"ferrywick", QStringLiteral("Ferrywick"), IconKind::Swap},
        {"gathermere", QStringLiteral("Gathermere"), IconKind::Globe},
    };
    // The table is built on the first call and lives until the program ends, so callers may keep
    // the reference. The tests read entries 8 and 9 by index, so a new source placed before them
    // shifts both.
    return sources;
}

ImportSourceAvatar::ImportSourceAvatar(ImportSource source, int size, QWidget* parent)
    : QWidget(parent), m_source(std::move(source)), m_size(size) {
    setFixedSize(size, size);
}

void ImportSourceAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Truncated to whole pixels: a size of 18 gives 16, and the draw offset (18 - 16) / 2 leaves 1
    // pixel on each side.
    const int iconSize = static_cast<int>(0.9 * m_size);
    const QPixmap pixmap =
        iconPixmap(m_source.icon.value_or(IconKind::Style),
                   toQColor(currentThemeLook().textSecondary), iconSize, devicePixelRatioF());
    painter.drawPixmap((m_size - iconSize) / 2, (m_size - iconSize) / 2, pixmap);
}

ImportSourceChip::ImportSourceChip(const ImportSource& source, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("importSourceChip:") + QString::fromStdString(source.key));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(6);
    row->addWidget(new ImportSourceAvatar(source, 18, this));
    auto* name = new QLabel(source.name, this);
    setTextStyle(name, shell::TextRole::LabelMedium, 12, 600);
    row->addWidget(name);
    setToolTip(
        tr("To look at a %1 export, open it with Open file or Open URL below.").arg(source.name));
    setAccessibleName(source.name);
    // Reads the tooltip back, so it has to follow setToolTip.
    setAccessibleDescription(toolTip());
}

void ImportSourceChip::mousePressEvent(QMouseEvent* event) {
    // Taken, so that the release comes here rather than to the page beneath.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ImportSourceChip::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the chip shows nothing, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        QToolTip::showText(mapToGlobal(QPoint(width() / 2, height())), toolTip(), this);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ImportSourceChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& look = currentThemeLook();
    painter.setBrush(alpha(look.surfaceHigh, 0.55));
    painter.setPen(QPen(toQColor(look.border), 1));
    // The half-pixel inset keeps the whole 1-pixel outline inside the widget, where its outer half
    // would otherwise be clipped. Qt limits a corner radius to half the side, so a chip less than
    // 40 high gets fully round ends.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
}

// ---- RoundBackButton --------------------------------------------------------------------------

RoundBackButton::RoundBackButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("roundBackButton"));
    setToolTip(tr("Back"));
    setAccessibleName(tr("Back"));
    setFixedSize(sizeHint());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, [this] { navigateBackOrHome(this); });
}

// 36 is the diameter of the circle that paintEvent draws with radius 18; the other 16 leave 8
// pixels on each side of it.
QSize RoundBackButton::sizeHint() const { return {36 + 16, 36 + 16}; }

bool RoundBackButton::event(QEvent* event) {
    const bool handled = QToolButton::event(event);
    // A style sheet's least size, applied when the button is polished, replaces the fixed
    // size; the circle's box is set again after it.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) {
        setFixedSize(sizeHint());
    }
    return handled;
}

void RoundBackButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 138));
    const QPointF centre = QRectF(rect()).center();
    painter.drawEllipse(centre, 18, 18);
    const QPixmap arrow = iconPixmap(IconKind::Back, Qt::white, 18, devicePixelRatioF());
    // Half of the arrow's 18 pixels is taken off both coordinates, to centre it on the circle.
    painter.drawPixmap(QPointF(centre.x() - 9, centre.y() - 9), arrow);
}

}  // namespace tambrel::widgets
