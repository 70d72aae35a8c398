#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/state/state_container.h"
#include "graph/system_address.h"
#include "images/image_enums.h"
#include "images/image_uploader.h"
#include "images/ui/image_file_picker.h"
#include "members/member_edit_form.h"
#include "members/member_form_writer.h"
#include "members/member_picture_rules.h"

class QLabel;
class QPushButton;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace tambrel {
struct Terminology;
}
namespace tambrel::graph {
class InMemoryGraphStore;
}
namespace tambrel::state {
class Container;
}
namespace tambrel::images::ui {
class PictureSlotField;
}
namespace tambrel::ui {
class ProviderBinding;
}
namespace tambrel::widgets {
class EditorAppBar;
class EditorDraftKeeper;
class EditorSaveButton;
class MemberMentionField;
}  // namespace tambrel::widgets

namespace tambrel::richtext::ui {
class MarkdownEditor;
}  // namespace tambrel::richtext::ui

namespace tambrel::members::ui {

class ArtSection;
class CardMaskBlock;
class CompanionSectionsBlock;
class ConnectedAvatarsSection;
class ImageUrlField;
class NewMemberAvatar;

// How the editors ask for a picture file (the pictures' room holds it for every editor).
using images::ui::defaultImageFilePicker;
using images::ui::ImageFilePicker;
using images::ui::imageFilePickerProvider;

// Whether Discord sign-in tokens are stored on this device. Until a Discord account can be
// linked, the default answers "not signed in".
using DiscordSignInCheck = std::function<QCoro::Task<bool>()>;
extern const state::Provider<DiscordSignInCheck> discordSignInCheckProvider;

// How the "Discord login needed" sheet signs in to Discord. The task ends when the sign-in has:
// signed in, or the sentence to show (empty when the person cancelled it). The Discord
// integration installs its own; without it signing in is not available on this device.
struct DiscordSignInOutcome {
    bool signedIn = false;
    QString errorText;
};
using DiscordSignIn = std::function<QCoro::Task<DiscordSignInOutcome>()>;
extern const state::Provider<DiscordSignIn> discordSignInProvider;

// "Discord login needed": the form holds Discord picture links, which expire and can only be
// refreshed while signed in to Discord. "Set up Discord" signs in (the button busy meanwhile);
// once signed in it runs `onConnected` and closes with its answer. A failed sign-in shows its
// sentence and leaves the sheet open; a cancelled one shows nothing. "Cancel" closes it with
// none. Both functions must outlive the sheet.
class DiscordLoginNeededSheet : public QDialog {
    Q_OBJECT
public:
    DiscordLoginNeededSheet(DiscordSignIn signIn, std::function<QCoro::Task<bool>()> onConnected,
                            QWidget* parent = nullptr);
    [[nodiscard]] QPushButton* setUpButton() const { return m_setUp; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] const std::optional<bool>& answer() const { return m_answer; }
    void reject() override;

private:
    QCoro::Task<void> setUp();
    void render();

    DiscordSignIn m_signIn;
    std::function<QCoro::Task<bool>()> m_onConnected;
    QPushButton* m_setUp;
    QPushButton* m_cancel;
    QLabel* m_error;
    QWidget* m_spinner;
    bool m_busy = false;
    QString m_errorText;
    std::optional<bool> m_answer;
};

// Opens the sheet over `context` and answers its result: none when it was cancelled.
QCoro::Task<std::optional<bool>> askDiscordLoginNeeded(
    QWidget* context, DiscordSignIn signIn, std::function<QCoro::Task<bool>()> onConnected);

// The member editor: one scrolling column of sections over a MemberEditForm, for a member, a
// template or a custom front (existing, or new with an optional prefill map). The save writes
// into the system the editor was opened for (`editorAddress`), whichever system is viewed by
// the time it runs.
//
// Requires: `container` (whose viewed address is the editor's) outlives the screen. UI thread.
class MemberEditScreen : public QWidget {
    Q_OBJECT
public:
    MemberEditScreen(state::Container& container, std::optional<std::string> memberId, Json prefill,
                     std::optional<graph::WillowAddress> editorAddress, QWidget* parent = nullptr);
    ~MemberEditScreen() override;

    [[nodiscard]] const MemberEditForm& form() const { return m_form; }
    [[nodiscard]] bool isLoaded() const { return m_form.loaded; }
    [[nodiscard]] widgets::EditorSaveButton* saveButton() const;
    [[nodiscard]] const std::optional<std::string>& memberId() const { return m_target.memberId; }

