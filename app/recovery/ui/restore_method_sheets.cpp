/*
 * Builds two bottom-sheet dialogs and lets a coroutine wait for what the user picks. Both chooser
 * constructors call begin() for the themed, scrolling frame and then append option() buttons to
 * its column; a click stores the button's code in m_answer and accepts the dialog. The email sheet
 * does the same with a checked address and a password. The ask functions create a sheet on the
 * heap, resolve a shared result from its finished signal and let the close delete it, so an answer
 * must be stored before accept() and read inside that signal's handler.
 */
#include "recovery/ui/restore_method_sheets.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/async/shared_result.h"
#include "widgets/bottom_sheet.h"
#include "widgets/cloud_backup_card.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/settings_header.h"

namespace tambrel::recovery::ui {

namespace {

constexpr double kTopRadius = 20;
constexpr int kFieldHeight = 40;

// Word wrap lets a long translation grow downwards instead of forcing the sheet wider.
QLabel* text(const QString& value, widgets::TextColorRole role, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    return label;
}

// The style sheet's fill stands in for the frame's own drawn line. The border colour is read once,
// when the line is built, whereas paintEvent asks for the current look at each paint.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(widgets::toQColor(widgets::currentThemeLook().border).name()));
    return line;
}

// Wipes the typed text of a field, as far as Qt lets us reach it.
void wipe(QLineEdit* field) {
    if (field == nullptr) return;
    QString value = field->text();
    value.fill(QChar(u'\0'));
    field->clear();
}

}  // namespace

// ---- The chooser -------------------------------------------------------------------------------

QWidget* RestoreChooserSheet::begin(const QString& title, const QString& intro) {
    setObjectName(QStringLiteral("restoreChooserSheet"));
    // The window is see-through because paintEvent draws the rounded sheet itself. The scroll
    // area, its viewport and the body must stay unfilled too, or their square backgrounds would
    // cover that shape.
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 12, 0, 12);
    auto* scroller = new QScrollArea(this);
    // The body follows the viewport's width, so labels wrap, and it scrolls once its options need
    // more height than the sheet has.
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setAttribute(Qt::WA_TranslucentBackground);
    scroller->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroller);
    // Both constructors cast the body's layout back to QVBoxLayout without a null check, so this
    // type must not change alone.
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 4, 20, 4);
    column->setSpacing(6);
    scroller->setWidget(body);
    // Has to come after setWidget(), which turns the widget's automatic background fill on.
    body->setAutoFillBackground(false);
    outer->addWidget(scroller);
    auto* heading = text(title, widgets::TextColorRole::Primary, body);
    heading->setObjectName(QStringLiteral("restoreChooserTitle"));
    widgets::setTextStyle(heading, shell::TextRole::TitleMedium);
    heading->setAccessibleDescription(tr("heading"));
    column->addWidget(heading);
    if (!intro.isEmpty()) column->addWidget(text(intro, widgets::TextColorRole::Secondary, body));
    return body;
}

// Adds the phrase and password options only, with the same object names and codes as the full
// chooser, so code that reads the answer needs no special case for a copy.
RestoreChooserSheet::RestoreChooserSheet(const QString& peerName, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    QWidget* body = begin(
        tr("Copy from %1").arg(peerName),
        tr("Tell Tambrel which system to copy. Its recovery phrase with the kit file works with "
           "no internet at all; without the kit, or with an email and password, Tambrel Online "
           "must be reachable."));
    auto* column = qobject_cast<QVBoxLayout*>(body->layout());
    column->addWidget(option(QStringLiteral("restorePhrase"), tr("Recovery phrase"),
                             static_cast<int>(widgets::IconKind::Book), kRestoreCodePhrase));
    column->addWidget(option(QStringLiteral("restorePassword"), tr("Email + password"),
                             static_cast<int>(widgets::IconKind::At), kRestoreCodePassword));
    column->addWidget(divider(body));
    column->addSpacing(8);
    // Fewer ways than the sheet's height holds: they stay together at the top.
    column->addStretch(1);
}

