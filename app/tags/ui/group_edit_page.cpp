/*
 * Builds the form that creates or edits one group, and writes the result through the history gate.
 * Nothing is built until a show finds a provider container; bind() then makes the bar, form and
 * guard and either starts empty or loads the group. Text lives in the widgets, while privacy and
 * member entries live in the page; values() joins them into a snapshot that is compared with the
 * baseline to find unsaved changes. Saving needs the Ready status. Loading, saving and deleting
 * are coroutines, so they check that the page still exists before touching it after a wait.
 */
#include "tags/ui/group_edit_page.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QShowEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "fronts/group_record.h"
#include "fronts/ui/chip_flow_layout.h"
#include "history/edit_gate.h"
#include "images/image_host_policy.h"
#include "images/ui/image_file_picker.h"
#include "images/ui/picture_slot_field.h"
#include "members/member_order.h"
#include "pluralkit/pk_reconcile.h"
#include "shell/color.h"
#include "shell/friendly_error.h"
#include "shell/router.h"
#include "tags/group_ops.h"
#include "widgets/color_picker_dialog.h"
#include "widgets/delete_question_dialog.h"
#include "widgets/editor_app_bar.h"
#include "widgets/editor_save_button.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/member_picker_sheet.h"
#include "widgets/navigation.h"
#include "widgets/readable_width_box.h"
#include "widgets/skeleton_view.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"
#include "widgets/unsaved_edits_guard.h"

