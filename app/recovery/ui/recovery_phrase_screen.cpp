/*
 * Shows a new recovery phrase, then offers its recovery kit as a file or a QR code, and supplies
 * the file actions and layout helpers that such screens share. The phrase page leads to a kit
 * step, built on first use, whose ended() signal marks the phrase confirmed and accepts the
 * dialog. RecoveryKitPanel does the saving and showing, and emits kitKept, which the step uses to
 * decide whether the user may finish. RecoveryKitDialog offers the same panel by itself, with no
 * such condition. File actions are looked up when needed: the caller's own first, then the
 * container's, or the built-in dialogs if there is no container.
 */
#include "recovery/ui/recovery_phrase_screen.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/errors.h"
#include "core/secret_buffer.h"
#include "core/ui/container_lookup.h"
#include "keys/recovery_kit.h"
#include "recovery/ui/recovery_status.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/qr_code.h"
#include "widgets/save_file_dialog.h"
#include "widgets/sigil_painter.h"
#include "widgets/small_pieces.h"

namespace tambrel::recovery::ui {

namespace {

// The widest a centred column may grow; in a narrower window it shrinks with the window.
constexpr int kColumnWidth = 480;
constexpr int kKeyArtSide = 96;
constexpr int kQrSide = 180;

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Primary);
    widgets::setTextStyle(label, shell::TextRole::TitleMedium, -1, QFont::DemiBold);
    return label;
}

// Wrapping lets a long text or translation grow downwards instead of forcing the window wider.
QLabel* paragraph(const QString& text, QWidget* parent, bool centred = true) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (centred) label->setAlignment(Qt::AlignHCenter);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(label, shell::TextRole::BodyMedium);
    return label;
}

// A free function has no tr() of its own, so it borrows the one of RecoveryPhraseScreen and its
// texts are translated in that class's context.
QToolButton* newCloseButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("phraseScreenClose"));
    button->setIcon(widgets::icon(widgets::IconKind::Close,
                                  widgets::toQColor(widgets::currentThemeLook().textPrimary), 22));
    button->setToolTip(RecoveryPhraseScreen::tr("Cancel"));
    button->setAccessibleName(RecoveryPhraseScreen::tr("Cancel"));
    widgets::setButtonRole(button, widgets::ButtonRole::Icon);
    return button;
}

// Has three outcomes that the caller tells apart: a path when the file was written, none when the
// user cancelled, and a FileSystemError when writing failed.
std::optional<QString> saveWithDialog(QWidget* context, const QByteArray& contents) {
    // In the person's Documents, as every other file dialog: never the program's working folder.
    QString path = QFileDialog::getSaveFileName(
        context, RecoveryKitPanel::tr("Save recovery kit"),
        QDir(widgets::documentsFolder())
            .filePath(QString::fromLatin1(
                keys::recovery_kit_format::kDefaultFileName.data(),
                static_cast<qsizetype>(keys::recovery_kit_format::kDefaultFileName.size()))),
        RecoveryKitPanel::tr("Text files (*.txt)"));
    if (path.isEmpty()) return std::nullopt;
    // A name typed without a suffix gets one, so "mykit" becomes "mykit.txt", while "mykit.bak"
    // stays as typed.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".txt");
    // QSaveFile writes to a temporary file and puts it in place only on commit(), so a failed save
    // leaves an earlier kit of the same name as it was.
    QSaveFile file(path);
    // The steps run in this order and stop at the first failure. A short write counts as one,
    // since a cut-off kit could not be read back. Throwing destroys the uncommitted file, which
    // discards the temporary one.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() ||
        !file.commit()) {
        throw FileSystemError(file.errorString(), path);
    }
    return path;
}

// No name filter is set, so a kit saved under another suffix can be chosen too. Whether the file
// is a kit is found out later, from its contents.
std::optional<QString> pickWithDialog(QWidget* context) {
    const QString path =
        QFileDialog::getOpenFileName(context, QString(), widgets::documentsFolder());
    if (path.isEmpty()) return std::nullopt;
    return path;
}

