// Reading an import file: a Simply Plural export of about 32 MiB decoded, recognised, unwrapped
// and counted for the review sheet, against a plain JSON parse of the same bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"
#include "import/import_document.h"
#include "import/import_sections.h"
#include "ratio_report.h"

namespace {

using namespace tambrel;

// Members, front history and chat in Simply Plural's shape, just under the import cap.
const std::string& simplyPluralExport() {
    static const std::string text = [] {
        Json doc = Json::object();
        doc["users"] = Json::array({Json{{"_id", "u1"}, {"username", "Meadow"}}});
        Json members = Json::array();
        Json fronts = Json::array();
        Json chat = Json::array();
        for (int i = 0; i < 10000; ++i) {
            members.push_back(Json{{"_id", "m" + std::to_string(i)},
                                   {"name", "Member " + std::to_string(i)},
                                   {"desc", std::string(400, 'd')},
                                   {"color", "#a1b2c3"},
                                   {"pronouns", "they/them"}});
        }
        for (int i = 0; i < 80000; ++i) {
            fronts.push_back(Json{{"_id", "f" + std::to_string(i)},
                                  {"member", "m" + std::to_string(i % 10000)},
                                  {"startTime", 1600000000000LL + i * 60000LL},
                                  {"endTime", 1600000000000LL + i * 60000LL + 30000},
                                  {"live", false}});
        }
        for (int i = 0; i < 40000; ++i) {
            chat.push_back(Json{{"_id", "c" + std::to_string(i)},
                                {"writer", "m" + std::to_string(i % 10000)},
                                {"message", std::string(200, 'x')},
                                {"channel", "ch1"}});
        }
        doc["members"] = std::move(members);
        doc["frontHistory"] = std::move(fronts);
        doc["chatMessages"] = std::move(chat);
        doc["groups"] = Json::array();
        return doc.dump();
    }();
    return text;
}

void BM_ParseJson(benchmark::State& state) {
    const std::string& text = simplyPluralExport();
    for (auto _ : state) benchmark::DoNotOptimize(parseJson(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RecogniseAndCount(benchmark::State& state) {
    const std::string& text = simplyPluralExport();
    for (auto _ : state) {
        const Json document = importing::decodeImportJson(text);
        const Json unwrapped = importing::unwrapImportDocument(document);
        benchmark::DoNotOptimize(importing::countImportSections(unwrapped));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecogniseAndCount)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // At most 1.2× the parse: a rate of at least 1/1.2 of the parse's.
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"recognise and count vs parseJson", "BM_RecogniseAndCount", "BM_ParseJson", 1.0, 1.0 / 1.2}});
}
