#include "devmode/ui/first_sighting_toast.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "widgets/look.h"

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
    rarity->setStyleSheet(QStringLiteral("color: %1;").arg(tint.name()));
    texts->addWidget(name);
    texts->addWidget(rarity);
    row->addLayout(texts, 1);
    window->installEventFilter(this);
    place();
}

void FirstSightingToast::place() {
    QWidget* window = parentWidget();
    if (window == nullptr) return;
    const int width = std::max(0, window->width() - 32);
    setGeometry(16, 12, width, sizeHint().height());
    raise();
}

bool FirstSightingToast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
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
