// Reading PluralKit's answers: a /members answer of 5,000 members decoded into member records,
// against a plain JSON parse of the same bytes. A full pull reads such answers on the UI thread.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"
#include "pluralkit/pk_records.h"
#include "ratio_report.h"

namespace {

using namespace tambrel;

constexpr int kMembers = 5000;

// Members as PluralKit sends them: every field, two proxy tags, a privacy object.
const std::string& membersAnswer() {
    static const std::string text = [] {
        Json list = Json::array();
        for (int i = 0; i < kMembers; ++i) {
            char id[8];
            std::snprintf(id, sizeof id, "m%04d", i);
            Json m = Json::object();
            m["id"] = id;
            m["uuid"] = "0f3c2b8e-1111-4a2b-9c3d-" + std::string(8, '0') + std::string(id + 1);
            m["system"] = "abcde";
            m["name"] = "Member " + std::to_string(i);
            m["display_name"] = "Display " + std::to_string(i);
            m["color"] = "a1b2c3";
            m["birthday"] = "2000-01-02";
            m["pronouns"] = "they/them";
            m["avatar_url"] = "https://cdn.example/avatars/" + std::to_string(i) + ".png";
            m["webhook_avatar_url"] = nullptr;
            m["banner"] = nullptr;
            m["description"] = std::string(200, 'd');
            m["created"] = "2021-03-04T05:06:07.123456Z";
            m["proxy_tags"] = Json::array({Json{{"prefix", "m" + std::to_string(i) + ":"}},
                                           Json{{"suffix", "-" + std::to_string(i)}}});
            m["keep_proxy"] = false;
            m["tts"] = false;
            m["autoproxy_enabled"] = true;
            m["message_count"] = i * 3;
            m["last_message_timestamp"] = "2024-01-01T00:00:00Z";
            m["privacy"] = Json{{"visibility", "public"}, {"name_privacy", "private"}};
            list.push_back(std::move(m));
        }
        return list.dump();
    }();
    return text;
}

void BM_PlainParse(benchmark::State& state) {
    const std::string& text = membersAnswer();
    for (auto _ : state) benchmark::DoNotOptimize(parseJson(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecodeMembers(benchmark::State& state) {
    const std::string& text = membersAnswer();
    for (auto _ : state) {
        const Json list = parseJson(text);
        std::vector<pluralkit::PkMember> members;
        members.reserve(list.size());
        for (const Json& item : list) members.push_back(pluralkit::PkMember::fromJson(item));
        benchmark::DoNotOptimize(members);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMembers)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Decoding may take twice the plain parse at most: a rate at least half the parse's.
    return tambrel::bench::run_with_goals(
        argc, argv, {{"members decoded vs plain parse", "BM_DecodeMembers", "BM_PlainParse", 1.0, 0.5}});
}
