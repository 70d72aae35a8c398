#pragma once

#include <nlohmann/json.hpp>

namespace tambrel {

// Everything that is stored, hashed, signed or sent is nlohmann::ordered_json: key order is kept
// as written, integers stay apart from doubles and 64-bit integers stay whole. Qt's JSON classes
// sort keys and widen numbers to double, so they are never used for a data format.
using Json = nlohmann::ordered_json;

// Compact text with no spaces, keys in insertion order, non-ASCII written as UTF-8.
inline std::string toJsonText(const Json& value) { return value.dump(); }

}  // namespace tambrel
