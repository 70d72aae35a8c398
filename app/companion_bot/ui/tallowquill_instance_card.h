#pragma once

// The card through which a user links one companion-bot instance, sees and ends the link, matches
// members to alters, brings the PluralKit members across, and sets up the front push. It opens
// as a sheet from the integrations page's DASHBOARD and from the "Open" of the instance's row in
// the sync status.

#include <QtCore/QString>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "companion_bot/tallowquill_front_push.h"
#include "companion_bot/tallowquill_instance.h"
#include "companion_bot/tallowquill_linker.h"
#include "core/state/state_container.h"
#include "widgets/icons.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tambrel::companion_bot::ui {

// ---- The card's texts ------------------------------------------------------------------------

enum class CardTone { normal, muted, warning, error };

struct CardLine {
    CardLine() = default;
    CardLine(CardTone lineTone, QString lineText,
             std::optional<widgets::IconKind> lineIcon = std::nullopt)
        : tone(lineTone), text(std::move(lineText)), icon(lineIcon) {}

    CardTone tone = CardTone::normal;
    QString text;
    // The mark the line leads with, where it has one of its own.
    std::optional<widgets::IconKind> icon;
    bool operator==(const CardLine&) const = default;
};

// The report panel's lines for a sweep's report (one per kind with a count), or the one line
// that says nothing changed. A refused listing gives the one sentence of the sweep's summary.
[[nodiscard]] std::vector<CardLine> sweepReportLines(const TallowquillLinkSweepReport& report,
                                                     TallowquillInstanceId instance);

// The last push's line.
[[nodiscard]] CardLine lastPushLine(const AiApPushResult& result, TallowquillInstanceId instance);

// The mapping list as shown: the head line, the rows (unresolved first) and the tail lines.
struct MappingView {
    CardLine head;
    std::vector<AiApMapping> rows;
    std::optional<QString> leftOut;  // "N more not shown. …"
    std::optional<QString> toggle;   // "Show N more" / "Show fewer"
};
[[nodiscard]] MappingView mappingView(const std::vector<AiApMapping>& mappings, bool expanded,
                                      TallowquillInstanceId instance);
// The status line of one mapping row.
[[nodiscard]] QString mappingRowStatus(const AiApMapping& mapping, TallowquillInstanceId instance);
// The mark a mapping row leads with, by how the member came to its alter.
[[nodiscard]] widgets::IconKind mappingRowIcon(AiApMappingKind kind);

// What the card's buttons allow in a state.
struct CardState {
    bool busy = false;
    bool matching = false;
};
struct CardEnabled {
    bool link = false;
    bool unlink = false;
    bool matchByName = false;
    bool bringAcross = false;
    bool rescan = false;
    bool pushSwitch = false;
    bool backendChoice = false;
    bool operator==(const CardEnabled&) const = default;
};
[[nodiscard]] CardEnabled cardEnabled(CardState state);

// ---- The card --------------------------------------------------------------------------------

class TallowquillInstanceCard : public QWidget {
    Q_OBJECT
public:
    TallowquillInstanceCard(state::Container& container, TallowquillInstanceId instance,
                            QWidget* parent = nullptr);
    ~TallowquillInstanceCard() override;

    [[nodiscard]] TallowquillInstanceId instance() const { return m_instance; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool matching() const { return m_matching; }
    [[nodiscard]] const std::optional<QString>& message() const { return m_message; }
    [[nodiscard]] const std::optional<TallowquillLinkSweepReport>& lastReport() const {
        return m_lastReport;
    }

    // The card's actions, as its buttons run them.
    void signIn();
    void unlink();
    void matchByName();
    void bringAcrossFromPluralKit();

    // Asks before the bring-across; true goes ahead (tests answer it).
    using ConfirmBringAcross =
        std::function<bool(QWidget* parent, int count, const QString& label)>;
    void setConfirmBringAcross(ConfirmBringAcross confirm) { m_confirm = std::move(confirm); }

signals:
    void stateChanged();

private:
    void rebuild();
    void runSweep(TallowquillSweepOptions options);
    void setBusy(bool busy);
    // While a sign-in waits for the browser: the button that ends the wait.
    void addCancelSignIn(QVBoxLayout* column);
    // The link button's label: `idle`, or while a sign-in runs what it waits for now.
    [[nodiscard]] QString signInLabel(const QString& idle) const;
    void buildLinked(QVBoxLayout* column);
    void buildMembersSection(QVBoxLayout* column);
    void buildPushBlock(QVBoxLayout* column);
    void buildMappingSection(QVBoxLayout* column);

    state::Container& m_container;
    TallowquillInstanceId m_instance;
    QWidget* m_body = nullptr;
    bool m_busy = false;
    bool m_signingIn = false;
    // Where a running sign-in is: the browser opening, the person signing in there, then the
    // account being linked.
    enum class SignInStep { OpeningBrowser, WaitingForBrowser, Linking };
    SignInStep m_signInStep = SignInStep::OpeningBrowser;
    bool m_matching = false;
    bool m_mappingExpanded = false;
    std::optional<QString> m_message;
    std::optional<TallowquillLinkSweepReport> m_lastReport;
    ConfirmBringAcross m_confirm;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The card as a modal sheet over `parent` (deleted when closed).
class TallowquillInstanceSheet : public QDialog {
    Q_OBJECT
public:
    TallowquillInstanceSheet(state::Container& container, TallowquillInstanceId instance,
                             QWidget* parent);
    [[nodiscard]] TallowquillInstanceCard* card() const { return m_card; }

private:
    TallowquillInstanceCard* m_card;
};
TallowquillInstanceSheet* showTallowquillInstanceCard(state::Container& container, QWidget* parent,
                                                      TallowquillInstanceId instance);

// Gives the sync status sheet the "Open" of the companion rows.
[[nodiscard]] state::Override tallowquillStatusRowsOverride();

}  // namespace tambrel::companion_bot::ui
