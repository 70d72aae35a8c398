/*
 * Answers the member editor's avatar questions from the companion bot's providers, read through
 * the container on each call, so nothing is cached here. The synchronous lookups use the value a
 * provider already holds and fall back to false, an empty string or no value while there is none.
 * Only readAlter asks the bot itself, as a coroutine. The override at the end puts the object
 * behind the editor's provider.
 */
#include "companion_bot/ui/companion_avatar_source.h"

#include "companion_bot/tallowquill_matcher_providers.h"
#include "companion_bot/tallowquill_providers.h"
#include "companion_bot/ui/tallowquill_alter_section.h"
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
    bool canWrite(TallowquillInstanceId instance) const override {
        const auto entry = editable(instance);
        return entry && entry->canWrite;
    }
    std::string noteKey(TallowquillInstanceId instance) const override {
        const auto entry = editable(instance);
        return entry ? entry->instance.clientId : std::string();
    }
    std::optional<std::string> matchedAlter(TallowquillInstanceId instance,
                                            const graph::Member& member) const override {
        const auto matcher = m_container.read(tallowQuillMatcherProvider(instance));
        // Two things can be missing: the outer optional is empty until a table is known, and the
        // pointer inside it may be null. Both are checked before the table is used.
        const std::optional<std::shared_ptr<const AiApMappingTable>>& table = matcher.previous();
        if (!table || !*table) return std::nullopt;
        const AiApMapping mapping = (*table)->resolve(member, std::nullopt);
        // Just these two kinds count as a match. For the others the id is withheld, even if the
        // mapping carries one.
        if (mapping.kind != AiApMappingKind::botLink &&
            mapping.kind != AiApMappingKind::nameMatch) {
            return std::nullopt;
        }
        return mapping.alterId;
    }
    QCoro::Task<std::optional<members::LoadedAlter>> readAlter(TallowquillInstanceId instance,
                                                               std::string alterId) override {
        const std::shared_ptr<TallowquillApi> api =
            m_container.read(tallowQuillApiProvider(instance));
        // Being signed out is raised as an error, while an alter the bot does not have gives no
        // value, so a caller can tell the two apart.
        if (!api) throw StateError(QStringLiteral("not signed in"));
        auto getting = api->getAlter(std::move(alterId));
        const std::optional<TallowquillAlter> alter = co_await std::move(getting);
        if (!alter) co_return std::nullopt;
        co_return loadedAlterOf(*alter);
    }
    std::optional<members::ui::CompanionGuild> guild(const std::string& serverId) const override {
        const auto read = m_container.read(mossVaneGuild(serverId));
        const std::optional<std::optional<TallowquillGuild>>& known = read.previous();
        if (!known || !*known) return std::nullopt;
        return members::ui::CompanionGuild{(*known)->name, (*known)->iconUrl};
    }

private:
    // Returns a copy, so the result does not depend on the provider's list staying in place. An
    // instance missing from the list gives no value, which canWrite turns into false and noteKey
    // into an empty string.
    std::optional<EditableTallowquillInstance> editable(TallowquillInstanceId instance) const {
        const auto entries = m_container.read(tallowQuillEditableInstancesProvider);
        if (!entries.previous()) return std::nullopt;
        for (const EditableTallowquillInstance& entry : *entries.previous()) {
            if (entry.instance.id == instance) return entry;
        }
        return std::nullopt;
    }

    state::Container& m_container;
};

}  // namespace

state::Override companionAvatarSourceOverride() {
    // The object keeps a reference to this container, so it must not be used after the container
    // is gone.
    return members::ui::companionAvatarSourceProvider.overrideWith([](state::Ref& ref) {
        return std::shared_ptr<members::ui::CompanionAvatarSource>(
            std::make_shared<CompanionAvatars>(ref.container()));
    });
}

}  // namespace tambrel::companion_bot::ui
