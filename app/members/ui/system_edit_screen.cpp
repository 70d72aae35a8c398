/*
 * Edits the stored profile of one system: it builds a form, fills it from the container's
 * providers, tracks unsaved edits and writes them through the profile service. Widget edits lead
 * to refresh, which recomputes the visible state, while m_initial, m_customInitial and
 * m_loadedPrivacy hold the baseline that the change tracking compares with. Coroutines that touch
 * the screen after waiting first test m_alive or a QPointer, because the screen may be gone by
 * then. SystemEditPage hosts the editor inside a guard for unsaved edits, in a container pinned to
 * one system.
 */
#include "members/ui/system_edit_screen.h"

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtGui/QShowEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/shown_reason.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "fronts/custom_field_defs.h"
#include "graph/json_value.h"
#include "graph/pk_id.h"
#include "graph/system_kind.h"
#include "graph/system_profile.h"
#include "history/edit_gate.h"
#include "images/image_host_policy.h"
#include "images/image_store_providers.h"
#include "images/ui/embed_image_button.h"
#include "images/ui/image_import_flow.h"
#include "images/ui/picture_slot_field.h"
#include "members/member_form_texts.h"
#include "members/member_images.h"
#include "members/system_node_provider.h"
#include "members/system_profile_service.h"
#include "members/ui/member_edit_screen.h"
#include "members/ui/member_field_editors.h"
#include "members/ui/profile_push_sentence.h"
#include "members/ui/system_grouping_section.h"
#include "members/ui/system_profile_editor_sections.h"
#include "members/ui/system_profile_header.h"
#include "members/ui/system_removal_dialog.h"
#include "online/online_account_systems.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/ui/pk_system_privacy_panel.h"
#include "richtext/ui/markdown_editor.h"
#include "richtext/ui/rich_text_view.h"
#include "shell/color.h"
#include "shell/friendly_error.h"
#include "systems/member_service.h"
#include "systems/pinned_view.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/color_picker_dialog.h"
#include "widgets/editor_app_bar.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/readable_width_box.h"
#include "widgets/share_dialog_hooks.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"
#include "widgets/unsaved_edits_guard.h"

