/*
 * Makes one checkable button per label and uses the label's position as the button's group id, its
 * place in the segment list and the value chosen() carries. The button group holds the selection,
 * so no second copy can drift from it. The in-use mark is independent of the selection and shows
 * in the button texts.
 */
#include "shell/ui/segmented_choice.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>

#include "shell/color.h"
#include "widgets/look.h"

namespace tambrel::shell::ui {

SegmentedChoice::SegmentedChoice(const std::vector<QString>& labels, QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this)), m_labels(labels) {
    m_group->setExclusive(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
        auto* button = new QToolButton(this);
        button->setCheckable(true);
        button->setText(labels[i]);
        button->setAccessibleName(labels[i]);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_group->addButton(button, i);
        m_segments.push_back(button);
        row->addWidget(button, 1);
        // clicked follows a click or key press but not setChecked(), so setSelected() does not
        // echo back as chosen(). Clicking the segment already selected emits again.
        connect(button, &QToolButton::clicked, this, [this, i] { emit chosen(i); });
    }
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { applyLook(); });
    applyLook();
}

void SegmentedChoice::setSelected(int index) {
    if (index < 0 || index >= count()) return;
    m_segments[index]->setChecked(true);
}

// -1 while nothing is checked, as right after construction.
int SegmentedChoice::selected() const { return m_group->checkedId(); }

void SegmentedChoice::setMarked(int index) {
    m_marked = index;
    // Texts are rebuilt from the plain labels, so moving the mark from 0 to 2 restores segment 0
    // and dots never pile up. An index outside the row just clears the mark.
    for (int i = 0; i < count(); ++i) {
        const bool marked = i == index;
        m_segments[i]->setText(marked ? m_labels[i] + QStringLiteral(" \u2022") : m_labels[i]);
        m_segments[i]->setAccessibleName(marked ? tr("%1, in use now").arg(m_labels[i])
                                                : m_labels[i]);
    }
}

void SegmentedChoice::applyLook() {
    const ThemeLook& look = widgets::currentThemeLook();
    const Argb onAccent = contrastingTextColor(look.accent);
    setStyleSheet(
        QStringLiteral("QToolButton { padding: 6px 12px; border: 1px solid %1; background: %2;"
                       " color: %3; }"
                       "QToolButton:checked { background: %4; color: %5; }")
            .arg(widgets::cssColor(look.accentDeep), widgets::cssColor(look.surface),
                 widgets::cssColor(look.textPrimary), widgets::cssColor(look.accent),
                 widgets::cssColor(onAccent)));
}

}  // namespace tambrel::shell::ui
