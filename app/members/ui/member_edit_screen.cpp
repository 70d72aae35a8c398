/*
 * Builds the member editor and carries it from loading to saving. A page binds a container pinned
 * to one system and builds the editor inside an unsaved-edits guard; the editor waits for its
 * record, copies it into a form and lays out widgets that write each edit back to the form. Those
 * edits end in one refresh step that updates the preview, conflict rows, warnings and save state
 * from the form. Saving writes the form through the pinned system's scope and then takes the
 * stored result as the new baseline. Pictures, conflict answers and kept drafts run beside this as
 * detached tasks that check the editor still exists after each wait.
 */
#include "members/ui/member_edit_screen.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QSignalBlocker>
#include <QtGui/QPainter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "fronts/custom_field_defs.h"
#include "fronts/member_queries.h"
#include "graph/card_ref.h"
#include "graph/drop_store_table.h"
#include "graph/member_lineage.h"
#include "graph/store_records.h"
#include "history/edit_gate.h"
#include "images/image_store_providers.h"
#include "images/remote_image_cache.h"
#include "images/ui/embed_image_button.h"
#include "images/ui/image_import_flow.h"
#include "images/ui/picture_action_sheet.h"
#include "images/ui/picture_slot_field.h"
#include "members/field_conflicts.h"
#include "members/member_form_texts.h"
#include "members/member_images.h"
#include "members/member_picture_rules.h"
#include "members/member_pushes.h"
#include "members/ui/card_mask_hook.h"
#include "members/ui/companion_alter_sections.h"
#include "members/ui/connected_avatars_section.h"
#include "members/ui/field_conflict_resolver_sheet.h"
#include "members/ui/image_url_field.h"
#include "members/ui/member_field_editors.h"
#include "members/ui/new_member_avatar.h"
#include "persistence/editor_draft_store.h"
#include "pluralkit/tallowquill_member_push.h"
#include "pluralkit/ui/alter_write_feedback.h"
#include "pluralkit/ui/create_in_pk_dialog.h"
#include "pluralkit/ui/pk_member_id_field.h"
#include "pluralkit/ui/pk_member_section.h"
#include "pluralkit/ui/pk_system_privacy_panel.h"
#include "richtext/ui/markdown_editor.h"
#include "richtext/ui/rich_text_view.h"
#include "shell/friendly_error.h"
#include "shell/router.h"
#include "shell/theme_look.h"
#include "systems/clock_provider.h"
#include "systems/member_service.h"
#include "systems/pinned_view.h"
#include "systems/system_session.h"
#include "tags/ui/member_tags_section.h"
#include "widgets/accent_color_tile.h"
#include "widgets/container_painters.h"
#include "widgets/corner_band.h"
#include "widgets/dialog_done.h"
#include "widgets/editor_app_bar.h"
#include "widgets/editor_draft_keeper.h"
#include "widgets/editor_save_button.h"
#include "widgets/frosted_panel.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/member_mention_field.h"
#include "widgets/navigation.h"
#include "widgets/readable_width_box.h"
#include "widgets/skeleton_view.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"
#include "widgets/unsaved_edits_guard.h"

namespace tambrel::members::ui {

namespace {

// The counter appears once the text has 850 units and stays hidden at 849. At 850 it reads
// "850/1000" in the secondary colour, 1000 still looks the same, and 1001 turns it to the danger
// colour and shows the note below it. See changed().
inline constexpr int kDescriptionCounterFrom = 850;
// Only the counter and its note use this limit. The form keeps longer text whole, so nothing in
// this editor cuts a description at 1000.
inline constexpr int kDescriptionLimit = 1000;

// The editor's fields an alter card can put its value into.
constexpr std::array<std::string_view, 9> kAlterSharedFields = {
    "name",      "displayName", "pronouns",         "desc",     "color",
    "avatarUrl", "bannerUrl",   "webhookAvatarUrl", "proxyTags"};

// The drafts of this editor: kind "member", keyed by the record's id ("new" before its first
// save).
inline constexpr std::string_view kDraftKind = "member";
// New members share this key within a system, since there is no id yet to tell them apart.
// saveForm removes the draft kept under it and then moves the keeper to the real id.
inline constexpr std::string_view kNewRecordDraftKey = "new";

// A draft's key of a custom field's text: this prefix and the field's id.
inline constexpr std::string_view kDraftCustomFieldPrefix = "customField:";

// The typed texts a draft keeps, by their form keys.
const std::pair<std::string_view, std::string MemberEditForm::*> kDraftTexts[] = {
    {"name", &MemberEditForm::name},
    {"displayName", &MemberEditForm::displayName},
    {"pronouns", &MemberEditForm::pronouns},
    {"desc", &MemberEditForm::desc},
    {"pkDesc", &MemberEditForm::pkDesc},
    {"color", &MemberEditForm::color},
    {"avatarUrl", &MemberEditForm::avatarUrl},
    {"bannerUrl", &MemberEditForm::bannerUrl},
    {"cardArtUrl", &MemberEditForm::cardArtUrl},
    {"birthday", &MemberEditForm::birthday},
    {"webhookAvatarUrl", &MemberEditForm::webhookAvatarUrl}};

// Builds a heading whose rule fills the rest of the row: the line has stretch 1 and the label has
// none, so the label keeps its natural width.
QWidget* sectionHeading(const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 12, 0, 16);
    auto* label = new QLabel(text, row);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(label, shell::TextRole::BodyMedium, 13, -1, 2);
    layout->addWidget(label);
    auto* line = new QFrame(row);
    line->setFrameShape(QFrame::HLine);
    widgets::setSurfaceRole(line, widgets::SurfaceRole::Divider);
    layout->addWidget(line, 1);
    return row;
}

QLabel* faintText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Tertiary);
    return label;
}

// The members an editor lists (every member but custom fronts, in store order), read once and
// kept beside the store: a write reads again only the members it wrote, and a change to which
// records are listed reads them all. An open editor keeps the list it was given; a later write
// makes a new list for the next editor rather than changing that one.
struct EditorMembers {
    // The store version this list matches. catchUpEditorMembers asks the change log for what came
    // after it, so it may only move forward once the changes up to that version are in the list.
    uint64_t version = 0;
    size_t records = 0;  // the store's member records, tombstones included, when read
    // Shared with the editors that were given it. Write into this vector in place only while the
    // table is its single owner; otherwise an open editor would see its members change underneath
    // it.
    std::shared_ptr<std::vector<graph::Member>> members;
    // Maps a member id to its position in `members`. Only listed members have an entry, so finding
    // an id here also answers whether that record was listed when the list was last brought up to
    // date.
    std::unordered_map<std::string, size_t> at;
};

// One table serves the whole process and is built on first use; each store has its own entry in
// it. The table is returned as const, yet find() hands out an entry that can be changed and set()
// can replace one, which is how the catch-up and the full read work.
const drop::StoreTable<EditorMembers>& editorMembersOfStore() {
    static const drop::StoreTable<EditorMembers> table("editor members");
    return table;
}

// Reads the list from a snapshot of the store's records at `version` (the member records'
// positions in `indices`, live or not): a pure function, also run on a worker.
EditorMembers readEditorMembers(const graph::StoreRecords& records,
                                const std::vector<uint32_t>& indices, uint64_t version) {
    // Tombstones and custom fronts are left out of the list but still counted in `records`,
    // because catchUpEditorMembers compares that number with the store's raw count of member
    // records. Three records of which one is a custom front give records 3 and a list of 2.
    EditorMembers out;
    out.version = version;
    out.records = indices.size();
    out.members = std::make_shared<std::vector<graph::Member>>();
    out.members->reserve(out.records);
    for (const uint32_t index : indices) {
        const graph::GraphNode& node = records.node(index);
        if (node.isTombstoned()) continue;
        graph::Member m = graph::memberFromNode(node);
        if (m.kind == graph::MemberKind::CustomFront) continue;
        // The position is taken before the push, so it is the index the member is about to get.
        // With Ash, a custom front and Rowan in the store, Ash is entered at 0, the front is
        // skipped and Rowan is entered at 1.
        out.at.emplace(m.id, out.members->size());
        out.members->push_back(std::move(m));
    }
    return out;
}

// Brings the kept list up to the store's version; false when only reading all of it again will
// do (a member came, went, became or stopped being a custom front, or the change log does not
// reach back). A record that cannot be read throws, and the next editor reads it again.
bool catchUpEditorMembers(const graph::InMemoryGraphStore& store, EditorMembers& known) {
    // The cheap way out, taken when nothing was written since the last editor opened. The steps
    // below go from the cheapest check to the costliest, and each false means the caller has to
    // read the list whole.
    if (known.version == store.version()) return true;
    // A record more or fewer means the positions in `at` no longer describe the store. A deletion
    // that leaves a tombstone does not change this count, so it is caught further down by the
    // check on the node itself.
    if (store.nodeIndicesOfType(graph::NodeType::Member).size() != known.records) return false;
    const auto changed = store.changedIdsSince(known.version);
    if (!changed) return false;
    // New values are collected here and put into the list only after the loop. A false or an
    // exception halfway through therefore leaves the kept list and its version as they were,
    // rather than half updated.
    std::vector<std::pair<size_t, graph::Member>> rewritten;
    for (const std::string& id : changed->nodeIds) {
        const graph::GraphNode* node = store.findNode(id);
        // The id is in the change log but its node is gone, so nothing tells what the record was.
        // Reading the whole list again settles it.
        if (node == nullptr) return false;
        const auto at = known.at.find(id);
        // Records of other types change all the time and do not matter here. The exception is an
        // id that is in the list but no longer belongs to a member record, which takes an entry
        // out and so needs a full read.
        if (node->type != graph::NodeType::Member) {
            if (at != known.at.end()) return false;
            continue;
        }
        if (node->isTombstoned()) return false;
        graph::Member m = graph::memberFromNode(*node);
        const bool listed = m.kind != graph::MemberKind::CustomFront;
        // Compares whether the member belongs in the list with whether it is in it. In both cases
        // yes means its entry is rewritten, in both cases no means a custom front was edited and
        // is ignored, and a difference would shift positions, so the list is read again.
        if (listed != (at != known.at.end())) return false;
        if (listed) rewritten.emplace_back(at->second, std::move(m));
    }
    // When only unlisted records changed, the list object stays the same and just its version
    // moves on. Otherwise a copy is made first if an editor shares the list; the table's own
    // reference accounts for a use count of 1.
    if (!rewritten.empty()) {
        // Editors open now hold the list as it was.
        if (known.members.use_count() > 1) {
            known.members = std::make_shared<std::vector<graph::Member>>(*known.members);
        }
        // Writing by position is sound because every change that adds, removes or moves an entry
        // has already returned false above.
        for (auto& [place, m] : rewritten) (*known.members)[place] = std::move(m);
    }
    // Set last, so that a record that threw while being read is still among the changes at the
    // next attempt.
    known.version = store.version();
    return true;
}

// The kept list brought up to the store, or null when it must be read whole.
std::shared_ptr<const std::vector<graph::Member>> keptEditorMembers(
    const graph::InMemoryGraphStore& store) {
    // The entry is brought up to date in place through this pointer. When that is refused the
    // stale entry stays in the table, and the caller replaces it with a fresh read.
    EditorMembers* known = editorMembersOfStore().find(store);
    if (known != nullptr && catchUpEditorMembers(store, *known)) return known->members;
    return nullptr;
}

// Gives the list on the calling thread, reading every member record if the kept one will not do.
// buildEditor uses it when the pickers need the members at once; a new member's editor takes the
// worker route below.
std::shared_ptr<const std::vector<graph::Member>> editorMembers(
    const graph::InMemoryGraphStore& store) {
    if (auto kept = keptEditorMembers(store)) return kept;
    const drop::StoreTable<EditorMembers>& table = editorMembersOfStore();
    // The table owns the result and the caller gets a share of its list, so the next editor finds
    // it through keptEditorMembers without reading again.
    table.set(store,
              readEditorMembers(store.records(), store.nodeIndicesOfType(graph::NodeType::Member),
                                store.version()));
    return table.find(store)->members;
}

// The list read whole on a worker from a snapshot of the store; kept beside the store when it
// has not changed meanwhile. Null when the store went.
QCoro::Task<std::shared_ptr<const std::vector<graph::Member>>> readEditorMembersOnWorker(
    systems::StoreRef store) {
    // Taken before the wait and compared after it, which is the only sign that the store was
    // written while the worker was reading.
    const uint64_t version = store->version();
    // The arguments are evaluated here, on the calling thread, and QtConcurrent keeps its own
    // copies of them for the worker. The worker thus reads only the records handed to it and does
    // not go back to the store.
    EditorMembers read =
        co_await QtConcurrent::run(readEditorMembers, store->records(),
                                   store->nodeIndicesOfType(graph::NodeType::Member), version);
    // The pointer is copied out first, because the next line may move `read` into the table and
    // leave its `members` empty.
    std::shared_ptr<const std::vector<graph::Member>> list = read.members;
    // A list read from an older version still serves the editor that asked for it. It is not kept,
    // since another editor may have put a newer one beside the store in the meantime.
    if (store->version() == version) editorMembersOfStore().set(*store, std::move(read));
    co_return list;
}

// The system's custom field definitions; none when one of them cannot be read (another device
// wrote it in a form this one does not know). The cause is logged; the editor says so in place
// of the fields and edits the rest.
std::optional<std::vector<fronts::CustomFieldDef>> readableFieldDefs(
    const graph::InMemoryGraphStore& store) {
    try {
        return fronts::customFieldDefs(store);
    } catch (const Error&) {
        log("members",
            "custom field definitions unreadable: " + errorMessage(std::current_exception()));
        // No value is different from an empty list: empty means the system defines no fields, no
        // value means they could not be read. buildEditor shows its notice for the second case
        // only. Exceptions that are not an Error pass through.
        return std::nullopt;
    }
}

}  // namespace

// ---- MemberEditScreen
// ----------------------------------------------------------------------------

MemberEditScreen::MemberEditScreen(state::Container& container, std::optional<std::string> memberId,
                                   Json prefill, std::optional<graph::WillowAddress> editorAddress,
                                   QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_prefill(std::move(prefill)),
      m_address(std::move(editorAddress)) {
    setObjectName(QStringLiteral("memberEditScreen"));
    // No id means a new member. The first successful save fills it in, and from then on the same
    // editor updates that record.
    m_target.memberId = std::move(memberId);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The picture, the name and the first fields in grey while the member is read.
    m_loading = new widgets::SkeletonForm(true, 64, 4, 0, this);
    // The layout and the loading view are made before the binding below, because tryLoad can go
    // straight on to buildEditor, which deletes the one and adds to the other.
    outer->addWidget(m_loading);
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { tryLoad(); }, systems::graphVersionProvider,
                         systems::viewStoreProvider);
    // A picture stored or removed anywhere for the editor's system shows in its slot.
    m_binding->rebuildOn([this] { reloadImages(); }, images::viewImageStoreRevisionProvider);
    // paintEvent reads the current look each time it runs, so a repaint is all that a changed look
    // needs here.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { update(); });
}

// saveForm holds its own share of this flag across its waits. Clearing it in the destructor's body
// tells a save still under way that `this` is gone, before Qt takes down the child widgets.
MemberEditScreen::~MemberEditScreen() { *m_alive = false; }

