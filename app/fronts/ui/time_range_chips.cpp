#include "fronts/ui/time_range_chips.h"

#include <QtCore/QEasingCurve>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <cmath>

#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "widgets/level_motion.h"
#include "widgets/look.h"

namespace tambrel::fronts::ui {

TimeRangeChips::TimeRangeChips(state::Container& container, QWidget* parent)
    : QScrollArea(parent), m_container(container) {
    setObjectName(QStringLiteral("timeRangeChips"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setFixedHeight(56);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(8);
    for (const deck::TimeRange range : deck::kTimeRanges) {
        const QString label = toQString(deck::timeRangeLabel(range));
        auto* chip = new QPushButton(label, row);
        chip->setObjectName(QStringLiteral("timeRangeChip"));
        chip->setAccessibleName(tr("Time range %1").arg(label));
        chip->setCheckable(true);
        chip->setFocusPolicy(Qt::StrongFocus);
        connect(chip, &QPushButton::clicked, this, [this, range] {
            m_container.notifier(deck::legacyTimeRangeProvider).set(range);
            refresh();
        });
        layout->addWidget(chip);
        m_chips.push_back(chip);
    }
    layout->addStretch(1);
    setWidget(row);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { refresh(); }, deck::legacyTimeRangeProvider);
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { refresh(); });
}

namespace {

constexpr int kChipChangeMs = 150;
// The chip's look between plain (0) and chosen (1), kept while it moves.
constexpr char kLookLevel[] = "tbRangeLevel";

QColor between(const QColor& from, const QColor& to, qreal t) {
    const auto at = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return QColor(at(from.red(), to.red()), at(from.green(), to.green()),
                  at(from.blue(), to.blue()), at(from.alpha(), to.alpha()));
}

// A chip `level` of the way from the plain look to the chosen one. The outline's width follows
// the choice at once, so the chip keeps its size while its colours move.
QString chipStyle(bool chosen, qreal level) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QColor clear = widgets::toQColor(look.accent);
    clear.setAlpha(0);
    QColor tint = widgets::toQColor(look.accent);
    tint.setAlpha(30);
    const QColor text =
        between(widgets::toQColor(look.textSecondary),
                widgets::toQColor(look.isDark() ? look.accent : look.accentDeep), level);
    const QColor border =
        between(widgets::toQColor(look.border), widgets::toQColor(look.accent), level);
    return QStringLiteral(
               "QPushButton { color: %1; background: %2; border: %3 solid %4; "
               "border-radius: 14px; padding: 4px 12px; }")
        .arg(text.name(QColor::HexArgb), between(clear, tint, level).name(QColor::HexArgb),
             chosen ? QStringLiteral("1.4px") : QStringLiteral("0.8px"),
             border.name(QColor::HexArgb));
}

// Moves the chip's look to `chosen` over the chip-change time from where it stands (at once
// when motion is reduced, the chip is new or nothing moves).
void moveChip(QAbstractButton* chip, bool chosen) {
    const QVariant held = chip->property(kLookLevel);
    const qreal to = chosen ? 1.0 : 0.0;
    const qreal from = held.isValid() ? held.toReal() : to;
    widgets::moveLevel(chip, QStringLiteral("timeRangeChipMotion"), from, to, kChipChangeMs,
                       QEasingCurve::OutCubic, [chip, chosen](double level) {
                           chip->setProperty(kLookLevel, level);
                           chip->setStyleSheet(chipStyle(chosen, level));
                       });
}

}  // namespace

void TimeRangeChips::refresh() {
    const deck::TimeRange current = m_container.read(deck::legacyTimeRangeProvider);
    for (size_t i = 0; i < m_chips.size(); ++i) {
        const bool on = deck::kTimeRanges[i] == current;
        QAbstractButton* chip = m_chips[i];
        chip->setChecked(on);
        // Tall enough for its rounding: below twice the radius the toolkit draws it square.
        chip->setMinimumHeight(28);
        QFont font = chip->font();
        font.setWeight(on ? QFont::Bold : QFont::Medium);
        chip->setFont(font);
        moveChip(chip, on);
    }
}

}  // namespace tambrel::fronts::ui
