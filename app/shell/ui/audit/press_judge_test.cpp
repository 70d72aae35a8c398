// The failure crawl's judge on its own, on a small screen built for each case: a press whose work
// fails before any request is judged as one that sent a request, and a raw error on screen fails
// as silence does.

#include "shell/ui/audit/press_judge.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <functional>
#include <memory>

#include "core/log.h"
#include "shell/ui/audit/crawl_support.h"
#include "shell/ui/root_view.h"
#include "testing/case_name.h"

namespace tambrel::shell::audit {
namespace {

// A window with one button, a message line, and a world whose traffic and location the press
// may change.
struct FakeScreen {
    // The window owns the button and the label through their parent, so the two pointers below
    // stay valid exactly as long as this member does. The handlers capture the screen's address,
    // so a screen must stay where it was built.
    QWidget window;
    QPushButton* button = nullptr;
    QLabel* message = nullptr;
    size_t requests = 0;
    std::string location = "/settings";

    // Builds the idle screen every press starts from. The label begins empty, so whatever a
    // handler later puts in it is a new text, and the window is shown because only visible widgets
    // count as telling something.
    FakeScreen() {
        auto* layout = new QVBoxLayout(&window);
        button = new QPushButton(QStringLiteral("Connect"), &window);
        message = new QLabel(&window);
        layout->addWidget(button);
        layout->addWidget(message);
        window.resize(400, 200);
        window.show();
    }

    // The press disables its button and says it is connecting; a moment later it ends with
    // `ending` and the button comes back as it was.
    void workThen(std::function<void(FakeScreen&)> ending) {
        // The ending is captured by value, since the click comes long after workThen has returned.
        // The window is the connection's context, so the handler goes when the window does.
        QObject::connect(button, &QPushButton::clicked, &window, [this, ending] {
            button->setEnabled(false);
            button->setText(QStringLiteral("Connecting…"));
            // The zero timer fires only when events run again, so the click itself returns with
            // the button still disabled and reading "Connecting…". Calling the ending directly
            // would put everything back before anyone could see the work.
            QTimer::singleShot(0, &window, [this, ending] {
                // The button is restored before the ending runs, so the only lasting difference is
                // what the ending adds. With an empty ending the screen is just as it was before
                // the press.
                button->setEnabled(true);
                button->setText(QStringLiteral("Connect"));
                ending(*this);
            });
        });
    }

