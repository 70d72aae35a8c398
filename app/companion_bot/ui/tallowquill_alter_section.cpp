/*
 * Shows and edits a member's alter at the signed-in companion bot instances, inside the member
 * editor. TallowquillAlterSections builds one section per instance, and the sections share one
 * host object that hands out the forms holding the edits. Handlers write a change into the form
 * and tell the host; refresh then brings the widgets in line with the form, the cached reads and
 * the matcher. Reading or creating an alter runs as a detached coroutine that stores the answer
 * and calls refresh again. Undoable changes to the member itself go through a writer bound to the
 * edited system, not to whichever is active.
 */
#include "companion_bot/ui/tallowquill_alter_section.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QSignalBlocker>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "companion_bot/tallowquill_alter_write.h"
#include "companion_bot/tallowquill_error_text.h"
#include "companion_bot/tallowquill_linker.h"
#include "companion_bot/tallowquill_matcher_providers.h"
#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "fronts/member_queries.h"
#include "graph/json_value.h"
#include "history/history_providers.h"
#include "history/store_mutator.h"
#include "members/member_form_texts.h"
#include "members/ui/connected_avatars_section.h"
#include "members/ui/member_field_editors.h"
#include "pluralkit/ui/pk_member_section.h"
#include "shell/friendly_error.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::companion_bot::ui {

namespace {

// The undo label of a member linked to the alter that answers to its names.
constexpr const char* kLinkAlterUndoLabel = "link alter";

// Both limits count UTF-16 units, the unit of QString::size and QLineEdit::setMaxLength. They cap
// the two editors and are also the second number of the counters, so a note of 12 units shows
// 12/150.
inline constexpr int kDescriptionLimit = 1000;
inline constexpr int kNoteLimit = 150;

QLabel* wrapped(const QString& text, QWidget* parent,
                widgets::TextColorRole role = widgets::TextColorRole::Tertiary) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    return label;
}

// A field's caption, in the secondary text colour, which reads on every look's card.
QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(label, shell::TextRole::BodySmall, 11, 700, 1);
    return label;
}

// The small mark in front of a notice: its icon in the colour of the notice's text.
QLabel* noticeMark(widgets::IconKind kind, widgets::TextColorRole role, QWidget* parent) {
    auto* mark = new QLabel(parent);
    // buildCreateBlock finds the mark by this object name. If the name changes in one place alone,
    // m_createMark stays null and refresh calls through a null pointer.
    mark->setObjectName(QStringLiteral("noticeMark"));
    // Warning is the one role with a colour of its own here; any other role passed in gets the
    // secondary text colour.
    const shell::Argb ink = role == widgets::TextColorRole::Warning
                                ? widgets::currentThemeLook().warning
                                : widgets::currentThemeLook().textSecondary;
    mark->setPixmap(widgets::icon(kind, widgets::toQColor(ink), 18).pixmap(18, 18));
    mark->setFixedSize(18, 18);
    return mark;
}

// A notice: the mark beside its text, which wraps.
QWidget* markedNotice(widgets::IconKind kind, QLabel* text, widgets::TextColorRole role,
                      QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The label may have been made with another parent. Moving it below the row lets the text and
    // its mark be shown, hidden and deleted together.
    text->setParent(line);
    row->addWidget(noticeMark(kind, role, line), 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return line;
}

// A missing time shows as a dash. A time that is present is taken as milliseconds since the epoch
// and shown in the computer's local time zone.
QString timeText(const std::optional<int64_t>& ms) {
    if (!ms) return QStringLiteral("\u2014");
    return QDateTime::fromMSecsSinceEpoch(*ms).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString shownNameOf(const TallowquillAlter& alter) {
    return toQString(alter.displayName.empty() ? alter.username : alter.displayName);
}

// Keeps a text field to its limit in UTF-16 units, as the bot counts.
void capLength(QPlainTextEdit* edit, int limit) {
    const QString text = edit->toPlainText();
    if (text.size() <= limit) return;
    // setPlainText emits textChanged, and the slot on that signal is what calls capLength, so the
    // signal is held back while the text is replaced. Replacing it also puts the cursor at the
    // start, hence the move to the end afterwards. The cut is made at the end of the text: pasting
    // 20 units into the middle of 990 makes 1010, and the last 10 are dropped, not the pasted
    // ones.
    const QSignalBlocker block(edit);
    edit->setPlainText(text.left(limit));
    QTextCursor cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    edit->setTextCursor(cursor);
}

// Keeps the ASCII digits 0 to 9 in their order and drops everything else, digits of other scripts
// included. A pasted "<@123 45>" becomes "12345", and a text without digits becomes empty.
QString digitsOf(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9') out += c;
    }
    return out;
}

}  // namespace

// The order of the checks is the order of precedence. Read-only wins over any other state, and the
// empty text during a read makes refresh hide the badge. Without an id the read state is ignored,
// since refresh passes Reading in that case too. A failed read and an alter the bot does not have
// share one badge; alterSectionStatus is where they differ.
QString alterSectionBadge(bool canWrite, bool hasAlterId, AlterRead read, bool byName) {
    if (!canWrite) return QObject::tr("READ-ONLY");
    if (hasAlterId && read == AlterRead::Reading) return {};
    if (!hasAlterId) return QObject::tr("NOT LINKED");
    if (read != AlterRead::Found) return QObject::tr("MISSING");
    if (byName) return QObject::tr("BY NAME");
    return QObject::tr("LINKED");
}

// The tests on id come first because without one the read state says nothing, and because the id
// is dereferenced further down. Once Reading, Failed and a missing id are dealt with, a state
// other than Found means the bot has no such alter. For a found alter shown as "Luna" the result
// is "Luna" with 0 differences, "Luna · 1 field differs" with 1 and "Luna · 2 fields differ" with
// 2.
QString alterSectionStatus(const QString& label, const std::optional<std::string>& id,
                           AlterRead read, const QString& error, const QString& shownName,
                           int differing) {
    if (id && read == AlterRead::Reading) return QObject::tr("Reading this alter…");
    if (id && read == AlterRead::Failed) {
        return error.isEmpty() ? QObject::tr("Could not read this alter.") : error;
    }
    if (!id) return QObject::tr("No alter on ") + label + QObject::tr(" yet.");
    if (read != AlterRead::Found) {
        return QObject::tr("No alter ") + toQString(*id) + QObject::tr(" on ") + label +
               QStringLiteral(".");
    }
    if (differing == 0) return shownName;
    return shownName + QStringLiteral(" · ") + QString::number(differing) + QLatin1Char(' ') +
           (differing == 1 ? QObject::tr("field differs") : QObject::tr("fields differ"));
}

// Exactly one message takes the singular; 0 and everything above 1 take the plural. An alter
// without a last message time ends in "last" and a dash.
QString alterStatisticsLine(const TallowquillAlter& alter) {
    return QObject::tr("Created ") + timeText(alter.createdMs) + QStringLiteral(" · ") +
           QString::number(alter.messageCount) + QLatin1Char(' ') +
           (alter.messageCount == 1 ? QObject::tr("message") : QObject::tr("messages")) +
           QObject::tr(" · last ") + timeText(alter.lastMessageTimestampMs);
}

// Copies the bot's alter into the plain shape the member form loads from, so the form needs none
// of the bot's own types. The per-server names and avatars become lists of pairs, and the mode
// becomes its wire word instead of the enum value. refresh uses it for an alter that was read,
// createAlter for one just made.
members::LoadedAlter loadedAlterOf(const TallowquillAlter& alter) {
    members::LoadedAlter out;
    out.alterId = alter.alterId;
    out.username = alter.username;
    out.avatarUrl = alter.avatarUrl;
    for (const TallowquillServerProfile& p : alter.nameMap)
        out.nameMap.emplace_back(p.server, p.name);
    for (const auto& [server, url] : alter.avatarUrlMap) out.avatarUrlMap.emplace_back(server, url);
    out.alterMode = std::string(wireWord(alter.alterMode));
    out.publicFlags = alter.publicFlags;
    out.tagIds = alter.tagIds;
    out.fields = alter.fields;
    return out;
}