// Paints the look's backdrop behind the bar and header. The pattern is laid out for the whole
// widget and then clipped, so a form that starts lower shows more of it without changing its
// scale.
void MemberEditScreen::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    if (!look.backdropDecoration) return;
    // Behind the bar and the header above the form; the form keeps the plain background.
    int top = height();
    // Direct children only, since fields inside the form may have scroll areas of their own.
    // Before the form exists nothing is found, `top` stays the full height and the backdrop covers
    // the whole loading view.
    if (const auto* form = findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)) {
        top = form->geometry().top();
    }
    QPainter p(this);
    p.setClipRect(QRect(0, 0, width(), top));
    widgets::LookBackdropPainter::fromLook(look).paint(p, QSizeF(size()));
}

// Null until buildEditor has made the bar, so callers must expect no button while the member is
// still loading.
widgets::EditorSaveButton* MemberEditScreen::saveButton() const {
    return m_bar != nullptr ? m_bar->saveButton() : nullptr;
}

// Runs again at each graph or store change, so every path must bear repetition. A new member fills
// the form from the prefill once and then does nothing more. An existing one is loaded once; later
// runs update only its conflicts, or close the editor when the member is gone.
void MemberEditScreen::tryLoad() {
    const systems::StoreRef store = m_container.read(systems::viewStoreProvider);
    if (!m_target.memberId) {
        if (m_form.loaded) return;
        m_form.prefill(m_prefill);
        m_form.loaded = true;
        buildEditor();
        return;
    }
    if (!store) return;  // stays on the loading view until the system is there
    const auto member = fronts::memberById(*store, *m_target.memberId, {});
    if (!member) {
        // Deleted elsewhere or undone: the editor has nothing left to edit. One it showed says
        // why it went, through the window it leaves.
        if (m_form.loaded) {
            widgets::showAppSnackBar(window(), tr("This member was deleted, so its editor closed "
                                                  "and any unsaved changes went with it."));
        }
        widgets::popOrGoHome(this);
        return;
    }
    // Taken on every run, before the check below, so conflicts that arrive by sync reach an open
    // editor. The other stored values are not copied again after the first load, which keeps a
    // change from elsewhere from overwriting what is being typed.
    m_conflicts = member->fieldConflicts;
    if (m_form.loaded) {
        refreshConflicts();
        return;
    }
    m_target.kind = member->kind;
    m_target.isTemplate = member->isTemplate;
    std::vector<std::string> contained;
    // Lineage is read only for a custom front, where "contains" gives the members that come with
    // it. For other kinds the list stays empty.
    if (member->kind == graph::MemberKind::CustomFront) {
        contained = graph::buildLineageEdgeIndex(*store).related(member->id,
                                                                 graph::LineageRelation::Contains);
    }
    for (const fronts::CustomFieldDef& def :
         readableFieldDefs(*store).value_or(std::vector<fronts::CustomFieldDef>{})) {
        // Kept for the save and for drafts: saveForm normalizes each value by its type, and
        // unsavedDraftTexts uses it to pick out the typed fields. Unreadable definitions leave the
        // map empty, and saveForm then treats the values as plain text.
        m_fieldTypes[def.id] = def.type;
    }
    m_form.loadFrom(*member, contained, fronts::memberCustomFields(*store, member->id));
    // Every shown custom field has a text, also those the member has no value for yet.
    for (const auto& [id, type] : m_fieldTypes) {
        // try_emplace leaves a value the member already has alone. Value and baseline get the same
        // empty text, so a field nobody touched compares as unchanged and stays out of the draft.
        m_form.customFieldValues.try_emplace(id, "");
        m_form.customFieldBaseline.try_emplace(id, "");
    }
    buildEditor();
}

// The step every edit ends in: callers put the new value into the form first, then call this to
// redraw what depends on it. It can run before the lower sections are built, hence the null
// checks, and it does nothing until the bar exists.
void MemberEditScreen::changed() {
    if (m_bar == nullptr) return;
    if (m_draft != nullptr) m_draft->changed();
    // The inline rows are worked out from the present text of their field, so they have to follow
    // each edit and not just each sync.
    refreshConflicts();
    if (m_preview != nullptr && m_record) {
        // While the typed colour does not parse, as halfway through typing one, the preview keeps
        // the record's own colour.
        const graph::Argb colour = parseFormColor(m_form.color).value_or(m_record->color);
        const graph::Member shown = m_form.previewMember(*m_record, colour);
        // The label shows rich text, so the name and pronouns are escaped before they go in.
        // Without that a name containing "<b>" would be read as markup instead of being shown as
        // typed.
        QString text = QStringLiteral("<span style=\"color:%1\">\u25CF</span> <b>%2</b>")
                           .arg(widgets::toQColor(colour).name(),
                                toQString(shown.shownName()).toHtmlEscaped());
        if (shown.pronouns) {
            text += QStringLiteral(" · ") + toQString(*shown.pronouns).toHtmlEscaped();
        }
        m_preview->setTextFormat(Qt::RichText);
        m_preview->setText(text);
    }
    if (m_companionSections != nullptr) m_companionSections->refresh();
    if (m_cardMask != nullptr) m_cardMask->setCurrent(m_form.choices.cardMask, maskPreviewMember());
    // The ring takes the save button's place while a picture is being stored, so the button is
    // told there is nothing to save during that time. A new member has no ring, and its button
    // follows the form alone.
    m_bar->setHasChanges(m_form.hasChanges() && !(m_form.busy && m_busyRing != nullptr));
    if (m_busyRing != nullptr) m_busyRing->setVisible(m_form.busy);
    refreshPictureLinks();
    const auto reason = m_form.imageLinkError();
    // An empty text takes the reason away again, so this is called on each refresh and not only
    // when there is an error.
    m_bar->setUnavailableReason(reason ? toQString(*reason) : QString());
    if (m_descriptionEditor != nullptr) m_descriptionEditor->setError(reason.has_value());
    if (m_lengthCounter != nullptr) {
        // QString counts UTF-16 units, so a letter such as "é" typed as one character counts as 1
        // and an emoji outside the basic plane counts as 2.
        const int length = static_cast<int>(toQString(m_form.desc).size());
        const bool shown =
            m_target.kind != graph::MemberKind::CustomFront && length >= kDescriptionCounterFrom;
        // Custom fronts show no counter however long their text is. The counter and the note are
        // made in the same build step, so one null check covers both.
        m_lengthCounter->setVisible(shown);
        m_lengthCounter->setText(QStringLiteral("%1/%2").arg(length).arg(kDescriptionLimit));
        widgets::setTextRole(m_lengthCounter, length > kDescriptionLimit
                                                  ? widgets::TextColorRole::Danger
                                                  : widgets::TextColorRole::Secondary);
        m_lengthNote->setVisible(shown && length > kDescriptionLimit);
    }
}

// Appends to the form's column, so the order of the calls is the order on screen. `spaceAfter`
// comes on top of the column's own spacing.
void MemberEditScreen::addSection(QWidget* widget, int spaceAfter) {
    m_column->addWidget(widget);
    if (spaceAfter > 0) m_column->addSpacing(spaceAfter);
}

// Makes a line edit tied to one text of the form, named by a pointer to member so that the same
// code serves different fields. For the fields it knows by object name it also registers how to
// read the text, how to put in an outside value, and where conflicts show.
QLineEdit* MemberEditScreen::addTextField(const QString& label, std::string MemberEditForm::*field,
                                          const QString& hint, const char* objectName) {
    if (!label.isEmpty()) addSection(widgets::sectionLabel(label, m_editor));
    auto* edit = new QLineEdit(toQString(m_form.*field), m_editor);
    edit->setObjectName(QString::fromLatin1(objectName));
    edit->setPlaceholderText(hint);
    edit->setTextMargins(16, 12, 16, 12);
    // textChanged also fires when code sets the text. Conflict answers and restored drafts rely on
    // this: they set the widget, and the form follows from here.
    connect(edit, &QLineEdit::textChanged, this, [this, field](const QString& text) {
        m_form.*field = toUtf8(text);
        changed();
    });
    addSection(edit);
    // Comparing with a string_view compares the characters, not the addresses of the two literals.
    // A name not listed here gives an empty key, and the field is then left without conflict rows
    // and without an entry for outside values.
    const std::string key = objectName == std::string_view("nameField")          ? "name"
                            : objectName == std::string_view("displayNameField") ? "displayName"
                            : objectName == std::string_view("pronounsField")    ? "pronouns"
                            : objectName == std::string_view("webhookAvatarUrlField")
                                ? "webhookAvatarUrl"
                                : "";
    if (!key.empty()) {
        // Reads the form at the time of the call. Storing the text itself would leave
        // refreshConflicts comparing against what the field held when it was built.
        m_currentText[key] = [this, field] { return m_form.*field; };
        m_applyIncoming[key] = [edit](const Json& value) {
            // Values of another type, null included, are ignored and the field keeps its text.
            if (value.is_string()) edit->setText(toQString(value.get<std::string>()));
        };
        if (isInlineConflictField(key)) addConflictRows(key);
    }
    return edit;
}

// Adds an empty box at the present place in the column. refreshConflicts fills it, so the box has
// to be added right after its field to appear under it.
void MemberEditScreen::addConflictRows(const std::string& field) {
    if (!m_target.memberId) return;  // a new record has no conflicts
    auto* box = new QWidget(m_editor);
    box->setObjectName(QStringLiteral("conflictRows"));
    box->setProperty("field", toQString(field));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    m_conflictBoxes[field] = box;
    addSection(box);
}

// Builds one offer with its keep and take buttons. It has no parent yet; refreshConflicts gives it
// one. An inline row leaves out the field's label because it stands right below that field, and
// both buttons are off while an earlier answer is still being stored.
QWidget* MemberEditScreen::offerRow(const std::string& field, const std::string& source,
                                    const Json& value, bool inlineRow) {
    auto* row = new pluralkit::ui::FieldConflictCard(
        toQString(source), toQString(conflictValueText(value)),
        [this, field, source] { runConflictAction(field, source, false); },
        [this, field, source] { runConflictAction(field, source, true); }, nullptr,
        inlineRow ? QString() : toQString(fieldConflictLabel(field)));
    row->setProperty("field", toQString(field));
    row->setProperty("source", toQString(source));
    row->keepButton()->setEnabled(!m_conflictBusy);
    row->takeButton()->setEnabled(!m_conflictBusy);
    return row;
}

