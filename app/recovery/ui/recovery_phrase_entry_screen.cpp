/*
 * Collects a recovery phrase and an optional kit file in a full-window dialog and hands both back
 * as one entry. Picking, removing and offering a kit all end in setSlot, which decides which kit
 * widgets show. A generation counter ties each pick to the state it started from, so a late result
 * cannot overwrite a newer one. submit checks the words and fills m_entry just before accept(), so
 * leaving by the close button answers none. The two free functions at the end wrap the screen as a
 * callback and as a coroutine.
 */
#include "recovery/ui/recovery_phrase_entry_screen.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/shared_result.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/secret_buffer.h"
#include "keys/keys_errors.h"
#include "keys/recovery_kit.h"
#include "keys/recovery_phrase.h"
#include "recovery/ui/recovery_status.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::recovery::ui {

namespace {

// The label starts hidden, so an unused error takes no room in the column; showText brings it out
// when there is something to say.
QLabel* dangerLine(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Danger);
    widgets::setTextStyle(label, shell::TextRole::BodySmall);
    label->hide();
    return label;
}

// Empty text hides the label, so clearing an error and removing its line are one call.
void showText(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// The free functions here belong to no QObject class, so this names the translation context for
// them.
QString tr(const char* text) {
    return QCoreApplication::translate("RecoveryPhraseEntryScreen", text);
}

// Why a phrase was refused, in words that say which word is wrong and what to do. The check's
// own message names the fault; the words say where it is.
QString phraseRefusal(const keys::InvalidMnemonicException& error,
                      const std::vector<std::string>& words) {
    const std::string& message = error.message();
    // The branches match the check's message text exactly. If that wording changes, the refusal
    // falls through to the word-count texts below, which would then blame the number of words for
    // another fault.
    if (message.starts_with("unknown word")) {
        // The position is found by rebuilding the message for each word until one is equal. With
        // the words "apple" and "bannana", the message for "bannana" matches at i = 1, and the
        // user reads "Word 2". If the same unknown word was typed twice, the first place is
        // reported.
        for (size_t i = 0; i < words.size(); ++i) {
            if (message == "unknown word: \"" + words[i] + "\"") {
                // The typed word goes in last, so a percent sign followed by a digit inside it is
                // not taken for a placeholder.
                return tr("Word %1, \u201c%2\u201d, isn't a recovery phrase word. Check its "
                          "spelling against the words you saved.")
                    .arg(i + 1)
                    .arg(QString::fromStdString(words[i]));
            }
        }
        // Reached when the message speaks of an unknown word but equals none of the rebuilt texts,
        // so no position can be given.
        return tr(
            "One of the words isn't a recovery phrase word. Check each against the words "
            "you saved.");
    }
    if (message == "checksum mismatch") {
        return tr(
            "Each word is a recovery phrase word, but together they aren't your phrase: a "
            "word is likely mistyped as another or out of order. Compare them one by one "
            "with the words you saved.");
    }
    // Whatever is left is treated as a wrong number of words: none asks for the phrase, one gets
    // the singular sentence, and 11 gives "That's 11 words".
    if (words.empty()) return tr("Type the 12 words of your recovery phrase.");
    if (words.size() == 1) {
        return tr(
            "That's 1 word; a recovery phrase has 12 (or 24). Check that none is missing or "
            "joined to the next.");
    }
    return tr("That's %1 words; a recovery phrase has 12 (or 24). Check that none is missing or "
              "joined to the next.")
        .arg(words.size());
}

// Why a picked file cannot serve as a kit, naming the file and what to do instead.
QString kitRefusal(const std::exception_ptr& error, const QString& path) {
    // Only the file name is shown, without its folder, to keep the sentence short.
    const QString name = QFileInfo(path).fileName();
    std::string message;
    try {
        // An exception_ptr gives no access to its exception, so it is thrown again to read what().
        // Something not derived from std::exception leaves the message empty, which ends in the
        // general text at the bottom.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    // These comparisons also need the exact wording of the kit reader; a changed message falls to
    // the general "damaged" text.
    if (message == "not an armored recovery kit" || message == "not a recovery kit (bad magic)") {
        return tr("\u201c%1\u201d isn't a recovery kit file. Choose the kit file you saved "
                  "beside your recovery phrase, or continue with the phrase alone.")
            .arg(name);
    }
    if (message == "kit namespace does not match its embedded envelope") {
        return tr("\u201c%1\u201d is damaged: its parts don't belong to the same system. "
                  "Choose another copy of your recovery kit, or continue with the phrase alone.")
            .arg(name);
    }
    if (message == "unsupported recovery kit version") {
        // A kit of a newer version, or bytes that only look like a kit's start.
        return tr("\u201c%1\u201d is damaged, or was made by a newer Tambrel. Update Tambrel "
                  "or choose another copy of your recovery kit, or continue with the phrase "
                  "alone.")
            .arg(name);
    }
    return tr("\u201c%1\u201d is a damaged recovery kit and can't be read. Choose another copy "
              "of your recovery kit, or continue with the phrase alone.")
        .arg(name);
}

}  // namespace

RecoveryPhraseEntryScreen::RecoveryPhraseEntryScreen(KitFileActions files, QWidget* parent)
    : FullWindowDialog(parent), m_files(std::move(files)) {
    setObjectName(QStringLiteral("recoveryPhraseEntryScreen"));
    setAccessibleName(tr("Enter your recovery phrase"));
    const shell::ThemeLook& look = widgets::currentThemeLook();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 16);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 8, 8, 0);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("phraseEntryClose"));
    m_close->setIcon(
        widgets::icon(widgets::IconKind::Close, widgets::toQColor(look.textPrimary), 22));
    m_close->setToolTip(tr("Cancel"));
    m_close->setAccessibleName(tr("Cancel"));
    widgets::setButtonRole(m_close, widgets::ButtonRole::Icon);
    bar->addWidget(m_close);
    bar->addStretch(1);
    outer->addLayout(bar);

    // Created without a parent: centredColumn puts it in a layout, which gives it one and with it
    // an owner.
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setSpacing(12);
    auto* title = new QLabel(tr("Enter your recovery phrase"), content);
    title->setAlignment(Qt::AlignHCenter);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium, -1, QFont::DemiBold);
    column->addWidget(title);
    auto* hint = new QLabel(tr("All 12 words, separated by spaces."), content);
    hint->setAlignment(Qt::AlignHCenter);
    widgets::setTextRole(hint, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(hint, shell::TextRole::BodyMedium);
    column->addWidget(hint);
    m_words = new QPlainTextEdit(content);
    m_words->setObjectName(QStringLiteral("phraseWords"));
    m_words->setPlaceholderText(tr("word1 word2 word3 …"));
    m_words->setAccessibleName(tr("Recovery phrase words"));
    // Tab leaves the field instead of typing a tab character among the words, so the keyboard can
    // reach the buttons.
    m_words->setTabChangesFocus(true);
    m_words->setFixedHeight(110);
    column->addWidget(m_words);
    m_wordsError = dangerLine(content, "phraseWordsError");
    column->addWidget(m_wordsError);

    const QColor accent = widgets::toQColor(look.accent);
    m_pick = new QPushButton(widgets::icon(widgets::IconKind::File, accent, 18),
                             tr("I have a recovery kit file"), content);
    m_pick->setObjectName(QStringLiteral("pickKitFile"));
    widgets::setButtonRole(m_pick, widgets::ButtonRole::Outlined);
    column->addWidget(m_pick);
    // This box and the pick button take turns in the column: setSlot shows one and hides the
    // other.
    m_loaded = new QFrame(content);
    m_loaded->setObjectName(QStringLiteral("kitLoadedBox"));
    // The selector names the box by its id because QLabel is a QFrame too: a plain QFrame rule
    // would also draw a border round the labels inside.
    m_loaded->setStyleSheet(QStringLiteral("QFrame#kitLoadedBox { border: 1px solid %1; "
                                           "border-radius: 10px; }")
                                .arg(widgets::cssColor(look.border)));
    auto* loadedRow = new QHBoxLayout(m_loaded);
    loadedRow->setContentsMargins(12, 8, 8, 8);
    auto* check = new QLabel(m_loaded);
    check->setPixmap(
        widgets::iconPixmap(widgets::IconKind::Check, widgets::toQColor(look.live), 20));
    loadedRow->addWidget(check);
    auto* loadedText = new QLabel(tr("Recovery kit loaded — works fully offline."), m_loaded);
    loadedText->setWordWrap(true);
    widgets::setTextRole(loadedText, widgets::TextColorRole::Primary);
    loadedRow->addWidget(loadedText, 1);
    m_remove = new QToolButton(m_loaded);
    m_remove->setObjectName(QStringLiteral("removeKit"));
    m_remove->setIcon(
        widgets::icon(widgets::IconKind::Close, widgets::toQColor(look.textSecondary), 18));
    m_remove->setToolTip(tr("Remove kit"));
    m_remove->setAccessibleName(tr("Remove kit"));
    widgets::setButtonRole(m_remove, widgets::ButtonRole::Icon);
    loadedRow->addWidget(m_remove);
    column->addWidget(m_loaded);
    m_kitError = dangerLine(content, "kitError");
    column->addWidget(m_kitError);
    m_continue = new QPushButton(tr("CONTINUE"), content);
    m_continue->setObjectName(QStringLiteral("phraseEntryContinue"));
    m_continue->setMinimumHeight(44);
    widgets::setButtonRole(m_continue, widgets::ButtonRole::Filled);
    column->addWidget(m_continue);
    column->addStretch(1);
    outer->addWidget(centredColumn(content, this), 1);

    connect(m_close, &QToolButton::clicked, this, [this] { reject(); });
    connect(m_pick, &QPushButton::clicked, this, [this] { pickKit(); });
    // Raising the generation makes a pick that is still under way stale, so its result cannot
    // bring back a kit the user has just removed.
    connect(m_remove, &QToolButton::clicked, this, [this] {
        ++m_pickGeneration;
        setSlot({});
    });
    connect(m_continue, &QPushButton::clicked, this, [this] { submit(); });
    // A refusal speaks of the words as they were: once they change it no longer holds.
    connect(m_words, &QPlainTextEdit::textChanged, this, [this] { showText(m_wordsError, {}); });
    // Called last, since it touches the pick button, the loaded box and the kit error, which must
    // all exist by then.
    setSlot({});
}

