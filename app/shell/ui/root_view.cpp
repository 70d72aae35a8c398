#include "shell/ui/root_view.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "companion_bot/tallowquill_switch_sync.h"
#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/reduce_motion.h"
#include "core/state/set_if_changed.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "core/ui/screen_registry.h"
#include "deck/deck_keys.h"
#include "deck/side_deck_store.h"
#include "deck/side_deck_transfer.h"
#include "deck/ui/park_pocket.h"
#include "deck/ui/side_deck_panel.h"
#include "export/ui/data_file_notice_overlay.h"
#include "history/history_providers.h"
#include "import/file_import.h"
#include "import/ui/import_from_file_card.h"
#include "journal/ui/waiting_draft_notice.h"
#include "keys/keys_providers.h"
#include "onboarding/credits_flag.h"
#include "onboarding/ui/modal_overlay_watcher.h"
#include "online/lan_mirror.h"
#include "online/ui/sync_status_button.h"
#include "persistence/graph_persistence_provider.h"
#include "pluralkit/pk_background_sync.h"
#include "pluralkit/ui/front_sync_dialogs.h"
#include "shell/app_links.h"
#include "shell/error_reporter.h"
#include "shell/first_frame_steps.h"
#include "shell/friendly_error.h"
#include "shell/import_result.h"
#include "shell/location.h"
#include "shell/theme_profiles.h"
#include "shell/theme_settings.h"
#include "shell/ui/root_shortcuts.h"
#include "shell/ui/router_view.h"
#include "shell/ui/side_deck_dock.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "table/current_route.h"
#include "table/ui/command_palette.h"
#include "table/ui/keyboard_navigation_layer.h"
#include "widgets/command_palette_request.h"
#include "widgets/drop_zone_layer_host.h"
#include "widgets/hydration_cover.h"
#include "widgets/look.h"
#include "widgets/perf_hud_layer.h"
#include "widgets/snack_bar.h"
#include "widgets/unsaved_edits_guard.h"