namespace tambrel::members::ui {

namespace {

// Both limits are enforced by the line edits themselves, so a longer text is cut when it is typed,
// pasted or loaded.
constexpr int kNameMaxLength = 40;
constexpr int kTagMaxLength = 79;
// Tall enough for a comfortable click target in every look.
constexpr int kFieldHeight = 36;

std::string trimmedUtf8(const QString& text) { return toUtf8(text.trimmed()); }

// The system word of the container's terminology; the plain word when none is loaded.
QIcon deleteIcon() {
    // Made anew at each call: deleteSystem clears the button's icon while it works and puts it
    // back in the danger colour of the look then in use.
    return widgets::icon(widgets::IconKind::Delete,
                         widgets::toQColor(widgets::currentThemeLook().danger), 18);
}

// Reads the terminology at each call. A provider that throws a standard exception yields "SYSTEM"
// or "system", so that titles and buttons can still be built.
std::string systemWord(state::Container& container, bool upper) {
    try {
        const Terminology terms = container.read(terminologyProvider);
        return upper ? terms.systemWordUpper() : terms.systemWordLower();
    } catch (const std::exception&) {
        return upper ? "SYSTEM" : "system";
    }
}

}  // namespace

// Decides once whether the system can be edited. A read-only screen gets just a bar and a notice
// and returns before buildForm, load and the bindings, which is why other methods test m_loaded,
// m_editable or a pointer before they use the form.
SystemEditScreen::SystemEditScreen(state::Container& container,
                                   std::optional<willow::WillowAddress> address, QWidget* parent)
    : QWidget(parent), m_container(container), m_address(std::move(address)) {
    setObjectName(QStringLiteral("systemEditScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto registry = m_container.read(systems::systemRegistryProvider);
    const auto entry = m_address ? registry->entryFor(*m_address) : std::nullopt;
    // Without an address the system counts as read-only, and isSystemEditable is not asked.
    m_editable = m_address && history::isSystemEditable(*m_address, entry);
    if (entry) m_systemName = entry->name;
    // A system without a name is called by the first 16 characters of its hex namespace; the
    // question before a removal shows this name.
    if (m_systemName.empty() && m_address) m_systemName = m_address->namespace_hex().substr(0, 16);

    QPointer<SystemEditScreen> self(this);
    if (!m_editable) {
        // Only the first letter is raised, so the word "system" gives the title "System details".
        // The bar wants a save callback, and this one answers false because there is nothing to
        // save.
        m_bar = new widgets::EditorAppBar(
            toQString(systemWord(m_container, false)).left(1).toUpper() +
                toQString(systemWord(m_container, false)).mid(1) + tr(" details"),
            [] { return []() -> QCoro::Task<bool> { co_return false; }(); });
        column->addWidget(m_bar);
        auto* notice = new QLabel(tr("This system is read-only. Browse its cards from the table."));
        notice->setObjectName(QStringLiteral("systemReadOnlyNotice"));
        notice->setWordWrap(true);
        notice->setContentsMargins(16, 16, 16, 16);
        widgets::setTextRole(notice, widgets::TextColorRole::Secondary);
        column->addWidget(notice);
        column->addStretch(1);
        m_bar->saveButton()->hide();
        return;
    }
    // The callback goes through the QPointer, so a call that arrives after the screen has gone
    // answers false instead of reaching a dead object.
    m_bar = new widgets::EditorAppBar(tr("EDIT ") + toQString(systemWord(m_container, true)),
                                      [self]() -> QCoro::Task<bool> {
                                          if (!self) co_return false;
                                          co_return co_await self->requestSave();
                                      });
    column->addWidget(m_bar);
    // The order matters: load fills widgets that buildForm makes, and the bindings below come last
    // because refresh and refreshConflicts do nothing until load has set m_loaded, and
    // reloadImages needs the owner key that load works out.
    buildForm();
    load();
    // The conflict cards follow the stored node; the slots follow the system's pictures.
    m_binding = new tambrel::ui::ProviderBinding(this, m_container);
    m_binding->rebuildOn([this] { refreshConflicts(); }, systems::graphVersionProvider,
                         systems::viewStoreProvider);
    m_binding->rebuildOn([this] { reloadImages(); }, images::viewImageStoreRevisionProvider);
    // The tokens are read in the background and change when one is set or removed in the
    // PluralKit settings: the PluralKit sections follow them, not the moment the editor opened.
    m_binding->rebuildOn(
        [this] {
            const auto token = m_container.notifier(systems::syncNotifierProvider)
                                   .memberService()
                                   ->callbacks()
                                   .pkTokenFor(m_address);
            // An empty token counts as none; the privacy block then shows only while the id field
            // holds something.
            m_hasPkToken = token && !token->empty();
            refresh();
        },
        pluralkit::pkTokenMapProvider, pluralkit::pkApiTokenProvider);
    // Sharing opens and closes as the system joins or leaves the online account.
    m_binding->rebuildOn(
        [this] {
            // Passing the stored opener back in makes enableShare recompute the button. Without an
            // opener the button stays disabled as it was built.
            if (m_openShare) enableShare(m_openShare);
        },
        online::onlineAccountSystemsProvider);
}

// Coroutines that outlive the screen keep their own copy of this shared flag and read false from
// it after waiting.
SystemEditScreen::~SystemEditScreen() { *m_alive = false; }

// Makes the widgets and their connections but loads no value. Text handlers may fire while this
// runs, for instance through a setText; refresh returns at once until load is through, so the
// widgets it uses need not all exist yet. The order of the calls on `rows` is the order on the
// screen.
void SystemEditScreen::buildForm() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("systemEditScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget();
    m_form = form;
    form->setObjectName(QStringLiteral("systemEditForm"));
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(16, 12, 16, 24);
    rows->setSpacing(6);
    // In its place before it is filled: a filled form moved under the screen is restyled and
    // laid out again widget by widget.
    scroll->setWidget(new widgets::ReadableWidthBox(form, 320, 720, 760));
    layout()->addWidget(scroll);

    // Adds a label and a line edit to `into` and enters the edit in m_fields, through which
    // loading, saving and change tracking reach it. A maxLength of 0 keeps Qt's own limit. The
    // edit is returned so that a caller can adjust or move it, as the colour and the id do.
    const auto addLine = [&](QVBoxLayout* into, Field field, const QString& label, const char* name,
                             int maxLength, const QString& hint) {
        // Each piece is made in its place (see above).
        into->addWidget(widgets::sectionLabel(label.toUpper(), into->parentWidget()));
        auto* edit = new QLineEdit(into->parentWidget());
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(label);
        edit->setMinimumHeight(kFieldHeight);
        if (maxLength > 0) edit->setMaxLength(maxLength);
        if (!hint.isEmpty()) edit->setPlaceholderText(hint);
        connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
        into->addWidget(edit);
        m_fields[field] = edit;
        return edit;
    };
    // Under a field: the card of the value PluralKit holds for it, while there is one.
    const auto addConflictBox = [&](QVBoxLayout* into, const std::string& field) {
        // The key is the property name under which a conflict is parked on the node, not a Field:
        // the description's box is "desc". refreshConflicts looks the conflict up by this key and
        // fills or hides the box.
        auto* box = new QWidget(into->parentWidget());
        box->setObjectName(QStringLiteral("pkSystemConflict_") + toQString(field));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        box->hide();
        m_conflictBoxes[field] = box;
        into->addWidget(box);
    };

    QPointer<SystemEditScreen> self(this);
    // The header: banner and avatar (pressed to pick a picture), the name and the pronouns.
    m_header = new SystemProfileHeader(form);
    connect(m_header, &SystemProfileHeader::bannerPickRequested, this, [self] {
        if (self)
            startDetached(self->pickImage(images::ImageRole::Banner), "members",
                          "pick system banner");
    });
    connect(m_header, &SystemProfileHeader::avatarPickRequested, this, [self] {
        if (self)
            startDetached(self->pickImage(images::ImageRole::Avatar), "members",
                          "pick system avatar");
    });
    rows->addWidget(m_header);
    rows->addSpacing(8);
    // Without the window's share hook, or before the system is saved, the share stays visible
    // but disabled, and says why (enableShare lifts it).
    m_share = new QPushButton(tr("Share saved system profile"), form);
    m_share->setObjectName(QStringLiteral("systemShareButton"));
    m_share->setIcon(widgets::icon(
        widgets::IconKind::Link, QColor::fromRgba(widgets::currentThemeLook().textSecondary), 18));
    widgets::setButtonRole(m_share, widgets::ButtonRole::Outlined);
    m_share->setEnabled(false);
    connect(m_share, &QPushButton::clicked, this, [this] {
        // The state may have changed since enableShare switched the button on, so the opener, the
        // address and the stored profile are tested again at the click.
        if (!m_openShare || !m_address) return;
        // The subject is read from the stored profile, not from the fields, so edits that are not
        // saved yet stay out of what is shared.
        const std::optional<graph::SystemProfile> saved = m_container.read(systems::systemProvider);
        if (!saved) return;
        sharing::ShareSubject subject;
        subject.address = *m_address;
        subject.kind = "system";
        subject.name = saved->name;
        subject.pronouns = saved->pronouns;
        subject.description = saved->description;
        subject.avatarUrl = saved->avatarUrl;
        subject.bannerUrl = saved->bannerUrl;
        subject.imageOwnerId = m_imageOwnerKey;
        m_openShare(this, std::move(subject));
    });
    m_share->setToolTip(tr("Public links require Tambrel Online."));
    m_share->setAccessibleDescription(tr("Public links require Tambrel Online."));
    auto* shareRow = new QHBoxLayout();
    shareRow->setSpacing(12);
    shareRow->addWidget(m_share);
    m_shareReason = new QLabel(tr("Public links require Tambrel Online."), form);
    m_shareReason->setObjectName(QStringLiteral("systemShareUnavailable"));
    m_shareReason->setWordWrap(true);
    widgets::setTextRole(m_shareReason, widgets::TextColorRole::Secondary);
    shareRow->addWidget(m_shareReason, 1);
    rows->addLayout(shareRow);
    rows->addSpacing(8);

    // Pictures: a link and the stored picture of each role, in collapsible sections.
    const auto addArt = [&](images::ImageRole role, const QString& title, const QString& subtitle) {
        auto* section = new ArtSection(title, subtitle, form);
        section->setObjectName(QStringLiteral("systemArt_") + toQString(images::nameOf(role)));
        connect(section, &ArtSection::toggleRequested, this, [this, section, role] {
            // The slot is made before the section opens, so it is in place when the content
            // appears. Later clicks get the same slot back.
            if (!section->isExpanded()) imageSlot(role);
            section->setExpanded(!section->isExpanded());
        });
        m_artSections[role] = section;
        rows->addWidget(section);
        return section;
    };
    // A section's picture slot is made when the section is first expanded (or the slot is first
    // asked for): until then the section holds only its link, which is all a save writes.
    const auto addSlot = [&](ArtSection* section, images::ImageRole role, const QString& title,
                             int width) {
        // The number of items in the content at this moment becomes the slot's index. The avatar
        // and the banner add their link first, so their slot lands below it; the card plans its
        // slot before its link, so there it lands above. Adding rows to a section before its
        // addSlot call moves the slot down.
        m_slotPlans[role] = SlotPlan{section, section->content()->count(), title, width};
    };
    ArtSection* profileArt =
        addArt(images::ImageRole::Avatar, tr("PROFILE ART"), tr("1:1 · system avatar"));
    addLine(profileArt->content(), AvatarUrl, tr("Avatar URL"), "systemAvatarUrlField", 0,
            QStringLiteral("https://..."));
    addSlot(profileArt, images::ImageRole::Avatar, tr("Profile Avatar (1:1) (recc. 1024x1024)"),
            96);
    ArtSection* bannerArt =
        addArt(images::ImageRole::Banner, tr("BANNER ART"), tr("16:9 · system page header"));
    addLine(bannerArt->content(), BannerUrl, tr("Banner URL"), "systemBannerUrlField", 0,
            QStringLiteral("https://..."));
    addSlot(bannerArt, images::ImageRole::Banner, tr("Banner image (16:9) (recc. 1280x720)"), 180);
    ArtSection* cardArt =
        addArt(images::ImageRole::Card, tr("CARD ART"), tr("9:16 · face of the system card"));
    addSlot(cardArt, images::ImageRole::Card, tr("Card art (9:16) (recc. 720x1280)"), 112);
    addLine(cardArt->content(), CardArtUrl, tr("Card art URL"), "systemCardArtUrlField", 0,
            QStringLiteral("https://..."));
    rows->addSpacing(8);

    const QString word = toQString(systemWord(m_container, false));
    addLine(rows, Name, word.left(1).toUpper() + word.mid(1) + tr(" name"), "systemNameField",
            kNameMaxLength, tr("System"));
    addConflictBox(rows, "username");
    addLine(rows, Tag, tr("System tag"), "systemTagField", kTagMaxLength, {});
    addConflictBox(rows, "tag");
    addLine(rows, Pronouns, tr("Pronouns"), "systemPronounsField", 0, {});
    addConflictBox(rows, "pronouns");

    // The description: the markdown editor, its three modes switched beside the label.
    auto* descriptionHead = new QHBoxLayout();
    descriptionHead->addWidget(widgets::sectionLabel(tr("DESCRIPTION"), form));
    descriptionHead->addStretch(1);
    m_descriptionModes =
        new richtext::ui::MarkdownModeSwitch(QStringLiteral("systemDescriptionMode"), form);
    descriptionHead->addWidget(m_descriptionModes);
    connect(m_descriptionModes, &richtext::ui::MarkdownModeSwitch::modeChanged, this,
            [this](richtext::ui::MarkdownEditorMode mode) { setDescriptionMode(mode); });
    rows->addLayout(descriptionHead);
    m_descriptionEditor =
        new richtext::ui::MarkdownEditor(tr("Markdown description…"), tr("Description"), form);
    m_descriptionEditor->sourceField()->setObjectName(QStringLiteral("systemDescriptionField"));
    m_descriptionEditor->preview()->setObjectName(QStringLiteral("systemDescriptionPreview"));
    m_descriptionEditor->emptyPreview()->setObjectName(QStringLiteral("systemDescriptionEmpty"));
    // Handed over as a function, so the list is read from the store viewed when the editor asks,
    // not when the form is built. Custom fronts and templates are left out, and without a store
    // the list is empty.
    m_descriptionEditor->setMentionMembers([this] {
        std::vector<graph::Member> list;
        if (const systems::StoreRef s = m_container.read(systems::viewStoreProvider)) {
            for (const graph::GraphNode& n : s->nodesOfType(graph::NodeType::Member)) {
                graph::Member m = graph::memberFromNode(n);
                if (m.kind != graph::MemberKind::CustomFront && !m.isTemplate) {
                    list.push_back(std::move(m));
                }
            }
        }
        return list;
    });
    connect(m_descriptionEditor, &richtext::ui::MarkdownEditor::changed, this,
            [this] { refresh(); });
    rows->addWidget(m_descriptionEditor);
    // Entering the source field here lets text, setText, load and the change tracking treat the
    // description like the one-line fields. It is the reason why text and setText try a multi-line
    // edit first.
    m_fields[Description] = m_descriptionEditor->sourceField();
    setDescriptionMode(richtext::ui::MarkdownEditorMode::Split);
    addConflictBox(rows, "desc");

    QLineEdit* color =
        addLine(rows, Color, tr("Accent color"), "systemColorField", 0, QStringLiteral("#rrggbb"));
    // The field shares its row with a swatch of the parsed colour that opens the picker.
    rows->removeWidget(color);
    // The edit has left only the column's layout: it keeps its parent, its connection and its
    // entry in m_fields, and is laid out again here beside the swatch.
    auto* colorRow = new QHBoxLayout();
    colorRow->addWidget(color, 1);
    m_swatch = new QToolButton(form);
    m_swatch->setObjectName(QStringLiteral("systemColorSwatch"));
    m_swatch->setAccessibleName(tr("System accent"));
    m_swatch->setFixedSize(44, 44);
    m_swatch->setIconSize(QSize(32, 32));
    colorRow->addWidget(m_swatch);
    rows->addLayout(colorRow);
    connect(m_swatch, &QToolButton::clicked, this, [this] {
        QPointer<SystemEditScreen> guard(this);
        widgets::showColorPickerDialog(
            this, tr("System accent"), parsedColor(), [guard](std::optional<shell::Argb> picked) {
                if (!guard || !picked) return;
                // The picked colour goes into the text field and nowhere else, so it passes
                // through textChanged and refresh just like a typed one, and the swatch follows
                // from there.
                guard->setText(Color, toQString(shell::colorToHex(*picked)));
            });
    });
    // The conflicts of the two picture links are shown here with the colour's and not in the art
    // sections, where a collapsed section would hide them.
    addConflictBox(rows, "avatarUrl");
    addConflictBox(rows, "bannerUrl");
    addConflictBox(rows, "color");

    // The system's custom field values, one text per definition in the definitions' order.
    if (const systems::StoreRef store = m_container.read(systems::viewStoreProvider)) {
        // Stays empty when reading the definitions throws. The loop below then makes no editors,
        // and requestSave, which walks m_customFields, finds no custom value to send.
        std::vector<fronts::CustomFieldDef> defs;
        try {
            defs = fronts::customFieldDefs(*store);
        } catch (const Error& e) {
            // A definition another device wrote in a form this one cannot read: the values stay
            // as stored (none is written without its editor) and the rest of the profile edits.
            log(LogLevel::Warning, "SystemEditScreen",
                "custom field definitions unreadable: " + toUtf8(e.reason()));
            rows->addSpacing(8);
            auto* unreadable = new QLabel(
                tr("The custom fields could not be read, so they are not shown here. Your other "
                   "changes still save."),
                form);
            unreadable->setObjectName(QStringLiteral("systemCustomFieldsUnreadable"));
            unreadable->setWordWrap(true);
            widgets::setTextRole(unreadable, widgets::TextColorRole::Danger);
            rows->addWidget(unreadable);
        }
        if (!defs.empty()) rows->addSpacing(8);
        for (const fronts::CustomFieldDef& def : defs) {
            QString heading = toQString(def.label);
            // A symbol "*" and a label "Age" give the heading "* Age"; a blank symbol is skipped
            // together with its space, so the heading is then just "Age".
            if (def.symbol && !toQString(*def.symbol).trimmed().isEmpty()) {
                heading = toQString(*def.symbol) + QLatin1Char(' ') + heading;
            }
            rows->addWidget(widgets::sectionLabel(heading.toUpper(), form));
            auto* edit = new QPlainTextEdit(form);
            edit->setObjectName(QStringLiteral("systemCustomField_") + toQString(def.id));
            edit->setAccessibleName(heading);
            // Room for three lines of text and a little more: a line spacing of 16 gives 60
            // pixels. Longer texts scroll inside the field.
            edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 3 + 12);
            connect(edit, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
            rows->addWidget(edit);
            // Keyed by the definition's id, as m_customInitial is, so that load and save can match
            // an editor with its stored value whatever the label says.
            m_customFields[def.id] = edit;
        }
    }

    // PluralKit: the privacy panel and its conflict (for a system with a token or an id), then
    // the id with its check.
    rows->addSpacing(8);
    m_pkPrivacyBlock = new QWidget(form);
    m_pkPrivacyBlock->setObjectName(QStringLiteral("pkSystemPrivacyBlock"));
    // The conflict box is added first and still ends up below the panel, because privacyPanel
    // inserts the panel at index 0.
    auto* privacyColumn = new QVBoxLayout(m_pkPrivacyBlock);
    privacyColumn->setContentsMargins(0, 0, 0, 0);
    // The panel itself is made when the block is first shown (see privacyPanel()).
    addConflictBox(privacyColumn, "pkSystemPrivacy");
    rows->addWidget(m_pkPrivacyBlock);

    QLineEdit* pkId = addLine(rows, PkId, tr("PluralKit system ID"), "systemPkIdField", 0, {});
    pkId->setFont(QFont(QStringLiteral("Consolas"), 13));
    // textEdited reports typing but not setText, so a result stays until the person changes the id
    // by hand. Code that sets the field itself, such as the unlink button, has to clear the
    // message on its own.
    connect(pkId, &QLineEdit::textEdited, this, [this] {
        m_verifyMessage->clear();
        m_verifyMessage->hide();
    });
    // The id can be copied from the end of its field while it holds one.
    m_copyPkId = pkId->addAction(
        widgets::icon(widgets::IconKind::Copy,
                      widgets::toQColor(widgets::currentThemeLook().textSecondary), 18),
        QLineEdit::TrailingPosition);
    m_copyPkId->setObjectName(QStringLiteral("systemPkCopy"));
    m_copyPkId->setText(tr("Copy"));
    m_copyPkId->setToolTip(tr("Copy"));
    connect(m_copyPkId, &QAction::triggered, this, [this] {
        // Takes the trimmed text, so spaces around the id do not reach the clipboard. The
        // confirmation reuses the label of the check's result and replaces what it said.
        const QString id = text(PkId).trimmed();
        if (id.isEmpty()) return;
        QGuiApplication::clipboard()->setText(id);
        m_verifyMessage->setText(tr("Copied"));
        widgets::setTextRole(m_verifyMessage, widgets::TextColorRole::Accent);
        m_verifyMessage->show();
    });
    auto* pkButtons = new QHBoxLayout();
    m_verify = new QPushButton(tr("VERIFY"), form);
    m_verify->setObjectName(QStringLiteral("systemPkVerify"));
    m_verify->setIcon(widgets::icon(widgets::IconKind::Check,
                                    widgets::toQColor(widgets::currentThemeLook().accent), 18));
    widgets::setButtonRole(m_verify, widgets::ButtonRole::Outlined);
    m_verifying = new widgets::SmallSpinner(18, form);
    m_verifying->setObjectName(QStringLiteral("systemPkVerifying"));
    m_verifying->hide();
    m_unlink = new QPushButton(tr("UNLINK"), form);
    m_unlink->setObjectName(QStringLiteral("systemPkUnlink"));
    m_unlink->setIcon(widgets::icon(widgets::IconKind::LinkOff,
                                    widgets::toQColor(widgets::currentThemeLook().textSecondary),
                                    18));
    widgets::setButtonRole(m_unlink, widgets::ButtonRole::Text);
    pkButtons->addWidget(m_verifying);
    pkButtons->addWidget(m_verify);
    pkButtons->addWidget(m_unlink);
    pkButtons->addStretch(1);
    rows->addLayout(pkButtons);
    m_invalidId = new QLabel(tr("Invalid PK ID - use a 5-6 char short ID or a UUID"), form);
    m_invalidId->setObjectName(QStringLiteral("systemPkInvalid"));
    m_invalidId->setWordWrap(true);
    widgets::setTextRole(m_invalidId, widgets::TextColorRole::Danger);
    rows->addWidget(m_invalidId);
    m_verifyMessage = new QLabel(form);
    m_verifyMessage->setObjectName(QStringLiteral("systemPkVerifyMessage"));
    m_verifyMessage->setWordWrap(true);
    m_verifyMessage->hide();
    rows->addWidget(m_verifyMessage);
    connect(m_verify, &QPushButton::clicked, this, [self] {
        // The lambda captures nothing and takes the pointer as a parameter. Parameters are copied
        // into the coroutine's frame, while captures would die with the temporary lambda at the
        // first suspension. The same shape is used for the delete button and in reloadImages.
        [](QPointer<SystemEditScreen> screen) -> QCoro::Task<void> {
            try {
                if (screen) co_await screen->verifyPkId();
            } catch (...) {
                log(LogLevel::Warning, "SystemEditScreen", "verify failed");
            }
        }(self);
    });
    // Only empties the field. The stored id changes with the next save, which sends a blank field
    // as an empty id.
    connect(m_unlink, &QPushButton::clicked, this, [this] {
        setText(PkId, QString());
        m_verifyMessage->clear();
        m_verifyMessage->hide();
    });

    m_status = new QLabel(form);
    m_status->setObjectName(QStringLiteral("systemEditStatus"));
    m_status->setWordWrap(true);
    widgets::setTextRole(m_status, widgets::TextColorRole::Danger);
    m_status->hide();
    rows->addSpacing(8);
    rows->addWidget(m_status);

    // The seed of a generated system: its phrase from the registry, its code from the node.
    if (m_address) {
        auto registry = m_container.read(systems::systemRegistryProvider);
        const auto entry = registry->entryFor(*m_address);
        const std::optional<graph::GraphNode> node = m_container.read(systemNodeProvider);
        // Stays none without a node or without a text under "seedFullCode". The panel is made in
        // either case and is handed whatever phrase and code there are.
        std::optional<std::string> code;
        if (node) {
            if (auto text = graph::textAt(node->properties.json(), "seedFullCode")) {
                code = std::string(*text);
            }
        }
        rows->addSpacing(8);
        rows->addWidget(new SystemGroupingSection(m_container, m_address, form));
        rows->addSpacing(8);
        rows->addWidget(new SystemSeedPanel(entry ? entry->cutePhrase : std::nullopt, code, form));
    }

    rows->addSpacing(16);
    m_delete =
        new QPushButton(tr("Delete %1").arg(toQString(systemWord(m_container, false))), form);
    m_delete->setObjectName(QStringLiteral("systemDeleteButton"));
    m_delete->setIcon(deleteIcon());
    widgets::setButtonRole(m_delete, widgets::ButtonRole::Danger);
    connect(m_delete, &QPushButton::clicked, this, [self, this] {
        // The page closes whether the removal worked or not: its window tells of a failure.
        [](QPointer<SystemEditScreen> screen, QPointer<QWidget> host,
           std::string action) -> QCoro::Task<void> {
            try {
                if (screen) co_await screen->deleteSystem();
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                log(LogLevel::Warning, "SystemEditScreen",
                    "removing the system failed: " + describeException(error));
                // `host` is the top-level window as it was at the click. By now deleteSystem has
                // popped the page, so the screen could no longer be relied on to find its window.
                if (host) {
                    widgets::showFailureSnackBar(
                        host, toQString(shell::friendlyErrorSentence(error, action)));
                }
            }
        }(self, QPointer<QWidget>(window()), "delete this " + systemWord(m_container, false));
    });
    auto* deleteRow = new QHBoxLayout();
    deleteRow->setSpacing(8);
    deleteRow->addWidget(m_delete);
    m_deleting = new widgets::SmallSpinner(18, form);
    m_deleting->setObjectName(QStringLiteral("systemDeleteSpinner"));
    m_deleting->hide();
    deleteRow->addWidget(m_deleting);
    deleteRow->addStretch(1);
    rows->addLayout(deleteRow);
    rows->addStretch(1);
}

// Reads a field whatever kind of edit it has: the description is a multi-line edit, the others are
// single lines. The text comes back untrimmed; callers trim where it matters.
QString SystemEditScreen::text(Field field) const {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(m_fields[field])) return plain->toPlainText();
    if (auto* line = qobject_cast<QLineEdit*>(m_fields[field])) return line->text();
    return {};
}

// Setting a text fires textChanged and so ends in refresh. A caller that sets a stored value must
// also move the field's m_initial, or the value counts as an unsaved edit.
void SystemEditScreen::setText(Field field, const QString& text) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(m_fields[field])) {
        plain->setPlainText(text);
    } else if (auto* line = qobject_cast<QLineEdit*>(m_fields[field])) {
        line->setText(text);
    }
}

