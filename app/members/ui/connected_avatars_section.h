#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "fronts/front_pushes.h"
#include "graph/member.h"
#include "members/tallowquill_alter_form.h"

class QLabel;
class QAbstractButton;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tambrel::images {
class RemoteImageCache;
}

namespace tambrel::members::ui {

// A Discord server as the companion bot knows it.
struct CompanionGuild {
    std::string name;
    std::optional<std::string> iconUrl;
};

// What the member editor may ask of the companion-bot instances about avatars. The integration
// installs its own through companionAvatarSourceProvider; without one no instance is signed in.
class CompanionAvatarSource {
public:
    virtual ~CompanionAvatarSource() = default;
    [[nodiscard]] virtual bool signedIn(fronts::TallowquillInstanceId instance) const = 0;
    // Whether the instance lets this application change alters.
    [[nodiscard]] virtual bool canWrite(fronts::TallowquillInstanceId instance) const = 0;
    // The key of the application's note among the instance's alter fields (its client id there).
    [[nodiscard]] virtual std::string noteKey(fronts::TallowquillInstanceId instance) const = 0;
    // The alter the instance's matcher maps the member to, when it knows one.
    [[nodiscard]] virtual std::optional<std::string> matchedAlter(
        fronts::TallowquillInstanceId instance, const graph::Member& member) const = 0;
    // None when the instance has no such alter; throws when it cannot be read.
    virtual QCoro::Task<std::optional<LoadedAlter>> readAlter(
        fronts::TallowquillInstanceId instance, std::string alterId) = 0;
    [[nodiscard]] virtual std::optional<CompanionGuild> guild(
        const std::string& serverId) const = 0;
};
extern const state::Provider<std::shared_ptr<CompanionAvatarSource>> companionAvatarSourceProvider;

// "Mossvane" or "Tallowquill".
[[nodiscard]] QString companionLabel(fronts::TallowquillInstanceId instance);
// The title of a server override: the server's name, else "Server <id>", else "New server
// override" for an empty id.
[[nodiscard]] QString serverOverrideTitle(const CompanionAvatarSource* source,
                                          const std::string& serverId);
// The alter id of the member at an instance: the one typed into the editor's form of the
// instance when there is one, else its alter ids entry, for Mossvane also its single alter id,
// else what the instance's matcher answers; digits only. None when there is none.
[[nodiscard]] std::optional<std::string> companionAlterId(
    const CompanionAvatarSource* source, fronts::TallowquillInstanceId instance,
    const graph::Member& member, const TallowquillAlterForm* form = nullptr);

// One avatar the member could show: its label, the link, "Use for profile" (or "Selected" while
// it is the one shown). A read-only row shows the link as text with a copy button; a row with a
// link field edits the link (an instance's avatar in the editor's form) and, when the editor
// can upload, offers to upload a picture for it.
class AvatarSourceRow : public QWidget {
    Q_OBJECT
public:
    struct LinkField {
        bool editable = false;
        bool canUpload = false;  // the editor can store and publish a picture for the row
    };
    // With `cache`, the preview shows the picture at the link (cover fit, a broken-image mark
    // when it cannot be loaded); without a link it is an empty box with an image mark.
    AvatarSourceRow(const QString& label, const QString& link, bool ownAvatar,
                    QWidget* parent = nullptr,
                    std::shared_ptr<images::RemoteImageCache> cache = nullptr,
                    std::optional<LinkField> field = std::nullopt);
    void setLink(const QString& link);
    void setLabel(const QString& label);
    // Selected: the own avatar while the profile link is empty, another row while the profile
    // link is its link.
    void setProfileLink(const QString& profileLink, bool uploading);
    [[nodiscard]] bool isSelected() const { return m_selected; }
    [[nodiscard]] QPushButton* useButton() const { return m_use; }
    // The link field and the upload button; null on rows without them.
    [[nodiscard]] QLineEdit* linkField() const { return m_field; }
    [[nodiscard]] QAbstractButton* uploadButton() const { return m_upload; }
    [[nodiscard]] const QString& link() const { return m_link; }
    [[nodiscard]] QString label() const;
    // Below this width the actions go under the label.
    static constexpr int kWideRowWidth = 520;
    [[nodiscard]] bool isNarrow() const;

signals:
    // The profile link this row stands for: empty for the own avatar.
    void useRequested(const QString& profileLink);
    // The user typed into the link field.
    void linkEdited(const QString& link);
    void uploadRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void showPreview();
    void replaceCopyButton();
    void placeBody(bool wide);

