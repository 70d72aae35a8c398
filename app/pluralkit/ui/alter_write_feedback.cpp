/*
 * Joins the sentences of the problem results into a single failure snack bar on the host found for
 * the screen.
 */
#include "pluralkit/ui/alter_write_feedback.h"

#include <QtCore/QStringList>

#include "core/text.h"
#include "widgets/snack_bar.h"

namespace tambrel::pluralkit::ui {

void showAlterWriteFeedback(const QWidget* screen, const std::vector<AlterWriteResult>& problems) {
    if (problems.empty()) return;
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(screen);
    if (host == nullptr) return;
    QStringList lines;
    for (const AlterWriteResult& result : problems) {
        const std::string line = alterWriteMessage(result);
        // Quiet results such as pushed add no blank row, so a caller may pass an unfiltered list.
        if (!line.empty()) lines.push_back(toQString(line));
    }
    // A list of quiet results alone must not open an empty bar.
    if (lines.isEmpty()) return;
    widgets::SnackBarDef definition;
    definition.text = lines.join(QLatin1Char('\n'));
    definition.durationMs = kAlterWriteFeedbackMs;
    definition.failure = true;
    host->show(std::move(definition));
}

}  // namespace tambrel::pluralkit::ui