// Keeps the opener and recomputes whether sharing is possible, so it may be called any number of
// times; load and the account binding do so. Sharing needs an opener, an editable screen, a system
// on the online account and a stored profile. A read-only screen never builds the button, hence
// the early return.
void SystemEditScreen::enableShare(std::function<void(QWidget*, sharing::ShareSubject)> open) {
    m_openShare = std::move(open);
    if (m_share == nullptr) return;
    const bool saved = m_container.read(systems::systemProvider).has_value();
    const bool onAccount =
        m_address && online::isOnOnlineAccount(m_container, m_address->namespace_hex());
    const bool available = m_openShare && m_editable && onAccount && saved;
    m_share->setEnabled(available);
    m_shareReason->setVisible(!available);
    if (available) {
        m_share->setToolTip(tr("Create a public link to a frozen copy of the saved profile."));
    } else {
        // Asks for a save only when saving is all that is lacking. With no opener, or a system
        // that is not on the account, the text names the online service, even if the profile is
        // unsaved too.
        m_shareReason->setText(m_openShare && onAccount && !saved
                                   ? tr("Save the system profile before sharing it.")
                                   : tr("Public links require Tambrel Online."));
        m_share->setToolTip(m_shareReason->text());
    }
    m_share->setAccessibleDescription(m_share->toolTip());
}

