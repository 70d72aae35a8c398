/*
 * Builds a modal dialog in which a member's conflicting fields are settled one by one, or in a
 * sweep over many. reload() reads the member from the store and rebuilds the whole body, so the
 * sheet keeps no copy of the conflicts between actions. A button press goes through start(), which
 * marks the sheet busy, rebuilds it with disabled buttons, awaits the action's coroutine and
 * rebuilds once more with the outcome. The action methods write through the conflict functions and
 * leave the display alone, so a direct call to one of them needs a reload() afterwards to show.
 */
#include "members/ui/field_conflict_resolver_sheet.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "core/async/task_helpers.h"
#include "core/text.h"
#include "graph/member.h"
#include "members/field_conflicts.h"
#include "shell/friendly_error.h"
#include "widgets/info_pieces.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::members::ui {

FieldConflictResolverSheet::FieldConflictResolverSheet(systems::SyncScope scope,
                                                       std::string memberId, QWidget* parent)
    : QDialog(parent), m_scope(std::move(scope)), m_memberId(std::move(memberId)) {
    setObjectName(QStringLiteral("fieldConflictResolverSheet"));
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);
    m_column = new QVBoxLayout(this);
    auto* head = new QHBoxLayout();
    m_title = new QLabel(this);
    widgets::setTextStyle(m_title, shell::TextRole::TitleMedium);
    head->addWidget(m_title, 1);
    m_count = new QLabel(this);
    widgets::setTextRole(m_count, widgets::TextColorRole::Secondary);
    head->addWidget(m_count);
    m_column->addLayout(head);
    // One pulse for every field card; it rests while reduced motion is asked for.
    m_pulse = new QVariantAnimation(this);
    m_pulse->setStartValue(0.0);
    m_pulse->setKeyValueAt(0.5, 1.0);
    m_pulse->setEndValue(0.0);
    // One loop holds both ways of the glow: 2 * 1100 = 2200 ms, with the peak at the half. Start
    // and end values are equal, so the endless loop has no jump.
    m_pulse->setDuration(2 * kPulseMs);
    m_pulse->setLoopCount(-1);
    if (!widgets::lookNotifier().reducedMotion()) m_pulse->start();
    // Full width and 72% of the parent's height, with the fraction cut off: a parent 701 pixels
    // high gives 504, from 504.72.
    if (parent != nullptr) resize(parent->width(), static_cast<int>(parent->height() * 0.72));
    // Comes last because reload() uses the title, the count, the column and the pulse made above.
    reload();
}

// Reads the store afresh on each call. Without an active store, or when the member is gone, it
// gives an empty object, so callers loop over nothing and need no check of their own.
Json FieldConflictResolverSheet::conflicts() const {
    const systems::StoreRef store = m_scope.activeStore();
    if (!store) return Json::object();
    const auto node = store->nodeById(m_memberId);
    if (!node) return Json::object();
    return graph::memberFromNode(*node).fieldConflicts;
}

