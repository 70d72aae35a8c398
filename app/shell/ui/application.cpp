#include "shell/ui/application.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QMainWindow>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "companion_bot/tallowquill_providers.h"
#include "companion_bot/ui/companion_avatar_source.h"
#include "companion_bot/ui/tallowquill_alter_section.h"
#include "companion_bot/ui/tallowquill_instance_card.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/heap_policy.h"
#include "core/log.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/secret_service_storage.h"
#include "core/state/state_container.h"
#include "core/ui/screen_registry.h"
#include "deck/ui/card_art_painters.h"
#include "deck/ui/card_mask_setting.h"
#include "devmode/ui/devmode_screens.h"
#include "keys/keys_providers.h"
#include "pluralkit/ui/pk_groups_pull.h"
#include "services/ui/discord_account_card.h"
#include "shell/app_link_source.h"
#include "shell/boot_sequence.h"
#include "shell/build_info.h"
#include "shell/command_line.h"
#include "shell/shell_boot_steps.h"
#include "shell/shell_hooks.h"
#include "shell/subsystem_steps.h"
#include "shell/ui/remote_system_notice.h"
#include "shell/ui/root_view.h"
#include "shell/ui/shell_screens.h"
#include "shell/ui/start_failure_view.h"
#include "widgets/boot_splash.h"
#include "widgets/english_plurals.h"
#include "widgets/snack_bar.h"
#include "widgets/wheel_guard.h"

namespace tambrel::shell {

namespace {

class DesktopApplication final : public Application {
public:
    DesktopApplication(QMainWindow& window, const ShellHooks& hostSteps) : m_window(window) {
        ui::addShellScreens(m_screens);
        // The application's hook list: the shell's own steps, then every subsystem's, then the
        // host's.
        addShellBootSteps(m_hooks);
        addSubsystemSteps(m_hooks);
        m_hooks.merge(hostSteps);
        // A wheel turn scrolls the page; it never changes a field the user has not clicked into.
        widgets::WheelGuard::install();
        // Counts read "1 entry", not "1 entries".
        widgets::EnglishPlurals::install();
        // Until start-up has finished, the window shows the splash.
        m_window.setCentralWidget(new widgets::BootSplash(DarkLook::Warm));
    }

    ~DesktopApplication() override {
        m_links.unsubscribe();
        // The root view reads the screens this application holds: it goes first.
        delete m_root.data();
    }

    void start() { startDetached(boot(m_hooks, m_alive), "startup", "start-up"); }

    bool openFile(const std::string& path) override {
        log("AppLinks", "file handed over");
        if (m_failed) return false;
        if (m_root) return m_root->openPendingFileImport(path);
        // Still starting: the import opens once the root view is up; the last file wins.
        m_pendingFile = path;
        return true;
    }

    void openLink(const std::string& link) override {
        // Links can carry sign-in codes: the line names the scheme only.
        const auto scheme = link.substr(0, link.find(':'));
        log("AppLinks", "link received (" + scheme + ")");
        m_links.deliver(link);
    }

private:
    // A keyring that stays locked (or is not there) is said once, as the window opens: nothing
    // can be saved until it is unlocked, and every later action would fail for that reason. The
    // keyring's own prompt is not shown again on Tambrel's account after it was refused (it
    // takes the keyboard): a locked keyring's notice offers "Unlock", which asks again.
    static QCoro::Task<void> tellKeyringAtStart(std::shared_ptr<BootContext> ctx,
                                                QPointer<ui::RootView> root) {
        auto asking = keys::keyringNoticeAtStart(*ctx->container);
        const std::optional<KeyringNotice> notice = co_await std::move(asking);
        if (!notice || !root) co_return;
        showKeyringNotice(ctx, root, *notice);
    }

    static void showKeyringNotice(const std::shared_ptr<BootContext>& ctx,
                                  const QPointer<ui::RootView>& root, const KeyringNotice& notice) {
        widgets::SnackBarDef said;
        said.text = notice.reason;
        said.failure = true;
        if (notice.locked) {
            said.actionLabel = QCoreApplication::translate("KeyringNotice", "UNLOCK");
            std::weak_ptr<BootContext> weak = ctx;
            said.onAction = [weak, root] {
                auto held = weak.lock();
                if (!held || !root) return;
                startDetached(unlockAsked(held, root), "startup", "keyring unlock");
            };
        }
        root->snackBars().show(std::move(said));
    }

    static QCoro::Task<void> unlockAsked(std::shared_ptr<BootContext> ctx,
                                         QPointer<ui::RootView> root) {
        auto asking = keys::keyringNoticeAfterUnlockAsked(*ctx->container);
        const std::optional<KeyringNotice> notice = co_await std::move(asking);
        if (!root) co_return;
        if (notice) {
            showKeyringNotice(ctx, root, *notice);
            co_return;
        }
        widgets::SnackBarDef said;
        said.text = QCoreApplication::translate(
            "KeyringNotice", "The system keyring is unlocked; your changes can be saved again.");
        root->snackBars().show(std::move(said));
    }

