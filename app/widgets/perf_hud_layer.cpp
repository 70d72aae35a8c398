#include "widgets/perf_hud_layer.h"

#include <QtCore/QEvent>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_providers.h"
#include "core/ui/provider_binding.h"

namespace tambrel::widgets {

PerfHudLayer::PerfHudLayer(QWidget* host) : QWidget(host) {
    setObjectName(QStringLiteral("perfHudLayer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (host != nullptr) {
        host->installEventFilter(this);
        setGeometry(host->rect());
    }
    hide();
}

void PerfHudLayer::bind(state::Container& container) {
    if (m_binding != nullptr) return;
    m_container = &container;
    m_binding = new ::tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { follow(); }, wizmodeUnlockedProvider, perfHudProvider);
}

void PerfHudLayer::follow() {
    const bool unlocked = m_container->read(wizmodeUnlockedProvider);
    std::shared_ptr<PerfHud> hud = unlocked ? m_container->read(perfHudProvider) : nullptr;
    if (hud != m_hud) {
        disconnect(m_hudConnection);
        m_hud = std::move(hud);
        if (m_hud) {
            m_hudConnection =
                connect(m_hud.get(), &PerfHud::onChanged, this, [this](bool on) { setShown(on); });
        }
    }
    setShown(m_hud && m_hud->isOn());
}

void PerfHudLayer::setShown(bool shown) {
    if (shown == (m_overlay != nullptr)) return;
    if (!shown) {
        delete m_overlay.data();
        hide();
        return;
    }
    m_overlay = m_hud->makeOverlay();
    if (m_overlay == nullptr) return;
    m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout()->addWidget(m_overlay);
    show();
    raise();
}

bool PerfHudLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(static_cast<QWidget*>(watched)->rect());
    }
    return QWidget::eventFilter(watched, event);
}

const state::Provider<std::shared_ptr<PerfHud>> perfHudProvider{
    "perfHudProvider", [](state::Ref&) { return std::shared_ptr<PerfHud>(); }};

}  // namespace tambrel::widgets
