#include "shell/ui/audit/press_judge.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <array>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "core/log.h"
#include "shell/ui/audit/crawl_support.h"
#include "shell/ui/audit/screen_checks.h"
#include "shell/ui/root_view.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/skeleton_view.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::audit {

namespace {

// Nothing more sent for this long: the work has ended.
constexpr int kQuietMs = 1500;

bool inSnackBar(const QWidget* w) {
    for (const QWidget* p = w; p != nullptr; p = p->parentWidget()) {
        if (qobject_cast<const widgets::AppSnackBar*>(p) != nullptr) return true;
    }
    return false;
}

bool isProgress(const QObject* w) {
    return qobject_cast<const QProgressBar*>(w) != nullptr ||
           qobject_cast<const widgets::SmallSpinner*>(w) != nullptr ||
           qobject_cast<const widgets::SkeletonView*>(w) != nullptr;
}

// The progress pieces showing now in the application's windows.
std::set<const QWidget*> shownProgress() {
    std::set<const QWidget*> out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (w->isVisible() && isProgress(w)) out.insert(w);
        }
    }
    return out;
}

// A line that says work is under way: "Connecting…", "OPENING BROWSER...", "Syncing now…". A
// name cut short to fit ("The Lantern Choir of the…") ends the same way but names no doing.
bool saysUnderWay(const QString& text) {
    const QString t = text.trimmed();
    if (!t.endsWith(QChar(0x2026)) && !t.endsWith(QLatin1String("..."))) return false;
    static const QRegularExpression kDoing(QStringLiteral("\\b\\w+ing\\b|\\bwait\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
    return t.contains(kDoing);
}

// Watches, while one press runs, whether the pressed control was disabled and whether a progress
// piece showed.
class WorkWatch : public QObject {
public:
    explicit WorkWatch(QWidget* pressed) : m_pressed(pressed) {}

    bool disabled = false;
    bool progressShowed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && m_pressed && watched == m_pressed.data() &&
            !m_pressed->isEnabled()) {
            disabled = true;
        } else if (event->type() == QEvent::Show && isProgress(watched)) {
            progressShowed = true;
        }
        return false;
    }

private:
    QPointer<QWidget> m_pressed;
};

// Counts, while one press runs, the log lines that say something failed (every line still goes
// where it went before).
// A failure line an earlier press already logged is the background's (a keyring the test's
// desktop does not run, read again by whatever wakes up): it says nothing of this press.
std::set<std::string>& linesLoggedBefore() {
    static std::set<std::string> lines;
    return lines;
}

// The token store's background reads name the slot they read: one slot's failure after
// another's for the same reason is the same failure, not a new one.
std::string backgroundKeyOf(const std::string& line) {
    static const std::regex kSlotRead(
        R"(^(\[tambrel/IntegrationTokenStore\] secure read of )\S+( failed: .*)$)");
    return std::regex_replace(line, kSlotRead, "$1…$2");
}

// Whether `line` says something failed, as the judge reads the log.
bool failureLine(const std::string& line) {
    return line.starts_with("[tambrel/") || tellsFailure(QString::fromStdString(line));
}

class FailureLogWatch {
public:
    FailureLogWatch() {
        m_previous = setConsoleSink([this](const std::string& line) {
            if (failureLine(line)) {
                if (linesLoggedBefore().insert(backgroundKeyOf(line)).second) {
                    ++count;
                    if (first.empty()) first = line;
                }
            }
            if (m_previous) {
                m_previous(line);
            } else {
                std::fwrite(line.data(), 1, line.size(), stdout);
                std::fputc('\n', stdout);
            }
        });
    }
    ~FailureLogWatch() { setConsoleSink(std::move(m_previous)); }
    FailureLogWatch(const FailureLogWatch&) = delete;
    FailureLogWatch& operator=(const FailureLogWatch&) = delete;

    int count = 0;
    std::string first;

private:
    ConsoleSink m_previous;
};

}  // namespace

void keepBackgroundFailures() {
    auto previous = std::make_shared<ConsoleSink>();
    *previous = setConsoleSink([previous](const std::string& line) {
        if (failureLine(line)) linesLoggedBefore().insert(backgroundKeyOf(line));
        if (*previous) {
            (*previous)(line);
        } else {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
        }
    });
}

