/*
 * Shows one journal entry for reading and editing, and creates, updates or deletes it in the
 * viewed system. The fields are compared with a baseline snapshot, and that comparison drives the
 * save bar, the question about unsaved edits and the kept draft. The widgets are built first; the
 * container is bound when the screen is shown, and an opened entry then fills the fields once it
 * has been read. The load state gates all this: only a ready screen saves or reports changes to
 * its draft. Work that waits holds a guarded pointer, since the screen may be gone when it
 * resumes.
 */
#include "journal/ui/journal_entry_screen.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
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
#include "fronts/sync_scope_front_target.h"
#include "fronts/tag_providers.h"
#include "history/edit_gate.h"
#include "images/image_download.h"
#include "images/remote_image_cache.h"
#include "images/ui/embed_image_button.h"
#include "images/ui/remote_image_view.h"
#include "journal/journal_queries.h"
#include "journal/journal_service.h"
#include "journal/ui/journal_texts.h"
#include "members/member_order.h"
#include "members/ui/member_edit_screen.h"
#include "persistence/editor_draft_store.h"
#include "richtext/ui/mention_names.h"
#include "richtext/ui/rich_text_view.h"
#include "shell/friendly_error.h"
#include "shell/theme_editor.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "tags/ui/tag_chips.h"
#include "tags/ui/tag_picker_sheet.h"
#include "widgets/date_picker_dialog.h"
#include "widgets/delete_question_dialog.h"
#include "widgets/editor_app_bar.h"
#include "widgets/editor_draft_keeper.h"
#include "widgets/icons.h"
#include "widgets/keyboard_hints.h"
#include "widgets/look.h"
#include "widgets/member_mention_field.h"
#include "widgets/member_picker_sheet.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"
#include "widgets/system_chip.h"
#include "widgets/time_picker_dialog.h"
#include "widgets/unsaved_edits_guard.h"