    // The functions read the screen's members at each call, so a handler that raises `requests` or
    // changes `location` during the press is noticed. The screen must therefore outlive the world.
    // Every request gets the same description, whatever its index.
    PressWorld world() {
        PressWorld w;
        w.traffic = [this] { return requests; };
        w.request = [](size_t) { return QStringLiteral("GET /v1/challenge"); };
        w.location = [this] { return location; };
        return w;
    }
};

void say(FakeScreen& s, const QString& text) { s.message->setText(text); }

void warn(FakeScreen& s, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Backup"), text,
                                QMessageBox::Ok, &s.window);
    // open() returns at once instead of blocking in the handler, so the box has to live on the
    // heap. It deletes itself when the answerer closes it, and its parent window deletes it
    // otherwise.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

struct Case {
    const char* name;
    std::function<void(FakeScreen&)> build;
    const char* finding;  // a piece of the finding, null when the press passes
    // The longest the judge may wait. Cases that would run into the limit set 0 or 500, so that
    // they don't hold up the suite for 25 seconds.
    int limitMs = 25'000;
};

// Each row's `build` wires the button before the press, and the judge then sees only the screen,
// the log and the fake world. A new row needs a name of its own, because the name tells the
// instances apart.
const Case kCases[] = {
    {"fails before any request and says nothing",
     [](FakeScreen& s) { s.workThen([](FakeScreen&) { logError("connect", "no token stored"); }); },
     "failed before any request"},
    {"fails at once without showing progress and says nothing",
     [](FakeScreen& s) {
         // The log line is the only sign of work here: the button stays enabled and no text
         // changes. It is written with log, not logError, so it is the word "refused" that must
         // mark it as a failure.
         QObject::connect(s.button, &QPushButton::clicked, &s.window,
                          [] { log("Connect", "link refused: incomplete"); });
     },
     "failed before any request"},
    {"ends as it began with nothing failed", [](FakeScreen& s) { s.workThen([](FakeScreen&) {}); },
     nullptr},
    {"fails before any request with a plain sentence",
     [](FakeScreen& s) {
         // The same logged failure as in the first row, but followed by a new text. That text
         // satisfies the rule for work that failed before a request, and it holds no raw error
         // piece.
         s.workThen([](FakeScreen& f) {
             logError("connect", "no token stored");
             say(f, QStringLiteral("Couldn't connect: this device has no sign-in for it yet. "
                                   "Nothing changed; sign in and try again."));
         });
     },
     nullptr},
    {"shows the request that timed out",
     [](FakeScreen& s) {
         // Nothing is logged and no request is counted, so the finding comes from the text alone.
         // The piece runs up to the next space, which is why the expected URL ends with the colon
         // that follows it.
         s.workThen([](FakeScreen& f) {
             say(f, QStringLiteral("GET http://127.0.0.1:9/v1/challenge: timed out"));
         });
     },
     "raw error \"http://127.0.0.1:9/v1/challenge:\""},
    {"shows an exception name",
     [](FakeScreen& s) {
         s.workThen([](FakeScreen& f) {
             say(f, QStringLiteral("Couldn't sign in: TallowquillOAuthFailed"));
         });
     },
     "raw error \"TallowquillOAuthFailed\""},
    {"a dialog with a bare status code",
     [](FakeScreen& s) {
         s.workThen(
             [](FakeScreen& f) { warn(f, QStringLiteral("Recovery key upload failed (500)")); });
     },
     "raw error \"(500)\""},
    // A picture kept and sent keeps its button disabled, with no progress of its own, until the
    // upload ends: what it then shows is what the press told.
    {"stays disabled until it shows a raw refusal",
     [](FakeScreen& s) {
         // The disabled button is the only sign of work for 200 ms. The text and the re-enabling
         // happen in one timer callback, so no event runs between them and the button never looks
         // finished with nothing said.
         QObject::connect(s.button, &QPushButton::clicked, &s.window, [&s] {
             s.button->setEnabled(false);
             QTimer::singleShot(200, &s.window, [&s] {
                 say(s, QStringLiteral(
                            R"(Upload failed: broker rejected request: {"error":"internal"})"));
                 s.button->setEnabled(true);
             });
         });
     },
     "raw error \"{\"error\":\""},
    {"sends a request and says nothing",
     [](FakeScreen& s) {
         // The raised count is the only trace of this press. With a limit of 0 the silence is
         // judged without a wait.
         QObject::connect(s.button, &QPushButton::clicked, &s.window, [&s] { ++s.requests; });
     },
     "its work failed and the screen said nothing", 0},
    {"sends a request and says it failed in words",
     [](FakeScreen& s) {
         QObject::connect(s.button, &QPushButton::clicked, &s.window, [&s] {
             ++s.requests;
             say(s, QStringLiteral("Couldn't reach the sync service. Nothing changed; try "
                                   "again later."));
         });
     },
     nullptr},
    {"moves to another page",
     [](FakeScreen& s) {
         // The new location and the new text arrive together, and neither counts as work. The text
         // is still checked for raw errors, and passes as plain words.
         QObject::connect(s.button, &QPushButton::clicked, &s.window, [&s] {
             s.location = "/settings/online";
             say(s, QStringLiteral("Tambrel Online"));
         });
     },
     nullptr},
    {"does nothing the screen shows", [](FakeScreen&) {}, nullptr},
    {"shows a name cut short to fit",
     [](FakeScreen& s) {
         // The text is new and ends in "…", yet it must not be taken for progress that never
         // ended. The row after this one is its counterpart: there "Syncing now…" has to be.
         QObject::connect(s.button, &QPushButton::clicked, &s.window, [&s] {
             say(s, QStringLiteral("The Lantern Choir of the long western…"));
         });
     },
     nullptr, 500},
    {"says it is still syncing at the time limit",
     [](FakeScreen& s) {
         // The text is never replaced, so it still shows when the 500 ms run out. No request is
         // needed for this finding.
         QObject::connect(s.button, &QPushButton::clicked, &s.window,
                          [&s] { say(s, QStringLiteral("Syncing now…")); });
     },
     "still showed progress", 500},
};

class PressJudge : public ::testing::TestWithParam<Case> {};

TEST_P(PressJudge, JudgesWhatThePressShowed) {
    const Case& c = GetParam();
    FakeScreen screen;
    c.build(screen);
    PopupAnswerer answerer;
    // The answerer works from the events of the whole application, so it must be installed before
    // the press. judgePress takes it by const reference and leaves the installing to its caller.
    qApp->installEventFilter(&answerer);
    const PressOutcome outcome = judgePress(
        screen.window, screen.button, answerer, screen.world(), [&] { pressWidget(screen.button); },
        c.limitMs);
    qApp->removeEventFilter(&answerer);
    const QString finding = outcome.finding();
    if (c.finding == nullptr) {
        EXPECT_TRUE(finding.isEmpty()) << finding.toStdString();
    } else {
        // Only a fragment has to match, so the wording around it can change without touching the
        // table.
        EXPECT_TRUE(finding.contains(QString::fromUtf8(c.finding))) << finding.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PressJudge, ::testing::ValuesIn(kCases),
                         tambrel::testing::ByCaseName());

// Each dialog is handed to the watcher while it still shows, then cancelled, or accepted when
// its name is listed (a date picker answered with its date).
TEST(PopupAnswerer, ShowsEachDialogThenCancelsOrAcceptsIt) {
    PopupAnswerer answerer;
    answerer.acceptedDialogs = {QStringLiteral("frontDateDialog")};
    QStringList seen;
    answerer.onShown = [&](QWidget& shown) {
        // A dialog already closed when the watcher is called would leave its name out, and the
        // comparison at the end of the test would fail.
        if (shown.isVisible()) seen << shown.objectName();
    };
    qApp->installEventFilter(&answerer);
    QWidget window;
    window.show();
    struct DialogCase {
        const char* name;
        int result;
    } cases[] = {{"frontDateDialog", QDialog::Accepted}, {"renameDialog", QDialog::Rejected}};
    for (const DialogCase& c : cases) {
        QDialog dialog(&window);
        dialog.setObjectName(QString::fromUtf8(c.name));
        dialog.setResult(-1);
        // open() returns at once; the answer comes while waitUntil runs events. The dialog lives
        // on the stack and isn't deleted on close, so its result can still be read afterwards.
        dialog.open();
        EXPECT_TRUE(waitUntil([&] { return !dialog.isVisible(); }, 5000)) << c.name;
        EXPECT_EQ(dialog.result(), c.result) << c.name;
    }
    qApp->removeEventFilter(&answerer);
    EXPECT_EQ(seen, (QStringList{"frontDateDialog", "renameDialog"}));
}

// A menu is handed to the watcher with its first usable item current, then the wanted item is
// chosen.
TEST(PopupAnswerer, ShowsEachMenuThenChoosesTheWantedItem) {
    PopupAnswerer answerer;
    answerer.wantedItem = QStringLiteral("Delete");
    QString currentWhenShown;
    answerer.onShown = [&](QWidget& shown) {
        if (auto* menu = qobject_cast<QMenu*>(&shown); menu && menu->activeAction()) {
            currentWhenShown = menu->activeAction()->text();
        }
    };
    qApp->installEventFilter(&answerer);
    QWidget window;
    window.show();
    QMenu menu(&window);
    // The disabled item and the separator stand ahead of "Rename", so the answerer must skip both
    // to find the first usable item.
    menu.addAction(QStringLiteral("Archived"))->setEnabled(false);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Rename"));
    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    bool removed = false;
    QObject::connect(remove, &QAction::triggered, &window, [&] { removed = true; });
    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    EXPECT_TRUE(waitUntil([&] { return removed; }, 5000));
    qApp->removeEventFilter(&answerer);
    // "Delete" is the wanted item, yet "Rename" was current in the watcher, which shows that the
    // watcher runs before the choice is made.
    EXPECT_EQ(currentWhenShown, QStringLiteral("Rename"));
    // The items are listed even when one of them is wanted, and the disabled "Archived" is left
    // out.
    EXPECT_EQ(answerer.seenItems, (QStringList{"Rename", "Delete"}));
}

struct RawCase {
    const char* name;
    const char* text;
    const char* piece;  // null when the text is plain words
};

// The first row holds a type name and a URL, and the earlier one is returned. The rows with null
// are near misses: a URL with no failure around it, a two-digit number in brackets, digits around
// a colon, and "Error" as an ordinary word.
const RawCase kRawCases[] = {
    {"a namespaced exception", "tambrel::TimeoutError: POST http://x/oauth2/token: timed out",
     "tambrel::TimeoutError"},
    {"an exception name run together", "TallowquillOAuthFailed", "TallowquillOAuthFailed"},
    {"a failed lookup with its URL", "GET https://sync.tambrel.app/v1/challenge: host not found",
     "https://sync.tambrel.app/v1/challenge:"},
    {"a status code and its reason", "PluralKit error - 500: Internal Server Error",
     "500: Internal Server Error"},
    {"a status code in brackets", "the Online service is unavailable right now (503)", "(503)"},
    {"a JSON body", "Sign-in refused: {\"error\":\"internal\"}", "{\"error\":"},
    {"the word HTTP and a code", "Upload ended with HTTP 502", "HTTP 502"},
    {"a plain sentence", "Couldn't reach PluralKit. Nothing changed; try again in a few minutes.",
     nullptr},
    {"a server's address listed as data", "wss://sync.tambrel.app/wtp", nullptr},
    {"a count in brackets", "Members (12)", nullptr},
    {"a time of day", "Last synced at 10:45", nullptr},
    {"the word error in a sentence", "Error reports are off.", nullptr},
};

class RawErrorText : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawErrorText, IsToldFromWords) {
    const RawCase& c = GetParam();
    const QString piece = rawErrorPiece(QString::fromUtf8(c.text));
    if (c.piece == nullptr) {
        EXPECT_TRUE(piece.isEmpty()) << piece.toStdString();
    } else {
        // The whole piece must match here, unlike in the press cases, so these rows fix where a
        // piece begins and ends.
        EXPECT_EQ(piece.toStdString(), c.piece);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RawErrorText, ::testing::ValuesIn(kRawCases),
                         tambrel::testing::ByCaseName());

}  // namespace
}  // namespace tambrel::shell::audit
