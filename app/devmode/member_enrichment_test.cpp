/*
 * Checks how a generator's answers become member fields and how requests are retried and limited,
 * with scripted generators in place of a real one. Parsing comes first, then a single request with
 * its retry, then a run over twenty members, and last the stored average of milliseconds per item.
 * runTask drives each coroutine to its end, so the assertions after it see the final state. The
 * generators refer to local state, which has to outlive the call that uses them.
 */
#include "devmode/member_enrichment.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cmath>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::devmode {
namespace {

using tambrel::testing::runTask;

TEST(ParseMemberTextReply, TakesOnlyValidFields) {
    struct Case {
        const char* text;
        MemberTextReply reply;
    };
    // A blank name counts as missing, and spaces around a name are cut. display_name and
    // description stand in for a null displayName and desc. The JSON may sit inside other text and
    // a code fence. Values of the wrong type, broken JSON and plain text give an empty reply, not
    // an exception.
    const Case cases[] = {
        {R"({"name":"   ","displayName":"Wren","desc":"Soft."})", {std::nullopt, "Wren", "Soft."}},
        {R"({"name":"Fen","display_name":"Little Fen"})", {"Fen", "Little Fen", std::nullopt}},
        {R"({"displayName":null,"display_name":"B","desc":null,"description":"D"})",
         {std::nullopt, "B", "D"}},
        {"Sure!\n```json\n{\"name\":\" Moss \"}\n```", {"Moss", std::nullopt, std::nullopt}},
        {R"({"name":3,"desc":["x"]})", {}},
        {"{not json}", {}},
        {"nothing here", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseMemberTextReply(c.text), c.reply);
    }
}

// A generator that answers from a script of outcomes and records what it was asked.
struct ScriptedGenerator {
    std::vector<std::string> codes;  // "" answers with the text, else fails with that code
    std::string text = R"({"name":"Fen"})";
    std::vector<GenerationRequest> asked;
    TextGenerator generator() {
        return [this](GenerationRequest request) -> QCoro::Task<std::string> {
            // Recorded before the outcome is chosen, so a failing call counts too and asked.size()
            // is this call's number from 1: call 2 takes codes[1]. Calls beyond the script
            // succeed.
            asked.push_back(request);
            const std::string code = asked.size() <= codes.size() ? codes[asked.size() - 1] : "";
            if (!code.empty()) throw OrchardError(code, std::nullopt);
            co_return text;
        };
    }
};

TEST(RequestEnrichment, RetriesOnceAfterARefusalOnly) {
    struct Case {
        std::vector<std::string> codes;
        size_t calls;
        bool succeeds;
    };
    // A refusal earns one more request and a second refusal is final, so it ends in an exception
    // after 2 calls. The other code fails on the first call.
    const Case cases[] = {
        {{}, 1, true},
        {{"REFUSED"}, 2, true},
        {{"REFUSED", "REFUSED"}, 2, false},
        {{"UNSUPPORTED"}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes.size());
        ScriptedGenerator script;
        script.codes = c.codes;
        const MemberEnricher enricher{OrchardTheme::Celestial, script.generator()};
        MemberPromptInput input;
        input.name = "Draft";
        input.total = 3;
        if (c.succeeds) {
            EXPECT_EQ(runTask(requestEnrichment(enricher, input)).name, "Fen");
        } else {
            EXPECT_THROW(runTask(requestEnrichment(enricher, input)), OrchardError);
        }
        ASSERT_EQ(script.asked.size(), c.calls);
        EXPECT_EQ(script.asked[0].maxTokens, 768);
        EXPECT_DOUBLE_EQ(script.asked[0].temperature, 0.95);
        if (c.calls == 2) {
            EXPECT_EQ(script.asked[1].maxTokens, 512);
            EXPECT_DOUBLE_EQ(script.asked[1].temperature, 0.85);
            EXPECT_NE(script.asked[1].prompt.find("gentle and abstract"), std::string::npos);
        }
    }
}

TEST(EnrichGeneratedMembers, KeepsFourRequestsOutAtMostAndKeepsFailuresAsGenerated) {
    Json document = {{"members", Json::array()}, {"tags", Json::array()}};
    for (int i = 0; i < 20; ++i) {
        document["members"].push_back({{"id", "m" + std::to_string(i)}, {"name", "Draft"}});
    }
    int outstanding = 0;
    int most = 0;
    int calls = 0;
    const MemberEnricher enricher{
        OrchardTheme::Woodland, [&](GenerationRequest) -> QCoro::Task<std::string> {
            const int call = calls++;
            ++outstanding;
            most = std::max(most, outstanding);
            // The waits cycle through 2, 3 and 4 ms, so requests overlap and can finish in another
            // order than they began.
            co_await QCoro::sleepFor(std::chrono::milliseconds(2 + call % 3));
            // Counted down before the throw, so failed requests also leave outstanding at 0 in the
            // end.
            --outstanding;
            if (call % 5 == 0) throw std::runtime_error("generator gone");
            co_return R"({"name":"Named )" + std::to_string(call) + R"("})";
        }};
    std::vector<synth::SynthProgress> events;
    synth::SynthesiserOptions options;
    options.memberCount = 20;
    runTask(enrichGeneratedMembers(enricher, document, options,
                                   [&](const synth::SynthProgress& e) { events.push_back(e); }));
    EXPECT_EQ(calls, 20);
    // Equality, not an upper bound: a run that sent its requests one by one would fail here too.
    EXPECT_EQ(most, kMaxPendingEnrichments);
    EXPECT_EQ(outstanding, 0);
    // Failures report progress as well: 20 events for 16 answers and 4 failures.
    ASSERT_EQ(events.size(), 20u);
    EXPECT_EQ(events.back().done, 20);
    EXPECT_DOUBLE_EQ(events.back().fraction, 1.0);
    EXPECT_TRUE(events.front().point.has_value());
    int kept = 0;
    for (const Json& m : document["members"]) kept += m["name"] == "Draft" ? 1 : 0;
    EXPECT_EQ(kept, 4);  // calls 0, 5, 10 and 15 failed
}

class PerItemEma : public ::testing::Test {
protected:
    void SetUp() override {
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get())});
        (void)container->read(fuzzPerItemEmaProvider);
        // Waits out the notifier's load, so that it can't overlap with what a test stores.
        runTask(container->notifier(fuzzPerItemEmaProvider).waitLoaded());
    }
    // Declared before the container and so destroyed after it, because the container's override
    // was given prefs.get().
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<state::Container> container;
};

