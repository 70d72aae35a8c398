#pragma once

// The screens of a new recovery phrase: the words with the check that they are saved, then the
// optional recovery kit (a text file or a QR code); and the kit shown again for an existing
// phrase. Each opens as a full-window dialog over the caller and deletes itself when closed.

#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/state/state_container.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace tambrel {
class SecretBuffer;
}

namespace tambrel::widgets {
class QrCodeView;
}

namespace tambrel::recovery::ui {

// The platform's file dialogs as the kit screens use them; a test scripts them. An action left
// empty is taken, when it is needed, from the container the screen sits in
// (kitFileActionsProvider).
struct KitFileActions {
    // Asks where to save ("Save recovery kit", "tambrel-recovery-kit.txt", extension "txt"),
    // writes `contents` there and answers the path; none when cancelled. Throws a
    // FileSystemError when the file cannot be written.
    std::function<std::optional<QString>(QWidget* context, const QByteArray& contents)> saveKit;
    // Asks for any one file; none when nothing was picked. Throws when the picker fails.
    std::function<std::optional<QString>(QWidget* context)> pickFile;
    // The file's bytes; throws a FileSystemError when it cannot be read.
    std::function<QByteArray(const QString& path)> readFile;

    // The platform's dialogs.
    [[nodiscard]] static KitFileActions defaults();
};

// The kit file actions of the screens in a container: the platform's dialogs unless the container
// overrides them (a test that drives the whole window answers the file questions there).
inline const state::Provider<KitFileActions> kitFileActionsProvider{
    "kitFileActionsProvider", [](state::Ref&) { return KitFileActions::defaults(); }};

// `files` with each empty action taken from the container `context` sits in, or from the
// platform's dialogs when it sits in none. UI thread only.
[[nodiscard]] KitFileActions completeKitFileActions(KitFileActions files, const QWidget* context);

// A dialog that covers its parent's window on the look's background: the phrase screens and
// the entry screen.
class FullWindowDialog : public QDialog {
    Q_OBJECT
public:
    explicit FullWindowDialog(QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The kit offer: what a kit is, "SAVE KIT FILE" and "SHOW QR"/"HIDE QR" (both disabled while a
// save runs), the QR code of the raw kit bytes (byte mode, level M) while shown, and the save's
// status. Saving the file or showing the code tells the caller that the kit was kept. With
// `required` the text says that the kit is needed for now (a phrase not uploaded yet).
class RecoveryKitPanel : public QWidget {
    Q_OBJECT
public:
    RecoveryKitPanel(base::Bytes kit, KitFileActions files, QWidget* parent = nullptr,
                     bool required = false);

    [[nodiscard]] QLabel* introLabel() const { return m_intro; }
    [[nodiscard]] QPushButton* saveButton() const { return m_save; }
    [[nodiscard]] QPushButton* qrButton() const { return m_qrButton; }
    [[nodiscard]] widgets::QrCodeView* qrView() const { return m_qr; }
    [[nodiscard]] QLabel* statusLabel() const { return m_status; }

    void saveKitFile();
    void toggleQr();

signals:
    void kitKept();

private:
    base::Bytes m_kit;
    KitFileActions m_files;
    QLabel* m_intro;
    QPushButton* m_save;
    QPushButton* m_qrButton;
    widgets::QrCodeView* m_qr;
    QLabel* m_status;
    bool m_saving = false;
};

// The kit step after the words: "Recovery kit", the panel, and "SKIP" until the kit was kept,
// "DONE" after. Either ends the step once; later presses do nothing. With `required` (the phrase
// is saved on this device only) there is no "SKIP": the end button shows only as "DONE", once the
// kit was kept.
class RecoveryKitStep : public QWidget {
    Q_OBJECT
public:
    RecoveryKitStep(base::Bytes kit, KitFileActions files, QWidget* parent = nullptr,
                    bool required = false);

    [[nodiscard]] RecoveryKitPanel* panel() const { return m_panel; }
    [[nodiscard]] QPushButton* endButton() const { return m_end; }
    [[nodiscard]] QToolButton* backButton() const { return m_back; }

signals:
    void ended();
    void backRequested();

private:
    RecoveryKitPanel* m_panel;
    QPushButton* m_end;
    QToolButton* m_back;
    bool m_kept = false;
    bool m_ended = false;
    bool m_required = false;
};

// The new phrase: a close button ("Cancel"), the key art of the code, what the words do, the
// word grid, the "saved" box and "CONTINUE", which opens the kit step while the box is ticked.
// The kit step's end closes the screen as confirmed; its back button returns to the words. A
// phrase that is not `uploaded` says it is saved on this device only, and its kit is required.
class RecoveryPhraseScreen : public FullWindowDialog {
    Q_OBJECT
public:
    RecoveryPhraseScreen(const std::vector<std::string>& words, const SecretBuffer& code,
                         base::Bytes kit, KitFileActions files, QWidget* parent = nullptr,
                         bool uploaded = true);

    // The "saved on this device only" notice; shown only for a phrase not uploaded.
    [[nodiscard]] QLabel* localOnlyNotice() const { return m_localOnly; }
    [[nodiscard]] QToolButton* closeButton() const { return m_close; }
    [[nodiscard]] QCheckBox* savedBox() const { return m_saved; }
    [[nodiscard]] QPushButton* continueButton() const { return m_continue; }
    [[nodiscard]] RecoveryKitStep* kitStep() const { return m_step; }
    [[nodiscard]] bool kitStepShown() const;
    [[nodiscard]] bool confirmed() const { return m_confirmed; }

    void continueToKit();

private:
    QStackedWidget* m_pages;
    QToolButton* m_close;
    QCheckBox* m_saved;
    QPushButton* m_continue;
    QLabel* m_localOnly;
    RecoveryKitStep* m_step = nullptr;
    base::Bytes m_kit;
    KitFileActions m_files;
    bool m_confirmed = false;
    bool m_uploaded = true;
};

// Shows the phrase screen over `context`'s window; `done` gets true when the words were
// confirmed and the kit step ended, false when the screen was closed.
RecoveryPhraseScreen* showRecoveryPhraseScreen(QWidget* context,
                                               const std::vector<std::string>& words,
                                               const SecretBuffer& code, base::Bytes kit,
                                               std::function<void(bool)> done,
                                               KitFileActions files = {}, bool uploaded = true);

// The kit of an existing phrase: "Recovery kit", the system's name (when not empty), the
// panel and "DONE".
class RecoveryKitDialog : public FullWindowDialog {
    Q_OBJECT
public:
    RecoveryKitDialog(base::Bytes kit, const QString& systemName, KitFileActions files,
                      QWidget* parent = nullptr);
    [[nodiscard]] RecoveryKitPanel* panel() const { return m_panel; }
    [[nodiscard]] QPushButton* doneButton() const { return m_done; }

private:
    RecoveryKitPanel* m_panel;
    QPushButton* m_done;
};

RecoveryKitDialog* showRecoveryKitDialog(QWidget* context, base::Bytes kit,
                                         const QString& systemName, KitFileActions files = {});

// The column of a phrase screen: at most 480 wide, centred.
[[nodiscard]] QWidget* centredColumn(QWidget* content, QWidget* parent);

}  // namespace tambrel::recovery::ui