// Sections are appended from top to bottom, so the order of these blocks is the order on screen.
// With systemActive and offerSetUp both false and passkeys usable, the user sees the card, the
// "RESTORE AN EXISTING SYSTEM" header and three options: passkey, email and password, phrase.
RestoreChooserSheet::RestoreChooserSheet(bool systemActive, PasskeySupport passkeys,
                                         QWidget* parent, bool offerSetUp)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    QWidget* body = begin(tr("Tambrel Online"), {});
    auto* column = qobject_cast<QVBoxLayout*>(body->layout());
    // What the service promises, in the small form of the card the account screens show.
    column->addWidget(widgets::newCloudBackupCard(true, body));
    if (offerSetUp) {
        column->addWidget(option(QStringLiteral("restoreSetUp"), tr("Set up Tambrel Online"),
                                 static_cast<int>(widgets::IconKind::CloudUpload),
                                 kRestoreCodeSetup));
        column->addWidget(divider(body));
    }
    if (systemActive) {
        column->addWidget(new widgets::SettingsHeader(tr("THIS SYSTEM"), body));
        column->addWidget(option(QStringLiteral("restoreBackUp"), tr("Back up this system"),
                                 static_cast<int>(widgets::IconKind::Save), kRestoreCodeBackup));
        column->addWidget(divider(body));
    }
    column->addWidget(new widgets::SettingsHeader(
        systemActive ? tr("RESTORE A DIFFERENT SYSTEM") : tr("RESTORE AN EXISTING SYSTEM"), body));
    if (offersPasskey(passkeys)) {
        column->addWidget(option(QStringLiteral("restorePasskey"), tr("Passkey"),
                                 static_cast<int>(widgets::IconKind::Fingerprint),
                                 kRestoreCodePasskey));
    } else {
        // The notice separates two cases: passkeys exist here but cannot protect a system
        // (`offered` is true), or the device offers none at all.
        auto* notice =
            text(passkeys.offered ? tr("This device's passkeys can't protect a system, so they "
                                       "can't be used here.")
                                  : tr("Passkeys can't be used on this device."),
                 widgets::TextColorRole::Tertiary, body);
        notice->setObjectName(QStringLiteral("passkeyUnavailable"));
        column->addWidget(notice);
    }
    column->addWidget(option(QStringLiteral("restorePassword"), tr("Email + password"),
                             static_cast<int>(widgets::IconKind::At), kRestoreCodePassword));
    column->addWidget(option(QStringLiteral("restorePhrase"), tr("Recovery phrase"),
                             static_cast<int>(widgets::IconKind::Book), kRestoreCodePhrase));
    column->addWidget(divider(body));
    column->addSpacing(8);
}

// The icon kind travels as an int, so the header needs no icon type; it is cast back here. The
// button starts as a child of the sheet and moves to the body when the caller adds it to the
// column.
QPushButton* RestoreChooserSheet::option(const QString& objectName, const QString& label, int icon,
                                         std::string_view code) {
    auto* button = new QPushButton(label, this);
    button->setObjectName(objectName);
    button->setIcon(widgets::icon(static_cast<widgets::IconKind>(icon),
                                  widgets::toQColor(widgets::currentThemeLook().accent), 20));
    widgets::setButtonRole(button, widgets::ButtonRole::Text);
    button->setStyleSheet(QStringLiteral("text-align: left;"));
    // The code is copied into a std::string that the connection owns, so the click does not depend
    // on the caller's view. m_answer is set first because accept() emits finished, whose handler
    // reads it. A dismissed sheet never runs this and keeps an empty answer.
    connect(button, &QPushButton::clicked, this, [this, answer = std::string(code)] {
        m_answer = answer;
        accept();
    });
    return button;
}

void RestoreChooserSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

// Placement follows the base class's handling and runs again at each show.
void RestoreChooserSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this, 360);
}

// ---- Email and password ------------------------------------------------------------------------