namespace tambrel::shell::ui {

namespace {

// Sets the look's reduced-motion flag; pieces that move on their own (moving rich text, say)
// look at it again on the look's announcement.
void applyReducedMotion(bool on) {
    if (widgets::lookNotifier().reducedMotion() == on) return;
    widgets::lookNotifier().setReducedMotion(on);
    emit widgets::lookNotifier().lookChanged();
}

QCoro::Task<void> applyStoredReducedMotion(state::Container& container, QPointer<QWidget> root,
                                           std::shared_ptr<bool> read) {
    QCoro::Task<void> loading = container.notifier(reduceMotionProvider).waitLoaded();
    co_await std::move(loading);
    if (!root) co_return;
    *read = true;
    if (container.read(reduceMotionProvider)) applyReducedMotion(true);
}

// The class of a view without its namespaces ("SwitchToggle"), as the trail names it.
std::string viewClassName(const QWidget& view) {
    const std::string_view full = view.metaObject()->className();
    const size_t colon = full.rfind(':');
    return std::string(colon == std::string_view::npos ? full : full.substr(colon + 1));
}

const char* lifecycleName(LifecycleState state) {
    switch (state) {
        case LifecycleState::Resumed:
            return "resumed";
        case LifecycleState::Inactive:
            return "inactive";
        case LifecycleState::Hidden:
            return "hidden";
        case LifecycleState::Paused:
            return "paused";
        case LifecycleState::Detached:
            return "detached";
    }
    return "detached";
}

// Keeps the hooks and the context alive for as long as the steps run, even if the view goes.
QCoro::Task<void> runFirstFrame(ShellHooks hooks, std::shared_ptr<RootContext> ctx) {
    QCoro::Task<void> steps = runFirstFrameSteps(hooks, *ctx);
    co_await std::move(steps);
}

}  // namespace

RootView::RootView(ShellHooks hooks, const tambrel::ui::ScreenRegistry& screens, Clock& clock,
                   QWidget* parent)
    : QWidget(parent),
      m_hooks(std::move(hooks)),
      m_clock(clock),
      m_router(std::make_unique<Router>(m_facts)),
      m_ctx(std::make_shared<RootContext>()),
      m_alive(std::make_shared<bool>(true)),
      m_lifecycle(m_hooks, *m_ctx),
      m_brightness(readPlatformBrightness()) {
    setObjectName(QStringLiteral("rootView"));
    tambrel::ui::setContainerOf(this, nullptr);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    std::weak_ptr<bool> alive = m_alive;
    m_ctx->mounted = [alive] { return !alive.expired(); };
    QPointer<RootView> view(this);
    m_ctx->openNotificationRoute = [view](const std::string& route) {
        if (!view) return;
        view->openNotificationRoute(route);
        if (QWidget* top = view->window()) {
            top->raise();
            top->activateWindow();
        }
    };

    // The stage holds the pages and what lies over them (snack bars, the sync button, the side
    // deck); below it the view keeps room for a line of its own (developer mode's banner), so
    // that line never lies over a control or a message.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_stage = new QWidget(this);
    m_stage->setObjectName(QStringLiteral("rootStage"));
    auto* stageLayout = new QVBoxLayout(m_stage);
    stageLayout->setContentsMargins(0, 0, 0, 0);
    m_routerView = new RouterView(*m_router, screens, m_stage);
    // The routed pages sit in the content frame, and the frame under the drop-zone layer's host,
    // so a carried card's overlay and park pocket draw over every page.
    m_dropZones = new widgets::DropZoneLayerHost(m_stage);
    m_dropZones->setContent(new widgets::ContentFrame(m_routerView));
    deck::ui::installDragFeedback(*m_dropZones);
    stageLayout->addWidget(m_dropZones);
    layout->addWidget(m_stage, 1);
    m_snackBars = new widgets::SnackBarHost(m_stage, m_clock);
    // The host stays the view's own, so that a message for the view finds it before the hosts
    // of the pages on the stage.
    m_snackBars->setParent(this);
    m_shortcuts = new RootShortcuts(this, {});
    installShortcutHooks();
    // Whether a visit to onboarding's systems stage is on the stack, for the redirect.
    connect(m_router.get(), &Router::changed, this, [this] {
        const auto& pages = m_router->pages();
        m_facts.onboardingOpen = std::any_of(pages.begin(), pages.end(), [](const auto& page) {
            return page.match.location.path == "/onboarding/systems";
        });
    });
    connect(m_router.get(), &Router::changed, this, [this] { onRouteChanged(); });

    // Each move to another screen is a breadcrumb of the error reporter while it runs (reduced
    // to route names and redacted paths before it is kept), and a performance transaction when
    // traced.
    connect(m_router.get(), &Router::changed, this, [this, from = std::string()]() mutable {
        const std::string to = m_router->location();
        if (to != from) {
            if (auto reports = reporter()) reports->recordNavigation(from, to);
        }
        from = to;
    });
    // Each click of the person's, in this window or a dialog over it, is in the trail too: the
    // kind of view clicked, never its text.
    m_clickTrail = new ClickTrail(this, [this](const QWidget& clicked) {
        if (auto reports = reporter()) {
            reports->recordClick(viewClassName(clicked), m_router->location());
        }
    });

    refreshThemeLook();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { reportLifecycle(); });
    // The router starts where the desktop starts an application: at home.
    m_router->go("/");
}

