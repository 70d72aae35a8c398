/*
 * Maps system kinds and modes to their stored names, text forms and labels, and parses the names
 * back. Parsing never fails: an unknown kind becomes UserOwned, and an unknown mode falls back to
 * the default of its kind, so the kind has to be parsed first.
 */
#include "graph/system_kind.h"

#include <array>

namespace tambrel::graph {
namespace {

// The position in each table is the enum's numeric value, for naming and parsing alike, so the
// order must match the declarations.
constexpr std::array<std::string_view, 6> kKindNames = {
    "userOwned", "userLockedPrivate", "touhouGen", "vocaloidGen", "ppGen", "remoteSocial"};
constexpr std::array<std::string_view, 2> kModeNames = {"authoring", "collectathon"};

}  // namespace

std::string_view nameOf(SystemKind v) { return kKindNames[static_cast<size_t>(v)]; }
std::string_view nameOf(SystemMode v) { return kModeNames[static_cast<size_t>(v)]; }
std::string toText(SystemKind v) { return "SystemKind." + std::string(nameOf(v)); }
std::string toText(SystemMode v) { return "SystemMode." + std::string(nameOf(v)); }

const char* systemKindLabelText(SystemKind kind) {
    switch (kind) {
        case SystemKind::UserOwned:
            return "Yours";
        case SystemKind::UserLockedPrivate:
            return "Locked";
        case SystemKind::TouhouGen:
            return "Vezev";
        case SystemKind::VocaloidGen:
            return "Fields";
        case SystemKind::PpGen:
            return "Orchard";
        case SystemKind::RemoteSocial:
            break;
    }
    return "Remote";
}

SystemKind parseSystemKind(std::optional<std::string_view> text) {
    if (text) {
        for (size_t i = 0; i < kKindNames.size(); ++i) {
            // The match is exact, case included: "ppGen" is found, "PpGen" is not.
            if (kKindNames[i] == *text) return static_cast<SystemKind>(i);
        }
    }
    return SystemKind::UserOwned;
}

SystemMode defaultSystemMode(SystemKind kind) {
    switch (kind) {
        case SystemKind::TouhouGen:
        case SystemKind::VocaloidGen:
        case SystemKind::PpGen:
            return SystemMode::Collectathon;
        default:
            return SystemMode::Authoring;
    }
}

SystemMode parseSystemMode(std::optional<std::string_view> text, SystemKind kind) {
    if (text) {
        for (size_t i = 0; i < kModeNames.size(); ++i) {
            if (kModeNames[i] == *text) return static_cast<SystemMode>(i);
        }
    }
    return defaultSystemMode(kind);
}

bool isGeneratedSystem(SystemKind kind, SystemMode mode) {
    // Either sign is enough: a TouhouGen system stored as authoring still counts as generated, and
    // so does a UserOwned one in collectathon mode.
    return mode == SystemMode::Collectathon || defaultSystemMode(kind) == SystemMode::Collectathon;
}

}  // namespace tambrel::graph
