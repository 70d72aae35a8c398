#pragma once

#include <string>

#include "willow_store/entry_store.h"

namespace tambrel::willow_store {

// Appends one log record for `entry` to `out`, in the written form of entry_log_format.h, with
// its checksum and without the line feed. An entry without payload bytes is written with
// "payload":[], and one without a known capability without the "capability" key.
void append_disk_record(std::string& out, const StoredEntry& entry);

}  // namespace tambrel::willow_store