// ---- TallowquillAlterSection ------------------------------------------------------------------

TallowquillAlterSection::TallowquillAlterSection(
    state::Container& container, std::shared_ptr<const members::ui::CompanionSectionHost> host,
    EditableTallowquillInstance entry, QWidget* parent)
    : QFrame(parent), m_container(container), m_host(std::move(host)), m_entry(std::move(entry)) {
    // Builds the parts that stay for the life of the section: the header, the status line and the
    // id row. Whatever depends on the alter goes into m_content, which refresh fills through
    // rebuildContent. The badge and the status line have no text before refresh has run.
    setObjectName(QStringLiteral("tallowquillAlterSection"));
    setProperty("instance", toQString(std::string(fronts::nameOf(m_entry.instance.id))));
    setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    auto* head = new QPushButton(this);
    head->setObjectName(QStringLiteral("alterSectionHeader"));
    head->setFlat(true);
    head->setAccessibleName(label());
    auto* headLine = new QHBoxLayout(head);
    headLine->setContentsMargins(4, 4, 4, 4);
    auto* title = new QLabel(label(), head);
    widgets::setTextStyle(title, shell::TextRole::BodyMedium, 13, 700, 1);
    headLine->addWidget(title);
    m_badge = new QLabel(head);
    m_badge->setObjectName(QStringLiteral("alterSectionBadge"));
    widgets::setTextStyle(m_badge, shell::TextRole::BodySmall, 10, 700, 1);
    headLine->addWidget(m_badge);
    headLine->addStretch(1);
    head->setMinimumHeight(44);
    column->addWidget(head);
    m_status = wrapped({}, this);
    m_status->setObjectName(QStringLiteral("alterSectionStatus"));
    column->addWidget(m_status);
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 8, 0, 0);
    body->setSpacing(8);
    column->addWidget(m_body);
    connect(head, &QPushButton::clicked, this, [this] {
        // The open flag is kept in the host's form and not in this widget, because
        // TallowquillAlterSections::show may replace the section with a new one. refresh applies
        // the flag to the body.
        form().open = !form().open;
        refresh();
        m_host->onChanged();
    });

    // The permission is copied in with the entry and does not change during the section's life, so
    // the notice is built here or not at all. A changed permission needs a new section, which
    // TallowquillAlterSections::show makes.
    if (!m_entry.canWrite) {
        auto* notice = wrapped(tr("This link was made before Tambrel asked permission to "
                                  "change alters, so it can only read. Re-link ") +
                                   label() + tr(" in Settings to save from here."),
                               m_body, widgets::TextColorRole::Warning);
        notice->setObjectName(QStringLiteral("alterReadOnlyNotice"));
        body->addWidget(
            markedNotice(widgets::IconKind::Lock, notice, widgets::TextColorRole::Warning, m_body));
    }
    body->addWidget(fieldLabel(tr("ALTER ID"), m_body));
    auto* idRow = new QHBoxLayout();
    m_alterId = new QLineEdit(m_body);
    m_alterId->setObjectName(QStringLiteral("alterIdField"));
    m_alterId->setPlaceholderText(label() + tr(" alter ID"));
    m_alterId->setAccessibleName(label() + tr(" alter ID"));
    m_alterId->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    idRow->addWidget(m_alterId, 1);
    m_copy = new QPushButton(tr("Copy"), m_body);
    m_copy->setObjectName(QStringLiteral("copyAlterId"));
    m_copy->setAccessibleName(tr("Copy ") + label() + tr(" alter ID"));
    widgets::setButtonRole(m_copy, widgets::ButtonRole::Text);
    idRow->addWidget(m_copy);
    auto* reread = new QPushButton(tr("Re-read"), m_body);
    reread->setObjectName(QStringLiteral("rereadAlter"));
    reread->setAccessibleName(tr("Re-read this alter from ") + label());
    widgets::setButtonRole(reread, widgets::ButtonRole::Text);
    idRow->addWidget(reread);
    body->addLayout(idRow);
    m_help = wrapped({}, m_body);
    body->addWidget(m_help);
    m_memberLink = wrapped({}, m_body);
    m_memberLink->setObjectName(QStringLiteral("alterMemberLink"));
    body->addWidget(m_memberLink);
    m_content = new QWidget(m_body);
    new QVBoxLayout(m_content);
    m_content->layout()->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_content);

    // textEdited fires for the person's own edits and not for setText, so refresh can write this
    // field without coming back here. The form takes the filtered digits rather than the raw text,
    // and the refresh that follows looks up or starts the read for the new id.
    connect(m_alterId, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Digits only, also in what is pasted.
        const QString digits = digitsOf(text);
        if (digits != text) {
            const QSignalBlocker block(m_alterId);
            m_alterId->setText(digits);
        }
        form().alterId = toUtf8(digits);
        refresh();
        m_host->onChanged();
    });
    connect(m_copy, &QPushButton::clicked, this, [this] {
        // What is copied is the id of the alter that was read, not the text of the field. If the
        // id is absent, still being read, failed or unknown to the bot, the clipboard is left
        // alone.
        const auto id = form().alterIdDigits();
        const auto found = id ? m_reads.find(*id) : m_reads.end();
        if (found != m_reads.end() && found->second.alter) {
            QGuiApplication::clipboard()->setText(toQString(found->second.alter->alterId));
        }
    });
    connect(reread, &QPushButton::clicked, this, [this] {
        // The next answer loads the form again: unsaved settings here give way to the alter's.
        const auto id = form().alterIdDigits();
        if (!id) return;
        // startRead skips an id that already has an entry, so the cached answer has to go before
        // refresh can ask the bot again. The empty content key forces the widgets to be rebuilt as
        // well, since they were filled from the form as it was before.
        m_reads.erase(*id);
        form().loaded = false;
        m_contentKey.clear();
        refresh();
    });
    // The bot's alters as the matcher lists them: a member without a stored id may be matched by
    // name once they are in, and the badge says when it was.
    auto* matcher = new tambrel::ui::ProviderBinding(this, m_container);
    // The callback ignores the value it is given. refresh reads the matcher itself, in fillAlterId
    // for a member without an id and in isMatchedByName for the badge.
    matcher->watch(
        tallowQuillMatcherProvider(m_entry.instance.id),
        [this](const state::AsyncValue<std::shared_ptr<const AiApMappingTable>>&) { refresh(); });
}

// The detached coroutines hold their own copy of this shared flag, so it can still be asked after
// the section is gone. It has to be set to false here; letting go of the pointer alone would tell
// them nothing.
TallowquillAlterSection::~TallowquillAlterSection() { *m_alive = false; }

QString TallowquillAlterSection::label() const {
    return members::ui::companionLabel(m_entry.instance.id);
}

// The form belongs to the host, which is why a const method can hand out a reference that may be
// written through. It is asked for anew in each handler instead of being stored, and the edits of
// this class rely on getting the same form each time for the same instance and client id.
members::TallowquillAlterForm& TallowquillAlterSection::form() const {
    return m_host->formFor(m_entry.instance.id, m_entry.instance.clientId);
}

QString TallowquillAlterSection::badgeText() const { return m_badge->text(); }
QString TallowquillAlterSection::statusText() const { return m_status->text(); }

