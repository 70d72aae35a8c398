/*
 * Stacks a title, two paragraphs and a button in one column. Equal stretches at the top and bottom
 * keep the block vertically centred, and the button's click is the page's only behaviour.
 */
#include "shell/ui/early_build_page.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "shell/router.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::shell::ui {

EarlyBuildPage::EarlyBuildPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("earlyBuildPage"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->addStretch(1);

    auto* title = new QLabel(tr("This is an early build of Tambrel"), this);
    title->setObjectName(QStringLiteral("earlyBuildTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    widgets::setTextStyle(title, TextRole::TitleLarge);
    column->addWidget(title);
    column->addSpacing(16);

    auto* can = new QLabel(
        tr("It keeps its settings, its look and this device's identity, creates systems and "
           "stores them safely on this device; their custom fields are in the settings."),
        this);
    can->setObjectName(QStringLiteral("earlyBuildCan"));
    auto* cannot = new QLabel(
        tr("The deck, members, fronts, journals and sync with other devices are not in this "
           "build yet."),
        this);
    cannot->setObjectName(QStringLiteral("earlyBuildCannot"));
    // Both paragraphs share one look and are added in array order, each followed by a gap of 8.
    // With the 16 added after the loop, the button sits 24 below the second paragraph.
    for (QLabel* text : {can, cannot}) {
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        widgets::setTextRole(text, widgets::TextColorRole::Secondary);
        widgets::setTextStyle(text, TextRole::BodyMedium, 14, -1, 1.5);
        column->addWidget(text);
        column->addSpacing(8);
    }
    column->addSpacing(16);
    m_settings = new QPushButton(tr("Settings"), this);
    m_settings->setObjectName(QStringLiteral("earlyBuildSettings"));
    widgets::setButtonRole(m_settings, widgets::ButtonRole::Outlined);
    // The router is looked up at the click, not in the constructor, where the page may not be
    // inside a routed view yet. Without a router the click does nothing.
    connect(m_settings, &QPushButton::clicked, this, [this] {
        if (Router* router = widgets::routerOf(this)) router->push("/settings");
    });
    column->addWidget(m_settings, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

}  // namespace tambrel::shell::ui
