#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPalette>
#include <vector>

#include "shell/theme_data.h"
#include "shell/theme_look.h"

class QWidget;

namespace tambrel::widgets {

// How the current look reaches the widgets. Every window gets a palette, a default font and one
// style sheet built from the theme data; widgets say which part of the look they are by a role
// (a dynamic property the style sheet selects on), never by a fixed colour:
//
//   setSurfaceRole(panel, SurfaceRole::Card);       // surface fill, border outline, radius 12
//   setTextRole(caption, TextColorRole::Tertiary);  // the muted text colour
//   setTextStyle(title, TextRole::HeadlineSmall);   // family, size, weight of the text theme
//   setButtonRole(save, ButtonRole::Filled);        // accent background
//
// Painters read currentThemeLook() while they paint and repaint on lookNotifier().lookChanged.

[[nodiscard]] inline QColor toQColor(shell::Argb c) {
    return QColor(shell::redOf(c), shell::greenOf(c), shell::blueOf(c), shell::alphaOf(c));
}
[[nodiscard]] inline shell::Argb fromQColor(const QColor& c) {
    return shell::argb(static_cast<uint8_t>(c.alpha()), static_cast<uint8_t>(c.red()),
                static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}
// "rgba(r, g, b, a)" for style sheets.
[[nodiscard]] QString cssColor(shell::Argb c);

// The font of one text style: its family, then the fallbacks, at its pixel size and weight.
[[nodiscard]] QFont fontFor(const shell::TextStyle& style);
// The font of colour codes and the like: Consolas where it is installed, else the platform's
// fixed-width font.
[[nodiscard]] QFont codeFont();

enum class SurfaceRole { Background, Surface, Raised, Card, Divider, Dialog };
enum class TextColorRole {
    Primary,
    Secondary,
    Tertiary,
    Accent,
    AccentDeep,
    Link,
    Live,
    Warning,
    Danger,
};
enum class ButtonRole { Filled, Text, Danger, Icon, Outlined };

void setSurfaceRole(QWidget* widget, SurfaceRole role);
void setTextRole(QWidget* widget, TextColorRole role);
void setButtonRole(QWidget* button, ButtonRole role);
// The colour of an outlined button's text (and of an icon beside it) in `look`: its accent where
// that reads on the look's surfaces, else the look's own text colour.
[[nodiscard]] shell::Argb outlinedButtonText(const shell::ThemeLook& look);
// Gives the widget the style's font now and again whenever the look is applied.
void setTextStyle(QWidget* widget, shell::TextRole role);
// Like setTextStyle, with the size, weight or letter spacing changed; a value below zero keeps
// the role's own.
void setTextStyle(QWidget* widget, shell::TextRole role, double size, int weight = -1,
                  double letterSpacing = -1);

// The theme data in effect: the current look with the user's fonts.
[[nodiscard]] const shell::ThemeData& currentThemeData();
// The look every screen draws with; the warm dark look until the root view sets another.
[[nodiscard]] inline const shell::ThemeLook& currentThemeLook() { return currentThemeData().look; }

// Installs new theme data for the application; answers whether it differed. When it did, every
// live window that applied the look (applyThemeData) or follows it (followLook) takes the new
// palette, font and style sheet first, and then lookNotifier() announces it, so painters and
// widgets that restyle themselves on the announcement read the new palette.
bool setCurrentThemeData(const shell::ThemeData& data);

// The theme data in effect and the announcement of its changes, and whether animations are off.
//
// There is one per application, owned by the QCoreApplication object: lookNotifier() makes it
// as a child of that object on first use, and it goes with it. It is not the root view's, found
// through a widget's ancestors, because widgets connect to it in their constructors, before they
// are placed under a root, and some never are (the start-up splash, dialogs opened over a plain
// widget, widgets in tests); every widget lives inside the application object's lifetime.
//
// UI thread only.
class LookNotifier : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] const shell::ThemeData& themeData() const { return m_data; }
    // Answers whether the data differed; announces it when it did.
    bool setThemeData(const shell::ThemeData& data);

    // A widget the look is applied to (palette, font, style sheet) whenever it changes, as long
    // as it lives.
    void follow(QWidget* top);
    [[nodiscard]] bool follows(const QWidget* top) const;

    // Animations off: the platform asked for reduced motion, or a test wants still pictures.
    // Spinners and shimmers read it when they start and as they paint.
    [[nodiscard]] bool reducedMotion() const { return m_reducedMotion; }
    void setReducedMotion(bool reduced) { m_reducedMotion = reduced; }

signals:
    void lookChanged();

private:
    friend LookNotifier& lookNotifier();
    explicit LookNotifier(QObject* application);

    shell::ThemeData m_data;
    std::vector<QPointer<QWidget>> m_tops;
    bool m_reducedMotion = false;
};

// The notifier of the running application. Requires: a QCoreApplication exists.
[[nodiscard]] LookNotifier& lookNotifier();

// The palette of a look.
[[nodiscard]] QPalette paletteFor(const shell::ThemeData& data);
// The style sheet of a look.
[[nodiscard]] QString styleSheetFor(const shell::ThemeData& data);
// Palette, font and style sheet on one top widget and everything inside it, re-polishing the
// widgets that carry roles; the widget then follows the look (it gets each new one).
void applyThemeData(QWidget& top, const shell::ThemeData& data);

}  // namespace tambrel::widgets
