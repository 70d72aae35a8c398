/*
 * Builds the share dialog once and then moves it between phases by showing, hiding and enabling
 * parts of it. The primary button starts startCreate(), which freezes the options into a request
 * and hands it to the coroutine runCreate(); that awaits the caller's create action and ends in
 * Created with the link or in Failed with a sentence from failureText(). setPhase() is the one
 * place that maps a phase to widgets, and it also wipes the link whenever the phase is not
 * Created. A result is applied only if the dialog still exists and still waits for that same
 * attempt.
 */
#include "sharing/ui/share_dialog.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "online/gate_client.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::sharing::ui {

namespace {

constexpr int kDialogWidth = 440;
constexpr int kDialogMinHeight = 420;
// The first factor is 64 bits wide because the product, 3,600,000,000, does not fit in a 32-bit
// int.
constexpr int64_t kHourMicros = int64_t{3600} * 1'000'000;

QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// Creates the widgets for every phase up front; the closing setPhase() call decides which are
// seen. It has to stay last, as it touches the options, link, error and button widgets.
ShareDialog::ShareDialog(ShareSubject subject, CreateAction create, QWidget* parent)
    : QDialog(parent), m_subject(std::move(subject)), m_create(std::move(create)) {
    setObjectName(QStringLiteral("shareDialog"));
    // Closing destroys the dialog, so it must live on the heap, and a coroutine may not touch it
    // after a wait without checking.
    setAttribute(Qt::WA_DeleteOnClose);
    const QString name = toQString(m_subject.name);
    setWindowTitle(tr("Share ") + name);
    setFixedWidth(kDialogWidth);
    setMinimumHeight(kDialogMinHeight);

    auto* outer = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Share ") + name, this);
    title->setObjectName(QStringLiteral("shareDialogTitle"));
    title->setWordWrap(true);
    widgets::setTextStyle(title, shell::TextRole::TitleLarge);
    outer->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(wrapped(tr("Anyone with the complete link can read this snapshot until it "
                                 "expires or you revoke it. Later edits are not included."),
                              body));
    column->addSpacing(16);
    auto* subjectName = wrapped(name, body);
    subjectName->setObjectName(QStringLiteral("shareSubjectName"));
    widgets::setTextStyle(subjectName, shell::TextRole::TitleMedium);
    column->addWidget(subjectName);
    // Missing and empty pronouns are treated alike, so no blank line appears.
    if (m_subject.pronouns && !m_subject.pronouns->empty()) {
        auto* pronouns = wrapped(toQString(*m_subject.pronouns), body);
        widgets::setTextRole(pronouns, widgets::TextColorRole::Secondary);
        column->addWidget(pronouns);
    }

    // The options share one parent widget, which lets setPhase() hide them in a single call once a
    // link exists.
    m_options = new QWidget(body);
    auto* options = new QVBoxLayout(m_options);
    options->setContentsMargins(0, 8, 0, 0);
    m_pictures = new QCheckBox(tr("Include profile art and banner"), m_options);
    m_pictures->setObjectName(QStringLiteral("shareIncludePictures"));
    m_pictures->setChecked(true);
    options->addWidget(m_pictures);
    // Without a description, both the box and its text stay null; setPhase() and startCreate()
    // test the box for that.
    if (m_subject.description && !m_subject.description->empty()) {
        m_description = new QCheckBox(tr("Include description"), m_options);
        m_description->setObjectName(QStringLiteral("shareIncludeDescription"));
        options->addWidget(m_description);
        m_descriptionText = wrapped(toQString(*m_subject.description), m_options);
        m_descriptionText->setObjectName(QStringLiteral("shareDescriptionText"));
        widgets::setTextRole(m_descriptionText, widgets::TextColorRole::Secondary);
        // Hidden to match the box, which starts unchecked. Ticking it reveals the text, so a
        // person sees what would be shared before creating the link.
        m_descriptionText->setVisible(false);
        options->addWidget(m_descriptionText);
        connect(m_description, &QCheckBox::toggled, m_descriptionText, &QWidget::setVisible);
    }
    auto* expiryRow = new QHBoxLayout();
    auto* expiryLabel = new QLabel(tr("Expires after"), m_options);
    expiryRow->addWidget(expiryLabel);
    m_expiry = new QComboBox(m_options);
    m_expiry->setObjectName(QStringLiteral("shareExpiry"));
    // Each entry carries its lifetime in microseconds as item data, and lifetimeMicros() reads
    // that back, so labels can be translated freely. One day, for example, is 24 * 3,600,000,000 =
    // 86,400,000,000.
    m_expiry->addItem(tr("1 hour"), QVariant::fromValue<qlonglong>(kHourMicros));
    m_expiry->addItem(tr("1 day"), QVariant::fromValue<qlonglong>(24 * kHourMicros));
    m_expiry->addItem(tr("7 days"), QVariant::fromValue<qlonglong>(7 * 24 * kHourMicros));
    // Index 1 is "1 day"; inserting an entry above it would silently change the default.
    m_expiry->setCurrentIndex(1);
    expiryLabel->setBuddy(m_expiry);
    expiryRow->addWidget(m_expiry, 1);
    options->addLayout(expiryRow);
    column->addWidget(m_options);

    m_created = new QWidget(body);
    auto* created = new QVBoxLayout(m_created);
    created->setContentsMargins(0, 16, 0, 0);
    created->setSpacing(0);
    // A link has no places to break at: it wraps anywhere, and stays selectable for copying.
    m_link = new QPlainTextEdit(m_created);
    m_link->setObjectName(QStringLiteral("shareLinkText"));
    m_link->setReadOnly(true);
    m_link->setWordWrapMode(QTextOption::WrapAnywhere);
    m_link->setAccessibleName(tr("Public link"));
    // Room for five lines plus 12 pixels: a line spacing of 16 gives 92. Longer links scroll
    // inside the field.
    m_link->setFixedHeight(m_link->fontMetrics().lineSpacing() * 5 + 12);
    created->addWidget(m_link);
    created->addSpacing(8);
    auto* revokeHint = wrapped(tr("Revoke from Settings → Public links. Copies already saved by "
                                  "recipients cannot be recalled."),
                               m_created);
    widgets::setTextRole(revokeHint, widgets::TextColorRole::Secondary);
    created->addWidget(revokeHint);
    column->addWidget(m_created);

    m_error = wrapped(QString(), body);
    m_error->setObjectName(QStringLiteral("shareError"));
    widgets::setTextRole(m_error, widgets::TextColorRole::Danger);
    column->addWidget(m_error);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    m_close = new QPushButton(tr("Close"), this);
    m_close->setObjectName(QStringLiteral("shareClose"));
    widgets::setButtonRole(m_close, widgets::ButtonRole::Text);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    actions->addWidget(m_close);
    m_primary = new QPushButton(this);
    m_primary->setObjectName(QStringLiteral("sharePrimary"));
    // One button has two roles. In Created it returns to the options, which discards the shown
    // link without revoking it; in Idle and Failed it starts an attempt, and in Creating it is
    // disabled.
    connect(m_primary, &QPushButton::clicked, this, [this] {
        if (m_phase == ShareDialogPhase::Created) {
            setPhase(ShareDialogPhase::Idle);
        } else {
            startCreate();
        }
    });
    actions->addWidget(m_primary);
    m_copy = new QPushButton(tr("Copy link"), this);
    m_copy->setObjectName(QStringLiteral("shareCopy"));
    m_copy->setIcon(widgets::icon(widgets::IconKind::Copy, QColor(Qt::white), 18));
    widgets::setButtonRole(m_copy, widgets::ButtonRole::Filled);
    connect(m_copy, &QPushButton::clicked, this, &ShareDialog::copyLink);
    actions->addWidget(m_copy);
    outer->addLayout(actions);
    setPhase(ShareDialogPhase::Idle);
}

int64_t ShareDialog::lifetimeMicros() const { return m_expiry->currentData().toLongLong(); }

// Sets everything that depends on the phase, so it can be called from any phase. It does not fill
// in the error text or the link; runCreate() does that.
void ShareDialog::setPhase(ShareDialogPhase phase) {
    m_phase = phase;
    const bool created = phase == ShareDialogPhase::Created;
    const bool creating = phase == ShareDialogPhase::Creating;
    m_options->setVisible(!created);
    m_created->setVisible(created);
    m_error->setVisible(phase == ShareDialogPhase::Failed);
    // The casts give the list one common element type. The description box may be null and is
    // skipped then.
    for (QWidget* control : {static_cast<QWidget*>(m_pictures), static_cast<QWidget*>(m_expiry),
                             static_cast<QWidget*>(m_description)}) {
        if (control != nullptr) control->setEnabled(!creating);
    }
    // The Close button is locked while a link is being made, so that its result is not lost by a
    // click.
    m_close->setEnabled(!creating);
    m_copy->setVisible(created);
    // Leaving Created drops both copies of the link, the stored value and the visible text, so an
    // old link cannot be copied during a later attempt.
    if (!created) {
        m_linkValue.clear();
        m_link->clear();
    }
    if (created) {
        m_primary->setText(tr("Create another link"));
        widgets::setButtonRole(m_primary, widgets::ButtonRole::Text);
        m_primary->setEnabled(true);
    } else {
        m_primary->setText(creating ? tr("Creating…") : tr("Create public link"));
        widgets::setButtonRole(m_primary, widgets::ButtonRole::Filled);
        m_primary->setEnabled(!creating);
    }
}

// Chooses the sentence by exception type, which can be learned only by throwing the exception
// again. The pointer must not be null; both runCreate() and the links page's runRevoke() check
// that first. The links page puts its own prefix before this text, so a change of wording shows
// there too.
QString ShareDialog::failureText(const std::exception_ptr& failure) {
    // What reached the service (its status, its body, the address) is in the log; the dialog
    // says what happened in words.
    try {
        // Handlers are tried from top to bottom, so the general Error one has to stay below the
        // specific ones; placed higher, it would catch any of them that derive from it.
        std::rethrow_exception(failure);
    } catch (const online::OnlineServiceUnavailable&) {
        return tr(
            "Couldn't create the link: Tambrel Online isn't answering right now. Nothing "
            "was shared; try again later.");
    } catch (const online::OnlineServiceError&) {
        return tr(
            "Couldn't create the link: Tambrel Online turned the request down. Nothing was "
            "shared; try again later.");
    } catch (const TimeoutError&) {
        return tr(
            "Couldn't create the link: Tambrel Online took too long to answer. Nothing was "
            "shared; try again later.");
    } catch (const SocketError&) {
        return tr(
            "Couldn't create the link: Tambrel Online can't be reached from this device. "
            "Nothing was shared; check the connection and try again.");
    } catch (const HttpProtocolError&) {
        return tr(
            "Couldn't create the link: the connection to Tambrel Online broke off. Nothing "
            "was shared; try again.");
    } catch (const IoError&) {
        return tr(
            "Couldn't create the link: the connection to Tambrel Online broke off. Nothing "
            "was shared; try again.");
    } catch (const Error& error) {
        // The sharing steps' own refusals are sentences for a person ("Connect this system to
        // Tambrel Online first.").
        return error.reason();
    } catch (...) {
    }
    // Reached by exceptions of no type named above. Their own text is not shown, as it may not be
    // meant for a person.
    return tr("Something went wrong while creating the link. Nothing was shared; try again.");
}

// The options are read before the phase changes and travel by value, so the request stays as it
// was when the button was pressed.
void ShareDialog::startCreate() {
    ShareRequest request;
    request.subject = m_subject;
    request.lifetimeMicros = lifetimeMicros();
    request.includeDescription = m_description != nullptr && m_description->isChecked();
    request.includePictures = m_pictures->isChecked();
    setPhase(ShareDialogPhase::Creating);
    // Phase and number must be in place before runCreate() is called: the coroutine starts at
    // once, and an action that finishes without waiting reaches the check on both before this call
    // returns.
    const uint64_t attempt = ++m_attempt;
    startDetached(runCreate(attempt, std::move(request)), "sharing", "creating a public link");
}

QCoro::Task<void> ShareDialog::runCreate(uint64_t attempt, ShareRequest request) {
    QPointer<ShareDialog> self(this);
    // The action is copied into the coroutine because the dialog may be destroyed during the wait.
    // If the action is a lambda coroutine, its captures live in the function object, which
    // therefore has to last until the task ends.
    CreateAction create = m_create;
    std::string link;
    std::exception_ptr failure;
    try {
        auto creating = create(std::move(request));
        link = co_await std::move(creating);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) log("ShareDialog", "create failed: " + errorMessage(failure));
    // The tests run in this order because the phase and attempt can be read only while the dialog
    // exists. On a mismatch the link is dropped here and shown nowhere.
    if (!self || self->m_phase != ShareDialogPhase::Creating || self->m_attempt != attempt) {
        co_return;
    }
    if (failure) {
        // The text is set first, so the label never appears with the sentence of an earlier
        // failure.
        self->m_error->setText(failureText(failure));
        self->setPhase(ShareDialogPhase::Failed);
        co_return;
    }
    // The phase comes first so that the Copy button is visible when it receives the focus below.
    // Entering Created does not clear the link fields, which are filled next.
    self->setPhase(ShareDialogPhase::Created);
    self->m_linkValue = std::move(link);
    self->m_link->setPlainText(toQString(self->m_linkValue));
    self->m_copy->setFocus();
}

void ShareDialog::copyLink() {
    // Keeps the clipboard as it is when there is no link, as in any phase but Created.
    if (m_linkValue.empty()) return;
    QGuiApplication::clipboard()->setText(toQString(m_linkValue));
    // The notice is skipped for a hidden dialog; the copy itself has been made by then.
    if (isVisible()) widgets::showAppSnackBar(this, tr("Public link copied"));
}

}  // namespace tambrel::sharing::ui
