#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/location.h"

namespace tambrel::shell {

// What the redirects read and do outside the router. The root view supplies the application's
// facts (boot hydration, credits, imports, the active system); tests supply plain values.
class RouteEnvironment {
public:
    virtual ~RouteEnvironment() = default;

    // Whether the device has a system: none while the boot hydration is still loading.
    [[nodiscard]] virtual std::optional<bool> hasSystems() const = 0;
    // Whether the credits were seen: none while that is still loading.
    [[nodiscard]] virtual std::optional<bool> hasSeenCredits() const = 0;
    // An import is writing the first system.
    [[nodiscard]] virtual bool rawImportInFlight() const = 0;
    // A visit to onboarding's systems stage is open: the systems it brings in do not end it
    // (only its DONE, CANCEL or back do).
    [[nodiscard]] virtual bool onboardingVisitOpen() const { return false; }
    // The active system's PluralKit system id, or empty when it has none.
    [[nodiscard]] virtual std::string activePkSystemId() const = 0;

    // Mirrors the matched location for other subsystems; may throw (the redirect ignores it).
    virtual void recordCurrentRoute(const std::string& matchedLocation) = 0;
    // Asks the table workspace to open one of its views ("timeline").
    virtual void requestTableOpen(const std::string& view) = 0;
};

// The facts as plain values, with the two effects as optional callbacks. The root view holds one
// and the subsystems that own each fact keep it current (then refresh the router).
class RouteFacts : public RouteEnvironment {
public:
    std::optional<bool> systems;      // none: hydration still loading
    std::optional<bool> seenCredits;  // none: still loading
    bool importInFlight = false;
    bool onboardingOpen = false;
    std::string pkSystemId;
    std::function<void(const std::string&)> onRecordRoute;
    std::function<void(const std::string&)> onTableOpen;

    [[nodiscard]] std::optional<bool> hasSystems() const override { return systems; }
    [[nodiscard]] std::optional<bool> hasSeenCredits() const override { return seenCredits; }
    [[nodiscard]] bool rawImportInFlight() const override { return importInFlight; }
    [[nodiscard]] bool onboardingVisitOpen() const override { return onboardingOpen; }
    [[nodiscard]] std::string activePkSystemId() const override { return pkSystemId; }
    void recordCurrentRoute(const std::string& matched) override {
        if (onRecordRoute) onRecordRoute(matched);
    }
    void requestTableOpen(const std::string& view) override {
        if (onTableOpen) onTableOpen(view);
    }
};

// The top-level redirect, run on every navigation and refresh before the route's own redirect.
// `text` is the full location text; `location` is its parsed form, or null when the text is no
// location of the table (an in-app card link such as "tambrel:///members/m1"). Gives the
// location to go to instead, or none to stay.
[[nodiscard]] std::optional<std::string> topLevelRedirect(std::string_view text,
                                                          const Location* location,
                                                          RouteEnvironment& env);

}  // namespace tambrel::shell