    std::shared_ptr<images::RemoteImageCache> m_cache;
    QLabel* m_preview;
    QWidget* m_picture = nullptr;
    bool m_own;
    bool m_selected = false;
    QString m_link;
    QLabel* m_label;
    QGridLayout* m_body;
    QWidget* m_actions;
    bool m_wide = true;
    QLabel* m_linkText = nullptr;
    QLineEdit* m_field = nullptr;
    QAbstractButton* m_upload = nullptr;
    QWidget* m_copySlot;
    QPushButton* m_use;
};

// The title of a server override: the server's icon (28 by 28, round; a server mark when it
// cannot be loaded) when the server has one, then its name, "Server <id>" or "New server
// override". Requires: `source` outlives the header.
class ServerOverrideHeader : public QWidget {
    Q_OBJECT
public:
    ServerOverrideHeader(const CompanionAvatarSource* source, const std::string& serverId,
                         std::shared_ptr<images::RemoteImageCache> cache = nullptr,
                         QWidget* parent = nullptr);
    void setServerId(const std::string& serverId);

private:
    const CompanionAvatarSource* m_source;
    std::shared_ptr<images::RemoteImageCache> m_cache;
    QWidget* m_iconSlot;
    QWidget* m_icon = nullptr;
    std::string m_iconUrl;
    QLabel* m_title;
};

// What the member editor gives the connected avatars: its forms of the companion-bot alters
// (the same ones its companion sections edit and its save sends) and what to call on a change.
// Every function is the editor's and may be called only while the editor lives.
struct ConnectedAvatarsHost {
    // The instance's form, made the first time it is asked for; the reference stays valid for
    // the editor's life.
    std::function<TallowquillAlterForm&(fronts::TallowquillInstanceId, const std::string& noteKey)>
        formFor;
    // The instance's form when the editor has one already.
    std::function<const TallowquillAlterForm*(fronts::TallowquillInstanceId)> existingForm;
    // Sets the profile link.
    std::function<void(const QString&)> onUse;
    // A form changed: the editor counts its unsaved changes again.
    std::function<void()> onChanged;
    // Stores and publishes a picture the user picks for `label`, then hands the published link
    // to `write`; empty when the editor cannot upload.
    std::function<void(const QString& label, std::function<void(const std::string&)> write)> upload;
};

// "CONNECTED AVATARS", first in "PROFILE ART" of a saved member: the member's own avatar link,
// and for each signed-in companion-bot instance with an alter for the member, its default
// avatar and its per-server avatars as the editor's form of that alter holds them. Choosing one
// sets the profile link; the instances' avatars are edited in the form, which the editor's save
// sends to the instance.
class ConnectedAvatarsSection : public QWidget {
    Q_OBJECT
public:
    ConnectedAvatarsSection(std::shared_ptr<CompanionAvatarSource> source, graph::Member member,
                            ConnectedAvatarsHost host, QWidget* parent = nullptr,
                            std::shared_ptr<images::RemoteImageCache> cache = nullptr);
    // Follows the editor's avatar and profile links.
    void refresh(const std::string& avatarUrl, const std::string& profileAvatarUrl, bool uploading);
    [[nodiscard]] std::vector<AvatarSourceRow*> rows() const;

private:
    struct InstanceBlock {
        QWidget* block = nullptr;
        QLabel* subtitle = nullptr;
        QWidget* children = nullptr;
        std::string alterId;
    };
    void addMissingInstances();
    void buildInstance(fronts::TallowquillInstanceId instance, const std::string& alterId);
    QCoro::Task<void> readInstance(fronts::TallowquillInstanceId instance, std::string alterId);
    // Builds the block's rows again from the instance's form.
    void showForm(fronts::TallowquillInstanceId instance);
    void addServerOverride(fronts::TallowquillInstanceId instance, size_t index, QWidget* parent);
    AvatarSourceRow* addRow(const QString& label, const std::string& link, QWidget* parent,
                            std::optional<AvatarSourceRow::LinkField> field);
    void formChanged(fronts::TallowquillInstanceId instance);

    std::shared_ptr<CompanionAvatarSource> m_source;
    std::shared_ptr<images::RemoteImageCache> m_cache;
    graph::Member m_member;
    ConnectedAvatarsHost m_host;
    QVBoxLayout* m_rows;
    AvatarSourceRow* m_own;
    std::map<fronts::TallowquillInstanceId, InstanceBlock> m_blocks;
    QString m_profile;
    bool m_uploading = false;
};

}  // namespace tambrel::members::ui
