#include "shell/ui/not_found_page.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "shell/ui/look.h"
#include "shell/ui/navigation.h"

namespace tambrel::shell::ui {

NotFoundPage::NotFoundPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("notFoundPage"));
    setSurfaceRole(this, SurfaceRole::Background);
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* text = new QLabel(QStringLiteral("Card not found."), this);
    text->setObjectName(QStringLiteral("notFoundText"));
    text->setAlignment(Qt::AlignCenter);
    setTextRole(text, TextColorRole::Secondary);
    setTextStyle(text, TextRole::BodyMedium, 14, -1, 1.5);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* back = new QPushButton(QStringLiteral("Return to deck"), this);
    back->setObjectName(QStringLiteral("returnToDeck"));
    setButtonRole(back, ButtonRole::Text);
    setTextRole(back, TextColorRole::Accent);
    setTextStyle(back, TextRole::LabelLarge);
    connect(back, &QPushButton::clicked, this, [this] { goHome(this); });
    column->addWidget(back, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

}  // namespace tambrel::shell::ui
