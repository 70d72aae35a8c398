#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QWidget>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "graph/member.h"
#include "shell/color.h"
#include "willow/willow_address.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tambrel::state {
class Container;
}
namespace tambrel::widgets {
class EditorAppBar;
}

namespace tambrel::members::ui {

// The system profile editor: the name, tag, pronouns, description, accent colour, picture links
// and PluralKit id of one system, read once when the editor is built and saved in one profile
// write. Under the form a sentence says what the save or the PluralKit check could not do (a
// local save that PluralKit did not take says so), and the delete control removes the system.
// A system that may not be edited shows a read-only notice instead.
//
// Requires: `container` (viewing the edited system) outlives the screen. UI thread.
class SystemEditScreen : public QWidget {
    Q_OBJECT
public:
    // The nine texts of the form, in their order.
    enum Field { Name, Description, Tag, Pronouns, Color, AvatarUrl, BannerUrl, CardArtUrl, PkId };
    static constexpr int kFieldCount = 9;

    SystemEditScreen(state::Container& container, std::optional<willow::WillowAddress> address,
                     QWidget* parent = nullptr);
    ~SystemEditScreen() override;

    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    [[nodiscard]] bool isEditable() const { return m_editable; }
    [[nodiscard]] bool hasUnsavedChanges() const;
    [[nodiscard]] QString text(Field field) const;
    void setText(Field field, const QString& text);
    [[nodiscard]] widgets::EditorAppBar* bar() const { return m_bar; }
    [[nodiscard]] QLabel* statusLine() const { return m_status; }
    [[nodiscard]] QLabel* verifyLine() const { return m_verifyMessage; }
    [[nodiscard]] QPushButton* deleteButton() const { return m_delete; }

    // Saves the changed form; true when written. The PluralKit side's trouble is told in the
    // status sentence, never in the result; failures of the local write reach the caller.
    QCoro::Task<bool> requestSave();
    // Checks the typed PluralKit id against PluralKit; the outcome is the verify sentence.
    QCoro::Task<void> verifyPkId();
    // Asks and removes the system, then leaves the page.
    QCoro::Task<void> deleteSystem();

private:
    void load();
    void buildForm();
    void refresh();
    // The colour the accent field's text names, or the fallback colour.
    [[nodiscard]] shell::Argb parsedColor() const;

    state::Container& m_container;
    std::optional<willow::WillowAddress> m_address;
    bool m_editable = false;
    bool m_loaded = false;
    bool m_busy = false;
    std::string m_systemName;
    std::array<QWidget*, kFieldCount> m_fields{};
    std::array<QString, kFieldCount> m_initial{};
    graph::TextMap m_privacy;
    widgets::EditorAppBar* m_bar = nullptr;
    QLabel* m_invalidId = nullptr;
    QLabel* m_verifyMessage = nullptr;
    QPushButton* m_verify = nullptr;
    QPushButton* m_unlink = nullptr;
    QToolButton* m_swatch = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_delete = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The page of "/system/edit": on first show it pins the system in view (read once) in a child
// container and shows the editor inside an unsaved-edits guard.
class SystemEditPage : public QWidget {
    Q_OBJECT
public:
    explicit SystemEditPage(std::optional<willow::WillowAddress> routeAddress,
                            QWidget* parent = nullptr);
    ~SystemEditPage() override;

    void bind(state::Container& root);
    [[nodiscard]] SystemEditScreen* screen() const { return m_screen; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::optional<willow::WillowAddress> m_routeAddress;
    std::optional<willow::WillowAddress> m_pinned;
    std::unique_ptr<state::Container> m_child;
    QWidget* m_guard = nullptr;
    SystemEditScreen* m_screen = nullptr;
};

}  // namespace tambrel::members::ui
