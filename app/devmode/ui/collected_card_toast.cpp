#include "devmode/ui/collected_card_toast.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "images/ui/member_avatar.h"
#include "shell/theme_editor.h"
#include "widgets/look.h"
#include "widgets/perf_hud_layer.h"
#include "widgets/rarity_visuals.h"

namespace tambrel::devmode::ui {

namespace {

// In and out alike: 320 ms, sliding from 60 % of its height above its place.
constexpr int kMotionMs = 320;
constexpr double kSlideShare = 0.6;

QEasingCurve cubic(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

double slideEase(double t) { return cubic(0.215, 0.61, 0.355, 1.0).valueForProgress(t); }
double fadeEase(double t) { return cubic(0, 0, 0.58, 1).valueForProgress(t); }
constexpr int kPictureSide = 96;

QColor mix(const QColor& a, const QColor& b, double t) {
    const auto at = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(at(a.red(), b.red()), at(a.green(), b.green()), at(a.blue(), b.blue()));
}

// The surface at 0.55 mixed 55 % of the way toward the tint at 0.15, laid over the surface
// itself: a see-through panel let the screen below show through the name.
QColor panelBackground(const QColor& surface, const QColor& tint) {
    const double alpha = 0.55 + (0.15 - 0.55) * 0.55;
    return mix(surface, mix(surface, tint, 0.55), alpha);
}

// The rarity word in the tint where that reads on the panel, else moved toward the look's text
// colour until it does (the pale tints stood near 2.5:1 on the light look's surface).
QColor readableOn(const QColor& tint, const QColor& background) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const shell::Argb wanted = widgets::fromQColor(tint);
    const shell::Argb under = widgets::fromQColor(background);
    shell::Argb text = wanted;
    for (int step = 1; step <= 10 && shell::contrastRatio(text, under) < 4.5; ++step) {
        text = shell::lerpColor(wanted, look.textPrimary, step / 10.0);
    }
    return widgets::toQColor(text);
}

}  // namespace

CollectedCardToast::CollectedCardToast(const std::string& name, graph::Rarity rarity,
                                       QColor cardColor, QImage picture, QWidget* window)
    : QWidget(window) {
    setObjectName(QStringLiteral("collectedCardToast"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    const QColor r = mix(widgets::rarityColor(rarity), cardColor, 0.4);
    m_tint = r;
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const QColor background = panelBackground(widgets::toQColor(look.surface), r);
    QColor accent = r;
    accent.setAlphaF(0.85f);
    m_sheen = new widgets::RaritySheen(18, background, accent, QMargins(16, 12, 16, 12),
                                       widgets::rarityGlowFactor(rarity), this);
    m_panel = m_sheen->panel();
    m_panel->setObjectName(QStringLiteral("collectedCardPanel"));
    auto* row = new QHBoxLayout(m_panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_avatar = new widgets::RarityAvatar(rarity, cardColor, widgets::raritySeed(name),
                                         std::move(picture), m_panel);
    row->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = new QLabel(toQString(name), m_panel);
    title->setObjectName(QStringLiteral("collectedCardName"));
    widgets::setTextStyle(title, shell::TextRole::TitleSmall, 14, QFont::DemiBold);
    title->setStyleSheet(
        QStringLiteral("color: %1;").arg(widgets::toQColor(look.textPrimary).name()));
    auto* word = new QLabel(tr(widgets::rarityLook(rarity).word).toUpper(), m_panel);
    word->setObjectName(QStringLiteral("collectedCardRarity"));
    widgets::setTextStyle(word, shell::TextRole::LabelSmall, 11, QFont::Bold, 1.2);
    const QColor wordInk = readableOn(r, background);
    word->setStyleSheet(QStringLiteral("color: %1;").arg(wordInk.name()));
    m_panel->setReadableInks({widgets::toQColor(look.textPrimary), wordInk});
    texts->addWidget(title);
    texts->addWidget(word);
    row->addLayout(texts, 1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_sheen);
    // One effect only, the fade, on the whole toast: Qt draws effects nested in one another cut
    // or not at all, so the shadow and the avatar's glow are drawn beside what they light.
    auto* fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(0);
    setGraphicsEffect(fade);
    QColor shade = r;
    shade.setAlphaF(0.4f);
    m_shadow = new widgets::SoftGlow(this, shade, 28, 18);
    m_shadow->setOpacity(0);
    m_motion = new QVariantAnimation(this);
    connect(m_motion, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setPresence(v.toDouble()); });
    window->installEventFilter(this);
    place();
}

void CollectedCardToast::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_presence == 0 && m_motion->state() != QAbstractAnimation::Running) run(1, kMotionMs);
}

void CollectedCardToast::leave() { run(0, kMotionMs); }

void CollectedCardToast::run(double to, int ms) {
    m_motion->stop();
    // A toast leaving before it is fully in goes back from where it is, in the time left.
    ms = int(std::lround(ms * std::abs(to - m_presence)));
    if (widgets::lookNotifier().reducedMotion()) {
        setPresence(to);
        return;
    }
    m_motion->setStartValue(m_presence);
    m_motion->setEndValue(to);
    m_motion->setDuration(ms);
    m_motion->start();
}

void CollectedCardToast::setPresence(double presence) {
    m_presence = presence;
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect()))
        fade->setOpacity(fadeEase(presence));
    if (m_shadow) m_shadow->setOpacity(fadeEase(presence));
    place();
}