namespace tambrel::tags::ui {

namespace {

// The privacy map keys that have a switch on the form. Other keys in the map are carried along
// unchanged and written back with the next save.
constexpr const char* kVisibilityKey = "visibility";
constexpr const char* kListPrivacyKey = "list_privacy";

std::string trimmed(const std::string& text) { return toUtf8(toQString(text).trimmed()); }

// The privacy map as the group node stores it.
Json privacyJson(const graph::TextMap& map) {
    Json out = Json::object();
    for (const auto& [key, value] : map) out[key] = value;
    return out;
}

// The colour a typed text names; the fallback colour for none.
shell::Argb typedColor(const QString& text) {
    // The view handed to colorFromHex points into this string, so it has to be a named local that
    // lives through the call.
    const std::string typed = toUtf8(text.trimmed());
    return shell::colorFromHex(std::optional<std::string_view>(typed));
}

// The palette in the look's text colour with a dot of `color` on it (none for a group without a
// colour): the colour shows, and the glyph reads on the surface whatever the colour is.
QIcon colorButtonIcon(std::optional<shell::Argb> color) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const qreal dpr = 2.0;
    // 24 by 24 units at a ratio of 2 make a 48 by 48 pixel picture. Once the ratio is set on the
    // pixmap, the painter works in the 24-unit space, so the numbers below are units and not
    // pixels.
    QPixmap out(QSize(24, 24) * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(QPointF(0, 0), widgets::iconPixmap(widgets::IconKind::Palette,
                                                    widgets::toQColor(look.textPrimary), 24, dpr));
    if (color) {
        p.setPen(QPen(widgets::toQColor(look.textPrimary), 1.5));
        p.setBrush(widgets::toQColor(*color));
        // Half of the 1.5 pen falls outside the rectangle, so the dot spans 12.25 to 23.75 and
        // still fits in the 24 units without being cut off.
        p.drawEllipse(QRectF(13, 13, 10, 10));
    }
    return QIcon(out);
}

// Equal sizes plus every current key found with the same value means no difference, whatever the
// order of the entries. A missing key is not the same as "public": {} against {visibility: public}
// differs by size, although the switch shows off for both.
bool privacyDiffers(const graph::TextMap& current, const graph::TextMap& baseline) {
    if (current.size() != baseline.size()) return true;
    for (const auto& [key, value] : current) {
        const std::string* before = baseline.find(key);
        if (before == nullptr || *before != value) return true;
    }
    return false;
}

// What one save wrote: the group's id and the first PluralKit push that did not go through.
struct SaveOutcome {
    // save() takes an empty id as a group that was not written. On an update it is the target's
    // own id, so it can be empty only after a create.
    std::optional<std::string> id;
    PkPushResult push;
};

}  // namespace

// Texts are compared exactly as typed, so one added space already counts as a change, even in the
// fields that save() trims.
bool groupFormDiffers(const GroupFormValues& current, const GroupFormValues& baseline) {
    if (current.name != baseline.name || current.displayName != baseline.displayName ||
        current.desc != baseline.desc || current.icon != baseline.icon ||
        current.bannerUrl != baseline.bannerUrl || current.color != baseline.color) {
        return true;
    }
    // Members are compared as sets: [a, b] against [b, a] is no change, and neither is a repeated
    // entry. Removing a member and adding it again therefore leaves the form unchanged, although
    // it moves to the end of the list.
    const std::set<std::string> now(current.memberIds.begin(), current.memberIds.end());
    const std::set<std::string> before(baseline.memberIds.begin(), baseline.memberIds.end());
    if (now != before) return true;
    return privacyDiffers(current.pkPrivacy, baseline.pkPrivacy);
}

// An entry can be a member's own id or a PluralKit uuid. The id is tried against the whole list
// first, so an exact id wins over a uuid match that stands earlier in the list. Uuids are compared
// in lower case, ids exactly, and archived members are passed over in both rounds.
QString groupMemberChipText(const std::string& entry, graph::MemberRange members) {
    const auto shown = [](const graph::Member& m) {
        // An empty display name counts as none, so the chip falls back to the plain name instead
        // of showing blank.
        return toQString(m.displayName && !m.displayName->empty() ? *m.displayName : m.name);
    };
    for (const graph::Member& m : members) {
        if (!m.archived && m.id == entry) return shown(m);
    }
    const QString lowered = toQString(entry).toLower();
    for (const graph::Member& m : members) {
        if (!m.archived && m.pkUuid && toQString(*m.pkUuid).toLower() == lowered) return shown(m);
    }
    return GroupEditPage::tr("Unlinked PluralKit member");
}

// Only an empty layout is made here, because the form needs the container, which is looked up
// through the widget tree once the page is shown.
GroupEditPage::GroupEditPage(std::optional<std::string> groupId, QWidget* parent)
    : QWidget(parent), m_groupId(std::move(groupId)) {
    setObjectName(QStringLiteral("groupEditPage"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

GroupEditPage::~GroupEditPage() {
    *m_alive = false;
    // The subscriptions end before the widgets they rebuild.
    delete m_binding;
}

// Runs on each show, but binds once. If no container is found yet, m_container stays null and the
// next show tries again.
void GroupEditPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_container) return;
    if (state::Container* root = tambrel::ui::containerOf(this)) bind(*root);
}

// Order matters here: m_container is set before buildForm(), which reads providers from it, and
// the bar and form exist before the first refresh(), which uses their widgets without checking
// each one.
void GroupEditPage::bind(state::Container& container) {
    if (m_container) return;
    m_container = &container;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("groupEditContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The bar, the guard and the delete button hold callbacks that may run late. This pointer
    // turns null when the page is destroyed, so such a call ends quietly instead of reaching a
    // dead page.
    QPointer<GroupEditPage> self(this);
    std::vector<QWidget*> actions;
    if (m_groupId) {
        m_delete = new QToolButton;
        m_delete->setObjectName(QStringLiteral("groupDelete"));
        m_delete->setToolTip(tr("Delete group"));
        m_delete->setAccessibleName(tr("Delete group"));
        m_delete->setIcon(
            widgets::lookIcon(widgets::IconKind::Delete, &shell::ThemeLook::textSecondary, 22));
        m_delete->setIconSize(QSize(22, 22));
        connect(m_delete, &QToolButton::clicked, this, [self] {
            if (self) startDetached(self->confirmDelete(), "tags", "delete a group");
        });
        actions.push_back(m_delete);
    }
    m_bar = new widgets::EditorAppBar(
        m_groupId ? tr("EDIT GROUP") : tr("CREATE GROUP"),
        [self]() -> QCoro::Task<bool> {
            if (!self) co_return false;
            co_return co_await self->save();
        },
        std::move(actions));
    column->addWidget(m_bar);
    // A new group saved with the editor left open (Ctrl+S, a long press) becomes that group's
    // editor: its members, pictures and PluralKit id can be set only on a saved group. A save
    // that closes the editor has left the route by the next turn.
    connect(m_bar->saveButton(), &widgets::EditorSaveButton::saveFinished, this,
            [this](bool saved) {
                if (!saved || m_groupId || !m_createdId) return;
                // Passing the page as context drops the pending call if the page is destroyed
                // first. The route is checked again inside, so a user who has already moved on is
                // not pulled back. With a created id of g7, "/group/new" is replaced by
                // "/group/g7/edit".
                QTimer::singleShot(0, this, [this] {
                    shell::Router* router = widgets::routerOf(this);
                    if (router == nullptr || router->location() != "/group/new") return;
                    router->replace("/group/" + *m_createdId + "/edit");
                });
            });
    column->addWidget(buildForm(), 1);
    // The guard asks the same hasChanges() that drives the bar and saves through the same save(),
    // so leaving the page and pressing the save button follow one set of rules.
    m_guard = new widgets::UnsavedEditsGuard([self] { return self && self->hasChanges(); },
                                             [self]() -> QCoro::Task<bool> {
                                                 if (!self) co_return false;
                                                 co_return co_await self->save();
                                             },
                                             content, {}, this);
    layout()->addWidget(m_guard);

    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { rebuildMembers(); }, members::membersProvider);
    // The colour button's picture and the chips take the look's colours when they are made.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
        rebuildMembers();
        refresh();
    });
    // A new group has nothing to read, so it is Ready at once, with empty values as its baseline:
    // the first typed character makes it differ.
    if (!m_groupId) {
        m_status = Status::Ready;
        m_baseline = GroupFormValues{};
        refresh();
    } else {
        startDetached(loadGroup(), "tags", "load a group");
    }
}