// Fills the form from the stored profile and takes the baseline for the change tracking. Without a
// profile every field is empty and editing starts from nothing. The closing setPrivacy call
// triggers the refresh that first brings buttons, swatch and header in line with the loaded
// values.
void SystemEditScreen::load() {
    const std::optional<graph::SystemProfile> profile = m_container.read(systems::systemProvider);
    const std::optional<graph::GraphNode> node = m_container.read(systemNodeProvider);
    std::array<QString, kFieldCount> texts{};
    if (profile) {
        // A node without a name loads an empty field; "System" stays a hint, never a value.
        const auto stored =
            node ? graph::textAt(node->properties.json(), "username") : std::nullopt;
        texts[Name] = stored ? toQString(*stored) : QString();
        const auto q = [](const std::optional<std::string>& v) {
            return v ? toQString(*v) : QString();
        };
        texts[Description] = q(profile->description);
        texts[Tag] = q(profile->tag);
        texts[Pronouns] = q(profile->pronouns);
        texts[Color] = q(profile->color);
        texts[AvatarUrl] = q(profile->avatarUrl);
        texts[BannerUrl] = q(profile->bannerUrl);
        texts[CardArtUrl] = q(profile->cardArtUrl);
        texts[PkId] = q(profile->pkSystemId);
    }
    for (int i = 0; i < kFieldCount; ++i) {
        setText(static_cast<Field>(i), texts[i]);
        // The baseline is read back from the widget, not taken from the stored text. A stored name
        // of 45 characters is cut to 40 by its field; compared with the stored text, it would show
        // as an edit nobody made.
        m_initial[i] = text(static_cast<Field>(i));
    }
    // Pictures belong to the node's id; before there is a node, to the id it will get.
    m_imageOwnerKey = profile && !profile->id.empty() ? profile->id
                      : m_address                     ? "system_" + m_address->namespace_hex()
                                                      : std::string();
    // Slots that exist already were made disabled and without an owner. Slots made after loading
    // get the same two settings in imageSlot, so a change here belongs there as well.
    for (auto& [role, field] : m_pictureFields) {
        field->setOwner(m_imageOwnerKey, role);
        field->setEnabledForEdits(picturesEditable());
    }
    // Pictures go into the description of a saved system only: they are stored under its id.
    if (profile && m_descriptionEditor->toolbar()->extra() == nullptr) {
        // The test for an existing extra keeps another load from making a second button.
        m_descriptionEditor->setToolbarExtra(new images::ui::EmbedImageButton(
            m_descriptionEditor->sourceField(), "system", m_imageOwnerKey,
            m_container.read(imageFilePickerProvider)));
    }
    // Holds the stored values by field id, including those that have no editor here. An id that is
    // missing counts as an empty text, both when filling the editors and when looking for changes.
    m_customInitial.clear();
    if (profile) {
        for (const auto& [id, value] : profile->customFields) m_customInitial[id] = value;
    }
    for (auto& [id, edit] : m_customFields) {
        const auto loaded = m_customInitial.find(id);
        edit->setPlainText(loaded == m_customInitial.end() ? QString() : toQString(loaded->second));
    }
    // Set only after the fields and their baselines are filled: the setText calls above fire
    // refresh, which would otherwise compare a half-filled form with a half-filled baseline.
    m_loaded = true;
    if (m_openShare) enableShare(m_openShare);
    graph::TextMap privacy = profile ? profile->pkSystemPrivacy : graph::TextMap{};
    // The baseline has to be in place before setPrivacy, whose refresh compares the two maps.
    m_loadedPrivacy = privacy;
    setPrivacy(std::move(privacy));
}

// An id without an editor reads as an empty text, and setCustomFieldText ignores it.
QString SystemEditScreen::customFieldText(const std::string& fieldId) const {
    const auto it = m_customFields.find(fieldId);
    return it == m_customFields.end() ? QString() : it->second->toPlainText();
}

void SystemEditScreen::setCustomFieldText(const std::string& fieldId, const QString& text) {
    if (const auto it = m_customFields.find(fieldId); it != m_customFields.end()) {
        it->second->setPlainText(text);
    }
}

// Finds the card now shown for a field, or null when the field has no box or no open conflict.
// Cards that refreshConflicts has replaced are hidden and out of the box before they are deleted,
// so they do not turn up here.
pluralkit::ui::PkSystemFieldConflictCard* SystemEditScreen::conflictCard(
    const std::string& field) const {
    const auto it = m_conflictBoxes.find(field);
    if (it == m_conflictBoxes.end()) return nullptr;
    for (auto* card : it->second->findChildren<pluralkit::ui::PkSystemFieldConflictCard*>()) {
        if (card->parent() != nullptr && !card->isHidden()) return card;
    }
    return nullptr;
}