// Finds the first id for the form and then stays out of the way. It returns with m_filled unset
// while the store, the member or the matcher's list is not there yet, so a later refresh tries
// again. Once the flag is set the search is over. Without it, a person who clears the field to
// unlink the alter would find the matched id back at the next refresh.
void TallowquillAlterSection::fillAlterId() {
    if (m_filled) return;
    if (!form().alterId.empty()) {
        m_filled = true;
        return;
    }
    const systems::StoreRef store = m_container.read(systems::viewStoreProvider);
    if (!store) return;
    const auto member = fronts::memberById(*store, m_host->memberId, {});
    if (!member) return;
    // The member's stored id comes first.
    if (const auto id = members::ui::companionAlterId(nullptr, m_entry.instance.id, *member)) {
        form().alterId = *id;
        m_filled = true;
        return;
    }
    // Else the bot's own link of the member, or the one alter answering to its names, once the
    // alters are listed.
    const auto matcher = m_container.read(tallowQuillMatcherProvider(m_entry.instance.id));
    if (matcher.isLoading()) return;
    // From here on the result is final: a matcher that ended in an error, has no table or finds no
    // match also counts as done. The field then stays empty and the section offers to create an
    // alter.
    m_filled = true;
    if (!matcher.hasData() || !matcher.value()) return;
    const AiApMapping mapping = matcher.value()->resolve(*member, std::nullopt);
    if ((mapping.kind != AiApMappingKind::botLink && mapping.kind != AiApMappingKind::nameMatch) ||
        !mapping.alterId || mapping.alterId->empty()) {
        return;
    }
    form().alterId = *mapping.alterId;
    form().loaded = false;
    // Recorded on the member right after this build, in the edited system.
    QTimer::singleShot(0, this, [this, alterId = *mapping.alterId] {
        // This method runs inside refresh, and linkMatched can end in the host's onChanged, so the
        // write is put off to the next turn of the event loop. With the section as the timer's
        // context the call is dropped if the section is destroyed first. The id is copied because
        // the mapping is gone by then.
        startDetached(linkMatched(alterId), "companion_bot", "link matched alter");
    });
}

// Makes a writer for the system the editor was opened on, taken from the host's address, so an
// edit lands there even if another system has become active. Without an address there is no
// writer. The save callback copies the registry, the scope and the address because it can run
// after this method has returned. The writer may be read-only, and the callers check that before
// they write.
std::optional<history::StoreMutator> TallowquillAlterSection::editedSystemWriter() const {
    if (!m_host->address) return std::nullopt;
    const auto registry = m_container.read(systems::systemRegistryProvider);
    const graph::WillowAddress target = *m_host->address;
    const systems::SyncScope scope =
        m_container.notifier(systems::syncNotifierProvider).scopeFor(target);
    return history::StoreMutator(
        registry, m_container.read(history::historyStackProvider), target,
        m_container.read(systems::identityRegistryProvider),
        [registry, scope, target] { return history::saveSystemAndBump(registry, scope, target); },
        m_container.read(systems::deviceIdentityProvider),
        m_container.read(systems::clockProvider));
}

// Stores the matched id on the member as one undo step. It ends without a word when there is no
// store, no member, no writable system or nothing to change. The id is taken by value because the
// coroutine can outlive its caller's string.
QCoro::Task<void> TallowquillAlterSection::linkMatched(std::string alterId) {
    systems::SyncScope scope =
        m_container.notifier(systems::syncNotifierProvider).scopeFor(m_host->address);
    // A member coroutine does not keep its object alive. The flag, the host and a guarded pointer
    // are therefore copied before the wait, and past it only these are used.
    const std::shared_ptr<bool> alive = m_alive;
    const std::shared_ptr<const members::ui::CompanionSectionHost> host = m_host;
    QPointer<TallowquillAlterSection> self(this);
    const systems::StoreRef store = scope.activeStore();
    if (!store || alterId.empty()) co_return;
    // One undoable edit of the member, written through the system's own writer: a system
    // opened read-only (a collection) takes nothing.
    const std::optional<history::StoreMutator> writer = editedSystemWriter();
    if (!writer || writer->isReadOnly()) co_return;
    const std::optional<graph::GraphNode> member = store->nodeById(host->memberId);
    if (!member) co_return;
    std::optional<Json> fields = alterLinkFields(*member, m_entry.instance.id, alterId);
    if (!fields) co_return;
    try {
        auto writing = writer->patchNode(host->memberId, kLinkAlterUndoLabel, std::move(*fields));
        // A false answer ends here without telling the host, so the editor is not refreshed for a
        // write that did not take place.
        if (!co_await std::move(writing)) co_return;
    } catch (...) {
        if (*alive) {
            widgets::showFailureSnackBar(
                self, toQString(shell::friendlyErrorSentence(std::current_exception(),
                                                             "link the matched alter")));
        }
        co_return;
    }
    if (*alive) host->onChanged();
}

// Says whether the id now in effect is the one the matcher finds by the member's names. It
// resolves again on each call, so it follows what is typed. If the match by name gives 42, a field
// holding 42 counts as matched and one holding 43 does not. A link kept at the bot does not count
// either, as its kind differs. A missing store, member or table gives false.
bool TallowquillAlterSection::isMatchedByName() const {
    const std::optional<std::string> inEffect = form().alterIdDigits();
    if (!inEffect) return false;
    const auto matcher = m_container.read(tallowQuillMatcherProvider(m_entry.instance.id));
    if (!matcher.hasData() || !matcher.value()) return false;
    const systems::StoreRef store = m_container.read(systems::viewStoreProvider);
    if (!store) return false;
    const auto member = fronts::memberById(*store, m_host->memberId, {});
    if (!member) return false;
    const AiApMapping mapping = matcher.value()->resolve(*member, std::nullopt);
    return mapping.kind == AiApMappingKind::nameMatch && mapping.alterId == inEffect;
}

// refresh calls this each time it runs with an id, so the entry is put in before the request
// starts: its presence stops a second request, and read looks for it when the answer arrives.
// Failed and missing answers stay in the map too, so the bot is not asked again for the same id
// until Re-read erases the entry.
void TallowquillAlterSection::startRead(const std::string& id) {
    if (m_reads.count(id) > 0) return;
    m_reads[id] = ReadEntry{};
    startDetached(read(id), "companion_bot", "alter read");
}

QCoro::Task<void> TallowquillAlterSection::read(std::string id) {
    const TallowquillInstanceId instance = m_entry.instance.id;
    const std::shared_ptr<TallowquillApi> api = m_container.read(tallowQuillApiProvider(instance));
    const std::shared_ptr<bool> alive = m_alive;
    ReadEntry result;
    try {
        if (!api) throw StateError(QStringLiteral("not signed in"));
        auto getting = api->getAlter(id);
        result.alter = co_await std::move(getting);
        result.state = result.alter ? AlterRead::Found : AlterRead::Missing;
    } catch (const TallowquillApiException& e) {
        result.state = AlterRead::Failed;
        result.error = tallowquillErrorSentence(e, instance);
    } catch (const std::exception& e) {
        // Failures other than the bot's own get a log entry but no sentence. The error text stays
        // empty, and alterSectionStatus then falls back to its general line about an alter that
        // could not be read.
        result.state = AlterRead::Failed;
        log(LogLevel::Warning, "TallowquillAlterSection",
            std::string(fronts::nameOf(m_entry.instance.id)) + " alter unreadable: " + e.what());
    }
    if (!*alive) co_return;
    // A re-read since then asked again: only its answer counts.
    const auto slot = m_reads.find(id);
    if (slot == m_reads.end() || slot->second.state != AlterRead::Reading) co_return;
    slot->second = std::move(result);
    refresh();
}

void TallowquillAlterSection::recordConflictsOnce(const TallowquillAlter& alter) {
    // refresh comes by here on each change, so an alter already handled is skipped. Only the last
    // id is remembered: showing A, then B, then A again records A twice. The id is noted before
    // the store is looked at, so a missing store or member is not tried again for the same alter.
    if (m_lastRecorded == alter.alterId) return;
    m_lastRecorded = alter.alterId;
    const systems::StoreRef store = m_container.read(systems::viewStoreProvider);
    const auto node = store ? store->nodeById(m_host->memberId) : std::nullopt;
    if (!node || node->isTombstoned()) return;
    // The shared fields are taken from the stored member and not from the editor, so typing that
    // has not been saved is not recorded as a difference. Username and description come from this
    // section's form.
    const Json stored = withSectionOverrides(form().username, form().description,
                                             memberSharedFields(node->properties.json()));
    startDetached(record(alterFieldConflicts(alter, stored)), "companion_bot", "alter conflicts");
}