RootView::~RootView() {
    delete m_clickTrail;
    m_clickTrail = nullptr;
    m_clock.cancelTimer(m_brightnessTimer);
    m_alive.reset();
    // The pages go before the router they point at, and every widget before the services.
    delete m_routerView;
    m_routerView = nullptr;
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void RootView::keepServices(std::shared_ptr<BootContext> services) {
    m_services = std::move(services);
    m_ctx->container = m_services ? m_services->container.get() : nullptr;
    tambrel::ui::setContainerOf(this, m_ctx->container);
    installShortcutHooks();
}

void RootView::installShortcutHooks() {
    RootShortcutHooks hooks;
    QPointer<RootView> self(this);
    if (m_ctx->container) {
        state::Container* container = m_ctx->container;
        // The search palette over the whole view; a chosen hit's screen is pushed over the one
        // the palette was opened on.
        hooks.openCommandPalette = [self, container](QWidget* root, std::function<void()> closed) {
            if (!self) return;
            table::ui::openCommandPalette(
                root, *container,
                [self](std::string route) {
                    if (self) self->router().push(route);
                },
                std::move(closed));
        };
    }
    // As the window's close button: the editors with unsaved edits ask first.
    hooks.quit = [self] {
        if (self) self->window()->close();
    };
    if (m_ctx->container) {
        // The side deck's keys: the focused deck card copied or cut onto it, its newest card
        // pasted into the active system (a paste that cannot be done says why).
        state::Container* container = m_ctx->container;
        hooks.hasFocusedCard = [container] {
            return container->read(deck::sideDeckFocusedMemberProvider).has_value();
        };
        hooks.copyFocusedCard = [container] {
            deck::copyFocusedMemberToSideDeck(*container, false);
        };
        hooks.cutFocusedCard = [container] { deck::copyFocusedMemberToSideDeck(*container, true); };
        hooks.canPaste = [container] { return deck::sideDeckHasCard(*container); };
        hooks.pasteFromSideDeck = [self, container] {
            startDetached(
                [](state::Container* c, QPointer<RootView> view) -> QCoro::Task<void> {
                    // The paste takes the newest card: a cut one moves, a copied one clones.
                    const auto& items = c->read(deck::sideDeckProvider);
                    const auto last =
                        std::find_if(items.rbegin(), items.rend(), [](const deck::SideDeckItem& i) {
                            return i.kind == deck::SideDeckItemKind::Card;
                        });
                    const bool move = last != items.rend() && last->op == deck::SideDeckOp::Cut;
                    auto pasting = deck::pasteFromSideDeck(*c);
                    const deck::SideDeckPasteResult result = co_await std::move(pasting);
                    if (!view || result == deck::SideDeckPasteResult::Empty) co_return;
                    // A key press has nothing else to show for itself: say where the card went.
                    widgets::SnackBarDef said;
                    said.text =
                        deck::ui::pasteMessage(result, move, toQString(deck::activeSystemName(*c)));
                    said.failure = result != deck::SideDeckPasteResult::Ok;
                    view->snackBars().show(std::move(said));
                }(container, self),
                "SideDeck", "paste from the side deck");
        };
        hooks.undo = [self] {
            if (self) self->stepHistory(true);
        };
        hooks.redo = [self] {
            if (self) self->stepHistory(false);
        };
    }
    m_shortcuts->setHooks(std::move(hooks));
    installKeyboardLayer();
}

void RootView::installKeyboardLayer() {
    if (m_keyboardLayer != nullptr || m_ctx->container == nullptr) return;
    QPointer<RootView> self(this);
    const auto run = [self](RootShortcut shortcut) {
        return [self, shortcut] {
            if (self) (void)self->shortcuts().trigger(shortcut);
        };
    };
    table::ui::KeyboardLayerHooks hooks;
    hooks.openCommandPalette = run(RootShortcut::CommandPalette);
    hooks.copyCard = run(RootShortcut::CopyCard);
    hooks.cutCard = run(RootShortcut::CutCard);
    hooks.pasteCard = run(RootShortcut::Paste);
    // Made after the root's own shortcuts, so it sees a press first (its chords win there).
    m_keyboardLayer = new table::ui::KeyboardNavigationLayer(this, *m_ctx->container, *m_router,
                                                             m_clock, std::move(hooks));
    // The search buttons of the screens open the palette as Ctrl+K does.
    new widgets::CommandPaletteOpener(this, run(RootShortcut::CommandPalette));
}

void RootView::stepHistory(bool undo) {
    if (!m_ctx->container) return;
    state::Container& container = *m_ctx->container;
    // The applier is in place from the home's first frame; a key pressed before that (on the
    // credits, say) installs it here.
    (void)container.read(history::historyApplierBootstrapProvider);
    std::shared_ptr<history::HistoryStack> stack = container.read(history::historyStackProvider);
    if (!stack) return;
    startDetached(
        [](std::shared_ptr<history::HistoryStack> history, std::shared_ptr<BootContext> keep,
           bool isUndo, QPointer<RootView> view) -> QCoro::Task<void> {
            history::HistoryEntryPtr entry;
            history::HistoryEntryPtr declined;
            std::exception_ptr failure;
            try {
                QCoro::Task<history::HistoryEntryPtr> step =
                    isUndo ? history->undoLastQueued() : history->redoLastQueued();
                entry = co_await std::move(step);
            } catch (const history::HistoryApplyFailed& error) {
                declined = error.entry();
            } catch (...) {
                failure = std::current_exception();
            }
            (void)keep;
            if (!view) co_return;
            // The action history's words for a step undone or redone.
            QString text;
            if (declined) {
                text =
                    (isUndo ? RootView::tr("Couldn't undo: %1") : RootView::tr("Couldn't redo: %1"))
                        .arg(toQString(declined->label()));
            } else if (failure) {
                const std::string sentence =
                    friendlyErrorSentence(failure, isUndo ? "undo that" : "redo that");
                logError("history", sentence);
                text = toQString(sentence);
            } else if (!entry) {
                text = isUndo ? RootView::tr("Nothing to undo") : RootView::tr("Nothing to redo");
            } else {
                text = (isUndo ? RootView::tr("Undid: %1") : RootView::tr("Restored: %1"))
                           .arg(toQString(entry->label()));
            }
            widgets::SnackBarDef said;
            said.text = text;
            said.failure = declined != nullptr || failure != nullptr;
            view->snackBars().show(std::move(said));
        }(std::move(stack), m_services, undo, QPointer<RootView>(this)),
        "history", undo ? "undo" : "redo");
}

bool RootView::holdCloseForUnsavedEdits(QEvent* close) {
    if (m_closeConfirmed) return false;
    const auto guards = findChildren<widgets::UnsavedEditsGuard*>();
    const bool unsaved = std::any_of(guards.begin(), guards.end(),
                                     [](const auto* guard) { return guard->hasUnsavedChanges(); });
    if (!unsaved) return false;
    close->ignore();
    if (!m_confirmingClose) startDetached(confirmClose(), "app", "closing the window");
    return true;
}

QCoro::Task<void> RootView::confirmClose() {
    QPointer<RootView> self(this);
    m_confirmingClose = true;
    // The editor on top asks first.
    auto guards = findChildren<widgets::UnsavedEditsGuard*>();
    std::reverse(guards.begin(), guards.end());
    for (widgets::UnsavedEditsGuard* found : guards) {
        QPointer<widgets::UnsavedEditsGuard> guard(found);
        if (!guard || !guard->hasUnsavedChanges()) continue;
        QCoro::Task<bool> asking = guard->confirmLeaving();
        const bool leave = co_await std::move(asking);
        if (!self) co_return;
        if (!leave) {
            m_confirmingClose = false;
            co_return;
        }
    }
    m_confirmingClose = false;
    // After the close being refused now has run its course (the answers may all have come at
    // once): a close made inside it would be taken for that same close and dropped.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->m_closeConfirmed = true;
        self->window()->close();
        if (self) self->m_closeConfirmed = false;
    });
}

