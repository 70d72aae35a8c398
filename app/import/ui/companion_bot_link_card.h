#pragma once

// The connect area of the companion bot's two instances (the bot's own service and the image
// host's): no token, a browser sign-in. What it shows follows the instance's availability on
// this build, which the companion bot's room gives through companionBotLinkProvider; a build
// without that room shows the not-configured face.

#include <QtWidgets/QWidget>
#include <optional>

#include "import/integration_catalogue.h"

class QLabel;
class QPushButton;

namespace tambrel::importing::ui {

class IntegrationSection;

class TallowquillLinkCard : public QWidget {
    Q_OBJECT
public:
    // Requires: `section` outlives the card (it is the card's parent).
    TallowquillLinkCard(IntegrationSection& section, QWidget* parent = nullptr);

    // The message after a link: "Linked to <name>. " and what it brought in, or that nothing
    // new came in (and whether the front is now mirrored there).
    [[nodiscard]] static QString linkMessage(const QString& name,
                                             const CompanionBotLinkOutcome& outcome);

    [[nodiscard]] QLabel* text() const { return m_text; }
    // Null unless the instance is ready to link.
    [[nodiscard]] QPushButton* linkButton() const { return m_link; }
    // Shown while the link runs: ends a sign-in the browser never finished.
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

private:
    void startLink();
    void refresh();

    IntegrationSection& m_section;
    // Where the running link is, when its room tells its steps.
    std::optional<CompanionBotLinkStep> m_step;
    QLabel* m_text;
    QPushButton* m_link = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace tambrel::importing::ui
