#pragma once

// Small views the integrations hub and its sections share: a source's logo square, buttons in a
// source's colour, the progress line of a running service import, the token check button and
// the one-line summary of what a source brought into the active system.

#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/state/state_container.h"
#include "import/integration_catalogue.h"
#include "import/integration_data_summary.h"
#include "systems/sync_notifier.h"
#include "widgets/look.h"

class QLabel;
class QLineEdit;
class QProgressBar;

namespace tambrel::shell {
class IntegrationTokenRetest;
}

namespace tambrel::importing::ui {

// The source's colour from the catalogue.
[[nodiscard]] QColor sourceColor(IntegrationSource source);
// The catalogue's texts as the screens show them (translated).
[[nodiscard]] QString catalogueName(IntegrationSource source);
[[nodiscard]] QString catalogueText(std::string_view text);

// A wrapped line of text in a style and a text colour, as the sections write their texts.
[[nodiscard]] QLabel* textLine(const QString& text, QWidget* parent, widgets::TextColorRole role,
                               shell::TextRole style = shell::TextRole::BodyMedium);

// Opens a web page outside the application; false when nothing could open it. Screens use the
// container's opener, so tests can give their own.
using UrlOpener = std::function<bool(const QString& url)>;
extern const state::Provider<UrlOpener> integrationUrlOpenerProvider;
// Opens a source's help page; a page that cannot be opened is said in the snack bar.
void openHelpPage(QWidget* context, state::Container& container, std::string_view url);

// The logo square: tinted with the source colour (16 %, 8 % when dimmed) and, since the sources'
// own logos are not ours to ship, the source's initials in bold in its colour.
class IntegrationSourceLogo : public QWidget {
    Q_OBJECT
public:
    IntegrationSourceLogo(IntegrationSource source, int side, QWidget* parent = nullptr);
    void setDimmed(bool dimmed);
    [[nodiscard]] QString initials() const { return m_initials; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IntegrationSource m_source;
    QString m_initials;
    bool m_dimmed = false;
};

// Gives a push button the source colour as its fill, with a label colour that stays readable on
// it, and a dimmed look while disabled.
void setSourceButtonLook(QPushButton* button, IntegrationSource source);
// The colour of a source button's label and marks: readable on the source's colour.
[[nodiscard]] QColor sourceButtonInk(IntegrationSource source);

// The sync notifier's running state as a thin bar in the source colour with a short text under
// it; hidden for the states it has nothing to say about. The owner shows it only while busy.
class SyncProgressLine : public QWidget {
    Q_OBJECT
public:
    SyncProgressLine(state::Container& container, IntegrationSource source,
                     QWidget* parent = nullptr);
    ~SyncProgressLine() override;

    // The text for a state; none where the line shows nothing.
    [[nodiscard]] static std::optional<QString> textFor(const systems::SyncJobState& state);
    [[nodiscard]] QString text() const;
    [[nodiscard]] QProgressBar* bar() const { return m_bar; }

private:
    void show(const systems::SyncJobState& state);

    QProgressBar* m_bar;
    QLabel* m_text;
    std::unique_ptr<state::Subscription> m_watch;
};

// Beside a token field: checks the field's token with its service on a tap, or by itself 350 ms
// after a paste (the text growing by more than one character at once, from the text the field
// held when the button was made), and shows idle, testing, passed or failed. A result that
// arrives after the text changed again, or after a later check began, is dropped. The token is
// never shown, logged or kept.
class TokenCheckButton : public QWidget {
    Q_OBJECT
public:
    enum class Status { Idle, Testing, Passed, Failed };

    // `field` is the token field it follows (a sibling that outlives it). `onFailure` hears the
    // failure's one line, and an empty text when a new test starts or the text changes.
    TokenCheckButton(state::Container& container, TokenApi api, QLineEdit* field,
                     std::function<void(const QString&)> onFailure, QWidget* parent = nullptr);
    ~TokenCheckButton() override;

    [[nodiscard]] Status status() const { return m_status; }
    // Runs the test; nothing while testing or with a blank token.
    void test();
    [[nodiscard]] QSize sizeHint() const override { return {46, 46}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setStatus(Status status);
    void onTextChanged(const QString& text);

    state::Container& m_container;
    TokenApi m_api;
    QLineEdit* m_field;
    std::function<void(const QString&)> m_onFailure;
    Status m_status = Status::Idle;
    std::string m_lastText;
    uint64_t m_runs = 0;  // checks begun; only the latest may set the status
    std::unique_ptr<shell::IntegrationTokenRetest> m_retest;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// "12 members · 3 tags · 40 front events", or "No data yet."; takes no room without an active
// system. Counted again whenever the active store or its graph changes.
class IntegrationDataSummary : public QWidget {
    Q_OBJECT
public:
    IntegrationDataSummary(state::Container& container, IntegrationSource source,
                           QWidget* parent = nullptr);
    // The summary's words for the counts.
    [[nodiscard]] static QString textFor(const IntegrationDataCounts& counts);
    [[nodiscard]] QString text() const;

private:
    void recount();

    state::Container& m_container;
    IntegrationSource m_source;
    QLabel* m_text;
};

}  // namespace tambrel::importing::ui