// Returns the role's picture slot and makes it on the first call from the plan noted by buildForm.
// The result is null for a role without a plan, as on a read-only screen. Use madeSlot to look
// without making one.
images::ui::PictureSlotField* SystemEditScreen::imageSlot(images::ImageRole role) {
    if (images::ui::PictureSlotField* made = madeSlot(role)) return made;
    const auto plan = m_slotPlans.find(role);
    if (plan == m_slotPlans.end()) return nullptr;
    const SlotPlan& p = plan->second;
    images::ui::PictureSlotOptions options;
    options.ownerType = "system";
    options.role = role;
    options.previewWidth = p.width;
    options.label = p.title;
    options.enabled = false;  // until the form has loaded and knows the owner
    options.picker = m_container.read(imageFilePickerProvider);
    auto* field = new images::ui::PictureSlotField(m_container, std::move(options),
                                                   p.section->content()->parentWidget());
    QPointer<SystemEditScreen> self(this);
    connect(field, &images::ui::PictureSlotField::busyChanged, this, [self](bool busy) {
        if (!self) return;
        // One flag serves the slots of every role, so pickImage and removeImage refuse all roles
        // while one slot reports that it is busy.
        self->m_imageBusy = busy;
        self->refresh();
    });
    connect(field, &images::ui::PictureSlotField::changed, this, [self] {
        if (self) self->reloadImages();
    });
    connect(field, &images::ui::PictureSlotField::urlHanded, this,
            [self, role](const QString& url) {
                if (self)
                    startDetached(self->takeHostedLink(role, toUtf8(url)), "members",
                                  "hosted system picture link");
            });
    m_pictureFields[role] = field;
    p.section->content()->insertWidget(p.index, field);
    if (m_loaded) {
        // A slot made after load has missed what load and refresh told the others, so it catches
        // up here on its owner, its permission and its link. A slot made before load stays
        // disabled until load reaches it.
        field->setOwner(m_imageOwnerKey, role);
        field->setEnabledForEdits(picturesEditable());
        field->setUrl(toUtf8(text(linkFieldOf(role))));
    }
    return field;
}

// Any role other than avatar and banner is taken to be the card, so a new role needs its own case
// here before it gets a link field.
SystemEditScreen::Field SystemEditScreen::linkFieldOf(images::ImageRole role) {
    return role == images::ImageRole::Avatar   ? AvatarUrl
           : role == images::ImageRole::Banner ? BannerUrl
                                               : CardArtUrl;
}

images::ui::PictureSlotField* SystemEditScreen::madeSlot(images::ImageRole role) const {
    const auto it = m_pictureFields.find(role);
    return it == m_pictureFields.end() ? nullptr : it->second;
}

// Asked anew each time, since the container may become writable or stop being so while the editor
// is open. An empty owner key also refuses, because a picture would then have nothing to be stored
// under.
bool SystemEditScreen::picturesEditable() const {
    return m_editable && !m_imageOwnerKey.empty() &&
           m_container.read(history::containerWriterProvider).writable;
}

ArtSection* SystemEditScreen::artSection(images::ImageRole role) const {
    const auto it = m_artSections.find(role);
    return it == m_artSections.end() ? nullptr : it->second;
}

// Each pair holds the typed link and the loaded one; the card link is not among them. An empty
// answer means there is no objection. refresh shows the reason on the bar, and requestSave refuses
// to write while there is one.
QString SystemEditScreen::imageLinkRefusal() const {
    if (!m_loaded) return {};
    const auto reason =
        imageLinkPolicyError({{toUtf8(text(AvatarUrl)), toUtf8(m_initial[AvatarUrl])},
                              {toUtf8(text(BannerUrl)), toUtf8(m_initial[BannerUrl])}});
    return reason ? toQString(*reason) : QString();
}

// Makes the panel on the first call after the block exists and returns the same one from then on.
// refresh calls it only when the block is about to show, so a system without a token or an id
// never pays for the panel.
pluralkit::ui::PkSystemPrivacyPanel* SystemEditScreen::privacyPanel() {
    if (m_privacyPanel != nullptr || m_pkPrivacyBlock == nullptr) return m_privacyPanel;
    m_privacyPanel = new pluralkit::ui::PkSystemPrivacyPanel(
        [this](const std::string& key, std::optional<bool> isPrivate) {
            // Builds a new list so that the order of the keys is kept: a known key is replaced in
            // its place, a new one goes to the end, and no choice drops the key. From "a=public,
            // b=private", making a private gives "a=private, b=private", and clearing a leaves
            // "b=private".
            graph::TextMap next;
            bool placed = false;
            for (const auto& [k, v] : m_privacy) {
                if (k != key) {
                    next.emplace_back(k, v);
                } else if (isPrivate) {
                    next.emplace_back(k, *isPrivate ? "private" : "public");
                    placed = true;
                }
            }
            if (isPrivate && !placed) next.emplace_back(key, *isPrivate ? "private" : "public");
            setPrivacy(std::move(next));
        },
        m_pkPrivacyBlock);
    // The cast holds because buildForm gives the block a QVBoxLayout; replacing that layout with
    // another kind would break this line.
    static_cast<QBoxLayout*>(m_pkPrivacyBlock->layout())->insertWidget(0, m_privacyPanel);
    // Before load there is no map to show yet; load passes it on through setPrivacy.
    if (m_loaded) m_privacyPanel->showMap(m_privacy);
    return m_privacyPanel;
}

// Keeps the map, its panel and the change tracking in step, so changes to the choices should go
// through here. It leaves the baseline alone: a caller that takes over a stored state sets
// m_loadedPrivacy first, as load and resolveConflict do.
void SystemEditScreen::setPrivacy(graph::TextMap privacy) {
    m_privacy = std::move(privacy);
    if (m_privacyPanel != nullptr) m_privacyPanel->showMap(m_privacy);
    refresh();
}

