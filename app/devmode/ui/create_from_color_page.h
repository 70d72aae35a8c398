#pragma once

#include <qcoro/qcorotask.h>

#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "devmode/synth/catalogue.h"
#include "willow/willow_address.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::widgets {
class SmallSpinner;
}

namespace tambrel::devmode::ui {

using synth::GenerationTheme;

// What the create button runs: the creation from a seed colour and an optional theme override;
// none when the system could not be registered.
using CreateSystemAction = std::function<QCoro::Task<std::optional<willow::WillowAddress>>(
    QColor seed, std::optional<GenerationTheme> themeOverride)>;

// A tile that paints itself: the seed colour box, or one of the theme and accent tiles.
class SeedColorTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit SeedColorTile(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    [[nodiscard]] QColor color() const { return m_color; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

class ThemeAccentTile : public QAbstractButton {
    Q_OBJECT
public:
    // With an accent box instead of a value text when `swatch`.
    ThemeAccentTile(bool swatch, QWidget* parent = nullptr);
    void show(const QString& label, const QString& value, const QColor& accent, bool tappable);
    [[nodiscard]] QString label() const { return m_label; }
    [[nodiscard]] QString value() const { return m_value; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_swatch;
    bool m_tappable = false;
    QString m_label;
    QString m_value;
    QColor m_accent;
};

// The page that conjures a generated system from one seed colour ("/create"). The colour
// decides the theme (which the theme tile may override) and the accent; the create button
// makes the system and goes home. Without an action the page uses the real creation through
// its window's container.
class CreateFromColorPage : public QWidget {
    Q_OBJECT
public:
    explicit CreateFromColorPage(CreateSystemAction create = {}, QWidget* parent = nullptr);

    [[nodiscard]] QColor seedColor() const { return m_seed; }
    [[nodiscard]] std::optional<GenerationTheme> themeOverride() const { return m_override; }
    [[nodiscard]] GenerationTheme effectiveTheme() const;
    // "Dizadavi Vezev", "Voice Fields" or "Orchard", translated.
    [[nodiscard]] static QString themeName(GenerationTheme theme);
    [[nodiscard]] bool busy() const { return m_busy; }

    // A picked colour: it becomes the seed and clears the theme override.
    void setSeedColor(const QColor& color);
    // The theme tile's tap.
    void cycleTheme();

    [[nodiscard]] QToolButton* closeButton() const { return m_close; }
    [[nodiscard]] SeedColorTile* seedTile() const { return m_seedTile; }
    [[nodiscard]] ThemeAccentTile* themeTile() const { return m_themeTile; }
    [[nodiscard]] ThemeAccentTile* accentTile() const { return m_accentTile; }
    [[nodiscard]] QPushButton* createButton() const { return m_create; }
    // The progress circle the create button shows while the system is being made.
    [[nodiscard]] QWidget* createSpinner() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void placeSpinner();
    void pickColor();
    void startCreate();
    void setBusy(bool busy);

    CreateSystemAction m_action;
    QColor m_seed;
    std::optional<GenerationTheme> m_override;
    bool m_busy = false;
    QToolButton* m_close;
    SeedColorTile* m_seedTile;
    ThemeAccentTile* m_themeTile;
    ThemeAccentTile* m_accentTile;
    QPushButton* m_create;
    widgets::SmallSpinner* m_spinner;
};

// Adds "/create" to `screens`.
void addCreateFromColorScreen(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::devmode::ui