namespace {
// How long a close waits for the saves in flight before the window goes anyway.
constexpr int kCloseWaitForSavesMs = 5'000;
}  // namespace

bool RootView::holdCloseForSavesInFlight(QEvent* close) {
    if (!m_services || !m_services->container) return false;
    const auto persistence = m_services->container->read(persistence::graphPersistenceProvider);
    if (!persistence || persistence->savesInFlight() == 0) return false;
    close->ignore();
    if (m_closeWaitsForSaves) return true;
    m_closeWaitsForSaves = true;
    QPointer<RootView> self(this);
    const auto closeNow = [self] {
        if (!self || !self->m_closeWaitsForSaves) return;
        self->m_closeWaitsForSaves = false;
        // The editors had their say at the close that was held.
        self->m_closeConfirmed = true;
        self->window()->close();
        if (self) self->m_closeConfirmed = false;
    };
    persistence->whenSavesEnd(closeNow);
    // A save that waits on something outside (a keyring asking for its password) does not keep
    // the window open: after a while it closes, and the save goes on behind it as before.
    QTimer::singleShot(kCloseWaitForSavesMs, this, closeNow);
    return true;
}

bool RootView::holdClose(QEvent* close) {
    return holdCloseForUnsavedEdits(close) || holdCloseForSavesInFlight(close);
}

void RootView::closeEvent(QCloseEvent* event) {
    if (holdClose(event)) return;
    QWidget::closeEvent(event);
}

void RootView::handleAppLink(const std::string& link) {
    const auto target = appLinkTarget(link, m_facts.activePkSystemId());
    if (!target) {
        // Other links that lead nowhere here (a sign-in's answer, another system's card) have
        // listeners of their own; a share link has none but this.
        if (!isShareLinkShaped(link)) return;
        log("AppLinks", "share link refused: incomplete");
        widgets::SnackBarDef refused;
        refused.text =
            tr("This share link is incomplete, so it can't be opened. Nothing was "
               "changed. Copy the whole link again, or ask whoever shared it to send "
               "it again.");
        snackBars().show(std::move(refused));
        return;
    }
    QPointer<RootView> self(this);
    QTimer::singleShot(0, this, [self, target = *target] {
        if (self && self->m_router->location() != target) self->m_router->go(target);
    });
}