namespace tambrel::journal::ui {

namespace {

// The drafts of this screen: kind "journalEntry", keyed by the entry's id ("new" before the
// first save of a new entry).
constexpr std::string_view kDraftKind = "journalEntry";
constexpr std::string_view kNewEntryDraftKey = "new";

// Starts from an array, so an empty list is written as [] and not as null. idsOf() reads [] back
// as "no ids", which is how a draft remembers that the last link was removed.
Json idList(const std::vector<std::string>& ids) {
    Json out = Json::array();
    for (const std::string& id : ids) out.push_back(id);
    return out;
}

// A missing key or a value that is no array gives none, which leaves the caller's list alone; an
// empty array gives an empty list, which clears it. Elements that are not strings are skipped:
// ["a", 3] gives just "a".
std::optional<std::vector<std::string>> idsOf(const Json& fields, const char* key) {
    const auto it = fields.find(key);
    if (it == fields.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> ids;
    for (const Json& id : *it) {
        if (id.is_string()) ids.push_back(id.get<std::string>());
    }
    return ids;
}

// While a provider is loading or has failed without data, its list counts as empty, so callers
// need no case of their own for it.
template <typename T>
std::vector<T> loadedOr(const state::AsyncValue<std::vector<T>>& value) {
    return value.hasData() ? value.value() : std::vector<T>{};
}

// Copies the members into a vector, for the mention field's callback, which has to return one.
// Elsewhere sharedOr() avoids that copy.
std::vector<graph::Member> loadedOr(const state::AsyncValue<graph::SharedMembers>& value) {
    return value.hasData() ? value.value().toVector() : std::vector<graph::Member>{};
}

// The list itself, shared: no member is copied.
graph::SharedMembers sharedOr(const state::AsyncValue<graph::SharedMembers>& value) {
    return value.hasData() ? value.value() : graph::SharedMembers{};
}

// A checkable button flips its own state on a click, so pressing the checked pill would uncheck
// it. The click handlers call setPreview(), which sets both pills again from the mode.
QToolButton* pill(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setCheckable(true);
    b->setAutoRaise(true);
    return b;
}

// Empties the layout so that its row can be built anew. takeAt() hands over the item, which is why
// it is deleted here; a stretch has no widget and only its item goes. The loop ends when takeAt()
// returns null.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Out of the tree now, deleted later: a chip's own remove button may be the caller.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

// The member's picture in a small circle, read from its avatar address; the person mark in the
// member's colour until it arrives, and for good when there is none or it cannot be shown.
QLabel* memberChipAvatar(const graph::Member& member, state::Container* container, QWidget* chip) {
    constexpr int kSize = 22;
    auto* avatar = new QLabel(chip);
    avatar->setObjectName(QStringLiteral("journalMemberAvatar"));
    avatar->setFixedSize(kSize, kSize);
    avatar->setAlignment(Qt::AlignCenter);
    // Set before any loading, so each early return below leaves a finished avatar with the person
    // mark.
    avatar->setPixmap(
        widgets::iconPixmap(widgets::IconKind::People, widgets::toQColor(member.color), 18));
    avatar->setProperty("showsPicture", false);
    const std::string url = member.avatarUrl.value_or(std::string());
    if (url.empty() || container == nullptr) return avatar;
    const std::shared_ptr<images::RemoteImageCache> cache =
        container->read(images::avatarCacheManagerProvider);
    if (!cache) return avatar;
    // Serves only as the loader: it stays hidden, and its picture is painted into the label. As a
    // child of the avatar it goes away with the chip.
    auto* load = new images::ui::RemoteImageView(cache, url, images::browserImageHeaders(), avatar);
    load->setObjectName(QStringLiteral("journalMemberAvatarLoad"));
    const qreal ratio = avatar->devicePixelRatioF();
    // Decodes for the pixels really shown: at a device ratio of 2 the 22 wide circle needs 44
    // pixels.
    load->setDecodeWidth(static_cast<int>(kSize * ratio));
    load->hide();
    const auto show = [avatar, load, ratio] {
        if (load->picture().isNull()) return;
        // The pixmap has physical size but is painted in logical units. At ratio 2 it is 44 by 44
        // pixels, and the circle is still drawn into a rectangle of 22 by 22.
        QPixmap round(QSize(kSize, kSize) * ratio);
        round.setDevicePixelRatio(ratio);
        round.fill(Qt::transparent);
        QPainter painter(&round);
        painter.setRenderHint(QPainter::Antialiasing);
        widgets::paintCirclePicture(painter, QRectF(0, 0, kSize, kSize), load->picture());
        // The painter must be finished before the pixmap is handed to the label.
        painter.end();
        avatar->setPixmap(round);
        avatar->setProperty("showsPicture", true);
    };
    QObject::connect(load, &images::ui::RemoteImageView::pictureChanged, avatar, show);
    // A picture that is there already sends no further signal, so it is painted now. With no
    // picture yet this does nothing.
    show();
    return avatar;
}

}  // namespace

// A new entry is ready at once, with an empty baseline carrying the date it shows, so it starts
// without changes. An opened entry starts in the preview with no baseline and stays unloaded until
// onEntry() has read it. build() comes last because it reads the id and the mode.
JournalEntryScreen::JournalEntryScreen(std::optional<std::string> entryId, QWidget* parent)
    : QWidget(parent), m_id(std::move(entryId)) {
    setObjectName(QStringLiteral("journalEntryScreen"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_date = QDateTime::currentDateTime();
    m_preview = m_id.has_value();
    if (!m_id) {
        m_load = Load::Ready;
        m_baseline = JournalEditorSnapshot{QString(), QString(), m_date, {}, {}};
    }
    build();
}

// The binding is deleted here, while the members still exist. Left to QWidget's own cleanup of
// children, it would outlive the fields its callbacks use.
JournalEntryScreen::~JournalEntryScreen() {
    *m_alive = false;
    delete m_binding;
}

// Binding waits for the show, when the container is looked up from this widget. It happens once; a
// show that finds no container leaves the screen unbound, and the next show tries again.
void JournalEntryScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_container) return;
    if (state::Container* root = tambrel::ui::containerOf(this)) bind(*root);
}

// Creates all widgets without needing a container, so what is built here has to cope with
// m_container being null. The calls at the end rely on every field being in place.
void JournalEntryScreen::build() {
    m_body = new QWidget();
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Bar: Edit/Preview, delete (an opened entry), save.
    auto* toggle = new QWidget();
    auto* toggleRow = new QHBoxLayout(toggle);
    toggleRow->setContentsMargins(0, 0, 0, 0);
    m_editPill = pill(tr("Edit"), "journalEditPill", toggle);
    m_previewPill = pill(tr("Preview"), "journalPreviewPill", toggle);
    toggleRow->addWidget(m_editPill);
    // The open key switches an opened entry to editing; the pill shows it while keyboard
    // navigation is on.
    widgets::addKeyboardHint(toggleRow, widgets::KeyboardHintAction::open, toggle);
    // Only an opened entry starts in the preview and has something to switch; a new one is in
    // editing from the start.
    if (m_id) new widgets::OpenKeyListener([this] { setPreview(false); }, this);
    toggleRow->addWidget(m_previewPill);
    connect(m_editPill, &QToolButton::clicked, this, [this] { setPreview(false); });
    connect(m_previewPill, &QToolButton::clicked, this, [this] { setPreview(true); });
    std::vector<QWidget*> actions{toggle};
    // Only an entry that was opened by its id can be deleted here. A new entry gets no such
    // button, not even after its first save, because m_id stays unset.
    if (m_id) {
        m_delete = new QToolButton();
        m_delete->setObjectName(QStringLiteral("journalDeleteButton"));
        m_delete->setToolTip(tr("Delete entry"));
        m_delete->setAccessibleName(tr("Delete entry"));
        m_delete->setAutoRaise(true);
        m_delete->setIcon(
            widgets::lookIcon(widgets::IconKind::Delete, &shell::ThemeLook::textSecondary, 20));
        connect(m_delete, &QToolButton::clicked, this,
                [this] { startDetached(deleteEntry(), "journal", "delete entry"); });
        actions.push_back(m_delete);
    }
    // The callbacks handed out below capture this guarded pointer instead of `this`. It turns null
    // when the screen is destroyed, so a late call finds that out and gives up.
    QPointer<JournalEntryScreen> self(this);
    m_bar = new widgets::EditorAppBar(
        m_id ? tr("ENTRY") : tr("NEW ENTRY"),
        [self]() -> QCoro::Task<bool> {
            // Answers "not saved" when the screen has gone.
            if (!self) co_return false;
            co_return co_await self->save();
        },
        actions);
    column->addWidget(m_bar);
    // An entry that cannot be read leaves the fields empty and nothing to save: this says why.
    m_readError = new QLabel();
    m_readError->setObjectName(QStringLiteral("journalEntryReadError"));
    m_readError->setWordWrap(true);
    m_readError->setContentsMargins(16, 8, 16, 0);
    widgets::setTextRole(m_readError, widgets::TextColorRole::Danger);
    m_readError->hide();
    column->addWidget(m_readError);

    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget();
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(16, 12, 16, 24);
    rows->setSpacing(6);

    rows->addWidget(widgets::sectionLabel(tr("TITLE")));
    m_title = new QLineEdit();
    m_title->setObjectName(QStringLiteral("journalTitleField"));
    m_title->setPlaceholderText(tr("Entry title…"));
    m_title->setAccessibleName(tr("Title"));
    // Each change of the text, typed or set by code, runs refresh(), which updates the bar and
    // tells the draft keeper. While an entry is being loaded there is no baseline, so these calls
    // report no change.
    connect(m_title, &QLineEdit::textChanged, this, [this] { refresh(); });
    rows->addWidget(m_title);

    rows->addSpacing(10);
    rows->addWidget(widgets::sectionLabel(tr("DATE")));
    auto* dateRow = new QHBoxLayout();
    m_dateChip = new QPushButton();
    m_dateChip->setObjectName(QStringLiteral("journalDateChip"));
    m_dateChip->setIcon(
        widgets::lookIcon(widgets::IconKind::DateRange, &shell::ThemeLook::textSecondary, 18));
    m_timeChip = new QPushButton();
    m_timeChip->setObjectName(QStringLiteral("journalTimeChip"));
    m_timeChip->setIcon(
        widgets::lookIcon(widgets::IconKind::Timeline, &shell::ThemeLook::textSecondary, 18));
    widgets::setButtonRole(m_dateChip, widgets::ButtonRole::Outlined);
    widgets::setButtonRole(m_timeChip, widgets::ButtonRole::Outlined);
    connect(m_dateChip, &QPushButton::clicked, this, [this] { pickDay(); });
    connect(m_timeChip, &QPushButton::clicked, this, [this] { pickTime(); });
    dateRow->addWidget(m_dateChip);
    dateRow->addWidget(m_timeChip);
    dateRow->addStretch(1);
    rows->addLayout(dateRow);

    rows->addSpacing(10);
    auto* membersHead = new QHBoxLayout();
    membersHead->addWidget(widgets::sectionLabel(tr("MEMBERS")));
    membersHead->addStretch(1);
    auto* addMember = new QPushButton();
    addMember->setObjectName(QStringLiteral("journalAddMemberChip"));
    addMember->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::accent, 16));
    widgets::setButtonRole(addMember, widgets::ButtonRole::Text);
    connect(addMember, &QPushButton::clicked, this, [this] { pickMembers(); });
    membersHead->addWidget(addMember);
    rows->addLayout(membersHead);
    m_memberChips = new QWidget();
    m_memberChips->setObjectName(QStringLiteral("journalMemberChips"));
    new QHBoxLayout(m_memberChips);
    m_memberChips->layout()->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(m_memberChips);