void CollectedCardToast::place() {
    QWidget* window = parentWidget();
    if (window == nullptr) return;
    // Every toast of the window in the order they came: each lies below the performance HUD
    // while it shows in the same corner (drawn over it, a toast hid the HUD's readings and its
    // close button) and below the toasts before it that still show (one run's sightings come
    // 700 ms apart and show for 3 s or more, so they drew on each other).
    const int width = std::max(0, window->width() - 32);
    std::vector<QRect> taken;
    for (const widgets::PerfHudLayer* layer : window->findChildren<widgets::PerfHudLayer*>()) {
        const QWidget* hud = layer->overlay();
        if (hud != nullptr && hud->isVisibleTo(window)) {
            taken.emplace_back(hud->mapTo(window, QPoint(0, 0)), hud->size());
        }
    }
    // Raising a toast moves it to the end of the window's children; raised in the order they
    // are met, the toasts keep the order they came in.
    const QObjectList children = window->children();
    for (QObject* child : children) {
        auto* toast = qobject_cast<CollectedCardToast*>(child);
        if (toast == nullptr || (toast->isHidden() && toast != this)) continue;
        const int height = toast->sizeHint().height();
        int top = 12;
        int ceiling = 0;
        for (bool moved = true; moved;) {
            moved = false;
            for (const QRect& at : taken) {
                if (at.intersects(QRect(16, top, width, height))) {
                    top = at.bottom() + 1 + 8;
                    ceiling = at.bottom() + 1;
                    moved = true;
                }
            }
        }
        // Sliding in, a toast comes down from above its place, never over what lies above it;
        // its place is kept for the toasts below.
        const int slide =
            int(std::lround((1 - slideEase(toast->presence())) * -kSlideShare * height));
        toast->setGeometry(16, std::max(ceiling, top + slide), width, height);
        toast->raise();
        taken.emplace_back(16, top, width, height);
    }
}

bool CollectedCardToast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) place();
        // The HUD's panel is made on the window when it is turned on: once it has its size.
        if (event->type() == QEvent::ChildAdded) {
            QPointer<CollectedCardToast> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self) self->place();
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

QImage collectedCardPicture(const QWidget* window, const std::string& base, QColor cardColor) {
    QImage picture(kPictureSide, kPictureSide, QImage::Format_ARGB32_Premultiplied);
    picture.fill(cardColor);
    graph::Member character;
    character.name = base;
    character.base = base;
    std::shared_ptr<const images::ui::CharacterArt> art;
    if (state::Container* container = ::tambrel::ui::containerOf(window))
        art = container->read(images::ui::characterArtProvider);
    const images::ui::CharacterArt plain;
    const images::ui::CharacterArt& painter = art ? *art : plain;
    const images::ui::AvatarFallback fallback = images::ui::avatarFallback(character, painter);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    painter.paint(p, QRectF(picture.rect()), fallback.text, widgets::fromQColor(cardColor),
                  fallback.kind == images::ui::AvatarFallback::Kind::NamedCharacter);
    return picture;
}

CollectedCardToast* collectedCardToast(const FirstSightingToastPlan& plan, synth::SeedColour seed,
                                       QWidget* window) {
    const QColor color(seed.red, seed.green, seed.blue);
    return new CollectedCardToast(plan.base, plan.rarity, color,
                                  collectedCardPicture(window, plan.base, color), window);
}

void showCollectedCardToasts(QWidget* window, const std::vector<FirstSightingToastPlan>& plans,
                             synth::SeedColour seed) {
    if (window == nullptr) return;
    const QPointer<QWidget> host(window);
    for (const FirstSightingToastPlan& plan : plans) {
        QTimer::singleShot(static_cast<int>(plan.appearAfterMs), window, [host, plan, seed] {
            if (!host) return;
            auto* toast = collectedCardToast(plan, seed, host);
            toast->show();
            const QPointer<CollectedCardToast> shown(toast);
            QTimer::singleShot(static_cast<int>(plan.showMs), toast, [shown] {
                if (shown) shown->leave();
            });
            QTimer::singleShot(static_cast<int>(plan.removeAfterMs), toast, [shown] {
                if (shown) shown->deleteLater();
            });
        });
    }
}

}  // namespace tambrel::devmode::ui