// Writes the differences to the edited system and gets back the values the member can adopt. Those
// go into the open editor, not straight into the widgets, so the host hears of them like any other
// change. The conflicts are taken by value because the coroutine can outlive its caller.
QCoro::Task<void> TallowquillAlterSection::record(AlterFieldConflicts conflicts) {
    // The edited system, whichever is active by now.
    systems::SyncScope scope =
        m_container.notifier(systems::syncNotifierProvider).scopeFor(m_host->address);
    const std::shared_ptr<bool> alive = m_alive;
    QPointer<TallowquillAlterSection> self(this);
    // A system opened read-only records nothing.
    if (const auto writer = editedSystemWriter(); !writer || writer->isReadOnly()) co_return;
    Json adopt;
    try {
        auto recording = recordAlterFieldConflicts(scope, m_host->memberId, std::move(conflicts),
                                                   toUtf8(label()));
        adopt = co_await std::move(recording);
    } catch (...) {
        if (*alive) {
            widgets::showFailureSnackBar(
                self, toQString(shell::friendlyErrorSentence(std::current_exception(),
                                                             "record the alter's differences")));
        }
        co_return;
    }
    if (!*alive || adopt.empty()) co_return;
    const Json values = m_host->formValues();
    // The editor may have been filled in while the recording ran, so its present values are asked
    // for after the wait and only empty fields take an adopted value. Missing, null, an empty list
    // or object and a text of blanks count as empty. The number 0 and false count as filled in and
    // stay.
    for (auto it = adopt.begin(); it != adopt.end(); ++it) {
        const Json* now = graph::findKey(values, it.key());
        const bool empty =
            now == nullptr || now->is_null() ||
            (now->is_string() && members::trimmed(now->get<std::string>()).empty()) ||
            ((now->is_array() || now->is_object()) && now->empty());
        if (empty) m_host->applyValue(it.key(), it.value());
    }
    m_host->onChanged();
}

// Asks the bot for a new alter and links the form to it. The username is the one typed in this
// section, or the member's name if that is blank, passed through the clamp. If nothing is left of
// it, no request is made.
QCoro::Task<void> TallowquillAlterSection::createAlter() {
    const Json values = m_host->formValues();
    const std::string name = members::trimmed(values.value("name", std::string()));
    std::string username = members::trimmed(form().username);
    username = clampTallowquillUsername(username.empty() ? name : username);
    if (username.empty() || m_creating) co_return;
    // Set before the request starts, so a second click during the wait ends at the check above.
    // The refresh that follows uses the same flag to disable the button and show the spinner.
    m_creating = true;
    refresh();
    const std::string shown = members::trimmed(values.value("displayName", std::string()));
    const TallowquillInstanceId instance = m_entry.instance.id;
    const std::shared_ptr<TallowquillApi> api = m_container.read(tallowQuillApiProvider(instance));
    const std::shared_ptr<bool> alive = m_alive;
    QPointer<TallowquillAlterSection> self(this);
    try {
        if (!api) throw StateError(QStringLiteral("not signed in"));
        // The display name sent is the member's own; a blank one is replaced by the username.
        auto creating = api->createAlter(shown.empty() ? username : shown, username);
        const std::optional<TallowquillAlter> created = co_await std::move(creating);
        if (!*alive) co_return;
        if (created && !created->alterId.empty()) {
            form().alterId = created->alterId;
            form().reseedKeepingBaseline(loadedAlterOf(*created));
            // The answer is put into the cache as a finished read, so refresh finds an entry for
            // the new id and shows the alter without asking the bot again.
            m_reads[created->alterId] = ReadEntry{AlterRead::Found, created, {}};
            m_host->onChanged();
        } else {
            // The bot took the request but named no alter: whether one was made there is not
            // known, so the member stays unlinked and the person hears how to go on.
            log(LogLevel::Warning, "TallowquillAlterSection",
                std::string(fronts::nameOf(instance)) + " create-alter answered without an alter");
            widgets::showFailureSnackBar(
                self, tr("%1 did not send back the new alter, so this member is not linked to "
                         "one. If it was made there, paste its ID here; otherwise try again.")
                          .arg(toQString(std::string(instanceLabel(instance)))));
        }
    } catch (const TallowquillApiException& e) {
        if (*alive) widgets::showFailureSnackBar(self, tallowquillErrorSentence(e, instance));
    } catch (...) {
        if (*alive) {
            widgets::showFailureSnackBar(self, toQString(shell::friendlyErrorSentence(
                                                   std::current_exception(), "create the alter")));
        }
    }
    if (!*alive) co_return;
    // Reached after success, after an answer without an alter and after a failure alike. If the
    // flag stayed set, the create button would remain disabled.
    m_creating = false;
    refresh();
}