    rows->addSpacing(10);
    auto* tagsHead = new QHBoxLayout();
    tagsHead->addWidget(widgets::sectionLabel(tr("TAGS")));
    tagsHead->addStretch(1);
    auto* addTag = new QPushButton(tr("Add tag"));
    addTag->setObjectName(QStringLiteral("journalAddTagChip"));
    addTag->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::accent, 16));
    widgets::setButtonRole(addTag, widgets::ButtonRole::Text);
    connect(addTag, &QPushButton::clicked, this, [this] { pickTags(); });
    tagsHead->addWidget(addTag);
    rows->addLayout(tagsHead);
    m_tagChips = new QWidget();
    m_tagChips->setObjectName(QStringLiteral("journalTagChips"));
    new QHBoxLayout(m_tagChips);
    m_tagChips->layout()->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(m_tagChips);

    rows->addSpacing(10);
    auto* contentHead = new QHBoxLayout();
    contentHead->addWidget(widgets::sectionLabel(tr("CONTENT")));
    contentHead->addStretch(1);
    m_content = new QPlainTextEdit();
    m_content->setObjectName(QStringLiteral("journalContentField"));
    m_content->setPlaceholderText(tr("Write here…"));
    m_content->setAccessibleName(tr("Content"));
    // Room for 14 lines plus 12 pixels: with a line spacing of 17 that is 250 pixels.
    m_content->setMinimumHeight(m_content->fontMetrics().lineSpacing() * 14 + 12);
    connect(m_content, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    // The button is made with the entry's id, so a new entry has none. m_embed then stays null,
    // and setPreview() checks for that.
    if (m_id) {
        m_embed = new images::ui::EmbedImageButton(
            m_content, "journalEntry", *m_id,
            [self](QWidget* context) -> QCoro::Task<std::optional<QString>> {
                // The picker is read when the button is used, because no container is bound yet
                // while the widgets are built. Without a screen, a container or a picker the
                // answer is none.
                const members::ui::ImageFilePicker picker =
                    self && self->m_container
                        ? self->m_container->read(members::ui::imageFilePickerProvider)
                        : members::ui::ImageFilePicker();
                if (!picker) co_return std::nullopt;
                co_return co_await picker(context);
            });
        contentHead->addWidget(m_embed);
    }
    rows->addLayout(contentHead);
    rows->addWidget(m_content);
    // Members are those of the viewed system when "@" is typed.
    m_mentions = new widgets::MemberMentionField(
        m_content,
        [self]() -> std::vector<graph::Member> {
            // Read on every call, so the list follows the provider. Before binding there is nobody
            // to offer.
            if (!self || !self->m_container) return {};
            return loadedOr(self->m_container->read(members::membersProvider));
        },
        std::nullopt);

    // Mentions read as the members' names; the entry keeps their links.
    m_mentionNames = new richtext::ui::MentionNames(
        m_content, [self](const std::string& id) -> std::optional<QString> {
            if (!self) return std::nullopt;
            // Looks in the list refreshChips() last stored, not in the provider. An id that is not
            // in it has no name to give. refreshChips() therefore has to store a new list before
            // it asks for the names again.
            for (const graph::Member& m : self->m_previewMembers) {
                if (m.id == id) return toQString(m.shownName());
            }
            return std::nullopt;
        });

    m_previewBox = new QFrame();
    m_previewBox->setObjectName(QStringLiteral("journalPreviewBox"));
    static_cast<QFrame*>(m_previewBox)->setFrameShape(QFrame::StyledPanel);
    auto* previewRows = new QVBoxLayout(m_previewBox);
    m_previewView = new richtext::ui::RichTextView();
    m_previewView->setObjectName(QStringLiteral("journalPreview"));
    m_previewView->setSelectable(true);
    // The entry as written: in-app links stay their text here, as the field keeps them.
    m_previewView->setSourcePreview(true);
    // A tap on a member in this preview is taken and does nothing.
    m_previewView->setOnMemberTap([](const std::string&) {});
    previewRows->addWidget(m_previewView);
    m_previewNotice = new QLabel(tr("No content yet - switch to Edit to write."));
    m_previewNotice->setObjectName(QStringLiteral("journalPreviewNotice"));
    QFont italic = m_previewNotice->font();
    italic.setItalic(true);
    m_previewNotice->setFont(italic);
    widgets::setTextRole(m_previewNotice, widgets::TextColorRole::Secondary);
    previewRows->addWidget(m_previewNotice);
    rows->addWidget(m_previewBox);
    rows->addStretch(1);
    scroll->setWidget(form);
    column->addWidget(scroll, 1);

    // Asks hasChanges() to learn whether anything would be lost, and can save through the same
    // save() as the bar. Its last callback drops the kept draft.
    m_guard = new widgets::UnsavedEditsGuard([self] { return self && self->hasChanges(); },
                                             [self]() -> QCoro::Task<bool> {
                                                 if (!self) co_return false;
                                                 co_return co_await self->save();
                                             },
                                             m_body,
                                             [self] {
                                                 if (self && self->m_draft) {
                                                     self->m_draft->removed();
                                                 }
                                             },
                                             this);
    layout()->addWidget(m_guard);
    // Comes after the content field, the embed button, the mention names and the preview box,
    // since it shows or hides them and may read the text. Any new widget that depends on the mode
    // has to be created before this call.
    setPreview(m_preview);
    refreshChips();
    refresh();
    // The member chips pick their ink for the look in effect.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { refreshChips(); });
}