    QCoro::Task<void> boot(ShellHooks hooks, std::weak_ptr<bool> alive) {
        log("tambrel", bootMessage(buildInfo()));
        auto ctx = std::make_shared<BootContext>();
        ctx->appLinks = &m_links;
        ctx->clock = &systemClock();
        ctx->cancelled = [alive] { return alive.expired(); };
        ctx->secureStorage = std::make_unique<SecretServiceStorage>();
        // Sign-ins whose answer comes back to a loopback address open the system browser.
        ctx->containerOverrides = [](std::vector<state::Override>& overrides) {
            overrides.push_back(companion_bot::systemBrowserProvider.overrideWithValue(
                companion_bot::BrowserOpener([](const std::string& url) {
                    return QDesktopServices::openUrl(
                        QUrl(QString::fromStdString(url), QUrl::StrictMode));
                })));
        };
        ctx->screenOverrides.push_back(pluralkit::ui::pkGroupsPullOverride());
        ctx->screenOverrides.push_back(services::ui::discordSignInCheckOverride());
        ctx->screenOverrides.push_back(services::ui::discordSignInOverride());
        ctx->screenOverrides.push_back(companion_bot::ui::companionAlterSectionsOverride());
        ctx->screenOverrides.push_back(companion_bot::ui::companionAvatarSourceOverride());
        ctx->screenOverrides.push_back(companion_bot::ui::tallowquillStatusRowsOverride());
        ctx->screenOverrides.push_back(deck::ui::cardMaskSettingOverride());
        // Cards and avatars draw generated characters with the deck's painters.
        ctx->screenOverrides.push_back(deck::ui::paintedCharacterArtOverride());
        for (state::Override& o : devmode::ui::devmodeScreenOverrides()) {
            ctx->screenOverrides.push_back(std::move(o));
        }
        BootSequence sequence(hooks, *ctx);
        QCoro::Task<std::optional<BootFailure>> running = sequence.run();
        const auto failure = co_await std::move(running);
        // The window may have closed while start-up ran.
        if (alive.expired()) co_return;
        if (failure) {
            logError("startup", failure->error + "\n" + failure->stack);
            m_window.setCentralWidget(new ui::StartFailureView(failure->error, failure->stack));
            m_failed = true;
            co_return;
        }
        // Made inside the window it will fill: its look's style sheet is parsed and its widgets
        // polished once, where they will show, not again when it moves into the window.
        auto* root = new ui::RootView(hooks, m_screens, systemClock(), &m_window);
        m_root = root;
        root->keepServices(ctx);
        if (ctx->container) {
            root->bindSettings(*ctx->container);
            root->bindSystems(*ctx->container);
            guardRemoteSystemEditors(root, root->router(), *ctx->container);
        }
        if (ctx->preferences)
            startDetached(countAppSession(*ctx->preferences), "app", "session count");
        if (ctx->container) {
            startDetached(tellKeyringAtStart(ctx, QPointer<ui::RootView>(root)), "startup",
                          "keyring check");
        }
        m_window.setCentralWidget(root);
        QPointer<ui::RootView> guard(root);
        m_links.subscribe([guard](const std::string& link) {
            if (guard) guard->handleAppLink(link);
        });
        if (m_pendingFile) {
            const std::string path = *std::exchange(m_pendingFile, std::nullopt);
            // After the first frame, so that the start-up redirects have settled.
            QTimer::singleShot(0, root, [guard, path] {
                if (guard) guard->openPendingFileImport(path);
            });
        }
    }

    QMainWindow& m_window;
    ShellHooks m_hooks;
    // A file from the command line, handed to the import once the root view is up.
    std::optional<std::string> m_pendingFile;
    // Start-up failed: the window shows why, and no file can be imported.
    bool m_failed = false;
    // The process's registered screens and the shell's own, for the root view.
    tambrel::ui::ScreenRegistry m_screens;
    QPointer<ui::RootView> m_root;
    AppLinkSource m_links;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<Application> startApplication(QMainWindow& window,
                                              const std::vector<std::string>& arguments,
                                              const ShellHooks& hostSteps) {
    // Before the first system is read: its load already frees buffers of many megabytes.
    applyHeapPolicy();
    auto app = std::make_unique<DesktopApplication>(window, hostSteps);
    const CommandLineRequest request =
        readCommandLine(arguments, QDir::currentPath().toStdString());
    if (!request.link.empty()) app->openLink(request.link);
    if (!request.file.empty()) (void)app->openFile(request.file);
    app->start();
    return app;
}

std::unique_ptr<Application> startApplication(QMainWindow& window,
                                              const std::vector<std::string>& arguments) {
    return startApplication(window, arguments, ShellHooks());
}

}  // namespace tambrel::shell