// Brings the whole section in line with the form, the cached reads and the matcher, and can be
// called as often as needed. The order matters: fillAlterId may supply the id, the id decides
// which read is started or looked up, and a found alter is loaded into the form before the form's
// values are compared and shown. Fields are rebuilt only when the kind of content changes, which
// keeps typing undisturbed.
void TallowquillAlterSection::refresh() {
    fillAlterId();
    members::TallowquillAlterForm& f = form();
    // Setting the text moves the cursor to the end, so the field is left alone when it already
    // holds the form's id. Otherwise each keystroke in the middle of the id would throw the cursor
    // out of place.
    if (m_alterId->text() != toQString(f.alterId)) {
        const QSignalBlocker block(m_alterId);
        m_alterId->setText(toQString(f.alterId));
    }
    const std::optional<std::string> id = f.alterIdDigits();
    if (id) startRead(*id);
    const ReadEntry* entry = nullptr;
    if (id) {
        const auto found = m_reads.find(*id);
        if (found != m_reads.end()) entry = &found->second;
    }
    const TallowquillAlter* alter = entry && entry->alter ? &*entry->alter : nullptr;
    if (alter) {
        f.loadFrom(loadedAlterOf(*alter));
        recordConflictsOnce(*alter);
    }
    // The differences are worked out from the editor's present values each time, so the count and
    // the list shrink as a value is typed or taken. recordConflictsOnce compares with the stored
    // member instead.
    const Json values = withSectionOverrides(f.username, f.description, m_host->formValues());
    const AlterFieldConflicts conflicts =
        alter ? alterFieldConflicts(*alter, values) : AlterFieldConflicts{};
    // There is no entry when there is no id. Reading then serves as a filler, and the badge, the
    // status line and the content key look at the id before they look at the state.
    const AlterRead readState = entry ? entry->state : AlterRead::Reading;
    const bool byName = isMatchedByName();
    m_badge->setText(alterSectionBadge(m_entry.canWrite, id.has_value(), readState, byName));
    m_badge->setVisible(!m_badge->text().isEmpty());
    m_status->setText(alterSectionStatus(label(), id, readState, entry ? entry->error : QString(),
                                         alter ? shownNameOf(*alter) : QString(),
                                         static_cast<int>(conflicts.size())));
    // An alter the bot does not have does not colour the status line; the notice in the content
    // block carries the warning for it.
    const bool warning = !m_entry.canWrite || readState == AlterRead::Failed;
    widgets::setTextRole(
        m_status, warning ? widgets::TextColorRole::Warning : widgets::TextColorRole::Tertiary);
    setProperty("warning", warning);
    m_body->setVisible(f.open);
    m_copy->setVisible(alter != nullptr);
    m_help->setText(byName ? tr("Matched to the ") + label() +
                                 tr(" alter with this member's name. Paste an ID to pin it to a "
                                    "different one.")
                           : tr("Usually matched automatically by name. Paste an ID to override "
                                "it."));
    // The bot may keep its own link from the alter to a member. The line is hidden when it has
    // none, plain when it names this member and a warning with the other member's id when it names
    // a different one.
    if (alter && alter->tambrelMemberId) {
        const bool same = *alter->tambrelMemberId == m_host->memberId;
        m_memberLink->setText(same ? label() + tr(" has this alter linked to this member.")
                                   : label() +
                                         tr(" has this alter linked to a different Tambrel "
                                            "member (") +
                                         toQString(*alter->tambrelMemberId) + QStringLiteral(")."));
        widgets::setTextRole(m_memberLink, same ? widgets::TextColorRole::Tertiary
                                                : widgets::TextColorRole::Warning);
        m_memberLink->show();
    } else {
        m_memberLink->hide();
    }

    const std::string key =
        !id     ? std::string("create")
        : alter ? "alter:" + alter->alterId
                : "status:" + *id + ":" + std::to_string(static_cast<int>(readState));
    if (key != m_contentKey) rebuildContent(key, entry);
    // Set only while the create block is on show. buildCreateBlock makes the text, mark, button
    // and spinner together, so this one test covers all four.
    if (m_createText != nullptr) {
        const std::string name = members::trimmed(values.value("name", std::string()));
        const auto problem =
            checkAlterUsername(members::trimmed(m_host->formValues().value("name", std::string())));
        m_createMark->setVisible(problem.has_value());
        if (problem) {
            m_createText->setText(toQString(*problem));
            widgets::setTextRole(m_createText, widgets::TextColorRole::Warning);
        } else {
            // Works out the username in the same steps as createAlter, so the name announced here
            // is the one that will be sent. A change to one of the two needs the same change in
            // the other.
            std::string username = members::trimmed(f.username);
            username = clampTallowquillUsername(
                username.empty() ? members::trimmed(m_host->formValues().value("name", ""))
                                 : username);
            m_createText->setText(tr("Creating an alter here will call it \"") +
                                  toQString(username) +
                                  tr("\". Its other fields fill in when you save."));
            widgets::setTextRole(m_createText, widgets::TextColorRole::Tertiary);
        }
        m_createButton->setEnabled(m_entry.canWrite && !problem && !m_creating);
        m_createButton->setText(tr("Create on ") + label());
        m_createButton->setIcon(m_creating ? QIcon()
                                           : widgets::lookIcon(widgets::IconKind::Add,
                                                               &shell::ThemeLook::textPrimary, 18));
        m_createSpinner->setVisible(m_creating);
    }
    if (alter) {
        refreshAlterBlocks(*alter, values);
        // The differences, each with "Take".
        for (QWidget* old : m_conflicts->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            old->hide();
            // deleteLater acts when the event loop runs again, so an old row would still be found
            // as a child and keep its place in the layout. Taking its parent away removes it at
            // once. Deleting it outright is not possible, because the click on "Take" in one of
            // these rows can lead back here while that button is still sending its signal.
            old->setParent(nullptr);
            old->deleteLater();
        }
        m_conflicts->setVisible(!conflicts.empty());
        if (!conflicts.empty()) {
            auto* heading = new QLabel(label() + tr(" has different values"), m_conflicts);
            widgets::setTextRole(heading, widgets::TextColorRole::Warning);
            widgets::setTextStyle(heading, shell::TextRole::BodyMedium, 13, 700);
            m_conflicts->layout()->addWidget(heading);
            m_conflicts->layout()->addWidget(
                wrapped(tr("Saving sends yours. Taking one of these puts it in the shared field, "
                           "so it reaches your other linked hosts too."),
                        m_conflicts));
            for (const auto& [field, value] : conflicts) {
                QString fieldLabel = toQString(field);
                // Swaps the member's key for the caption in the field table. A key without a row
                // in the table is shown as it is.
                for (const TallowquillAlterField& row : tallowquillAlterFieldTable) {
                    if (row.memberKey == field) fieldLabel = toQString(std::string(row.label));
                }
                auto* line = new QWidget(m_conflicts);
                line->setObjectName(QStringLiteral("alterConflictRow"));
                line->setProperty("field", toQString(field));
                auto* layout = new QHBoxLayout(line);
                layout->setContentsMargins(0, 0, 0, 0);
                auto* texts = new QVBoxLayout();
                auto* name = new QLabel(fieldLabel, line);
                widgets::setTextRole(name, widgets::TextColorRole::Secondary);
                texts->addWidget(name);
                texts->addWidget(wrapped(toQString(alterConflictValueText(value)), line,
                                         widgets::TextColorRole::Primary));
                layout->addLayout(texts, 1);
                auto* take = new QPushButton(tr("Take"), line);
                take->setObjectName(QStringLiteral("takeAlterValue"));
                take->setAccessibleName(tr("Take ") + fieldLabel + tr(" from ") + label());
                widgets::setButtonRole(take, widgets::ButtonRole::Outlined);
                // Key and value are captured as copies because the loop's variables are gone by
                // the time of a click, and the host is held by a shared pointer of its own. The
                // handler does not touch the section, whose rows may be replaced by the change it
                // reports.
                connect(take, &QPushButton::clicked, this, [host = m_host, k = field, v = value] {
                    host->applyValue(k, v);
                    host->onChanged();
                });
                layout->addWidget(take);
                m_conflicts->layout()->addWidget(line);
            }
        }
    }
}

