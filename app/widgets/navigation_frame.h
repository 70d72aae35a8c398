#pragma once

#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/color.h"
#include "widgets/icons.h"

class QDialog;
class QLabel;
class QProgressBar;

namespace tambrel::widgets {

// The pieces that frame the screens. None keeps state of its own beyond what it shows.

// What the system views show of one system of the registry.
struct SystemSummary {
    std::string name;
    std::string cutePhrase;
    std::string avatarUrl;
    int64_t memberCount = 0;
    int kindIndex = 0;           // position in the registry's kind list
    std::optional<shell::Argb> accent;  // none: the look's deep accent
};

// A circular icon button with a tooltip; the icon in the given colour, else the accent.
class IconActionButton : public QToolButton {
    Q_OBJECT
public:
    IconActionButton(const QString& tooltip, IconKind icon, std::function<void()> action,
                     std::optional<shell::Argb> color = std::nullopt, QWidget* parent = nullptr);
    void setIconColor(std::optional<shell::Argb> color);
    void setIconOpacity(double opacity);

private:
    void refresh();
    IconKind m_icon;
    std::optional<shell::Argb> m_color;
    double m_opacity = 1.0;
};

// The icon of a system's kind, in the given size and colour (the muted text colour by default).
class SystemKindIcon : public QWidget {
    Q_OBJECT
public:
    SystemKindIcon(int kindIndex, int size, std::optional<shell::Argb> color = std::nullopt,
                   QWidget* parent = nullptr);
    [[nodiscard]] IconKind iconKind() const { return systemKindIcon(m_kind); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_kind;
    int m_size;
    std::optional<shell::Argb> m_color;
};

// The header bar of the home deck panels: the mark, the switcher area (which runs the edit
// action when tapped outside the switcher's own controls) and the search, edit and settings
// buttons, over a divider.
class HomeTopBar : public QWidget {
    Q_OBJECT
public:
    HomeTopBar(std::function<void()> editAction, std::function<void()> settingsAction,
               int panelIndex, QWidget* switcher = nullptr, std::function<void()> searchAction = {},
               QWidget* parent = nullptr);
    [[nodiscard]] int panelIndex() const { return m_panel; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_edit;
    int m_panel;
};

// The compact chip of a system: avatar, name ("Tambrel" without an entry) and, as width allows,
// the kind icon and (for the switcher) an expand arrow. The whole chip is one button.
class SystemChip : public QWidget {
    Q_OBJECT
public:
    SystemChip(std::optional<SystemSummary> entry, bool switcher, std::function<void()> onTap,
               QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::optional<SystemSummary> m_entry;
    bool m_switcher;
    std::function<void()> m_onTap;
};

// A delete icon that asks Delete "<name>"? before it runs the delete action.
class DeleteSystemButton : public QToolButton {
    Q_OBJECT
public:
    DeleteSystemButton(const QString& name, std::function<void()> onDelete,
                       QWidget* parent = nullptr);

    // Opens the modal confirmation over `parent`; `answered` gets true only for "Delete"
    // (dismissing the dialog counts as no). The dialog deletes itself when closed.
    static QDialog* askToDelete(QWidget* parent, const QString& name,
                                std::function<void(bool)> answered);

private:
    QString m_name;
    std::function<void()> m_onDelete;
};

// "<n> selected" with select-all (or clear), delete and done.
class SelectionBar : public QWidget {
    Q_OBJECT
public:
    SelectionBar(int selectedCount, bool allSelected, std::function<void()> selectAll,
                 std::function<void()> clear, std::function<void()> remove,
                 std::function<void()> done, QWidget* parent = nullptr);
    [[nodiscard]] IconActionButton* deleteButton() const { return m_delete; }
    [[nodiscard]] IconActionButton* selectButton() const { return m_select; }

private:
    IconActionButton* m_delete;
    IconActionButton* m_select;
};

// "2 / 7 match" while searching, else "7 members".
class MatchCountLabel : public QWidget {
    Q_OBJECT
public:
    MatchCountLabel(int64_t position, int64_t count, const QString& singular, const QString& plural,
                    const QString& query, QWidget* parent = nullptr);
    [[nodiscard]] QString text() const;

private:
    QLabel* m_label;
};

// The progress of an online backup or restore: an upload icon when backing up, a bar (endless
// without counts) and a centred label.
class TransferProgressStrip : public QWidget {
    Q_OBJECT
public:
    enum class Direction { Up, Down };
    TransferProgressStrip(Direction direction, std::optional<int64_t> done,
                          std::optional<int64_t> total, const QString& label, int width,
                          QWidget* parent = nullptr);
    [[nodiscard]] QProgressBar* bar() const { return m_bar; }

private:
    QProgressBar* m_bar;
};

// A banner with the avatar laid over its lower left (20 from the edge, reaching 48 below it,
// clipped to a circle in a ring of the background colour), then the title and subtitle.
class BannerAvatarHeader : public QWidget {
    Q_OBJECT
public:
    BannerAvatarHeader(QWidget* banner, QWidget* avatar, const QString& title,
                       const QString& subtitle,
                       std::optional<shell::Argb> titleColor = std::nullopt,
                       QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_banner;
    QWidget* m_avatar;
    QWidget* m_ring;
};

// A focusable tap area with one accessible label: Enter or Space runs the tap; a focus ring in
// the accent while focused; nothing happens when disabled or without a tap action.
class LabeledTapSurface : public QWidget {
    Q_OBJECT
public:
    LabeledTapSurface(const QString& label, QWidget* child, std::function<void()> onTap,
                      QWidget* parent = nullptr);
    void setHint(const QString& hint) { setAccessibleDescription(hint); }
    void setRadius(double radius);
    void setActive(bool enabled);
    [[nodiscard]] bool active() const { return m_enabled && static_cast<bool>(m_onTap); }
    [[nodiscard]] bool focusRingShown() const { return m_focused; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refresh();
    std::function<void()> m_onTap;
    bool m_enabled = true;
    bool m_focused = false;
    double m_radius = 12;
};

}  // namespace tambrel::widgets
