#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "graph/member.h"
#include "images/image_enums.h"
#include "richtext/ui/markdown_editor.h"
#include "sharing/share_subject.h"
#include "shell/color.h"
#include "willow/willow_address.h"

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}
namespace tambrel::widgets {
class EditorAppBar;
}
namespace tambrel::images::ui {
class PictureSlotField;
}
namespace tambrel::pluralkit::ui {
class PkSystemFieldConflictCard;
class PkSystemPrivacyPanel;
}  // namespace tambrel::pluralkit::ui

namespace tambrel::members::ui {

class ArtSection;
class SystemProfileHeader;

// The system profile editor: the pictures (links and stored pictures), name, tag, pronouns,
// description, accent colour, custom field values, PluralKit privacy and id of one system, read
// once when the editor is built and saved in one profile write; a picked picture is stored at
// once. Values PluralKit holds for a field stand under it until kept or taken. Under the form a
// sentence says what the save or the PluralKit check could not do (a local save that PluralKit
// did not take says so), then the seed of a generated system and the delete control. A system
// that may not be edited shows a read-only notice instead.
//
// Requires: `container` (viewing the edited system) outlives the screen. UI thread.
class SystemEditScreen : public QWidget {
    Q_OBJECT
public:
    // The nine texts of the form, in their order.
    enum Field { Name, Description, Tag, Pronouns, Color, AvatarUrl, BannerUrl, CardArtUrl, PkId };
    static constexpr int kFieldCount = 9;

    SystemEditScreen(state::Container& container, std::optional<willow::WillowAddress> address,
                     QWidget* parent = nullptr);
    ~SystemEditScreen() override;

    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    [[nodiscard]] bool isEditable() const { return m_editable; }
    [[nodiscard]] bool hasUnsavedChanges() const;
    [[nodiscard]] QString text(Field field) const;
    void setText(Field field, const QString& text);
    [[nodiscard]] widgets::EditorAppBar* bar() const { return m_bar; }
    [[nodiscard]] QLabel* statusLine() const { return m_status; }
    [[nodiscard]] QLabel* verifyLine() const { return m_verifyMessage; }
    [[nodiscard]] QPushButton* deleteButton() const { return m_delete; }
    [[nodiscard]] QPushButton* shareButton() const { return m_share; }
    // Lets the share button open the share dialog of the saved profile through `open` (the
    // share hook of the window); without it, or before the system is saved, the button stays
    // disabled and says why.
    void enableShare(std::function<void(QWidget*, sharing::ShareSubject)> open);
    // Why the share button is disabled, beside it.
    [[nodiscard]] QLabel* shareUnavailable() const { return m_shareReason; }
    [[nodiscard]] SystemProfileHeader* header() const { return m_header; }
    [[nodiscard]] richtext::ui::MarkdownEditorMode descriptionMode() const {
        return m_descriptionEditor->mode();
    }
    void setDescriptionMode(richtext::ui::MarkdownEditorMode mode);
    [[nodiscard]] richtext::ui::MarkdownEditor* descriptionEditor() const {
        return m_descriptionEditor;
    }
    [[nodiscard]] QString customFieldText(const std::string& fieldId) const;
    void setCustomFieldText(const std::string& fieldId, const QString& text);
    // The PluralKit privacy panel, made when its block is first shown (a token or an id) or on
    // first ask; it shows privacy(), which is what a save writes.
    pluralkit::ui::PkSystemPrivacyPanel* privacyPanel();
    [[nodiscard]] const graph::TextMap& privacy() const { return m_privacy; }
    // The card of a field's PluralKit value, null while there is none.
    [[nodiscard]] pluralkit::ui::PkSystemFieldConflictCard* conflictCard(
        const std::string& field) const;
    // The picture slot of a role, made on first ask: a section's slot is made when the section is
    // first expanded, or when its picture is picked from the header.
    images::ui::PictureSlotField* imageSlot(images::ImageRole role);
    // The slot of a role if it has been made, else null.
    [[nodiscard]] images::ui::PictureSlotField* madeSlot(images::ImageRole role) const;
    [[nodiscard]] ArtSection* artSection(images::ImageRole role) const;
    [[nodiscard]] const std::string& imageOwnerKey() const { return m_imageOwnerKey; }
    // A picture operation or the write of a hosted link runs.
    [[nodiscard]] bool isImageBusy() const { return m_imageBusy || m_linkWrites > 0; }
    // The refusal of the image link policy for the changed picture links, empty for none.
    [[nodiscard]] QString imageLinkRefusal() const;

