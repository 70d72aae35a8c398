/*
 * Draws the undo history as a column of rows and turns presses on them into walks of the history
 * stack. The first show that finds a container binds the page; from then on a history version
 * change runs rebuild, which drops the widgets and lays out fresh ones from the stack's undo and
 * redo lists. A row's button hands its entry to runThrough, whose detached coroutine awaits the
 * stack and reports the outcome in a snack bar. Free functions build the texts, while the page
 * keeps the container, the layout and the set of expanded entries.
 */
#include "export/ui/action_history_page.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <functional>

#include "core/async/release_on_worker.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "graph/node_type.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "pluralkit/pk_tokens.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/emoji_aware_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::exporting::ui {
namespace {

constexpr int64_t kSecond = 1'000'000;
// Caps both the changed property names of a node write and the child labels of a batch; the rest
// is summed up as a count.
constexpr size_t kListedKeys = 8;
constexpr int64_t kSnackMs = 2000;
constexpr int64_t kLongSnackMs = 5000;

// The division drops what is below a millisecond, and fromMSecsSinceEpoch gives local time.
QDateTime localTime(int64_t micros) { return QDateTime::fromMSecsSinceEpoch(micros / 1000); }

// Takes the union of both sides' keys and keeps those missing on one side or whose serialised
// values differ. The set removes duplicates and sorts, so the result is in key order. If prior has
// a=1, b=2 and next has b=2, c=4, it gives a and c; with b=3 in next it gives all three. A missing
// node counts as an empty object.
std::vector<std::string> changedPropertyKeys(const history::NodeWriteHistoryEntry& entry) {
    const Json empty = Json::object();
    const Json& prior = entry.priorNode() ? entry.priorNode()->properties.json() : empty;
    const Json& next = entry.nextNode() ? entry.nextNode()->properties.json() : empty;
    std::set<std::string> keys;
    for (const auto& [k, v] : prior.items()) keys.insert(k);
    for (const auto& [k, v] : next.items()) keys.insert(k);
    std::vector<std::string> changed;
    for (const std::string& key : keys) {
        const auto a = prior.find(key);
        const auto b = next.find(key);
        const std::string ta = a == prior.end() ? std::string() : a->dump();
        const std::string tb = b == next.end() ? std::string() : b->dump();
        if (a == prior.end() || b == next.end() || ta != tb) changed.push_back(key);
    }
    return changed;
}

// Batches and snapshots get an icon by kind alone. A node write is told apart by which side
// exists: no prior node means it was created, no next node means it was deleted, both mean an
// edit. The cast below the switch relies on the other two kinds having returned.
widgets::IconKind iconFor(const history::HistoryEntry& entry) {
    switch (entry.kind()) {
        case history::HistoryEntryKind::Batch:
            return widgets::IconKind::Layers;
        case history::HistoryEntryKind::Snapshot:
            return widgets::IconKind::StackedLayers;
        case history::HistoryEntryKind::NodeWrite:
            break;
    }
    const auto& write = static_cast<const history::NodeWriteHistoryEntry&>(entry);
    if (!write.priorNode()) return widgets::IconKind::Add;
    if (!write.nextNode()) return widgets::IconKind::Delete;
    return widgets::IconKind::Edit;
}

// A thin rule, the label in small letter-spaced capitals, another thin rule.
QWidget* divider(const QString& label, widgets::TextColorRole role, QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("historyDivider"));
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(10);
    const auto rule = [holder] {
        auto* line = new QFrame(holder);
        line->setObjectName(QStringLiteral("historyDividerRule"));
        line->setFixedHeight(1);
        widgets::setSurfaceRole(line, widgets::SurfaceRole::Divider);
        return line;
    };
    auto* text = new QLabel(label, holder);
    text->setObjectName(QStringLiteral("historyDividerLabel"));
    widgets::setTextStyle(text, shell::TextRole::LabelSmall, -1, -1, 1.5);
    widgets::setTextRole(text, role);
    // Both rules have stretch 1 and the label 0, so the label keeps its own width and the rules
    // share the rest.
    row->addWidget(rule(), 1, Qt::AlignVCenter);
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addWidget(rule(), 1, Qt::AlignVCenter);
    return holder;
}

