#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "shell/app_lifecycle.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "shell/shell_hooks.h"
#include "shell/theme_profiles.h"
#include "willow/willow_address.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::widgets {
class DropZoneLayerHost;
class PerfHudLayer;
class SnackBarHost;
}  // namespace tambrel::widgets

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::table::ui {
class KeyboardNavigationLayer;
}

namespace tambrel::shell::ui {

class RootShortcuts;
class RouterView;
class SideDeckDock;

// Offers every left click of the application, once, to `clicked` (the view clicked), from an
// event filter on the application; removes itself when it goes. UI thread only.
class ClickTrail final : public QObject {
public:
    ClickTrail(QObject* owner, std::function<void(const QWidget&)> clicked);
    ~ClickTrail() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QWidget&)> m_clicked;
    QPointer<QWidget> m_last;
    uint64_t m_lastStamp = 0;
};

// The view shown once start-up succeeded, for the life of the window: it owns the router and
// its page stack, applies the current look, hosts the snack bars, follows app links, runs the
// first-frame steps once after it is first shown and turns the window's comings and goings into
// lifecycle steps.
//
// The look: the theme settings and the platform's brightness (read from the platform palette,
// settled 250 ms after its last change) give the current look, which is installed for the
// process and applied to this view and its pages whenever any of them changes.
//
// Requires: `screens` and `clock` outlive the view. UI thread only.
class RootView : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kBrightnessSettleMs = 250;

    RootView(ShellHooks hooks, const tambrel::ui::ScreenRegistry& screens, Clock& clock,
             QWidget* parent = nullptr);
    ~RootView() override;

    [[nodiscard]] Router& router() { return *m_router; }
    [[nodiscard]] RouteFacts& routeFacts() { return m_facts; }
    [[nodiscard]] RouterView& routerView() { return *m_routerView; }
    [[nodiscard]] widgets::SnackBarHost& snackBars() { return *m_snackBars; }
    // The host of the drop-zone layer that every page's drags report to.
    [[nodiscard]] widgets::DropZoneLayerHost& dropZones() { return *m_dropZones; }
    [[nodiscard]] AppLifecycleHandler& lifecycle() { return m_lifecycle; }
    [[nodiscard]] RootContext& rootContext() { return *m_ctx; }
    [[nodiscard]] RootShortcuts& shortcuts() { return *m_shortcuts; }
    // The side deck's dock; null until the services are bound.
    [[nodiscard]] SideDeckDock* sideDeckDock() const { return m_sideDeckDock; }
    // The keyboard layer, once the view has its services (null before).
    [[nodiscard]] table::ui::KeyboardNavigationLayer* keyboardLayer() const {
        return m_keyboardLayer;
    }

    // Keeps start-up's services (preferences, secure storage, the state container) alive for as
    // long as the view.
    void keepServices(std::shared_ptr<BootContext> services);
    [[nodiscard]] BootContext* services() const { return m_services.get(); }

    // Follows the look settings of the container's holders from now on.
    void bindSettings(state::Container& container);
    // Follows the facts the route redirect reads: whether a system is stored (reading that
    // starts loading the device's systems) and the active PluralKit system id.
    void bindSystems(state::Container& container);
    // Records whether any system is stored and re-runs the redirects when that changed.
    void setHasSystems(bool hasSystems);
    // The sentence said when the identities could not be written.
    [[nodiscard]] static QString identitySaveFailedText();
    // The sentence said when the identities file could not be read or was set aside as damaged.
    [[nodiscard]] static QString identityLoadFailedText();
    // What the start says after it removed the system of an import the last run left
    // unfinished (the file's name, or "" when unknown).
    [[nodiscard]] static QString interruptedImportText(const std::string& fileName);
    // The same, when the start could not remove that system.
    [[nodiscard]] static QString unremovedImportText(const std::string& fileName);

    // Navigates to where an app link leads (replacing the location, after the current event),
    // unless it leads nowhere or to where the user already is.
    void handleAppLink(const std::string& link);

    // A file handed to the program (its path), at start or by a later start: kept for the
    // import-from-file card, which takes and imports it, on the systems stage of onboarding
    // ("?addNew=1" when a system is active, whose name the card's merge-or-new question gives).
    // While another import runs, a snack bar says so and the file is not taken (false).
    bool openPendingFileImport(const std::string& path);

    // Opens a route a tapped notification asks for. An "owner" must be a system that
    // `activateOwner` makes active (answering false drops the request).
    void openNotificationRoute(const std::string& route);
    void setOwnerActivator(std::function<bool(const willow::WillowAddress&)> activateOwner) {
        m_activateOwner = std::move(activateOwner);
    }

    void setThemeSettings(const ThemeSettings& settings);
    [[nodiscard]] const ThemeSettings& themeSettings() const { return m_theme; }
    void setFonts(std::optional<std::string> family, std::optional<std::string> emoji);
    // The user's zoom of every text (1 = none).
    void setZoomScale(double zoom);
    [[nodiscard]] double zoomScale() const { return m_zoom; }
    // Takes a platform brightness at once (the platform's own changes arrive settled).
    void setPlatformBrightness(Brightness brightness);
    [[nodiscard]] Brightness platformBrightness() const { return m_brightness; }
    // Recomputes and applies the current look.
    void refreshThemeLook();

    // The platform's brightness now, from its palette.
    [[nodiscard]] static Brightness readPlatformBrightness();

    // Undoes (or redoes) the last change of the device's undo history and says what it did in
    // a snack bar: the window's Ctrl+Z and Ctrl+Shift+Z.
    void stepHistory(bool undo);