// Connects the built screen to its data, once; later calls return at once. The draft keeper comes
// last, when the entry is already watched.
void JournalEntryScreen::bind(state::Container& container) {
    if (m_container) return;
    m_container = &container;
    // A new entry is dated now by the container's clock (the baseline too: no change yet).
    if (!m_id && m_baseline && !hasChanges()) {
        // Date and baseline move together, so the new date is no unsaved change. If something was
        // typed before, or there is no clock, the date set by the constructor stays.
        if (const Clock* clock = container.read(systems::clockProvider)) {
            m_date = QDateTime::fromMSecsSinceEpoch(clock->nowMs()).toLocalTime();
            m_baseline->date = m_date;
        }
    }
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    if (m_id) {
        m_binding->watch(
            journalEntryByIdProvider(*m_id),
            [this](const state::AsyncValue<std::optional<JournalEntry>>&) { onEntry(); });
    }
    // Members, tags and the words for them all appear in the chip rows, so a change of any of
    // these rebuilds the rows. The linked ids themselves are not touched.
    m_binding->rebuildOn([this] { refreshChips(); }, members::membersProvider,
                         fronts::allTagsProvider, terminologyProvider);
    // Read once at binding. A null text stands for "can be saved"; otherwise the bar is given the
    // reason to show.
    const bool writable = container.read(history::containerWriterProvider).writable;
    m_bar->setUnavailableReason(writable ? QString() : tr("This system can't be edited here"));
    startDraftKeeper();
}

// Creates the keeper that stores unsaved edits for the viewed system. Without a viewed address
// there is none, so every use of m_draft first checks for null.
void JournalEntryScreen::startDraftKeeper() {
    const auto viewed = m_container->read(systems::viewAddressProvider);
    if (!viewed) return;
    QPointer<JournalEntryScreen> self(this);
    // The keeper gets one callback that collects the unsaved fields and one that puts kept ones
    // back. A screen that is gone gives an empty object, the same as no edits.
    widgets::EditorDraftFields fields{
        [self] { return self ? self->unsavedDraftFields() : Json::object(); },
        [self](const Json& kept) {
            if (self) self->restoreDraftFields(kept);
        }};
    // Falls back to the system clock, because the keeper takes a clock by reference and so cannot
    // go without one.
    Clock* clock = m_container->read(systems::clockProvider);
    m_draft = new widgets::EditorDraftKeeper(
        m_container->read(persistence::editorDraftStoreProvider),
        clock != nullptr ? *clock : systemClock(), viewed->address, std::string(kDraftKind),
        m_id.value_or(std::string(kNewEntryDraftKey)), std::move(fields), this);
    auto* column = static_cast<QVBoxLayout*>(m_body->layout());
    // Places the offer directly below the app bar and above the read error, outside the scrolled
    // form, so it stays in sight.
    column->insertWidget(column->indexOf(m_bar) + 1, m_draft->offerBar());
    // An opened entry is offered its draft once it has loaded.
    if (m_load == Load::Ready) m_draft->start();
}

// Holds only the fields that differ from the baseline. A new entry with just the title "Harbour"
// gives one field, and an untouched one gives an empty object. A title that was cleared differs
// too and is kept as an empty text.
Json JournalEntryScreen::unsavedDraftFields() const {
    Json out = Json::object();
    // Nothing has been loaded, or the entry was just deleted, so there is nothing to compare with
    // and nothing to keep.
    if (!m_baseline) return out;
    const JournalEditorSnapshot now = snapshot();
    if (now.title != m_baseline->title) out["title"] = toUtf8(now.title);
    if (now.content != m_baseline->content) out["content"] = toUtf8(now.content);
    if (now.date != m_baseline->date) out["date"] = now.date.toMSecsSinceEpoch();
    if (now.tagIds != m_baseline->tagIds) out["tagIds"] = idList(now.tagIds);
    if (now.memberIds != m_baseline->memberIds) out["memberIds"] = idList(now.memberIds);
    return out;
}