// A history row: a press anywhere but its button (which takes its own presses) shows or hides
// its details, as Space or Enter does when the row has the focus.
class HistoryRowFrame : public QFrame {
public:
    HistoryRowFrame(std::function<void()> onTap, QWidget* parent)
        : QFrame(parent), m_onTap(std::move(onTap)) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on release rather than press, so dragging off the row before letting go cancels the
    // tap. Returning without the base call leaves the event accepted, which keeps it from going on
    // to the parent.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            tap();
            return;
        }
        QFrame::mouseReleaseEvent(event);
    }
    // Return and Enter are separate keys in Qt, the latter on the keypad. Other keys go to the
    // base class, which leaves them to the parent widgets.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
            event->key() == Qt::Key_Enter) {
            tap();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    void tap() {
        if (m_onTap) m_onTap();
    }
    std::function<void()> m_onTap;
};

void showHistorySnack(const QWidget* page, const QString& text, int64_t durationMs) {
    if (widgets::SnackBarHost* host = widgets::SnackBarHost::of(page)) {
        widgets::SnackBarDef def;
        def.text = text;
        def.durationMs = durationMs;
        host->show(std::move(def));
    }
}

}  // namespace

// Integer division rounds down at each step: 59 seconds is still "just now", 3599 seconds is "59m
// ago" and 47 hours is "1d ago". A time ahead of now gives a negative difference, which also reads
// "just now".
QString relativeAgeLabel(int64_t whenMicros, int64_t nowMicros) {
    const int64_t seconds = (nowMicros - whenMicros) / kSecond;
    if (seconds < 60) return ActionHistoryPage::tr("just now");
    const int64_t minutes = seconds / 60;
    if (minutes < 60) return ActionHistoryPage::tr("%1m ago").arg(minutes);
    const int64_t hours = minutes / 60;
    if (hours > 23) return ActionHistoryPage::tr("%1d ago").arg(hours / 24);
    return ActionHistoryPage::tr("%1h ago").arg(hours);
}

// Gives, for example, "14:05 · 3h ago · Name"; an absent and an empty name are treated alike and
// leave no trailing separator.
QString historyRowSubtitle(const history::HistoryEntry& entry, int64_t nowMicros,
                           const std::optional<std::string>& systemName) {
    QString text = localTime(entry.whenMicros()).toString(QStringLiteral("HH:mm")) +
                   QStringLiteral(" · ") + relativeAgeLabel(entry.whenMicros(), nowMicros);
    if (systemName && !systemName->empty()) text += QStringLiteral(" · ") + toQString(*systemName);
    return text;
}