// Makes the widgets only; their contents come later from applyValues() and refresh(). The create
// form leaves out the PluralKit id and the picture slots, so m_pkId, m_iconSlot and m_bannerSlot
// are tested for null where they are used.
QWidget* GroupEditPage::buildForm() {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("groupEditScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("groupEditForm"));
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(16, 12, 16, 24);
    rows->setSpacing(6);

    // Adds a heading and a text line, and records the line under its field so that text() and
    // setText() can find it. Each edit leads to refresh(), which keeps the save button and the
    // previews in step with the typing.
    const auto addLine = [&](Field field, const QString& heading, const QString& accessible,
                             const char* name, const QString& hint) {
        rows->addWidget(widgets::sectionLabel(heading));
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(accessible);
        edit->setPlaceholderText(hint);
        edit->setMinimumHeight(36);
        connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
        rows->addWidget(edit);
        m_fields[field] = edit;
        return edit;
    };
    // May be called only with a group id, since the picture is stored under its owner and
    // m_groupId is dereferenced unchecked. A url handed over by the slot goes into the matching
    // text line; that text is what gets saved, and refresh() passes it back to the slot.
    const auto addSlot = [&](images::ImageRole role, const QString& label) {
        images::ui::PictureSlotOptions options;
        options.ownerType = "group";
        options.ownerId = *m_groupId;
        options.role = role;
        options.previewWidth = role == images::ImageRole::Banner ? 180 : 96;
        options.label = label;
        options.picker = m_container->read(images::ui::imageFilePickerProvider);
        auto* slot = new images::ui::PictureSlotField(*m_container, std::move(options));
        slot->setObjectName(role == images::ImageRole::Banner ? QStringLiteral("groupBannerSlot")
                                                              : QStringLiteral("groupIconSlot"));
        const Field field = role == images::ImageRole::Banner ? Banner : Icon;
        connect(slot, &images::ui::PictureSlotField::urlHanded, this,
                [this, field](const QString& url) { setText(field, url); });
        rows->addWidget(slot);
        return slot;
    };

    addLine(Name, tr("NAME"), tr("Name"), "groupNameField", tr("Group name"));
    if (m_groupId) {
        rows->addWidget(widgets::sectionLabel(tr("PLURALKIT GROUP ID")));
        m_pkId = new QLabel(tr("Not linked to PluralKit"));
        m_pkId->setObjectName(QStringLiteral("groupPkId"));
        m_pkId->setTextInteractionFlags(Qt::TextSelectableByMouse);
        widgets::setTextRole(m_pkId, widgets::TextColorRole::Secondary);
        rows->addWidget(m_pkId);
    }
    addLine(DisplayName, tr("DISPLAY NAME"), tr("Display name"), "groupDisplayNameField",
            tr("Optional decorative name"));

    auto* descHead = new QHBoxLayout;
    descHead->addWidget(widgets::sectionLabel(tr("DESCRIPTION")));
    descHead->addStretch(1);
    m_descModes = new richtext::ui::MarkdownModeSwitch(QStringLiteral("groupDescriptionMode"));
    descHead->addWidget(m_descModes);
    rows->addLayout(descHead);
    m_desc =
        new richtext::ui::MarkdownEditor(tr("Markdown, 1000-char limit on PK"), tr("Description"));
    m_desc->controller()->setHighlightSyntax(false);
    m_desc->sourceField()->setObjectName(QStringLiteral("groupDescriptionField"));
    // The list is read when the editor asks, not kept from now, so mentions follow later changes
    // to the members. Until members have loaded, or if loading failed, there are none to offer.
    m_desc->setMentionMembers([this] {
        const auto members = m_container->read(members::membersProvider);
        return members.hasData() ? members.value().toVector() : std::vector<graph::Member>{};
    });
    connect(m_desc, &richtext::ui::MarkdownEditor::changed, this, [this] { refresh(); });
    connect(m_descModes, &richtext::ui::MarkdownModeSwitch::modeChanged, this,
            [this](richtext::ui::MarkdownEditorMode mode) {
                m_descModes->setMode(mode);
                m_desc->setMode(mode);
            });
    // The switch and the editor each hold a mode of their own, so the starting mode has to be set
    // on both, as the handler above does for later changes.
    m_descModes->setMode(richtext::ui::MarkdownEditorMode::Split);
    m_desc->setMode(richtext::ui::MarkdownEditorMode::Split);
    rows->addWidget(m_desc);
    // Kept in the table beside the other fields, but text() and setText() turn to the markdown
    // editor for Description before they look here.
    m_fields[Description] = m_desc->sourceField();

    if (m_groupId) m_iconSlot = addSlot(images::ImageRole::Avatar, tr("Group icon"));
    addLine(Icon, tr("ICON URL"), tr("Icon URL"), "groupIconField", QStringLiteral("https://..."));
    if (m_groupId) m_bannerSlot = addSlot(images::ImageRole::Banner, tr("Group banner"));
    addLine(Banner, tr("BANNER URL"), tr("Banner URL"), "groupBannerField",
            QStringLiteral("https://..."));

    QLineEdit* color =
        addLine(Color, tr("COLOR"), tr("Color"), "groupColorField", QStringLiteral("#rrggbb"));
    // addLine() has already put the line in the column. It is taken out to share a row with the
    // colour button; leaving the layout touches neither its signal connection nor its entry in
    // m_fields.
    rows->removeWidget(color);
    auto* colorRow = new QHBoxLayout;
    colorRow->addWidget(color, 1);
    m_pickColor = new QToolButton;
    m_pickColor->setObjectName(QStringLiteral("groupPickColor"));
    m_pickColor->setToolTip(tr("Pick color"));
    m_pickColor->setAccessibleName(tr("Pick color"));
    m_pickColor->setIconSize(QSize(24, 24));
    connect(m_pickColor, &QToolButton::clicked, this, [this] {
        QPointer<GroupEditPage> guard(this);
        // The dialog opens on the typed colour, or on the fallback when the field is blank.
        // Closing it without a choice hands back nothing and leaves the text alone, so a group
        // without a colour does not gain one by opening the dialog.
        widgets::showColorPickerDialog(this, tr("Group color"), typedColor(text(Color)),
                                       [guard](std::optional<shell::Argb> picked) {
                                           if (!guard || !picked) return;
                                           guard->setText(Color,
                                                          toQString(shell::colorToHex(*picked)));
                                       });
    });
    colorRow->addWidget(m_pickColor);
    rows->addLayout(colorRow);

    rows->addWidget(widgets::sectionLabel(tr("PLURALKIT PRIVACY")));
    // Clicks go to setPrivacy(), which changes the map; refresh() then sets the switch from the
    // map. The map is what gets saved, and the switch only shows it.
    const auto addSwitch = [&](const QString& label, const char* key, const char* name) {
        auto* row = new QHBoxLayout;
        auto* text = new QLabel(label);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        auto* toggle = new widgets::SwitchToggle;
        toggle->setObjectName(QString::fromLatin1(name));
        toggle->setAccessibleName(label);
        const std::string privacyKey = key;
        connect(toggle, &widgets::SwitchToggle::clicked, this,
                [this, privacyKey](bool on) { setPrivacy(privacyKey, on); });
        row->addWidget(toggle);
        rows->addLayout(row);
        return toggle;
    };
    m_visibility =
        addSwitch(tr("Private group visibility"), kVisibilityKey, "groupPrivateVisibility");
    m_listPrivacy = addSwitch(tr("Private member list"), kListPrivacyKey, "groupPrivateList");

    // The word for members comes from the user's terminology. If reading it throws, the heading
    // keeps this default and the form is still built.
    std::string word = "MEMBERS";
    try {
        word = m_container->read(terminologyProvider).memberWordUpper(true);
    } catch (const std::exception&) {
    }
    rows->addWidget(widgets::sectionLabel(toQString(word)));
    m_membersBox = new QWidget;
    m_membersBox->setObjectName(QStringLiteral("groupMembersBox"));
    m_membersColumn = new QVBoxLayout(m_membersBox);
    m_membersColumn->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(m_membersBox);
    rows->addStretch(1);

    scroll->setWidget(new widgets::ReadableWidthBox(form, 320, 720, 760));
    return scroll;
}

// Reads the group, then its member entries, and fills the form only when both have arrived. The
// Idle check keeps a second load from starting while one runs or after the form is filled, where
// it would overwrite edits.
QCoro::Task<void> GroupEditPage::loadGroup() {
    if (!m_container || !m_groupId || m_status != Status::Idle) co_return;
    m_status = Status::Loading;
    refresh();
    QPointer<GroupEditPage> self(this);
    // The container and the id are copied into the coroutine, so the steps after a wait need no
    // member of a page that may be gone by then.
    state::Container* container = m_container;
    const std::string id = *m_groupId;
    std::optional<fronts::Group> group;
    std::vector<std::string> memberIds;
    try {
        auto reading = container->future(fronts::groupByIdProvider(id));
        group = co_await std::move(reading);
        if (!self) co_return;
        auto readingMembers = container->future(groupMemberIdsProvider(id));
        memberIds = co_await std::move(readingMembers);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logError("tags", "Reading a group failed: " + describeException(error));
        if (self) {
            // Back in Idle, hasChanges() is false and save() refuses, so an empty form cannot
            // overwrite the group that failed to load.
            m_status = Status::Idle;
            refresh();
            widgets::showFailureSnackBar(
                self, toQString(shell::friendlyErrorSentence(error, "load this group")));
        }
        co_return;
    }
    if (!self || m_status != Status::Loading) co_return;
    if (!group) {
        // Nothing to edit: the form stays empty and its save does nothing.
        m_status = Status::Idle;
        refresh();
        co_return;
    }
    GroupFormValues loaded;
    // Missing optional values become empty strings, the same form values() gives for an empty
    // field. An untouched field therefore compares equal to the baseline.
    loaded.name = group->name;
    loaded.displayName = group->displayName.value_or("");
    loaded.desc = group->desc.value_or("");
    loaded.icon = group->icon.value_or("");
    loaded.bannerUrl = group->bannerUrl.value_or("");
    // A group without a colour keeps none: the fallback is only how it is drawn.
    loaded.color = group->hasColor ? shell::rgbToHex(group->color) : std::string();
    loaded.pkPrivacy = group->pkPrivacy;
    loaded.memberIds = std::move(memberIds);
    m_loadedPkId = group->pkId;
    // The form is filled and the baseline set before the status becomes Ready. hasChanges() starts
    // comparing at Ready, and with the old empty baseline a freshly loaded group would look
    // edited.
    applyValues(loaded);
    m_baseline = loaded;
    m_status = Status::Ready;
    if (m_pkId != nullptr) {
        m_pkId->setText(m_loadedPkId ? toQString(*m_loadedPkId) : tr("Not linked to PluralKit"));
    }
    rebuildMembers();
    refresh();
}

// Each setText() would refresh the page halfway through the fill, so m_applying holds refresh()
// back until the values are in. The caller has to follow up with refresh() and rebuildMembers(),
// because neither the bar nor the chips are updated here.
void GroupEditPage::applyValues(const GroupFormValues& values) {
    m_applying = true;
    setText(Name, toQString(values.name));
    setText(DisplayName, toQString(values.displayName));
    setText(Description, toQString(values.desc));
    setText(Icon, toQString(values.icon));
    setText(Banner, toQString(values.bannerUrl));
    setText(Color, toQString(values.color));
    m_privacy = values.pkPrivacy;
    m_members = values.memberIds;
    m_applying = false;
}

// Gives an empty string when the field's widget does not exist, so a caller need not test for it.
QString GroupEditPage::text(Field field) const {
    if (field == Description) return m_desc ? m_desc->text() : QString();
    auto* edit = qobject_cast<QLineEdit*>(m_fields[field]);
    return edit ? edit->text() : QString();
}

// The closing refresh() also covers a line edit that already holds this text and so sends no
// change signal. When the signal does fire, refresh() runs twice, which is harmless because it
// only recomputes from current state.
void GroupEditPage::setText(Field field, const QString& value) {
    if (field == Description) {
        if (m_desc) m_desc->setText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(m_fields[field])) {
        edit->setText(value);
    }
    refresh();
}

// Takes the text exactly as typed; trimming happens on the way to storage in save(). Privacy and
// members come from the page's own copies, since their widgets merely display them.
GroupFormValues GroupEditPage::values() const {
    GroupFormValues v;
    v.name = toUtf8(text(Name));
    v.displayName = toUtf8(text(DisplayName));
    v.desc = toUtf8(text(Description));
    v.icon = toUtf8(text(Icon));
    v.bannerUrl = toUtf8(text(Banner));
    v.color = toUtf8(text(Color));
    v.pkPrivacy = m_privacy;
    v.memberIds = m_members;
    return v;
}

// On a create page this is empty until the first save succeeds, then the id that save made. A
// second save from the still open page thus updates that group instead of creating another.
std::optional<std::string> GroupEditPage::targetId() const {
    return m_groupId ? m_groupId : m_createdId;
}

// Saving counts too, so the guard still sees unsaved edits while a write is under way. In Idle and
// Loading there is no baseline worth comparing with, so nothing counts as changed.
bool GroupEditPage::hasChanges() const {
    if (m_status != Status::Ready && m_status != Status::Saving) return false;
    return groupFormDiffers(values(), m_baseline);
}

// Each link is passed together with its baseline value, or with an empty one while no baseline is
// set. An empty result means no objection; any other text is shown as the bar's reason and makes
// save() refuse.
QString GroupEditPage::imageLinkError() const {
    const bool based = m_status == Status::Ready || m_status == Status::Saving;
    const auto reason = images::imageLinkPolicyError(
        {{toUtf8(text(Icon)), based ? m_baseline.icon : std::string()},
         {toUtf8(text(Banner)), based ? m_baseline.bannerUrl : std::string()}});
    return reason ? toQString(*reason) : QString();
}

// Changes the entry in place or appends it when the key is new. Starting from an empty map,
// turning visibility on gives "private"; turning it off again gives "public" and does not take the
// entry away.
void GroupEditPage::setPrivacy(const std::string& key, bool isPrivate) {
    graph::TextMap next = m_privacy;
    bool found = false;
    for (auto& [k, v] : next) {
        if (k == key) {
            v = isPrivate ? "private" : "public";
            found = true;
        }
    }
    if (!found) next.emplace_back(key, isPrivate ? "private" : "public");
    m_privacy = std::move(next);
    refresh();
}

// Erases each entry equal to the id. The id must not refer to an element of m_members, because
// erasing shifts the elements it is compared with; the chip's handler passes its own copy. The
// stored group changes only with the next save.
void GroupEditPage::removeMember(const std::string& id) {
    std::erase(m_members, id);
    rebuildMembers();
    refresh();
}

// Existing entries keep their place and new ones follow in the set's sorted order: [c, a] plus {a,
// b} becomes [c, a, b].
void GroupEditPage::addMembers(const std::set<std::string>& ids) {
    for (const std::string& id : ids) {
        if (std::find(m_members.begin(), m_members.end(), id) == m_members.end()) {
            m_members.push_back(id);
        }
    }
    rebuildMembers();
    refresh();
}

widgets::SwitchToggle* GroupEditPage::privacySwitch(const std::string& key) const {
    if (key == kVisibilityKey) return m_visibility;
    if (key == kListPrivacyKey) return m_listPrivacy;
    return nullptr;
}

// Brings everything that depends on the form's values up to date, and can be called as often as
// needed. It must not run between the creation of the bar and the end of buildForm(), since the
// colour button and the switches are used without a null test.
void GroupEditPage::refresh() {
    if (m_applying || !m_bar) return;
    // A blank text is caught before typedColor(), which would turn it into the fallback colour and
    // draw a dot for a group that has none.
    m_pickColor->setIcon(colorButtonIcon(
        text(Color).trimmed().isEmpty() ? std::nullopt
                                        : std::optional<shell::Argb>(typedColor(text(Color)))));
    // Only the exact value "private" turns a switch on; a missing key or any other value shows as
    // off.
    const auto isPrivate = [this](const char* key) {
        const std::string* value = m_privacy.find(key);
        return value != nullptr && *value == "private";
    };
    m_visibility->setChecked(isPrivate(kVisibilityKey));
    m_listPrivacy->setChecked(isPrivate(kListPrivacyKey));
    m_bar->setHasChanges(hasChanges());
    m_bar->setUnavailableReason(imageLinkError());
    if (m_iconSlot) m_iconSlot->setUrl(toUtf8(text(Icon)));
    if (m_bannerSlot) m_bannerSlot->setUrl(toUtf8(text(Banner)));
}

// Clears the member area and shows one of four things: a hint on the create page, a skeleton while
// members load, an error, or the chips with the add button. It runs again after each add or
// remove, and when the members or the look change.
void GroupEditPage::rebuildMembers() {
    if (!m_membersColumn || !m_container) return;
    while (QLayoutItem* item = m_membersColumn->takeAt(0)) {
        // Deletion is put off because the click on a chip's remove button leads here: deleting at
        // once would destroy the button, and the id held by its handler, while that handler is
        // still running. The layout item belongs to this loop after takeAt() and can go right
        // away.
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* child = inner->takeAt(0)) {
                if (QWidget* cw = child->widget()) cw->deleteLater();
                delete child;
            }
        }
        delete item;
    }
    // The old button is already waiting for deletion, and the early returns below make no new one,
    // so the pointer is cleared first.
    m_addMembers = nullptr;
    if (!m_groupId) {
        auto* first = new QLabel(tr("Save the group first to assign members."));
        first->setObjectName(QStringLiteral("groupMembersFirst"));
        first->setWordWrap(true);
        widgets::setTextRole(first, widgets::TextColorRole::Secondary);
        m_membersColumn->addWidget(first);
        return;
    }
    const auto members = m_container->read(members::membersProvider);
    if (members.isLoading()) {
        m_membersColumn->addWidget(
            new widgets::SkeletonRowList(3, 8, 28, false, tr("Loading members")));
        return;
    }
    if (members.hasError()) {
        auto* failed = new QLabel(
            toQString(shell::friendlyErrorSentence(members.error(), "load those members")));
        failed->setObjectName(QStringLiteral("groupMembersError"));
        failed->setWordWrap(true);
        m_membersColumn->addWidget(failed);
        return;
    }
    auto* chips = new QWidget;
    chips->setObjectName(QStringLiteral("groupMemberChips"));
    auto* flow = new fronts::ui::ChipFlowLayout(chips, 8);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    for (const std::string& id : m_members) {
        // The label is only for show. The raw entry stays the key for removal, so an entry that
        // matches no member can still be taken out.
        const QString label = groupMemberChipText(id, members.value());
        auto* chip = new QFrame;
        chip->setObjectName(QStringLiteral("groupMemberChip"));
        widgets::setSurfaceRole(chip, widgets::SurfaceRole::Raised);
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(10, 2, 2, 2);
        row->setSpacing(2);
        auto* name = new QLabel(label, chip);
        name->setObjectName(QStringLiteral("groupMemberChipText"));
        row->addWidget(name);
        auto* remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("groupMemberChipRemove"));
        remove->setToolTip(tr("Remove %1").arg(label));
        remove->setAccessibleName(tr("Remove %1").arg(label));
        remove->setIcon(
            widgets::icon(widgets::IconKind::Close, widgets::toQColor(look.textSecondary), 16));
        // The id is captured by value, since the loop's reference points into m_members and would
        // not survive the next change to that list.
        connect(remove, &QToolButton::clicked, this, [this, id] { removeMember(id); });
        row->addWidget(remove);
        flow->addWidget(chip);
    }
    std::string word = "members";
    try {
        word = m_container->read(terminologyProvider).memberWordLower(true);
    } catch (const std::exception&) {
    }
    m_addMembers = new QPushButton(tr("Add ") + toQString(word));
    m_addMembers->setObjectName(QStringLiteral("groupAddMembers"));
    m_addMembers->setIcon(
        widgets::icon(widgets::IconKind::Add, widgets::toQColor(look.accent), 16));
    widgets::setButtonRole(m_addMembers, widgets::ButtonRole::Outlined);
    connect(m_addMembers, &QPushButton::clicked, this, [this] { openMemberPicker(); });
    flow->addWidget(m_addMembers);
    m_membersColumn->addWidget(chips);
}

