#include "deck/ui/multi_panel_home.h"

#include <QtCore/QTimer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>

#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "history/history_providers.h"
#include "onboarding/screen_offers.h"
#include "widgets/icon_action_button.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

// A pinned panel: its deck, and the close button over the deck's top-right corner.
class PinnedPanel : public QWidget {
public:
    PinnedPanel(std::function<void()> onClose, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("pinnedPanel"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_close = new widgets::IconActionButton(MultiPanelHome::tr("Close panel"),
                                                widgets::IconKind::Close, std::move(onClose),
                                                std::nullopt, this);
        m_close->setObjectName(QStringLiteral("closePanel"));
        m_close->setIconSize(QSize(18, 18));
    }

    void setDeck(QWidget* deck) {
        layout()->addWidget(deck);
        m_close->raise();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        m_close->adjustSize();
        m_close->move(width() - m_close->width() - 4, 4);
        m_close->raise();
    }

private:
    widgets::IconActionButton* m_close;
};

}  // namespace

MultiPanelHome::MultiPanelHome(PanelBuilder builder, QWidget* parent)
    : QWidget(parent), m_builder(std::move(builder)) {
    setObjectName(QStringLiteral("multiPanelHome"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
}

MultiPanelHome::~MultiPanelHome() {
    // The panels read the containers: they go first.
    for (QWidget* panel : m_panels) delete panel;
    m_panels.clear();
    if (m_offerToken != 0) {
        // Withdrawn after the close rather than during it: whoever follows the offer reacts
        // outside the teardown of the home's tree.
        auto& offers = m_offeredTo->notifier(onboarding::quickCreateProvider);
        QTimer::singleShot(0, [offers = &offers, alive = offers.alive(), token = m_offerToken] {
            if (alive) offers->remove(token);
        });
    }
}

void MultiPanelHome::offerQuickCreate() {
    if (m_offerToken != 0) return;
    state::Container* container = tambrel::ui::containerOf(this);
    if (!container) return;
    m_offeredTo = container;
    m_offerToken = container->notifier(onboarding::quickCreateProvider)
                       .push(onboarding::deckQuickCreateKinds());
}

bool MultiPanelHome::wide() const { return width() > kPanelsMinWidth && !m_pinned.empty(); }

void MultiPanelHome::pinSystemPanel(const systems::SystemId& address) {
    for (const auto& pinned : m_pinned) {
        if (pinned == address) return;
    }
    m_pinned.push_back(address);
    rebuild();
}

void MultiPanelHome::closeSystemPanel(size_t index) {
    if (index >= m_pinned.size()) return;
    m_pinned.erase(m_pinned.begin() + static_cast<std::ptrdiff_t>(index));
    rebuild();
}

std::vector<QWidget*> MultiPanelHome::shownPanels() const { return m_decks; }

void MultiPanelHome::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_built) {
        // Reading it once installs the applier that carries undo and redo into the loaded
        // systems, so it is in place whenever the home is shown.
        if (state::Container* container = tambrel::ui::containerOf(this)) {
            (void)container->read(history::historyApplierBootstrapProvider);
        }
        rebuild();
        // After the first frame; a home gone by then offers nothing.
        QTimer::singleShot(0, this, [this] { offerQuickCreate(); });
    }
}

void MultiPanelHome::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_built && wide() != m_builtWide) rebuild();
}

void MultiPanelHome::rebuild() {
    state::Container* root = tambrel::ui::containerOf(this);
    if (!root) return;
    auto* row = static_cast<QHBoxLayout*>(layout());
    while (QLayoutItem* item = row->takeAt(0)) delete item;
    for (QWidget* panel : m_panels) delete panel;
    m_panels.clear();
    m_decks.clear();
    m_panelContainers.clear();

    m_built = true;
    m_builtWide = wide();
    QWidget* main = m_builder(0, this);
    row->addWidget(main, 1);
    m_panels.push_back(main);
    m_decks.push_back(main);
    if (!m_builtWide) return;

    for (size_t i = 0; i < m_pinned.size(); ++i) {
        auto* separator = new QFrame(this);
        separator->setFrameShape(QFrame::VLine);
        widgets::setSurfaceRole(separator, widgets::SurfaceRole::Divider);
        row->addWidget(separator);
        m_panels.push_back(separator);

        auto container = std::make_unique<state::Container>(
            *root, std::vector<state::Override>{systems::viewAddressProvider.overrideWithValue(
                       std::optional<systems::SystemId>(m_pinned[i]))});
        // The close runs after the click has been delivered: it deletes the button.
        auto* holder = new PinnedPanel(
            [this, i] {
                QMetaObject::invokeMethod(
                    this, [this, i] { closeSystemPanel(i); }, Qt::QueuedConnection);
            },
            this);
        // Set before the deck is made, so it reads the pinned system from its first build.
        tambrel::ui::setContainerOf(holder, container.get());
        holder->setDeck(m_builder(static_cast<int>(i) + 1, holder));
        row->addWidget(holder, 1);
        m_panels.push_back(holder);
        m_decks.push_back(holder);
        m_panelContainers.push_back(std::move(container));
    }
}

}  // namespace tambrel::deck::ui
