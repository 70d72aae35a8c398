#pragma once

// The on-device text generator that may rewrite generated members, as the forge page sees it:
// the call with its error kind, the availability probe, and the texts sent with each request
// (the theme's instructions and the per-member prompt) with the small readers of the answer.
//
// No generator runs on this platform: the probe answers unsupported and the default call fails
// with "UNSUPPORTED". Tests and other platforms put their own generator in textGeneratorProvider.

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "core/preferences/setting_enums.h"
#include "core/state/state_container.h"
#include "devmode/synth/synth_options.h"

namespace tambrel::devmode {

// A failed generation call: the platform's code ("REFUSED", …) or one of ours, "EMPTY" (the
// generator gave no text) and "UNSUPPORTED" (no generator on this platform).
class OrchardError : public Error {
    TAMBREL_ERROR_CLASS(OrchardError)
public:
    OrchardError(std::string code, std::optional<std::string> message);
    [[nodiscard]] const std::string& code() const { return m_code; }
    [[nodiscard]] const std::optional<std::string>& message() const { return m_message; }

private:
    std::string m_code;
    std::optional<std::string> m_message;
};

inline constexpr std::string_view kOrchardRefused = "REFUSED";
inline constexpr std::string_view kOrchardEmpty = "EMPTY";
inline constexpr std::string_view kOrchardUnsupported = "UNSUPPORTED";

enum class OrchardAvailability { Available, Unsupported };
struct OrchardStatus {
    OrchardAvailability availability = OrchardAvailability::Unsupported;
    std::string reason;
    bool operator==(const OrchardStatus&) const = default;
};

// What one call sends.
struct GenerationRequest {
    std::string instructions;
    int maxTokens = 0;
    std::string prompt;
    double temperature = 0;
};

// A generator: the generated text (not trimmed), or OrchardError (or any other error, passed
// through). Called on the UI thread; up to four calls may be outstanding.
using TextGenerator = std::function<QCoro::Task<std::string>(GenerationRequest)>;

// This platform's answer: unsupported, "platform_not_supported".
[[nodiscard]] OrchardStatus probeOrchardAvailability();
// This platform's generator: always fails with "UNSUPPORTED".
[[nodiscard]] QCoro::Task<std::string> orchardGenerate(GenerationRequest request);

// The probe's answer, worked out once per container.
extern const state::Provider<OrchardStatus> orchardAvailabilityProvider;
// Whether this device may use the generator at all; false on this platform.
extern const state::Provider<bool> orchardDeviceAllowedProvider;
// The generator enrichment calls; orchardGenerate unless overridden.
extern const state::Provider<TextGenerator> textGeneratorProvider;

// The chip label and the line shown under the theme chips.
[[nodiscard]] std::string_view orchardThemeLabel(OrchardTheme theme);
[[nodiscard]] std::string_view orchardThemeDescription(OrchardTheme theme);

// What the prompt is built from, for one generated member.
struct MemberPromptInput {
    std::string name;
    std::string pronouns;  // empty when none
    synth::DescLength descLength = synth::DescLength::Mixed;
    synth::MarkdownIntensity markdownIntensity = synth::MarkdownIntensity::KitchenSink;
    bool supportDescMarkdown = false;
    bool archived = false;
    std::string tagPath;  // empty without tags
    int64_t index = 0;    // from 0
    int64_t total = 0;
};

// The theme's persona paragraph, two line ends, the safety rules, two line ends, the output
// rules.
[[nodiscard]] std::string buildThemeInstructions(OrchardTheme theme);
// The per-member prompt; `retry` adds the gentler wording used once after a refusal.
[[nodiscard]] std::string buildMemberPrompt(OrchardTheme theme, const MemberPromptInput& input,
                                            bool retry);

// Whether a generation failure is the platform's refusal.
[[nodiscard]] bool isRefusedError(const std::exception_ptr& error);
// The text of the first complete JSON object in a reply (a code fence around it is stripped;
// braces and escaped quotes inside strings do not count), or none.
[[nodiscard]] std::optional<std::string> extractFirstJsonObject(std::string_view reply);
// The trimmed text of a JSON text that is not blank; none for anything else.
[[nodiscard]] std::optional<std::string> nonEmptyText(const Json& value);

}  // namespace tambrel::devmode