EmailPasswordSheet::EmailPasswordSheet(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QStringLiteral("emailPasswordSheet"));
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(10);
    auto* title = text(tr("Restore with email + password"), widgets::TextColorRole::Primary, this);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    title->setAccessibleDescription(tr("heading"));
    column->addWidget(title);
    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("restoreEmail"));
    m_email->setPlaceholderText(tr("Email"));
    m_email->setAccessibleName(tr("Email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    // As tall as the other forms' fields: a line of text with room around it to aim at.
    m_email->setMinimumHeight(kFieldHeight);
    column->addWidget(m_email);
    m_password = new QLineEdit(this);
    // The chooser's password button carries this object name too, so a lookup by name must start
    // from the right sheet.
    m_password->setObjectName(QStringLiteral("restorePassword"));
    m_password->setPlaceholderText(tr("Password"));
    m_password->setAccessibleName(tr("Password"));
    m_password->setEchoMode(QLineEdit::Password);
    // The echo mode hides only what is drawn; the hints ask an on-screen keyboard not to store or
    // predict the text.
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                    Qt::ImhNoPredictiveText);
    m_password->setMinimumHeight(kFieldHeight);
    column->addWidget(m_password);
    m_signIn = new QPushButton(tr("SIGN IN"), this);
    m_signIn->setObjectName(QStringLiteral("restoreSignIn"));
    widgets::setButtonRole(m_signIn, widgets::ButtonRole::Filled);
    connect(m_signIn, &QPushButton::clicked, this, [this] { signIn(); });
    // Return in the password field takes the same path as the button, so both meet the checks in
    // signIn().
    connect(m_password, &QLineEdit::returnPressed, this, [this] { signIn(); });
    column->addWidget(m_signIn);
    column->addStretch(1);
}

// The child fields still exist while this body runs. An answer is left here only if nobody took
// it; assigning as many zero characters as it has reuses the string's buffer.
EmailPasswordSheet::~EmailPasswordSheet() {
    wipe(m_password);
    if (m_answer) m_answer->password.assign(m_answer->password.size(), '\0');
}

void EmailPasswordSheet::signIn() {
    const QString email = m_email->text().trimmed();
    if (email.isEmpty() || !email.contains(u'@') || m_password->text().isEmpty()) return;
    m_answer = EmailAndPassword{email.toStdString(), m_password->text().toStdString()};
    // The field is cleared only after its text has been copied into the answer. A second trigger
    // then finds it empty and returns above, so the sheet is not accepted twice.
    wipe(m_password);
    accept();
}

std::optional<EmailAndPassword> EmailPasswordSheet::takeAnswer() {
    std::optional<EmailAndPassword> out = std::move(m_answer);
    // A moved-from optional still holds a value, so without the reset a second call would return a
    // hollow answer instead of none.
    m_answer.reset();
    return out;
}

void EmailPasswordSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

void EmailPasswordSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this, 240);
}

// ---- Waiting for them
// ----------------------------------------------------------------------------

QCoro::Task<std::optional<std::string>> askRestoreWay(QWidget* over, bool systemActive,
                                                      PasskeySupport passkeys, bool offerSetUp) {
    // A null `over` gives a sheet without a parent; otherwise the whole window that contains
    // `over` becomes the parent.
    auto* sheet = new RestoreChooserSheet(systemActive, passkeys,
                                          over != nullptr ? over->window() : nullptr, offerSetUp);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    auto result = std::make_shared<SharedResult<std::optional<std::string>>>();
    // finished comes for an accepted and for a dismissed sheet alike, so the waiter is resolved
    // either way, with none after a dismissal. The result is shared because the handler goes with
    // the sheet while the coroutine still needs it.
    QObject::connect(sheet, &QDialog::finished, sheet,
                     [sheet, result](int) { result->resolve(sheet->answer()); });
    // open() returns at once, unlike exec() with its nested event loop; the coroutine waits at the
    // co_await below.
    sheet->open();
    co_return co_await *result;
}

QCoro::Task<std::optional<std::string>> askLanCopyWay(QWidget* over, QString peerName) {
    auto* sheet = new RestoreChooserSheet(peerName, over != nullptr ? over->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    auto result = std::make_shared<SharedResult<std::optional<std::string>>>();
    // Same contract as in askRestoreWay: the answer is read while the sheet still exists, before
    // the delete on close.
    QObject::connect(sheet, &QDialog::finished, sheet,
                     [sheet, result](int) { result->resolve(sheet->answer()); });
    sheet->open();
    co_return co_await *result;
}

QCoro::Task<std::optional<EmailAndPassword>> askEmailAndPassword(QWidget* over) {
    auto* sheet = new EmailPasswordSheet(over != nullptr ? over->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    auto result = std::make_shared<SharedResult<std::optional<EmailAndPassword>>>();
    // Takes the answer rather than reading it, so the sheet's destructor finds no password left to
    // overwrite.
    QObject::connect(sheet, &QDialog::finished, sheet,
                     [sheet, result](int) { result->resolve(sheet->takeAnswer()); });
    sheet->open();
    std::optional<EmailAndPassword> answer = co_await *result;
    co_return answer;
}

}  // namespace tambrel::recovery::ui