QByteArray readWhole(const QString& path) {
    QFile file(path);
    // Failures leave as exceptions, so an empty result means that the file was read and is empty.
    if (!file.open(QIODevice::ReadOnly)) throw FileSystemError(file.errorString(), path);
    QByteArray bytes = file.readAll();
    // A read that broke off is a failed read: handed on, its first part would be refused as a
    // damaged kit, which sends the person looking for another copy of a good file.
    if (file.error() != QFileDevice::NoError) throw FileSystemError(file.errorString(), path);
    return bytes;
}

QPushButton* filledButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    widgets::setButtonRole(button, widgets::ButtonRole::Filled);
    button->setMinimumHeight(44);
    return button;
}

}  // namespace

// The list is positional: save, pick, read.
KitFileActions KitFileActions::defaults() { return {&saveWithDialog, &pickWithDialog, &readWhole}; }

// Each missing action is filled in on its own. A caller that gives only pickFile keeps it and gets
// saveKit and readFile from the fallback. With all three given, the container is not looked up at
// all.
KitFileActions completeKitFileActions(KitFileActions files, const QWidget* context) {
    if (files.saveKit && files.pickFile && files.readFile) return files;
    // Read when an action is needed rather than when the screen is built: a screen opened over
    // the window finds the container through the window it sits in.
    state::Container* container = tambrel::ui::containerOf(context);
    // Without a container above the context, the built-in file dialogs serve.
    const KitFileActions fallback =
        container != nullptr ? container->read(kitFileActionsProvider) : KitFileActions::defaults();
    if (!files.saveKit) files.saveKit = fallback.saveKit;
    if (!files.pickFile) files.pickFile = fallback.pickFile;
    if (!files.readFile) files.readFile = fallback.readFile;
    return files;
}

// Centres `content` and limits its width. The stretches of 1, 100 and 1 give it nearly all the
// room until it reaches the limit, after which the rest is split between the sides. In a holder
// 800 wide, the margins leave 768, the content takes 480 and each side gets 144. The layout makes
// the holder the parent of `content`, so callers may create it without one; `parent` may be null
// when the holder is handed straight to a scroll area, which takes ownership.
QWidget* centredColumn(QWidget* content, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(16, 0, 16, 0);
    row->addStretch(1);
    content->setMaximumWidth(kColumnWidth);
    row->addWidget(content, 100);
    row->addStretch(1);
    return holder;
}

// ---- FullWindowDialog ---------------------------------------------------------------------------

FullWindowDialog::FullWindowDialog(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    // A window of its own: it takes the look itself, as the other sheets do.
    widgets::applyThemeData(*this, widgets::currentThemeData());
    setModal(true);
}

// The base handler runs first because QDialog places the dialog itself when it is shown; the
// geometry set afterwards is the one that counts.
void FullWindowDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The caller may sit in a sheet or dialog of its own, far smaller than the main window: cover
    // the outermost window, the one a person sees as the program.
    QWidget* top = parentWidget() ? parentWidget()->window() : nullptr;
    while (top && top->parentWidget()) top = top->parentWidget()->window();
    // Takes the window's inner area in screen coordinates, without its frame. This happens on show
    // only, so a later resize of the window below is not followed here. Without a parent the
    // dialog keeps its own size.
    if (top) setGeometry(QRect(top->mapToGlobal(QPoint(0, 0)), top->size()));
}

// The colour is read at each paint, so a changed theme shows with the next repaint.
void FullWindowDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), widgets::toQColor(widgets::currentThemeLook().background));
}

// ---- RecoveryKitPanel ---------------------------------------------------------------------------