bool SystemEditScreen::privacyChanged() const {
    // Compared as sorted "key=value" entries: the same choices in another order are no change.
    const auto flat = [](const graph::TextMap& map) {
        std::vector<std::string> entries;
        for (const auto& [k, v] : map) entries.push_back(k + "=" + v);
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    // For example "a=public, b=private" and "b=private, a=public" both sort to the same two
    // entries and count as equal, while a key that was dropped makes the lists differ in length.
    return flat(m_privacy) != flat(m_loadedPrivacy);
}

// Compares the present texts with the baselines instead of remembering that something was touched,
// so an edit that is typed and then undone counts as no change. The answer is false before loading
// and on a read-only screen, which lets the page close without a question.
bool SystemEditScreen::hasUnsavedChanges() const {
    if (!m_loaded || !m_editable) return false;
    for (int i = 0; i < kFieldCount; ++i) {
        if (text(static_cast<Field>(i)) != m_initial[i]) return true;
    }
    for (const auto& [id, edit] : m_customFields) {
        const auto loaded = m_customInitial.find(id);
        // A field with no stored value equals an empty editor, so opening a profile that lacks a
        // custom field reports no change.
        if (toUtf8(edit->toPlainText()) !=
            (loaded == m_customInitial.end() ? std::string() : loaded->second)) {
            return true;
        }
    }
    return privacyChanged();
}

shell::Argb SystemEditScreen::parsedColor() const {
    // Kept in a local because the view passed on below points into it. A blank field is passed as
    // no colour at all, and colorFromHex chooses what to return for that.
    const std::string typed = trimmedUtf8(text(Color));
    return shell::colorFromHex(typed.empty() ? std::nullopt
                                             : std::optional<std::string_view>(typed));
}

// Sets the switch and the editor together. buildForm calls this for the starting mode and the
// switch's signal calls it later, so neither widget can show a mode the other is not in.
void SystemEditScreen::setDescriptionMode(richtext::ui::MarkdownEditorMode mode) {
    m_descriptionModes->setMode(mode);
    m_descriptionEditor->setMode(mode);
}

// Derives the visible state from the fields and flags, so a handler changes its value and then
// calls this. It runs on each keystroke and therefore has to stay cheap. It writes no text field:
// that would fire textChanged and lead back here.
void SystemEditScreen::refresh() {
    if (!m_loaded) return;
    QPixmap swatch(32, 32);
    swatch.fill(widgets::toQColor(parsedColor()));
    m_swatch->setIcon(QIcon(swatch));
    m_header->setTexts(text(Name).trimmed(), text(Pronouns).trimmed(), parsedColor());
    m_bar->setHasChanges(hasUnsavedChanges());
    // A picture being stored outranks a refused link, since it passes by itself. An empty reason
    // means that nothing stands in the way.
    m_bar->setUnavailableReason(isImageBusy() ? tr("A picture is being stored")
                                              : imageLinkRefusal());
    const QString id = text(PkId).trimmed();
    if (m_pkPrivacyBlock != nullptr) {
        // Either a token or a typed id brings the block up. Once made, the panel is kept and only
        // hidden with its block, so clearing the id and typing it again loses no choice.
        const bool pkShown = m_hasPkToken || !id.isEmpty();
        if (pkShown) privacyPanel();
        m_pkPrivacyBlock->setVisible(pkShown);
    }
    const std::pair<images::ImageRole, Field> links[] = {{images::ImageRole::Avatar, AvatarUrl},
                                                         {images::ImageRole::Banner, BannerUrl},
                                                         {images::ImageRole::Card, CardArtUrl}};
    for (const auto& [role, field] : links) {
        // madeSlot and not imageSlot: making slots here would build all of them at the first
        // refresh and undo the delay until a section is opened.
        if (images::ui::PictureSlotField* slot = madeSlot(role)) {
            slot->setUrl(toUtf8(text(field)));
        }
        if (ArtSection* section = artSection(role)) {
            // A section counts as having art with a link in its field or with a stored picture
            // found by reloadImages; either one is enough.
            section->setHasArt(!text(field).trimmed().isEmpty() || m_storedImages[role]);
        }
    }
    const bool parses = graph::pkIdParse(toUtf8(id)).has_value();
    // An empty id is neither invalid nor ready to check: the warning stays away, but the check
    // button below is off too, because the empty text does not parse.
    m_invalidId->setVisible(!id.isEmpty() && !parses);
    if (m_copyPkId != nullptr) m_copyPkId->setVisible(!id.isEmpty());
    if (auto* field = qobject_cast<QLineEdit*>(m_fields[PkId])) {
        const bool invalid = !id.isEmpty() && !parses;
        field->setProperty("pkIdInvalid", invalid);
        // The border belongs to the invalid state alone; an empty style sheet gives the field back
        // to the app's own look.
        field->setStyleSheet(
            invalid ? QStringLiteral("QLineEdit { border: 1px solid %1; }")
                          .arg(widgets::toQColor(widgets::currentThemeLook().danger).name())
                    : QString());
    }
    m_verify->setEnabled(parses && !m_busy);
    m_unlink->setVisible(!id.isEmpty());
    m_delete->setEnabled(!m_busy);
}

// Saves the form, for the bar and for the guard alike. The answer is false when nothing was
// attempted (not loaded, busy, a refused link, not editable) or when the service throws an Error.
// A push to PluralKit that fails still answers true, since the profile itself is written; the
// status line tells of it.
QCoro::Task<bool> SystemEditScreen::requestSave() {
    if (!m_loaded || m_busy || isImageBusy()) co_return false;
    if (const QString refusal = imageLinkRefusal(); !refusal.isEmpty()) {
        widgets::showAppSnackBar(this, refusal);
        co_return false;
    }
    if (!m_editable || !m_address) co_return false;
    SystemProfileUpdate update;
    const std::string name = trimmedUtf8(text(Name));
    // A blank name is left unset in the update, whereas the other blank fields are sent as empty
    // texts.
    if (!name.empty()) update.name = name;
    // The description goes out as typed, without trimming, because leading spaces and line ends
    // carry meaning in markdown.
    update.description = toUtf8(text(Description));
    update.tag = trimmedUtf8(text(Tag));
    update.pronouns = trimmedUtf8(text(Pronouns));
    update.color = trimmedUtf8(text(Color));
    update.avatarUrl = trimmedUtf8(text(AvatarUrl));
    update.bannerUrl = trimmedUtf8(text(BannerUrl));
    // The card link is part of the update only when it was edited; the avatar and banner links go
    // with each save.
    if (text(CardArtUrl) != m_initial[CardArtUrl])
        update.cardArtUrl = trimmedUtf8(text(CardArtUrl));
    const std::string typedId = trimmedUtf8(text(PkId));
    const auto parsedId = graph::pkIdParse(typedId);
    const bool idRefused = !typedId.empty() && !parsedId;
    // Three cases: a blank field sends an empty id, a text that parses sends its parsed form, and
    // anything else is kept in lower case, so "AB!" is sent as "ab!". The last case sets
    // idRefused, which picks the status text after the write.
    update.pkSystemId = typedId.empty() ? std::string()
                        : parsedId      ? parsedId->value
                                        : toUtf8(QString::fromStdString(typedId).toLower());
    update.pkSystemPrivacy = m_privacy;
    graph::TextMap customChanges;
    for (const auto& [id, edit] : m_customFields) {
        const std::string now = toUtf8(edit->toPlainText());
        const auto loaded = m_customInitial.find(id);
        // Only texts that differ from the baseline are sent, so custom values the person did not
        // touch are not written again.
        if (now != (loaded == m_customInitial.end() ? std::string() : loaded->second)) {
            customChanges.emplace_back(id, now);
        }
    }

    // Raised before the first wait, so a second save, a check of the id or a removal started
    // meanwhile returns at once.
    m_busy = true;
    refresh();
    // Copied into the coroutine's frame: once the screen is destroyed, m_alive itself can no
    // longer be read.
    const std::shared_ptr<bool> alive = m_alive;
    SystemProfileWriteResult result;
    try {
        auto& notifier = m_container.notifier(systems::syncNotifierProvider);
        const auto service = notifier.service(systemProfileServiceSlot);
        auto writing = service->updateSystemProfile(*m_address, update);
        result = co_await std::move(writing);
        // A second write that follows the profile. If it throws, the profile is already written
        // but the baselines below have not moved, so the form still counts as changed and the next
        // save sends both again.
        if (!customChanges.empty()) {
            auto setting = service->setSystemCustomFields(*m_address, std::move(customChanges));
            co_await std::move(setting);
        }
    } catch (const Error& e) {
        if (!*alive) co_return false;
        m_busy = false;
        log(LogLevel::Warning, "SystemEditScreen", "save failed: " + toUtf8(e.reason()));
        m_status->setText(tr("Couldn't save: %1").arg(shownReason(e)));
        m_status->show();
        refresh();
        co_return false;
    }
    // The write went through even though the screen has closed meanwhile, so the answer is true
    // and no member is touched.
    if (!*alive) co_return true;
    m_busy = false;
    // All three baselines move together; one left behind would keep the form marked as changed
    // after a good save.
    for (int i = 0; i < kFieldCount; ++i) m_initial[i] = text(static_cast<Field>(i));
    for (const auto& [id, edit] : m_customFields) m_customInitial[id] = toUtf8(edit->toPlainText());
    m_loadedPrivacy = m_privacy;
    // A refused id comes before a failed push, so only one sentence shows. Both leave the save
    // itself successful.
    if (idRefused) {
        m_status->setText(
            tr("Saved on this device. PluralKit was not updated: the PluralKit "
               "system ID is not a 5-6 char short ID or a UUID."));
    } else if (result.push == SystemProfileWriteResult::Push::Failed) {
        m_status->setText(profilePushFailureSentence(result.pushFailureKind));
    } else {
        m_status->clear();
    }
    m_status->setVisible(!m_status->text().isEmpty());
    refresh();
    co_return true;
}

namespace {

// The sentence of a check of the typed id, in the app's language.
QString verificationSentence(const PkSystemVerification& found) {
    using Outcome = PkSystemVerification::Outcome;
    // There is no default case, so a compiler that checks switches over enums can point out an
    // outcome without a sentence. The network error leaves the switch and gets the sentence at the
    // end.
    switch (found.outcome) {
        case Outcome::linked:
            return SystemEditScreen::tr("Linked to \"%1\"").arg(toQString(found.name));
        case Outcome::verified:
            return SystemEditScreen::tr("Verified");
        case Outcome::invalidId:
            return SystemEditScreen::tr("Enter a 5-6 char short ID or a UUID");
        case Outcome::noToken:
            return SystemEditScreen::tr(
                "No PluralKit token is set for this system, so the ID was not checked - save to "
                "keep it as typed.");
        case Outcome::notFound:
            return SystemEditScreen::tr("No PK system found for that ID");
        case Outcome::tokenRefused:
            return SystemEditScreen::tr(
                "PluralKit refused the token, so the ID was not checked - check the token in the "
                "PluralKit settings.");
        case Outcome::busy:
            return SystemEditScreen::tr(
                "PluralKit is busy, so the ID was not checked - try again in a moment.");
        case Outcome::serverTrouble:
            return SystemEditScreen::tr(
                "PluralKit is having trouble right now, so the ID was not checked - try again in "
                "a few minutes.");
        case Outcome::refused:
            return SystemEditScreen::tr(
                "PluralKit refused the check, so the ID was not checked - try again later.");
        case Outcome::networkError:
            break;
    }
    return SystemEditScreen::tr("Network error during verify");
}

}  // namespace

// Checks the typed id through the profile service and shows the outcome under the field. Nothing
// is saved: if the service answers with a compact form, it replaces the typed text and counts as
// an unsaved edit until the next save. It shares m_busy with saving and deleting, so these never
// overlap.
QCoro::Task<void> SystemEditScreen::verifyPkId() {
    if (!m_address || m_busy) co_return;
    m_busy = true;
    m_verify->setText(tr("VERIFYING…"));
    m_verifying->show();
    m_verifyMessage->hide();
    refresh();
    const std::shared_ptr<bool> alive = m_alive;
    PkSystemVerification outcome;
    try {
        auto& notifier = m_container.notifier(systems::syncNotifierProvider);
        auto asking = notifier.service(systemProfileServiceSlot)
                          ->verifyPkSystemLink(*m_address, toUtf8(text(PkId)));
        outcome = co_await std::move(asking);
    } catch (const Error& e) {
        // Only a missing profile service gets here; the check itself answers every failure.
        log(LogLevel::Warning, "SystemEditScreen", "verify failed: " + toUtf8(e.reason()));
    }
    // The screen may have closed during the check; the result is then dropped, because there is no
    // label left to show it.
    if (!*alive) co_return;
    m_busy = false;
    m_verify->setText(tr("VERIFY"));
    m_verifying->hide();
    // An outcome without a compact id leaves the text as the person typed it. The field is set
    // before the message, so the two are in step when refresh runs.
    if (!outcome.compactId.empty()) setText(PkId, toQString(outcome.compactId));
    m_verifyMessage->setText(verificationSentence(outcome));
    widgets::setTextRole(m_verifyMessage, outcome.isError() ? widgets::TextColorRole::Danger
                                                            : widgets::TextColorRole::Accent);
    m_verifyMessage->show();
    refresh();
}

// Asks for confirmation, forgets the system and closes the page. Only a declined question leaves
// the page open. A failure closes the page too and is thrown on to the click handler, which shows
// it on the window.
QCoro::Task<void> SystemEditScreen::deleteSystem() {
    if (!m_address || m_busy) co_return;
    const QString label = m_delete->text();
    const std::shared_ptr<bool> alive = m_alive;
    QPointer<SystemEditScreen> self(this);
    std::exception_ptr failure;
    bool removed = false;
    DeleteSystemWords words;
    words.name = toQString(m_systemName);
    words.systemWord = toQString(systemWord(m_container, false));
    try {
        words.systemsWord =
            toQString(m_container.read(terminologyProvider).systemWordLower(/*plural=*/true));
    } catch (const std::exception&) {
        words.systemsWord = tr("systems");
    }
    // A system without a registry entry keeps the default wording of the question.
    if (const auto entry =
            m_container.read(systems::systemRegistryProvider)->entryFor(*m_address)) {
        words.generated = graph::isGeneratedSystem(entry->kind, entry->mode);
    }
    // No second question while one is open; the removal shows as running once it is confirmed.
    m_busy = true;
    refresh();
    auto asking = confirmDeleteSystem(this, words);
    const bool confirmed = co_await std::move(asking);
    // The test follows each wait, since the screen can go away both while the question is open and
    // while the system is being forgotten. None of the lines that reset the button may run then.
    if (!*alive || !self) co_return;
    if (confirmed) {
        m_delete->setText(tr("Deleting…"));
        m_delete->setIcon(QIcon());
        m_deleting->show();
        try {
            auto forgetting = forgetSystem(m_container, *m_address);
            co_await std::move(forgetting);
            removed = true;
        } catch (...) {
            // Held back until the button is restored and the page popped; throwing from here would
            // skip both.
            failure = std::current_exception();
        }
        if (!*alive || !self) co_return;
    }
    m_busy = false;
    m_delete->setText(label);
    m_delete->setIcon(deleteIcon());
    m_deleting->hide();
    refresh();
    // Comes after the last use of the widgets, because leaving the page may take this screen with
    // it.
    if (removed || failure) widgets::popOrGoHome(this);
    if (failure) std::rethrow_exception(failure);
}

// Rebuilds the conflict cards from the "pkFieldConflicts" object on the system's node. Without a
// store, a node or an object under that key the set is empty and every box is hidden. It runs when
// the graph changes and around each resolveConflict, so it has to cope with cards that are already
// there.
void SystemEditScreen::refreshConflicts() {
    if (!m_loaded) return;
    Json conflicts = Json::object();
    if (const systems::StoreRef store = m_container.read(systems::viewStoreProvider)) {
        if (const auto node = firstSystemNode(*store)) {
            if (const Json* parked = graph::findKey(node->properties.json(), "pkFieldConflicts");
                parked != nullptr && parked->is_object()) {
                // Copied, because `parked` points into the node, which lives only inside this
                // block.
                conflicts = *parked;
            }
        }
    }
    m_conflicts = conflicts;
    QPointer<SystemEditScreen> self(this);
    for (auto& [field, box] : m_conflictBoxes) {
        // Later, not now: the pressed button may be inside the old card.
        for (QWidget* old : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            old->hide();
            // Out of the box at once, so that conflictCard and the layout no longer see the old
            // card. With no parent left, deleteLater is what frees it.
            old->setParent(nullptr);
            old->deleteLater();
        }
        const Json* value = graph::findKey(m_conflicts, field);
        if (value == nullptr) {
            box->hide();
            continue;
        }
        // The handlers run long after this loop, so each holds its own copy of the key.
        const std::string key = field;
        auto* card = new pluralkit::ui::PkSystemFieldConflictCard(
            pluralkit::ui::pkSystemConflictText(*value),
            [self, key] {
                if (self) startDetached(self->resolveConflict(key, false), "members", "keep mine");
            },
            [self, key] {
                if (self) startDetached(self->resolveConflict(key, true), "members", "take PK");
            },
            box);
        // While one conflict is being resolved the buttons of every card are off. resolveConflict
        // raises its flag and rebuilds the cards to get this, then lowers it and rebuilds them
        // again.
        card->keepButton()->setEnabled(!m_conflictBusy);
        card->takeButton()->setEnabled(!m_conflictBusy);
        box->layout()->addWidget(card);
        box->show();
    }
}

// Settles one parked conflict through the service, either by taking PluralKit's value or by
// keeping the local one. One runs at a time for the whole form, not one per field. When a value is
// taken it is also put into the form, since the open fields do not reload from the node.
QCoro::Task<void> SystemEditScreen::resolveConflict(std::string field, bool take) {
    if (m_conflictBusy || !m_address || !m_editable) co_return;
    m_conflictBusy = true;
    refreshConflicts();
    QPointer<SystemEditScreen> self(this);
    try {
        const auto service =
            m_container.notifier(systems::syncNotifierProvider).service(systemProfileServiceSlot);
        if (take) {
            auto accepting = service->acceptPkSystemField(*m_address, field);
            const std::optional<Json> value = co_await std::move(accepting);
            if (self && value) {
                // Pairs the stored property names with the form's fields; "desc" is the
                // description. A value that is not a string leaves the field as it is.
                static constexpr std::pair<std::string_view, Field> kTextFields[] = {
                    {"username", Name},       {"tag", Tag},
                    {"pronouns", Pronouns},   {"desc", Description},
                    {"avatarUrl", AvatarUrl}, {"bannerUrl", BannerUrl},
                    {"color", Color}};
                for (const auto& [name, target] : kTextFields) {
                    if (name == field && value->is_string()) {
                        self->setText(target, toQString(value->get<std::string>()));
                    }
                }
                if (field == "pkSystemPrivacy" && value->is_object()) {
                    graph::TextMap taken;
                    for (const auto& [k, v] : value->items()) {
                        // Entries that are not strings are dropped, because a TextMap holds only
                        // texts.
                        if (v.is_string()) taken.emplace_back(k, v.get<std::string>());
                    }
                    // The baseline moves first, so the refresh inside setPrivacy finds both maps
                    // equal and the accepted choices do not count as an edit.
                    self->m_loadedPrivacy = taken;
                    self->setPrivacy(std::move(taken));
                }
            }
        } else {
            auto keeping = service->keepLocalPkSystemField(*m_address, field);
            (void)co_await std::move(keeping);
        }
    } catch (...) {
        if (self) {
            widgets::showFailureSnackBar(self, toQString(shell::friendlyErrorSentence(
                                                   std::current_exception(), "save this")));
        }
    }
    if (!self) co_return;
    // Reached after success and failure alike, so the cards that remain get their buttons back and
    // can be tried again.
    m_conflictBusy = false;
    refreshConflicts();
    refresh();
}

// Loads the stored pictures of the edited system in the background. The header shows the banner
// and the avatar; the card's picture only marks its section as having art. Before load has set the
// owner key, and on a read-only screen, it does nothing.
void SystemEditScreen::reloadImages() {
    if (m_imageOwnerKey.empty() || m_artSections.empty()) return;
    const images::ImageStorePtr store = m_container.read(images::viewImageStoreProvider);
    if (!store) return;
    // Loads overlap; only the newest may show its result.
    const uint64_t generation = ++m_imageGeneration;
    QPointer<SystemEditScreen> self(this);
    // The task owns its copies of the store and the owner id, so it goes on reading the same store
    // for the same system even if the view changes or the screen closes while it waits.
    auto load = [](QPointer<SystemEditScreen> screen, images::ImageStorePtr from, std::string owner,
                   uint64_t g) -> QCoro::Task<void> {
        try {
            auto loading = from->load();
            const std::vector<images::ImageAsset> assets = co_await std::move(loading);
            std::map<images::ImageRole, QByteArray> pictures;
            std::map<images::ImageRole, images::ImageAsset> records;
            for (const images::ImageRole role :
                 {images::ImageRole::Avatar, images::ImageRole::Banner, images::ImageRole::Card}) {
                const auto asset = memberImageOf(assets, owner, role);
                if (!asset) continue;
                records[role] = *asset;
                auto reading = from->readBytes(*asset);
                const std::optional<std::string> bytes = co_await std::move(reading);
                // A record without readable bytes adds no entry, so its role counts as having no
                // stored picture.
                if (bytes) pictures[role] = QByteArray(bytes->data(), qsizetype(bytes->size()));
            }
            // If load 1 is still reading when load 2 starts, the counter stands at 2; load 1
            // compares its 1 with it and drops its result, even if it finishes last.
            if (!screen || screen->m_imageGeneration != g) co_return;
            // Goes over every section and not just the pictures found, so a role whose picture was
            // removed falls back to false.
            for (const auto& [role, section] : screen->m_artSections) {
                screen->m_storedImages[role] = pictures.count(role) > 0;
            }
            // Has to follow the loop above: operator[] adds an empty entry for a role without a
            // picture, and count would then report that role as stored.
            screen->m_header->setPictures(pictures[images::ImageRole::Banner],
                                          pictures[images::ImageRole::Avatar]);
            screen->refresh();
        } catch (const std::exception& e) {
            log(LogLevel::Warning, "SystemEditScreen",
                std::string("pictures unavailable: ") + e.what());
            // Empty slots would read as "no pictures": the person is told they were not read.
            if (screen && screen->m_imageGeneration == g) {
                widgets::showFailureSnackBar(
                    screen, tr("The stored pictures could not be read, so they are not shown. "
                               "Nothing was changed."));
            }
        }
    };
    startDetached(load(self, store, m_imageOwnerKey, generation), "members", "system images");
}

// Lets the role's slot pick and store a picture. imageSlot makes the slot if its section was never
// opened, so pressing the header works while the art sections are closed. The request is dropped
// silently while something else runs or when the container cannot be written.
QCoro::Task<void> SystemEditScreen::pickImage(images::ImageRole role) {
    if (m_imageBusy || m_busy || !m_editable || m_imageOwnerKey.empty()) co_return;
    if (!m_container.read(history::containerWriterProvider).writable) co_return;
    // The field picks and stores in the edited system's store, whatever is viewed later.
    if (images::ui::PictureSlotField* field = imageSlot(role)) {
        auto picking = field->pick();
        co_await std::move(picking);
    }
}

// Writes the link of a hosted picture straight into the stored profile, apart from the form's
// save, then shows it in its field as already saved. Other edits in the form are not part of this
// write and stay unsaved.
QCoro::Task<void> SystemEditScreen::takeHostedLink(images::ImageRole role, std::string link) {
    if (!m_address) co_return;
    QPointer<SystemEditScreen> self(this);
    const std::optional<willow::WillowAddress> address = m_address;
    const std::string owner = m_imageOwnerKey;
    // The avatar and banner links go to PluralKit, whose fields take 256 characters.
    if (role != images::ImageRole::Card) {
        // A link that is too long is reported and blanked, and the write goes on with the empty
        // link. The card link is not measured.
        if (const auto refusal = images::pkUrlLengthRefusal(link)) {
            widgets::showAppSnackBar(this, toQString(*refusal));
            link.clear();
        }
    }
    SystemProfileUpdate update;
    // Only the link that belongs to the role is set; every other member of the update keeps its
    // default.
    const Field field = linkFieldOf(role);
    (field == AvatarUrl   ? update.avatarUrl
     : field == BannerUrl ? update.bannerUrl
                          : update.cardArtUrl) = link;
    // Saving waits for this write: the form's save would otherwise race it.
    ++m_linkWrites;
    refresh();
    // Runs on success and on failure while the screen lives, since a missed call would leave the
    // count above zero. It is a count and not a flag because links of two roles can be written at
    // once: 2 while both run, 1 when the first ends, then 0.
    const auto done = [self] {
        if (!self) return;
        --self->m_linkWrites;
        self->refresh();
    };
    try {
        const auto service =
            m_container.notifier(systems::syncNotifierProvider).service(systemProfileServiceSlot);
        auto writing = service->updateSystemProfile(*address, std::move(update));
        const SystemProfileWriteResult written = co_await std::move(writing);
        // A failed push is only reported. The profile itself is written by then, so the field and
        // its baseline are still updated below.
        if (self && written.push == SystemProfileWriteResult::Push::Failed) {
            widgets::showFailureSnackBar(self, profilePushFailureSentence(written.pushFailureKind));
        }
    } catch (...) {
        if (self) {
            widgets::showFailureSnackBar(self, toQString(shell::friendlyErrorSentence(
                                                   std::current_exception(), "save this image")));
        }
        done();
        co_return;
    }
    if (!self) co_return;
    // Written already: the link is no unsaved change.
    setText(field, toQString(link));
    // Read back from the field as in load, so that whatever the widget makes of the text is not
    // taken for an edit.
    m_initial[field] = text(field);
    m_imageOwnerKey = owner;
    done();
}

// Refuses under the same conditions as pickImage and leaves the removal to the slot. The slot's
// changed signal is connected to reloadImages, which brings the header and the section marks up to
// date.
QCoro::Task<void> SystemEditScreen::removeImage(images::ImageRole role) {
    if (m_imageBusy || m_busy || !m_editable || m_imageOwnerKey.empty()) co_return;
    if (!m_container.read(history::containerWriterProvider).writable) co_return;
    if (images::ui::PictureSlotField* field = imageSlot(role)) {
        auto removing = field->removeImage();
        co_await std::move(removing);
    }
}

// Makes only an empty layout. The container is found through the widget tree, in which the page
// may not have its place yet, so the editor waits for showEvent or an explicit bind.
SystemEditPage::SystemEditPage(std::optional<willow::WillowAddress> routeAddress, QWidget* parent)
    : QWidget(parent), m_routeAddress(std::move(routeAddress)) {
    setObjectName(QStringLiteral("systemEditPage"));
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
}

// Left to Qt, the child widgets would be deleted in the QWidget destructor, which runs after the
// members of this class, m_child among them, are gone. Deleting the guard here takes the editor
// inside it along in time.
SystemEditPage::~SystemEditPage() {
    // The editor's subscriptions end before the container they read goes away.
    delete m_guard;
}

// Binds on the first show that finds a container. Later shows return early, and a show without a
// container leaves the page empty so that the next one tries again.
void SystemEditPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_child) return;
    if (state::Container* root = tambrel::ui::containerOf(this)) bind(*root);
}

