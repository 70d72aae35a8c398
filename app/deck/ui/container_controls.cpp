/*
 * Draws a container's header row and the grip it is dragged by. ContainerHeader places its
 * children by hand instead of through a layout: a look or selection change runs restyle, which
 * sets fonts and colours and then calls layoutParts, and a resize runs layoutParts alone.
 * paintEvent draws the rules from the positions that layoutParts left behind, so the two must
 * agree on how the width is divided. The menu is built afresh at each opening.
 */
#include "deck/ui/container_controls.h"

#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <utility>

#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

constexpr int kLeftInset = 16;
constexpr int kRightInset = 8;
constexpr int kIconSize = 14;
constexpr int kIconGap = 6;
constexpr int kRuleGap = 8;
constexpr int kMenuButton = 28;

int ruleWidth() { return widgets::currentThemeLook().highContrast ? 2 : 1; }

}  // namespace

double containerTitleMaxWidth(double partWidth) {
    // The icon, its gap and the rule's gap take 14 + 6 + 8 = 28: a part 128 wide allows 70, and
    // one of 28 or less allows 0.
    return std::max(0.0, 0.7 * (partWidth - (kIconSize + kIconGap + kRuleGap)));
}

// def is moved into m_def, the first member initialised, so the later initialisers and the body
// read m_def. A given trailing widget becomes a child of the header, which then owns it.
ContainerHeader::ContainerHeader(ContainerHeaderDef def, QWidget* trailing, QWidget* parent)
    : QWidget(parent),
      m_def(std::move(def)),
      m_icon(new QLabel(m_def.icon, this)),
      m_title(new QLabel(this)),
      m_trailing(trailing),
      m_menuButton(new QToolButton(this)) {
    setFixedHeight(kHeight);
    if (m_trailing != nullptr) m_trailing->setParent(this);
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_icon->setAlignment(Qt::AlignCenter);
    m_menuButton->setFixedSize(kMenuButton, kMenuButton);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setText(QStringLiteral("⋯"));
    m_menuButton->setToolTip(tr("Actions for %1").arg(m_def.title));
    connect(m_menuButton, &QToolButton::clicked, this, &ContainerHeader::openMenu);
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            &ContainerHeader::restyle);
    restyle();
}

void ContainerHeader::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    restyle();
}

void ContainerHeader::restyle() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const QColor text = widgets::toQColor(m_selected ? look.textPrimary : look.textSecondary);
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, text);
    m_title->setPalette(palette);
    m_icon->setPalette(palette);
    QFont font = m_title->font();
    font.setPixelSize(12);
    font.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    // The font goes in before layoutParts, which measures with it: a DemiBold title can need
    // shortening where a normal one fits.
    m_title->setFont(font);
    layoutParts();
    update();
}

void ContainerHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

void ContainerHeader::layoutParts() {
    const int trailingWidth = m_trailing != nullptr ? m_trailing->sizeHint().width() : 0;
    // The trailing view starts halfway through the width it leaves free. At 400 wide with 100 of
    // trailing view, free is 300, the view sits at 150 to 250, and the title may take 0.7 * (134 -
    // 28), cut to 74.
    const int free = std::max(0, width() - trailingWidth);
    const int leftPart = std::max(0, free / 2 - kLeftInset);
    m_icon->move(kLeftInset, (kHeight - kIconSize) / 2);
    const int maxTitle = static_cast<int>(containerTitleMaxWidth(leftPart));
    const QFontMetrics metrics(m_title->font());
    // Shortened from the full title in m_def, not from the label's text, so a header that grows
    // again gets its letters back.
    m_title->setText(metrics.elidedText(m_def.title, Qt::ElideRight, maxTitle));
    m_title->setGeometry(kLeftInset + kIconSize + kIconGap, 0, maxTitle, kHeight);
    if (m_trailing != nullptr) {
        m_trailing->setGeometry(free / 2, 0, trailingWidth, kHeight);
    }
    m_menuButton->move(width() - kRightInset - kMenuButton, 0);
}

void ContainerHeader::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainter painter(this);
    if (m_selected) {
        QColor tint = widgets::toQColor(look.accent);
        tint.setAlphaF(0.08F);
        painter.fillRect(rect(), tint);
    }
    const QColor border = widgets::toQColor(look.border);
    const int rule = ruleWidth();
    painter.fillRect(QRect(0, height() - rule, width(), rule), border);
    // The two rules: after the title, and before the menu button.
    const int titleEnd = m_title->x() + m_title->fontMetrics().horizontalAdvance(m_title->text());
    const int trailingWidth = m_trailing != nullptr ? m_trailing->width() : 0;
    const int free = std::max(0, width() - trailingWidth);
    const int y = height() / 2;
    const int leftEnd = free / 2;
    // A rule is drawn only when some width is left for it. With the title ending at 96 and the
    // trailing view starting at 150, the left rule covers 104 to 150.
    if (leftEnd > titleEnd + kRuleGap) {
        painter.fillRect(QRect(titleEnd + kRuleGap, y, leftEnd - titleEnd - kRuleGap, rule),
                         border);
    }
    const int rightStart = free / 2 + trailingWidth;
    const int rightEnd = m_menuButton->x() - kRuleGap;
    if (rightEnd > rightStart)
        painter.fillRect(QRect(rightStart, y, rightEnd - rightStart, rule), border);
}

void ContainerHeader::openMenu() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The entries are asked for at this moment, so they can differ between openings; without a
    // provider the menu has none.
    const QStringList entries = m_def.menuEntries ? m_def.menuEntries() : QStringList();
    for (const QString& entry : entries) {
        // entry is captured by value because popup() returns at once and the list is gone before a
        // choice is made.
        menu->addAction(entry, this, [this, entry] {
            if (m_def.onChosen) m_def.onChosen(entry);
        });
    }
    menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
}

ContainerDragHandle::ContainerDragHandle(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSize);
    setCursor(Qt::OpenHandCursor);
    setToolTip(tr("Drag to move, swap or park"));
    // The tooltip is for the pointer; the handle itself says nothing to assistive technology.
    setAccessibleName(QString());
}

void ContainerDragHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(widgets::toQColor(widgets::currentThemeLook().textTertiary));
    // Six dots, two rows of three: the grip turned a quarter, 16 across.
    const QPointF c = QRectF(rect()).center();
    for (int col = -1; col <= 1; ++col) {
        for (int row = 0; row < 2; ++row) {
            painter.drawEllipse(QPointF(c.x() + col * 5.0, c.y() + (row == 0 ? -2.5 : 2.5)), 1.5,
                                1.5);
        }
    }
}

}  // namespace tambrel::deck::ui