// Puts kept fields over the current ones and leaves the baseline alone, so the restored text
// counts as unsaved. A field that is missing or has the wrong type keeps its present value, which
// is right for drafts that name only what was changed.
void JournalEntryScreen::restoreDraftFields(const Json& fields) {
    if (!fields.is_object() || !m_baseline) return;
    if (const auto date = fields.find("date"); date != fields.end() && date->is_number_integer()) {
        m_date = QDateTime::fromMSecsSinceEpoch(date->get<int64_t>()).toLocalTime();
    }
    // The date and both id lists send no signal, so they are set before the texts. Setting a text
    // runs refresh(), which hands the draft keeper the state of all fields.
    if (auto ids = idsOf(fields, "tagIds")) m_tagIds = std::move(*ids);
    if (auto ids = idsOf(fields, "memberIds")) m_memberIds = std::move(*ids);
    if (const auto title = fields.find("title"); title != fields.end() && title->is_string()) {
        m_title->setText(toQString(title->get<std::string>()));
    }
    if (const auto content = fields.find("content");
        content != fields.end() && content->is_string()) {
        // The draft holds the stored form of the text with its mention links, so it has to go in
        // through the mention names and not directly into the field.
        m_mentionNames->setStoredText(toQString(content->get<std::string>()));
        // A restored text is for writing on: show it in the editor.
        setPreview(false);
    }
    // The chips show the restored links only after this, and refresh() covers a draft that had no
    // text field and so sent no signal.
    refreshChips();
    refresh();
}

// Runs when the watched entry changes. The first successful read fills the fields and makes the
// screen ready. Later values never overwrite what is being edited; they matter only when the entry
// has disappeared.
void JournalEntryScreen::onEntry() {
    const auto value = m_container->read(journalEntryByIdProvider(*m_id));
    if (value.hasError() && m_load == Load::NotLoaded) {
        // Not loaded, so nothing can be saved over the stored entry; the cause goes to the log.
        const QString text =
            toQString(shell::friendlyErrorSentence(value.error(), "read this entry")) + u' ' +
            tr("Nothing was changed.");
        // The provider may report the same failure again. It is logged when the message is new or
        // was not on show, not on each report.
        if (m_readError->text() != text || m_readError->isHidden()) {
            log(LogLevel::Error, "journal", "entry could not be read: " + value.errorText());
        }
        m_readError->setText(text);
        m_readError->show();
        // The state stays "not loaded": save() refuses, and a later read that succeeds still fills
        // the fields and hides the message.
        return;
    }
    if (!value.hasData()) return;  // loading: not loaded, nothing to save
    m_readError->hide();
    const std::optional<JournalEntry>& entry = value.value();
    if (m_load == Load::NotLoaded) {
        if (!entry) {
            showNotFound();
            return;
        }
        // Setting the texts already runs refresh() through their signals. With no baseline and a
        // state that is not ready, those runs neither show changes nor reach the draft keeper.
        m_title->setText(toQString(entry->title));
        m_mentionNames->setStoredText(toQString(entry->content));
        m_date = localDateTimeOf(entry->date);
        m_tagIds = entry->tagIds;
        m_memberIds = entry->memberIds;
        // Taken from the fields and not from the entry. Whatever a field does to a text it is
        // given, such as a one-line title, is then part of the baseline and does not look like an
        // edit.
        m_baseline = snapshot();
        m_load = Load::Ready;
        refreshChips();
        refresh();
        // Only now can kept edits be compared with the stored text and offered. If the keeper does
        // not exist yet, startDraftKeeper() starts it, as the state is ready by then.
        if (m_draft) m_draft->start();
        return;
    }
    // An entry that is gone while a save runs does not close the screen; the result of the save
    // decides first.
    if (!entry && m_load == Load::Ready) {
        // Deleted elsewhere: leave once this change has been handled.
        std::weak_ptr<bool> alive = m_alive;
        QTimer::singleShot(0, this, [this, alive] {
            if (alive.lock()) widgets::popOrGoHome(this);
        });
    }
}

// Covers the screen with a page that says so and offers a way out, built at most once. The guard
// is hidden and not deleted, because the members still point at the widgets inside it. The state
// stays unloaded, so nothing can be saved from here.
void JournalEntryScreen::showNotFound() {
    if (m_notFound) return;
    m_guard->hide();
    m_notFound = new QWidget(this);
    m_notFound->setObjectName(QStringLiteral("entryNotFoundPage"));
    auto* column = new QVBoxLayout(m_notFound);
    auto* top = new QHBoxLayout();
    auto* close = new QToolButton();
    close->setObjectName(QStringLiteral("entryNotFoundClose"));
    close->setToolTip(tr("Close"));
    close->setAccessibleName(tr("Close"));
    close->setAutoRaise(true);
    close->setIcon(widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textPrimary, 20));
    connect(close, &QToolButton::clicked, this, [this] { widgets::popOrGoHome(this); });
    top->addWidget(close);
    top->addStretch(1);
    column->addLayout(top);
    column->addStretch(1);
    auto* icon = new QLabel();
    icon->setPixmap(widgets::iconPixmap(
        widgets::IconKind::Book, widgets::toQColor(widgets::currentThemeLook().textSecondary), 48));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* heading = new QLabel(tr("Entry not found"));
    heading->setAlignment(Qt::AlignCenter);
    widgets::setTextStyle(heading, shell::TextRole::TitleMedium);
    column->addWidget(heading);
    auto* text = new QLabel(tr("This journal entry no longer exists in the active system."));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    widgets::setTextRole(text, widgets::TextColorRole::Secondary);
    column->addWidget(text);
    column->addStretch(2);
    layout()->addWidget(m_notFound);
}

// Reads the content in its stored form and not as displayed. A renamed member changes the name
// shown in the field but not this text, so it makes no unsaved change.
JournalEditorSnapshot JournalEntryScreen::snapshot() const {
    return {m_title->text(), m_mentionNames->storedText(), m_date, m_tagIds, m_memberIds};
}