// Replaces the content with the one of three blocks that fits: the offer to create an alter when
// there is no id, the alter's settings when it was found, or a line about the read. The key is
// stored first, so the next refresh with the same state leaves the new widgets in place.
void TallowquillAlterSection::rebuildContent(const std::string& key, const ReadEntry* entry) {
    m_contentKey = key;
    for (QWidget* old : m_content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    // These point into the content just removed. Null is how refresh, rebuildNameRows and
    // refreshAlterBlocks know that a block is not there, so they are cleared before anything new
    // is built. The username's labels and the two counters are not cleared; they are built with
    // m_username, and its check stands for them.
    m_conflicts = nullptr;
    m_createText = nullptr;
    m_createMark = nullptr;
    m_createButton = nullptr;
    m_createSpinner = nullptr;
    m_username = nullptr;
    m_nameRows = nullptr;
    // The new content hangs below a single holder. The next rebuild then has one child to remove,
    // and the nested layouts and spacings go with it.
    auto* holder = new QWidget(m_content);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_content->layout()->addWidget(holder);
    const std::optional<std::string> id = form().alterIdDigits();
    if (!id) {
        buildCreateBlock(column);
        return;
    }
    // The settings are built for a found alter alone. In the other states there are no fields, so
    // nothing can be edited before the form has been loaded from the bot.
    if (entry && entry->alter) {
        buildAlterBlocks(column, *entry->alter);
        return;
    }
    QString text;
    const AlterRead state = entry ? entry->state : AlterRead::Reading;
    if (state == AlterRead::Reading) {
        text = tr("Reading this alter from ") + label() + QStringLiteral("…");
    } else if (state == AlterRead::Failed) {
        // A failed read may be temporary, so its text says what still works. The text for an alter
        // the bot does not have asks for another id instead.
        text = label() +
               tr(" could not be read, so its own settings are not editable here. Your shared "
                  "fields still save.");
    } else {
        text = label() + tr(" has no alter ") + toQString(*id) +
               tr(". Correct the ID, or clear it to unlink.");
    }
    auto* status = wrapped(text, holder,
                           state == AlterRead::Reading ? widgets::TextColorRole::Tertiary
                                                       : widgets::TextColorRole::Warning);
    status->setObjectName(QStringLiteral("alterStatusBlock"));
    if (state == AlterRead::Reading) {
        column->addWidget(status);
    } else {
        column->addWidget(markedNotice(widgets::IconKind::LinkOff, status,
                                       widgets::TextColorRole::Warning, holder));
    }
}

// Makes the widgets and leaves out their state: the text, the button's caption and icon and
// whether it can be pressed are set by refresh, which goes on to do so right after the rebuild.
void TallowquillAlterSection::buildCreateBlock(QVBoxLayout* column) {
    QWidget* holder = column->parentWidget();
    m_createText = wrapped({}, holder);
    m_createText->setObjectName(QStringLiteral("createAlterText"));
    QWidget* text = markedNotice(widgets::IconKind::ErrorOutline, m_createText,
                                 widgets::TextColorRole::Warning, holder);
    // markedNotice returns the row and not the mark inside it, so the mark is looked up by name.
    // refresh needs it to show the icon only when the member's name has a problem.
    m_createMark = text->findChild<QLabel*>(QStringLiteral("noticeMark"));
    column->addWidget(text);
    auto* buttonRow = new QHBoxLayout();
    buttonRow->setSpacing(8);
    m_createButton = new QPushButton(holder);
    m_createButton->setObjectName(QStringLiteral("createAlter"));
    widgets::setButtonRole(m_createButton, widgets::ButtonRole::Outlined);
    buttonRow->addWidget(m_createButton);
    // While the bot is asked, a spinner stands in for the button's add sign.
    m_createSpinner = new widgets::SmallSpinner(16, holder);
    m_createSpinner->setObjectName(QStringLiteral("createAlterSpinner"));
    m_createSpinner->hide();
    buttonRow->addWidget(m_createSpinner);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    connect(m_createButton, &QPushButton::clicked, this,
            [this] { startDetached(createAlter(), "companion_bot", "create alter"); });
}

// Builds the editors for a found alter. They are filled from the form and not from the alter,
// because the form may hold edits that are not saved; the alter itself supplies just the
// statistics. Each editor writes its change into the form and then tells the host. Without write
// permission the same widgets are shown but disabled.
void TallowquillAlterSection::buildAlterBlocks(QVBoxLayout* column, const TallowquillAlter& alter) {
    QWidget* holder = column->parentWidget();
    members::TallowquillAlterForm& f = form();
    const bool enabled = m_entry.canWrite;
    // Left empty here. refresh fills it with the differences on each run, and it comes first so
    // that they stand above the settings.
    m_conflicts = new QWidget(holder);
    m_conflicts->setObjectName(QStringLiteral("alterConflicts"));
    new QVBoxLayout(m_conflicts);
    m_conflicts->layout()->setContentsMargins(0, 0, 0, 8);
    column->addWidget(m_conflicts);

    // Username.
    column->addWidget(fieldLabel(tr("USERNAME"), holder));
    m_username = new QLineEdit(toQString(f.username), holder);
    m_username->setObjectName(QStringLiteral("alterUsername"));
    m_username->setAccessibleName(label() + tr(" username"));
    m_username->setMaxLength(100);
    m_username->setEnabled(enabled);
    column->addWidget(m_username);
    m_usernameError = wrapped({}, holder, widgets::TextColorRole::Danger);
    m_usernameFallback = wrapped({}, holder);
    m_usernameCurrently = wrapped({}, holder);
    m_usernameCurrently->setObjectName(QStringLiteral("alterUsernameCurrently"));
    column->addWidget(m_usernameError);
    column->addWidget(m_usernameFallback);
    column->addWidget(m_usernameCurrently);
    // Connected after the field got its first text, so building it does not report a change. The
    // form keeps the text as typed; trimming and clamping are done where the username is shown or
    // used.
    connect(m_username, &QLineEdit::textChanged, this, [this](const QString& text) {
        form().username = toUtf8(text);
        m_host->onChanged();
    });

    // Description.
    column->addWidget(fieldLabel(tr("DESCRIPTION"), holder));
    auto* description = new QPlainTextEdit(toQString(f.description), holder);
    description->setObjectName(QStringLiteral("alterDescription"));
    description->setAccessibleName(label() + tr(" description"));
    description->setPlaceholderText(tr("Follows the shared description"));
    description->setMinimumHeight(64);
    description->setMaximumHeight(140);
    description->setEnabled(enabled);
    column->addWidget(description);
    m_descriptionCounter = new QLabel(holder);
    m_descriptionCounter->setAlignment(Qt::AlignRight);
    widgets::setTextRole(m_descriptionCounter, widgets::TextColorRole::Tertiary);
    column->addWidget(m_descriptionCounter);
    connect(description, &QPlainTextEdit::textChanged, this, [this, description] {
        // The text is cut before it is read back, so the form does not receive more than the
        // limit. Read first, the form would hold the uncut text while the field shows the cut one.
        capLength(description, kDescriptionLimit);
        form().description = toUtf8(description->toPlainText());
        m_host->onChanged();
    });

    // The member's shared proxy tags.
    if (m_host->proxyTagRows != nullptr) {
        // These rows belong to the host and not to this section's form, so an edit here changes
        // what the member's other services use too. A host without such rows gets no editor. The
        // callback holds the host by a shared pointer and checks its proxyTagsChanged, which may
        // be unset.
        auto* tags = new pluralkit::ui::ProxyTagsEditor(
            m_host->proxyTagRows,
            tr("No proxy tags. ") + label() + tr(" will not auto-proxy this member."), enabled,
            [host = m_host] {
                if (host->proxyTagsChanged) host->proxyTagsChanged();
                host->onChanged();
            },
            holder,
            tr("Shared with your other linked services — saving sends these everywhere, and "
               "PluralKit's section edits the same rows."));
        tags->setObjectName(QStringLiteral("alterProxyTags"));
        column->addWidget(tags);
        column->addSpacing(8);
    }

    // Proxy mode.
    column->addWidget(fieldLabel(tr("PROXY MODE"), holder));
    column->addWidget(wrapped(tr("Webhook proxying carries this alter's own name and avatar; "
                                 "nickname mode renames the account instead."),
                              holder));
    auto* modes = new QHBoxLayout();
    auto* group = new QButtonGroup(holder);
    // The first word of each pair is what the form stores, the second is what the person sees. The
    // chip whose word equals the form's mode starts out checked; a mode outside these three leaves
    // all of them unchecked.
    const std::pair<const char*, QString> modeRows[] = {
        {"nickname", tr("Nickname")}, {"webhook", tr("Webhook")}, {"both", tr("Both")}};
    for (const auto& [word, caption] : modeRows) {
        auto* chip = new QToolButton(holder);
        chip->setObjectName(QStringLiteral("alterMode_") + QString::fromLatin1(word));
        chip->setText(caption);
        chip->setCheckable(true);
        chip->setChecked(f.alterMode == word);
        chip->setEnabled(enabled);
        chip->setAccessibleName(label() + tr(" proxy mode ") + caption);
        group->addButton(chip);
        modes->addWidget(chip);
        connect(chip, &QToolButton::clicked, this, [this, w = std::string(word)] {
            form().alterMode = w;
            m_host->onChanged();
        });
    }
    group->setExclusive(true);
    modes->addStretch(1);
    column->addLayout(modes);

    // The application's note.
    column->addWidget(fieldLabel(tr("TAMBREL NOTE ON THIS ALTER"), holder));
    auto* note = new QLineEdit(toQString(f.note), holder);
    note->setObjectName(QStringLiteral("alterNote"));
    note->setAccessibleName(label() + tr(" Tambrel note"));
    note->setPlaceholderText(tr("Shown on the alter, attributed to Tambrel"));
    note->setMaxLength(kNoteLimit);
    note->setEnabled(enabled);
    column->addWidget(note);
    // The counter has no text of its own yet. refreshAlterBlocks writes it, like the one below the
    // description.
    m_noteCounter = new QLabel(holder);
    m_noteCounter->setAlignment(Qt::AlignRight);
    widgets::setTextRole(m_noteCounter, widgets::TextColorRole::Tertiary);
    column->addWidget(m_noteCounter);
    connect(note, &QLineEdit::textChanged, this, [this](const QString& text) {
        form().note = toUtf8(text);
        m_host->onChanged();
    });

    // Tags at the bot.
    column->addWidget(fieldLabel(tr("TAGS"), holder));
    auto* tagBox = new QWidget(holder);
    tagBox->setObjectName(QStringLiteral("alterTags"));
    auto* tagRow = new QHBoxLayout(tagBox);
    tagRow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(tagBox);
    // The binding is a child of the tag box, so both go together when the content is rebuilt. The
    // callback holds plain pointers to the box and its layout, and this tie keeps it from running
    // after they are gone.
    auto* binding = new tambrel::ui::ProviderBinding(tagBox, m_container);
    binding->watch(
        tallowQuillTagsProvider(m_entry.instance.id),
        [this, tagBox, tagRow, enabled](const state::AsyncValue<std::vector<TallowquillTag>>& v) {
            for (QWidget* old : tagBox->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                old->hide();
                old->deleteLater();
            }
            if (v.isLoading()) {
                tagRow->addWidget(wrapped(tr("Reading tags…"), tagBox));
                return;
            }
            // A failed read is treated as an empty list. The tags the form already holds still get
            // chips through the loop below, so they stay visible and can be taken off.
            const std::vector<TallowquillTag> tags =
                v.hasData() ? v.value() : std::vector<TallowquillTag>{};
            // An id the bot no longer lists is told apart by its italic caption; people who
            // hear the row get the bare id.
            struct TagChip {
                std::string tagId;
                QString caption;
                QString spoken;
                bool unlisted = false;
            };
            std::vector<TagChip> chips;
            std::set<std::string> listed;
            for (const TallowquillTag& t : tags) {
                listed.insert(t.tagId);
                const QString caption = toQString(t.name.empty() ? t.tagId : t.name);
                chips.push_back({t.tagId, caption, caption, false});
            }
            // Adds the tags the alter has but the list does not. With "a" listed and "a" and "b"
            // in the form, "a" gets its ordinary chip, checked, and "b" gets a chip captioned "Tag
            // b". Without this step "b" would stay in the form with no way to see or remove it.
            for (const std::string& tagId : form().tagIds) {
                if (listed.count(tagId) == 0) {
                    chips.push_back({tagId, tr("Tag ") + toQString(tagId), toQString(tagId), true});
                }
            }
            if (chips.empty()) {
                tagRow->addWidget(wrapped(
                    tr("No tags on ") + label() + tr(", or this link cannot read them."), tagBox));
                return;
            }
            for (const TagChip& c : chips) {
                auto* chip = new QToolButton(tagBox);
                chip->setText(c.caption);
                if (c.unlisted) {
                    QFont font = chip->font();
                    font.setItalic(true);
                    chip->setFont(font);
                }
                chip->setCheckable(true);
                chip->setChecked(form().tagIds.count(c.tagId) > 0);
                chip->setEnabled(enabled);
                chip->setAccessibleName(label() + tr(" tag ") + c.spoken);
                tagRow->addWidget(chip);
                // Connected after setChecked, which would otherwise send toggled while the chips
                // are built and report a change nobody made. The tag's id is copied because the
                // list of chips ends with this callback.
                connect(chip, &QToolButton::toggled, this, [this, t = c.tagId](bool on) {
                    if (on) {
                        form().tagIds.insert(t);
                    } else {
                        form().tagIds.erase(t);
                    }
                    m_host->onChanged();
                });
            }
            tagRow->addStretch(1);
        });

    // Per-server names.
    column->addWidget(fieldLabel(tr("PER-SERVER NAMES"), holder));
    column->addWidget(wrapped(tr("What this alter is called in one Discord server."), holder));
    m_nameRows = new QWidget(holder);
    m_nameRows->setObjectName(QStringLiteral("alterNameRows"));
    new QVBoxLayout(m_nameRows);
    m_nameRows->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_nameRows);
    auto* add = new QPushButton(tr("+ Add"), holder);
    add->setObjectName(QStringLiteral("addAlterNameRow"));
    add->setAccessibleName(tr("Add PER-SERVER NAMES row"));
    add->setEnabled(enabled);
    widgets::setButtonRole(add, widgets::ButtonRole::Text);
    column->addWidget(add, 0, Qt::AlignLeft);
    connect(add, &QPushButton::clicked, this, [this] {
        // The row is added to the form first and the widgets are then built anew from it. The form
        // is the single source for the rows, and their handlers find a row by its index.
        form().addNameRow();
        rebuildNameRows();
        m_host->onChanged();
    });
    rebuildNameRows();
    column->addWidget(
        wrapped(tr("Default and server avatars are configured under Profile Art."), holder));

    // Who can see what.
    column->addWidget(fieldLabel(tr("WHO CAN SEE WHAT"), holder));
    column->addWidget(wrapped(tr("Everything starts private on ") + label() +
                                  tr(". These control what people outside your system can see."),
                              holder));
    auto* visibility = new QWidget(holder);
    visibility->setObjectName(QStringLiteral("alterVisibility"));
    auto* rows = new QVBoxLayout(visibility);
    rows->setContentsMargins(0, 0, 0, 0);
    column->addWidget(visibility);
    // Ties a flag to its switch and caption, so that the rule about which rows may be changed can
    // be applied again after each click.
    struct ProtectionRow {
        AlterProtectionFlag flag;
        widgets::SwitchToggle* toggle;
        QLabel* caption;
    };
    std::vector<ProtectionRow> switches;
    for (const AlterProtectionFlagInfo& info : kAlterProtectionFlags) {
        auto* line = new QWidget(visibility);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* caption = new QLabel(tr(std::string(info.label).c_str()), line);
        layout->addWidget(caption, 1);
        auto* toggle = new widgets::SwitchToggle(line);
        toggle->setCheckable(true);
        toggle->setChecked(hasFlag(f.publicFlags, info.flag));
        toggle->setAccessibleName(label() + tr(" public ") + caption->text());
        layout->addWidget(toggle);
        rows->addWidget(line);
        switches.push_back({info.flag, toggle, caption});
    }
    // A row that cannot be changed says so by its muted label as well as its switch.
    const auto enable = [switches, enabled](int64_t bits) {
        for (const ProtectionRow& row : switches) {
            // The visibility switch governs the rest: the others can be changed only while its bit
            // is set. Turning it off disables them but leaves their bits in the form, so they show
            // their earlier state when it is turned on again. Without write permission no row can
            // be changed.
            const bool on = enabled && (row.flag == AlterProtectionFlag::Visibility ||
                                        hasFlag(bits, AlterProtectionFlag::Visibility));
            row.toggle->setEnabled(on);
            widgets::setTextRole(row.caption, on ? widgets::TextColorRole::Primary
                                                 : widgets::TextColorRole::Secondary);
        }
    };
    enable(f.publicFlags);
    for (const ProtectionRow& row : switches) {
        // Connected after the switches got their first state, so building them changes nothing in
        // the form. The handler copies the function along with its list of rows, since both are
        // locals of this method.
        connect(row.toggle, &widgets::SwitchToggle::toggled, this,
                [this, enable, bit = row.flag](bool on) {
                    int64_t& bits = form().publicFlags;
                    // Sets or clears one bit and leaves the others as they are. With bits 101 and
                    // the flag 100, turning it off gives 001 and turning it on again gives 101.
                    // The reference points into the form, so the rows are enabled by the new
                    // value.
                    bits = on ? (bits | static_cast<int64_t>(bit))
                              : (bits & ~static_cast<int64_t>(bit));
                    enable(bits);
                    m_host->onChanged();
                });
    }

    // Written once when the blocks are built. A re-read rebuilds them, which is how newer numbers
    // get in.
    auto* stats = wrapped(alterStatisticsLine(alter), holder);
    stats->setObjectName(QStringLiteral("alterStatistics"));
    column->addWidget(stats);
}