signals:
    // The first-frame steps have run (those only started may still be running).
    void firstFrameStepsRan();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openFileImportVisit();
    void reportLifecycle();
    // The root view's route listener: the performance overlay's route, currentRouteProvider and
    // the background syncs' nudge (unless `nudge` is false: the services were just bound),
    // after every change of the router's location.
    void onRouteChanged(bool nudge = true);
    // The error reporter of the view's container; none without a container or preferences.
    [[nodiscard]] std::shared_ptr<ErrorReportController> reporter() const;
    void onPlatformPaletteChanged();
    void installShortcutHooks();
    void installKeyboardLayer();
    // A close of the window while an editor holds unsaved edits waits for their answers: true
    // when the close was held (the window closes itself once every editor let it go).
    bool holdCloseForUnsavedEdits(QEvent* close);
    QCoro::Task<void> confirmClose();
    // A close while a graph save is in flight (a switch just confirmed, say) waits for it: what
    // a person did is on disk before the window goes. True when the close was held (the window
    // closes itself once the saves have ended).
    bool holdCloseForSavesInFlight(QEvent* close);
    bool holdClose(QEvent* close);

    ShellHooks m_hooks;
    Clock& m_clock;
    std::shared_ptr<BootContext> m_services;
    RouteFacts m_facts;
    // A handed-in file waits for the systems to load before its visit opens.
    std::optional<std::string> m_waitingFile;
    std::unique_ptr<Router> m_router;
    // The pages and their overlays, above the view's own foot line.
    QWidget* m_stage;
    RouterView* m_routerView;
    widgets::DropZoneLayerHost* m_dropZones;
    widgets::SnackBarHost* m_snackBars;
    RootShortcuts* m_shortcuts;
    table::ui::KeyboardNavigationLayer* m_keyboardLayer = nullptr;
    SideDeckDock* m_sideDeckDock = nullptr;
    widgets::PerfHudLayer* m_perfHudLayer = nullptr;
    std::shared_ptr<RootContext> m_ctx;
    std::shared_ptr<bool> m_alive;
    AppLifecycleHandler m_lifecycle;
    std::optional<LifecycleState> m_reportedLifecycle;
    ClickTrail* m_clickTrail = nullptr;
    ThemeSettings m_theme;
    std::optional<std::string> m_fontFamily;
    std::optional<std::string> m_emojiFont;
    double m_zoom = 1.0;
    Brightness m_brightness;
    Clock::TimerId m_brightnessTimer = 0;
    bool m_firstShown = false;
    bool m_confirmingClose = false;
    bool m_closeConfirmed = false;
    bool m_closeWaitsForSaves = false;
    QWidget* m_watchedWindow = nullptr;
    std::function<bool(const willow::WillowAddress&)> m_activateOwner;
};

}  // namespace tambrel::shell::ui