// Compares by value, so typing a letter and deleting it again leaves no change. Without a baseline
// the answer is no, which lets an unloaded or deleted entry close without a question.
bool JournalEntryScreen::hasChanges() const {
    if (!m_baseline) return false;
    return !(snapshot() == *m_baseline);
}

// The one place that switches between writing and reading. Pills, field, embed button and preview
// box are all set from the flag, so calling it again with the same mode does no harm.
void JournalEntryScreen::setPreview(bool preview) {
    m_preview = preview;
    m_editPill->setChecked(!preview);
    m_previewPill->setChecked(preview);
    for (QToolButton* p : {m_editPill, m_previewPill}) {
        widgets::setButtonRole(
            p, p->isChecked() ? widgets::ButtonRole::Filled : widgets::ButtonRole::Text);
    }
    m_content->setVisible(!preview);
    if (m_embed) m_embed->setVisible(!preview);
    m_previewBox->setVisible(preview);
    // The preview is filled only when it is shown; while it is hidden, refresh() leaves it alone
    // too.
    if (preview) refreshPreview();
}

void JournalEntryScreen::refreshPreview() {
    const QString text = m_mentionNames->storedText();
    // A text of nothing but spaces or line breaks counts as empty here and brings up the notice.
    // The field and the snapshot keep it as it is.
    const bool blank = text.trimmed().isEmpty();
    m_previewView->setVisible(!blank);
    m_previewNotice->setVisible(blank);
    m_previewView->setText(blank ? QString() : text);
}

// To be called after every change to a field, the date or the links. It brings the labels, the
// bar, a visible preview and the draft in line with the members, and it changes no entry data
// itself.
void JournalEntryScreen::refresh() {
    m_dateChip->setText(journalDateLabel(m_date));
    m_timeChip->setText(journalTimeLabel(m_date));
    // A running save counts as a change, so the bar does not report a saved entry before the write
    // has ended.
    m_bar->setHasChanges(hasChanges() || m_load == Load::Saving);
    if (m_preview) refreshPreview();
    // Not during loading, when the fields are only being filled, nor during a save. The refresh()
    // at the end of a save reports what was typed in the meantime.
    if (m_draft && m_load == Load::Ready) m_draft->changed();
}

// Builds both chip rows from scratch out of the linked ids and the lists loaded now. Without a
// container the lists are empty and the default words are used, which is the case when build()
// calls it. It does not call refresh(), so whoever changes the links has to call both.
void JournalEntryScreen::refreshChips() {
    graph::SharedMembers members;
    std::vector<graph::TagRecord> tags;
    Terminology words;
    if (m_container) {
        members = sharedOr(m_container->read(members::membersProvider));
        tags = loadedOr(m_container->read(fronts::allTagsProvider));
        words = m_container->read(terminologyProvider);
    }
    if (auto* add = m_body->findChild<QPushButton*>(QStringLiteral("journalAddMemberChip"))) {
        add->setText(tr("Add ") + toQString(words.memberWordLower()));
    }
    // The content field names the members its mentions point at.
    if (!(members == m_previewMembers)) {
        // Stored first, because the name lookup made by the next call reads this list. The
        // comparison above keeps a change of tags or words from rebuilding the names in the text.
        m_previewMembers = members;
        m_mentionNames->refresh();
    }

    auto* memberRow = static_cast<QHBoxLayout*>(m_memberChips->layout());
    clearLayout(memberRow);
    // Counts the chips shown and not the ids linked, so the row is never blank: while no linked
    // member is found in the list, the text below stands in for the chips.
    int shownMembers = 0;
    for (const std::string& id : m_memberIds) {
        const auto it = std::find_if(members.begin(), members.end(),
                                     [&id](const graph::Member& m) { return m.id == id; });
        if (it == members.end()) continue;  // stays linked, not shown
        ++shownMembers;
        const QString name = toQString(it->shownName());
        auto* chip = new QFrame();
        chip->setObjectName(QStringLiteral("journalMemberChip"));
        chip->setProperty("memberId", toQString(id));
        chip->setFrameShape(QFrame::StyledPanel);
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(6, 2, 2, 2);
        row->addWidget(memberChipAvatar(*it, m_container, chip));
        auto* label = new QLabel(name);
        // The member's colour where it reads on this look, else the text colour.
        const shell::ThemeLook& look = widgets::currentThemeLook();
        // With a contrast of 4.5 or more against the background the name has the member's colour;
        // with 3.2, say, it gets the look's text colour. This is why a change of look rebuilds the
        // chips.
        const shell::Argb ink =
            shell::contrastRatio(it->color, look.background) >= 4.5 ? it->color : look.textPrimary;
        label->setStyleSheet(QStringLiteral("color: %1;").arg(widgets::cssColor(ink)));
        row->addWidget(label);
        auto* remove = new QToolButton();
        remove->setObjectName(QStringLiteral("journalRemoveMember"));
        remove->setToolTip(tr("Remove ") + name);
        remove->setAccessibleName(tr("Remove ") + name);
        remove->setAutoRaise(true);
        remove->setIcon(
            widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 14));
        // The id is captured by value, as the button lives longer than this loop. The click
        // rebuilds the row and so removes the very button that sent it.
        connect(remove, &QToolButton::clicked, this, [this, id] { removeMember(id); });
        row->addWidget(remove);
        memberRow->addWidget(chip);
    }
    if (shownMembers == 0) {
        auto* none = new QLabel(tr("No ") + toQString(words.memberWordLower(true)) + tr(" linked"));
        none->setObjectName(QStringLiteral("journalNoMembers"));
        QFont f = none->font();
        f.setItalic(true);
        none->setFont(f);
        widgets::setTextRole(none, widgets::TextColorRole::Secondary);
        memberRow->addWidget(none);
    }
    // Clearing the row took the old stretch as well, so each rebuild adds one to keep the chips at
    // the left.
    memberRow->addStretch(1);

    auto* tagRow = static_cast<QHBoxLayout*>(m_tagChips->layout());
    clearLayout(tagRow);
    int shownTags = 0;
    for (const std::string& id : m_tagIds) {
        const auto it = std::find_if(tags.begin(), tags.end(),
                                     [&id](const graph::TagRecord& t) { return t.id == id; });
        // As with members, the id stays in the list and is saved again; it only has no chip until
        // its tag is found.
        if (it == tags.end()) continue;
        ++shownTags;
        auto* holder = new QWidget();
        holder->setObjectName(QStringLiteral("journalTagChip"));
        holder->setProperty("tagId", toQString(id));
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(new tags::ui::TagChip(*it, true));
        auto* remove = new QToolButton();
        remove->setObjectName(QStringLiteral("journalRemoveTag"));
        remove->setToolTip(tr("Remove tag"));
        remove->setAccessibleName(tr("Remove tag"));
        remove->setAutoRaise(true);
        remove->setIcon(
            widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 12));
        // Captures a copy of the id, like the member chips do.
        connect(remove, &QToolButton::clicked, this, [this, id] { removeTag(id); });
        row->addWidget(remove, 0, Qt::AlignTop);
        tagRow->addWidget(holder);
    }
    if (shownTags == 0) {
        auto* none = new QLabel(tr("No tags linked"));
        none->setObjectName(QStringLiteral("journalNoTags"));
        QFont f = none->font();
        f.setItalic(true);
        none->setFont(f);
        widgets::setTextRole(none, widgets::TextColorRole::Secondary);
        tagRow->addWidget(none);
    }
    tagRow->addStretch(1);
}