// With no earlier average the first sample is taken as it is: 2500 over 100 items gives 25.
TEST_F(PerItemEma, AveragesInTheLogarithmAndStoresIt) {
    runTask(updatePerItemEma(*container, 100, 2500));
    EXPECT_EQ(container->read(fuzzPerItemEmaProvider), 25.0);
    EXPECT_EQ(prefs->getDouble("fuzz_per_item_ms_ema"), 25.0);

    runTask(container->notifier(fuzzPerItemEmaProvider).set(100.0));
    runTask(updatePerItemEma(*container, 100, 2500));
    // The new sample weighs 0.3 and the old average 0.7, on logarithms: 25^0.3 * 100^0.7 is about
    // 65.98, where a plain weighted mean would give 77.5.
    const double expected = std::exp(0.3 * std::log(25.0) + 0.7 * std::log(100.0));
    EXPECT_NEAR(*container->read(fuzzPerItemEmaProvider), 65.98, 0.01);
    EXPECT_DOUBLE_EQ(*prefs->getDouble("fuzz_per_item_ms_ema"), expected);
}

// Zero members would mean dividing by zero and zero time has no finite logarithm, so both leave
// the value unset and the key absent.
TEST_F(PerItemEma, StoresNothingWithoutMembersOrTime) {
    runTask(updatePerItemEma(*container, 0, 2500));
    runTask(updatePerItemEma(*container, 100, 0));
    EXPECT_EQ(container->read(fuzzPerItemEmaProvider), std::nullopt);
    EXPECT_FALSE(prefs->contains("fuzz_per_item_ms_ema"));
}

}  // namespace
}  // namespace tambrel::devmode
