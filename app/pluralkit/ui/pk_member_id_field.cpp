/*
 * Keeps a line edit, its buttons and three message lines in step with three pieces of state: the
 * text, the phase of the last check and the duplicate found for the text. Typing runs through
 * textEdited, which drops the old outcome, starts a new duplicate search and then calls the host
 * back. Where the field replaces the text itself (showSavedText, verify, unlink), it blocks the
 * edit's signals and does the steps it needs by hand. Both coroutines, verify and
 * resolveDuplicateOf, can outlast the text they started with or the widget, so after waiting they
 * check for both before using a result.
 */
#include "pluralkit/ui/pk_member_id_field.h"

#include <QtCore/QPointer>
#include <QtCore/QSignalBlocker>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/text.h"
#include "graph/pk_id.h"
#include "pluralkit/pk_member_link.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/small_spinner.h"

namespace tambrel::pluralkit::ui {

namespace {

// Empty when the text is no PluralKit id. The error border, the VERIFY button, the check and the
// duplicate search all use this one rule, so they agree on which texts count.
std::optional<graph::ParsedPkId> parsed(const QString& text) {
    const std::string utf8 = toUtf8(text);
    return graph::pkIdParse(utf8);
}

// The label starts hidden; refresh alone decides when it shows.
QLabel* line(QWidget* parent, const QString& name, widgets::TextColorRole role) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    widgets::setTextStyle(label, shell::TextRole::BodySmall, 11);
    label->hide();
    return label;
}

// The sentence of a lookup's outcome, in the app's language. PluralKit's own words stay as sent.
QString lookupSentence(const PkMemberLookup& found) {
    using Outcome = PkMemberLookupOutcome;
    // The name in a lookup has two uses: for linked it is the member's name, set into a translated
    // sentence, and for pluralKitSaid it is PluralKit's message, shown as it is.
    switch (found.outcome) {
        case Outcome::linked:
            return PkMemberIdField::tr("Linked to \"%1\"").arg(toQString(found.name));
        case Outcome::verified:
            return PkMemberIdField::tr("Verified");
        case Outcome::noToken:
            return PkMemberIdField::tr(
                "No PluralKit token is set for this system, so the ID was not checked - save to "
                "keep it as typed.");
        case Outcome::notFound:
            return PkMemberIdField::tr("No PK member found for that ID");
        case Outcome::otherSystem:
            return PkMemberIdField::tr(
                "That member belongs to another PluralKit system, so it was not linked.");
        case Outcome::tokenRefused:
            return PkMemberIdField::tr(
                "PluralKit refused the token, so the ID was not checked - check the token in the "
                "PluralKit settings.");
        case Outcome::busy:
            return PkMemberIdField::tr(
                "PluralKit is busy, so the ID was not checked - try again in a moment.");
        case Outcome::serverTrouble:
            return PkMemberIdField::tr(
                "PluralKit is having trouble right now, so the ID was not checked - try again in "
                "a few minutes.");
        case Outcome::pluralKitSaid:
            // Without words from PluralKit this reads as a plain refusal, so the line never shows
            // up blank.
            if (!found.name.empty()) return toQString(found.name);
            [[fallthrough]];
        case Outcome::refused:
            return PkMemberIdField::tr(
                "PluralKit refused the check, so the ID was not checked - try again later.");
        case Outcome::networkError:
            break;
    }
    return PkMemberIdField::tr("Network error during verify");
}

}  // namespace