// Throws away the rows of every box and builds them again from m_conflicts. An empty key stands
// for the general section under the description; the other keys are fields with a box of their
// own.
void MemberEditScreen::refreshConflicts() {
    for (auto& [field, box] : m_conflictBoxes) {
        // Later, not now: the pressed button may be inside one of these rows.
        for (QWidget* old : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Detaching takes the row out of the box at once, so a second refresh within the same
            // event does not find it again. The object itself lives until the event loop gets to
            // it, after the button's handler has returned.
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        std::vector<ConflictOffer> offers;
        if (field.empty()) {
            offers = syncConflictOffers(m_conflicts);
        } else {
            const auto current = m_currentText.find(field);
            offers = inlineConflictOffers(m_conflicts, field,
                                          current == m_currentText.end() ? "" : current->second());
        }
        bool anyConflict = false;
        for (auto it = m_conflicts.begin(); m_conflicts.is_object() && it != m_conflicts.end();
             ++it) {
            // A field whose entry is an empty object has no open difference and does not count.
            anyConflict = anyConflict || (it.value().is_object() && !it.value().empty());
        }
        if (field.empty() && !offers.empty()) {
            auto* heading = new QLabel(tr("SYNC CONFLICTS"), box);
            widgets::setTextRole(heading, widgets::TextColorRole::Secondary);
            widgets::setTextStyle(heading, shell::TextRole::BodySmall, 11, 700, 2);
            box->layout()->addWidget(heading);
        }
        if (field.empty() && anyConflict) {
            // Every difference of the member on one sheet, with the sweeps.
            auto* review = new QPushButton(tr("Resolve all differences"), box);
            review->setObjectName(QStringLiteral("openConflictResolver"));
            widgets::setButtonRole(review, widgets::ButtonRole::Text);
            connect(review, &QPushButton::clicked, this, [this] {
                auto* sheet = new FieldConflictResolverSheet(
                    m_container.notifier(systems::syncNotifierProvider).scopeFor(m_address),
                    m_target.memberId.value_or(""), window());
                sheet->open();
            });
            box->layout()->addWidget(review);
        }
        for (const ConflictOffer& offer : offers) {
            QWidget* row = offerRow(offer.field, offer.source, offer.value, !field.empty());
            row->setParent(box);
            box->layout()->addWidget(row);
        }
        // The general section can show with no offers of its own. If only the name differs, its
        // offer stands under the name field, and this section holds nothing but the button that
        // opens the full sheet.
        box->setVisible(!offers.empty() || (field.empty() && anyConflict));
    }
}

// Stores the answer to one offer, taking the incoming value or keeping the local one.
// m_conflictBusy lets one answer run at a time; the refresh right after it is set rebuilds the
// rows with their buttons off.
void MemberEditScreen::runConflictAction(const std::string& field, const std::string& source,
                                         bool take) {
    if (m_conflictBusy || !m_target.memberId) return;
    m_conflictBusy = true;
    refreshConflicts();
    systems::SyncScope scope =
        m_container.notifier(systems::syncNotifierProvider).scopeFor(m_address);
    QPointer<MemberEditScreen> self(this);
    const std::string id = *m_target.memberId;
    // The lambda captures nothing on purpose of its lifetime: `run` ends with this method at the
    // first suspension, while parameters are kept in the coroutine's own frame. Whatever the task
    // needs after a wait must therefore come in as a parameter.
    auto run = [](QPointer<MemberEditScreen> screen, systems::SyncScope target,
                  std::string memberId, std::string key, std::string from,
                  bool taking) -> QCoro::Task<void> {
        try {
            if (taking) {
                auto accepting = acceptFieldConflict(target, memberId, key, from);
                const std::optional<Json> value = co_await std::move(accepting);
                if (screen && value) {
                    // The value goes through the field's handler, so the widget, the form and the
                    // save state change together. With no handler registered under the key, the
                    // open form keeps its text.
                    if (const auto apply = screen->m_applyIncoming.find(key);
                        apply != screen->m_applyIncoming.end()) {
                        apply->second(*value);
                    }
                }
            } else {
                auto keeping = keepLocalFieldValue(target, memberId, key, from);
                co_await std::move(keeping);
            }
        } catch (...) {
            if (screen) {
                widgets::showFailureSnackBar(screen, toQString(shell::friendlyErrorSentence(
                                                         std::current_exception(), "save this")));
            }
        }
        if (screen) {
            // Reached after a failure too, since the catch above does not return. Otherwise one
            // failed answer would leave the buttons off for as long as the editor is open.
            screen->m_conflictBusy = false;
            screen->refreshConflicts();
        }
    };
    startDetached(run(self, scope, id, field, source, take), "members", "field conflict");
}

// Lays out the editor once the form is filled, in three turns of the event loop: the upper form
// here, the description and below in a queued call, and the connections in another. Facts found at
// the start are handed to the later turns by value, so all three build on the same picture of the
// member.
void MemberEditScreen::buildEditor() {
    const bool isNew = !m_target.memberId;
    const bool isCustomFront = m_target.kind == graph::MemberKind::CustomFront;
    const bool isTemplate = m_target.isTemplate;
    const Terminology words = m_container.read(terminologyProvider);
    const auto service = m_container.notifier(systems::syncNotifierProvider).memberService();
    const systems::MemberServiceCallbacks& pk = service->callbacks();
    // Write-back counts only when background sync is on as well; either switch alone sends
    // nothing.
    const bool pkWriteback = pk.pkBackgroundSyncEnabled() && pk.pkWriteBackEnabled();
    const bool pkConfigured = pk.pkTokenFor(m_address).has_value();
    const std::string pkIdText = trimmed(m_form.pkId);
    // Decides where the birthday goes. A template, a token for this system or an id in the form is
    // enough, so a member linked earlier still counts when the token is gone.
    const bool pkShown = isTemplate || pkConfigured || !pkIdText.empty();
    const systems::StoreRef store = m_container.read(systems::viewStoreProvider);
    // Kept beside the store and shared with the description's preview: a large system's
    // members are read once, not at every editor. A new member's editor needs them only for
    // its preview's chips (it has no member pickers), so when none are kept yet they are read
    // on a worker and reach the preview a moment later.
    std::shared_ptr<const std::vector<graph::Member>> memberList;
    const bool membersLater = isNew && !isCustomFront && store && !keptEditorMembers(*store);
    if (store && !membersLater) memberList = editorMembers(*store);
    if (!memberList) memberList = std::make_shared<const std::vector<graph::Member>>();
    // A reference into the vector that `memberList` keeps alive. It must not be used once that
    // pointer has gone, which is why the queued steps carry the pointer along and not this.
    const std::vector<graph::Member>& members = *memberList;
    std::optional<graph::Member> record;
    if (store && m_target.memberId) {
        const graph::GraphNode* node = store->findNode(*m_target.memberId);
        if (node != nullptr && node->type == graph::NodeType::Member && !node->isTombstoned()) {
            // Read straight from the store, not from the form. It stays empty for a new member,
            // and many sections below appear only when there is a record.
            record = graph::memberFromNode(*node);
        }
    }

    delete m_loading;
    m_loading = nullptr;
    auto* outer = static_cast<QVBoxLayout*>(layout());

    QPointer<MemberEditScreen> self(this);
    const widgets::SaveAction save = [self]() -> QCoro::Task<bool> {
        // The bar keeps this action, so it checks the editor on each press. A lost editor answers
        // false, meaning not saved.
        if (!self) co_return false;
        co_return co_await self->requestSave();
    };
    const QString title = isNew ? tr("CREATE ") + toQString(words.memberWordUpper())
                                : tr("EDIT ") + toQString(words.memberWordUpper());
    // While a picture of the record is being stored, a ring stands where the save button is.
    std::vector<QWidget*> barActions;
    // Null for a new member, which cannot store pictures yet. changed() takes null to mean that
    // the save button is the only thing in that spot.
    m_busyRing = nullptr;
    if (record) {
        m_busyRing = new widgets::SmallSpinner(20);
        m_busyRing->setObjectName(QStringLiteral("memberPictureBusyRing"));
        m_busyRing->setAccessibleName(tr("A picture is being stored"));
        m_busyRing->hide();
        barActions.push_back(m_busyRing);
    }
    m_bar = new widgets::EditorAppBar(title, save, std::move(barActions), this);
    outer->addWidget(m_bar);
    // The stored record as the editor opened it. The previews lay the form's values over it, and
    // its colour stands in while the typed one does not parse.
    m_record = record;
    if (record) {
        // The record as it will look with the form's values, following every keystroke.
        m_preview = new QLabel(this);
        m_preview->setObjectName(QStringLiteral("memberPreview"));
        m_preview->setAlignment(Qt::AlignCenter);
        m_preview->setContentsMargins(16, 8, 16, 8);
        outer->addWidget(m_preview);
        // The header's picture actions: the same picks as the art sections' slots.
        m_headerActions = new QWidget(this);
        auto* actions = new QHBoxLayout(m_headerActions);
        actions->setContentsMargins(16, 0, 16, 0);
        actions->addStretch(1);
        const std::pair<images::ImageRole, QString> picks[] = {
            {images::ImageRole::Avatar, tr("Change profile image")},
            {images::ImageRole::Banner, tr("Change banner image")}};
        for (const auto& [role, label] : picks) {
            auto* button = new QPushButton(label, m_headerActions);
            button->setObjectName(role == images::ImageRole::Avatar
                                      ? QStringLiteral("changeProfileImage")
                                      : QStringLiteral("changeBannerImage"));
            widgets::setButtonRole(button, widgets::ButtonRole::Text);
            // The role is copied into the lambda, because the button is pressed long after the
            // loop and its array are gone.
            connect(button, &QPushButton::clicked, this, [self, r = role] {
                if (self) startDetached(self->pickMemberImage(r), "members", "pick image");
            });
            actions->addWidget(button);
        }
        actions->addStretch(1);
        outer->addWidget(m_headerActions);
    }

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_editor = new QWidget();
    m_column = new QVBoxLayout(m_editor);
    m_column->setContentsMargins(16, 16, 16, 216);
    m_column->setSpacing(4);
    scroll->setWidget(new widgets::ReadableWidthBox(m_editor, 840, 960, 840));
    outer->addWidget(scroll, 1);

    if (record && !record->pkTruncated.empty()) {
        addSection(new pluralkit::ui::PkShortenedCopyNote(record->pkTruncated, m_editor), 12);
    }

    if (isNew) {
        m_newAvatar = new NewMemberAvatar(m_editor);
        m_newAvatar->setLink(toQString(m_form.avatarUrl));
        m_column->addWidget(m_newAvatar, 0, Qt::AlignHCenter);
        m_column->addSpacing(16);
    }

    // Identity.
    addSection(sectionHeading(tr("identity"), m_editor));
    addTextField(
        tr("NAME"), &MemberEditForm::name,
        isCustomFront ? tr("Custom front name") : toQString(words.memberWord()) + tr(" name"),
        "nameField");
    if (!isCustomFront) {
        // The display-only chip is taller than a label: room for it under the name field.
        m_column->addSpacing(8);
        auto* row = new QWidget(m_editor);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(widgets::sectionLabel(tr("DISPLAY NAME"), row));
        line->addStretch(1);
        auto* pill = new QToolButton(row);
        pill->setObjectName(QStringLiteral("displayOnlyToggle"));
        pill->setCheckable(true);
        pill->setChecked(m_form.choices.showOnlyDisplayName);
        pill->setAccessibleName(tr("Display only"));
        const auto paintPill = [pill] {
            pill->setText(
                (pill->isChecked() ? QStringLiteral("\U0001F441 ") : QStringLiteral("\u2298 ")) +
                tr("DISPLAY ONLY"));
        };
        paintPill();
        connect(pill, &QToolButton::toggled, this, [this, paintPill](bool on) {
            m_form.choices.showOnlyDisplayName = on;
            paintPill();
            changed();
        });
        line->addWidget(pill);
        addSection(row);
        // The label is left empty because the row above already shows it next to the display-only
        // switch.
        addTextField({}, &MemberEditForm::displayName, tr("Proxy / decorative name"),
                     "displayNameField");
        m_column->addSpacing(16);
    }
    addTextField(tr("PRONOUNS"), &MemberEditForm::pronouns, tr("e.g. she/her, they/them"),
                 "pronounsField");
    addSection(widgets::sectionLabel(tr("COLOR"), m_editor));
    auto* colour = new widgets::AccentColorTile(toQString(m_form.color), {}, m_editor);
    colour->setObjectName(QStringLiteral("colorField"));
    // The colour has its own widget, so the ties addTextField makes for a text are made by hand
    // here: the form, the current text, the outside value and the conflict rows. Leaving one out
    // would break conflicts or draft restoring for this field alone.
    connect(colour->field(), &QLineEdit::textChanged, this, [this](const QString& text) {
        m_form.color = toUtf8(text);
        changed();
    });
    addSection(colour);
    m_currentText["color"] = [this] { return m_form.color; };
    m_applyIncoming["color"] = [colour](const Json& value) {
        if (value.is_string()) colour->field()->setText(toQString(value.get<std::string>()));
    };
    addConflictRows("color");
    m_column->addSpacing(8);

    // Pictures.
    const auto artSection = [this](const QString& titleText, const QString& subtitle, bool hasArt,
                                   bool open) {
        auto* section = new ArtSection(titleText, subtitle, m_editor);
        section->setHasArt(hasArt);
        section->setExpanded(open);
        connect(section, &ArtSection::toggleRequested, this, [this, section] {
            // A section does not open or close while a picture is being stored, so the slot
            // showing the progress stays where it is.
            if (!m_form.busy) section->setExpanded(!section->isExpanded());
        });
        addSection(section);
        return section;
    };
    const auto urlField = [this](ArtSection* section, const QString& label,
                                 std::string MemberEditForm::*field, const QString& hint,
                                 const char* name, images::ImageRole role) {
        // The pieces are made in their place in the section, not moved there.
        QWidget* in = section->content()->parentWidget();
        section->content()->addWidget(widgets::sectionLabel(label, in));
        // Plays the part of addTextField for picture links and also files the widget under its
        // role, so refreshPictureLinks can set its notes and a published link can be put into it.
        auto* link = new ImageUrlField(toQString(m_form.*field), hint, in);
        QLineEdit* edit = link->edit();
        edit->setObjectName(QString::fromLatin1(name));
        connect(edit, &QLineEdit::textChanged, this, [this, field](const QString& text) {
            m_form.*field = toUtf8(text);
            changed();
        });
        section->content()->addWidget(link);
        if (m_newAvatar != nullptr && name == std::string_view("avatarUrlField")) {
            // Loaded once the link is finished, not at every keystroke.
            connect(edit, &QLineEdit::editingFinished, m_newAvatar,
                    [avatar = m_newAvatar, edit] { avatar->setLink(edit->text()); });
        }
        // Names other than the avatar and banner fields fall through to the card art key, so a
        // fourth kind of link field would need its own case here.
        const std::string key = name == std::string_view("avatarUrlField")   ? "avatarUrl"
                                : name == std::string_view("bannerUrlField") ? "bannerUrl"
                                                                             : "cardArtUrl";
        m_urlFields[role] = {link, field, key};
        m_currentText[key] = [this, field] { return m_form.*field; };
        m_applyIncoming[key] = [edit](const Json& value) {
            if (value.is_string()) edit->setText(toQString(value.get<std::string>()));
        };
        // Unlike the plain text fields, a link of an existing member gets its conflict box here
        // without asking isInlineConflictField.
        if (m_target.memberId) {
            auto* box = new QWidget(in);
            box->setObjectName(QStringLiteral("conflictRows"));
            box->setProperty("field", toQString(key));
            new QVBoxLayout(box);
            box->layout()->setContentsMargins(0, 0, 0, 0);
            m_conflictBoxes[key] = box;
            section->content()->addWidget(box);
        }
    };
    // The pictures the editor's own system stores for the record (the store is the pinned
    // system's: the page overrides the viewed address).
    m_storedImages.clear();
    if (!isNew) {
        const images::ImageStorePtr imageStore = m_container.read(images::viewImageStoreProvider);
        // Uses what the store has already loaded, so the sections can show their mark in the first
        // frame. With nothing loaded yet the lookups below read as false, and reloadImages
        // corrects the marks when its load is done.
        if (imageStore && imageStore->assets()) {
            for (const images::ImageRole role :
                 {images::ImageRole::Avatar, images::ImageRole::Banner, images::ImageRole::Card}) {
                m_storedImages[role] =
                    memberImageOf(*imageStore->assets(), *m_target.memberId, role).has_value();
            }
        }
    }
    const auto addSlot = [this, isNew](ArtSection* section, images::ImageRole role,
                                       const QString& slotTitle, int width) {
        // The cast gives both returns the same type, which a lambda without a stated return type
        // requires. Null means no slot: pictures are stored under the member's id and a new member
        // has none.
        if (isNew) return static_cast<images::ui::PictureSlotField*>(nullptr);
        // Made in its place: a finished slot moved under another parent is restyled piece by
        // piece.
        return addPictureField(section->content()->parentWidget(), role, slotTitle, width);
    };
    const bool hasAvatar = !m_form.avatarUrl.empty() || m_storedImages[images::ImageRole::Avatar];
    auto* profileArt = artSection(tr("PROFILE ART"), tr("1:1 · profile avatar"), hasAvatar, false);
    if (!isNew && record) {
        // Which avatar the member shows: its own link, or one a companion bot keeps for it.
        QPointer<MemberEditScreen> screen(this);
        ConnectedAvatarsHost host;
        host.formFor = [this, record = *record](
                           TallowquillInstanceId instance,
                           const std::string& noteKey) -> TallowquillAlterForm& {
            return alterFormFor(record, instance, noteKey);
        };
        // Only looks, where formFor creates a missing form. Showing the section therefore does not
        // by itself add an alter form to what gets saved.
        host.existingForm = [this](TallowquillInstanceId instance) -> const TallowquillAlterForm* {
            const auto found = m_form.alterForms.find(instance);
            return found == m_form.alterForms.end() ? nullptr : &found->second;
        };
        // Choosing a connected avatar sets the profile link and leaves the typed avatar link
        // alone. If the two differ, refreshPictureLinks marks the avatar field as replaced.
        host.onUse = [screen](const QString& profileLink) {
            if (!screen) return;
            screen->m_form.profileAvatarUrl = toUtf8(profileLink);
            screen->changed();
        };
        host.onChanged = [screen] {
            if (screen) screen->changed();
        };
        host.upload = [screen](const QString& label,
                               std::function<void(const std::string&)> write) {
            if (!screen) return;
            startDetached(screen->uploadAvatarFor(label, std::move(write)), "members",
                          "avatar upload");
        };
        m_connectedAvatars =
            new ConnectedAvatarsSection(m_container.read(companionAvatarSourceProvider), *record,
                                        std::move(host), profileArt->content()->parentWidget(),
                                        m_container.read(images::avatarCacheManagerProvider));
        profileArt->content()->addWidget(m_connectedAvatars);
    }
    urlField(profileArt, tr("AVATAR URL"), &MemberEditForm::avatarUrl, tr("Avatar URL"),
             "avatarUrlField", images::ImageRole::Avatar);
    if (auto* slot = addSlot(profileArt, images::ImageRole::Avatar,
                             tr("Profile Avatar (1:1) (recc. 1024x1024)"), 96)) {
        profileArt->content()->addWidget(slot);
    }
    const bool hasBanner = !m_form.bannerUrl.empty() || m_storedImages[images::ImageRole::Banner];
    auto* bannerArt =
        artSection(tr("BANNER ART"), tr("16:9 · member page header"), hasBanner, false);
    urlField(bannerArt, tr("BANNER URL"), &MemberEditForm::bannerUrl, tr("https://..."),
             "bannerUrlField", images::ImageRole::Banner);
    if (auto* slot = addSlot(bannerArt, images::ImageRole::Banner,
                             tr("Banner image (16:9) (recc. 1280x720)"), 180)) {
        bannerArt->content()->addWidget(slot);
    }
    const bool hasCardArt = !m_form.cardArtUrl.empty() || m_storedImages[images::ImageRole::Card];
    auto* cardArt =
        artSection(tr("CARD ART"), tr("9:16 · face of portrait cards"), hasCardArt, hasCardArt);
    // Without an id there is neither a slot nor a link field for the card, so m_urlFields has no
    // entry for that role until an editor is opened on the saved member.
    if (isNew) {
        cardArt->content()->addWidget(
            faintText(tr("Save the member first to add card art."), cardArt));
    } else {
        if (auto* slot = addSlot(cardArt, images::ImageRole::Card,
                                 tr("Card art (9:16) (recc. 720x1280)"), 112)) {
            cardArt->content()->addWidget(slot);
        }
        cardArt->content()->addSpacing(8);
        urlField(cardArt, tr("CARD ART URL"), &MemberEditForm::cardArtUrl, tr("https://..."),
                 "cardArtUrlField", images::ImageRole::Card);
    }
    // reloadImages looks each of these roles up with at() in a map of exactly avatar, banner and
    // card. Adding a section here without extending that map would make it throw.
    m_artSections = {{images::ImageRole::Avatar, profileArt},
                     {images::ImageRole::Banner, bannerArt},
                     {images::ImageRole::Card, cardArt}};

    // Appearance.
    addSection(sectionHeading(tr("appearance"), m_editor));
    addSection(new SettingSwitchRow(
        tr("Remove profile frame"),
        tr("Drop the colored border around the profile picture on this member's page. A card "
           "mask always removes the card's box and border, whatever this says."),
        m_form.choices.removeProfileFrame,
        [this](bool on) {
            m_form.choices.removeProfileFrame = on;
            changed();
        },
        m_editor));
    if (!isNew && record) {
        // The builder is a hook and may be empty; then the setting is left out. It may also return
        // no widget, which is why the result is checked again before it is added.
        if (const CardMaskBuilder build = m_container.read(cardMaskBuilderProvider)) {
            CardMaskHost host;
            host.current = m_form.choices.cardMask;
            host.member = maskPreviewMember();
            host.enabled = m_container.read(history::containerWriterProvider).writable;
            host.onChanged = [this](graph::CardMask mask) {
                m_form.choices.cardMask = mask;
                changed();
            };
            // A custom mask is a picture of the member's whose transparency cuts the card.
            // The setting drops the field again when another mask is chosen.
            host.imageField = [this](QWidget* parent) -> QWidget* {
                images::ui::PictureSlotField* field =
                    addPictureField(parent, images::ImageRole::Mask,
                                    tr("Mask image · PNG; its transparency is the mask"), 96);
                return field;
            };
            m_cardMask = build(std::move(host), m_editor);
            if (m_cardMask != nullptr) {
                m_cardMask->setObjectName(QStringLiteral("cardMaskSetting"));
                addSection(m_cardMask, 8);
            }
        }
    }
    addSection(new SettingSwitchRow(
                   tr("Override banner display"),
                   tr("Zoom the profile picture to fill the page header in place of the banner, "
                      "with no separate inset portrait."),
                   m_form.choices.overrideBannerDisplay,
                   [this](bool on) {
                       m_form.choices.overrideBannerDisplay = on;
                       changed();
                   },
                   m_editor),
               16);

    // Tags and custom fields of an existing record.
    if (!isNew && record) {
        addSection(widgets::sectionLabel(tr("TAGS"), m_editor));
        addSection(new tags::ui::MemberTagsSection(m_container, record->id, m_editor), 24);
        // A missing store counts as no fields, not as unreadable ones, so the notice appears only
        // when reading really failed.
        const std::optional<std::vector<fronts::CustomFieldDef>> defs =
            store ? readableFieldDefs(*store) : std::vector<fronts::CustomFieldDef>{};
        if (!defs) {
            auto* unreadable = new QLabel(
                tr("The custom fields could not be read, so they are not shown here. Your other "
                   "changes still save."),
                m_editor);
            unreadable->setObjectName(QStringLiteral("customFieldsUnreadable"));
            unreadable->setWordWrap(true);
            widgets::setTextRole(unreadable, widgets::TextColorRole::Danger);
            addSection(unreadable, 16);
        } else {
            for (const fronts::CustomFieldDef& def : *defs) {
                // The symbol, a blank and the label; the label alone without a symbol.
                QString heading = toQString(def.label);
                if (def.symbol && !toQString(*def.symbol).trimmed().isEmpty()) {
                    heading = toQString(*def.symbol) + QLatin1Char(' ') + heading;
                }
                addSection(widgets::sectionLabel(heading.toUpper(), m_editor));
                // The text is the value's single source; the editor of its type shows it.
                auto* text = new QLineEdit(toQString(m_form.customFieldValues[def.id]), m_editor);
                text->hide();
                // Copied because `def` belongs to a list that ends with this block, while the
                // handler runs at later edits.
                const std::string id = def.id;
                connect(text, &QLineEdit::textChanged, this, [this, id](const QString& value) {
                    m_form.customFieldValues[id] = toUtf8(value);
                    changed();
                });
                QWidget* editor = newCustomFieldValueEditor(
                    def.type, text, toQString(def.label), members, [] {}, m_editor);
                editor->setProperty("customFieldId", toQString(def.id));
                // Draft keeping goes by this map: a field is collected for a draft and filled from
                // one only if its editor is listed here.
                m_customFieldEditors[def.id] = editor;
                addSection(editor, 8);
                // A Discord picture link in a value needs the Discord sign-in, as one in the
                // description does.
                QWidget* warning = discordLinkWarning(m_editor);
                warning->setObjectName(QStringLiteral("customFieldDiscordWarning"));
                warning->setProperty("customFieldId", toQString(def.id));
                warning->hide();
                // Keeps the warning together with the editor it belongs to, so refreshPictureLinks
                // can show the one and put an edge on the other.
                m_customFieldDiscordWarnings[def.id] = {warning, editor};
                addSection(warning);
            }
        }
    }

    // Comes before the draft keeper exists, so this first refresh is not reported to it as an
    // edit.
    changed();
    reloadImages();
    // The keeper starts before the description and the connections are built. A draft restored
    // that early is not lost: restoreDraftTexts writes texts without a handler into the form, and
    // the later parts take their first content from there.
    startDraftKeeper();
    // From the description down the form lies below what the opened editor shows: it is built
    // in the next turn and the connections in the turn after, so the first frame comes sooner.
    // Until then those parts read and write nothing but the form, which already holds their
    // values.
    QMetaObject::invokeMethod(
        this,
        [self, words, store, memberList, membersLater, isNew, isCustomFront, isTemplate, pkIdText,
         pkWriteback, pkShown, record] {
            if (!self) return;
            // Null for a custom front, which has no birthday. Otherwise it is the hidden edit that
            // carries the birthday's text, handed on to whichever section shows it.
            QLineEdit* birthdayText = self->buildLowerForm(words, store, memberList, membersLater,
                                                           isCustomFront, pkShown);
            if (isCustomFront) {
                self->m_column->addSpacing(24);
                self->m_column->addStretch(1);
            }
            // What the form's last change showed, for the parts built now.
            self->changed();
            // A custom front ends here: the connections and the companion sections are for members
            // only.
            if (isCustomFront) return;
            // Queued from inside the first queued call, which makes the order certain. The
            // connections always find the lower form finished and the birthday edit in place.
            QMetaObject::invokeMethod(
                self,
                [self, isNew, isTemplate, pkIdText, pkWriteback, pkShown, birthdayText, record] {
                    if (!self) return;
                    // The birthday field is shown in one place. With PluralKit in use the card
                    // gets the edit; otherwise null goes in here and buildLowerForm has already
                    // given the birthday its own section.
                    self->buildConnections(isNew, isTemplate, pkIdText, pkWriteback,
                                           pkShown ? birthdayText : nullptr, record);
                    self->m_column->addSpacing(24);
                    self->m_column->addStretch(1);
                    self->refreshConflicts();
                    if (self->m_companionSections != nullptr) {
                        self->m_companionSections->refresh();
                    }
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// Builds everything from the description to the birthday and registers the handlers for values
// whose editors come later or not at all. It returns the hidden birthday edit because
// buildConnections may still have to place a field on it.
QLineEdit* MemberEditScreen::buildLowerForm(
    const Terminology& words, const std::shared_ptr<graph::InMemoryGraphStore>& store,
    const std::shared_ptr<const std::vector<graph::Member>>& memberList, bool membersLater,
    bool isCustomFront, bool pkShown) {
    const std::vector<graph::Member>& members = *memberList;
    // About.
    addSection(sectionHeading(tr("about"), m_editor));
    auto* descriptionHead = new QWidget(m_editor);
    auto* headLine = new QHBoxLayout(descriptionHead);
    headLine->setContentsMargins(0, 0, 0, 0);
    headLine->addWidget(widgets::sectionLabel(tr("DESCRIPTION"), descriptionHead));
    headLine->addStretch(1);
    auto* modes =
        new richtext::ui::MarkdownModeSwitch(QStringLiteral("descriptionMode"), descriptionHead);
    headLine->addWidget(modes);
    addSection(descriptionHead, 8);
    auto* editor =
        new richtext::ui::MarkdownEditor(tr("Markdown description…"), tr("Description"), m_editor);
    m_descriptionEditor = editor;
    editor->sourceField()->setObjectName(QStringLiteral("descriptionField"));
    editor->preview()->setObjectName(QStringLiteral("descriptionPreview"));
    editor->previewPane()->setObjectName(QStringLiteral("descriptionPreviewPane"));
    editor->setText(toQString(m_form.desc));
    // The kept list goes to the preview as it is, shared, not copied.
    editor->setMembers(memberList);
    // The preview starts with the empty list set just above and gets the real one when the worker
    // is done. The editor may close before that, so the task holds a guarded pointer and lets the
    // list go if nobody is left to take it.
    if (membersLater) {
        QPointer<richtext::ui::MarkdownEditor> preview(editor);
        startDetached(
            [](systems::StoreRef from,
               QPointer<richtext::ui::MarkdownEditor> to) -> QCoro::Task<void> {
                auto list = co_await readEditorMembersOnWorker(std::move(from));
                if (to && list) to->setMembers(std::move(list));
            }(store, preview),
            "members", "read the editor's members");
    }
    editor->setOnMemberTap([this](const std::string& id) {
        if (shell::Router* router = widgets::routerOf(this)) {
            router->push("/member/" + id);
        }
    });
    // "@" mentions a member of the editor's system; the edited member is offered last.
    editor->setPickerOwner(m_target.memberId);
    // Reads the store at each call, so a member added while the editor is open can be mentioned.
    // Templates are left out here, although the list given to the preview includes them.
    editor->setMentionMembers([this] {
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
    m_mentions = editor->mentionField();
    // Pictures go into the text of a saved member only: they are stored under its id.
    if (m_target.memberId) {
        editor->setToolbarExtra(
            new images::ui::EmbedImageButton(editor->sourceField(), "member", *m_target.memberId,
                                             m_container.read(imageFilePickerProvider)));
    }
    addSection(editor, 8);
    // Connected after the first setText, so filling the editor from the form does not come back as
    // an edit.
    connect(editor, &richtext::ui::MarkdownEditor::changed, this, [this, editor] {
        m_form.desc = toUtf8(editor->text());
        changed();
    });
    // A new mode draws the source plain from then on, as the editor always has.
    connect(modes, &richtext::ui::MarkdownModeSwitch::modeChanged, this,
            [editor, modes](richtext::ui::MarkdownEditorMode mode) {
                modes->setMode(mode);
                editor->setMode(mode);
                editor->controller()->setHighlightSyntax(false);
            });
    m_discordWarning = discordLinkWarning(m_editor);
    m_discordWarning->hide();
    addSection(m_discordWarning);
    m_lengthCounter = new QLabel(m_editor);
    m_lengthCounter->setObjectName(QStringLiteral("descriptionLength"));
    m_lengthCounter->setAlignment(Qt::AlignRight);
    addSection(m_lengthCounter);
    // Past the companion services' limit: what happens to the text there.
    m_lengthNote = new QWidget(m_editor);
    m_lengthNote->setObjectName(QStringLiteral("descriptionLengthNote"));
    auto* noteRow = new QHBoxLayout(m_lengthNote);
    noteRow->setContentsMargins(0, 0, 0, 0);
    auto* noteIcon = new QLabel(m_lengthNote);
    noteIcon->setObjectName(QStringLiteral("descriptionLengthNoteIcon"));
    noteIcon->setPixmap(
        widgets::lookIcon(widgets::IconKind::Info, &shell::ThemeLook::textSecondary, 16)
            .pixmap(16, 16));
    noteRow->addWidget(noteIcon, 0, Qt::AlignTop);
    auto* noteText = new QLabel(tr("PluralKit and Tallowquill both stop at 1000 characters. "
                                   "Tambrel keeps the whole thing and sends them a shortened "
                                   "copy."),
                                m_lengthNote);
    noteText->setObjectName(QStringLiteral("descriptionLengthNoteText"));
    noteText->setWordWrap(true);
    widgets::setTextRole(noteText, widgets::TextColorRole::Secondary);
    noteRow->addWidget(noteText, 1);
    m_lengthNote->hide();
    addSection(m_lengthNote);
    m_applyIncoming["desc"] = [editor](const Json& value) {
        if (value.is_string()) editor->setText(toQString(value.get<std::string>()));
    };
    if (m_target.memberId) {
        auto* section = new QWidget(m_editor);
        section->setObjectName(QStringLiteral("syncConflicts"));
        new QVBoxLayout(section);
        section->layout()->setContentsMargins(0, 0, 0, 12);
        // The empty key marks the section for conflicts as a whole. refreshConflicts gives it the
        // offers without an inline place and the button for the full sheet.
        m_conflictBoxes[""] = section;
        addSection(section);
    }

    // A custom front's members.
    if (isCustomFront) {
        addSection(sectionHeading(toQString(words.memberWordLower(true)), m_editor));
        // A hidden edit carries the ids as text between the picker and the form: it is filled with
        // the formatted list, and each change is parsed back into ids.
        auto* text = new QLineEdit(
            toQString(formatMemberIdList(m_form.choices.customFrontMemberIds)), m_editor);
        text->hide();
        connect(text, &QLineEdit::textChanged, this, [this](const QString& value) {
            m_form.choices.customFrontMemberIds = parseMemberIdList(toUtf8(value));
            changed();
        });
        auto* picker = new MemberPickerField(
            text, members, [] {}, m_editor);
        // Only members that can come along: not archived, not templates, not custom fronts.
        std::vector<graph::Member> candidates;
        for (const graph::Member& m : members) {
            if (!m.archived && !m.isTemplate && m.kind != graph::MemberKind::CustomFront) {
                candidates.push_back(m);
            }
        }
        picker->useCustomFrontRules(std::move(candidates),
                                    tr("Add ") + toQString(words.memberWordLower(true)));
        addSection(picker, 12);
        const QString plural = toQString(words.memberWordLower(true));
        const QString front = toQString(words.frontWordLower());
        addSection(new SettingSwitchRow(
                       tr("Add ") + plural + tr(" to ") + front + tr(" with it"),
                       tr("When this custom front is added to ") + front + tr(", the ") + plural +
                           tr(" in it are added too."),
                       m_form.choices.addMembersWithFront,
                       [this](bool on) {
                           m_form.choices.addMembersWithFront = on;
                           changed();
                       },
                       m_editor),
                   16);
    }

    // Birthday and connections of members.
    QLineEdit* birthdayText = nullptr;
    // The hidden edit is the birthday's text; the visible field works on it. It exists for every
    // member, also when the visible field is built later inside the card.
    if (!isCustomFront) {
        birthdayText = new QLineEdit(toQString(m_form.birthday), m_editor);
        birthdayText->hide();
        connect(birthdayText, &QLineEdit::textChanged, this, [this](const QString& value) {
            m_form.birthday = toUtf8(value);
            changed();
        });
    }
    if (!isCustomFront && !pkShown) {
        addSection(widgets::sectionLabel(tr("BIRTHDAY"), m_editor));
        addSection(new BirthdayField(
                       birthdayText, [] {}, m_editor),
                   16);
    }
    // Values taken from a conflict reach the form also when their editor is not shown.
    m_applyIncoming["pkDesc"] = [this](const Json& value) {
        // Stands in until the card is built. buildPkCard registers its own handler under the same
        // key, which goes through the visible text box; a custom front has no card and keeps this
        // one. Registering them in the other order would leave the box showing old text.
        if (value.is_string()) m_form.pkDesc = value.get<std::string>();
        changed();
    };
    // The advanced panel works on pointers into the form and does not notice a change made behind
    // it, so it is told to read the form again before the general refresh.
    m_applyIncoming["webhookAvatarUrl"] = [this](const Json& value) {
        if (value.is_string()) m_form.webhookAvatarUrl = value.get<std::string>();
        refreshPkAdvanced();
        changed();
    };
    // Setting the hidden edit updates the form through its signal, but the visible birthday fields
    // do not follow it by themselves and are refreshed one by one. Without an edit, as for a
    // custom front, the form is written directly.
    m_applyIncoming["birthday"] = [this, birthdayText](const Json& value) {
        if (!value.is_string()) return;
        if (birthdayText != nullptr) {
            birthdayText->setText(toQString(value.get<std::string>()));
            for (BirthdayField* field : m_editor->findChildren<BirthdayField*>()) field->refresh();
        } else {
            m_form.birthday = value.get<std::string>();
        }
        changed();
    };
    // Replaces all rows instead of merging. Items that are not objects are skipped, and a part
    // that is missing or not a string becomes empty: [{"prefix":"J:"}, 5] gives the single row
    // with prefix "J:" and no suffix. A value that is no array changes nothing.
    m_applyIncoming["proxyTags"] = [this](const Json& value) {
        if (!value.is_array()) return;
        m_form.proxyTagRows.clear();
        for (const Json& item : value) {
            if (!item.is_object()) continue;
            const auto part = [&item](const char* key) {
                const auto it = item.find(key);
                return it != item.end() && it->is_string() ? it->get<std::string>() : "";
            };
            m_form.proxyTagRows.push_back({part("prefix"), part("suffix")});
        }
        refreshPkAdvanced();
        changed();
    };
    m_applyIncoming["keepProxy"] = [this](const Json& value) {
        if (value.is_boolean()) m_form.choices.keepProxy = value.get<bool>();
        refreshPkAdvanced();
        changed();
    };
    m_applyIncoming["tts"] = [this](const Json& value) {
        if (value.is_boolean()) m_form.choices.tts = value.get<bool>();
        refreshPkAdvanced();
        changed();
    };
    // This setting has three states. Anything that is not a boolean, such as null, clears it back
    // to unset, whereas keepProxy and tts keep their present value in that case.
    m_applyIncoming["autoproxyEnabled"] = [this](const Json& value) {
        m_form.choices.autoproxyEnabled =
            value.is_boolean() ? std::optional<bool>(value.get<bool>()) : std::nullopt;
        refreshPkAdvanced();
        changed();
    };
    // The incoming map replaces the old one whole, so a field it does not name, or names with
    // something other than a string, goes back to having no choice of its own.
    m_applyIncoming["pkPrivacy"] = [this](const Json& value) {
        if (!value.is_object()) return;
        m_form.pkPrivacy.clear();
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.value().is_string()) m_form.pkPrivacy[it.key()] = it.value().get<std::string>();
        }
        changed();
    };
    return birthdayText;
}

void MemberEditScreen::buildConnections(bool isNew, bool isTemplate, const std::string& pkIdText,
                                        bool pkWriteback, QLineEdit* birthdayText,
                                        const std::optional<graph::Member>& record) {
    addSection(sectionHeading(tr("connections"), m_editor));
    // Worked out from the id the form had when the editor was built. Typing an id afterwards does
    // not bring up the write-back notes in this editor.
    const bool syncActive = !isNew && !isTemplate && !pkIdText.empty() && pkWriteback;
    // Shown for every member, "LOCAL ONLY" without PluralKit: an id can still be linked by
    // hand, and proxy tags also author messages in spaces. The birthday moves in only when
    // PluralKit is in use; otherwise it has its own section above.
    buildPkCard(isTemplate, syncActive, birthdayText);
    // Companion sections need a stored record to build their forms from, so neither a new member
    // nor a template has them.
    if (record && !isTemplate) buildCompanionSections(*record);
    if (record && hasMossvaneAlter(*record)) {
        auto* ignore = new SettingSwitchRow(
            tr("Ignore incoming switches for front log"), {}, m_form.choices.ignoreMossvaneSwitches,
            [this](bool on) {
                m_form.choices.ignoreMossvaneSwitches = on;
                changed();
            },
            m_editor);
        ignore->setObjectName(QStringLiteral("ignoreMossvaneSwitches"));
        addSection(ignore);
    }
    if (syncActive) {
        auto* note =
            faintText(QStringLiteral("\u21BB ") + tr("Changes will sync to PluralKit"), m_editor);
        note->setAlignment(Qt::AlignCenter);
        addSection(note, 16);
    }
}

// Starts keeping a copy of unsaved typing and offers one left from an earlier editor. Drafts are
// filed by system, kind and record, so without an address there is nothing to file them under and
// the editor works without drafts.
void MemberEditScreen::startDraftKeeper() {
    std::optional<graph::WillowAddress> system = m_address;
    if (!system) {
        if (const auto viewed = m_container.read(systems::viewAddressProvider)) {
            system = viewed->address;
        }
    }
    if (!system) return;
    QPointer<MemberEditScreen> self(this);
    // The keeper reaches the form only through these two calls. With the editor gone, the first
    // gives an empty object, which means there is nothing unsaved to keep.
    widgets::EditorDraftFields fields{
        [self] { return self ? self->unsavedDraftTexts() : Json::object(); },
        [self](const Json& texts) {
            if (self) self->restoreDraftTexts(texts);
        }};
    Clock* clock = m_container.read(systems::clockProvider);
    m_draft = new widgets::EditorDraftKeeper(
        m_container.read(persistence::editorDraftStoreProvider),
        clock != nullptr ? *clock : systemClock(), *system, std::string(kDraftKind),
        m_target.memberId.value_or(std::string(kNewRecordDraftKey)), std::move(fields), this);
    auto* outer = static_cast<QVBoxLayout*>(layout());
    // Puts the offer right under the app bar, above the preview and the form, wherever the bar
    // stands in the layout.
    outer->insertWidget(outer->indexOf(m_bar) + 1, m_draft->offerBar());
    // Started last, when m_draft is set and the offer bar has its place, so an answer from the
    // store finds both ready.
    m_draft->start();
}

// Collects only texts that differ from the saved ones. With "Ash" stored and "Ash Juniper" typed
// the result is {"name":"Ash Juniper"}; a name that was cleared is kept as an empty text, so
// restoring clears it again. Nothing typed gives an empty object.
Json MemberEditScreen::unsavedDraftTexts() const {
    Json out = Json::object();
    for (const auto& [key, field] : kDraftTexts) {
        const auto saved = m_form.savedTexts.find(std::string(key));
        // A key with no saved entry counts as empty, so for a new member any typed text is a
        // difference. The conditional yields a fresh string, and the reference keeps it alive to
        // the end of this pass.
        const std::string& savedText =
            saved == m_form.savedTexts.end() ? std::string() : saved->second;
        if (m_form.*field != savedText) out[std::string(key)] = m_form.*field;
    }
    // The custom fields that are typed in: texts and links (colours and members are picked).
    for (const auto& [id, editor] : m_customFieldEditors) {
        const auto type = m_fieldTypes.find(id);
        if (type == m_fieldTypes.end() || (type->second != fronts::CustomFieldType::Text &&
                                           type->second != fronts::CustomFieldType::Hyperlink)) {
            continue;
        }
        const auto value = m_form.customFieldValues.find(id);
        const auto saved = m_form.customFieldBaseline.find(id);
        const std::string current = value == m_form.customFieldValues.end() ? "" : value->second;
        // A missing value and a missing baseline both count as empty. A text field cf_note that
        // now reads "likes rain" and was blank before is kept under "customField:cf_note".
        if (current != (saved == m_form.customFieldBaseline.end() ? "" : saved->second)) {
            out[std::string(kDraftCustomFieldPrefix) + id] = current;
        }
    }
    return out;
}

// Puts a kept draft back as unsaved edits. The saved texts are left alone, so the form reports
// changes afterwards and nothing is stored until the person saves.
void MemberEditScreen::restoreDraftTexts(const Json& texts) {
    if (!texts.is_object()) return;
    for (const auto& [key, field] : kDraftTexts) {
        const auto value = texts.find(std::string(key));
        if (value == texts.end() || !value->is_string()) continue;
        // The handler sets the widget, and its signal carries the text into the form. Writing only
        // the form would leave the visible field showing the stored text.
        const auto editor = m_applyIncoming.find(std::string(key));
        if (editor != m_applyIncoming.end()) {
            editor->second(*value);
        } else {
            // A text without an editor on this screen still reaches the form.
            m_form.*field = value->get<std::string>();
        }
    }
    // Goes by the editors on screen, not by the draft's keys, so a text kept for a custom field
    // that has since been removed is passed over.
    for (const auto& [id, editor] : m_customFieldEditors) {
        const auto value = texts.find(std::string(kDraftCustomFieldPrefix) + id);
        if (value == texts.end() || !value->is_string()) continue;
        // Through the editor of its type, which hands the text on to the form.
        const QString text = toQString(value->get<std::string>());
        if (auto* area = qobject_cast<QPlainTextEdit*>(editor)) {
            area->setPlainText(text);
        } else if (auto* link = qobject_cast<QLineEdit*>(editor)) {
            link->setText(text);
            // A link is also written straight into the form, so the form holds exactly the draft's
            // text whatever the editor passed on.
            m_form.customFieldValues[id] = value->get<std::string>();
        }
    }
    // Needed for the texts written directly into the form, which set off no signal of their own.
    changed();
}

// Called by the page's guard when the person chooses to leave without saving; the draft would
// otherwise be offered again at the next opening.
void MemberEditScreen::discardDraft() {
    if (m_draft != nullptr) m_draft->removed();
}

// Updates the card's badge and subtitle from the id and the front-only choice. The card is built
// last, so an earlier call finds no labels and returns.
void MemberEditScreen::refreshPkStatus() {
    if (m_pkStatus == nullptr || m_pkSubtitle == nullptr) return;
    const std::string id = trimmed(m_form.pkId);
    const pluralkit::ui::PkMemberSectionHeading heading = pluralkit::ui::pkMemberSectionHeading(
        m_target.isTemplate, id, m_form.choices.frontOnlyLink);
    m_pkStatus->setText(heading.badge);
    m_pkSubtitle->setText(heading.subtitle);
    m_pkSubtitle->setVisible(!heading.subtitle.isEmpty());
    // A front-only link needs an id to link; the choice itself is kept while the id is empty.
    if (auto* frontOnly = findChild<QWidget*>(QStringLiteral("pkFrontOnly"))) {
        frontOnly->setVisible(!id.empty());
    }
}

// The advanced panel holds addresses of the form's fields, so outside changes reach its data at
// once but not its widgets. Call this after changing proxy tags, the webhook avatar or the proxy
// settings anywhere else.
void MemberEditScreen::refreshPkAdvanced() {
    if (m_editor == nullptr) return;
    for (auto* panel : m_editor->findChildren<pluralkit::ui::PkMemberAdvancedPanel*>()) {
        panel->refresh();
    }
}

// Builds the PluralKit card and takes over the handlers for the values it shows. A template gets
// no id field and no front-only switch. `birthdayText` is null when the birthday already has its
// own section, and then the advanced panel gets no birthday field.
void MemberEditScreen::buildPkCard(bool isTemplate, bool syncActive, QLineEdit* birthdayText) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    auto* card = new widgets::FrostedPanel(look.surface, look.border, 16, 1.0, m_editor);
    card->setObjectName(QStringLiteral("pkCard"));
    QVBoxLayout* inside = card->content();
    auto* head = new QPushButton(card);
    head->setObjectName(QStringLiteral("pkCardHeader"));
    head->setFlat(true);
    auto* headLine = new QHBoxLayout(head);
    auto* title = new QLabel(
        pluralkit::ui::pkMemberSectionHeading(isTemplate, m_form.pkId, false).title, head);
    widgets::setTextStyle(title, shell::TextRole::BodyMedium, 13, 700, 1);
    headLine->addWidget(title);
    m_pkStatus = new QLabel(head);
    m_pkStatus->setObjectName(QStringLiteral("pkStatus"));
    widgets::setTextStyle(m_pkStatus, shell::TextRole::BodySmall, 10, 700, 1);
    headLine->addWidget(m_pkStatus);
    headLine->addStretch(1);
    head->setMinimumHeight(32);
    inside->addWidget(head);
    m_pkSubtitle = new QLabel(card);
    m_pkSubtitle->setObjectName(QStringLiteral("pkSubtitle"));
    widgets::setTextRole(m_pkSubtitle, widgets::TextColorRole::Tertiary);
    inside->addWidget(m_pkSubtitle);
    if (syncActive) {
        // Write-back is on for this system: say plainly what a save sends.
        auto* writeback = new QLabel(
            tr("Saving writes your edits to PluralKit right away: name, display name, pronouns, "
               "description, avatar, banner, color, birthday, proxy avatar, proxy tags and their "
               "settings, and privacy."),
            card);
        writeback->setObjectName(QStringLiteral("pkWritebackNote"));
        writeback->setWordWrap(true);
        widgets::setTextRole(writeback, widgets::TextColorRole::Tertiary);
        inside->addWidget(writeback);
    }
    auto* body = new QWidget(card);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(12);
    inside->addWidget(body);
    // The header folds the body away. The body starts open, and using it as the connection's
    // context ends the connection when it is destroyed.
    connect(head, &QPushButton::clicked, body, [body] { body->setVisible(!body->isVisible()); });
    addSection(card, 12);

    if (!isTemplate) {
        column->addWidget(widgets::sectionLabel(tr("PLURALKIT MEMBER ID"), body));
        auto* id = new pluralkit::ui::PkMemberIdField(
            m_container, toQString(m_form.pkId), m_target.memberId,
            [this](const QString& text) {
                m_form.pkId = toUtf8(text);
                refreshPkStatus();
                changed();
            },
            body);
        column->addWidget(id);
        auto* frontOnly = new SettingSwitchRow(
            tr("Front-only link"), tr("Sync only switches for this member, never its profile."),
            m_form.choices.frontOnlyLink,
            [this](bool on) {
                m_form.choices.frontOnlyLink = on;
                refreshPkStatus();
                changed();
            },
            body);
        frontOnly->setObjectName(QStringLiteral("pkFrontOnly"));
        column->addWidget(frontOnly);
    }
    auto* pkDesc = new PkDescriptionSection(
        toQString(m_form.pkDesc), syncActive, [] {}, body);
    connect(pkDesc->field(), &QPlainTextEdit::textChanged, this, [this, pkDesc] {
        m_form.pkDesc = toUtf8(pkDesc->field()->toPlainText());
        changed();
    });
    column->addWidget(pkDesc);
    // Takes the place of the handler registered in buildLowerForm. Setting the box fires its
    // textChanged, which updates the form.
    m_applyIncoming["pkDesc"] = [pkDesc](const Json& value) {
        if (value.is_string()) pkDesc->field()->setPlainText(toQString(value.get<std::string>()));
    };

    // Advanced: birthday, webhook avatar, proxy tags, keep-proxy, text-to-speech, autoproxy.
    auto* advanced = new pluralkit::ui::PkMemberAdvancedPanel(
        {&m_form.webhookAvatarUrl, &m_form.proxyTagRows, &m_form.choices.keepProxy,
         &m_form.choices.tts, &m_form.choices.autoproxyEnabled},
        birthdayText != nullptr ? new BirthdayField(
                                      birthdayText, [] {}, body)
                                : nullptr,
        [this] { changed(); }, body);
    // The panel was given the addresses of the form's own fields, so the form has to stay where it
    // is for as long as the panel exists. Its edits land in the form directly, and the callback
    // only has to refresh.
    column->addWidget(advanced);
    m_currentText["webhookAvatarUrl"] = [this] { return m_form.webhookAvatarUrl; };
    if (m_target.memberId && isInlineConflictField("webhookAvatarUrl")) {
        auto* box = new QWidget(advanced);
        box->setObjectName(QStringLiteral("conflictRows"));
        box->setProperty("field", QStringLiteral("webhookAvatarUrl"));
        new QVBoxLayout(box);
        box->layout()->setContentsMargins(0, 0, 0, 0);
        m_conflictBoxes["webhookAvatarUrl"] = box;
        advanced->setWebhookConflicts(box);
    }

    // Privacy: each field private, public, or left to PluralKit's default ("-").
    auto* privacy = new pluralkit::ui::PkMemberPrivacyPanel({}, body);
    QPointer<pluralkit::ui::PkMemberPrivacyPanel> privacyPanel(privacy);
    // Redraws the panel from the form, the only place the choices are kept. The guarded pointer
    // matters because the setter below holds this function too.
    const auto showPrivacy = [this, privacyPanel] {
        if (!privacyPanel) return;
        graph::TextMap shown;
        for (const auto& [key, value] : m_form.pkPrivacy) shown.emplace_back(key, value);
        privacyPanel->showMap(shown);
    };
    // No value means "leave it to the default" and removes the key, true stores "private" and
    // false stores "public". The panel is drawn again from the form, so it shows what will be
    // saved.
    privacy->setSetter([this, showPrivacy](const std::string& key, std::optional<bool> isPrivate) {
        if (!isPrivate) {
            m_form.pkPrivacy.erase(key);
        } else {
            m_form.pkPrivacy[key] = *isPrivate ? "private" : "public";
        }
        showPrivacy();
        changed();
    });
    showPrivacy();
    column->addWidget(privacy);
    // Called after the id field and the front-only row are in the card, since it looks that row up
    // by name to show or hide it.
    refreshPkStatus();
    // The answer comes later. Until then m_discord.lookedUp is false, which keeps the link
    // warnings hidden instead of showing them on a guess.
    startDetached(lookUpDiscordSignIn(), "members", "Discord sign-in");
}

// Gives the form for one alter and creates it from the record at the first request. It returns a
// reference into m_form, so the avatar section and the companion sections edit the same object
// when they name the same instance.
TallowquillAlterForm& MemberEditScreen::alterFormFor(const graph::Member& record,
                                                     TallowquillInstanceId instance,
                                                     const std::string& noteKey) {
    auto found = m_form.alterForms.find(instance);
    if (found == m_form.alterForms.end()) {
        found = m_form.alterForms
                    .emplace(instance, TallowquillAlterForm::create(instance, noteKey, record))
                    .first;
    }
    // A form first asked for where the note's key was not known takes it now.
    if (found->second.noteKey.empty()) found->second.noteKey = noteKey;
    return found->second;
}

// Stores a picked picture and hands its public link to `write`. There are four ends: an error, no
// result, a picture stored without a link, and a published one; only the last calls `write`. The
// editor is marked busy throughout, which also blocks saving.
QCoro::Task<void> MemberEditScreen::uploadAvatarFor(QString label,
                                                    std::function<void(const std::string&)> write) {
    if (m_form.busy || !m_target.memberId) co_return;
    QPointer<MemberEditScreen> self(this);
    const std::string memberId = *m_target.memberId;
    setBusy(true);
    std::optional<images::ImageImportResult> result;
    try {
        // Stored losslessly beside the member's avatar, not in its place: the picture is the
        // instance's, the member keeps the one it shows.
        auto importing = images::ui::pickAndImportPicture(
            m_container, this, m_container.read(imageFilePickerProvider),
            m_container.read(images::viewImageStoreProvider), memberId, "member",
            images::ImageRole::Avatar, /*publishPublic=*/true, /*forceLossless=*/true,
            /*isPrimary=*/false);
        result = co_await std::move(importing);
    } catch (...) {
        log("members", "avatar upload for " + toUtf8(label) +
                           " failed: " + errorMessage(std::current_exception()));
        // The editor may have gone during the wait, so it is checked before any of its members are
        // touched. The busy state is lifted first, or the editor could no longer save.
        if (self) {
            setBusy(false);
            widgets::showFailureSnackBar(self, toQString(shell::friendlyErrorSentence(
                                                   std::current_exception(), "save this image")));
        }
        co_return;
    }
    if (!self) co_return;
    setBusy(false);
    // No result and no error means there is nothing to report, so it ends without a message.
    if (!result) co_return;
    if (result->publicUrl) {
        write(*result->publicUrl);
        changed();
        co_return;
    }
    // The picture is on this device but has no link to hand over, so the alter's value is left as
    // it was and the person is told why.
    const std::string reason = result->error ? result->error->message() : std::string();
    log("members", "avatar for " + toUtf8(label) + " stored but not published: " + reason);
    widgets::showFailureSnackBar(
        this, tr("Image saved on this device, but the upload failed so there is no link to "
                 "give: %1")
                  .arg(toQString(reason)));
}

// Hands the companion sections their access to the form through callbacks, so they need to know
// nothing of this class. An empty builder means the sections are not offered, and the rest of the
// editor does not depend on them.
void MemberEditScreen::buildCompanionSections(const graph::Member& record) {
    const CompanionSectionsBuilder build = m_container.read(companionSectionsBuilderProvider);
    if (!build) return;
    CompanionSectionHost host;
    host.memberId = record.id;
    host.address = m_address;
    host.formFor = [this, record](TallowquillInstanceId instance,
                                  const std::string& noteKey) -> TallowquillAlterForm& {
        return alterFormFor(record, instance, noteKey);
    };
    // Built anew at each call, so the sections compare with what the form holds at that moment.
    host.formValues = [this] {
        Json tags = Json::array();
        for (const ProxyTagRow& row : m_form.proxyTagRows) {
            // Rows with neither side are left out, and a tag carries only the side it has: prefix
            // "J:" with no suffix becomes {"prefix":"J:"}.
            if (row.prefix.empty() && row.suffix.empty()) continue;
            Json tag = Json::object();
            if (!row.prefix.empty()) tag["prefix"] = row.prefix;
            if (!row.suffix.empty()) tag["suffix"] = row.suffix;
            tags.push_back(std::move(tag));
        }
        return Json{{"name", m_form.name},           {"displayName", m_form.displayName},
                    {"pronouns", m_form.pronouns},   {"desc", m_form.desc},
                    {"color", m_form.color},         {"avatarUrl", m_form.avatarUrl},
                    {"bannerUrl", m_form.bannerUrl}, {"webhookAvatarUrl", m_form.webhookAvatarUrl},
                    {"proxyTags", std::move(tags)}};
    };
    host.applyValue = [this](const std::string& key, const Json& value) {
        // Only the fields an alter shares with the member take an alter's value.
        const bool shared = std::find(kAlterSharedFields.begin(), kAlterSharedFields.end(), key) !=
                            kAlterSharedFields.end();
        // Having a handler is not enough. "pkDesc" has one but is not among the shared fields, so
        // a value offered under that key is refused and logged.
        if (const auto apply = m_applyIncoming.find(key);
            shared && apply != m_applyIncoming.end()) {
            apply->second(value);
            return;
        }
        log(LogLevel::Warning, "MemberEditScreen",
            "no controller for adopted field \"" + key + "\"");
    };
    host.onChanged = [this] { changed(); };
    // The sections edit these rows through the pointer, behind the advanced panel's back. That is
    // why proxyTagsChanged goes with it and makes the panel read the rows again.
    host.proxyTagRows = &m_form.proxyTagRows;
    host.proxyTagsChanged = [this] { refreshPkAdvanced(); };
    m_companionSections = build(m_container, std::move(host), m_editor);
    if (m_companionSections != nullptr) addSection(m_companionSections, 12);
}

// Brings the slots, link fields and warnings in line with the form and the pictures last loaded.
// It runs at each edit through changed() and again when a picture load finishes.
void MemberEditScreen::refreshPictureLinks() {
    for (auto& [role, field] : m_pictureFields) {
        if (field) field->setUrl(pictureLinkOf(role));
    }
    const bool saved = m_target.memberId.has_value();
    const std::string memberWord = m_container.read(terminologyProvider).memberWordLower();
    for (auto& [role, link] : m_urlFields) {
        const std::string text = trimmed(m_form.*link.field);
        ImageUrlFieldState state;
        state.memberSaved = saved;
        state.memberWord = memberWord;
        // An empty link field cannot be replaced by anything, so the note is considered only when
        // it holds text.
        if (!text.empty()) {
            const std::string profile = trimmed(m_form.profileAvatarUrl);
            // For the avatar a chosen profile link decides first. Only without one does the stored
            // primary picture count, as it does for the other roles.
            if (role == images::ImageRole::Avatar && !profile.empty()) {
                state.replaced = profile != text;
            } else if (const auto primary = m_primaryPictures.find(role);
                       saved && primary != m_primaryPictures.end()) {
                // A primary picture that was never published has no link; it reads as empty and so
                // differs from any typed one, which marks the typed link as replaced. If the
                // picture's own link equals the text, the field is what is shown and gets no note.
                state.replaced = primary->second.value_or("") != text;
            }
        }
        const auto savedText = m_form.savedTexts.find(link.key);
        const std::string before =
            savedText == m_form.savedTexts.end() ? "" : trimmed(savedText->second);
        // Judges only a link that differs from the saved one, so opening a member with an old link
        // to such a host does not greet the person with a complaint.
        if (text != before) state.refusedLabel = images::refusedImageHost(m_form.*link.field);
        link.view->setState(state);
    }
    if (m_connectedAvatars != nullptr) {
        m_connectedAvatars->refresh(m_form.avatarUrl, m_form.profileAvatarUrl, m_form.busy);
    }
    if (m_discordWarning != nullptr) {
        // Shown only after the sign-in lookup has answered no. A lookup that failed counts as no
        // as well.
        m_discordWarning->setVisible(m_discord.lookedUp && !m_discord.signedIn &&
                                     isDiscordCdnUrl(m_form.desc));
    }
    for (const auto& [id, pair] : m_customFieldDiscordWarnings) {
        const auto value = m_form.customFieldValues.find(id);
        const bool warn = m_discord.lookedUp && !m_discord.signedIn &&
                          value != m_form.customFieldValues.end() && isDiscordCdnUrl(value->second);
        if (pair.first != nullptr) pair.first->setVisible(warn);
        // The value's own field is edged in the warning colour beside it.
        QWidget* field = pair.second;
        if (qobject_cast<QPlainTextEdit*>(field) != nullptr ||
            qobject_cast<QLineEdit*>(field) != nullptr) {
            // Editors of other kinds are left as they are. An empty style takes the edge off again
            // once the link is gone or the sign-in is there.
            field->setStyleSheet(
                warn ? QStringLiteral("border: 1px solid %1;")
                           .arg(widgets::toQColor(widgets::currentThemeLook().warning).name())
                     : QString());
        }
    }
}

// Adds to the sign-in answer whether the member has a primary avatar picture. This is worked out
// at each call because pictures come and go while the editor is open.
DiscordLinkState MemberEditScreen::discordLinkState() const {
    DiscordLinkState state = m_discord;
    state.hasAvatarPicture =
        m_target.memberId && m_primaryPictures.count(images::ImageRole::Avatar) > 0;
    return state;
}

// Asks whether Discord is signed in and records the answer. No check to ask, or one that fails,
// leaves signedIn false, so the person is warned about expiring links rather than left unaware.
QCoro::Task<void> MemberEditScreen::lookUpDiscordSignIn() {
    const DiscordSignInCheck check = m_container.read(discordSignInCheckProvider);
    QPointer<MemberEditScreen> self(this);
    bool signedIn = false;
    try {
        if (check) {
            auto asking = check();
            signedIn = co_await std::move(asking);
        }
    } catch (const std::exception& e) {
        log(LogLevel::Warning, "MemberEditScreen",
            std::string("Discord sign-in unknown: ") + e.what());
    }
    if (!self) co_return;
    // Set together with the answer and only after the wait, so the warnings never act on half of
    // it.
    m_discord.lookedUp = true;
    m_discord.signedIn = signedIn;
    changed();
}

// The way in for the save button and for the leaving question. True means everything was taken;
// false covers refused, cancelled and partly sent saves. A faulty picture link skips the Discord
// question, because saveForm will refuse the save with its own message.
QCoro::Task<bool> MemberEditScreen::requestSave() {
    if (m_form.saving || m_form.busy) co_return false;
    if (!m_form.imageLinkError() && hasDiscordImageLink(m_form, discordLinkState())) {
        // Discord links expire; without a Discord sign-in they cannot be refreshed. The sheet
        // signs in first; only then does the editor look again and save.
        QPointer<MemberEditScreen> self(this);
        auto asking = askDiscordLoginNeeded(this, m_container.read(discordSignInProvider),
                                            [self]() -> QCoro::Task<bool> {
                                                if (!self) co_return false;
                                                // The lookup runs again first, so the warnings match
                                                // the new sign-in. It then goes to saveForm and not
                                                // back to requestSave, which could otherwise ask the
                                                // same question from inside the sheet.
                                                auto looking = self->lookUpDiscordSignIn();
                                                co_await std::move(looking);
                                                if (!self) co_return false;
                                                auto saving = self->saveForm();
                                                co_return co_await std::move(saving);
                                            });
        const std::optional<bool> saved = co_await std::move(asking);
        // Closing the sheet without signing in leaves no answer, and that counts as not saved.
        co_return saved.value_or(false);
    }
    auto saving = saveForm();
    const bool result = co_await std::move(saving);
    co_return result;
}

// Writes the form and then settles the editor on what was stored. The order after the write
// matters: values are normalized and a new PluralKit id is taken over first, the baseline is
// captured next, and the draft is dropped after that.
QCoro::Task<bool> MemberEditScreen::saveForm() {
    if (m_form.saving || m_form.busy) co_return false;
    if (m_form.saving || m_form.busy) co_return false;
    if (const auto reason = m_form.imageLinkError()) {
        widgets::showAppSnackBar(this, toQString(*reason));
        co_return false;
    }
    const history::ContainerWriter writer = m_container.read(history::containerWriterProvider);
    // Read-only data ends the save here, before anything is marked as saving.
    if (!writer.writable) co_return false;
    // Bound to the editor's own system: a save never follows the active system elsewhere.
    systems::SyncScope scope =
        m_container.notifier(systems::syncNotifierProvider).scopeFor(m_address);
    const Clock* clock = m_container.read(systems::clockProvider);
    std::shared_ptr<MemberPushTarget> pushes = m_container.read(memberPushTargetProvider);
    if (pushes) {
        // A system without a push target of its own gives null, and the general target stays in
        // use.
        if (auto bound = pushes->forSystem(m_address)) pushes = std::move(bound);
    }
    const systems::MemberServiceCallbacks& pk =
        m_container.notifier(systems::syncNotifierProvider).memberService()->callbacks();
    const bool pkWriteAllowed = pk.pkBackgroundSyncEnabled() && pk.pkWriteBackEnabled();
    // This copy of the flag outlives the editor. After each wait below it has to be checked before
    // `this` is used.
    const std::shared_ptr<bool> alive = m_alive;
    // The avatar link as stored before this save: a replaced one leaves the avatar cache.
    const auto savedAvatar = m_form.savedTexts.find("avatarUrl");
    // Empty for a new member, which has no earlier avatar, so nothing is dropped from the cache
    // further down.
    const std::string oldAvatar =
        m_target.memberId && savedAvatar != m_form.savedTexts.end() ? savedAvatar->second : "";
    const std::string newAvatar = trimmed(m_form.avatarUrl);
    // Copied out now because it is called after the write, at a time when the editor may already
    // be gone.
    const auto evictAvatar = pk.evictAvatar;
    // Set before the first wait, so a second press during the question or the write returns at
    // once. Each way out for a living editor has to reset it, or the editor could not save again.
    m_form.saving = true;
    std::string id;
    bool createOnPk = false;
    try {
        // Offered only when it can work: an alter outside templates without a PluralKit id, with
        // write-back on, a token for this system and a client to send it with.
        const std::string storedPkId = m_record ? m_record->pkId.value_or("") : "";
        // Both the form and the stored record must be without an id. Clearing the field of a
        // linked member therefore does not bring up the offer to create it a second time.
        const bool unlinked = trimmed(m_form.pkId).empty() && storedPkId.empty();
        const auto token = pk.pkTokenFor(m_address);
        if (!m_target.isTemplate && m_target.kind == graph::MemberKind::Alter && pkWriteAllowed &&
            pushes && token && !token->empty() && unlinked) {
            auto asking = pluralkit::ui::confirmCreateInPluralKit(this);
            const std::optional<bool> answer = co_await std::move(asking);
            if (!*alive) co_return false;
            // Dismissing the question cancels the whole save. Answering no still saves on this
            // device and just skips the creation.
            if (!answer) {
                m_form.saving = false;
                co_return false;
            }
            createOnPk = *answer;
        }
        // The alter write log then holds this save's results only.
        m_container.notifier(pluralkit::tallowQuillAlterWriteLogProvider).clear();
        auto writing = writeMemberForm(scope, m_form, m_target, m_fieldTypes, *clock, pushes.get(),
                                       pkWriteAllowed, createOnPk);
        id = co_await std::move(writing);
    } catch (...) {
        // The failure is passed on to whoever asked for the save. The form is touched only while
        // the editor exists.
        if (*alive) m_form.saving = false;
        throw;
    }
    // Works on copies alone and so stands before the check for a living editor: a replaced avatar
    // leaves the cache even when the editor closed during the write. A link that differs only in
    // surrounding blanks counts as the same.
    if (!oldAvatar.empty() && trimmed(oldAvatar) != newAvatar && evictAvatar) evictAvatar(id);
    // The record is already written, so the save did succeed even though there is no editor left
    // to update.
    if (!*alive) co_return true;
    m_form.saving = false;
    // A new member becomes an existing one here. Without this the next save would create another
    // record.
    m_target.memberId = id;
    // What the companion-bot alters did not take of this save.
    pluralkit::ui::showAlterWriteFeedback(this, pluralkit::problemWriteResults(m_container.read(
                                                    pluralkit::tallowQuillAlterWriteLogProvider)));
    // Brings the form's custom values into the normalized form for their type before the baseline
    // is captured, so both sides of the later comparison are written the same way. A field of
    // unknown type is treated as text.
    for (auto& [fieldId, value] : m_form.customFieldValues) {
        const auto type = m_fieldTypes.find(fieldId);
        value = normalizeCustomFieldValue(
            type == m_fieldTypes.end() ? fronts::CustomFieldType::Text : type->second, value);
    }
    // A PluralKit id created with the save is the form's now, so it counts as saved.
    bool linkedOnPk = false;
    if (const systems::StoreRef store = scope.activeStore()) {
        if (const auto node = store->nodeById(id)) {
            const Json props = node->properties.json();
            const auto pkId = props.find("pkId");
            linkedOnPk = pkId != props.end() && pkId->is_string() &&
                         !trimmed(pkId->get<std::string>()).empty();
            // Fills the id only while the form has none, so an id typed by the person is not
            // overwritten by the stored one.
            if (linkedOnPk && trimmed(m_form.pkId).empty()) {
                m_form.pkId = pkId->get<std::string>();
                if (auto* field = findChild<pluralkit::ui::PkMemberIdField*>()) {
                    field->showSavedText(toQString(m_form.pkId));
                }
                refreshPkStatus();
            }
        }
    }
    // The creation on PluralKit failed after the local save (its cause is in the log): the
    // member stands here unlinked, and the next save asks again.
    if (createOnPk && !linkedOnPk) {
        widgets::showFailureSnackBar(
            this, tr("Saved on this device only - PluralKit did not create the member, so it is "
                     "not linked. Edit and save it again to retry."));
    }
    // The alter forms count as saved unless their alter did not take the save.
    const std::vector<pluralkit::AlterWriteResult> results =
        m_container.read(pluralkit::tallowQuillAlterWriteLogProvider);
    // Each alter is judged by its own results. An alter without any result counts as saved, while
    // one that failed keeps its old baseline and so still shows as changed.
    for (auto& [instance, alterForm] : m_form.alterForms) {
        bool incomplete = false;
        for (const pluralkit::AlterWriteResult& r : results) {
            incomplete =
                incomplete || (r.instance == instance && pluralkit::alterWriteIncomplete({r}));
        }
        if (!incomplete) alterForm.baseline = alterForm.signature();
    }
    // An alter that kept back or failed its write leaves the save unfinished: the editor stays
    // open on what is still to send, so closing never drops it.
    const bool allAltersTook = !pluralkit::alterWriteIncomplete(results);
    if (const systems::StoreRef store = scope.activeStore()) {
        if (const auto node = store->nodeById(id)) {
            const graph::Member saved = graph::memberFromNode(*node);
            // Read back from the record just written, so the next comparison of alter links starts
            // from what is stored.
            m_form.storedAlterLinks = {saved.tqAlterIds, saved.tqUsernames, saved.tqDescs};
        }
    }
    // From here the form counts as unchanged. Everything that adjusts its values after the write
    // has to happen above, or those adjustments would show up as unsaved edits.
    m_form.captureBaseline();
    if (m_draft != nullptr) {
        // Saved: the draft goes, also the one a new record was kept under until now.
        m_draft->removed();
        // Comes after removed(), which must still work under the old key. For a new member that
        // key is "new"; typing after this save is kept under the member's id.
        m_draft->setKey(id);
    }
    changed();
    co_return allAltersTook;
}

// Marks the span in which a picture is being stored. The busy flag stops saves and other picture
// work, the header's picture buttons are hidden, and the refresh at the end swaps the save button
// for the ring.
void MemberEditScreen::setBusy(bool busy) {
    m_form.busy = busy;
    // No second picture operation starts while one runs.
    if (m_headerActions != nullptr) m_headerActions->setVisible(!busy);
    const bool writable = m_container.read(history::containerWriterProvider).writable;
    for (auto& [role, field] : m_pictureFields) {
        // Going idle does not simply switch the slots on: with read-only data they stay off.
        if (field) field->setEnabledForEdits(!busy && writable);
    }
    if (m_bar != nullptr) {
        m_bar->setUnavailableReason(busy ? tr("A picture is being stored") : QString());
    }
    changed();
}

// The member as the card mask setting should draw it: the stored record under the form's values,
// plus the mask choice and its picture. Without a record it is an empty member. An empty mask link
// is passed as no link at all.
graph::Member MemberEditScreen::maskPreviewMember() const {
    if (!m_record) return {};
    const graph::Argb colour = parseFormColor(m_form.color).value_or(m_record->color);
    graph::Member shown = m_form.previewMember(*m_record, colour);
    shown.cardMask = m_form.choices.cardMask;
    shown.cardMaskUrl = m_form.choices.cardMaskUrl.empty()
                            ? std::nullopt
                            : std::optional<std::string>(m_form.choices.cardMaskUrl);
    return shown;
}

// Makes a picture slot for one role and ties its signals to the editor. The member must already
// have an id, since pictures are stored under it; callers leave new members out. A later slot for
// the same role takes over the entry in m_pictureFields.
images::ui::PictureSlotField* MemberEditScreen::addPictureField(QWidget* parent,
                                                                images::ImageRole role,
                                                                const QString& label, int width) {
    images::ui::PictureSlotOptions options;
    options.ownerType = "member";
    options.ownerId = *m_target.memberId;
    options.role = role;
    options.previewWidth = width;
    options.url = pictureLinkOf(role);
    options.label = label;
    options.enabled = m_container.read(history::containerWriterProvider).writable;
    options.picker = m_container.read(imageFilePickerProvider);
    auto* field = new images::ui::PictureSlotField(m_container, std::move(options), parent);
    QPointer<MemberEditScreen> screen(this);
    connect(field, &images::ui::PictureSlotField::busyChanged, this, [screen](bool busy) {
        if (screen) screen->setBusy(busy);
    });
    connect(field, &images::ui::PictureSlotField::changed, this, [screen] {
        if (screen) screen->reloadImages();
    });
    connect(field, &images::ui::PictureSlotField::imported, this,
            [screen, role](const images::ImageImportResult& result) {
                if (screen) screen->takeImportedPicture(role, result);
            });
    connect(field, &images::ui::PictureSlotField::urlHanded, this,
            [screen, role](const QString& url) {
                if (screen) screen->takeHostedLink(role, toUtf8(url));
            });
    // Removing the avatar also drops the chosen profile link, which would otherwise go on standing
    // in for the picture just removed. This changes the form only and is stored by the next save.
    connect(field, &images::ui::PictureSlotField::removed, this, [screen, role] {
        if (!screen || role != images::ImageRole::Avatar) return;
        screen->m_form.profileAvatarUrl.clear();
        screen->changed();
    });
    m_pictureFields[role] = field;
    return field;
}

// An empty text and no value differ here: the first is a role with a link field that is blank, the
// second a role this form has no link for.
std::optional<std::string> MemberEditScreen::pictureLinkOf(images::ImageRole role) const {
    switch (role) {
        case images::ImageRole::Avatar:
            return m_form.avatarUrl;
        case images::ImageRole::Banner:
            return m_form.bannerUrl;
        case images::ImageRole::Card:
            return m_form.cardArtUrl;
        case images::ImageRole::Mask:
            return m_form.choices.cardMaskUrl;
        case images::ImageRole::Attachment:
            break;
    }
    return std::nullopt;
}

images::ui::PictureSlotField* MemberEditScreen::pictureField(images::ImageRole role) const {
    const auto it = m_pictureFields.find(role);
    return it == m_pictureFields.end() ? nullptr : it->second;
}

// Reads the stored pictures again and updates the slots' notes and the sections' marks. It does
// nothing before the picture slots exist or for a member without an id.
void MemberEditScreen::reloadImages() {
    if (!m_target.memberId || m_pictureFields.empty()) return;
    const images::ImageStorePtr store = m_container.read(images::viewImageStoreProvider);
    if (!store) return;
    // Loads overlap; only the newest may show its result.
    const uint64_t generation = ++m_imageGeneration;
    QPointer<MemberEditScreen> self(this);
    // Like the other detached tasks here, the lambda captures nothing and gets what it needs as
    // parameters, which live in the coroutine's frame.
    auto load = [](QPointer<MemberEditScreen> screen, images::ImageStorePtr from,
                   std::string memberId, uint64_t g) -> QCoro::Task<void> {
        try {
            auto loading = from->load();
            const std::vector<images::ImageAsset> assets = co_await std::move(loading);
            std::map<images::ImageRole, images::ImageAsset> records;
            for (const images::ImageRole role :
                 {images::ImageRole::Avatar, images::ImageRole::Banner, images::ImageRole::Card,
                  images::ImageRole::Mask}) {
                if (const auto asset = memberImageOf(assets, memberId, role)) {
                    records[role] = *asset;
                }
            }
            // The test that drops overtaken loads. If load 4 is still running when load 5 starts,
            // load 4 finds 5 in m_imageGeneration and leaves without touching the newer result.
            if (!screen || screen->m_imageGeneration != g) co_return;
            screen->m_primaryPictures.clear();
            screen->m_storedImages.clear();
            for (const auto& [role, record] : records) {
                // Only primary pictures take part in the "replaced" notes, and each may have no
                // link. The line after this records a picture of either sort, for the section's
                // mark.
                if (record.isPrimary) screen->m_primaryPictures[role] = record.remoteUrl;
                screen->m_storedImages[role] = true;
            }
            // The sections' dots follow: a link or a stored picture.
            const MemberEditForm& f = screen->m_form;
            const std::map<images::ImageRole, bool> linked = {
                {images::ImageRole::Avatar, !f.avatarUrl.empty()},
                {images::ImageRole::Banner, !f.bannerUrl.empty()},
                {images::ImageRole::Card, !f.cardArtUrl.empty()}};
            for (auto& [role, section] : screen->m_artSections) {
                // The mark is set by a link or by a stored picture. The [] lookup gives false for
                // a role that was not found in this load.
                section->setHasArt(linked.at(role) || screen->m_storedImages[role]);
            }
            screen->refreshPictureLinks();
        } catch (const std::exception& e) {
            log(LogLevel::Warning, "MemberEditScreen",
                std::string("pictures unavailable: ") + e.what());
            // Empty slots would read as "no pictures": the person is told they were not read.
            if (screen && screen->m_imageGeneration == g) {
                widgets::showFailureSnackBar(
                    screen, tr("This member's stored pictures could not be read, so they are not "
                               "shown. Nothing was changed."));
            }
        }
    };
    startDetached(load(self, store, *m_target.memberId, generation), "members", "image slots");
}

// Lets the slot of the given role do the picking; the result comes back through the signals tied
// in addPictureField. It refuses while another picture is being stored, for an unsaved member and
// for read-only data.
QCoro::Task<void> MemberEditScreen::pickMemberImage(images::ImageRole role) {
    if (m_form.busy || !m_target.memberId) co_return;
    if (!m_container.read(history::containerWriterProvider).writable) co_return;
    // The field picks, stores in the editor's system's store and tells the editor.
    if (images::ui::PictureSlotField* field = pictureField(role)) {
        auto picking = field->pick();
        co_await std::move(picking);
    }
}

QCoro::Task<void> MemberEditScreen::removeMemberImage(images::ImageRole role) {
    if (m_form.busy || !m_target.memberId) co_return;
    if (!m_container.read(history::containerWriterProvider).writable) co_return;
    if (images::ui::PictureSlotField* field = pictureField(role)) {
        auto removing = field->removeImage();
        co_await std::move(removing);
    }
}

void MemberEditScreen::takeImportedPicture(images::ImageRole role,
                                           const images::ImageImportResult& imported) {
    if (!m_target.memberId || role != images::ImageRole::Avatar) return;
    // A picture of its own replaces the linked profile avatar. A published one goes with its
    // link (takeHostedLink); one kept on this device only clears the stored link at once.
    m_form.profileAvatarUrl.clear();
    // The published case stops here because takeHostedLink writes the new link and the cleared
    // profile link in one change. Writing here as well would store the same clearing twice.
    if (imported.publicUrl) return;
    systems::SyncScope scope =
        m_container.notifier(systems::syncNotifierProvider).scopeFor(m_address);
    auto run = [](QPointer<MemberEditScreen> self, systems::SyncScope at,
                  std::string memberId) -> QCoro::Task<void> {
        try {
            auto clearing = clearProfileAvatarUrl(at, memberId);
            co_await std::move(clearing);
        } catch (...) {
            if (self) {
                widgets::showFailureSnackBar(
                    self, toQString(shell::friendlyErrorSentence(std::current_exception(),
                                                                 "save this image")));
            }
            co_return;
        }
        // Only after the stored link is really gone does the saved copy follow. If the write
        // fails, the form still differs from the saved text.
        if (self) self->m_form.savedTexts["profileAvatarUrl"] = "";
    };
    startDetached(run(QPointer<MemberEditScreen>(this), std::move(scope), *m_target.memberId),
                  "members", "profile avatar link");
}

// Takes the public link of a picture that was just published. Avatar and banner links are written
// to the record at once, while card and mask links only enter the form and wait for a save.
void MemberEditScreen::takeHostedLink(images::ImageRole role, const std::string& url) {
    if (!m_target.memberId) return;
    const bool linkable = role == images::ImageRole::Avatar || role == images::ImageRole::Banner;
    if (!linkable) {
        takePictureLink(role, url);
        return;
    }
    // A link PluralKit cannot keep is refused and its field emptied: the old link no longer
    // shows the member's picture.
    const std::string link = checkPkUrlLength(this, url);
    const std::string key = role == images::ImageRole::Avatar ? "avatarUrl" : "bannerUrl";
    if (role == images::ImageRole::Avatar) m_form.profileAvatarUrl.clear();
    // Goes through the field's handler, so the visible link changes too. A link refused above is
    // empty here and empties the field.
    if (const auto apply = m_applyIncoming.find(key); apply != m_applyIncoming.end()) {
        apply->second(Json(link));
    }
    // The published link is the member's at once (pushed like a save), and the form takes it as
    // saved, so it does not count as an unsaved change.
    systems::SyncScope scope =
        m_container.notifier(systems::syncNotifierProvider).scopeFor(m_address);
    std::shared_ptr<MemberPushTarget> pushes = m_container.read(memberPushTargetProvider);
    if (pushes) {
        if (auto bound = pushes->forSystem(m_address)) pushes = std::move(bound);
    }
    const systems::MemberServiceCallbacks& pk =
        m_container.notifier(systems::syncNotifierProvider).memberService()->callbacks();
    const bool pkWriteAllowed = pk.pkBackgroundSyncEnabled() && pk.pkWriteBackEnabled();
    Json patch = {{key, link}};
    // Sent in the same change as the avatar link, so no moment exists in the record where the new
    // avatar is still covered by the old profile link.
    if (role == images::ImageRole::Avatar) patch["profileAvatarUrl"] = "";
    auto run = [](QPointer<MemberEditScreen> self, systems::SyncScope at, std::string memberId,
                  Json changes, std::shared_ptr<MemberPushTarget> target, bool pkWrite,
                  std::string field, std::string value, bool avatar) -> QCoro::Task<void> {
        try {
            auto writing = updateMemberRecord(at, memberId, changes, target.get(), pkWrite);
            co_await std::move(writing);
        } catch (...) {
            if (self) {
                widgets::showFailureSnackBar(
                    self, toQString(shell::friendlyErrorSentence(std::current_exception(),
                                                                 "save this image")));
            }
            co_return;
        }
        if (!self) co_return;
        // The saved copy takes the value that was written, not what the field holds by now. If the
        // person typed another link during the write, it still counts as an unsaved change. After
        // a failed write this is not reached, and the link stays unsaved.
        self->m_form.savedTexts[field] = value;
        if (avatar) self->m_form.savedTexts["profileAvatarUrl"] = "";
        self->changed();
    };
    // A template is written without a push target, so its picture link stays in the local record.
    startDetached(run(QPointer<MemberEditScreen>(this), std::move(scope), *m_target.memberId,
                      std::move(patch), m_target.isTemplate ? nullptr : pushes, pkWriteAllowed, key,
                      link, role == images::ImageRole::Avatar),
                  "members", "hosted picture link");
}

// Puts a link into the form without storing it. The mask has no link field and is written to the
// form directly; the other roles go through their field, and a role without one just refreshes.
void MemberEditScreen::takePictureLink(images::ImageRole role, const std::string& link) {
    const std::string kept = checkPkUrlLength(this, link);
    if (role == images::ImageRole::Mask) {
        m_form.choices.cardMaskUrl = kept;
        changed();
        return;
    }
    if (role == images::ImageRole::Avatar) m_form.profileAvatarUrl.clear();
    const auto field = m_urlFields.find(role);
    if (field == m_urlFields.end()) {
        changed();
        return;
    }
    // Through the field, so the text shown and the form agree.
    field->second.view->edit()->setText(toQString(kept));
    changed();
}

// ---- MemberEditPage
// ------------------------------------------------------------------------------

MemberEditPage::MemberEditPage(std::optional<std::string> memberId, Json prefill,
                               std::optional<graph::WillowAddress> routeAddress, QWidget* parent)
    : QWidget(parent),
      m_memberId(std::move(memberId)),
      m_prefill(std::move(prefill)),
      m_routeAddress(std::move(routeAddress)) {
    setObjectName(QStringLiteral("memberEditPage"));
    new QVBoxLayout(this);
    // The form ends above the window's corner pieces (the sync button and the side deck's tab,
    // which this route shows): they never lie over a field or the colour swatch.
    layout()->setContentsMargins(0, 0, 0, widgets::kCornerBand);
}

// The base class would delete the child widgets only after this class's members, the pinned
// container among them, are destroyed. Deleting the guard here takes the editor inside it down
// while that container is still alive.
MemberEditPage::~MemberEditPage() {
    // The editor's subscriptions end before the container they read goes away.
    delete m_guard;
}

// The first show is when the surrounding container can be found, so the editor is built then. If
// none is found, the next show tries again; a page that is already bound is left alone.
void MemberEditPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_child) return;
    if (state::Container* root = tambrel::ui::containerOf(this)) bind(*root);
}

// Builds the pinned container, the guard and the editor, in that order. It can also be called
// directly with a container before the page is shown, and a second call does nothing.
void MemberEditPage::bind(state::Container& root) {
    if (m_child) return;
    m_child = systems::pinnedViewContainer(root, m_routeAddress, m_pinned);
    // The guard comes first and the editor is built inside it: a finished editor moved under
    // another parent is restyled widget by widget (every label and field laid out again), which
    // cost a frame and more on opening the page. The guard answers through a pointer it is
    // given later, since the editor does not exist yet.
    auto screen = std::make_shared<QPointer<MemberEditScreen>>();
    // The guard asks through the shared pointer, which is empty until the editor exists. An editor
    // that is missing or still loading has no changes to ask about, so leaving is not held up
    // then.
    m_guard = new widgets::UnsavedEditsGuard(
        [screen] { return *screen && (*screen)->isLoaded() && (*screen)->form().hasChanges(); },
        [screen]() -> QCoro::Task<bool> {
            const QPointer<MemberEditScreen> editor = *screen;
            if (!editor) co_return false;
            co_return co_await editor->requestSave();
        },
        nullptr,
        [screen] {
            // Runs when the person leaves with "Discard", so the typing they gave up is not
            // offered again.
            if (*screen) (*screen)->discardDraft();
        },
        this);
    // Pieces inside the editor that look for their container find the pinned one, also while
    // it is being built.
    tambrel::ui::setContainerOf(m_guard, m_child.get());
    // The editor gets the pinned address, so its saves and picture writes go to that system even
    // if another one is viewed in the meantime.
    m_screen = new MemberEditScreen(*m_child, m_memberId, m_prefill, m_pinned, m_guard);
    tambrel::ui::setContainerOf(m_screen, m_child.get());
    *screen = m_screen;
    m_guard->layout()->addWidget(m_screen);
    layout()->addWidget(m_guard);
}

// Builds the sheet once and leaves everything that changes, such as the button's text, the spinner
// and the error, to render(). The ctor ends with a call to it, so the first look comes from the
// same code as the later ones.
DiscordLoginNeededSheet::DiscordLoginNeededSheet(DiscordSignIn signIn,
                                                 std::function<QCoro::Task<bool>()> onConnected,
                                                 QWidget* parent)
    : QDialog(parent), m_signIn(std::move(signIn)), m_onConnected(std::move(onConnected)) {
    setObjectName(QStringLiteral("discordLoginNeeded"));
    setWindowTitle(tr("Discord login needed"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 10, 20, 20);
    column->setSpacing(12);
    auto* grip = new QFrame(this);
    grip->setFixedSize(36, 4);
    grip->setStyleSheet(QStringLiteral("background: palette(mid); border-radius: 2px;"));
    column->addWidget(grip, 0, Qt::AlignHCenter);
    auto* title = new QLabel(tr("Discord login needed"), this);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium, -1, 700);
    column->addWidget(title);
    auto* text = new QLabel(tr("Discord image links expire after roughly a day. Connecting your "
                               "Discord account lets Tambrel keep those URLs fresh automatically."),
                            this);
    text->setWordWrap(true);
    column->addWidget(text);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("discordLoginError"));
    m_error->setWordWrap(true);
    // The message comes from the sign-in step, so it is shown as written and not read as markup.
    m_error->setTextFormat(Qt::PlainText);
    widgets::setTextStyle(m_error, shell::TextRole::BodySmall);
    widgets::setTextRole(m_error, widgets::TextColorRole::Danger);
    column->addWidget(m_error);
    auto* setUpRow = new QHBoxLayout();
    m_spinner = new widgets::SmallSpinner(16, this);
    m_spinner->setObjectName(QStringLiteral("discordLoginSpinner"));
    setUpRow->addWidget(m_spinner);
    m_setUp = new QPushButton(this);
    m_setUp->setObjectName(QStringLiteral("discordSetUpButton"));
    m_setUp->setIcon(widgets::icon(widgets::IconKind::Link, QColor(Qt::white), 18));
    widgets::setButtonRole(m_setUp, widgets::ButtonRole::Filled);
    setUpRow->addWidget(m_setUp, 1);
    column->addLayout(setUpRow);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    widgets::setButtonRole(m_cancel, widgets::ButtonRole::Text);
    column->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, &DiscordLoginNeededSheet::reject);
    connect(m_setUp, &QPushButton::clicked, this,
            [this] { startDetached(setUp(), "members", "Discord sign-in"); });
    render();
}

void DiscordLoginNeededSheet::reject() {
    // Escape as well as Cancel: neither leaves while the sign-in runs.
    if (!m_busy) QDialog::reject();
}

// Draws the sheet from m_busy and m_errorText. Change those first and then call this; setting the
// widgets directly would be undone at the next call.
void DiscordLoginNeededSheet::render() {
    m_setUp->setText(m_busy ? tr("Opening Discord…") : tr("Set up Discord"));
    m_setUp->setEnabled(!m_busy);
    m_cancel->setEnabled(!m_busy);
    m_spinner->setVisible(m_busy);
    m_error->setText(m_errorText);
    m_error->setVisible(!m_errorText.isEmpty());
}

// Signs in and, if that worked, runs the step that saves. A failed sign-in or a save that throws
// leaves the sheet open with its message for another try. A save that merely returns false closes
// it with that answer.
QCoro::Task<void> DiscordLoginNeededSheet::setUp() {
    if (m_busy) co_return;
    QPointer<DiscordLoginNeededSheet> self(this);
    m_busy = true;
    m_errorText.clear();
    render();
    // The sheet may go while a step runs: the steps' own copies keep what they capture alive.
    const DiscordSignIn signIn = m_signIn;
    const std::function<QCoro::Task<bool>()> onConnected = m_onConnected;
    DiscordSignInOutcome outcome;
    if (signIn) {
        auto signing = signIn();
        outcome = co_await std::move(signing);
    } else {
        outcome.errorText = tr("Signing in to Discord is not available on this device.");
    }
    // The sheet can be gone or hidden after the wait. In either case the person has left, so the
    // save that would follow is not started.
    if (!self || !isVisible()) co_return;
    if (!outcome.signedIn) {
        m_busy = false;
        m_errorText = outcome.errorText;
        render();
        co_return;
    }
    bool saved = false;
    try {
        if (onConnected) {
            auto connecting = onConnected();
            saved = co_await std::move(connecting);
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        log(LogLevel::Warning, "MemberEditScreen",
            "save after the Discord sign-in failed: " + describeException(failure));
        if (!self) co_return;
        // Cleared before render(), which then turns the buttons on again for a second attempt.
        m_busy = false;
        m_errorText = toQString(shell::friendlyErrorSentence(failure, "save this member"));
        render();
        co_return;
    }
    if (!self) co_return;
    m_busy = false;
    // Set before accept(), because the handler in askDiscordLoginNeeded reads the answer while the
    // sheet is finishing.
    m_answer = saved;
    accept();
}

// Shows the sheet and waits until it closes. No value means it was left without an answer;
// otherwise the value is the result of the save that followed the sign-in.
QCoro::Task<std::optional<bool>> askDiscordLoginNeeded(
    QWidget* context, DiscordSignIn signIn, std::function<QCoro::Task<bool>()> onConnected) {
    QPointer<DiscordLoginNeededSheet> sheet =
        new DiscordLoginNeededSheet(std::move(signIn), std::move(onConnected), context);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The answer is kept outside the sheet because the sheet deletes itself on closing and could
    // not be asked after the wait.
    auto answer = std::make_shared<std::optional<bool>>();
    QObject::connect(sheet.data(), &QDialog::finished, sheet.data(),
                     [answer, raw = sheet.data()](int) { *answer = raw->answer(); });
    sheet->open();
    widgets::DialogDone done{QPointer<QDialog>(sheet.data())};
    co_await done;
    co_return *answer;
}

// The default is an empty function. The sheet tests for it and says that signing in is not
// available on this device, so a build without a sign-in still gives the person an answer.
const state::Provider<DiscordSignIn> discordSignInProvider{
    "discordSignInProvider", [](state::Ref&) { return DiscordSignIn(); }};

// Without an override the answer is "not signed in", so members with Discord picture links get the
// warning and the question before a save.
const state::Provider<DiscordSignInCheck> discordSignInCheckProvider{
    "discordSignInCheckProvider",
    [](state::Ref&) { return DiscordSignInCheck([]() -> QCoro::Task<bool> { co_return false; }); }};

}  // namespace tambrel::members::ui