// Makes the container pinned to the routed system, then the guard, then the editor inside the
// guard. The container comes first because the other two depend on it. A second call does nothing,
// so the page keeps its first system for life.
void SystemEditPage::bind(state::Container& root) {
    if (m_child) return;
    m_child = systems::pinnedViewContainer(root, m_routeAddress, m_pinned);
    // The guard comes first and the editor is built inside it, as the member editor is: a
    // finished editor moved under another parent is restyled widget by widget. The guard
    // answers through a pointer it is given once the editor exists.
    auto screen = std::make_shared<QPointer<SystemEditScreen>>();
    // Both callbacks cope with a missing editor: there are then no unsaved changes to ask about,
    // and a save answers false.
    m_guard = new widgets::UnsavedEditsGuard(
        [screen] { return *screen && (*screen)->hasUnsavedChanges(); },
        [screen]() -> QCoro::Task<bool> {
            const QPointer<SystemEditScreen> editor = *screen;
            if (!editor) co_return false;
            co_return co_await editor->requestSave();
        },
        nullptr, {}, this);
    // Set before the editor is made, so that a lookup through the guard during its construction
    // finds the pinned container and not the root.
    tambrel::ui::setContainerOf(m_guard, m_child.get());
    m_screen = new SystemEditScreen(*m_child, m_pinned, m_guard);
    tambrel::ui::setContainerOf(m_screen, m_child.get());
    *screen = m_screen;
    m_guard->layout()->addWidget(m_screen);
    layout()->addWidget(m_guard);
    // The opener is looked up from the page once it holds the editor. Without one the editor keeps
    // its share button disabled and says why.
    if (auto open = widgets::shareDialogOpenerOf(this)) m_screen->enableShare(std::move(open));
}

}  // namespace tambrel::members::ui
