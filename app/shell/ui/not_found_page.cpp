/*
 * Shows a short message with a button under it that leads home. The page is given no router: the
 * click handler passes the page itself to widgets::goHome, so the target is looked up when the
 * button is pressed.
 */
#include "shell/ui/not_found_page.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::shell::ui {

NotFoundPage::NotFoundPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("notFoundPage"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* column = new QVBoxLayout(this);
    // This stretch and the equal one at the end share the spare height, which keeps the text and
    // button in the vertical middle.
    column->addStretch(1);
    auto* text = new QLabel(tr("Card not found."), this);
    text->setObjectName(QStringLiteral("notFoundText"));
    text->setAlignment(Qt::AlignCenter);
    widgets::setTextRole(text, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(text, TextRole::BodyMedium, 14, -1, 1.5);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* back = new QPushButton(tr("Return to deck"), this);
    back->setObjectName(QStringLiteral("returnToDeck"));
    widgets::setButtonRole(back, widgets::ButtonRole::Text);
    widgets::setTextRole(back, widgets::TextColorRole::Accent);
    widgets::setTextStyle(back, TextRole::LabelLarge);
    connect(back, &QPushButton::clicked, this, [this] { widgets::goHome(this); });
    column->addWidget(back, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

}  // namespace tambrel::shell::ui