bool tellsFailure(const QString& text) {
    static const QRegularExpression kWords(
        QStringLiteral("\\b(couldn't|could not|can't|cannot|failed|failure|unreachable|"
                       "unavailable|not reachable|didn't|did not|error|offline|refused|"
                       "went wrong|try again|no connection)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return text.contains(kWords);
}

QString rawErrorPiece(const QString& text) {
    // Each shape a program's own error takes when it reaches the screen unworded.
    static const std::array<QRegularExpression, 6> kAlways = {
        // A C++ name with its namespace: "tambrel::TimeoutError", "QNetworkReply::…".
        QRegularExpression(QStringLiteral("\\b[A-Za-z_]\\w*::[A-Za-z_]\\w*")),
        // A type name run together from words and ending as an error's does.
        QRegularExpression(QStringLiteral(
            "\\b(?:[A-Z][A-Za-z0-9]*[a-z0-9])+(?:Error|Exception|Failed|Failure)\\b")),
        // A status code in brackets, after "HTTP" or "status", or before its reason.
        QRegularExpression(QStringLiteral("\\(\\s*[45]\\d\\d\\s*\\)")),
        QRegularExpression(QStringLiteral("\\b(?:HTTP|status|code)\\s*[45]\\d\\d\\b"),
                           QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral(
            "(?<![\\d:.])[45]\\d\\d\\s*[:\\-]?\\s*(?:Internal Server Error|Service Unavailable|"
            "Bad Gateway|Gateway Time-?out|Bad Request|Unauthorized|Forbidden|Not Found|"
            "Too Many Requests)")),
        // A JSON object as a server sends it.
        QRegularExpression(QStringLiteral("\\{\\s*\"[^\"]*\"\\s*:")),
    };
    for (const QRegularExpression& shape : kAlways) {
        if (const QRegularExpressionMatch m = shape.match(text); m.hasMatch()) return m.captured();
    }
    // A URL is data on a page that lists servers or links; in a text about a failure, or after
    // the request's method, it is the request that failed.
    static const QRegularExpression kUrl(QStringLiteral("\\b(?:https?|wss?)://[^\\s\"'<>]+"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kRequest(
        QStringLiteral("\\b(?:GET|POST|PUT|PATCH|DELETE|HEAD|CONNECT)\\s+\\S+"));
    static const QRegularExpression kFailedRequest(
        QStringLiteral("\\b(?:timed out|time-?out|host not found|not found|connection closed)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = kUrl.match(text); m.hasMatch()) {
        if (tellsFailure(text) || text.contains(kFailedRequest) || text.contains(kRequest)) {
            return m.captured();
        }
    }
    return {};
}

bool pressable(QWidget* w) {
    // A synthesiser run or a system made from a colour needs no outside service and would make
    // the fixture's active system a generated one; their pages' own tests drive them.
    if (w->objectName() == QLatin1String("forgeSynthButton") ||
        w->objectName() == QLatin1String("createSystemButton")) {
        return false;
    }
    if (qobject_cast<QAbstractButton*>(w) != nullptr) return true;
    auto* surface = qobject_cast<widgets::LabeledTapSurface*>(w);
    return surface != nullptr && surface->active();
}

void pressWidget(QWidget* w) {
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->click();
    } else {
        // One key press runs the tap (a click's press could close the surface before its
        // release arrives).
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(w, &space);
    }
}

std::set<QString> shownTexts() {
    std::set<QString> out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (!w->isVisible() || qobject_cast<QAbstractButton*>(w) != nullptr) continue;
            if (qobject_cast<QLineEdit*>(w) != nullptr || inSnackBar(w)) continue;
            const QString text = shownText(w).simplified();
            if (!text.isEmpty()) out.insert(text);
        }
    }
    return out;
}

QStringList shownSnacks() {
    QStringList out;
    for (QWidget* w : QApplication::allWidgets()) {
        auto* bar = qobject_cast<widgets::AppSnackBar*>(w);
        if (bar != nullptr && bar->isVisible()) out << bar->definition().text;
    }
    return out;
}

void dismissSnacks() {
    for (QWidget* w : QApplication::allWidgets()) {
        auto* bar = qobject_cast<widgets::AppSnackBar*>(w);
        if (bar == nullptr || !bar->isVisible()) continue;
        if (widgets::SnackBarHost* host = widgets::SnackBarHost::of(bar)) host->hideCurrent();
    }
}

bool PopupAnswerer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (w == nullptr || !w->isWindow()) return false;
    if (auto* menu = qobject_cast<QMenu*>(w)) {
        QPointer<QMenu> guard(menu);
        QAction* chosen = nullptr;
        seenItems.clear();
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isEnabled() || !a->isVisible() || a->menu()) continue;
            seenItems << a->text();
            if (!wantedItem.isEmpty() && a->text() == wantedItem) chosen = a;
        }
        QTimer::singleShot(0, menu, [this, guard, chosen] {
            if (!guard) return;
            if (onShown) {
                for (QAction* a : guard->actions()) {
                    if (!a->isSeparator() && a->isEnabled() && a->isVisible()) {
                        guard->setActiveAction(a);
                        break;
                    }
                }
                onShown(*guard);
                if (!guard) return;
            }
            if (chosen != nullptr) {
                guard->setActiveAction(chosen);
                QTest::keyClick(guard, Qt::Key_Return);
            } else {
                QTest::keyClick(guard, Qt::Key_Escape);
            }
        });
        return false;
    }
    if (auto* dialog = qobject_cast<QDialog*>(w)) {
        QStringList said;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            const QString text = label->text().simplified();
            if (!text.isEmpty()) said << text;
        }
        dialogTexts << (dialog->windowTitle().isEmpty() ? QString()
                                                        : dialog->windowTitle() + ": ") +
                           said.join(QStringLiteral(" / "));
        dialogPieces << dialog->windowTitle() << said;
        QPointer<QDialog> guard(dialog);
        if (takeDialog) {
            auto take = std::move(takeDialog);
            takeDialog = nullptr;
            QTimer::singleShot(0, dialog, [this, guard, take] {
                if (guard && onShown) onShown(*guard);
                if (guard) take(*guard);
                if (guard && guard->isVisible()) guard->reject();
            });
            return false;
        }
        // The stock file dialog's own buttons make folders and move about the disk: its choice
        // is what the screens act on, and the crawl never gives one. Its layout is the
        // toolkit's, and what it shows is the machine's folders (a test's long temporary path
        // overflows its folder list), so it is not judged as a screen of ours either.
        const bool fileDialog = qobject_cast<QFileDialog*>(dialog) != nullptr;
        QTimer::singleShot(0, dialog, [this, guard, fileDialog] {
            if (!guard) return;
            if (onShown && !fileDialog) {
                onShown(*guard);
                if (!guard) return;
            }
            for (QWidget* b : fileDialog ? QList<QWidget*>{} : guard->findChildren<QWidget*>()) {
                if (!pressable(b) || !b->isVisible() || !b->isEnabled()) continue;
                // A way out starts no work.
                static const QRegularExpression kWayOut(
                    QStringLiteral("^(cancel|close|back|not now|done|ok|×|✕)$"),
                    QRegularExpression::CaseInsensitiveOption);
                if (auto* button = qobject_cast<QAbstractButton*>(b);
                    button != nullptr && button->text().trimmed().contains(kWayOut)) {
                    continue;
                }
                dialogButtons << widgetPath(b, guard);
            }
            if (acceptedDialogs.contains(guard->objectName())) {
                guard->accept();
            } else {
                guard->reject();
            }
        });
    }
    return false;
}