    // The save entry of the save button and the unsaved-edits guard: false while a save or an
    // upload runs, when a picture link is refused (told in the snack bar), or when the
    // editor's system may not be edited. An alter without a PluralKit id is offered "Create in
    // PluralKit too?" when write-back is on, the system has a token and a push target is
    // installed; Cancel answers false without writing. With Discord picture links and no
    // Discord sign-in, "Discord login needed" comes first. Failures reach the caller.
    QCoro::Task<bool> requestSave();
    [[nodiscard]] DiscordLinkState discordLinkState() const;

    // Picks a file and stores it as the member's picture of that role in the image store of the
    // editor's system; "Remove image" takes it away. Nothing while busy or for a new record.
    QCoro::Task<void> pickMemberImage(images::ImageRole role);
    QCoro::Task<void> removeMemberImage(images::ImageRole role);
    // The link of a stored picture taken into the form: the avatar (which also empties the
    // profile link), banner, card-art or card-mask link. A link PluralKit cannot keep empties
    // the field and says why in the snack bar.
    void takePictureLink(images::ImageRole role, const std::string& link);
    [[nodiscard]] widgets::MemberMentionField* mentionField() const { return m_mentions; }
    [[nodiscard]] richtext::ui::MarkdownEditor* descriptionEditor() const {
        return m_descriptionEditor;
    }
    // The picture slot field of a role, or null (a new record has none).
    [[nodiscard]] images::ui::PictureSlotField* pictureField(images::ImageRole role) const;
    // The keeper of the unsaved texts' draft, once the editor is built; null without a system.
    [[nodiscard]] widgets::EditorDraftKeeper* draftKeeper() const { return m_draft; }
    // The edits are left without saving: their draft goes too.
    void discardDraft();

protected:
    // The look's felt behind the bar, when the look is decorated.
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<bool> saveForm();
    QCoro::Task<void> lookUpDiscordSignIn();
    // The picture link fields' strike-through and refusals, and the Discord warning.
    void refreshPictureLinks();
    void setBusy(bool busy);
    // The editor's form of the instance's alter, made from the stored member when missing.
    TallowquillAlterForm& alterFormFor(const graph::Member& record, TallowquillInstanceId instance,
                                       const std::string& noteKey);
    // Picks a picture, stores it with the member's avatars without making it the shown one and
    // publishes it; the published link goes to `write`. Failures are told in the snack bar.
    QCoro::Task<void> uploadAvatarFor(QString label, std::function<void(const std::string&)> write);
    void reloadImages();
    images::ui::PictureSlotField* addPictureField(QWidget* parent, images::ImageRole role,
                                                  const QString& label, int width);
    [[nodiscard]] std::optional<std::string> pictureLinkOf(images::ImageRole role) const;
    // What a stored picture changes in the form: an own avatar drops the linked profile avatar;
    // a hosted link becomes the member's avatar or banner link at once.
    void takeImportedPicture(images::ImageRole role, const images::ImageImportResult& imported);
    void takeHostedLink(images::ImageRole role, const std::string& url);
    void buildPkCard(bool isTemplate, bool syncActive, QLineEdit* birthdayText);
    // The form from the description down (the description, a custom front's members, the
    // birthday), built a turn after the parts above it; gives the hidden birthday text the
    // connections section may show.
    QLineEdit* buildLowerForm(const Terminology& words,
                              const std::shared_ptr<graph::InMemoryGraphStore>& store,
                              const std::shared_ptr<const std::vector<graph::Member>>& memberList,
                              bool membersLater, bool isCustomFront, bool pkShown);
    // The connections section at the form's end (PluralKit, companion bots), built a turn after
    // the description.
    void buildConnections(bool isNew, bool isTemplate, const std::string& pkIdText,
                          bool pkWriteback, QLineEdit* birthdayText,
                          const std::optional<graph::Member>& record);
    // The member as edited with the form's card mask, for the mask setting's preview.
    [[nodiscard]] graph::Member maskPreviewMember() const;
    // One section per signed-in companion-bot instance, when the integration installed them.
    void buildCompanionSections(const graph::Member& record);
    void refreshPkStatus();
    // Shows the advanced PluralKit values again after a value taken from a conflict.
    void refreshPkAdvanced();
    void tryLoad();
    void buildEditor();
    void addSection(QWidget* widget, int spaceAfter = 0);
    QLineEdit* addTextField(const QString& label, std::string MemberEditForm::*field,
                            const QString& hint, const char* objectName);
    void changed();
    // The texts that differ from the saved record, by form key; and the inverse, which fills
    // the fields (through their editors where shown) from a kept draft.
    [[nodiscard]] Json unsavedDraftTexts() const;
    void restoreDraftTexts(const Json& texts);
    void startDraftKeeper();
    // The conflict rows under a field, rebuilt when the record or the field's text changes.
    void addConflictRows(const std::string& field);
    void refreshConflicts();
    QWidget* offerRow(const std::string& field, const std::string& source, const Json& value,
                      bool inlineRow);
    void runConflictAction(const std::string& field, const std::string& source, bool take);

