#include "widgets/card_size_stepper.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>

#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// A round icon button of the card size control: the mark in the accent colour while it can step,
// in the muted caption colour when it cannot (the faded accent read under 3:1 on light looks).
QToolButton* stepButton(IconKind kind, const QString& tip, std::function<void()> action,
                        QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(lookIcon(kind, &shell::ThemeLook::accent, &shell::ThemeLook::textTertiary, 18));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    setButtonRole(button, ButtonRole::Icon);
    // Big enough for a pointer to find, however small the glyph is.
    button->setMinimumSize(24, 24);
    QObject::connect(button, &QToolButton::clicked, parent,
                     [button, action = std::move(action)] {
                         if (button->isEnabled() && action) action();
                     });
    return button;
}

}  // namespace

CardSizeStepper::CardSizeStepper(CardSize size, const QString& smallerTip, const QString& largerTip,
                                 std::function<void()> smaller, std::function<void()> larger,
                                 QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_smaller = stepButton(IconKind::Remove, smallerTip, std::move(smaller), this);
    m_smaller->setObjectName(QStringLiteral("cardSizeSmaller"));
    m_larger = stepButton(IconKind::Add, largerTip, std::move(larger), this);
    m_larger->setObjectName(QStringLiteral("cardSizeLarger"));
    row->addWidget(m_smaller);
    row->addWidget(m_larger);
    setSize(size);
}

void CardSizeStepper::setSize(CardSize size) {
    m_smaller->setEnabled(size != CardSize::Chibi);
    m_larger->setEnabled(size != CardSize::Editor);
}

}  // namespace tambrel::widgets