QString PressOutcome::finding() const {
    if (!raw.isEmpty()) {
        return QStringLiteral("shows a raw error \"%1\" in \"%2\"").arg(raw, rawText);
    }
    if (requests > 0 && shown.isEmpty()) {
        return QStringLiteral("its work failed and the screen said nothing");
    }
    if (requests == 0 && !logged.isEmpty() && !navigated && shown.isEmpty() && other.isEmpty()) {
        return QStringLiteral(
                   "its work failed before any request (the log says \"%1\") and the "
                   "screen said nothing")
            .arg(logged);
    }
    if (stillBusy && shown.isEmpty()) {
        return QStringLiteral("its work still showed progress at the time limit and said nothing");
    }
    return {};
}

PressOutcome judgePress(QWidget& window, QWidget* pressed, const PopupAnswerer& answerer,
                        const PressWorld& world, const std::function<void()>& click, int limitMs) {
    // Guarded before anything runs: settling the window may rebuild the page the control is on.
    QPointer<QWidget> pressedGuard(pressed);
    dismissSnacks();
    settle(window);
    if (pressedGuard.isNull()) return {};
    pressed = pressedGuard.data();
    const size_t before = world.traffic();
    const std::set<QString> textsBefore = shownTexts();
    const std::set<const QWidget*> progressBefore = shownProgress();
    const qsizetype dialogsBefore = answerer.dialogTexts.size();
    const qsizetype piecesBefore = answerer.dialogPieces.size();
    const std::string whereBefore = world.location();
    auto* pressedButton = qobject_cast<QAbstractButton*>(pressed);
    const QString pressedTextBefore = pressedButton != nullptr ? pressedButton->text() : QString();

    WorkWatch watch(pressed);
    qApp->installEventFilter(&watch);
    FailureLogWatch failures;
    bool underWaySeen = false;
    // Progress that the press brought up and that still shows.
    const auto busyNow = [&] {
        // A control that disabled itself and still shows so is waiting for its work to end.
        if (pressedGuard && watch.disabled && !pressedGuard->isEnabled() &&
            pressedGuard->isVisible()) {
            return true;
        }
        for (const QWidget* w : shownProgress()) {
            if (progressBefore.count(w) == 0) return true;
        }
        if (pressedGuard && pressedButton != nullptr &&
            pressedButton->text() != pressedTextBefore && saysUnderWay(pressedButton->text())) {
            return true;
        }
        for (const QString& text : shownTexts()) {
            if (textsBefore.count(text) == 0 && saysUnderWay(text)) return true;
        }
        return false;
    };
    const auto sample = [&] {
        const bool busy = busyNow();
        underWaySeen = underWaySeen || busy;
        return busy;
    };

    click();
    sample();
    settle(window);
    sample();

    PressOutcome out;
    // A failure told anew counts at once; one that was on screen before the press (a server's row
    // that still reads "Unreachable") only once the work has ended.
    bool standingCounts = false;
    const auto said = [&]() -> QString {
        if (const QStringList snacks = shownSnacks(); !snacks.isEmpty()) {
            return QStringLiteral("snack \"") + snacks.join(QStringLiteral("\", \"")) +
                   QLatin1Char('"');
        }
        if (answerer.dialogTexts.size() > dialogsBefore) {
            return QStringLiteral("dialog \"") +
                   answerer.dialogTexts.mid(dialogsBefore).join(QStringLiteral("\", \"")) +
                   QLatin1Char('"');
        }
        QStringList failing;
        for (const QString& text : shownTexts()) {
            if (tellsFailure(text) && (standingCounts || textsBefore.count(text) == 0)) {
                failing << text;
            }
        }
        if (!failing.isEmpty()) {
            return QStringLiteral("on screen \"") +
                   failing.mid(0, 3).join(QStringLiteral("\", \"")) + QLatin1Char('"');
        }
        return {};
    };
    const auto started = [&] {
        return world.traffic() > before || underWaySeen || watch.progressShowed;
    };
    if (started()) {
        QElapsedTimer timer;
        timer.start();
        QElapsedTimer quiet;
        quiet.start();
        size_t seen = world.traffic();
        // The work may still be under way: it has ended when nothing more went out for a while,
        // no progress it brought up shows and the window is still.
        while (timer.elapsed() < limitMs) {
            settle(window);
            if (world.traffic() != seen) {
                seen = world.traffic();
                quiet.restart();
            }
            const bool busy = sample();
            if (world.traffic() > before) {
                standingCounts = quiet.elapsed() > kQuietMs && !busy;
                if (!said().isEmpty()) break;
            } else if (!busy) {
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            50);
        }
        out.stillBusy = busyNow();
    }
    qApp->removeEventFilter(&watch);

    out.requests = world.traffic() - before;
    // Work that sent nothing is judged by what it showed anew.
    standingCounts = out.requests > 0;
    if (out.requests > 0) out.firstTarget = world.request(before);
    if (out.requests > 0) {
        out.work =
            QStringLiteral("sent %1 request(s), first %2").arg(out.requests).arg(out.firstTarget);
    } else if (underWaySeen || watch.progressShowed) {
        out.work = QStringLiteral("showed progress");
    } else if (watch.disabled || (pressedGuard && !pressedGuard->isEnabled())) {
        out.work = QStringLiteral("disabled itself");
    }
    out.navigated = world.location() != whereBefore;
    if (failures.count > 0) out.logged = QString::fromStdString(failures.first).left(160);
    if (out.work.isEmpty() && !out.logged.isEmpty()) out.work = QStringLiteral("logged a failure");
    out.shown = said();

    QStringList fresh;
    for (const QString& text : shownTexts()) {
        if (textsBefore.count(text) == 0) fresh << text;
    }
    if (!fresh.isEmpty()) {
        out.other = QStringLiteral("new on screen \"") +
                    fresh.mid(0, 3).join(QStringLiteral("\", \"")) + QLatin1Char('"');
    }

    // What the press brought up must be words for a person. A page it moved to is held to that
    // as well: its texts are what the press showed.
    QStringList brought = shownSnacks();
    brought << answerer.dialogPieces.mid(piecesBefore) << fresh;
    if (pressedGuard && pressedButton != nullptr && pressedButton->text() != pressedTextBefore) {
        brought << pressedButton->text();
    }
    for (const QString& text : brought) {
        if (const QString piece = rawErrorPiece(text); !piece.isEmpty()) {
            out.raw = piece;
            out.rawText = text;
            break;
        }
    }
    return out;
}

}  // namespace tambrel::shell::audit