// Keeps the hour and minute and drops the seconds: 14:35:20 on the old day becomes 14:35:00 on the
// picked one.
void JournalEntryScreen::applyPickedDay(const QDate& day) {
    m_date = QDateTime(day, QTime(m_date.time().hour(), m_date.time().minute()));
    refresh();
}

// Changes the time and keeps the day. Seconds become zero here as well.
void JournalEntryScreen::applyPickedTime(const QTime& time) {
    m_date = QDateTime(m_date.date(), QTime(time.hour(), time.minute()));
    refresh();
}

// Appends in the order picked. That order is also the order of the chips, and it counts when the
// snapshot is compared with the baseline. An empty pick returns before anything is rebuilt.
void JournalEntryScreen::addMembers(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    m_memberIds.insert(m_memberIds.end(), ids.begin(), ids.end());
    refreshChips();
    refresh();
}

// Takes out the first match. An id that is not linked changes nothing, and the rows are just drawn
// again.
void JournalEntryScreen::removeMember(const std::string& id) {
    if (const auto it = std::find(m_memberIds.begin(), m_memberIds.end(), id);
        it != m_memberIds.end()) {
        m_memberIds.erase(it);
    }
    refreshChips();
    refresh();
}

// Works like addMembers(), for the tag links: the new ids go to the end and an empty pick is
// ignored.
void JournalEntryScreen::addTags(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    m_tagIds.insert(m_tagIds.end(), ids.begin(), ids.end());
    refreshChips();
    refresh();
}

// Works like removeMember(), for the tag links.
void JournalEntryScreen::removeTag(const std::string& id) {
    if (const auto it = std::find(m_tagIds.begin(), m_tagIds.end(), id); it != m_tagIds.end()) {
        m_tagIds.erase(it);
    }
    refreshChips();
    refresh();
}

// Opens a dialog that starts on the entry's day and offers 2000 to 2200. The answer arrives later,
// so it is applied only if the screen still exists and a day was chosen.
void JournalEntryScreen::pickDay() {
    QPointer<JournalEntryScreen> self(this);
    widgets::DatePickerDialog* dialog =
        widgets::showDatePickerFor(this, QDate(2000, 1, 1), m_date.date(), QDate(2200, 1, 1),
                                   [self](std::optional<QDate> picked) {
                                       if (self && picked) self->applyPickedDay(*picked);
                                   });
    dialog->setObjectName(QStringLiteral("journalDatePicker"));
}

// The same flow as pickDay(), starting from the entry's hour and minute.
void JournalEntryScreen::pickTime() {
    QPointer<JournalEntryScreen> self(this);
    widgets::TimePickerDialog* dialog =
        widgets::showTimePickerFor(this, QTime(m_date.time().hour(), m_date.time().minute()),
                                   [self](std::optional<QTime> picked) {
                                       if (self && picked) self->applyPickedTime(*picked);
                                   });
    dialog->setObjectName(QStringLiteral("journalTimePicker"));
}

// Hands the sheet the ids already linked, and takes its answer through a signal. The connection
// ends with this screen, so a pick that comes later reaches nobody.
void JournalEntryScreen::pickMembers() {
    std::set<std::string> linked(m_memberIds.begin(), m_memberIds.end());
    auto* sheet = new widgets::MemberPickerSheet(linked, tr("Add"), std::nullopt, window());
    sheet->setObjectName(QStringLiteral("journalMemberPicker"));
    // One sheet per press: a closed one would otherwise stay under the window, still following
    // the member list.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &widgets::MemberPickerSheet::picked, this,
            [this](const std::vector<std::string>& ids) { addMembers(ids); });
    sheet->open();
}

// The tag sheet takes the container by reference, so before binding the button does nothing.
void JournalEntryScreen::pickTags() {
    if (!m_container) return;
    std::set<std::string> linked(m_tagIds.begin(), m_tagIds.end());
    QPointer<JournalEntryScreen> self(this);
    tags::ui::showTagPickerSheet(this, *m_container, linked,
                                 [self](std::optional<std::vector<graph::TagRecord>> picked) {
                                     if (!self || !picked) return;
                                     std::vector<std::string> ids;
                                     // Only the ids are kept. The chips look up each tag's record
                                     // in the provider, so a renamed tag shows its new name.
                                     for (const graph::TagRecord& t : *picked) ids.push_back(t.id);
                                     self->addTags(ids);
                                 });
}

