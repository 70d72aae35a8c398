#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tambrel {

// Everything that is stored, hashed, signed or sent is nlohmann::ordered_json: key order is kept
// as written, integers stay apart from doubles and 64-bit integers stay whole. Qt's JSON classes
// sort keys and widen numbers to double, so they are never used for a data format.
using Json = nlohmann::ordered_json;

// Compact text with no spaces, keys in insertion order, non-ASCII written as UTF-8.
inline std::string toJsonText(const Json& value) { return value.dump(); }

// The deepest nesting of maps and lists parseJson accepts. Value comparison, printing and the
// other walks over a parsed document recurse once per level, so a document from a file or a
// peer must not be able to nest deep enough to exhaust the stack.
inline constexpr size_t kMaxJsonDepth = 512;

// Parses one JSON document (UTF-8 text, surrounding white space allowed). Use it for every text
// that comes from outside the process: files, peers, services.
//
// Throws FormatError when the text is not one well-formed document ("malformed JSON at byte N";
// "malformed JSON: a number is out of range" for a number no double holds) or nests maps and
// lists deeper than maxDepth ("JSON nested deeper than N levels"). The message never quotes the
// input, which may hold secrets.
[[nodiscard]] Json parseJson(std::string_view text, size_t maxDepth = kMaxJsonDepth);

}  // namespace tambrel