void TallowquillAlterSection::rebuildNameRows() {
    if (m_nameRows == nullptr) return;
    for (QWidget* old : m_nameRows->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        old->hide();
        // The click on a row's remove button leads here, so that button is still in its own signal
        // and cannot be deleted on the spot. It is taken out of the rows now and deleted when the
        // event loop runs again.
        old->setParent(nullptr);
        old->deleteLater();
    }
    const bool enabled = m_entry.canWrite;
    std::vector<members::ServerValueRow>& rows = form().nameRows;
    // The handlers below remember a row's position and not the row, so a change in the number of
    // rows calls for a full rebuild. With three rows, removing index 1 moves the last row from
    // index 2 to 1. Its old widgets would go on writing to index 2, which no longer exists; the
    // new ones write to 1.
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString number = QString::number(i + 1);
        auto* line = new QWidget(m_nameRows);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* server = new QLineEdit(toQString(rows[i].serverId), line);
        server->setPlaceholderText(tr("Server ID"));
        server->setAccessibleName(tr("PER-SERVER NAMES server ") + number);
        server->setMaxLength(20);
        server->setMaximumWidth(200);
        server->setEnabled(enabled);
        auto* name = new QLineEdit(toQString(rows[i].value), line);
        name->setPlaceholderText(tr("Name"));
        name->setAccessibleName(tr("PER-SERVER NAMES Name ") + number);
        name->setMaxLength(100);
        name->setEnabled(enabled);
        auto* remove = new QPushButton(QStringLiteral("\u2715"), line);
        remove->setAccessibleName(tr("Remove PER-SERVER NAMES row ") + number);
        remove->setEnabled(enabled);
        widgets::setButtonRole(remove, widgets::ButtonRole::Icon);
        layout->addWidget(server);
        layout->addWidget(name, 1);
        layout->addWidget(remove);
        m_nameRows->layout()->addWidget(line);
        // A server id is digits only; what is typed or pasted keeps just those.
        connect(server, &QLineEdit::textEdited, this, [this, server, i](const QString& text) {
            const QString digits = digitsOf(text);
            if (digits != text) {
                const QSignalBlocker block(server);
                server->setText(digits);
            }
            // The index was fixed when the row was built. The check keeps an edit from reaching
            // past the end of the list if the form has fewer rows by then.
            if (i < form().nameRows.size()) form().nameRows[i].serverId = toUtf8(digits);
            m_host->onChanged();
        });
        connect(name, &QLineEdit::textChanged, this, [this, i](const QString& text) {
            if (i < form().nameRows.size()) form().nameRows[i].value = toUtf8(text);
            m_host->onChanged();
        });
        connect(remove, &QPushButton::clicked, this, [this, i] {
            form().removeNameRow(i);
            rebuildNameRows();
            m_host->onChanged();
        });
    }
}