// Does nothing until members have loaded. Archived members are not offered, and the choice comes
// back through addMembers(), so it stays unsaved like any other edit.
void GroupEditPage::openMemberPicker() {
    if (!m_container) return;
    const auto members = m_container->read(members::membersProvider);
    if (!members.hasData()) return;
    std::vector<graph::Member> choices;
    for (const graph::Member& m : members.value()) {
        if (!m.archived) choices.push_back(m);
    }
    // The group's members are left out: picking adds, and only a chip's control removes.
    std::set<std::string> inGroup(m_members.begin(), m_members.end());
    QPointer<GroupEditPage> self(this);
    widgets::showMemberPickerSheet(this, std::move(inGroup), std::move(choices), tr("Add"),
                                   [self](std::optional<std::set<std::string>> picked) {
                                       if (!self || !picked || picked->empty()) return;
                                       self->addMembers(*picked);
                                   });
}

// Writes the form and returns true once the group is stored, even if the PluralKit push failed.
// Any status other than Ready refuses, which stops a second save while one is running. A write
// that throws is passed on to the caller after the page is back in Ready.
QCoro::Task<bool> GroupEditPage::save() {
    if (!m_container || m_status != Status::Ready) co_return false;
    if (const QString refusal = imageLinkError(); !refusal.isEmpty()) {
        widgets::showAppSnackBar(this, refusal);
        co_return false;
    }
    // This snapshot is taken before the first wait. It feeds the write and later becomes the
    // baseline, so both describe the same moment.
    const GroupFormValues baseline = values();
    m_status = Status::Saving;
    refresh();
    Json fields = Json::object();
    // Surrounding spaces are dropped from the short fields, so " Pets " is stored as "Pets", while
    // the description keeps its own spacing. The form and the new baseline keep the typed text, so
    // the difference does not show up as an unsaved change.
    fields["name"] = trimmed(baseline.name);
    fields["displayName"] = trimmed(baseline.displayName);
    fields["desc"] = baseline.desc;
    fields["icon"] = trimmed(baseline.icon);
    fields["bannerUrl"] = trimmed(baseline.bannerUrl);
    fields["color"] = trimmed(baseline.color);
    fields["pkPrivacy"] = privacyJson(baseline.pkPrivacy);
    // Chosen before the write starts and captured by value with the fields and members, so the
    // write does not depend on the page staying open.
    const std::optional<std::string> target = targetId();
    const std::vector<std::string> memberIds = baseline.memberIds;
    QPointer<GroupEditPage> self(this);
    std::optional<SaveOutcome> outcome;
    try {
        auto written = history::writeGraph<SaveOutcome>(
            *m_container,
            [fields, target, memberIds](systems::SyncNotifier& notifier,
                                        systems::SyncScope scope) -> QCoro::Task<SaveOutcome> {
                GroupOps ops = groupOpsFor(notifier, scope);
                SaveOutcome out;
                if (!target) {
                    auto creating = ops.createGroup(fields, true);
                    CreatedGroup created = co_await std::move(creating);
                    out.id = created.id;
                    out.push = created.push;
                } else {
                    auto updating = ops.updateGroup(*target, fields);
                    out.push = co_await std::move(updating);
                    out.id = target;
                }
                if (out.id) {
                    // Members are set after the group's own fields because a new group has no id
                    // until createGroup() returns. The whole list is handed over, not just the
                    // additions and removals.
                    auto setting = ops.setGroupMembers(*out.id, memberIds);
                    PkPushResult members = co_await std::move(setting);
                    // One notice is shown for the two pushes, and the first has priority: the
                    // members' result takes its place only when the first gives nothing to report.
                    if (pkPushNotice(out.push).isEmpty()) out.push = members;
                }
                co_return out;
            });
        outcome = co_await std::move(written);
    } catch (...) {
        // Back to editing with the old baseline: the changes stay unsaved, and the save button
        // tells what went wrong.
        if (self) {
            m_status = Status::Ready;
            refresh();
        }
        throw;
    }
    if (!self) co_return false;
    if (!outcome || !outcome->id) {
        m_status = Status::Ready;
        refresh();
        widgets::showFailureSnackBar(
            this, tr("Couldn't save this group — this system can't be changed here."));
        co_return false;
    }
    // Remembered so that targetId() sends the next save to this group, and so that the
    // saveFinished handler in bind() can move to its edit route.
    if (!m_groupId) m_createdId = outcome->id;
    // The snapshot is used and not values(), because the user may have typed during the write. If
    // "A" was saved and the field now reads "AB", the form still counts as changed and "AB" waits
    // for the next save.
    m_baseline = baseline;
    m_status = Status::Ready;
    refresh();
    if (const QString notice = pkPushNotice(outcome->push); !notice.isEmpty()) {
        widgets::showAppSnackBar(this, notice);
    }
    co_return true;
}

