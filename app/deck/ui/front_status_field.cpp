/*
 * Edits the live front status in one line and writes it through detached coroutines. Enter and SET
 * lead to runSet(), the clear control to runClear(), and both end in writeStatus(), which turns a
 * failure into a logged message and a `false` result. The field may be deleted while a write runs,
 * so the coroutines hold it through a QPointer and check it before each use after waiting. The
 * look of the controls follows from the text and `m_saving`, and refresh() is where the two are
 * applied.
 */
#include "deck/ui/front_status_field.h"

#include <QtCore/QPointer>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "fronts/front_status.h"
#include "shell/friendly_error.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::deck::ui {

namespace {

// Writes the status; answers whether it was written, after showing a failure over `self`.
QCoro::Task<bool> writeStatus(QPointer<FrontStatusField> self, state::Container& container,
                              std::string text) {
    // Nothing thrown by the write gets past this block, so callers need only test the result and
    // can rely on the code after their co_await being run.
    try {
        auto write = fronts::setLiveFrontStatus(container, std::move(text));
        co_await std::move(write);
        co_return true;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log("FrontStatusField", "Couldn't set the status: " + describeException(error));
        // The failure is logged in any case, but shown only if the field outlived the wait, since
        // the snack bar needs a widget to stand over.
        if (self) {
            widgets::showFailureSnackBar(
                self, toQString(shell::friendlyErrorSentence(error, "set the status")));
        }
        co_return false;
    }
}

// Runs `finished` after a successful write while the field still exists. The callback is taken by
// value, so the copy lives in the coroutine for as long as the write takes.
QCoro::Task<void> setThenDone(QPointer<FrontStatusField> self, state::Container& container,
                              std::string text, std::function<void()> finished) {
    auto write = writeStatus(self, container, std::move(text));
    const bool written = co_await std::move(write);
    if (written && self && finished) finished();
}

}  // namespace

FrontStatusField::FrontStatusField(state::Container& container,
                                   std::optional<std::string> initialStatus,
                                   std::function<void()> onDone, QWidget* parent)
    : QFrame(parent),
      m_container(container),
      m_initial(initialStatus.value_or(std::string())),
      m_onDone(std::move(onDone)) {
    setObjectName(QStringLiteral("frontStatusField"));
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // The selector names this object because QLabel is a QFrame too: a plain QFrame rule would
    // also draw the border around the labels inside.
    setStyleSheet(QStringLiteral("QFrame#frontStatusField { border: 1px solid %1; border-radius: "
                                 "10px; }")
                      .arg(widgets::cssColor(shell::withAlpha(look.accent, 89))));
    // Read once, so the labels keep the word that was in force when the field was built.
    m_frontWord = toQString(container.read(terminologyProvider).frontWordLower());

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 4, 2);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("frontStatusFieldIcon"));
    icon->setPixmap(widgets::iconPixmap(widgets::IconKind::EditNote,
                                        widgets::toQColor(look.textSecondary), 16));
    row->addWidget(icon);

    m_field = new QLineEdit(toQString(m_initial), this);
    m_field->setObjectName(QStringLiteral("frontStatusFieldText"));
    m_field->setPlaceholderText(tr("co-fronting, co-conscious…"));
    m_field->setFrame(false);
    row->addWidget(m_field, 1);
    connect(m_field, &QLineEdit::returnPressed, this, &FrontStatusField::runSet);
    // refresh() uses controls that are created further down, so the text must not be changed
    // between here and the end of the constructor.
    connect(m_field, &QLineEdit::textChanged, this, &FrontStatusField::refresh);

    auto* clearIcon = new QLabel();
    clearIcon->setPixmap(
        widgets::iconPixmap(widgets::IconKind::Close, widgets::toQColor(look.textSecondary), 16));
    m_clear = new widgets::LabeledTapSurface(
        tr("Clear ") + m_frontWord + tr(" status"), clearIcon, [this] { runClear(); }, this);
    m_clear->setObjectName(QStringLiteral("frontStatusClear"));
    row->addWidget(m_clear);

    m_setText = new QLabel(tr("SET"));
    m_setText->setObjectName(QStringLiteral("frontStatusSetText"));
    // While a write runs the pill stands at half strength.
    m_setFade = new QGraphicsOpacityEffect(m_setText);
    // The opacity stays fixed at 0.5 and the effect is switched on and off instead; while disabled
    // it draws the label at full strength.
    m_setFade->setOpacity(0.5);
    m_setFade->setEnabled(false);
    m_setText->setGraphicsEffect(m_setFade);
    QFont font = m_setText->font();
    font.setPixelSize(11);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    m_setText->setFont(font);
    m_setText->setStyleSheet(
        QStringLiteral(
            "QLabel { background: %1; color: %2; border-radius: 6px; padding: 2px 8px; }")
            .arg(widgets::cssColor(look.accent), widgets::cssColor(look.background)));
    m_set = new widgets::LabeledTapSurface(
        tr("Set ") + m_frontWord + tr(" status"), m_setText, [this] { runSet(); }, this);
    m_set->setObjectName(QStringLiteral("frontStatusSet"));
    row->addWidget(m_set);
    // The initial text was set before the signal was connected, so the clear control gets its
    // first visibility from this call.
    refresh();
    m_field->setFocus();
}