// Writes the fields to the viewed system and answers whether that succeeded. A refused write gives
// false and a failed one throws; in both cases the old baseline comes back and the typed text
// stays, so saving again is possible.
QCoro::Task<bool> JournalEntryScreen::save() {
    // Also turns away a second save while one is running, which could otherwise create a new entry
    // twice.
    if (m_load != Load::Ready || !m_container) co_return false;
    // The values to write are fixed here, because the fields stay open during the write. If "abc"
    // is being saved and "abcd" is typed, the baseline becomes "abc" and the last letter is still
    // an unsaved change.
    const JournalEditorSnapshot taken = snapshot();
    const std::optional<JournalEditorSnapshot> previous = m_baseline;
    m_load = Load::Saving;
    refresh();
    // After its first save a new entry has an id in m_createdId, so a second save updates that
    // entry instead of creating another.
    const std::optional<std::string> id = m_id ? m_id : m_createdId;
    QPointer<JournalEntryScreen> self(this);
    // Two levels: the outer value is missing when the write was refused, the inner one when no id
    // came back. Both count as not saved below.
    std::optional<std::optional<std::string>> written;
    try {
        // Through the edit gate, to the viewed system: the scope names its address.
        auto writing = history::writeGraph<std::optional<std::string>>(
            *m_container,
            [taken, id](systems::SyncNotifier&,
                        systems::SyncScope scope) -> QCoro::Task<std::optional<std::string>> {
                fronts::SyncScopeFrontTarget target(scope);
                const Clock* clock = scope.ref().read(systems::clockProvider);
                JournalService service(target, *clock);
                // The picker works in local time, and the service is given the instant that this
                // local date stands for.
                const graph::Instant date = instantOfLocal(taken.date);
                if (!id) {
                    auto creating =
                        service.createJournalEntry(toUtf8(taken.content), date, taken.memberIds,
                                                   taken.tagIds, toUtf8(taken.title.trimmed()));
                    co_return co_await std::move(creating);
                }
                auto updating =
                    service.updateJournalEntry(*id, toUtf8(taken.content), date, taken.memberIds,
                                               taken.tagIds, toUtf8(taken.title.trimmed()));
                co_await std::move(updating);
                // An update returns the id it was given, so the caller sees success the same way
                // as for a new entry.
                co_return id;
            });
        written = co_await std::move(writing);
    } catch (...) {
        // Everything typed stays; the save can be tried again.
        if (self) {
            self->m_load = Load::Ready;
            self->m_baseline = previous;
            self->refresh();
        }
        // Passed on to the caller, which has to report it; this method shows no message of its
        // own.
        throw;
    }
    // The screen was closed during the write. Nothing of it may be touched from here on, so only
    // the outcome is returned.
    if (!self) co_return written.has_value();
    if (!written || !*written) {
        // Refused (a system that is not edited here) or no store: nothing was written.
        m_load = Load::Ready;
        m_baseline = previous;
        refresh();
        co_return false;
    }
    // Kept apart from m_id, which still tells that the screen was opened for a new entry and is
    // what the delete button and the watch depend on.
    if (!m_id) m_createdId = *written;
    m_baseline = taken;
    m_load = Load::Ready;
    if (m_draft) {
        // Saved: the draft goes, also the one a new entry was kept under until now.
        m_draft->removed();
        // Comes after removed(), which has to act on the old key, such as "new". From now on edits
        // are kept under the entry's own id, beginning with what was typed during the save and is
        // reported by the refresh() below.
        m_draft->setKey(**written);
    }
    refresh();
    co_return true;
}

// Asks first, then deletes through the edit gate and leaves the screen. It works only for an
// opened entry on a bound screen. An error while deleting is shown in a snack bar, and the screen
// stays with its text.
QCoro::Task<void> JournalEntryScreen::deleteEntry() {
    if (!m_id || !m_container) co_return;
    // The delete is one step of the action history, so the question does not call it final.
    QPointer<JournalEntryScreen> self(this);
    auto asking =
        widgets::askBeforeDelete(this, {QStringLiteral("deleteEntryDialog"), tr("Delete entry?"),
                                        tr("The entry is deleted from this system. Undo brings "
                                           "it back."),
                                        tr("Cancel"), tr("Delete")});
    const bool yes = co_await std::move(asking);
    // The question may be open for a long time, so the screen is checked again together with the
    // answer.
    if (!yes || !self) co_return;
    // The write gets its own copy of the id, since the screen that holds the original may be
    // closed before the write ends.
    const std::string id = *m_id;
    try {
        auto deleting = history::writeGraphOrDecline<bool>(
            *m_container,
            [id](systems::SyncNotifier&, systems::SyncScope scope) -> QCoro::Task<bool> {
                fronts::SyncScopeFrontTarget target(scope);
                const Clock* clock = scope.ref().read(systems::clockProvider);
                JournalService service(target, *clock);
                auto running = service.deleteJournalEntry(id);
                co_await std::move(running);
                co_return true;
            });
        co_await std::move(deleting);
        if (!self) co_return;
        // Nothing left to save: leave without the question.
        self->m_baseline.reset();
        // Comes before leaving, so that the editor does not offer edits of the deleted entry later
        // on.
        if (self->m_draft) self->m_draft->removed();
        widgets::popOrGoHome(self);
    } catch (const std::exception& error) {
        if (self) {
            widgets::showFailureSnackBar(
                self, toQString(shell::friendlyErrorSentence(&error, "delete this entry")));
        }
    }
}

}  // namespace tambrel::journal::ui
