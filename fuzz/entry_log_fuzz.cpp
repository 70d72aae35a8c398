#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "testing/memory_file_system.h"
#include "william3/william3.h"
#include "willow/willow_path.h"
#include "willow_store/entry_log_reader.h"
#include "willow_store/entry_log_writer.h"
#include "willow_store/file_store.h"

// The entry log: the input is the content of "store.ndjson" on an in-memory file system, opened
// as the store opens it; one entry is put, and the store is opened again, as after a restart.
// Every line is also read on its own by the record reader.
// Properties: the open never fails; the damage it reports lies in the file, in file order, and
// adds up to the report's counts; the reopened store holds exactly what the first one held
// after the put (so nothing it read depended on the torn tail, and the put's line was never
// glued to what was there); every line the record reader accepts is JSON to a second reader
// (nlohmann) with the same values; a record written back by the writer reads back to itself
// and its written form is stable; the log's UTF-8 check agrees with the Willow library's.

using namespace tambrel;
using namespace tambrel::willow_store;
using nlohmann::json;

namespace {

constexpr const char* kLog = "/data/store.ndjson";

std::vector<std::string> written(const EntryIndex& index) {
    std::vector<std::string> lines;
    for (const StoredEntry& entry : index.all()) {
        std::string line;
        append_disk_record(line, entry);
        lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

base::Bytes bytesOf(const json& value) {
    FUZZ_CHECK(value.is_array());
    base::Bytes out;
    for (const json& b : value) {
        FUZZ_CHECK(b.is_number_integer());
        const auto v = b.get<int64_t>();
        FUZZ_CHECK(v >= 0 && v <= 255);
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

template <size_t N>
void checkId(const json& value, const std::array<uint8_t, N>& id) {
    const base::Bytes bytes = bytesOf(value);
    FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), id.begin(), id.end()));
}

void checkUnsigned(const json& value, uint64_t want) {
    FUZZ_CHECK(value.is_number_integer());
    FUZZ_CHECK(value.is_number_unsigned() ? value.get<uint64_t>() == want
                                          : value.get<int64_t>() == 0 && want == 0);
}

void checkAgainstJson(std::string_view line, const DiskRecord& record) {
    json j;
    try {
        j = json::parse(line);
    } catch (const json::out_of_range&) {
        return;  // a number the second reader cannot hold, in a value the record ignores
    } catch (const json::exception& e) {
        std::fprintf(stderr, "a record the log reader accepts is not JSON: %s\n", e.what());
        std::abort();
    }
    const json* fields[9] = {};
    static constexpr const char* kNames[9] = {
        "ns",         "ss",      "path",      "timestamp", "payload_length", "payload_digest",
        "auth_token", "payload", "capability"};
    if (j.is_array()) {
        FUZZ_CHECK(j.size() == 8);
        for (size_t i = 0; i < 8; ++i) fields[i] = &j[i];
    } else {
        FUZZ_CHECK(j.is_object());
        for (size_t i = 0; i < 9; ++i) {
            if (auto it = j.find(kNames[i]); it != j.end()) fields[i] = &*it;
        }
    }
    checkId(*fields[0], record.ns);
    checkId(*fields[1], record.ss);
    FUZZ_CHECK(fields[2]->is_array() && fields[2]->size() == record.path.size());
    for (size_t i = 0; i < record.path.size(); ++i) {
        const base::Bytes component = bytesOf((*fields[2])[i]);
        FUZZ_CHECK(std::string(component.begin(), component.end()) == record.path[i]);
    }
    checkUnsigned(*fields[3], record.timestamp);
    checkUnsigned(*fields[4], record.payload_length);
    checkId(*fields[5], record.payload_digest);
    if (!fields[6] || fields[6]->is_null()) {
        FUZZ_CHECK(!record.auth_token);
    } else {
        FUZZ_CHECK(record.auth_token && bytesOf(*fields[6]) == *record.auth_token);
    }
    FUZZ_CHECK(bytesOf(*fields[7]) == record.payload);
    FUZZ_CHECK(fields[8] ? record.capability && bytesOf(*fields[8]) == *record.capability
                         : !record.capability);
}

void checkLine(std::string_view line) {
    auto record = parse_disk_record(line);
    if (!record.ok()) {
        FUZZ_CHECK(record.error().code == base::ErrorCode::Corruption);
        return;
    }
    if (is_valid_utf8(line)) checkAgainstJson(line, *record);
    if (!StorePath(record->path).within_limits()) return;

    std::string once;
    append_disk_record(once, stored_entry_from_record(*record));
    auto reread = parse_disk_record(once);
    FUZZ_CHECK(reread.ok() && reread->checksummed);
    std::string twice;
    append_disk_record(twice, stored_entry_from_record(std::move(reread).value()));
    FUZZ_CHECK(twice == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(is_valid_utf8(text) == willow::detail::utf8_fault(text).empty());
    for (size_t pos = 0; pos <= size;) {
        const size_t end = std::min(text.find('\n', pos), size);
        checkLine(text.substr(pos, end - pos));
        pos = end + 1;
    }

    tambrel::testing::MemoryFileSystem fs;
    FUZZ_CHECK(fs.create_directories("/data").ok());
    fs.set_contents(kLog, base::Bytes(data, data + size));

    std::vector<LogDamage> damage;
    FileStoreOptions options;
    options.on_damage = [&damage](const LogDamage& d) { damage.push_back(d); };
    std::vector<std::string> afterPut;
    {
        auto opened = persist_store_log(fs, kLog, options);
        FUZZ_CHECK(opened.ok());
        const OpenReport& report = (*opened)->open_report();
        FUZZ_CHECK(damage.size() == report.damaged_lines);
        uint64_t bytes = 0;
        uint64_t next = 0;
        for (const LogDamage& d : damage) {
            FUZZ_CHECK(d.offset >= next && d.offset + d.length <= size && !d.reason.empty());
            next = d.offset + d.length + 1;
            bytes += d.length;
        }
        FUZZ_CHECK(bytes == report.damaged_bytes);
        FUZZ_CHECK(report.set_aside_path.has_value() == !is_valid_utf8(text));

        StoredEntry probe;
        probe.namespace_id.fill(0xEE);
        probe.subspace_id.fill(0xEE);
        probe.path = StorePath({"probe"});
        probe.timestamp = 1;
        const base::Bytes payload = base::to_bytes("probe");
        probe.payload_length = payload.size();
        probe.payload_digest = william3::william3_digest(payload);
        probe.payload = std::make_shared<const base::Bytes>(payload);
        FUZZ_CHECK((*opened)->put_entry(probe).ok());
        afterPut = written((*opened)->index());
    }

    auto reopened = persist_store_log(fs, kLog);
    FUZZ_CHECK(reopened.ok());
    FUZZ_CHECK(!(*reopened)->open_report().set_aside_path);
    FUZZ_CHECK(written((*reopened)->index()) == afterPut);
    return 0;
}
