#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tambrel::graph {

// Who a system belongs to: the user's own, the user's own locked private one, three kinds of
// generated showcase systems, a friend's system seen remotely.
enum class SystemKind { UserOwned, UserLockedPrivate, TouhouGen, VocaloidGen, PpGen, RemoteSocial };
// Authoring systems are edited; collectathon systems are collections the edit gate treats as
// read-only.
enum class SystemMode { Authoring, Collectathon };

[[nodiscard]] std::string_view nameOf(SystemKind v);
[[nodiscard]] std::string_view nameOf(SystemMode v);
[[nodiscard]] std::string toText(SystemKind v);
[[nodiscard]] std::string toText(SystemMode v);
// The kind's label wherever a screen names it (English; screens translate it in the context
// "SystemKind"): "Yours", "Locked", "Vezev", "Fields", "Orchard", "Remote". The generated kinds
// are called after the project's own themes that make them.
[[nodiscard]] const char* systemKindLabelText(SystemKind kind);

// The kind whose name equals the text exactly; none or an unknown text gives userOwned.
[[nodiscard]] SystemKind parseSystemKind(std::optional<std::string_view> text);
// collectathon for the generated kinds, authoring for every other.
[[nodiscard]] SystemMode defaultSystemMode(SystemKind kind);
// The mode whose name equals the text; otherwise the kind's default.
[[nodiscard]] SystemMode parseSystemMode(std::optional<std::string_view> text, SystemKind kind);

// A generated showcase system: one of the generated kinds, or any system in collectathon mode.
// Its PluralKit ids are random and may name real PluralKit records, so it is never linked to,
// pulled from or pushed to PluralKit.
[[nodiscard]] bool isGeneratedSystem(SystemKind kind, SystemMode mode);

}  // namespace tambrel::graph