PkMemberIdField::PkMemberIdField(state::Container& container, const QString& text,
                                 std::optional<std::string> memberId, ChangeCallback onChanged,
                                 QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_memberId(std::move(memberId)),
      m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("pkMemberIdField"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_edit = new QLineEdit(text, this);
    m_edit->setObjectName(QStringLiteral("pkIdField"));
    QFont mono = widgets::codeFont();
    mono.setPointSizeF(13);
    m_edit->setFont(mono);
    m_edit->setPlaceholderText(tr("abcde or 00000000-0000-0000-0000-000000000000"));
    m_edit->setAccessibleName(tr("PluralKit member ID"));
    // The button is a child of the edit and sits in a layout inside it, pushed to the right end by
    // the stretch.
    m_copy = new QToolButton(m_edit);
    m_copy->setObjectName(QStringLiteral("pkIdCopyButton"));
    m_copy->setIcon(
        widgets::lookIcon(widgets::IconKind::Copy, &shell::ThemeLook::textSecondary, 16));
    m_copy->setToolTip(tr("Copy"));
    m_copy->setAccessibleName(tr("Copy"));
    m_copy->setCursor(Qt::ArrowCursor);
    widgets::setButtonRole(m_copy, widgets::ButtonRole::Icon);
    auto* editLine = new QHBoxLayout(m_edit);
    editLine->setContentsMargins(0, 0, 4, 0);
    editLine->addStretch(1);
    editLine->addWidget(m_copy);
    // Keeps 28 pixels at the right free, so a long id does not run under the copy button.
    m_edit->setTextMargins(0, 0, 28, 0);
    column->addWidget(m_edit);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_verify = new QPushButton(this);
    m_verify->setObjectName(QStringLiteral("pkVerifyButton"));
    widgets::setButtonRole(m_verify, widgets::ButtonRole::Outlined);
    buttons->addWidget(m_verify);
    m_spinner = new widgets::SmallSpinner(14, this);
    m_spinner->hide();
    buttons->addWidget(m_spinner);
    m_unlink = new QPushButton(tr("UNLINK"), this);
    m_unlink->setObjectName(QStringLiteral("pkUnlinkButton"));
    m_unlink->setIcon(widgets::lookIcon(widgets::IconKind::LinkOff, &shell::ThemeLook::accent, 16));
    widgets::setButtonRole(m_unlink, widgets::ButtonRole::Outlined);
    buttons->addWidget(m_unlink);
    buttons->addStretch(1);
    column->addLayout(buttons);

    m_invalid = line(this, QStringLiteral("pkIdInvalidLine"), widgets::TextColorRole::Danger);
    m_invalid->setText(tr("Invalid PK ID - use a 5-6 char short ID or a UUID"));
    column->addWidget(m_invalid);
    m_duplicateLine =
        line(this, QStringLiteral("pkIdDuplicateLine"), widgets::TextColorRole::Warning);
    m_duplicateLine->setText(
        tr("Already linked to another local member - saving will reassign it"));
    column->addWidget(m_duplicateLine);
    m_result = line(this, QStringLiteral("pkIdResultLine"), widgets::TextColorRole::Tertiary);
    column->addWidget(m_result);

    // Connected after the starting text is set, so opening a member does not reach the host as a
    // change, and after the widgets exist that refresh touches.
    connect(m_edit, &QLineEdit::textChanged, this, [this] { textEdited(); });
    connect(m_copy, &QToolButton::clicked, this, [this] { copy(); });
    connect(m_unlink, &QPushButton::clicked, this, [this] { unlink(); });
    connect(m_verify, &QPushButton::clicked, this,
            [this] { startDetached(verify(), "pluralkit", "PluralKit member id check"); });
    refresh();
    // An id loaded with the member gets its duplicate check after the first frame.
    QTimer::singleShot(0, this, [this] { resolveDuplicate(); });
}

void PkMemberIdField::changed() {
    // The callback may be empty; the field then works without a host.
    if (m_onChanged) m_onChanged(m_edit->text());
}

QString PkMemberIdField::text() const { return m_edit->text(); }

// Goes through textChanged, so textEdited does the rest. Setting the text already shown emits
// nothing, and the callback does not run.
void PkMemberIdField::setText(const QString& text) { m_edit->setText(text); }

void PkMemberIdField::showSavedText(const QString& text) {
    {
        // With the signal blocked textEdited does not run, so the check and the duplicate are
        // brought up to date below.
        const QSignalBlocker quiet(m_edit);
        m_edit->setText(text);
    }
    m_check = Check::Idle;
    resolveDuplicate();
    refresh();
}

// Also runs while a check is under way: the phase returns to Idle at once, and verify later
// compares ids to decide whether its outcome still counts. The host is called last, when the field
// already matches the new text.
void PkMemberIdField::textEdited() {
    if (m_check != Check::Idle) setIdle();
    resolveDuplicate();
    refresh();
    changed();
}

void PkMemberIdField::resolveDuplicate() {
    // Each search carries its own number. If search 4 is still waiting when an edit starts search
    // 5, the answer to 4 finds m_duplicateAsk at 5 and is dropped.
    startDetached(resolveDuplicateOf(m_edit->text(), ++m_duplicateAsk), "pluralkit",
                  "PluralKit duplicate link check");
}

// Answers at once when every system is loaded; otherwise once the others have loaded, unless the
// text changed meanwhile.
QCoro::Task<void> PkMemberIdField::resolveDuplicateOf(QString text, uint64_t ask) {
    const auto id = parsed(text);
    // Stays empty when the text is no id, which clears a warning left from the text before.
    std::optional<std::string> found;
    if (id) {
        QPointer<PkMemberIdField> self(this);
        auto finding = findMemberLinkedToPkId(m_container, id->value, m_memberId);
        found = co_await std::move(finding);
        // The field may have been destroyed during the wait, so the pointer is tested before
        // m_duplicateAsk is read.
        if (!self || ask != m_duplicateAsk) co_return;
    }
    if (found != m_duplicate) {
        m_duplicate = std::move(found);
        refresh();
    }
}

// Sets the words and colour first; refresh then shows the line because the phase is Result.
void PkMemberIdField::setResult(const QString& message, bool isError) {
    m_check = Check::Result;
    m_resultIsError = isError;
    m_result->setText(message);
    widgets::setTextRole(
        m_result, isError ? widgets::TextColorRole::Danger : widgets::TextColorRole::Tertiary);
    refresh();
}

// The result label keeps its old words, but refresh hides it outside the Result phase.
void PkMemberIdField::setIdle() {
    m_check = Check::Idle;
    refresh();
}

QCoro::Task<void> PkMemberIdField::verify() {
    if (m_check == Check::Verifying) co_return;
    // Parsed here as well, since verify can be called without the button, which is disabled for
    // such a text.
    const auto id = parsed(m_edit->text());
    if (!id) {
        setResult(tr("Enter a 5-6 char short ID or a UUID"), true);
        co_return;
    }
    // Set before the first wait, so a second call meanwhile returns at the top.
    m_check = Check::Verifying;
    refresh();
    QPointer<PkMemberIdField> self(this);
    auto asking = lookUpPkMember(m_container, id->value);
    const PkMemberLookup found = co_await std::move(asking);
    // Nothing of the field may be touched before this test, as it can be destroyed while the
    // lookup runs.
    if (!self) co_return;
    // The user changed the text meanwhile: this outcome no longer applies.
    if (parsed(m_edit->text()) != id) {
        setIdle();
        co_return;
    }
    if (!found.isError() && !found.compactId.empty()) {
        // Blocked because textEdited would report and search on its own; both follow below, after
        // the result is set. A typed UUID becomes the short id here, while an empty compact id
        // leaves the text as typed.
        const QSignalBlocker quiet(m_edit);
        m_edit->setText(toQString(found.compactId));
    }
    setResult(lookupSentence(found), found.isError());
    if (!found.isError()) {
        // The blocked signal told the host nothing, so it is told here. The duplicate search runs
        // again because the id may now be in another form.
        changed();
        resolveDuplicate();
    }
}

void PkMemberIdField::copy() {
    const QString trimmedText = m_edit->text().trimmed();
    if (trimmedText.isEmpty()) return;
    QGuiApplication::clipboard()->setText(trimmedText);
    // Shares the line and phase with verify, so "Copied" replaces an earlier outcome.
    setResult(tr("Copied"), false);
}

void PkMemberIdField::unlink() {
    {
        // Blocked so that the host hears of the change once, at the end, and no search starts for
        // the empty text.
        const QSignalBlocker quiet(m_edit);
        m_edit->clear();
    }
    m_check = Check::Idle;
    ++m_duplicateAsk;  // a check still under way answers for a text no longer there
    m_duplicate.reset();
    refresh();
    changed();
}

// Derives what every widget shows from the text, m_check and m_duplicate. Code that changes one of
// these must call it afterwards, or the field shows the old state.
void PkMemberIdField::refresh() {
    const QString text = m_edit->text();
    // Blank text counts as empty, not invalid: three spaces bring no error line, yet the copy and
    // UNLINK buttons show, since they test the untrimmed text.
    const bool empty = text.trimmed().isEmpty();
    const bool invalid = !empty && !parsed(text);
    // An empty style sheet takes the red border off again once the text is valid.
    m_edit->setStyleSheet(invalid ? QStringLiteral("QLineEdit { border: 1px solid %1; }")
                                        .arg(widgets::cssColor(widgets::currentThemeLook().danger))
                                  : QString());
    m_copy->setVisible(!text.isEmpty());
    const bool verifying = m_check == Check::Verifying;
    m_verify->setText(verifying ? tr("VERIFYING…") : tr("VERIFY"));
    m_verify->setIcon(
        verifying ? QIcon()
                  : widgets::lookIcon(widgets::IconKind::Check, &shell::ThemeLook::accent, 16));
    m_verify->setEnabled(!verifying && parsed(text).has_value());
    m_spinner->setVisible(verifying);
    m_unlink->setVisible(!text.isEmpty());
    m_invalid->setVisible(invalid);
    m_duplicateLine->setVisible(m_duplicate.has_value());
    m_result->setVisible(m_check == Check::Result);
}

}  // namespace tambrel::pluralkit::ui