    // Saves the changed form; true when written. The PluralKit side's trouble is told in the
    // status sentence, never in the result; failures of the local write reach the caller.
    QCoro::Task<bool> requestSave();
    // Checks the typed PluralKit id against PluralKit; the outcome is the verify sentence.
    QCoro::Task<void> verifyPkId();
    // Asks and removes the system, then leaves the page.
    QCoro::Task<void> deleteSystem();
    // Picks a file and imports it as the system's picture of that role (cropped and encoded as
    // the import settings say, its public copy published when they ask), or takes it away; the
    // slots reload afterwards. A published link is written into the profile at once. Failures
    // are told in the snack bar; a publication that failed stays on the picture, with Retry.
    QCoro::Task<void> pickImage(images::ImageRole role);
    QCoro::Task<void> removeImage(images::ImageRole role);
    // A hosted link for a slot: written into the profile at once (an avatar or banner link
    // PluralKit cannot keep is refused and emptied).
    QCoro::Task<void> takeHostedLink(images::ImageRole role, std::string link);
    // Keep mine (take false) or Take from PluralKit for a field's PluralKit value.
    QCoro::Task<void> resolveConflict(std::string field, bool take);

private:
    void load();
    void buildForm();
    void refresh();
    void refreshConflicts();
    void reloadImages();
    void setPrivacy(graph::TextMap privacy);
    [[nodiscard]] bool picturesEditable() const;
    [[nodiscard]] static Field linkFieldOf(images::ImageRole role);
    [[nodiscard]] bool privacyChanged() const;
    // The colour the accent field's text names, or the fallback colour.
    [[nodiscard]] shell::Argb parsedColor() const;

    state::Container& m_container;
    std::optional<willow::WillowAddress> m_address;
    bool m_editable = false;
    bool m_loaded = false;
    bool m_busy = false;
    std::string m_systemName;
    std::array<QWidget*, kFieldCount> m_fields{};
    std::array<QString, kFieldCount> m_initial{};
    graph::TextMap m_privacy;
    graph::TextMap m_loadedPrivacy;
    std::map<std::string, QPlainTextEdit*> m_customFields;
    std::map<std::string, std::string> m_customInitial;
    Json m_conflicts = Json::object();
    std::map<std::string, QWidget*> m_conflictBoxes;
    bool m_conflictBusy = false;
    // Where a section's picture slot goes once it is made: its place among the section's rows,
    // its label and its preview width.
    struct SlotPlan {
        ArtSection* section = nullptr;
        int index = 0;
        QString title;
        int width = 0;
    };
    std::map<images::ImageRole, SlotPlan> m_slotPlans;
    std::map<images::ImageRole, images::ui::PictureSlotField*> m_pictureFields;
    std::map<images::ImageRole, ArtSection*> m_artSections;
    std::map<images::ImageRole, bool> m_storedImages;
    std::string m_imageOwnerKey;
    uint64_t m_imageGeneration = 0;
    bool m_imageBusy = false;
    int m_linkWrites = 0;
    bool m_hasPkToken = false;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    QWidget* m_form = nullptr;
    QWidget* m_pkPrivacyBlock = nullptr;
    pluralkit::ui::PkSystemPrivacyPanel* m_privacyPanel = nullptr;
    widgets::EditorAppBar* m_bar = nullptr;
    QLabel* m_invalidId = nullptr;
    QLabel* m_verifyMessage = nullptr;
    QPushButton* m_verify = nullptr;
    QWidget* m_verifying = nullptr;  // the spinner beside VERIFY while it runs
    QAction* m_copyPkId = nullptr;
    QPushButton* m_unlink = nullptr;
    QToolButton* m_swatch = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_delete = nullptr;
    QWidget* m_deleting = nullptr;  // the spinner beside the control while the removal runs
    QPushButton* m_share = nullptr;
    QLabel* m_shareReason = nullptr;
    std::function<void(QWidget*, sharing::ShareSubject)> m_openShare;
    SystemProfileHeader* m_header = nullptr;
    richtext::ui::MarkdownModeSwitch* m_descriptionModes = nullptr;
    richtext::ui::MarkdownEditor* m_descriptionEditor = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The page of "/system/edit": on first show it pins the system in view (read once) in a child
// container and shows the editor inside an unsaved-edits guard.
class SystemEditPage : public QWidget {
    Q_OBJECT
public:
    explicit SystemEditPage(std::optional<willow::WillowAddress> routeAddress,
                            QWidget* parent = nullptr);
    ~SystemEditPage() override;

    void bind(state::Container& root);
    [[nodiscard]] SystemEditScreen* screen() const { return m_screen; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::optional<willow::WillowAddress> m_routeAddress;
    std::optional<willow::WillowAddress> m_pinned;
    std::unique_ptr<state::Container> m_child;
    QWidget* m_guard = nullptr;
    SystemEditScreen* m_screen = nullptr;
};

}  // namespace tambrel::members::ui
