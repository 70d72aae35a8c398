#pragma once

#include <string>

#include "willow_store/entry_store.h"

namespace tambrel::willow_store {

// Where the "payload" value of a record lies in the text it was appended to: its '[' and the
// bytes up to its ']'.
struct PayloadText {
    size_t offset = 0;
    size_t length = 0;
};

// Appends one log record for `entry` to `out`, in the written form of entry_log_format.h, with
// its checksum and without the line feed, and answers where its payload's text went. An entry
// without payload bytes in memory is written with "payload":[], and one without a known
// capability without the "capability" key. Requires: the payload of an entry that holds it in
// a log only (payload_on_disk) has been read into `payload` first.
PayloadText append_disk_record(std::string& out, const StoredEntry& entry);

}  // namespace tambrel::willow_store
