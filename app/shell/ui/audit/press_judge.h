#pragma once

// How the failure crawl judges one press. A press started work when the crawl can see it did: it
// sent something to the outside, showed progress (a progress bar, a spinner, a skeleton, or a new
// text ending in "…"), disabled the control that was pressed, or made the application log that
// something failed (a logError line, or a line that says it failed). Moving to another page is
// not work. A press that started work is judged however it began:
// - one that sent a request must tell a failure before the time limit: a snack bar, a dialog, or
//   a new text that says it failed;
// - one whose work failed before any request (the log says so) must show something new: a
//   snack bar, a dialog or a new text;
// - one whose progress still shows at the time limit must have said something (a control that
//   disabled itself and stays so counts as progress: it waits for its work);
// - one that showed progress and ended as it began with no failure logged (a search that found
//   what was listed already) passes.
// Whatever any press brings up (a snack bar, a dialog, a new text, the page it moved to) must be
// plain words: an exception's type name, a URL in a text about a failure, a bare HTTP status code
// or a JSON body is a finding as much as silence is. Tests only; UI thread.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <set>
#include <string>

class QDialog;
class QWidget;

namespace tambrel::shell::audit {

// From now on, a failure the log tells while no press runs (the test desktop's missing keyring,
// read again by whatever starts up) is the background's: a press that logs it again is not
// judged by it.
void keepBackgroundFailures();

// Whether a text says that something failed, in the words a sentence about a failure holds.
[[nodiscard]] bool tellsFailure(const QString& text);

// The first piece of `text` that is a raw error rather than words for a person: an exception's
// type name ("tambrel::TimeoutError", "TallowquillOAuthFailed"), a URL, a bare HTTP status code
// ("(500)", "500: Internal Server Error", "HTTP 503") or a JSON body ("{"error":"internal"}");
// empty when there is none.
[[nodiscard]] QString rawErrorPiece(const QString& text);

// What a person presses: buttons, and the tap surfaces of tiles and cards.
[[nodiscard]] bool pressable(QWidget* w);
// A click of a button, or a key press on a tap surface.
void pressWidget(QWidget* w);

// The texts every visible widget of the application's windows shows, snack bars, buttons and
// fields left out.
[[nodiscard]] std::set<QString> shownTexts();
// The snack bars showing now, by their text.
[[nodiscard]] QStringList shownSnacks();
void dismissSnacks();

// Answers every dialog with cancel once it has said what it says (those named in
// `acceptedDialogs` with their own choice instead), and every menu as the crawl wants: a menu
// opened while an item is wanted has that item chosen; any other menu lists its items and
// closes. Installed on the application while a crawl runs (the screen audit's and the failure
// crawl's).
class PopupAnswerer : public QObject {
public:
    QString wantedItem;
    QStringList seenItems;
    // The object names of the dialogs answered by accepting them: a date picker accepted with
    // its date lets the time picker after it open as well.
    QStringList acceptedDialogs;
    // Called with each menu (its first item made current) and each dialog once it has shown,
    // before it is answered; it may run events, and the popup may be gone after.
    std::function<void(QWidget&)> onShown;
    QStringList dialogTexts;   // what each dialog said, in order
    QStringList dialogPieces;  // the same, title and each label on its own
    // The buttons of the dialogs cancelled since this was last cleared, by their paths in their
    // dialog: each is pressed later, in a dialog opened again the same way.
    QStringList dialogButtons;
    // When set, the next dialog that shows is handed to it once it has shown, instead of being
    // cancelled (it is cancelled after, if still open).
    std::function<void(QDialog&)> takeDialog;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// What one press led to.
struct PressOutcome {
    size_t requests = 0;  // that reached the outside
    QString firstTarget;  // the first of them
    QString work;         // the sign that it started work ("sent …", "showed progress", …)
    bool navigated = false;
    bool stillBusy = false;  // its progress still showed when the time limit ran out
    QString shown;           // the failure as the screen told it, empty when it did not
    QString other;           // whatever else came up
    QString raw;             // a raw error piece in what it brought up
    QString rawText;         // the whole text that holds it
    QString logged;          // the first log line during the press that says something failed

    // Why the press fails the crawl; empty when it passes.
    [[nodiscard]] QString finding() const;
};

// The world the judge watches besides the screen.
struct PressWorld {
    // Requests that reached the outside so far.
    std::function<size_t()> traffic;
    // "METHOD target" of the request with this index, or "a WebSocket".
    std::function<QString(size_t)> request;
    // Where the window's router stands.
    std::function<std::string()> location;
};

// Presses through `click` (a click of `pressed`, or of a button and then a menu item) and waits
// for what it leads to: while it sends something or shows progress, until the screen tells
// something or `limitMs` passed.
[[nodiscard]] PressOutcome judgePress(QWidget& window, QWidget* pressed,
                                      const PopupAnswerer& answerer, const PressWorld& world,
                                      const std::function<void()>& click, int limitMs);

}  // namespace tambrel::shell::audit