// Visibility follows holdsKit(), not the kind. A Failed slot that still carries an earlier kit
// shows the loaded box with the error under it; a Failed slot without one shows the pick button
// with the error. The slot is taken by value, so callers may pass m_slot.kit as part of the new
// one.
void RecoveryPhraseEntryScreen::setSlot(KitSlot slot) {
    m_slot = std::move(slot);
    m_pick->setVisible(!m_slot.holdsKit());
    m_loaded->setVisible(m_slot.holdsKit());
    showText(m_kitError, m_slot.kind == KitSlot::Kind::Failed ? m_slot.message : QString());
}

// Picking, reading and decoding each have their own try block, because each failure has its own
// message and its own effect on the kit already held. Results go to m_slot only through setSlot.
void RecoveryPhraseEntryScreen::pickKit() {
    // The number marks this pick as the newest. If the counter goes from 0 to 1 here and Remove
    // raises it to 2 while the picker is open, current() is false on return and the result is
    // dropped.
    const uint64_t generation = ++m_pickGeneration;
    // A file dialog runs its own event loop, in which this screen can be deleted. current()
    // therefore tests the guarded pointer before it reads the member, and has to be asked before
    // any member is used after an action returns.
    QPointer<RecoveryPhraseEntryScreen> self(this);
    const auto current = [&] { return self && m_pickGeneration == generation; };
    // The completed actions are held in a local, so the functions stay alive even if the screen
    // goes while one of them runs.
    const KitFileActions files = completeKitFileActions(m_files, this);
    std::optional<QString> path;
    try {
        path = files.pickFile(this);
    } catch (...) {
        if (!current()) return;
        // The reason may name a path, never a secret.
        log("RecoveryKit", "picker failed: " + failureText(std::current_exception()));
        setSlot({KitSlot::Kind::Failed, m_slot.kit, tr("Could not open the file picker.")});
        return;
    }
    // No path means the picker was cancelled; the slot, with any kit or error in it, stays as it
    // was.
    if (!current() || !path) return;
    QByteArray bytes;
    try {
        bytes = files.readFile(*path);
    } catch (...) {
        if (!current()) return;
        log("RecoveryKit", "kit file not read: " + failureText(std::current_exception()));
        setSlot({KitSlot::Kind::Failed, m_slot.kit,
                 tr("Could not read \u201c%1\u201d. Check that the file is still there and that "
                    "you may open it, then choose it again, or continue with the phrase alone.")
                     .arg(QFileInfo(*path).fileName())});
        return;
    }
    // readFile can be supplied by the caller as well, so the screen is checked again after it.
    if (!current()) return;
    try {
        // The view only borrows from `bytes`, which must stay unchanged until the kit has been
        // read out.
        base::Bytes kit = keys::readRecoveryKitFile(
            base::ByteView(reinterpret_cast<const uint8_t*>(bytes.constData()),
                           static_cast<size_t>(bytes.size())));
        setSlot({KitSlot::Kind::Loaded, std::move(kit), {}});
    } catch (...) {
        // Kept in a variable because it is used twice, for the log and for the user's text. The
        // new slot has no kit, so the pick button returns together with the error.
        const std::exception_ptr error = std::current_exception();
        log("RecoveryKit", "kit file refused: " + failureText(error));
        setSlot({KitSlot::Kind::Failed, {}, kitRefusal(error, *path)});
    }
}