RecoveryKitPanel::RecoveryKitPanel(base::Bytes kit, KitFileActions files, QWidget* parent,
                                   bool required)
    : QWidget(parent), m_kit(std::move(kit)), m_files(std::move(files)) {
    setObjectName(QStringLiteral("recoveryKitPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // `required` changes only the wording here. The panel does not hold anyone back; that is done
    // by RecoveryKitStep.
    m_intro = paragraph(
        required
            ? tr("Required for now: this phrase is saved on this device only, so your 12 words "
                 "bring this system back only together with its recovery kit, a scrambled file "
                 "that only the words can open. Words plus the kit work with no internet at all. "
                 "Once the phrase is uploaded, the words alone work too. The kit is useless to "
                 "anyone without the words.")
            : tr("Optional: a recovery kit is a scrambled file that only your 12 words can open. "
                 "Your words alone can recover this system through Tambrel's servers; words plus "
                 "the kit work with no internet at all. The kit is useless to anyone without the "
                 "words."),
        this);
    m_intro->setObjectName(QStringLiteral("kitIntro"));
    column->addWidget(m_intro);
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    auto* buttons = new QHBoxLayout();
    m_save = new QPushButton(widgets::icon(widgets::IconKind::Save, accent, 18),
                             tr("SAVE KIT FILE"), this);
    m_save->setObjectName(QStringLiteral("saveKitFile"));
    widgets::setButtonRole(m_save, widgets::ButtonRole::Outlined);
    m_qrButton =
        new QPushButton(widgets::icon(widgets::IconKind::QrCode, accent, 18), tr("SHOW QR"), this);
    m_qrButton->setObjectName(QStringLiteral("showKitQr"));
    widgets::setButtonRole(m_qrButton, widgets::ButtonRole::Outlined);
    buttons->addWidget(m_save, 1);
    buttons->addWidget(m_qrButton, 1);
    column->addLayout(buttons);
    m_qr = new widgets::QrCodeView(this);
    m_qr->setObjectName(QStringLiteral("kitQrCode"));
    m_qr->setSide(kQrSide);
    // The QR code carries the kit's raw bytes, while the saved file carries the armored text made
    // in saveKitFile. It is filled once here, as the kit does not change while the panel lives,
    // and toggleQr then only shows or hides it.
    m_qr->setBytes(QByteArray(reinterpret_cast<const char*>(m_kit.data()),
                              static_cast<qsizetype>(m_kit.size())),
                   widgets::QrErrorCorrection::M);
    m_qr->hide();
    column->addWidget(m_qr, 0, Qt::AlignHCenter);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("kitStatus"));
    m_status->setAlignment(Qt::AlignHCenter);
    m_status->setWordWrap(true);
    widgets::setTextRole(m_status, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(m_status, shell::TextRole::BodySmall);
    m_status->hide();
    column->addWidget(m_status);
    connect(m_save, &QPushButton::clicked, this, [this] { saveKitFile(); });
    connect(m_qrButton, &QPushButton::clicked, this, [this] { toggleQr(); });
}

// The save dialog runs an event loop, so this can be called again while it is open. m_saving stops
// the second call, also one made directly and not through the disabled button.
void RecoveryKitPanel::saveKitFile() {
    if (m_saving) return;
    m_saving = true;
    m_save->setEnabled(false);
    m_qrButton->setEnabled(false);
    // An old "saved" or error line goes before the new try, so after a cancelled dialog no
    // outdated status remains.
    m_status->hide();
    const std::string armored = keys::armorRecoveryKit(m_kit);
    const QByteArray contents = QByteArray::fromStdString(armored);
    // The panel can be deleted while the dialog is open. Both the normal and the failing path
    // therefore test this pointer before they touch a member.
    QPointer<RecoveryKitPanel> self(this);
    try {
        const std::optional<QString> path =
            completeKitFileActions(m_files, this).saveKit(this, contents);
        if (!self) return;
        // No path means the user cancelled: no status is shown and kitKept is not emitted, so a
        // required kit still counts as not kept.
        if (path) {
            m_status->setText(tr("Kit saved."));
            m_status->show();
            emit kitKept();
        }
    } catch (...) {
        if (!self) return;
        m_status->setText(tr("Could not save kit: ") +
                          QString::fromStdString(failureText(std::current_exception())));
        m_status->show();
    }
    // Saved, cancelled and failed all come through here, which lets the user try again. The early
    // returns skip it because the panel no longer exists then.
    m_saving = false;
    m_save->setEnabled(true);
    m_qrButton->setEnabled(true);
}

// Showing the code counts as keeping the kit, just as saving the file does; hiding it again does
// not take that back.
void RecoveryKitPanel::toggleQr() {
    // isVisibleTo asks whether the code would show if the panel did, so the answer stays right
    // even while the panel itself is out of sight.
    const bool show = !m_qr->isVisibleTo(this);
    m_qr->setVisible(show);
    m_qrButton->setText(show ? tr("HIDE QR") : tr("SHOW QR"));
    if (show) emit kitKept();
}

// ---- RecoveryKitStep ----------------------------------------------------------------------------

RecoveryKitStep::RecoveryKitStep(base::Bytes kit, KitFileActions files, QWidget* parent,
                                 bool required)
    : QWidget(parent), m_required(required) {
    setObjectName(QStringLiteral("recoveryKitStep"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 16);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 8, 8, 0);
    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("kitStepBack"));
    m_back->setIcon(widgets::icon(widgets::IconKind::Back,
                                  widgets::toQColor(widgets::currentThemeLook().textPrimary), 22));
    m_back->setToolTip(tr("Back"));
    m_back->setAccessibleName(tr("Back"));
    widgets::setButtonRole(m_back, widgets::ButtonRole::Icon);
    bar->addWidget(m_back);
    bar->addStretch(1);
    outer->addLayout(bar);

    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setSpacing(16);
    column->addWidget(heading(tr("Recovery kit"), content));
    // The panel gets `required` for its text; the step keeps its own copy in m_required to enforce
    // it.
    m_panel = new RecoveryKitPanel(std::move(kit), std::move(files), content, required);
    column->addWidget(m_panel);
    column->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The scroll area takes ownership of the holder, hence the null parent.
    scroll->setWidget(centredColumn(content, nullptr));
    outer->addWidget(scroll, 1);
    auto* endContent = new QWidget();
    auto* endColumn = new QVBoxLayout(endContent);
    endColumn->setContentsMargins(0, 0, 0, 0);
    m_end = filledButton(required ? tr("DONE") : tr("SKIP"), "kitStepEnd", endContent);
    // Without an upload the kit is the only way back: there is nothing to skip.
    m_end->setVisible(!required);
    endColumn->addWidget(m_end);
    // Placed outside the scroll area, so the end button stays in sight however long the text above
    // is.
    outer->addWidget(centredColumn(endContent, this));

    // With an optional kit this turns SKIP into DONE; with a required one it reveals the DONE
    // button hidden so far. It may run several times, for example for a saved file and then the QR
    // code, with the same result.
    connect(m_panel, &RecoveryKitPanel::kitKept, this, [this] {
        m_kept = true;
        m_end->setText(tr("DONE"));
        m_end->show();
    });
    // Hiding the button is not the only barrier: a required kit that was not kept is refused here
    // as well. m_ended keeps a second click from emitting ended() again.
    connect(m_end, &QPushButton::clicked, this, [this] {
        if (m_ended || (m_required && !m_kept)) return;
        m_ended = true;
        emit ended();
    });
    // Once the step has ended, Back does nothing, so the page does not switch while the dialog is
    // closing.
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (!m_ended) emit backRequested();
    });
}

