#include "fronts/ui/time_range_chips.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>

#include "core/text.h"
#include "core/ui/provider_binding.h"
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

void TimeRangeChips::refresh() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const deck::TimeRange current = m_container.read(deck::legacyTimeRangeProvider);
    QColor tint = widgets::toQColor(look.accent);
    tint.setAlpha(30);
    for (size_t i = 0; i < m_chips.size(); ++i) {
        const bool on = deck::kTimeRanges[i] == current;
        QAbstractButton* chip = m_chips[i];
        chip->setChecked(on);
        // Tall enough for its rounding: below twice the radius the toolkit draws it square.
        chip->setMinimumHeight(28);
        QFont font = chip->font();
        font.setWeight(on ? QFont::Bold : QFont::Medium);
        chip->setFont(font);
        const shell::Argb text =
            on ? (look.isDark() ? look.accent : look.accentDeep) : look.textSecondary;
        chip->setStyleSheet(
            on ? QStringLiteral("QPushButton { color: %1; background: %2; border: 1.4px solid %3; "
                                "border-radius: 14px; padding: 4px 12px; }")
                     .arg(widgets::cssColor(text), widgets::cssColor(widgets::fromQColor(tint)),
                          widgets::cssColor(look.accent))
               : QStringLiteral("QPushButton { color: %1; background: transparent; border: 0.8px "
                                "solid %2; border-radius: 14px; padding: 4px 12px; }")
                     .arg(widgets::cssColor(text), widgets::cssColor(look.border)));
    }
}

}  // namespace tambrel::fronts::ui