// Words are normalised first, so the check, the word positions in a refusal and the entry handed
// on all use the same list.
void RecoveryPhraseEntryScreen::submit() {
    std::vector<std::string> words = keys::normalizePhrase(m_words->toPlainText().toStdString());
    try {
        // The code is derived only to learn whether the phrase is valid, since a bad one throws.
        // The result is wiped at once: the caller gets the words, not the code.
        SecretBuffer code = keys::phraseToRecoveryCode(words);
        code.wipe();
    } catch (const keys::InvalidMnemonicException& e) {
        showText(m_wordsError, phraseRefusal(e, words));
        return;
    }
    showText(m_wordsError, QString());
    PhraseEntry entry;
    // A kit kept through a later failed pick counts too, as holdsKit() looks only at the bytes.
    // Without a kit the field stays unset.
    if (m_slot.holdsKit()) entry.kit = m_slot.kit;
    entry.words = std::move(words);
    // Must be set before accept(), which emits finished() at once; the handler there reads
    // entry().
    m_entry = std::move(entry);
    accept();
}

// Replaces both the words and the kit. The words are joined by single spaces, and setting the
// field also clears an old refusal through textChanged.
void RecoveryPhraseEntryScreen::offer(const PhraseEntry& typed) {
    std::string text;
    for (const std::string& word : typed.words) text += (text.empty() ? "" : " ") + word;
    m_words->setPlainText(QString::fromStdString(text));
    wipeString(text);
    // A pick already under way must not replace the kit offered here. An entry without a kit
    // empties the slot, even if one was loaded.
    ++m_pickGeneration;
    setSlot(typed.kit ? KitSlot{KitSlot::Kind::Loaded, *typed.kit, {}} : KitSlot{});
}

