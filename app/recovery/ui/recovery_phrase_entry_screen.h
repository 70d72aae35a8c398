#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "recovery/restore_choice.h"
#include "recovery/ui/recovery_phrase_screen.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tambrel::recovery::ui {

// The kit the user brought to a restore.
struct KitSlot {
    enum class Kind { Empty, Loaded, Failed };
    Kind kind = Kind::Empty;
    base::Bytes kit;  // Loaded: the kit; Failed: the kit loaded before, if any
    QString message;  // Failed only
    [[nodiscard]] bool holdsKit() const { return !kit.empty(); }
};

// What the entry screen hands on: the checked words and the kit, if one was loaded.
using PhraseEntry = RecoveryPhraseEntry;

// Takes a recovery phrase (and optionally a kit file) from a user who restores a system. The
// words are normalised and checked; a phrase that fails the check gets the reason under the
// field and stays as typed. A kit file that is not a kit gets its message under the kit area and
// drops a kit loaded before; a picker or read failure keeps it. Nothing here is stored: the
// screen answers the entry to its caller, which does the restore.
class RecoveryPhraseEntryScreen : public FullWindowDialog {
    Q_OBJECT
public:
    RecoveryPhraseEntryScreen(KitFileActions files, QWidget* parent = nullptr);

    [[nodiscard]] QToolButton* closeButton() const { return m_close; }
    [[nodiscard]] QPlainTextEdit* wordsField() const { return m_words; }
    [[nodiscard]] QLabel* wordsError() const { return m_wordsError; }
    [[nodiscard]] QPushButton* pickKitButton() const { return m_pick; }
    [[nodiscard]] QWidget* loadedKitBox() const { return m_loaded; }
    [[nodiscard]] QToolButton* removeKitButton() const { return m_remove; }
    [[nodiscard]] QLabel* kitError() const { return m_kitError; }
    [[nodiscard]] QPushButton* continueButton() const { return m_continue; }
    [[nodiscard]] const KitSlot& slot() const { return m_slot; }
    [[nodiscard]] const std::optional<PhraseEntry>& entry() const { return m_entry; }

    void pickKit();
    void submit();
    // Puts back what was typed before (the words and the kit of an earlier try).
    void offer(const PhraseEntry& typed);

private:
    void setSlot(KitSlot slot);

    KitFileActions m_files;
    QToolButton* m_close;
    QPlainTextEdit* m_words;
    QLabel* m_wordsError;
    QPushButton* m_pick;
    QWidget* m_loaded;
    QToolButton* m_remove;
    QLabel* m_kitError;
    QPushButton* m_continue;
    KitSlot m_slot;
    uint64_t m_pickGeneration = 0;
    std::optional<PhraseEntry> m_entry;
};

// Shows the entry screen over `context`'s window, holding `typed` when given; `done` gets the
// entry, or none when the screen was closed.
RecoveryPhraseEntryScreen* showRecoveryPhraseEntryScreen(
    QWidget* context, std::function<void(std::optional<PhraseEntry>)> done,
    KitFileActions files = {}, std::optional<PhraseEntry> typed = {});

// The same as a task: the entry, or none when the screen was closed or went with its window.
[[nodiscard]] QCoro::Task<std::optional<PhraseEntry>> askRecoveryPhrase(
    QWidget* context, KitFileActions files = {}, std::optional<PhraseEntry> typed = {});

}  // namespace tambrel::recovery::ui
