#pragma once

// The review sheet shown before incoming data is brought in: which sections come in, each with
// its record count, and for a PluralKit pull a card for every PluralKit member whose pairing is
// uncertain, where the user links it to a local member, has it created or skips it. Apply
// answers the chosen sections and the decisions; closing answers nothing. File imports open it
// with their own section counts and no members.

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/preferences/terminology.h"
#include "pluralkit/pull/pk_member_resolution.h"
#include "pluralkit/pull/pk_sync_run.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tambrel::images::ui {
class PkReviewChoiceRow;
}

namespace tambrel::pluralkit::ui {

using pluralkit::SectionKeys;
using pluralkit::StagedReviewSummary;

// What Apply answers.
struct StagedReviewResult {
    SectionKeys chosenSections;
    PkMemberDecisions decisions;
};

class StagedReviewSheet;

// The card of one PluralKit member that needs review: its header (opens the PluralKit member's
// details), the current link, one choice row per match (and the manual pick), and "Search
// local", "Create new", "Skip". Rebuilt whenever its decision changes.
class PkMemberReviewCard : public QWidget {
    Q_OBJECT
public:
    PkMemberReviewCard(StagedReviewSheet& sheet, const PkMemberResolution& resolution,
                       QWidget* parent);

    [[nodiscard]] const std::string& key() const { return m_key; }
    [[nodiscard]] QWidget* header() const { return m_header; }
    [[nodiscard]] QLabel* linkLabel() const { return m_link; }
    // The match rows in the plan's order, then the manual pick's row.
    [[nodiscard]] const std::vector<images::ui::PkReviewChoiceRow*>& choiceRows() const {
        return m_rows;
    }
    [[nodiscard]] QPushButton* searchButton() const { return m_search; }
    [[nodiscard]] QPushButton* createButton() const { return m_create; }
    [[nodiscard]] QPushButton* skipButton() const { return m_skip; }

    void rebuild();

private:
    StagedReviewSheet* m_sheet;
    const PkMemberResolution* m_resolution;
    std::string m_key;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_header = nullptr;
    QLabel* m_link = nullptr;
    std::vector<images::ui::PkReviewChoiceRow*> m_rows;
    QPushButton* m_search = nullptr;
    QPushButton* m_create = nullptr;
    QPushButton* m_skip = nullptr;
};

// The rows "Link to local member" lists for a search text, as positions in `candidates`,
// sorted by label in plain text order: all of them for a blank text; otherwise those whose
// lower-cased name holds every word of the lower-cased text, or whose display name does (the
// words must all be in the same field).
[[nodiscard]] std::vector<size_t> localMemberLinkRows(
    const std::vector<MemberCandidate>& candidates, const QString& search);

// The row title and subtitle of a section key, in the user's words; none for a key the sheet
// does not list.
[[nodiscard]] std::optional<std::pair<QString, QString>> stagedSectionTexts(
    const std::string& key, int64_t count, const Terminology& words);

// The line under a front section of a pull into a system with fronts of its own: what choosing
// it does to them ("Adds 12 front periods from PluralKit; the 14 here stay.", "Ends Alder's
// front. …"); empty for any other key or when there is nothing of its kind here.
[[nodiscard]] QString stagedSectionConsequence(const std::string& key,
                                               const pluralkit::PkFrontReplacement& fronts,
                                               const Terminology& words);

class StagedReviewSheet : public QDialog {
    Q_OBJECT
public:
    StagedReviewSheet(StagedReviewSummary summary, const QString& subtitle, const QString& title,
                      const Terminology& words, QWidget* parent = nullptr);
    // With the pairing plan of a PluralKit pull: its uncertain members get cards.
    StagedReviewSheet(PkMemberResolutionPlan plan, StagedReviewSummary summary,
                      const QString& subtitle, const QString& title, const Terminology& words,
                      QWidget* parent = nullptr);

    // The check row of a listed section, or null.
    [[nodiscard]] QCheckBox* sectionRow(const std::string& key) const;
    [[nodiscard]] QPushButton* applyButton() const { return m_apply; }
    [[nodiscard]] QPushButton* closeButton() const { return m_close; }
    [[nodiscard]] const SectionKeys& chosenSections() const { return m_chosen; }
    [[nodiscard]] const PkMemberDecisions& decisions() const { return m_decisions; }
    [[nodiscard]] const PkMemberResolutionPlan& plan() const { return m_plan; }
    // The card of a member by its pkMemberKey, or null.
    [[nodiscard]] PkMemberReviewCard* memberCard(const std::string& key) const;
    [[nodiscard]] const std::vector<PkMemberReviewCard*>& memberCards() const { return m_cards; }
    // The text shown when no member needs review; null when some do.
    [[nodiscard]] QLabel* noMembersLabel() const { return m_noMembers; }

    // ---- What the cards do ----------------------------------------------------------------
    void decide(const std::string& key, PkMemberDecision decision);
    [[nodiscard]] const MemberCandidate* manualPick(const std::string& key) const;
    void setManualPick(const std::string& key, MemberCandidate candidate);
    // The label "Link to:" shows for the member's current decision.
    [[nodiscard]] QString decisionLabel(const std::string& key) const;
    [[nodiscard]] const MemberCandidate* candidate(const std::string& id) const;
    [[nodiscard]] const Terminology& words() const { return m_words; }

private:
    void buildMemberCards(QVBoxLayout* layout);

    PkMemberResolutionPlan m_plan;
    Terminology m_words;
    PkMemberDecisions m_decisions;
    std::map<std::string, MemberCandidate, std::less<>> m_manualPicks;
    std::vector<PkMemberReviewCard*> m_cards;
    QLabel* m_noMembers = nullptr;
    SectionKeys m_chosen;
    std::map<std::string, QCheckBox*> m_rows;
    QPushButton* m_apply;
    QPushButton* m_close;
};

// Builds the sheet over the context's window and opens it, once the fonts of its text are loaded
// in turns of the event loop of their own (the first text laid out in a font loads it, the first
// of all reads the system's list of fonts: together they held the window for more than a
// frame). Null when the context went away meanwhile. The sheet deletes itself when closed.
[[nodiscard]] QCoro::Task<StagedReviewSheet*> openStagedReviewSheet(QWidget* context,
                                                                    PkMemberResolutionPlan plan,
                                                                    StagedReviewSummary summary,
                                                                    QString subtitle,
                                                                    QString title);

// Opens the sheet so and completes when it closes: the chosen sections and decisions after
// Apply, none after closing (or when the context went away).
[[nodiscard]] QCoro::Task<std::optional<StagedReviewResult>> openPkMemberMatching(
    QWidget* context, PkMemberResolutionPlan plan, StagedReviewSummary summary, QString subtitle,
    QString title);
// The same with no members to review (a file import).
[[nodiscard]] QCoro::Task<std::optional<StagedReviewResult>> openPkMemberMatching(
    QWidget* context, StagedReviewSummary summary, QString subtitle, QString title);

}  // namespace tambrel::pluralkit::ui