// Updates the hints around the editors without touching what is typed in them. It needs the
// member's name as well as the form, because a blank username follows that name and the texts
// change when the name does.
void TallowquillAlterSection::refreshAlterBlocks(const TallowquillAlter& alter,
                                                 const Json& values) {
    (void)values;
    if (m_username == nullptr) return;
    const members::TallowquillAlterForm& f = form();
    const std::string name = members::trimmed(m_host->formValues().value("name", std::string()));
    const std::string fallback = clampTallowquillUsername(name);
    const std::string typed = members::trimmed(f.username);
    // The username a save would lead to: the typed one after the clamp or, with the field blank,
    // the member's name after the clamp. It is empty only if nothing usable is left of either.
    const std::string effective = typed.empty() ? fallback : clampTallowquillUsername(typed);
    // True when the clamp would change what was typed, in which case the error label shows the
    // result. Blanks around the text do not count, as it was trimmed first.
    const bool altered = !typed.empty() && clampTallowquillUsername(typed) != typed;
    m_username->setPlaceholderText(fallback.empty()
                                       ? tr("Follows the member name")
                                       : tr("Follows the member name — ") + toQString(fallback));
    m_usernameError->setVisible(altered);
    m_usernameError->setText(tr("No spaces, @, \\ or / — it would be saved as \"") +
                             toQString(effective) + QStringLiteral("\"."));
    // Explains a difference the person did not type: the field is blank and the member's name does
    // not pass the clamp unchanged. A name that passes as it is needs no explanation, and neither
    // does one of which nothing is left.
    const bool fallbackShown = typed.empty() && !fallback.empty() && fallback != name;
    m_usernameFallback->setVisible(fallbackShown);
    m_usernameFallback->setText(label() +
                                tr(" cannot hold spaces or @ \\ / in a username, so it gets \"") +
                                toQString(fallback) + QStringLiteral("\"."));
    // Compares with the username the bot holds now. If that is "ash" and "fern" is typed, the line
    // announces the change; typing "ash" again hides it. With no usable name there is nothing to
    // announce.
    const bool changing = !effective.empty() && effective != alter.username;
    m_usernameCurrently->setVisible(changing);
    m_usernameCurrently->setText(tr("Currently \"") + toQString(alter.username) + tr("\" on ") +
                                 label() + tr("; saving changes it to \"") + toQString(effective) +
                                 QStringLiteral("\"."));
    const auto counter = [](QLabel* label, const std::string& text, int limit) {
        // The stored text is UTF-8, so it is converted before it is counted; its byte length would
        // not match the limit. An "é" counts as 1 although it takes two bytes, and most emoji
        // count as 2.
        label->setText(QStringLiteral("%1/%2").arg(toQString(text).size()).arg(limit));
    };
    counter(m_descriptionCounter, f.description, kDescriptionLimit);
    counter(m_noteCounter, f.note, kNoteLimit);
}

// ---- TallowquillAlterSections -----------------------------------------------------------------

TallowquillAlterSections::TallowquillAlterSections(state::Container& container,
                                                   members::ui::CompanionSectionHost host,
                                                   QWidget* parent)
    : CompanionSectionsBlock(parent),
      m_container(container),
      m_host(std::make_shared<const members::ui::CompanionSectionHost>(std::move(host))) {
    // The host was moved into one shared object. The sections and their running coroutines hold it
    // too, so it lives until the last of them lets go, even if this block is closed first.
    setObjectName(QStringLiteral("tallowquillAlterSections"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(tallowQuillEditableInstancesProvider,
                   [this](const state::AsyncValue<std::vector<EditableTallowquillInstance>>& v) {
                       // A change in the list of instances goes to show. An error is logged and
                       // does not by itself remove the sections already on view.
                       if (v.hasData()) show(v.value());
                       if (v.hasError()) {
                           log(LogLevel::Warning, "TallowquillAlterSection",
                               "signed-in instances unknown: " + v.errorText());
                       }
                   });
}

void TallowquillAlterSections::show(const std::vector<EditableTallowquillInstance>& entries) {
    // The provider may deliver the same list again. Returning here keeps the present sections,
    // with their cached reads and the cursor in whatever field is being edited, because everything
    // below builds new ones.
    if (entries == m_entries) return;
    m_entries = entries;
    std::map<TallowquillInstanceId, TallowquillAlterSection*> kept;
    // All old sections leave the layout first, so the new ones can be appended in the order of the
    // entries with none of the old ones in between.
    for (auto& [id, section] : m_sections) {
        section->hide();
        layout()->removeWidget(section);
    }
    for (const EditableTallowquillInstance& entry : entries) {
        auto found = m_sections.find(entry.instance.id);
        TallowquillAlterSection* section = nullptr;
        if (found != m_sections.end() && found->second != nullptr) {
            section = found->second;
            // Taken out of the map because it is deleted just below. What remains in the map after
            // the loop are the instances that are no longer listed, and those are deleted at the
            // end.
            m_sections.erase(found);
        }
        if (section != nullptr) {
            section->deleteLater();  // its write permission may have changed
        }
        // An instance that stays still gets a new section, since the permission is built into the
        // widgets by the constructor. Settings being edited are in the host's forms and not in the
        // old section, so the new one can show them.
        section = new TallowquillAlterSection(m_container, m_host, entry, this);
        layout()->addWidget(section);
        kept[entry.instance.id] = section;
    }
    for (auto& [id, section] : m_sections) section->deleteLater();
    m_sections = std::move(kept);
    // Without an instance the block is hidden as a whole, so it takes no room in the editor's
    // layout.
    setVisible(!m_sections.empty());
}

void TallowquillAlterSections::refresh() {
    for (auto& [id, section] : m_sections) section->refresh();
}

// Follows the order of the entries, which is the order on screen; the map itself is ordered by
// instance id.
std::vector<TallowquillAlterSection*> TallowquillAlterSections::sections() const {
    std::vector<TallowquillAlterSection*> out;
    for (const EditableTallowquillInstance& entry : m_entries) {
        const auto found = m_sections.find(entry.instance.id);
        if (found != m_sections.end()) out.push_back(found->second);
    }
    return out;
}

state::Override companionAlterSectionsOverride() {
    // Supplies a builder and not a widget, so each editor gets a block of its own with its own
    // host. The block is returned as a plain pointer; the parent passed in owns it and deletes it,
    // as is usual for Qt widgets.
    return members::ui::companionSectionsBuilderProvider.overrideWithValue(
        members::ui::CompanionSectionsBuilder(
            [](state::Container& container, members::ui::CompanionSectionHost host,
               QWidget* parent) -> members::ui::CompanionSectionsBlock* {
                return new TallowquillAlterSections(container, std::move(host), parent);
            }));
}

}  // namespace tambrel::companion_bot::ui