    state::Container& m_container;
    Json m_prefill;
    std::optional<graph::WillowAddress> m_address;
    MemberSaveTarget m_target;
    MemberEditForm m_form;
    std::map<std::string, fronts::CustomFieldType> m_fieldTypes;
    // Each shown custom field's editor of its type, by field id.
    std::map<std::string, QWidget*> m_customFieldEditors;
    // Per custom field: its Discord link warning and its value's editor.
    std::map<std::string, std::pair<QWidget*, QWidget*>> m_customFieldDiscordWarnings;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_editor = nullptr;
    QVBoxLayout* m_column = nullptr;
    widgets::EditorAppBar* m_bar = nullptr;
    QLabel* m_lengthCounter = nullptr;
    QWidget* m_lengthNote = nullptr;
    QLabel* m_preview = nullptr;
    std::optional<graph::Member> m_record;
    Json m_conflicts = Json::object();
    std::map<std::string, QWidget*> m_conflictBoxes;  // field -> its rows; "" the section
    std::map<std::string, std::function<std::string()>> m_currentText;
    std::map<std::string, std::function<void(const Json&)>> m_applyIncoming;
    bool m_conflictBusy = false;
    // The mask's field comes and goes with the custom mask, so the entries may turn null.
    std::map<images::ImageRole, QPointer<images::ui::PictureSlotField>> m_pictureFields;
    std::map<images::ImageRole, bool> m_storedImages;
    std::map<images::ImageRole, ArtSection*> m_artSections;
    struct UrlField {
        ImageUrlField* view = nullptr;
        std::string MemberEditForm::*field = nullptr;
        std::string key;
    };
    std::map<images::ImageRole, UrlField> m_urlFields;
    // The remote link of the member's primary picture of each role that has one.
    std::map<images::ImageRole, std::optional<std::string>> m_primaryPictures;
    DiscordLinkState m_discord;
    QWidget* m_discordWarning = nullptr;
    ConnectedAvatarsSection* m_connectedAvatars = nullptr;
    CompanionSectionsBlock* m_companionSections = nullptr;
    CardMaskBlock* m_cardMask = nullptr;
    uint64_t m_imageGeneration = 0;
    widgets::MemberMentionField* m_mentions = nullptr;
    richtext::ui::MarkdownEditor* m_descriptionEditor = nullptr;
    NewMemberAvatar* m_newAvatar = nullptr;
    QWidget* m_headerActions = nullptr;
    QWidget* m_busyRing = nullptr;
    QLabel* m_pkStatus = nullptr;
    QLabel* m_pkSubtitle = nullptr;
    widgets::EditorDraftKeeper* m_draft = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The page of "/member/new" and "/member/:id/edit": on first show it finds the window's
// container, pins the system it was opened for (the route's "sys" address, else the viewed one,
// read once) in a child container, and shows the editor inside an unsaved-edits guard.
class MemberEditPage : public QWidget {
    Q_OBJECT
public:
    MemberEditPage(std::optional<std::string> memberId, Json prefill,
                   std::optional<graph::WillowAddress> routeAddress, QWidget* parent = nullptr);
    ~MemberEditPage() override;

    // Builds the editor now over `root` (the first show does it with the window's container).
    void bind(state::Container& root);
    [[nodiscard]] MemberEditScreen* screen() const { return m_screen; }
    [[nodiscard]] const std::optional<graph::WillowAddress>& pinnedAddress() const {
        return m_pinned;
    }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::optional<std::string> m_memberId;
    Json m_prefill;
    std::optional<graph::WillowAddress> m_routeAddress;
    std::optional<graph::WillowAddress> m_pinned;
    std::unique_ptr<state::Container> m_child;
    QWidget* m_guard = nullptr;
    MemberEditScreen* m_screen = nullptr;
};

}  // namespace tambrel::members::ui
