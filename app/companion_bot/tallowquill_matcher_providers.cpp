/*
 * Asks the companion bot for its alters and gives the answers out as provider values for one
 * instance or one alter. The lookups first await a linked or ready check, then read the instance's
 * API object, and finish with an empty value when either is missing. The two listing lookups treat
 * API errors differently: the matcher gives a null table for whatever the bot's API exception
 * says, while the mappings absorb a scope refusal alone and let the rest surface as the provider's
 * error.
 */
#include "companion_bot/tallowquill_matcher_providers.h"

#include "companion_bot/tallowquill_providers.h"
#include "core/log.h"
#include "members/member_order.h"

namespace tambrel::companion_bot {

const state::AsyncProviderFamily<std::shared_ptr<const AiApMappingTable>, TallowquillInstanceId>
    tallowQuillMatcherProvider{
        "tallowQuillMatcherProvider",
        [](state::Ref ref,
           TallowquillInstanceId id) -> QCoro::Task<std::shared_ptr<const AiApMappingTable>> {
            keepLookupAlive(ref);
            auto linking = ref.future(tallowQuillLinkedProvider(id));
            if (!co_await std::move(linking)) co_return std::shared_ptr<const AiApMappingTable>();
            const std::shared_ptr<TallowquillApi> api = ref.read(tallowQuillApiProvider(id));
            if (!api) co_return std::shared_ptr<const AiApMappingTable>();
            TallowquillListing<TallowquillAlterSummary> listing;
            // Null stands for "no table could be had"; a listing that succeeds with no alters
            // gives a table built from no items instead. Exceptions of other types are not caught
            // here.
            try {
                auto listing_ = listTallowquillAlters(api);
                listing = co_await std::move(listing_);
            } catch (const TallowquillApiException& e) {
                log("tallowQuillMatcher",
                    std::string(fronts::nameOf(id)) + " would not list alters (" + e.code() + ": " +
                        e.message() +
                        "); no member can be matched by name until the grant is renewed");
                co_return std::shared_ptr<const AiApMappingTable>();
            }
            co_return std::make_shared<const AiApMappingTable>(std::move(listing.items));
        },
        {.autoDispose = true}};

const state::AsyncProviderFamily<std::vector<AiApMapping>, TallowquillInstanceId>
    tallowQuillMappingsProvider{
        "tallowQuillMappingsProvider",
        [](state::Ref ref, TallowquillInstanceId id) -> QCoro::Task<std::vector<AiApMapping>> {
            auto ready = ref.future(tallowQuillAiApReadyProvider(id));
            if (!co_await std::move(ready)) co_return std::vector<AiApMapping>{};
            auto loading = ref.future(members::membersProvider);
            const graph::SharedMembers members = co_await std::move(loading);
            // Tested before the listing, so a system without members costs no request to the bot.
            if (members.empty()) co_return std::vector<AiApMapping>{};
            const std::shared_ptr<TallowquillApi> api = ref.read(tallowQuillApiProvider(id));
            if (!api) co_return std::vector<AiApMapping>{};
            // Stays empty when the listing is refused. The loop below still resolves against it,
            // so the result has one entry per member even then.
            AiApMappingTable table;
            try {
                auto listing_ = listTallowquillAlters(api);
                TallowquillListing<TallowquillAlterSummary> listing = co_await std::move(listing_);
                table = AiApMappingTable(std::move(listing.items));
            } catch (const TallowquillApiException& e) {
                if (!e.isScopeRefusal()) throw;
                log("AI/AP", "alter listing refused (" + e.code() + ": " + e.message() +
                                 "); every member will read as unmapped until the link is "
                                 "re-authorised");
            }
            std::vector<AiApMapping> out;
            out.reserve(members.size());
            // Entries follow the order of the member list: the third mapping belongs to the third
            // member.
            for (const Member& m : members)
                out.push_back(table.resolve(m, alterIdForInstance(m, id)));
            co_return out;
        },
        // The members of the viewed system, which a scope may override.
        {.dependencies = state::dependsOn({&members::membersProvider})}};

// Gives the instance name and the alter id joined by a colon, such as "mossVane:7".
std::ostream& operator<<(std::ostream& out, const TallowquillAlterKey& key) {
    return out << fronts::nameOf(key.instance) << ":" << key.alterId;
}

const state::AsyncProviderFamily<std::optional<TallowquillAlter>, TallowquillAlterKey>
    tallowQuillAlterProvider{
        "tallowQuillAlterProvider",
        [](state::Ref ref,
           TallowquillAlterKey key) -> QCoro::Task<std::optional<TallowquillAlter>> {
            // Comes before keepLookupAlive and the sign-in check, so an empty id neither holds the
            // lookup nor reaches the bot.
            if (key.alterId.empty()) co_return std::nullopt;
            keepLookupAlive(ref);
            auto linking = ref.future(tallowQuillLinkedProvider(key.instance));
            if (!co_await std::move(linking)) co_return std::nullopt;
            const std::shared_ptr<TallowquillApi> api =
                ref.read(tallowQuillApiProvider(key.instance));
            if (!api) co_return std::nullopt;
            // Nothing is caught around this request: an API failure becomes the provider's error,
            // so an empty result is not how a failed request shows.
            auto getting = api->getAlter(key.alterId);
            co_return co_await std::move(getting);
        },
        {.autoDispose = true}};

}  // namespace tambrel::companion_bot