bool RootView::openPendingFileImport(const std::string& path) {
    if (!m_services || !m_services->container) return false;
    state::Container& container = *m_services->container;
    if (container.read(online::rawImportInFlightProvider)) {
        // The running import's screen stays; this file would replace it half-way.
        widgets::SnackBarDef busy;
        busy.text = tr("Another import is running. Open “%1” again once it has finished.")
                        .arg(QFileInfo(QString::fromStdString(path)).fileName());
        snackBars().show(std::move(busy));
        return false;
    }
    // Until the systems are loaded, whether one is active is not known, and the first redirect
    // would replace the route: the visit opens once they are.
    m_waitingFile = path;
    if (!m_facts.systems) return true;
    openFileImportVisit();
    return true;
}

void RootView::openFileImportVisit() {
    if (!m_waitingFile) return;
    const std::string path = *std::exchange(m_waitingFile, std::nullopt);
    state::Container& container = *m_services->container;
    std::optional<systems::WillowAddress> active;
    try {
        active = container.read(systems::systemRegistryProvider)->activeAddress();
    } catch (...) {
        // No registry in this container: no system is active.
    }
    // An "Add a system" visit already open takes the file on its own page: the user is adding
    // a system there, and the visit set the open one aside, so the file becomes the added system
    // without a question (once the visit added one, that one is open and the card asks). Going
    // to the visit's location again would replace the page and give the set-aside system back.
    const std::optional<Location> here = Location::parse(m_router->location());
    if (here && here->path == "/onboarding/systems" && here->queryValue("addNew") == "1") {
        QWidget* page = m_routerView->currentPage();
        auto* card =
            page != nullptr ? page->findChild<importing::ui::ImportFromFileCard*>() : nullptr;
        if (card != nullptr) {
            startDetached(card->importPath(QString::fromStdString(path), active), "RootView",
                          "file handed to the open visit");
            return;
        }
        // The page builds its cards once shown: its import card takes the file then.
        container.notifier(importing::pendingFileImportProvider)
            .set(importing::PendingFileImport{path, active});
        return;
    }
    // The visit closes the open system while it runs: the card is told which one it was.
    container.notifier(importing::pendingFileImportProvider)
        .set(importing::PendingFileImport{path, active});
    m_router->go(pendingFileImportLocation(active.has_value()));
}

void RootView::openNotificationRoute(const std::string& route) {
    const auto parsed = parseNotificationRoute(route);
    if (!parsed) return;
    if (parsed->owner) {
        if (!m_activateOwner || !m_activateOwner(*parsed->owner)) return;
    }
    m_router->go(parsed->location);
}

void RootView::bindSettings(state::Container& container) {
    auto* binding = new ::tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn(
        [this, &container] {
            setFonts(container.read(fontFamilyProvider), container.read(emojiFontFamilyProvider));
            setZoomScale(container.read(zoomScaleProvider));
            // The accent follows the active system's own colour where no profile sets one.
            const std::optional<graph::SystemProfile> system =
                container.read(systems::systemProvider);
            setThemeSettings(readThemeSettings(
                container, systemAccentFromText(system ? system->color : std::nullopt)));
        },
        themeModeProvider, highContrastEnabledProvider, themeProfilesProvider, darkLookProvider,
        fontFamilyProvider, emojiFontFamilyProvider, zoomScaleProvider, systems::systemProvider);
    // "Reduce motion" once it has been read, and on every change after that. Until then the
    // flag keeps what it was given (off at start, or on for a test's still pictures).
    auto read = std::make_shared<bool>(false);
    binding->watch(reduceMotionProvider, [read](const bool& on) {
        if (*read) applyReducedMotion(on);
    });
    startDetached(applyStoredReducedMotion(container, QPointer<QWidget>(this), read), "RootView",
                  "reading the reduce motion setting");
    // The performance HUD over every screen (developer mode only), told each new route.
    if (m_perfHudLayer == nullptr) {
        m_perfHudLayer = new widgets::PerfHudLayer(this);
        m_perfHudLayer->bind(container);
        onRouteChanged(false);
    }
}

