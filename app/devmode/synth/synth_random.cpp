/*
 * Supplies repeatable random draws, text hashes, and the ids and paths built from them.
 * SynthStream advances one 64-bit state in step, and nextInt, nextDouble, the list draw and the
 * PluralKit id makers all take their numbers from it, so an added, dropped or reordered draw
 * changes what later callers of the same stream get. The hashed ids, avatar tokens and progress
 * dots use no stream and depend on their arguments alone.
 */
#include "devmode/synth/synth_random.h"

#include <QtCore/QString>
#include <algorithm>
#include <cstdio>

#include "core/errors.h"

namespace tambrel::synth {

namespace {

// Every operation here is reversible, so two seeds never mix to the same value, and the added
// constant keeps seed 0 from staying 0.
uint64_t splitMix64(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string hex(uint32_t value, bool padded) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, padded ? "%08x" : "%x", value);
    return buffer;
}

}  // namespace

SynthStream::SynthStream(uint32_t seed) {
    // The carry stays within [1, multiplier − 2], clear of the two states that never move.
    const uint64_t mixed = splitMix64(seed);
    // The states that map to themselves are carry 0 with low word 0, and carry multiplier − 1 with
    // all low bits set.
    const uint64_t carry = (mixed >> 32) % (kMultiplier - 2) + 1;
    m_state = (carry << 32) | (mixed & 0xFFFFFFFFull);
}

uint32_t SynthStream::step() {
    // Low word times multiplier plus carry stays below 2^64, so the sum cannot overflow.
    m_state = (m_state & 0xFFFFFFFFull) * kMultiplier + (m_state >> 32);
    return static_cast<uint32_t>(m_state);
}

uint32_t SynthStream::nextInt(uint64_t bound) {
    constexpr uint64_t kTwo32 = 1ull << 32;
    if (bound < 1 || bound > kTwo32)
        throw ArgumentError("a random bound must lie in 1 .. 2^32, not " + std::to_string(bound));
    // A power of two divides 2^32 evenly, so masking is unbiased and takes exactly one step. Bound
    // 1 gives 0 but still steps.
    if ((bound & (bound - 1)) == 0) return static_cast<uint32_t>(step() & (bound - 1));
    while (true) {
        const uint64_t low = step();
        const uint64_t r = low % bound;
        // Accepts a word only if its whole block of `bound` values fits below 2^32; otherwise
        // small results would come up too often. For bound 3000000000 the word 3642041577 has its
        // block starting at 3000000000 and ending past 2^32, so another word is drawn.
        if (low - r + bound <= kTwo32) return static_cast<uint32_t>(r);
    }
}

double SynthStream::nextDouble() {
    // Both bounds are powers of two, so this takes exactly two steps. The largest result is (2^53
    // − 1) / 2^53, still below 1.
    const uint64_t high = nextInt(1ull << 26);
    const uint64_t low = nextInt(1ull << 27);
    return static_cast<double>(high * (1ull << 27) + low) / static_cast<double>(1ull << 53);
}

std::vector<size_t> drawPlacesWithoutReplacement(SynthStream& stream, size_t size, size_t count) {
    std::vector<size_t> drawn;
    std::vector<size_t> taken;  // original places drawn so far, ascending
    const size_t wanted = std::min(count, size);
    drawn.reserve(wanted);
    taken.reserve(wanted);
    for (size_t i = 0; i < wanted; ++i) {
        // With places 1 and 3 taken, a draw of 2 moves to 3 and then to 4. This works only while
        // `taken` is ascending.
        size_t at = stream.nextInt(size - i);
        // The place in what is left, mapped back past the places already taken out.
        for (const size_t t : taken) {
            if (t <= at)
                ++at;
            else
                break;
        }
        drawn.push_back(at);
        taken.insert(std::upper_bound(taken.begin(), taken.end(), at), at);
    }
    return drawn;
}

uint32_t streamSeed(uint32_t seed, std::string_view key) {
    uint32_t h = seed ^ 0x811C9DC5u;
    for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x01000193u;
    return h;
}

uint32_t synthHash(std::string_view text) {
    uint32_t h = 0x811C9DC5u;
    bool ascii = true;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        // An ASCII byte equals its UTF-16 unit, so this shortcut gives the same hash as the
        // QString path below.
        for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x01000193u;
        return h;
    }
    const QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (const QChar unit : wide) h = (h ^ unit.unicode()) * 0x01000193u;
    return h;
}

std::string hashHex8(std::string_view text) { return hex(synthHash(text), true); }

std::string synthId(std::string_view prefix, std::initializer_list<IdPart> parts) {
    std::string joined;
    bool first = true;
    for (const IdPart& part : parts) {
        if (!first) joined += '|';
        first = false;
        joined += part.text;
    }
    return std::string(prefix) + "_" + hashHex8(joined);
}

std::string synthAvatarToken(std::string_view name, std::string_view colour) {
    std::string text(name);
    text += '|';
    text += colour;
    return "touhou:" + hex(synthHash(text), false);
}

std::string randomPkUuid(SynthStream& members, bool dashed) {
    std::string digits;
    for (int i = 0; i < 16; ++i) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%02x", members.nextInt(256));
        digits += buffer;
    }
    // Both forms have used the same 16 draws by now, so the flag does not shift later draws.
    if (!dashed) return digits;
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
           digits.substr(16, 4) + "-" + digits.substr(20);
}

std::string randomPkShortId(SynthStream& members) {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    const size_t length = members.nextDouble() < 0.25 ? 5 : 6;
    std::string out;
    for (size_t i = 0; i < length; ++i) out += kAlphabet[members.nextInt(kAlphabet.size())];
    return out;
}

std::string tagPath(const Json& tagIds, const Json& tags) {
    if (!tagIds.is_array() || tagIds.empty() || !tags.is_array()) return {};
    auto findTag = [&tags](const Json& id) -> const Json* {
        if (!id.is_string()) return nullptr;
        for (const Json& tag : tags) {
            if (tag.is_object() && tag.value("id", Json()) == id) return &tag;
        }
        return nullptr;
    };
    std::vector<std::string> labels;
    const Json* tag = findTag(tagIds.front());
    // Climbs from the first tag to its parents, putting each label in front. The limit of 8 also
    // ends a chain of parents that loops.
    for (int i = 0; i < 8 && tag != nullptr; ++i) {
        const Json label = tag->value("label", Json(""));
        labels.insert(labels.begin(), label.is_string() ? label.get<std::string>() : std::string());
        tag = findTag(tag->value("parentId", Json()));
    }
    std::string out;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out += " / ";
        out += labels[i];
    }
    return out;
}

SynthProgressDot memberProgressDot(const Json& member, size_t index) {
    const Json id = member.value("id", Json(""));
    const Json name = member.value("name", Json(""));
    const uint32_t d = synthHash(id.is_string() ? id.get<std::string>() : std::string());
    const uint32_t e = synthHash(std::to_string(index) + "|" +
                                 (name.is_string() ? name.get<std::string>() : std::string()));
    return {static_cast<double>(d & 0xFFFFu) / 65535.0, static_cast<double>(e & 0xFFFFu) / 65535.0,
            static_cast<double>((d ^ e) & 0xFFu) / 255.0};
}

}  // namespace tambrel::synth
