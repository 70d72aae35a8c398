#include "widgets/perf_hud_layer.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/ui/provider_binding.h"
#include "shell/color.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {
// The overlay's corner: 4 pixels from the host's left edge, 2 below its top.
constexpr int kLeft = 4;
constexpr int kTop = 2;

// Whether `piece` is laid out by the host's own layout rather than placed over the host.
bool inRoom(const QWidget* host, QWidget* piece) {
    return host != nullptr && host->layout() != nullptr && host->layout()->indexOf(piece) >= 0;
}

// The overlay's top: in the host's top-left corner, or as far below it as it must go to lie on
// no control of the screen beneath (the back arrow of a page's bar sits in that same corner).
int overlayTop(const QWidget* host, const QWidget* overlay) {
    std::vector<QRect> controls;
    for (const QWidget* w : host->findChildren<QWidget*>()) {
        if (w == overlay || overlay->isAncestorOf(w) || !w->isVisibleTo(host)) continue;
        if (qobject_cast<const QAbstractButton*>(w) == nullptr &&
            qobject_cast<const QLineEdit*>(w) == nullptr &&
            qobject_cast<const QComboBox*>(w) == nullptr) {
            continue;
        }
        controls.emplace_back(w->mapTo(host, QPoint(0, 0)), w->size());
    }
    int top = kTop;
    // Each move down may meet the next control below; the overlay stays inside the host.
    for (bool moved = true; moved;) {
        moved = false;
        const QRect box(QPoint(kLeft, top), overlay->size());
        for (const QRect& at : controls) {
            if (at.intersects(box) && at.bottom() + 1 + kTop > top) {
                top = at.bottom() + 1 + kTop;
                moved = true;
            }
        }
        if (top + overlay->height() > host->height()) return kTop;
    }
    return top;
}
}  // namespace

PerfHudLayer::PerfHudLayer(QWidget* host) : QWidget(host) {
    setObjectName(QStringLiteral("perfHudLayer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    if (host != nullptr) {
        host->installEventFilter(this);
        setGeometry(host->rect());
    }
    hide();
}

PerfHudLayer::~PerfHudLayer() {
    // The overlay and the banner sit on the host, beside the layer: they go with it. Later, not
    // now: a host tearing down its children may hold them in the list it deletes next.
    for (QWidget* piece : {m_overlay.data(), static_cast<QWidget*>(m_banner.data())}) {
        if (piece == nullptr) continue;
        piece->hide();
        piece->deleteLater();
    }
}

QWidget* PerfHudLayer::banner() const { return m_banner.data(); }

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
        disconnect(m_bannerConnection);
        m_hud = std::move(hud);
        if (m_hud) {
            m_hudConnection =
                connect(m_hud.get(), &PerfHud::onChanged, this, [this](bool on) { setShown(on); });
            m_bannerConnection =
                connect(m_hud.get(), &PerfHud::bannerChanged, this, [this] { refreshBanner(); });
        }
    }
    setShown(m_hud && m_hud->isOn());
    refreshBanner();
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
    m_overlay->setParent(parentWidget());
    show();
    raise();
    place();
    m_overlay->show();
    m_overlay->raise();
}

void PerfHudLayer::refreshBanner() {
    const QString text = m_hud ? m_hud->bannerText() : QString();
    if (text.isEmpty()) {
        delete m_banner.data();
        return;
    }
    if (m_banner == nullptr) {
        QWidget* host = parentWidget();
        m_banner = new QLabel(host);
        m_banner->setObjectName(QStringLiteral("wizmodeOverrideBanner"));
        m_banner->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_banner->setWordWrap(true);
        m_banner->setContentsMargins(10, 4, 10, 4);
        const auto& look = currentThemeLook();
        m_banner->setStyleSheet(QStringLiteral("QLabel#wizmodeOverrideBanner { background: %1; "
                                               "color: %2; font-weight: 600; }")
                                    .arg(toQColor(look.accent).name(),
                                         toQColor(shell::contrastingTextColor(look.accent)).name()));
        // The banner takes its own room at the foot of the host's column: what the host lays
        // out moves up above it instead of lying under it.
        if (auto* room = host != nullptr ? qobject_cast<QBoxLayout*>(host->layout()) : nullptr) {
            room->addWidget(m_banner);
        }
    }
    m_banner->setText(text);
    m_banner->setAccessibleName(text);
    place();
    m_banner->show();
    m_banner->raise();
}

void PerfHudLayer::place() {
    QWidget* host = parentWidget();
    if (host == nullptr) return;
    if (m_overlay != nullptr) {
        m_overlay->adjustSize();
        m_overlay->move(kLeft, overlayTop(host, m_overlay));
        m_overlay->raise();
    }
    if (m_banner != nullptr && !inRoom(host, m_banner)) {
        const int height = m_banner->heightForWidth(host->width());
        const int h = height > 0 ? height : m_banner->sizeHint().height();
        m_banner->setGeometry(0, host->height() - h, host->width(), h);
        m_banner->raise();
    }
}

bool PerfHudLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(static_cast<QWidget*>(watched)->rect());
        place();
    }
    if (watched == parent() && event->type() == QEvent::ChildAdded) {
        // A page added over the host later must not cover the HUD.
        if (m_overlay != nullptr) m_overlay->raise();
        if (m_banner != nullptr) m_banner->raise();
    }
    return QWidget::eventFilter(watched, event);
}

void PerfHudLayer::screenChanged() {
    // Once the new screen is laid out: its controls are placed by then.
    QTimer::singleShot(0, this, [this] { place(); });
}

const state::Provider<std::shared_ptr<PerfHud>> perfHudProvider{
    "perfHudProvider", [](state::Ref&) { return std::shared_ptr<PerfHud>(); }};

}  // namespace tambrel::widgets
