#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "sharing/public_share_links.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tambrel::sharing::ui {

enum class ShareDialogPhase { Idle, Creating, Created, Failed };

// The share dialog of a public link: the options (pictures, description, lifetime), then the
// link, shown once. The create action makes the link; its failure's text is shown in the
// dialog, which stays open for another try. Closing it while it creates is not offered; when it
// goes away anyway, the result is dropped (the link can be revoked from the links page).
//
// UI thread only.
class ShareDialog : public QDialog {
    Q_OBJECT
public:
    using CreateAction = std::function<QCoro::Task<std::string>(ShareRequest request)>;

    ShareDialog(ShareSubject subject, CreateAction create, QWidget* parent = nullptr);

    [[nodiscard]] ShareDialogPhase phase() const { return m_phase; }
    [[nodiscard]] QCheckBox* picturesBox() const { return m_pictures; }
    [[nodiscard]] QCheckBox* descriptionBox() const { return m_description; }  // null: none
    [[nodiscard]] QLabel* descriptionText() const { return m_descriptionText; }
    [[nodiscard]] QComboBox* expiryChoice() const { return m_expiry; }
    [[nodiscard]] QPlainTextEdit* linkText() const { return m_link; }
    [[nodiscard]] QLabel* errorText() const { return m_error; }
    [[nodiscard]] QPushButton* closeButton() const { return m_close; }
    [[nodiscard]] QPushButton* primaryButton() const { return m_primary; }
    [[nodiscard]] QPushButton* copyButton() const { return m_copy; }
    // The lifetime the choice stands for.
    [[nodiscard]] int64_t lifetimeMicros() const;

    // The failure's text as the dialog shows it.
    [[nodiscard]] static QString failureText(const std::exception_ptr& failure);

private:
    void setPhase(ShareDialogPhase phase);
    void startCreate();
    QCoro::Task<void> runCreate(uint64_t attempt, ShareRequest request);
    void copyLink();

    ShareSubject m_subject;
    CreateAction m_create;
    ShareDialogPhase m_phase = ShareDialogPhase::Idle;
    uint64_t m_attempt = 0;
    std::string m_linkValue;
    QWidget* m_options = nullptr;
    QWidget* m_created = nullptr;
    QCheckBox* m_pictures = nullptr;
    QCheckBox* m_description = nullptr;
    QLabel* m_descriptionText = nullptr;
    QComboBox* m_expiry = nullptr;
    QPlainTextEdit* m_link = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_primary = nullptr;
    QPushButton* m_copy = nullptr;
};

}  // namespace tambrel::sharing::ui