std::vector<QString> historyRowDetails(const history::HistoryEntry& entry) {
    std::vector<QString> lines;
    lines.push_back(localTime(entry.whenMicros()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    switch (entry.kind()) {
        case history::HistoryEntryKind::NodeWrite: {
            const auto& write = static_cast<const history::NodeWriteHistoryEntry&>(entry);
            // A deletion has no next node, so the prior one supplies type and id. A node write
            // must therefore have at least one side.
            const graph::GraphNode& node =
                write.nextNode() ? *write.nextNode() : *write.priorNode();
            lines.push_back(
                toQString(std::string(graph::nodeTypeName(node.type)) + " · " + node.id));
            std::string path;
            for (const std::string& segment : entry.path().segments) path += "/" + segment;
            lines.push_back(toQString(path));
            // Creations and deletions skip this line, since all their properties would count as
            // changed.
            if (write.priorNode() && write.nextNode()) {
                const std::vector<std::string> keys = changedPropertyKeys(write);
                if (!keys.empty()) {
                    std::string joined;
                    for (size_t i = 0; i < std::min(keys.size(), kListedKeys); ++i) {
                        joined += (i == 0 ? "" : ", ") + keys[i];
                    }
                    // With 11 changed keys the line names the first 8 in key order and ends in "+3
                    // more".
                    if (keys.size() > kListedKeys) {
                        joined += " +" + std::to_string(keys.size() - kListedKeys) + " more";
                    }
                    lines.push_back(QStringLiteral("changed: ") + toQString(joined));
                }
            }
            break;
        }
        case history::HistoryEntryKind::Batch: {
            const auto& batch = static_cast<const history::BatchHistoryEntry&>(entry);
            lines.push_back(
                ActionHistoryPage::tr("%1 changes in one gesture").arg(batch.children().size()));
            for (size_t i = 0; i < std::min(batch.children().size(), kListedKeys); ++i) {
                lines.push_back(QStringLiteral("• ") + toQString(batch.children()[i]->label()));
            }
            if (batch.children().size() > kListedKeys) {
                lines.push_back(
                    QStringLiteral("… +%1 more").arg(batch.children().size() - kListedKeys));
            }
            break;
        }
        case history::HistoryEntryKind::Snapshot: {
            const auto& snapshot = static_cast<const history::SnapshotHistoryEntry&>(entry);
            lines.push_back(ActionHistoryPage::tr("whole-system snapshot · %1 → %2 nodes")
                                .arg(snapshot.prior().nodeCount())
                                .arg(snapshot.next().nodeCount()));
            // Undoing such a step puts back the whole store as it was, not one record.
            lines.push_back(ActionHistoryPage::tr("undo restores the whole system as it was"));
            break;
        }
    }
    return lines;
}

// Delegates so that one new widget can be both handed to the base class as content and kept in
// m_body; the base is initialised before the members, too early to take it from m_body.
ActionHistoryPage::ActionHistoryPage(QWidget* parent) : ActionHistoryPage(new QWidget(), parent) {}

ActionHistoryPage::ActionHistoryPage(QWidget* body, QWidget* parent)
    : SettingsPage(tr("Action history"), {body}, false, parent), m_body(body) {
    setObjectName(QStringLiteral("actionHistoryPage"));
    m_body->setObjectName(QStringLiteral("actionHistoryBody"));
    m_rows = new QVBoxLayout(m_body);
    m_rows->setContentsMargins(16, 8, 16, 48);
    m_rows->setSpacing(6);
}

// The container is found through the page's place in the widget tree, so the lookup waits for a
// show instead of running in the constructor. If none is found, the next show tries again; once
// bound, the page is not bound a second time, which would add another watcher.
void ActionHistoryPage::showEvent(QShowEvent* event) {
    if (m_container == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) bind(*container);
    }
    SettingsPage::showEvent(event);
}

void ActionHistoryPage::bind(state::Container& container) {
    m_container = &container;
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(history::historyVersionProvider, [this](const int64_t&) { rebuild(); });
    // RESUME asks first when PluralKit is linked: have the tokens read by the time it is pressed.
    (void)container.read(pluralkit::pkTokenMapProvider);
}

// findChildren follows the object tree, not the screen, so the buttons are sorted by height.
// Positions are mapped to the body because a button's own position is relative to its row, and
// they mean something once the body has been laid out. Rows dropped by rebuild are not found, as
// they have lost their parent.
std::vector<QPushButton*> ActionHistoryPage::rowButtons() const {
    std::vector<QPushButton*> out;
    for (QPushButton* b : m_body->findChildren<QPushButton*>(QStringLiteral("historyRowButton"))) {
        out.push_back(b);
    }
    std::sort(out.begin(), out.end(), [this](QPushButton* a, QPushButton* b) {
        return a->mapTo(m_body, QPoint()).y() < b->mapTo(m_body, QPoint()).y();
    });
    return out;
}

// Clears the column and fills it from top to bottom: the pause banner if needed, the caption, the
// rewound rows, the current state divider, then the undoable rows. With no container the page is
// left blank; with both lists empty a placeholder takes the place of all this.
void ActionHistoryPage::rebuild() {
    // takeAt hands over the layout item, and deleting that leaves its widget alive, so the two are
    // disposed of separately. Spacings and the final stretch have no widget.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the page at once (a press may still be running inside it).
            w->hide();
            w->setParent(nullptr);
            // Deletion waits for the event loop, so a handler of this widget still on the call
            // stack can return first.
            w->deleteLater();
        }
        delete item;
    }
    if (m_container == nullptr) return;
    const std::shared_ptr<history::HistoryStack> stack =
        m_container->read(history::historyStackProvider);
    const std::shared_ptr<systems::SystemRegistry> registry =
        m_container->read(systems::systemRegistryProvider);
    // Read once, so that the rows' ages are measured from the same moment.
    const int64_t now = m_container->read(systems::clockProvider)->nowMicros();
    const std::vector<history::HistoryEntryPtr> undo = stack ? stack->undoView() : decltype(undo){};
    const std::vector<history::HistoryEntryPtr> redo = stack ? stack->redoView() : decltype(redo){};

    // A missing stack also ends up here, as two empty lists. Past the return one list has entries,
    // which needs a stack, so the code below uses the pointer without testing it again.
    if (undo.empty() && redo.empty()) {
        auto* icon = new QLabel(m_body);
        icon->setObjectName(QStringLiteral("historyEmptyIcon"));
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(widgets::iconPixmap(
            widgets::IconKind::History, widgets::toQColor(widgets::currentThemeLook().textTertiary),
            56, devicePixelRatioF()));
        auto* title = new QLabel(tr("Nothing to rewind yet"), m_body);
        title->setObjectName(QStringLiteral("historyEmptyTitle"));
        title->setAlignment(Qt::AlignCenter);
        widgets::setTextStyle(title, shell::TextRole::TitleMedium);
        auto* text = new QLabel(tr("Edits you make this session will appear here with their "
                                   "timestamps, ready to be undone from this page or the floating "
                                   "button."),
                                m_body);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        widgets::setTextRole(text, widgets::TextColorRole::Secondary);
        m_rows->addSpacing(48);
        m_rows->addWidget(icon);
        m_rows->addWidget(title);
        m_rows->addWidget(text);
        return;
    }

    if (stack->syncPaused()) {
        auto* banner = new QFrame(m_body);
        banner->setObjectName(QStringLiteral("syncPausedBanner"));
        widgets::setSurfaceRole(banner, widgets::SurfaceRole::Card);
        auto* row = new QHBoxLayout(banner);
        auto* icon = new QLabel(banner);
        icon->setObjectName(QStringLiteral("syncPausedIcon"));
        icon->setPixmap(widgets::iconPixmap(
            widgets::IconKind::Pause, widgets::toQColor(widgets::currentThemeLook().textSecondary),
            20, devicePixelRatioF()));
        auto* text = new QLabel(tr("Auto-sync is paused while the session is rewound."), banner);
        text->setWordWrap(true);
        auto* resume = new QPushButton(tr("RESUME"), banner);
        resume->setObjectName(QStringLiteral("resumeSyncButton"));
        widgets::setButtonRole(resume, widgets::ButtonRole::Text);
        row->addWidget(icon);
        row->addWidget(text, 1);
        row->addWidget(resume);
        connect(resume, &QPushButton::clicked, this, [this] { resumeAutoSync(); });
        m_rows->addWidget(banner);
    }
    auto* caption = new QLabel(
        tr("Newest first, carried across restarts. UNDO on a row rewinds it and every newer "
           "action above it; rewound rows dim and flip to REDO on the same row until a fresh edit "
           "replaces them."),
        m_body);
    caption->setWordWrap(true);
    widgets::setTextStyle(caption, shell::TextRole::BodySmall);
    widgets::setTextRole(caption, widgets::TextColorRole::Secondary);
    m_rows->addWidget(caption);

    // Names are shown when there is more than one system to tell apart. The flag also covers a
    // null registry, which lets addRow use the pointer untested.
    const bool manySystems = registry && registry->entries().size() > 1;
    // count is the number of steps the row's button walks, this row included. It goes into the
    // button text alone ("UNDO" for 1, "UNDO ×3" for 3); the walk itself goes by the entry.
    auto addRow = [&](const history::HistoryEntryPtr& entry, bool isRedo, size_t count) {
        std::optional<std::string> systemName;
        if (manySystems) {
            if (auto e = registry->entryFor(entry->system())) systemName = e->name;
        }
        // The entry's address identifies the row across rebuilds, since the row widgets themselves
        // are replaced.
        const history::HistoryEntry* key = entry.get();
        const bool expanded = m_expanded.contains(key);
        auto* rowWidget = new HistoryRowFrame(
            [this, key] {
                if (!m_expanded.erase(key)) m_expanded.insert(key);
                // Rebuilt after the press has left the row it deletes.
                QPointer<ActionHistoryPage> self(this);
                QTimer::singleShot(0, this, [self] {
                    if (self) self->rebuild();
                });
            },
            m_body);
        rowWidget->setObjectName(QStringLiteral("historyRow"));
        rowWidget->setAccessibleName(toQString(entry->label()));
        rowWidget->setAccessibleDescription(expanded ? tr("Hide details") : tr("Show details"));
        auto* outer = new QVBoxLayout(rowWidget);
        outer->setContentsMargins(8, 6, 4, 6);
        auto* line = new QHBoxLayout();
        auto* icon = new QLabel(rowWidget);
        icon->setObjectName(QStringLiteral("historyRowIcon"));
        const shell::ThemeLook& look = widgets::currentThemeLook();
        const widgets::IconKind kind = iconFor(*entry);
        const QColor color = kind == widgets::IconKind::Add ? widgets::toQColor(look.accent)
                             : kind == widgets::IconKind::Delete
                                 ? widgets::toQColor(look.danger)
                                 : widgets::toQColor(look.textSecondary);
        icon->setPixmap(widgets::iconPixmap(kind, color, 20, devicePixelRatioF()));
        line->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        widgets::EmojiAwareText::Style labelStyle;
        labelStyle.size = widgets::currentThemeData().text.style(shell::TextRole::BodyMedium).size;
        // The look's text colour, followed through a look switch.
        labelStyle.color = QColor();
        labelStyle.maxLines = 4;
        auto* label = new widgets::EmojiAwareText(toQString(entry->label()), labelStyle, rowWidget);
        label->setObjectName(QStringLiteral("historyRowLabel"));
        widgets::setTextRole(label, widgets::TextColorRole::Primary);
        if (isRedo) {
            QFont f = label->font();
            f.setStrikeOut(true);
            label->setFont(f);
        }
        texts->addWidget(label);
        auto* subtitle = new QLabel(historyRowSubtitle(*entry, now, systemName), rowWidget);
        widgets::setTextStyle(subtitle, shell::TextRole::BodySmall);
        widgets::setTextRole(subtitle, widgets::TextColorRole::Tertiary);
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        const QString buttonText = count == 1 ? (isRedo ? tr("REDO") : tr("UNDO"))
                                   : isRedo   ? tr("REDO ×%1").arg(count)
                                              : tr("UNDO ×%1").arg(count);
        auto* button = new QPushButton(buttonText, rowWidget);
        button->setObjectName(QStringLiteral("historyRowButton"));
        widgets::setButtonRole(button, widgets::ButtonRole::Text);
        line->addWidget(button, 0, Qt::AlignTop);
        outer->addLayout(line);
        // The row may be the entry's last holder once the stack has let it go (a fresh edit
        // empties the redo list): a whole-system step of a large system then takes longer than
        // a frame to free, so it goes to a pool thread with the row.
        const history::HistoryEntryPtr held = heldForReleaseOnWorker(entry);
        connect(button, &QPushButton::clicked, this,
                [this, held, isRedo] { runThrough(held, !isRedo); });
        if (expanded) {
            for (const QString& text : historyRowDetails(*entry)) {
                auto* detail = new QLabel(text, rowWidget);
                detail->setObjectName(QStringLiteral("historyRowDetail"));
                detail->setFont(widgets::codeFont());
                widgets::setTextRole(detail, widgets::TextColorRole::Secondary);
                outer->addWidget(detail);
            }
        }
        if (isRedo) {
            // The row takes ownership of the effect, which dims all its contents, the button
            // included; the button can still be pressed.
            auto* dim = new QGraphicsOpacityEffect(rowWidget);
            dim->setOpacity(0.55);
            rowWidget->setGraphicsEffect(dim);
        }
        m_rows->addWidget(rowWidget);
    };
    // The redo list runs from the furthest step to the nearest. With three entries the top row
    // reads "REDO ×3", and the last one, just above the divider, is the next to be redone and has
    // count 1.
    for (size_t i = 0; i < redo.size(); ++i) addRow(redo[i], true, redo.size() - i);
    m_rows->addWidget(divider(tr("CURRENT STATE"), widgets::TextColorRole::Tertiary, m_body));
    bool previousFromArchive = false;
    for (size_t i = 0; i < undo.size(); ++i) {
        // The undo list has its newest entry at the end, so it is read backwards. With three
        // entries, i = 0 takes index 2 with count 1, and i = 2 takes index 0 with count 3.
        const history::HistoryEntryPtr& entry = undo[undo.size() - 1 - i];
        // Comparing with the row before puts one divider at the start of a run of archived entries
        // instead of one per row. If even the newest entry is archived, it comes right below the
        // current state divider.
        if (entry->fromArchive() && !previousFromArchive) {
            m_rows->addWidget(
                divider(tr("BEFORE LAST RESTART"), widgets::TextColorRole::Secondary, m_body));
        }
        previousFromArchive = entry->fromArchive();
        addRow(entry, false, i + 1);
    }
    m_rows->addStretch(1);
}