RecoveryPhraseEntryScreen* showRecoveryPhraseEntryScreen(
    QWidget* context, std::function<void(std::optional<PhraseEntry>)> done, KitFileActions files,
    std::optional<PhraseEntry> typed) {
    auto* screen = new RecoveryPhraseEntryScreen(std::move(files), context);
    if (typed) {
        screen->offer(*typed);
        // `typed` is this function's own copy and the field now holds the words, so they are wiped
        // here instead of lingering until it returns.
        for (std::string& word : typed->words) wipeString(word);
    }
    // The screen deletes itself once closed, so the returned pointer must not be used after that.
    screen->setAttribute(Qt::WA_DeleteOnClose);
    // The screen is also the connection's context, so the handler cannot run after it is gone. A
    // rejected dialog has no entry, which makes the answer none.
    QObject::connect(screen, &QDialog::finished, screen, [screen, done = std::move(done)](int) {
        if (done) done(screen->entry());
    });
    screen->open();
    return screen;
}

QCoro::Task<std::optional<PhraseEntry>> askRecoveryPhrase(QWidget* context, KitFileActions files,
                                                          std::optional<PhraseEntry> typed) {
    // Shared by both handlers and the waiting coroutine, because the screen may be gone before the
    // answer is read. An ordinary close resolves twice, first with the entry from finished and
    // then with none from destroyed, so this relies on the first answer standing.
    auto answer = std::make_shared<SharedResult<std::optional<PhraseEntry>>>();
    RecoveryPhraseEntryScreen* screen = showRecoveryPhraseEntryScreen(
        context, [answer](std::optional<PhraseEntry> entry) { answer->resolve(std::move(entry)); },
        std::move(files), std::move(typed));
    // A screen that goes without finishing (its window closed under it) answers none.
    QObject::connect(screen, &QObject::destroyed, [answer] { answer->resolve(std::nullopt); });
    co_return co_await *answer;
}

}  // namespace tambrel::recovery::ui
