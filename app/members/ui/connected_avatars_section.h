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

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tambrel::images {
class RemoteImageCache;
}

namespace tambrel::members::ui {

// The avatars a companion-bot instance keeps for an alter: its default one and one per Discord
// server.
struct CompanionAlterAvatars {
    std::string defaultAvatarUrl;
    struct ServerOverride {
        std::string serverId;
        std::string avatarUrl;
    };
    std::vector<ServerOverride> serverOverrides;
};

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
    // The alter the instance's matcher maps the member to, when it knows one.
    [[nodiscard]] virtual std::optional<std::string> matchedAlter(
        fronts::TallowquillInstanceId instance, const std::string& memberId) const = 0;
    // None when the instance has no such alter; throws when it cannot be read.
    virtual QCoro::Task<std::optional<CompanionAlterAvatars>> readAlter(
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
// The alter id of the member at an instance: its alter ids entry, for Mossvane also its single
// alter id, else what the instance's matcher answers; digits only. None when there is none.
[[nodiscard]] std::optional<std::string> companionAlterId(const CompanionAvatarSource* source,
                                                          fronts::TallowquillInstanceId instance,
                                                          const graph::Member& member);

// One avatar the member could show: its label, the link, "Use for profile" (or "Selected" while
// it is the one shown) and a copy button.
class AvatarSourceRow : public QWidget {
    Q_OBJECT
public:
    // With `cache`, the preview shows the picture at the link (cover fit, a broken-image mark
    // when it cannot be loaded); without a link it is an empty box with an image mark.
    AvatarSourceRow(const QString& label, const QString& link, bool ownAvatar,
                    QWidget* parent = nullptr,
                    std::shared_ptr<images::RemoteImageCache> cache = nullptr);
    void setLink(const QString& link);
    // Selected: the own avatar while the profile link is empty, another row while the profile
    // link is its link.
    void setProfileLink(const QString& profileLink, bool uploading);
    [[nodiscard]] bool isSelected() const { return m_selected; }
    [[nodiscard]] QPushButton* useButton() const { return m_use; }
    [[nodiscard]] const QString& link() const { return m_link; }
    [[nodiscard]] QString label() const;

signals:
    // The profile link this row stands for: empty for the own avatar.
    void useRequested(const QString& profileLink);

private:
    void refresh();
    void showPreview();

    std::shared_ptr<images::RemoteImageCache> m_cache;
    QLabel* m_preview;
    QWidget* m_picture = nullptr;
    bool m_own;
    bool m_selected = false;
    QString m_link;
    QLabel* m_label;
    QLabel* m_linkText;
    QWidget* m_copySlot;
    QPushButton* m_use;
};

// "CONNECTED AVATARS", first in "PROFILE ART" of a saved member: the member's own avatar link,
// and for each signed-in companion-bot instance with an alter for the member, its default
// avatar and its per-server avatars. Choosing one sets the profile link (through
// `onUse`). The instances' avatars are shown, not edited, until they can be written back.
class ConnectedAvatarsSection : public QWidget {
    Q_OBJECT
public:
    ConnectedAvatarsSection(std::shared_ptr<CompanionAvatarSource> source, graph::Member member,
                            std::function<void(const QString&)> onUse, QWidget* parent = nullptr,
                            std::shared_ptr<images::RemoteImageCache> cache = nullptr);
    // Follows the editor's avatar and profile links.
    void refresh(const std::string& avatarUrl, const std::string& profileAvatarUrl, bool uploading);
    [[nodiscard]] std::vector<AvatarSourceRow*> rows() const;

private:
    void buildInstance(fronts::TallowquillInstanceId instance, const std::string& alterId);
    QCoro::Task<void> readInstance(fronts::TallowquillInstanceId instance, std::string alterId,
                                   QWidget* block);

    std::shared_ptr<CompanionAvatarSource> m_source;
    std::shared_ptr<images::RemoteImageCache> m_cache;
    graph::Member m_member;
    std::function<void(const QString&)> m_onUse;
    QVBoxLayout* m_rows;
    AvatarSourceRow* m_own;
    int m_instanceBlocks = 0;
    QString m_profile;
    bool m_uploading = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::members::ui