// With an initial status "a", a new status "b" replaces the text if the field still reads "a", but
// leaves a typed "ax" alone. In both cases "b" becomes the status later calls compare with. No
// status counts as an empty one.
void FrontStatusField::setInitialStatus(std::optional<std::string> initialStatus) {
    std::string next = initialStatus.value_or(std::string());
    if (next == m_initial) return;
    // Compares with the old initial status, so this has to come before `m_initial` is replaced.
    if (toUtf8(m_field->text()) == m_initial) m_field->setText(toQString(next));
    m_initial = std::move(next);
}

void FrontStatusField::runSet() {
    // Enter in the text field gets here even while the SET control is inactive, so this check is
    // what keeps a second set from starting.
    if (m_saving) return;
    m_saving = true;
    refresh();
    QPointer<FrontStatusField> self(this);
    // Runs after success and failure alike; otherwise a failed write would leave the field in its
    // saving state and block another try.
    auto done = [self] {
        if (!self) return;
        self->m_saving = false;
        self->refresh();
    };
    // The field stays open after a failure so the text is not lost; onDone follows a write.
    auto task = [](QPointer<FrontStatusField> field, state::Container& container, std::string text,
                   std::function<void()> settle) -> QCoro::Task<void> {
        // What the coroutine needs comes in as parameters, which are kept in its frame. Captures
        // would belong to the temporary lambda, which is gone after this statement while the write
        // still runs.
        auto write = writeStatus(field, container, std::move(text));
        const bool written = co_await std::move(write);
        // The saving state ends before `onDone` is called, as the callback may close the field.
        // The pointer is then tested again because the wait may have outlasted the field.
        settle();
        if (written && field && field->m_onDone) field->m_onDone();
    }(self, m_container, toUtf8(m_field->text()), done);
    startDetached(std::move(task), "deck", "set the status");
}

void FrontStatusField::runClear() {
    // Emptying the text also triggers refresh(), which hides the clear control before the write
    // has ended.
    m_field->clear();
    startDetached(
        setThenDone(QPointer<FrontStatusField>(this), m_container, std::string(), m_onDone), "deck",
        "clear the status");
}

// Called for each change of the text and at both ends of a set, so it derives the whole state
// afresh and can be run at any time once the controls exist.
void FrontStatusField::refresh() {
    m_clear->setVisible(!m_field->text().isEmpty());
    m_set->setActive(!m_saving);
    m_set->setAccessibleName((m_saving ? tr("Saving ") : tr("Set ")) + m_frontWord + tr(" status"));
    m_setText->setText(m_saving ? QStringLiteral("…") : tr("SET"));
    m_setText->setEnabled(!m_saving);
    m_setFade->setEnabled(m_saving);
}

}  // namespace tambrel::deck::ui
