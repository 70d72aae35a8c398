// The preferences file, opened from an in-memory file system. A file that is not a JSON object is
// moved aside byte for byte and the store starts empty; any other file opens, and every getter
// of every key either answers or throws PreferenceTypeError. After one more setting is written,
// the file opens again to the same answers for every other key.

#include <optional>
#include <string>
#include <vector>

#include "app_fuzz.h"
#include "core/preferences/preference_store.h"
#include "testing/memory_file_system.h"

using namespace tambrel;

namespace {

const QString kPath = QStringLiteral("/support/preferences.json");
const std::string kWrittenKey = "fuzz.written";

// One getter's answer: its value, or none when it threw PreferenceTypeError.
template <typename T>
struct Answer {
    bool typeError = false;
    std::optional<T> value;
    bool operator==(const Answer&) const = default;
};

template <typename T, typename Get>
Answer<T> ask(Get get) {
    Answer<T> answer;
    try {
        answer.value = get();
        // Only keys the store lists are asked for.
        FUZZ_CHECK(answer.value.has_value());
    } catch (const PreferenceTypeError&) {
        answer.typeError = true;
    }
    return answer;
}

struct Answers {
    std::string key;
    Answer<bool> b;
    Answer<int64_t> i;
    Answer<double> d;
    Answer<std::string> s;
    Answer<std::vector<std::string>> l;
    bool operator==(const Answers&) const = default;
};

std::vector<Answers> answersOf(const PreferenceStore& store) {
    std::vector<Answers> out;
    const std::vector<std::string> keys = store.keys();
    FUZZ_CHECK(keys.empty() == store.isEmpty());
    for (const std::string& key : keys) {
        FUZZ_CHECK(store.contains(key));
        Answers a{key,
                  ask<bool>([&] { return store.getBool(key); }),
                  ask<int64_t>([&] { return store.getInt(key); }),
                  ask<double>([&] { return store.getDouble(key); }),
                  ask<std::string>([&] { return store.getString(key); }),
                  ask<std::vector<std::string>>([&] { return store.getStringList(key); })};
        out.push_back(std::move(a));
    }
    return out;
}

// Every key but the one written.
std::vector<Answers> othersOf(const std::vector<Answers>& all) {
    std::vector<Answers> out;
    for (const Answers& a : all) {
        if (a.key != kWrittenKey) out.push_back(a);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::Bytes file(data, data + size);
    testing::MemoryFileSystem fs;
    fs.set_contents(kPath.toStdString(), file);

    std::vector<Answers> before;
    {
        auto store = fuzz::runTask(PreferenceStore::open(kPath, &fs));
        FUZZ_CHECK(!store->isReadOnly());
        before = answersOf(*store);
        if (const auto& aside = store->setAsidePath()) {
            FUZZ_CHECK(store->isEmpty());
            FUZZ_CHECK(!fs.exists(kPath.toStdString()));
            auto moved = fs.read_file(aside->toStdString());
            FUZZ_CHECK(moved.ok() && moved.value() == file);
            return 0;
        }
        FUZZ_CHECK(fuzz::runTask(store->setString(kWrittenKey, "x")));
    }

    auto reopened = fuzz::runTask(PreferenceStore::open(kPath, &fs));
    FUZZ_CHECK(!reopened->setAsidePath().has_value());
    FUZZ_CHECK(reopened->getString(kWrittenKey) == std::optional<std::string>("x"));
    const std::vector<Answers> after = answersOf(*reopened);
    FUZZ_CHECK(othersOf(after) == othersOf(before));
    return 0;
}
