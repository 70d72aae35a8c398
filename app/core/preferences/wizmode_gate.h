#pragma once

// The gate in front of the developer endpoint overrides ("wizmode.…" settings). An override
// points an outside service, and the tokens sent to it, at another server: it is read only
// while developer mode is unlocked, and only when it is an https address (wss for the sync
// socket), or plain http/ws to this machine's loopback, where test servers run.

#include <optional>
#include <string>
#include <string_view>

namespace tambrel {

class PreferenceStore;

inline constexpr const char* kWizmodeUnlockedKey = "wizmode_unlocked";

enum class OverrideUrlProblem {
    None,
    NotAUrl,        // no scheme and host, or not parseable
    NotSecure,      // http or ws to a host other than the loopback
    WrongScheme,    // a scheme other than http(s) and ws(s)
    HasCredentials  // a user name or password inside the address
};

struct OverrideUrlCheck {
    // The normalised address: trimmed, one trailing "/" removed; none for a blank text.
    std::optional<std::string> url;
    OverrideUrlProblem problem = OverrideUrlProblem::None;
    [[nodiscard]] bool accepted() const { return problem == OverrideUrlProblem::None; }
};

// Trims, drops one trailing "/" and checks the address. A blank text is accepted as "no
// override" (url empty).
[[nodiscard]] OverrideUrlCheck checkOverrideUrl(std::string_view text);

// Whether the host is this machine's loopback ("localhost", 127.0.0.0/8, ::1).
[[nodiscard]] bool isLoopbackHost(std::string_view host);

// Whether the preferences say developer mode is unlocked (absent or another type: no).
[[nodiscard]] bool wizmodeUnlockedIn(const PreferenceStore& preferences);

// The override stored under `key`, normalised, when developer mode is unlocked and the stored
// address passes checkOverrideUrl; none otherwise (also for a value of another type).
[[nodiscard]] std::optional<std::string> unlockedOverride(const PreferenceStore& preferences,
                                                          const std::string& key);

// ---- Tokens bound to the host they were given for ------------------------------------------
//
// A token is given by one server and goes only back to it. The secure keys of tokens given by a
// server an override points at start with this prefix, then hold that server's base URL and "]."
// before the token's own key: "wizmode.host[http://127.0.0.1:8085/v2].pk_tokens_by_address".
inline constexpr std::string_view kHostBoundKeyPrefix = "wizmode.host[";

// The secure key of a token given for `baseUrl`: `key` itself for the built-in host (so every
// token stored before binding existed, and every token received from another device, belongs
// to it), else `key` bound to `baseUrl`. The two base URLs are compared without one trailing
// "/". So a client finds only the tokens given for the host it talks to: after an override
// changes it finds none, and once the override is cleared it finds the built-in host's again.
[[nodiscard]] std::string hostBoundKey(std::string_view key, std::string_view baseUrl,
                                       std::string_view builtInBaseUrl);

// Whether a token given for `builtInBaseUrl` must be held back from a client of `baseUrl`.
[[nodiscard]] bool isOtherHost(std::string_view baseUrl, std::string_view builtInBaseUrl);

}  // namespace tambrel
