#include "devmode/ui/first_sighting_toast.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <vector>

#include "core/text.h"
#include "shell/theme_editor.h"
#include "widgets/look.h"
#include "widgets/perf_hud_layer.h"

namespace tambrel::devmode::ui {

namespace {

QColor rarityTint(graph::Rarity rarity) {
    switch (rarity) {
        case graph::Rarity::Mythic:
            return QColor(0xff4fd8);
        case graph::Rarity::Ultra:
            return QColor(0xff7043);
        case graph::Rarity::Legendary:
            return QColor(0xffc400);
        case graph::Rarity::Epic:
            return QColor(0xb388ff);
        default:
            break;
    }
    return QColor(0x90a4ae);
}

// The rarity's name in its tint where that reads on the toast's raised surface, else moved
// toward the look's text colour until it does (the pale tints stood near 2.5:1 on the light
// look's surface).
QColor rarityText(const QColor& tint) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const shell::Argb wanted = widgets::fromQColor(tint);
    shell::Argb text = wanted;
    for (int step = 1; step <= 10 && shell::contrastRatio(text, look.surfaceHigh) < 4.5; ++step) {
        text = shell::lerpColor(wanted, look.textPrimary, step / 10.0);
    }
    return widgets::toQColor(text);
}

}  // namespace

FirstSightingToast::FirstSightingToast(const FirstSightingToastPlan& plan, synth::SeedColour seed,
                                       QWidget* window)
    : QFrame(window) {
    setObjectName(QStringLiteral("firstSightingToast"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Raised);
    const QColor tint = rarityTint(plan.rarity);
    setStyleSheet(QStringLiteral("QFrame#firstSightingToast { border: 2px solid %1; "
                                 "border-radius: 14px; }")
                      .arg(tint.name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    auto* art = new QLabel(this);
    art->setFixedSize(48, 48);
    art->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;")
                           .arg(QColor(seed.red, seed.green, seed.blue).name()));
    row->addWidget(art);
    auto* texts = new QVBoxLayout();
    auto* name = new QLabel(toQString(plan.base), this);
    widgets::setTextStyle(name, shell::TextRole::TitleSmall, 14, QFont::DemiBold);
    auto* rarity = new QLabel(toQString(graph::nameOf(plan.rarity)).toUpper(), this);
    widgets::setTextStyle(rarity, shell::TextRole::LabelSmall, 11, QFont::Bold);
    rarity->setStyleSheet(QStringLiteral("color: %1;").arg(rarityText(tint).name()));
    texts->addWidget(name);
    texts->addWidget(rarity);
    row->addLayout(texts, 1);
    window->installEventFilter(this);
    place();
}

void FirstSightingToast::place() {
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
        auto* toast = qobject_cast<FirstSightingToast*>(child);
        if (toast == nullptr || (toast->isHidden() && toast != this)) continue;
        const int height = toast->sizeHint().height();
        int top = 12;
        for (bool moved = true; moved;) {
            moved = false;
            for (const QRect& at : taken) {
                if (at.intersects(QRect(16, top, width, height))) {
                    top = at.bottom() + 1 + 8;
                    moved = true;
                }
            }
        }
        toast->setGeometry(16, top, width, height);
        toast->raise();
        taken.emplace_back(16, top, width, height);
    }
}

bool FirstSightingToast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) place();
        // The HUD's panel is made on the window when it is turned on: once it has its size.
        if (event->type() == QEvent::ChildAdded) {
            QPointer<FirstSightingToast> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self) self->place();
            });
        }
    }
    return QFrame::eventFilter(watched, event);
}

void showFirstSightingToasts(QWidget* window, const std::vector<FirstSightingToastPlan>& plans,
                             synth::SeedColour seed) {
    if (window == nullptr) return;
    const QPointer<QWidget> host(window);
    for (const FirstSightingToastPlan& plan : plans) {
        QTimer::singleShot(static_cast<int>(plan.appearAfterMs), window, [host, plan, seed] {
            if (!host) return;
            auto* toast = new FirstSightingToast(plan, seed, host);
            toast->show();
            const QPointer<FirstSightingToast> shown(toast);
            QTimer::singleShot(static_cast<int>(plan.showMs), toast, [shown] {
                if (shown) shown->hide();
            });
            QTimer::singleShot(static_cast<int>(plan.removeAfterMs), toast, [shown] {
                if (shown) shown->deleteLater();
            });
        });
    }
}

}  // namespace tambrel::devmode::ui