void RootView::bindSystems(state::Container& container) {
    auto* binding = new ::tambrel::ui::ProviderBinding(this, container);
    // A notification names the system it was about: only one of the person's own systems that
    // is loaded here may become the active one for it.
    if (!m_activateOwner) {
        m_activateOwner = [&container](const willow::WillowAddress& owner) {
            const auto registry = container.read(systems::systemRegistryProvider);
            if (!registry->storeFor(owner)) return false;
            const std::optional<systems::SystemRegistryEntry> entry = registry->entryFor(owner);
            if (!entry || entry->kind != graph::SystemKind::UserOwned) return false;
            registry->setActive(owner);
            return true;
        };
    }
    // Whether any system is stored decides where the first route leads (onboarding or home);
    // reading it starts loading the device's systems.
    binding->watch(importResultProvider,
                   [this](const state::AsyncValue<std::optional<MemberView>>& value) {
                       if (!value.hasData()) return;
                       setHasSystems(value.value().has_value());
                   });
    // A system made outside an import (the forge's generated one) is in the registry, and open,
    // before that list has been read again, which takes a while for a large system: the
    // registry says at once that the device has one, so "/" leads to it rather than to
    // onboarding.
    binding->watch(systems::registryVersionProvider, [this, &container](const auto&) {
        try {
            if (container.read(systems::systemRegistryProvider)->activeAddress()) {
                setHasSystems(true);
            }
        } catch (...) {
            // No registry in this container: the list above is all there is.
        }
    });
    // A system the last run was still importing when it ended was removed at this start: said
    // once, over whatever screen the start opens.
    binding->watch(
        importing::interruptedImportProvider,
        [this, &container](const std::optional<std::string>& fileName) {
            if (!fileName) return;
            widgets::showFailureSnackBar(this, interruptedImportText(*fileName));
            QTimer::singleShot(0, this, [&container] {
                container.notifier(importing::interruptedImportProvider).set(std::nullopt);
            });
        });
    // One the start could not remove may still be listed: said once too, with what to do.
    binding->watch(importing::unremovedImportProvider,
                   [this, &container](const std::optional<std::string>& fileName) {
                       if (!fileName) return;
                       widgets::showFailureSnackBar(this, unremovedImportText(*fileName));
                       QTimer::singleShot(0, this, [&container] {
                           container.notifier(importing::unremovedImportProvider).set(std::nullopt);
                       });
                   });
    // A failed write of the identities leaves the change in memory only: said at each failure,
    // since a restart would lose it and nothing else on screen shows it.
    auto identityFailuresTold = std::make_shared<int64_t>(0);
    binding->watch(keys::identitySaveFailuresProvider,
                   [this, identityFailuresTold](const int64_t& failures) {
                       if (failures <= *identityFailuresTold) return;
                       *identityFailuresTold = failures;
                       widgets::showFailureSnackBar(this, identitySaveFailedText());
                   });
    // A file that could not be read leaves the identities list empty: said once, as a later
    // load of the same file meets the same problem.
    auto identityLoadTold = std::make_shared<bool>(false);
    binding->watch(keys::identityLoadProblemsProvider,
                   [this, identityLoadTold](const int64_t& problems) {
                       if (problems == 0 || *identityLoadTold) return;
                       *identityLoadTold = true;
                       widgets::showFailureSnackBar(this, identityLoadFailedText());
                   });
    // A journal entry typed and never saved is said as its system opens, with a way to it.
    journal::ui::bindWaitingJournalDraftNotice(this, container);
    // The start-up cover lies over the first frame until the first hydration has ended (also
    // when it failed).
    auto* cover = new widgets::HydrationCover(this);
    cover->bind(container);
    // How the sync providers are doing, above every screen.
    auto* syncStatus = new online::ui::SyncStatusButton(container, m_stage);
    syncStatus->pinToCorner();
    syncStatus->show();
    // The storage problem cards lie over the top edge of every screen.
    auto* notices = new exporting::ui::DataFileNoticeOverlay(
        container.read(persistence::graphPersistenceProvider), this);
    notices->setObjectName(QStringLiteral("rootStorageNotices"));
    // The side deck at the bottom of the deck's screens.
    m_sideDeckDock = new SideDeckDock(container, *m_router, m_clock, m_stage);
    cover->raise();
    // The guided tour pauses while a dialog or sheet is open.
    new onboarding::ui::ModalOverlayWatcher(container, this);
    // What PluralKit front sync asks the user opens over every screen.
    pluralkit::ui::bindFrontSyncDialogs(this, container);
    // A fresh install opens on the credits until they were seen.
    binding->watch(onboarding::hasSeenCreditsProvider,
                   [this](const state::AsyncValue<bool>& value) {
                       if (!value.hasData() || m_facts.seenCredits == value.value()) return;
                       m_facts.seenCredits = value.value();
                       QPointer<RootView> self(this);
                       QTimer::singleShot(0, this, [self] {
                           if (self) self->m_router->refresh();
                       });
                   });
    binding->watch(systems::systemProvider,
                   [this](const std::optional<graph::SystemProfile>& profile) {
                       m_facts.pkSystemId =
                           profile && profile->pkSystemId ? *profile->pkSystemId : std::string();
                   });
}