// Joins two parts, what was applied and why the walk ended. Undoing 2 steps and then meeting an
// edit gives "Undid 2 actions. Stopped before “X”: an edit was made meanwhile." With nothing
// applied the ending stands alone; with the target reached there is no ending.
QString historyWalkMessage(const history::HistoryWalk& walk, const history::HistoryEntry& target,
                           bool isUndo) {
    using End = history::HistoryWalk::End;
    QString done;
    // A single step is named after the entry applied, not the target, since the walk may have
    // stopped short of it.
    if (walk.count() == 1) {
        done = (isUndo ? ActionHistoryPage::tr("Undid: %1") : ActionHistoryPage::tr("Restored: %1"))
                   .arg(toQString(walk.applied.front()->label()));
    } else if (walk.count() > 1) {
        done = (isUndo ? ActionHistoryPage::tr("Undid %1 actions")
                       : ActionHistoryPage::tr("Restored %1 actions"))
                   .arg(walk.count());
    }
    const QString targetLabel = toQString(target.label());
    QString ending;
    switch (walk.end) {
        case End::ReachedTarget:
            break;
        case End::EditMadeMeanwhile:
            ending = ActionHistoryPage::tr("Stopped before “%1”: an edit was made meanwhile.")
                         .arg(targetLabel);
            break;
        case End::ListChanged:
            ending = ActionHistoryPage::tr("Stopped before “%1”: the history changed meanwhile.")
                         .arg(targetLabel);
            break;
        case End::TargetMissing:
            ending =
                (isUndo
                     ? ActionHistoryPage::tr("Nothing undone: “%1” is no longer in the undo list.")
                     : ActionHistoryPage::tr("Nothing redone: “%1” is no longer in the redo list."))
                    .arg(targetLabel);
            break;
        case End::Failed: {
            // The step that failed may be another one than the target, so its label is preferred;
            // the target's is used if the walk names none.
            const std::string failed =
                walk.failedEntry ? walk.failedEntry->label() : target.label();
            ending = (isUndo ? ActionHistoryPage::tr("Couldn't undo: %1")
                             : ActionHistoryPage::tr("Couldn't redo: %1"))
                         .arg(toQString(failed));
            break;
        }
    }
    if (done.isEmpty()) return ending;
    if (ending.isEmpty()) return done;
    return done + QStringLiteral(". ") + ending;
}

