/*
 * Builds a card with a combo box of text flavours and a label describing the current one. Data
 * runs in a loop: a pick starts setMarkdownFlavor on the container, and the binding on
 * markdownFlavorProvider then moves the selection and fills the label. The pick handler itself
 * never touches the label, so the description follows the provider and not the click.
 */
#include "shell/ui/markdown_flavor_section.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSignalBlocker>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/provider_binding.h"
#include "shell/settings_actions.h"
#include "shell/ui/settings_rows.h"
#include "widgets/look.h"
#include "widgets/setting_change.h"

namespace tambrel::shell::ui {

namespace {

// The order here is the order of entries in the box. A flavour left out gets no entry, so findData
// returns -1 for it and the box shows no selection.
constexpr MarkdownFlavor kFlavors[] = {MarkdownFlavor::CommonMark, MarkdownFlavor::Gfm,
                                       MarkdownFlavor::SimplyPlural, MarkdownFlavor::Mfm};

QString flavorName(MarkdownFlavor flavor) {
    switch (flavor) {
        case MarkdownFlavor::CommonMark:
            return MarkdownFlavorSection::tr("CommonMark (strict)");
        case MarkdownFlavor::Gfm:
            return MarkdownFlavorSection::tr("GitHub-flavored");
        case MarkdownFlavor::SimplyPlural:
            return MarkdownFlavorSection::tr("SimplyPlural / PluralKit");
        case MarkdownFlavor::Mfm:
            // Leaves the switch for the final return, so each path returns a name; with no default
            // case, compilers can warn when a new enumerator is not handled.
            break;
    }
    return MarkdownFlavorSection::tr("MFM (Misskey)");
}

}  // namespace

MarkdownFlavorSection::MarkdownFlavorSection(state::Container& container, QWidget* parent)
    : QFrame(parent), m_container(container) {
    setObjectName(QStringLiteral("markdownFlavorSection"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(6);
    column->addWidget(settingsRowLabel(tr("Flavor"), this));
    auto* subtitle = new QLabel(
        tr("Controls how descriptions, journal entries, and previews are parsed and rendered."),
        this);
    subtitle->setWordWrap(true);
    widgets::setTextRole(subtitle, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(subtitle, TextRole::BodySmall);
    column->addWidget(subtitle);
    m_choice = new QComboBox(this);
    m_choice->setObjectName(QStringLiteral("markdownFlavorChoice"));
    m_choice->setAccessibleName(tr("Flavor"));
    for (MarkdownFlavor flavor : kFlavors) {
        m_choice->addItem(flavorName(flavor), static_cast<int>(flavor));
    }
    column->addWidget(m_choice);
    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("markdownFlavorDescription"));
    m_description->setWordWrap(true);
    widgets::setTextRole(m_description, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(m_description, TextRole::BodySmall, 11);
    column->addWidget(m_description);

    // activated fires only when the user picks an entry, not on setCurrentIndex, so an update from
    // the provider cannot start another change.
    connect(m_choice, &QComboBox::activated, this, [this](int index) {
        const auto flavor = static_cast<MarkdownFlavor>(m_choice->itemData(index).toInt());
        widgets::startSettingChange(this, setMarkdownFlavor(m_container, flavor), "settings",
                                    "text flavour change");
    });
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(markdownFlavorProvider, [this](const MarkdownFlavor& flavor) {
        QSignalBlocker block(m_choice);
        m_choice->setCurrentIndex(m_choice->findData(static_cast<int>(flavor)));
        // translate() needs a null-terminated string, which this copy provides.
        const std::string text(markdownFlavorDescription(flavor));
        m_description->setText(QCoreApplication::translate("MarkdownFlavor", text.c_str()));
    });
}

}  // namespace tambrel::shell::ui