void FieldConflictResolverSheet::reload() {
    // The old body is hidden and detached at once but deleted later: through start(), reload()
    // runs inside the click of a button that lives in this body, and deleting it here would
    // destroy the sender during its own signal. Detaching also takes it out of m_column.
    if (m_body != nullptr) {
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    m_column->addWidget(m_body, 1);

    const systems::StoreRef store = m_scope.activeStore();
    // A default-constructed member stands in when there is no store or node, so the code below
    // needs no null checks.
    const auto node = store ? store->nodeById(m_memberId) : std::nullopt;
    const graph::Member member = node ? graph::memberFromNode(*node) : graph::Member{};
    m_title->setText(tr("Resolve") + QStringLiteral(" \"") + toQString(member.shownName()) +
                     QStringLiteral("\""));
    // Fields and sources in text order.
    std::map<std::string, std::map<std::string, Json>> byField;
    std::set<std::string> sources;
    const Json& all = member.fieldConflicts;
    for (auto f = all.begin(); f != all.end(); ++f) {
        if (!f.value().is_object()) continue;
        for (auto s = f.value().begin(); s != f.value().end(); ++s) {
            // The field's entry is created by its first source, so a field with an empty object
            // does not count. For {"name": {"A": 1, "B": 2}, "age": {}} the count is 1 and the
            // sweeps are offered for A and B.
            byField[f.key()][s.key()] = s.value();
            sources.insert(s.key());
        }
    }
    const int n = static_cast<int>(byField.size());
    m_count->setText(n == 0 ? QString() : tr("%n fields", nullptr, n));
    if (byField.empty()) {
        auto* done =
            new QLabel(QStringLiteral("\u2714 ") + tr("All differences resolved."), m_body);
        done->setObjectName(QStringLiteral("allResolved"));
        body->addWidget(done);
        auto* close = new QPushButton(tr("Done"), m_body);
        close->setObjectName(QStringLiteral("resolverDone"));
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
        body->addWidget(close);
        body->addStretch(1);
        return;
    }
    auto* intro = new QLabel(tr("Glowing values arrived from a sync or import and differ from your "
                                "card. Pick a side per field, or sweep a whole side at once."),
                             m_body);
    intro->setWordWrap(true);
    body->addWidget(intro);
    auto* sweeps = new QHBoxLayout();
    auto* keepAll = new QPushButton(tr("Keep all mine"), m_body);
    keepAll->setObjectName(QStringLiteral("keepAllMine"));
    // The enabled state is fixed while building, here and on the other action buttons, so a change
    // of m_busy shows after the next reload().
    keepAll->setEnabled(!m_busy);
    connect(keepAll, &QPushButton::clicked, this,
            [this] { start([this] { return keepAllMine(); }); });
    sweeps->addWidget(keepAll);
    for (const std::string& source : sources) {
        auto* takeAll = new QPushButton(tr("Take all from ") + toQString(source), m_body);
        takeAll->setObjectName(QStringLiteral("takeAllFrom"));
        takeAll->setProperty("source", toQString(source));
        takeAll->setEnabled(!m_busy);
        // The source is captured by value because `sources` is gone by the time of a click.
        connect(takeAll, &QPushButton::clicked, this,
                [this, source] { start([this, source] { return takeAllFrom(source); }); });
        sweeps->addWidget(takeAll);
    }
    sweeps->addStretch(1);
    body->addLayout(sweeps);
    for (const auto& [field, values] : byField) {
        // Each field that differs glows while the sheet is open, as the incoming values do.
        auto* card = new widgets::PulsingInfoCard(
            toQString(fieldConflictLabel(field)).toUpper(), widgets::currentThemeLook().textSecondary,
            tr("YOURS") + QStringLiteral("  ") + toQString(describeLocalFieldValue(member, field)),
            m_pulse, nullptr, m_body);
        card->setObjectName(QStringLiteral("conflictFieldCard"));
        card->setProperty("field", toQString(field));
        body->addWidget(card);
        // A field that differs from two sources gets one card followed by two rows, each with its
        // own pair of buttons.
        for (const auto& [source, value] : values) {
            auto* row = new QWidget(m_body);
            row->setObjectName(QStringLiteral("resolverRow"));
            row->setProperty("field", toQString(field));
            row->setProperty("source", toQString(source));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->addWidget(new QLabel(toQString(source), row));
            auto* incoming = new QLabel(toQString(describeConflictValue(value)), row);
            widgets::setTextRole(incoming, widgets::TextColorRole::Warning);
            line->addWidget(incoming, 1);
            auto* keepButton = new QPushButton(tr("Keep mine"), row);
            keepButton->setObjectName(QStringLiteral("keepMine"));
            auto* takeButton = new QPushButton(tr("Take"), row);
            takeButton->setObjectName(QStringLiteral("take"));
            keepButton->setEnabled(!m_busy);
            takeButton->setEnabled(!m_busy);
            // The strings are copied twice for a reason. The outer copies outlive `byField`, which
            // ends with reload(); the inner ones belong to the action, which must outlive this
            // button, as start() discards the button's body before the action runs.
            connect(keepButton, &QPushButton::clicked, this,
                    [this, f = field, s = source] { start([this, f, s] { return keep(f, s); }); });
            connect(takeButton, &QPushButton::clicked, this,
                    [this, f = field, s = source] { start([this, f, s] { return take(f, s); }); });
            line->addWidget(keepButton);
            line->addWidget(takeButton);
            body->addWidget(row);
        }
    }
    body->addStretch(1);
}

void FieldConflictResolverSheet::start(std::function<QCoro::Task<void>()> action) {
    // A press while an action runs is ignored: the work is only made once the sheet is idle.
    if (m_busy) return;
    // Must precede the reload, which reads the flag to disable the new buttons.
    m_busy = true;
    reload();
    QPointer<FieldConflictResolverSheet> self(this);
    // The sheet and the action are passed as parameters, not captured. A coroutine keeps its
    // parameters in its own frame, whereas captures live in the lambda object, which is gone once
    // start() returns, while the task may still be suspended. The sheet can be closed and deleted
    // meanwhile, so it is a QPointer and is checked after the await.
    auto run = [](QPointer<FieldConflictResolverSheet> sheet,
                  std::function<QCoro::Task<void>()> make) -> QCoro::Task<void> {
        // make() is called inside the try so that an error thrown while the task is being created
        // is reported like one thrown while it runs.
        try {
            auto work = make();
            co_await std::move(work);
        } catch (...) {
            if (sheet) {
                widgets::showFailureSnackBar(sheet, toQString(shell::friendlyErrorSentence(
                                                        std::current_exception(), "save this")));
            }
        }
        // Reached after success and failure alike, so a failed action does not leave the sheet
        // busy. The reload then shows what the store holds by now, for example after a sweep that
        // stopped halfway.
        if (sheet) {
            sheet->m_busy = false;
            sheet->reload();
        }
    };
    startDetached(run(self, std::move(action)), "members", "resolve conflicts");
}

// The strings come by value so that the coroutine's frame owns them, whatever becomes of the
// caller's copies.
QCoro::Task<void> FieldConflictResolverSheet::take(std::string field, std::string source) {
    auto taking = acceptFieldConflict(m_scope, m_memberId, std::move(field), std::move(source));
    (void)co_await std::move(taking);
}

QCoro::Task<void> FieldConflictResolverSheet::keep(std::string field, std::string source) {
    auto keeping = keepLocalFieldValue(m_scope, m_memberId, std::move(field), std::move(source));
    co_await std::move(keeping);
}

QCoro::Task<void> FieldConflictResolverSheet::takeAllFrom(std::string source) {
    // Field by field in text order; each step reads the record as the previous one left it.
    const std::map<std::string, std::vector<std::string>> all = conflictSources();
    // `all` is a copy made before the first write, so conflicts settled inside the loop do not
    // disturb the iteration.
    for (const auto& [field, sources] : all) {
        // Fields without a value from this source stay untouched: with "name" from A and B and
        // "age" from B, a sweep for A accepts "name" alone.
        if (std::find(sources.begin(), sources.end(), source) == sources.end()) continue;
        auto taking = acceptFieldConflict(m_scope, m_memberId, field, source);
        (void)co_await std::move(taking);
    }
}

QCoro::Task<void> FieldConflictResolverSheet::keepAllMine() {
    const std::map<std::string, std::vector<std::string>> all = conflictSources();
    for (const auto& [field, sources] : all) {
        // One call per pair of field and source, awaited in turn: "name" from A and B plus "age"
        // from B makes three. An error ends the sweep and leaves the remaining pairs as they are.
        for (const std::string& source : sources) {
            auto keeping = keepLocalFieldValue(m_scope, m_memberId, field, source);
            co_await std::move(keeping);
        }
    }
}

std::map<std::string, std::vector<std::string>> FieldConflictResolverSheet::conflictSources()
    const {
    std::map<std::string, std::vector<std::string>> out;
    const Json all = conflicts();
    for (auto f = all.begin(); f != all.end(); ++f) {
        if (!f.value().is_object()) continue;
        std::vector<std::string> sources;
        for (auto s = f.value().begin(); s != f.value().end(); ++s) sources.push_back(s.key());
        std::sort(sources.begin(), sources.end());
        // Unlike in reload(), a field with an empty object is kept here, with an empty list. Both
        // sweeps then find nothing to do for it.
        out[f.key()] = std::move(sources);
    }
    return out;
}

}  // namespace tambrel::members::ui