// ---- RecoveryPhraseScreen -----------------------------------------------------------------------

RecoveryPhraseScreen::RecoveryPhraseScreen(const std::vector<std::string>& words,
                                           const SecretBuffer& code, base::Bytes kit,
                                           KitFileActions files, QWidget* parent, bool uploaded)
    : FullWindowDialog(parent),
      m_kit(std::move(kit)),
      m_files(std::move(files)),
      m_uploaded(uploaded) {
    setObjectName(QStringLiteral("recoveryPhraseScreen"));
    setAccessibleName(tr("Your recovery phrase"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The phrase page is added first and so has index 0, which the way back from the kit step
    // relies on. The kit step joins later, in continueToKit.
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    auto* page = new QWidget();
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(0, 0, 0, 16);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 8, 8, 0);
    m_close = newCloseButton(page);
    bar->addWidget(m_close);
    bar->addStretch(1);
    pageColumn->addLayout(bar);

    auto* top = new QWidget();
    auto* topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(0, 0, 0, 0);
    topColumn->setSpacing(12);
    // The figure keeps only what it draws; the copy of the code is wiped at once.
    QByteArray codeBytes(reinterpret_cast<const char*>(code.data()),
                         static_cast<qsizetype>(code.size()));
    topColumn->addWidget(new widgets::KeyArt(codeBytes, kKeyArtSide, top), 0, Qt::AlignHCenter);
    codeBytes.fill('\0');
    topColumn->addWidget(heading(tr("Your recovery phrase"), top));
    topColumn->addWidget(paragraph(
        tr("These 12 words open this system from anywhere. Anyone who finds them can use them "
           "too. If writing them down isn't safe where you live, memorizing them — or using a "
           "password only you know — protects you just as well. If you do write them down, keep "
           "them somewhere only you can reach. You can replace these words later, which makes "
           "the old ones useless."),
        top));
    // The warning is always built and only shown without an upload. The same flag later makes the
    // kit step a required one.
    m_localOnly = paragraph(tr("Saved on this device only: Tambrel Online could not be reached. "
                               "Tambrel uploads the phrase by itself once it can; until then, "
                               "keep the kit file of the next step with your words."),
                            top);
    m_localOnly->setObjectName(QStringLiteral("phraseLocalOnly"));
    widgets::setTextRole(m_localOnly, widgets::TextColorRole::Warning);
    m_localOnly->setVisible(!uploaded);
    topColumn->addWidget(m_localOnly);
    auto* grid = new widgets::PhraseWordGrid(words, top);
    grid->setObjectName(QStringLiteral("phraseWordGrid"));
    topColumn->addSpacing(4);
    topColumn->addWidget(grid);
    topColumn->addStretch(1);
    // Art, sentences and words scroll together when the window is short; the saved box and
    // CONTINUE stay below them, always in sight.
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("phraseScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(centredColumn(top, nullptr));
    pageColumn->addWidget(scroll, 1);

    auto* bottom = new QWidget();
    auto* bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(0, 0, 0, 0);
    m_saved = new QCheckBox(
        tr("I have these words saved — memorized, or written where only I can reach"), bottom);
    m_saved->setObjectName(QStringLiteral("wordsSavedBox"));
    m_saved->setMinimumHeight(32);
    bottomColumn->addWidget(m_saved);
    // Starts disabled, to match the unticked box; the toggled signal only reports changes.
    m_continue = filledButton(tr("CONTINUE"), "phraseContinue", bottom);
    m_continue->setEnabled(false);
    bottomColumn->addWidget(m_continue);
    pageColumn->addWidget(centredColumn(bottom, page));
    m_pages->addWidget(page);

    // Leaving this way finishes the dialog without setting m_confirmed, so the caller does not
    // take the phrase for kept.
    connect(m_close, &QToolButton::clicked, this, [this] { reject(); });
    // Connected straight to setEnabled, so removing the tick disables CONTINUE again.
    connect(m_saved, &QCheckBox::toggled, m_continue, &QPushButton::setEnabled);
    connect(m_continue, &QPushButton::clicked, this, [this] { continueToKit(); });
}

// Also answers before the step exists: the null test comes first and gives false.
bool RecoveryPhraseScreen::kitStepShown() const {
    return m_step && m_pages->currentWidget() == m_step;
}

// Tests the box itself, so a direct call cannot pass the phrase page without the tick. A second
// call while the step is showing does nothing.
void RecoveryPhraseScreen::continueToKit() {
    if (!m_saved->isChecked() || kitStepShown()) return;
    // The step is built once and reused. Someone who saves the kit, goes back to the words and
    // continues again finds it still marked as kept.
    if (!m_step) {
        // The kit is required exactly when the phrase was not uploaded, hence the negation.
        m_step = new RecoveryKitStep(m_kit, m_files, m_pages, !m_uploaded);
        m_pages->addWidget(m_step);
        // m_confirmed has to be set before accept(), because finished() is emitted from within it
        // and its handler reads confirmed().
        connect(m_step, &RecoveryKitStep::ended, this, [this] {
            m_confirmed = true;
            accept();
        });
        // Going back only changes the page; the box stays ticked and the step stays alive.
        connect(m_step, &RecoveryKitStep::backRequested, this,
                [this] { m_pages->setCurrentIndex(0); });
    }
    m_pages->setCurrentWidget(m_step);
}

// `words` and `code` are needed only during this call, since the screen takes what it shows from
// them while it is built. `done` gets the confirmed state when the screen finishes, and may be
// empty.
RecoveryPhraseScreen* showRecoveryPhraseScreen(QWidget* context,
                                               const std::vector<std::string>& words,
                                               const SecretBuffer& code, base::Bytes kit,
                                               std::function<void(bool)> done, KitFileActions files,
                                               bool uploaded) {
    auto* screen =
        new RecoveryPhraseScreen(words, code, std::move(kit), std::move(files), context, uploaded);
    // The screen is deleted after it closes, so the returned pointer is good only until then.
    screen->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(screen, &QDialog::finished, screen, [screen, done = std::move(done)](int) {
        if (done) done(screen->confirmed());
    });
    // open() returns at once; the outcome arrives later through finished(), which is why the
    // handler is connected first.
    screen->open();
    return screen;
}

// ---- RecoveryKitDialog --------------------------------------------------------------------------

RecoveryKitDialog::RecoveryKitDialog(base::Bytes kit, const QString& systemName,
                                     KitFileActions files, QWidget* parent)
    : FullWindowDialog(parent) {
    setObjectName(QStringLiteral("recoveryKitDialog"));
    setAccessibleName(tr("Recovery kit"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 24, 0, 16);
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setSpacing(16);
    column->addWidget(heading(tr("Recovery kit"), content));
    // An empty name adds no line, so no gap is left under the heading.
    if (!systemName.isEmpty()) column->addWidget(paragraph(systemName, content));
    m_panel = new RecoveryKitPanel(std::move(kit), std::move(files), content);
    column->addWidget(m_panel);
    column->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(centredColumn(content, nullptr));
    outer->addWidget(scroll, 1);
    auto* endContent = new QWidget();
    auto* endColumn = new QVBoxLayout(endContent);
    endColumn->setContentsMargins(0, 0, 0, 0);
    // DONE is available from the start: the panel's kitKept is not connected here, so the dialog
    // can be closed without saving or showing the kit.
    m_done = filledButton(tr("DONE"), "kitDialogDone", endContent);
    endColumn->addWidget(m_done);
    outer->addWidget(centredColumn(endContent, this));
    connect(m_done, &QPushButton::clicked, this, [this] { accept(); });
}

// Reports nothing back, unlike showRecoveryPhraseScreen. The dialog deletes itself on closing, so
// the returned pointer must not be used afterwards.
RecoveryKitDialog* showRecoveryKitDialog(QWidget* context, base::Bytes kit,
                                         const QString& systemName, KitFileActions files) {
    auto* dialog = new RecoveryKitDialog(std::move(kit), systemName, std::move(files), context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

}  // namespace tambrel::recovery::ui