// Finds out first whether the deletion would reach PluralKit, since the question's wording depends
// on it, then asks, deletes and leaves the page. The page may vanish at each wait, so the
// container and the id are held as locals.
QCoro::Task<void> GroupEditPage::confirmDelete() {
    if (!m_container || !m_groupId) co_return;
    QPointer<GroupEditPage> self(this);
    state::Container* container = m_container;
    const std::string id = *m_groupId;
    bool reachesPk = false;
    try {
        auto reading = container->future(fronts::groupByIdProvider(id));
        const std::optional<fronts::Group> group = co_await std::move(reading);
        // PluralKit is involved only if the group has a non-empty PluralKit id, background sync is
        // on and write-back is enabled. The last is read only when the others hold.
        reachesPk = group && group->pkId && !group->pkId->empty() &&
                    container->read(pkBackgroundSyncEnabledProvider);
        if (reachesPk) {
            auto writeBack = container->future(pluralkit::activePkWritebackEnabledProvider);
            reachesPk = co_await std::move(writeBack);
        }
    } catch (...) {
        // If any of these reads fails, the question speaks of a local removal only; the user can
        // still delete the group.
        reachesPk = false;
    }
    if (!self) co_return;
    widgets::DeleteQuestion question;
    question.objectName = QStringLiteral("deleteGroupDialog");
    question.title = tr("Delete group?");
    question.text = reachesPk ? tr("This removes the group locally and on PluralKit. Members are "
                                   "not deleted, they just stop being in this group.")
                              : tr("This removes the group. Members are not deleted, they just "
                                   "stop being in this group.");
    question.cancelText = tr("Cancel");
    question.deleteText = tr("Delete");
    auto asking = widgets::askBeforeDelete(this, question);
    const bool yes = co_await std::move(asking);
    if (!self || !yes) co_return;
    try {
        auto deleting = history::writeGraphOrDecline<PkPushResult>(
            *container,
            [id](systems::SyncNotifier& notifier,
                 systems::SyncScope scope) -> QCoro::Task<PkPushResult> {
                auto removing = groupOpsFor(notifier, scope).deleteGroup(id);
                co_return co_await std::move(removing);
            });
        const PkPushResult pushed = co_await std::move(deleting);
        if (!self) co_return;
        // The question promised a removal on PluralKit: one that did not happen is said so.
        if (reachesPk && pushed.status != PkPushStatus::Pushed) {
            const QString why = pushed.reason.empty()
                                    ? tr("there is no PluralKit token for this system.")
                                    : toQString(pushed.reason);
            widgets::showAppSnackBar(
                self, tr("Removed here only; PluralKit still has the group: ") + why);
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logError("tags", "Deleting a group failed: " + describeException(error));
        if (self) {
            widgets::showFailureSnackBar(
                self, toQString(shell::friendlyErrorSentence(error, "delete this group")));
        }
        // After a failed deletion the page stays open with its form as it was; only a deletion
        // that went through reaches the navigation below.
        co_return;
    }
    if (self) widgets::popOrGoHome(self);
}

}  // namespace tambrel::tags::ui
