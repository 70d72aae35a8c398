/*
 * Lays out a scrolling settings page whose column is sized by hand to a capped width. The
 * constructor builds the top bar, the optional banner and the sections once; the banner's name is
 * filled in later, because the state container is looked up from the page's place in the widget
 * tree when it is shown. Showing, resizing and layout requests from the column all end in
 * layoutColumn, which is the one place that sets the column's size. Registry changes reach the
 * banner through a binding made on show and kept for later shows.
 */
#include "widgets/settings_page.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "shell/router.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::widgets {

namespace {

constexpr double kGoldenShare = 0.6180339887;

// Each way of having no name ends in nullopt: no container, no registry, no active address, no
// entry for that address, or an exception while reading. Callers need no error handling of their
// own.
std::optional<std::string> activeSystemName(const QWidget* page) {
    state::Container* container = tambrel::ui::containerOf(page);
    if (container == nullptr) return std::nullopt;
    try {
        const auto registry = container->read(systems::systemRegistryProvider);
        if (!registry || !registry->activeAddress()) return std::nullopt;
        if (const auto entry = registry->entryFor(*registry->activeAddress())) return entry->name;
    } catch (...) {
        // No registry: the banner says there is no active system.
    }
    return std::nullopt;
}

}  // namespace

int settingsPageWidth(int available) {
    // Examples: 599 stays 599; 800 gives a share of 494, raised to 600; 1100 gives 680; 1300 gives
    // 803, cut to 760. So the width stays at 600 from 600 up to about 970, then grows until it
    // reaches the cap.
    if (available < 600) return available;
    return std::clamp(static_cast<int>(std::lround(kGoldenShare * available)), 600, 760);
}

SettingsPage::SettingsPage(const QString& title, std::vector<QWidget*> sections,
                           bool showSystemBanner, QWidget* parent)
    : QWidget(parent), m_scroll(new QScrollArea(this)), m_column(new QWidget()) {
    setObjectName(QStringLiteral("settingsPage"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the column, which was created without a parent.
    m_scroll->setWidget(m_column);
    widgets::setSurfaceRole(m_column, widgets::SurfaceRole::Background);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* bar = new QWidget(m_column);
    bar->setObjectName(QStringLiteral("settingsTopBar"));
    bar->setFixedHeight(56);
    widgets::setSurfaceRole(bar, widgets::SurfaceRole::Background);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 16, 0);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("settingsBack"));
    m_back->setToolTip(tr("Back"));
    m_back->setIcon(
        widgets::lookIcon(widgets::IconKind::Back, &shell::ThemeLook::textSecondary, 20));
    m_back->setIconSize(QSize(20, 20));
    widgets::setButtonRole(m_back, widgets::ButtonRole::Icon);
    connect(m_back, &QToolButton::clicked, this, [this] { widgets::navigateBackOrHome(this); });
    m_title = new QLabel(title, bar);
    m_title->setObjectName(QStringLiteral("settingsTitle"));
    m_title->setAccessibleName(title);
    m_title->setAccessibleDescription(tr("heading"));
    widgets::setTextRole(m_title, widgets::TextColorRole::Accent);
    widgets::setTextStyle(m_title, shell::TextRole::TitleLarge, 16, -1, 3);
    barRow->addWidget(m_back);
    barRow->addWidget(m_title, 1);
    column->addWidget(bar);

    if (showSystemBanner) {
        auto* banner = new QFrame(m_column);
        banner->setObjectName(QStringLiteral("systemBanner"));
        widgets::setSurfaceRole(banner, widgets::SurfaceRole::Card);
        auto* row = new QHBoxLayout(banner);
        auto* layers = new QLabel(banner);
        layers->setPixmap(widgets::iconPixmap(widgets::IconKind::Layers,
                                              widgets::toQColor(widgets::currentThemeLook().accent),
                                              20, devicePixelRatioF()));
        auto* texts = new QVBoxLayout();
        // This text stands until the page is shown and the registry can be read.
        m_bannerName = new QLabel(tr("No active system"), banner);
        m_bannerName->setObjectName(QStringLiteral("systemBannerName"));
        widgets::setTextRole(m_bannerName, widgets::TextColorRole::Primary);
        widgets::setTextStyle(m_bannerName, shell::TextRole::TitleSmall);
        auto* line = new QLabel(tr(kSystemBannerLine), banner);
        line->setWordWrap(true);
        widgets::setTextRole(line, widgets::TextColorRole::Secondary);
        texts->addWidget(m_bannerName);
        texts->addWidget(line);
        m_change = new QPushButton(tr("Change"), banner);
        m_change->setObjectName(QStringLiteral("systemBannerChange"));
        widgets::setButtonRole(m_change, widgets::ButtonRole::Text);
        connect(m_change, &QPushButton::clicked, this, [this] {
            if (shell::Router* router = widgets::routerOf(this)) router->push("/settings/systems");
        });
        row->addWidget(layers);
        row->addLayout(texts, 1);
        row->addWidget(m_change);
        column->addWidget(banner);
    }
    // Adding a section to the layout makes it a child of the column, so the page owns the sections
    // from here on and deletes them with itself.
    for (QWidget* section : sections) column->addWidget(section);
    column->addSpacing(48);
    // Takes up any spare height, so the sections stay packed at the top.
    column->addStretch(1);
    // The column is sized by hand (the scroll area does not resize it): sections whose content
    // grows or shrinks after the page is shown ask for a new layout, and get a new height.
    m_column->installEventFilter(this);
}

bool SettingsPage::eventFilter(QObject* watched, QEvent* event) {
    // Requests made while the page is hidden are skipped, since showEvent lays the column out
    // anyway. The work waits for the next turn of the event loop, so the column handles this
    // request first and is not resized from inside it. With the page as the timer's context, the
    // call is dropped if the page is destroyed before then.
    if (watched == m_column && event->type() == QEvent::LayoutRequest && isVisible()) {
        QTimer::singleShot(0, this, [this] { layoutColumn(); });
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsPage::setActiveSystemName(std::optional<std::string> name) {
    // A page built without the banner has no label to fill, so the call does nothing.
    if (!m_bannerName) return;
    // An unnamed system reads as none: the card has no other name to give it.
    m_bannerName->setText(name && !name->empty() ? toQString(*name) : tr("No active system"));
}

void SettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The binding is made once and kept, so showing the page again does not add a second one. If
    // no container is found, the pointer stays null and the next show tries again; until then the
    // banner keeps its text.
    if (m_bannerName && m_bannerBinding == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) {
            // Follows every change of the registry: a switch, a rename, a removal.
            m_bannerBinding = new tambrel::ui::ProviderBinding(this, *container);
            m_bannerBinding->rebuildOn([this] { setActiveSystemName(activeSystemName(this)); },
                                       systems::registryVersionProvider);
        }
    }
    layoutColumn();
}

void SettingsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutColumn();
}

// The width is fixed before adjustSize so that the height is worked out for wrapped text at that
// width. The viewport is measured, not the page, so a scroll bar that takes up room is already
// left out. With 1100 available the column is 680 wide, and the centre alignment leaves 210 on
// each side.
void SettingsPage::layoutColumn() {
    const int available = m_scroll->viewport()->width();
    const int width = settingsPageWidth(available);
    m_column->setFixedWidth(width);
    m_column->adjustSize();
    m_column->setFixedWidth(width);
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
}

}  // namespace tambrel::widgets
