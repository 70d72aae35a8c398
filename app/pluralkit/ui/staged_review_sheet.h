#pragma once

// The review sheet shown before incoming data is brought in: which sections come in, each with
// its record count. Apply answers the chosen sections; closing answers nothing. File imports
// open it with their own section counts.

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

class QCheckBox;
class QPushButton;

namespace tambrel::pluralkit::ui {

using SectionKeys = std::set<std::string, std::less<>>;

// What the sheet lists: the record count of each section key (a negative count: not counted),
// and the keys that start unchecked.
struct StagedReviewSummary {
    std::vector<std::pair<std::string, int64_t>> counts;
    SectionKeys startUnchecked;
};

// What Apply answers.
struct StagedReviewResult {
    SectionKeys chosenSections;
};

// The row title and subtitle of a section key, in the user's words; none for a key the sheet
// does not list.
[[nodiscard]] std::optional<std::pair<QString, QString>> stagedSectionTexts(
    const std::string& key, int64_t count, const Terminology& words);

class StagedReviewSheet : public QDialog {
    Q_OBJECT
public:
    StagedReviewSheet(StagedReviewSummary summary, const QString& subtitle, const QString& title,
                      const Terminology& words, QWidget* parent = nullptr);

    // The check row of a listed section, or null.
    [[nodiscard]] QCheckBox* sectionRow(const std::string& key) const;
    [[nodiscard]] QPushButton* applyButton() const { return m_apply; }
    [[nodiscard]] QPushButton* closeButton() const { return m_close; }
    [[nodiscard]] const SectionKeys& chosenSections() const { return m_chosen; }

private:
    SectionKeys m_chosen;
    std::map<std::string, QCheckBox*> m_rows;
    QPushButton* m_apply;
    QPushButton* m_close;
};

// Opens the sheet over the context's window and completes when it closes: the chosen sections
// after Apply, none after closing (or when the context went away).
[[nodiscard]] QCoro::Task<std::optional<StagedReviewResult>> openPkMemberMatching(
    QWidget* context, StagedReviewSummary summary, QString subtitle, QString title);

}  // namespace tambrel::pluralkit::ui
