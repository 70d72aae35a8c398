#include "companion_bot/ui/companion_avatar_source.h"

#include "companion_bot/tallowquill_providers.h"
#include "core/errors.h"

namespace tambrel::companion_bot::ui {

namespace {

// Reads through the container that installed it, which owns it. What is not known yet (a
// sign-in state or a server still being read) counts as absent until it is.
class CompanionAvatars final : public members::ui::CompanionAvatarSource {
public:
    explicit CompanionAvatars(state::Container& container) : m_container(container) {}

    bool signedIn(TallowquillInstanceId instance) const override {
        const auto linked = m_container.read(tallowQuillLinkedProvider(instance));
        return linked.previous().value_or(false);
    }
    std::optional<std::string> matchedAlter(TallowquillInstanceId,
                                            const std::string&) const override {
        return std::nullopt;
    }
    QCoro::Task<std::optional<members::ui::CompanionAlterAvatars>> readAlter(
        TallowquillInstanceId instance, std::string alterId) override {
        const std::shared_ptr<TallowquillApi> api = m_container.read(tallowQuillApiProvider(instance));
        if (!api) throw StateError(QStringLiteral("not signed in"));
        auto getting = api->getAlter(std::move(alterId));
        const std::optional<TallowquillAlter> alter = co_await std::move(getting);
        if (!alter) co_return std::nullopt;
        members::ui::CompanionAlterAvatars avatars;
        avatars.defaultAvatarUrl = alter->avatarUrl.value_or("");
        for (const auto& [server, url] : alter->avatarUrlMap) {
            avatars.serverOverrides.push_back({server, url});
        }
        co_return avatars;
    }
    std::optional<members::ui::CompanionGuild> guild(const std::string& serverId) const override {
        const auto read = m_container.read(mossVaneGuild(serverId));
        const std::optional<std::optional<TallowquillGuild>>& known = read.previous();
        if (!known || !*known) return std::nullopt;
        return members::ui::CompanionGuild{(*known)->name, (*known)->iconUrl};
    }

private:
    state::Container& m_container;
};

}  // namespace

state::Override companionAvatarSourceOverride() {
    return members::ui::companionAvatarSourceProvider.overrideWith([](state::Ref& ref) {
        return std::shared_ptr<members::ui::CompanionAvatarSource>(
            std::make_shared<CompanionAvatars>(ref.container()));
    });
}

}  // namespace tambrel::companion_bot::ui
