#include "devmode/member_enrichment.h"

#include <QtCore/QTimer>
#include <cmath>
#include <coroutine>
#include <list>
#include <vector>

#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "devmode/synth/synth_random.h"

namespace tambrel::devmode {

namespace {

std::optional<std::string> textOrNone(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return nonEmptyText(*it);
}

bool isPresent(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// The requests in flight: a task may start only while fewer than the limit are outstanding.
// Lives in the frame of the pass, which waits for all of them before it ends.
class PendingRequests {
public:
    [[nodiscard]] int count() const { return m_count; }
    void started() { ++m_count; }
    void finished() {
        --m_count;
        auto waiting = std::move(m_waiting);
        m_waiting.clear();
        // Resumed on the next turn, never inside the finishing task.
        for (auto h : waiting) QTimer::singleShot(0, [h] { h.resume(); });
    }
    // Completes once fewer than `limit` requests are outstanding.
    QCoro::Task<void> below(int limit) {
        while (m_count >= limit) {
            state::detail::Suspend suspend{
                [this](std::coroutine_handle<> h) { m_waiting.push_back(h); }};
            co_await suspend;
        }
    }

private:
    int m_count = 0;
    std::vector<std::coroutine_handle<>> m_waiting;
};

QCoro::Task<void> enrichOne(const MemberEnricher& enricher, Json& member,
                            MemberPromptInput request, PendingRequests& pending) {
    try {
        auto asking = requestEnrichment(enricher, request);
        const MemberTextReply reply = co_await std::move(asking);
        applyMemberTextReply(member, reply);
    } catch (const std::exception& e) {
        log("SYNTH", std::string("enrichment of member ") + std::to_string(request.index + 1) +
                         " left as generated: " + e.what());
    } catch (...) {
        log("SYNTH", "enrichment of member " + std::to_string(request.index + 1) +
                         " left as generated");
    }
    pending.finished();
}

}  // namespace

MemberTextReply parseMemberTextReply(std::string_view text) {
    const std::optional<std::string> object = extractFirstJsonObject(text);
    if (!object) return {};
    const Json json = Json::parse(*object, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    MemberTextReply reply;
    reply.name = textOrNone(json, "name");
    reply.displayName = isPresent(json, "displayName") ? textOrNone(json, "displayName")
                                                       : textOrNone(json, "display_name");
    reply.desc = isPresent(json, "desc") ? textOrNone(json, "desc") : textOrNone(json, "description");
    return reply;
}

MemberPromptInput promptInputFor(const Json& member, int64_t index, const Json& tags,
                                 const synth::SynthesiserOptions& options) {
    MemberPromptInput input;
    const Json name = member.value("name", Json());
    if (name.is_string()) input.name = name.get<std::string>();
    const Json pronouns = member.value("pronouns", Json());
    if (pronouns.is_string()) input.pronouns = pronouns.get<std::string>();
    input.descLength = options.descLength;
    input.markdownIntensity = options.markdownIntensity;
    input.supportDescMarkdown = member.value("supportDescMarkdown", Json(false)) == Json(true);
    input.archived = member.value("archived", Json(false)) == Json(true);
    input.tagPath = synth::tagPath(member.value("tagIds", Json::array()), tags);
    input.index = index;
    input.total = options.memberCount;
    return input;
}

QCoro::Task<MemberTextReply> requestEnrichment(const MemberEnricher& enricher,
                                               const MemberPromptInput& request) {
    if (!enricher.generate) {
        throw OrchardError(std::string(kOrchardUnsupported), std::nullopt);
    }
    const std::string instructions = buildThemeInstructions(enricher.theme);
    std::string text;
    std::exception_ptr refused;
    try {
        auto first = enricher.generate(
            {instructions, 768, buildMemberPrompt(enricher.theme, request, false), 0.95});
        text = co_await std::move(first);
    } catch (...) {
        if (!isRefusedError(std::current_exception())) throw;
        refused = std::current_exception();
    }
    if (refused) {
        auto second = enricher.generate(
            {instructions, 512, buildMemberPrompt(enricher.theme, request, true), 0.85});
        text = co_await std::move(second);
    }
    co_return parseMemberTextReply(text);
}

void applyMemberTextReply(Json& member, const MemberTextReply& reply) {
    if (reply.name) member["name"] = *reply.name;
    if (reply.displayName) member["displayName"] = *reply.displayName;
    if (reply.desc) member["desc"] = *reply.desc;
}

QCoro::Task<void> enrichGeneratedMembers(const MemberEnricher& enricher, Json& document,
                                         synth::SynthesiserOptions options,
                                         synth::SynthProgressSink progress) {
    Json& members = document["members"];
    if (!members.is_array()) co_return;
    const Json tags = document.value("tags", Json::array());
    const auto total = static_cast<int64_t>(members.size());
    PendingRequests pending;
    // Held until the pass ends: each frame finishes before the list goes.
    std::list<QCoro::Task<void>> running;
    for (int64_t i = 0; i < total; ++i) {
        auto waiting = pending.below(kMaxPendingEnrichments);
        co_await std::move(waiting);
        Json& member = members[static_cast<size_t>(i)];
        pending.started();
        running.push_back(
            enrichOne(enricher, member, promptInputFor(member, i, tags, options), pending));
        if (progress) {
            progress(synth::SynthProgress{synth::FuzzPhase::Members, double(i + 1) / double(total),
                                          i + 1, total,
                                          synth::memberProgressDot(member, size_t(i))});
        }
    }
    auto draining = pending.below(1);
    co_await std::move(draining);
}

double nextPerItemEma(std::optional<double> previous, double sampleMs) {
    if (!previous || !(*previous > 0) || !std::isfinite(*previous)) return sampleMs;
    return std::exp(0.3 * std::log(sampleMs) + 0.7 * std::log(*previous));
}

QCoro::Task<void> updatePerItemEma(state::Container& container, int64_t memberCount,
                                   int64_t elapsedMs) {
    if (memberCount <= 0 || elapsedMs <= 0) co_return;
    const double sample = double(elapsedMs) / double(memberCount);
    auto& holder = container.notifier(fuzzPerItemEmaProvider);
    const double next = nextPerItemEma(container.read(fuzzPerItemEmaProvider), sample);
    auto storing = holder.set(std::optional<double>(next));
    (void)co_await std::move(storing);
}

}  // namespace tambrel::devmode