// The stack is told which entry to reach, not how many steps to take, so a count on the button
// that has gone out of date does not change the target.
void ActionHistoryPage::runThrough(history::HistoryEntryPtr entry, bool undo) {
    if (m_container == nullptr) return;
    std::shared_ptr<history::HistoryStack> stack = m_container->read(history::historyStackProvider);
    if (!stack) return;
    // What the coroutine needs comes in as parameters, which are kept in its frame. Captures would
    // live in the lambda object, a temporary that is gone after this statement while the coroutine
    // may still be waiting. The shared pointers keep stack and entry alive meanwhile; the page is
    // held weakly, so it may close during the walk.
    startDetached(
        [](std::shared_ptr<history::HistoryStack> history, history::HistoryEntryPtr target,
           bool isUndo, QPointer<ActionHistoryPage> page) -> QCoro::Task<void> {
            QCoro::Task<history::HistoryWalk> walking =
                isUndo ? history->undoQueued(target) : history->redoQueued(target);
            const history::HistoryWalk walk = co_await std::move(walking);
            // Logged before the page is tested, so a failure is recorded even if the page has gone
            // during the wait.
            if (walk.failure) {
                log(LogLevel::Error, "history",
                    std::string(isUndo ? "undo" : "redo") + " through \"" + target->label() +
                        "\" failed: " + describeException(walk.failure));
            }
            if (!page) co_return;
            const QString text = historyWalkMessage(walk, *target, isUndo);
            if (walk.end == history::HistoryWalk::End::Failed) {
                widgets::showFailureSnackBar(page, text);
            } else if (walk.end == history::HistoryWalk::End::ReachedTarget) {
                showHistorySnack(page, text, kSnackMs);
            } else {
                showHistorySnack(page, text, kLongSnackMs);  // two sentences to read
            }
        }(stack, std::move(entry), undo, QPointer<ActionHistoryPage>(this)),
        "history", undo ? "undo through a row" : "redo through a row");
}

