#pragma once

// The sheet that names a new custom front after cards were fused: name (suggested from the
// members), optional description and, for two or more members, the primary member. Save hands
// back a proposal; Cancel or closing the sheet gives none. A modal bottom sheet along the bottom
// of its parent's window (top corners rounded 16, on the surface colour) with a drag handle; the
// primary chips wrap onto more lines as they need. UI thread only.

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <optional>
#include <string>
#include <vector>

#include "deck/custom_front_card.h"
#include "graph/member.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tambrel::deck::ui {

class CustomFrontSaveSheet : public QDialog {
    Q_OBJECT
public:
    CustomFrontSaveSheet(std::vector<graph::Member> members, std::string primaryMemberId,
                         QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<CustomFrontProposal>& proposal() const { return m_proposal; }
    [[nodiscard]] QLineEdit* nameField() const { return m_name; }
    [[nodiscard]] QPlainTextEdit* descriptionField() const { return m_description; }
    [[nodiscard]] QPushButton* saveButton() const { return m_save; }
    [[nodiscard]] const std::vector<QPushButton*>& primaryChips() const { return m_chips; }
    [[nodiscard]] const std::string& primaryMemberId() const { return m_primary; }
    [[nodiscard]] QWidget* dragHandle() const { return m_handle; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void save();
    void choosePrimary(const std::string& id);

    std::vector<graph::Member> m_members;
    std::string m_primary;
    std::optional<CustomFrontProposal> m_proposal;
    QLineEdit* m_name = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QPushButton* m_save = nullptr;
    std::vector<QPushButton*> m_chips;
    QWidget* m_handle = nullptr;
    QWidget* m_chipRow = nullptr;
};

// Opens the sheet over `context`'s window (the first member as the suggested primary) and
// completes with its proposal, or none when it is dismissed.
QCoro::Task<std::optional<CustomFrontProposal>> showCustomFrontSaveSheet(
    QWidget* context, std::vector<graph::Member> members, std::string primaryMemberId);

}  // namespace tambrel::deck::ui
