#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <QtWidgets/QToolButton>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "images/image_asset.h"

class QPlainTextEdit;
class QPushButton;

namespace tambrel::state {
class Container;
}

namespace tambrel::images::ui {

// How the embed flow asks for a picture file: the path, or none when the user cancelled.
using EmbedFilePicker = std::function<QCoro::Task<std::optional<QString>>(QWidget* context)>;

// What the picking sheet closed with: a stored picture, or "Add new" (no picture).
struct EmbedPictureChoice {
    std::optional<ImageAsset> picture;
};

class MediaLibraryView;

// "Embed a picture": an "Add new" button over the media library of the viewed system in pick
// mode; choosing a picture or "Add new" closes the sheet with that choice, any other close with
// none. Modal; deletes itself when closed. The library reads the editor's container, so it lists
// the pictures of the system being edited.
class EmbedPictureSheet : public QDialog {
    Q_OBJECT
public:
    EmbedPictureSheet(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<EmbedPictureChoice>& choice() const { return m_choice; }
    [[nodiscard]] QPushButton* addNewButton() const { return m_addNew; }
    [[nodiscard]] MediaLibraryView* library() const { return m_library; }

private:
    std::optional<EmbedPictureChoice> m_choice;
    QPushButton* m_addNew;
    MediaLibraryView* m_library;
};

// The reference written into a text for a stored picture: "![](asset:" + id + ")".
[[nodiscard]] QString embeddedPictureReference(const std::string& assetId);

// "Embed image": puts a stored picture into the text of `field` at the caret, as a block of its
// own (insertAtCursor). It offers the pictures of the viewed system's image store, or imports a
// new one (as a banner picture of the owner) when there are none or "Add new" is chosen, and
// says in the snack bar when the new picture stays on this device or its upload failed. While
// it imports, the button is busy: disabled, showing a spinner. A failure leaves the text as it
// was and says why.
//
// Finds its state container through its ancestors. UI thread only.
class EmbedImageButton : public QToolButton {
    Q_OBJECT
public:
    EmbedImageButton(QPlainTextEdit* field, std::string ownerKind, std::string ownerId,
                     EmbedFilePicker picker, QWidget* parent = nullptr);
    ~EmbedImageButton() override;

    [[nodiscard]] bool isBusy() const { return m_busy; }
    // The open picking sheet, while one is shown.
    [[nodiscard]] EmbedPictureSheet* sheet() const { return m_sheet; }
    // The flow a tap starts; ignored while busy.
    QCoro::Task<void> embed();

signals:
    void sheetOpened();
    // The flow ended (embedded, cancelled or failed).
    void finished();

private:
    void setBusy(bool busy);

    QPlainTextEdit* m_field;
    std::string m_ownerKind;
    std::string m_ownerId;
    EmbedFilePicker m_picker;
    bool m_busy = false;
    bool m_running = false;
    QPointer<EmbedPictureSheet> m_sheet;
    QWidget* m_spinner = nullptr;
};

}  // namespace tambrel::images::ui
