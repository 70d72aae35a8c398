/*
 * Builds the PluralKit settings from the inside out: a collapsible section with two import
 * switches, a card that puts it below an introduction and the main settings section, and a dialog
 * that makes the card scrollable. The switches keep no state of their own that counts: a click
 * stores the pair of options, and refresh() sets the switches from the container again. Texts that
 * use the user's own words for fronting and members are filled in by provider bindings, not when
 * the widgets are made, so they follow a change of terminology while the card is open.
 */
#include "pluralkit/ui/pk_intro_card.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "pluralkit/ui/pk_settings_section.h"
#include "shell/settings_actions.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/setting_change.h"
#include "widgets/switch_toggle.h"

namespace tambrel::pluralkit::ui {

namespace {

// A label that breaks its lines, still without text; the caller sets that, at once or from a
// binding.
QLabel* wrapped(QWidget* parent, widgets::TextColorRole role, shell::TextRole style) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    widgets::setTextStyle(label, style);
    return label;
}

}  // namespace

// ---- SYNC OPTIONS -------------------------------------------------------------------------

PkSyncOptionsSection::PkSyncOptionsSection(state::Container& container, QWidget* parent)
    : QFrame(parent), m_container(container) {
    setObjectName(QStringLiteral("pkSyncOptionsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 4, 16, 12);
    column->setSpacing(8);
    m_header = new QToolButton(this);
    m_header->setObjectName(QStringLiteral("pkSyncOptionsHeader"));
    m_header->setText(tr("SYNC OPTIONS"));
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setCheckable(true);
    m_header->setAutoRaise(true);
    widgets::setTextStyle(m_header, shell::TextRole::LabelLarge);
    column->addWidget(m_header);

    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    // Adds a row of title and switch to the body. The title label is handed back through the
    // pointer, the switch as the return value, and the name becomes the switch's object name.
    auto addRow = [this, body](QLabel** title, const QString& name) {
        auto* row = new QWidget(m_body);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        *title = wrapped(row, widgets::TextColorRole::Primary, shell::TextRole::BodyLarge);
        line->addWidget(*title, 1);
        auto* toggle = new widgets::SwitchToggle(row);
        toggle->setObjectName(name);
        line->addWidget(toggle);
        body->addWidget(row);
        return toggle;
    };
    // This row's title stays empty here because it contains the user's word for fronting;
    // refresh() writes it.
    m_setFront = addRow(&m_setFrontTitle, QStringLiteral("pkSetFrontSwitch"));
    m_disabledNote = wrapped(m_body, widgets::TextColorRole::Tertiary, shell::TextRole::BodySmall);
    body->addWidget(m_disabledNote);
    QLabel* detailsTitle = nullptr;
    m_details = addRow(&detailsTitle, QStringLiteral("pkMemberDetailsSwitch"));
    detailsTitle->setText(tr("Pull member details from PluralKit"));
    m_details->setAccessibleName(detailsTitle->text());
    m_conflicts = wrapped(m_body, widgets::TextColorRole::Tertiary, shell::TextRole::BodySmall);
    m_conflicts->setText(
        tr("Field-level conflicts (name, description, proxy tags, etc.) are resolved on each "
           "member's edit sheet, accept PluralKit or keep your version, one field at a time."));
    body->addWidget(m_conflicts);
    column->addWidget(m_body);
    m_body->hide();

    // Shows or hides the body and turns the arrow to match, so the two cannot disagree.
    auto expand = [this](bool open) {
        m_body->setVisible(open);
        m_header->setIcon(
            widgets::lookIcon(open ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore,
                              &shell::ThemeLook::textSecondary, 18));
    };
    // Called by hand for the starting state: the header begins unchecked and so sends no toggled
    // signal that would set its icon.
    expand(false);
    connect(m_header, &QToolButton::toggled, this, expand);
    // Each switch passes its own new value and takes the other one from the stored options, not
    // from the other switch. The front switch shows off while background sync is off, even if the
    // stored value is on. With setFront stored as true and sync off, turning on member details
    // stores {true, true}; reading the switch would have lost the first value.
    connect(m_setFront, &widgets::SwitchToggle::clicked, this, [this](bool on) {
        store(on, m_container.read(pkImportOptionsProvider).syncMemberDetails);
    });
    connect(m_details, &widgets::SwitchToggle::clicked, this,
            [this](bool on) { store(m_container.read(pkImportOptionsProvider).setFront, on); });

    // refresh() reads exactly these three providers. If it comes to read another, that one has to
    // be listed here too, or the section will not follow its changes.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { refresh(); }, terminologyProvider, pkImportOptionsProvider,
                       pkBackgroundSyncEnabledProvider);
}

// Writes both options together, since they are stored as one value. The switches are not set here;
// they follow through refresh() when the stored options change.
void PkSyncOptionsSection::store(bool setFront, bool details) {
    widgets::startSettingChange(
        this, shell::setPkImportOptions(m_container, PkImportOptions{setFront, details}),
        "pluralkit", "PluralKit import options");
}

// Brings every text and switch that depends on the container up to date. It only reads, so running
// it again does no harm.
void PkSyncOptionsSection::refresh() {
    const Terminology words = m_container.read(terminologyProvider);
    const QString front = toQString(words.frontWordLower());
    const PkImportOptions options = m_container.read(pkImportOptionsProvider);
    const bool background = m_container.read(pkBackgroundSyncEnabledProvider);
    m_setFrontTitle->setText(tr("Set current %1").arg(front));
    m_setFront->setAccessibleName(m_setFrontTitle->text());
    // Importing the front needs background sync, so the switch is on only if both are. With the
    // option stored as on and sync off it shows off and disabled, with the note below it; once
    // sync is turned on it shows on again, as the stored option was not changed.
    m_setFront->setChecked(options.setFront && background);
    m_setFront->setEnabled(background);
    m_disabledNote->setVisible(!background);
    // The marker %1 stands in the sentence twice, and a single arg() fills both places.
    m_disabledNote->setText(
        tr("Disabled - turn on \"Sync %1 with PluralKit\" above to import the current %1.")
            .arg(front));
    m_details->setChecked(options.syncMemberDetails);
}

// ---- The card -----------------------------------------------------------------------------

PkIntroCard::PkIntroCard(state::Container& container, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("pkIntroCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    // No side margins on the column: the header and the sentence bring their own 16 pixels, and so
    // does the sync options section. Adding some here would indent those twice.
    column->setContentsMargins(0, 16, 0, 8);
    column->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 16, 0);
    header->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(
        widgets::lookIcon(widgets::IconKind::Sync, &shell::ThemeLook::accent, 22).pixmap(22, 22));
    header->addWidget(icon);
    m_title = new QLabel(tr("PluralKit"), this);
    widgets::setTextStyle(m_title, shell::TextRole::TitleLarge);
    widgets::setTextRole(m_title, widgets::TextColorRole::Primary);
    header->addWidget(m_title, 1);
    column->addLayout(header);
    m_sentence = wrapped(this, widgets::TextColorRole::Secondary, shell::TextRole::BodyMedium);
    m_sentence->setObjectName(QStringLiteral("pkIntroSentence"));
    m_sentence->setContentsMargins(16, 4, 16, 0);
    column->addWidget(m_sentence);
    m_settings = new PkSettingsSection(container, this);
    column->addWidget(m_settings);
    m_options = new PkSyncOptionsSection(container, this);
    column->addWidget(m_options);

    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    // The sentence has no text until this callback sets it. Passing both words to one arg() call
    // fills the markers in a single pass, so a user's word that happens to contain "%2" is left as
    // it is.
    binding->watch(terminologyProvider, [this](const Terminology& words) {
        m_sentence->setText(
            tr("PluralKit is a Discord proxy bot. Tambrel can keep its %1 and "
               "yours pointed at the same %2, in one direction or both.")
                .arg(toQString(words.frontWordLower()), toQString(words.memberWordLower())));
    });
}

// ---- The sheet ----------------------------------------------------------------------------

PluralKitOptionsSheet::PluralKitOptionsSheet(state::Container& container,
                                             const PkStatusLineMaker& statusLine, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("pluralKitOptionsSheet"));
    setWindowTitle(tr("PluralKit"));
    setModal(true);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(8);
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    auto* close = new QPushButton(this);
    close->setObjectName(QStringLiteral("pluralKitOptionsClose"));
    close->setIcon(widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textPrimary, 20));
    close->setMinimumSize(44, 44);
    close->setToolTip(tr("Close"));
    close->setAccessibleName(tr("Close"));
    widgets::setButtonRole(close, widgets::ButtonRole::Text);
    // Closing goes through reject(), as the Escape key does, so both ways out end the dialog
    // alike.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    bar->addWidget(close);
    layout->addLayout(bar);

    auto* area = new QScrollArea(this);
    area->setObjectName(QStringLiteral("pluralKitOptionsScroll"));
    // Lets the content take the width of the view, so the long labels wrap instead of making the
    // sheet scroll sideways.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(area);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    m_card = new PkIntroCard(container, content);
    // The maker may be empty, and then the settings section gets no status line from here. It is
    // called only after the card exists, because it needs the settings section as an argument.
    if (statusLine) m_card->settings()->setStatusLine(statusLine(container, m_card->settings()));
    contentLayout->addWidget(m_card);
    // Takes up the spare height, so a short card stays at the top instead of being stretched.
    contentLayout->addStretch(1);
    area->setWidget(content);
    layout->addWidget(area, 1);
    resize(560, 720);
    // A window of its own: it takes the look itself rather than from the screen below.
    widgets::applyThemeData(*this, widgets::currentThemeData());
}

// Returns at once, while the sheet is open. The sheet deletes itself when it closes, so a caller
// that keeps the pointer should guard it, for example with QPointer, and must not delete it after
// that.
PluralKitOptionsSheet* openPluralKitOptionsSheet(state::Container& container, QWidget* parent,
                                                 const PkStatusLineMaker& statusLine) {
    auto* sheet = new PluralKitOptionsSheet(container, statusLine, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

}  // namespace tambrel::pluralkit::ui
