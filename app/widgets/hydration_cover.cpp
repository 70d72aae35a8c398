#include "widgets/hydration_cover.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_providers.h"
#include "core/ui/provider_binding.h"
#include "shell/import_result.h"
#include "widgets/boot_splash.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// CSS ease-out: cubic-bezier(0, 0, 0.58, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}  // namespace

HydrationCover::HydrationCover(QWidget* host)
    : QWidget(host),
      m_opacity(new QGraphicsOpacityEffect(this)),
      m_fade(new QPropertyAnimation(m_opacity, "opacity", this)) {
    setObjectName(QStringLiteral("hydrationCover"));
    // The cover reads the same in every language.
    setLayoutDirection(Qt::LeftToRight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_opacity->setOpacity(1);
    setGraphicsEffect(m_opacity);
    m_fade->setDuration(kFadeMs);
    m_fade->setEasingCurve(easeOut());
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        if (m_covering) return;
        hide();
        // The splash turns its rings on a timer: it goes while nobody sees it.
        delete m_splash;
        m_splash = nullptr;
    });
    setDarkLook(m_look);
    if (host) {
        host->installEventFilter(this);
        fitHost();
    }
    raise();
}

void HydrationCover::bind(state::Container& container) {
    auto* binding = new ::tambrel::ui::ProviderBinding(this, container);
    binding->watch(darkLookProvider, [this](const DarkLook& look) { setDarkLook(look); });
    binding->watch(shell::importResultProvider,
                   [this](const state::AsyncValue<std::optional<shell::MemberView>>& value) {
                       setCovering(hydrationCoverShown(value));
                   });
}

void HydrationCover::setCovering(bool covering) {
    if (covering == m_covering) return;
    m_covering = covering;
    setAttribute(Qt::WA_TransparentForMouseEvents, !covering);
    m_fade->stop();
    m_fade->setStartValue(m_opacity->opacity());
    m_fade->setEndValue(covering ? 1.0 : 0.0);
    // Without animations the cover comes and goes at once.
    if (!covering && lookNotifier().reducedMotion()) {
        m_opacity->setOpacity(0.0);
        hide();
        delete m_splash;
        m_splash = nullptr;
        return;
    }
    if (covering) {
        if (!m_splash) setDarkLook(m_look);
        fitHost();
        show();
        raise();
    }
    m_fade->start();
}

void HydrationCover::setDarkLook(DarkLook look) {
    if (m_splash && look == m_look) return;
    m_look = look;
    if (!m_covering && !isVisible()) return;
    delete m_splash;
    m_splash = new BootSplash(look, this);
    layout()->addWidget(m_splash);
    m_splash->show();
}

bool HydrationCover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) fitHost();
    return QWidget::eventFilter(watched, event);
}

void HydrationCover::fitHost() {
    if (QWidget* host = parentWidget()) setGeometry(host->rect());
}

}  // namespace tambrel::widgets