QString RootView::identitySaveFailedText() {
    return tr(
        "Your identity changes couldn't be saved on this device, so they last only until "
        "Tambrel closes; check that the disk has free space, then make the change again.");
}

QString RootView::identityLoadFailedText() {
    return tr(
        "Tambrel couldn't read the file that lists your identities, so none are shown; your "
        "systems are unchanged and the file was kept in Tambrel's data folder, so restart "
        "Tambrel to try again or set up your identities again.");
}

QString RootView::interruptedImportText(const std::string& fileName) {
    if (fileName.empty()) {
        return tr(
            "Tambrel closed before an import finished, so the unfinished system it was "
            "making was removed and nothing else changed; import the file again.");
    }
    return tr("Tambrel closed before the import of “%1” finished, so the unfinished system it "
              "was making was removed and nothing else changed; import the file again.")
        .arg(QString::fromStdString(fileName));
}

QString RootView::unremovedImportText(const std::string& fileName) {
    if (fileName.empty()) {
        return tr(
            "Tambrel closed before an import finished, and the unfinished system it was making "
            "couldn't be removed, so it may still be listed; restart Tambrel to try again, or "
            "delete that system in Settings → Systems.");
    }
    return tr("Tambrel closed before the import of “%1” finished, and the unfinished system it "
              "was making couldn't be removed, so it may still be listed; restart Tambrel to try "
              "again, or delete that system in Settings → Systems.")
        .arg(QString::fromStdString(fileName));
}

void RootView::setHasSystems(bool hasSystems) {
    if (m_facts.systems == hasSystems) return;
    m_facts.systems = hasSystems;
    // After the current notification: the redirect may read providers itself.
    QPointer<RootView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->m_router->refresh();
        if (self->m_waitingFile) self->openFileImportVisit();
    });
}

void RootView::setThemeSettings(const ThemeSettings& settings) {
    if (settings == m_theme) return;
    m_theme = settings;
    refreshThemeLook();
}

void RootView::setFonts(std::optional<std::string> family, std::optional<std::string> emoji) {
    if (family == m_fontFamily && emoji == m_emojiFont) return;
    m_fontFamily = std::move(family);
    m_emojiFont = std::move(emoji);
    refreshThemeLook();
}

void RootView::setZoomScale(double zoom) {
    if (zoom == m_zoom) return;
    m_zoom = zoom;
    refreshThemeLook();
}

void RootView::setPlatformBrightness(Brightness brightness) {
    m_clock.cancelTimer(m_brightnessTimer);
    m_brightnessTimer = 0;
    if (brightness == m_brightness) return;
    m_brightness = brightness;
    refreshThemeLook();
}

void RootView::refreshThemeLook() {
    const ThemeLook look = currentLookFor(m_theme, m_brightness);
    ThemeData theme = themeDataForLook(look, m_fontFamily, m_emojiFont);
    // The desktop scales text through its DPI already: the platform's own text factor is 1.
    theme.textScaler = rootTextScaler(1.0, m_zoom, m_fontFamily);
    // The view follows the look: a change reaches it (and every other window that follows)
    // before it is announced. A view that did not follow yet takes the look as it stands.
    widgets::LookNotifier& notifier = widgets::lookNotifier();
    const bool following = notifier.follows(this);
    notifier.follow(this);
    if (!widgets::setCurrentThemeData(theme) && !following) widgets::applyThemeData(*this, theme);
}

Brightness RootView::readPlatformBrightness() {
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Brightness::Dark
                                                                                : Brightness::Light;
}

void RootView::onPlatformPaletteChanged() {
    // Settle: only the brightness 250 ms after the last change counts.
    m_clock.cancelTimer(m_brightnessTimer);
    QPointer<RootView> self(this);
    m_brightnessTimer = m_clock.startTimer(kBrightnessSettleMs, [self] {
        if (!self) return;
        self->m_brightnessTimer = 0;
        const Brightness now = readPlatformBrightness();
        if (now != self->m_brightness) self->setPlatformBrightness(now);
    });
}

void RootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWidget* w = window(); w != m_watchedWindow) {
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = w;
        if (w != this) w->installEventFilter(this);
    }
    reportLifecycle();
    if (m_firstShown) return;
    m_firstShown = true;
    // After the first frame has been painted.
    QPointer<RootView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        auto task = runFirstFrame(self->m_hooks, self->m_ctx);
        QPointer<RootView> again(self);
        startDetached(
            [](QCoro::Task<void> inner, QPointer<RootView> view) -> QCoro::Task<void> {
                co_await std::move(inner);
                if (view) emit view->firstFrameStepsRan();
            }(std::move(task), again),
            "app", "first-frame steps");
    });
}

void RootView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
        case QEvent::WindowStateChange:
        case QEvent::ActivationChange:
            reportLifecycle();
            break;
        case QEvent::ApplicationPaletteChange:
            onPlatformPaletteChanged();
            break;
        default:
            break;
    }
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow) {
        switch (event->type()) {
            case QEvent::Close:
                if (holdClose(event)) return true;
                break;
            case QEvent::WindowStateChange:
            case QEvent::Show:
            case QEvent::Hide:
                reportLifecycle();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RootView::reportLifecycle() {
    const QWidget* w = window();
    LifecycleState state;
    if (!w->isVisible() || w->isMinimized()) {
        state = LifecycleState::Hidden;
    } else if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
        state = LifecycleState::Resumed;
    } else {
        state = LifecycleState::Inactive;
    }
    m_lifecycle.handle(state);
    if (m_reportedLifecycle != state) {
        m_reportedLifecycle = state;
        if (auto reports = reporter()) reports->recordLifecycle(lifecycleName(state));
    }
}

void RootView::onRouteChanged(bool nudge) {
    if (m_router->empty()) return;
    const std::string location = m_router->location();
    state::Container* container = m_ctx->container;
    if (container == nullptr) return;
    // The performance overlay learns every route, also one reached while the view is going.
    try {
        if (auto hud = container->read(widgets::perfHudProvider)) hud->setRoute(location);
    } catch (...) {
        // A container that cannot make the overlay has none to tell.
    }
    if (!m_alive) return;
    // The overlay finds its place again on the new screen (clear of its back arrow).
    if (m_perfHudLayer != nullptr) m_perfHudLayer->screenChanged();
    try {
        (void)state::setIfChanged(container->notifier(table::currentRouteProvider), location);
        // Moving to another screen nudges the background syncs as a return to the foreground
        // does, while the person keeps them on: PluralKit's asks for a burst and the companion
        // bot's switch sync resumes.
        if (!nudge || !container->read(pkBackgroundSyncEnabledProvider)) return;
        if (const LifecycleStepBody* resume =
                m_hooks.lifecycleStep(LifecycleStep::ResumePkBackgroundSync)) {
            (*resume)(*m_ctx);
        } else {
            pluralkit::resumePkBackgroundSync(*container);
            companion_bot::onResumeTallowquillSwitchSync(*container);
        }
    } catch (...) {
        logError("RootView", "the route change could not be passed on");
    }
}

std::shared_ptr<ErrorReportController> RootView::reporter() const {
    if (m_ctx->container == nullptr) return nullptr;
    try {
        return m_ctx->container->read(errorReportControllerProvider);
    } catch (...) {
        return nullptr;  // a container without preferences has no reporter: nothing to note
    }
}

ClickTrail::ClickTrail(QObject* owner, std::function<void(const QWidget&)> clicked)
    : QObject(owner), m_clicked(std::move(clicked)) {
    qApp->installEventFilter(this);
}

ClickTrail::~ClickTrail() { qApp->removeEventFilter(this); }

bool ClickTrail::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonRelease || !watched->isWidgetType()) return false;
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // A release the clicked view leaves is offered to its parents too: one click, one entry.
    if (mouse->timestamp() == m_lastStamp && m_last && widget->isAncestorOf(m_last)) return false;
    m_lastStamp = mouse->timestamp();
    m_last = widget;
    try {
        m_clicked(*widget);
    } catch (...) {
        // Keeping the trail never troubles the click itself.
    }
    return false;
}

}  // namespace tambrel::shell::ui