// Resumes at once when no PluralKit tokens are held, otherwise asks first. In that case sync
// resumes from the button's handler, so closing the dialog in another way leaves it paused.
void ActionHistoryPage::resumeAutoSync() {
    if (m_container == nullptr) return;
    std::shared_ptr<history::HistoryStack> stack = m_container->read(history::historyStackProvider);
    if (!stack) return;
    // Loading or unreadable counts as no PluralKit link; the page started the load when it opened.
    const auto tokens = m_container->read(pluralkit::pkTokenMapProvider);
    if (!tokens.hasData() || tokens.value().empty()) {
        stack->resumeSync();
        return;
    }
    auto* box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("resumeSyncConfirmation"));
    box->setWindowTitle(tr("Auto-sync paused"));
    box->setText(tr("Auto-sync paused"));
    box->setInformativeText(
        tr("Background PluralKit sync is paused while undo history is active.\n\nResuming will "
           "send your undone changes to PluralKit the next time it syncs."));
    box->addButton(tr("Keep paused"), QMessageBox::RejectRole);
    QPushButton* resume = box->addButton(tr("Resume sync"), QMessageBox::AcceptRole);
    resume->setObjectName(QStringLiteral("confirmResumeSync"));
    widgets::setButtonRole(resume, widgets::ButtonRole::Filled);
    box->setDefaultButton(resume);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open returns at once, so the click comes after this method has ended, and the captured
    // shared pointer keeps the stack alive until then. With the page as context, the handler does
    // not run once the page is destroyed.
    connect(resume, &QPushButton::clicked, this, [stack] { stack->resumeSync(); });
    box->open();
}

}  // namespace tambrel::exporting::ui
