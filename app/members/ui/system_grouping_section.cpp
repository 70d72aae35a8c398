/*
 * Shows on a card whether one system belongs to an identity and offers a single button that either
 * removes it or opens the group sheet. The button's handler changes no widget itself; the card is
 * redrawn when one of the two bound version providers makes the binding call rebuild(). The
 * identity id stored by the last rebuild() decides what the next click does, so label and action
 * stay in step.
 */
#include "members/ui/system_grouping_section.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "keys/keys_providers.h"
#include "members/ui/system_grouping.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::members::ui {

SystemGroupingSection::SystemGroupingSection(state::Container& container,
                                             std::optional<willow::WillowAddress> address,
                                             QWidget* parent)
    : QFrame(parent), m_container(container), m_address(std::move(address)) {
    setObjectName(QStringLiteral("systemGroupingSection"));
    // Without an address the card stays an empty hidden frame: no child widgets, no click handler
    // and no binding. That keeps rebuild() and act(), which both dereference m_address, from being
    // called here.
    if (!m_address) {
        hide();
        return;
    }
    setFrameShape(QFrame::StyledPanel);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(24, 24);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = new QLabel(tr("System grouping"), this);
    widgets::setTextStyle(title, shell::TextRole::TitleSmall);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    texts->addWidget(title);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("systemGroupingStatus"));
    m_status->setWordWrap(true);
    widgets::setTextRole(m_status, widgets::TextColorRole::Secondary);
    texts->addWidget(m_status);
    row->addLayout(texts, 1);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("systemGroupingButton"));
    widgets::setButtonRole(m_button, widgets::ButtonRole::Outlined);
    connect(m_button, &QPushButton::clicked, this, [this] { act(); });
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    // Bound last, because rebuild() writes to the icon, the status label and the button, which
    // must all exist by its first call.
    auto* binding = new tambrel::ui::ProviderBinding(this, m_container);
    binding->rebuildOn([this] { rebuild(); }, keys::identityVersionProvider,
                       systems::registryVersionProvider);
}

void SystemGroupingSection::rebuild() {
    const auto identity = m_container.read(keys::identityRegistryProvider)->identityOf(*m_address);
    // An empty id stands for "not grouped"; act() tests exactly this.
    m_identityId = identity ? identity->id : std::string();
    // The colour is read anew on each rebuild, so the icon takes the theme current at that time.
    const QColor ink = QColor::fromRgba(widgets::currentThemeLook().textSecondary);
    m_icon->setPixmap(
        widgets::iconPixmap(identity ? widgets::IconKind::At : widgets::IconKind::People, ink, 24,
                            devicePixelRatioF()));
    if (identity) {
        m_status->setText(tr("Grouped under \"%1\".").arg(toQString(identity->label)));
        m_button->setText(tr("Ungroup"));
    } else {
        m_status->setText(tr("Not grouped, this system stands alone."));
        m_button->setText(tr("Choose group"));
    }
}

// Ungrouping happens at once, without a question. Choosing a group returns immediately while the
// sheet is still open, and the registry changes later, if at all.
void SystemGroupingSection::act() {
    if (!m_identityId.empty()) {
        m_container.read(keys::identityRegistryProvider)
            ->removeSystemFromIdentity(m_identityId, *m_address);
        return;
    }
    // Passes the top-level window rather than this card, so the dimmed layer covers the whole
    // window.
    runSystemGroupingChoice(window(), m_container, *m_address);
}

}  // namespace tambrel::members::ui
