/*
 * Turns the archive writer's reports into a bar fill and a label, and guards the card's state
 * against changes at the wrong time. The mark calls switch between idle and running and drop the
 * last report; reports count only while running, and the image switch only while idle.
 */
#include "export/export_card_state.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <algorithm>
#include <cmath>

namespace tambrel::exporting {

double exportProgressFraction(const ExportProgress& progress) {
    // Also keeps the division below away from zero.
    if (progress.total < 1) return 0.0;
    return std::clamp(static_cast<double>(progress.done) / static_cast<double>(progress.total), 0.0,
                      1.0);
}

bool exportProgressIndeterminate(const std::optional<ExportProgress>& progress) {
    return !progress || progress->total == 0;
}

namespace {

// The card shows these words, so they come from the application's translation.
constexpr const char* kContext = "ExportCard";

// The lookup happens at run time; QT_TRANSLATE_NOOP only marks a text for extraction, so its
// context must equal kContext or the translation is not found.
QString translated(const char* text) { return QCoreApplication::translate(kContext, text); }

}  // namespace

std::string exportStageLabel(const std::optional<ExportProgress>& progress) {
    if (!progress)
        return translated(QT_TRANSLATE_NOOP("ExportCard", "Preparing export…")).toStdString();
    // The number goes through the translated "%1 (%2%)", so a language can set its own spacing.
    // 500 of 1,200 is 41.67 and shows as 42.
    const auto withPercent = [&progress](const char* words) {
        if (progress->total == 0) return translated(words).toStdString();
        return translated(QT_TRANSLATE_NOOP("ExportCard", "%1 (%2%)"))
            .arg(translated(words))
            .arg(static_cast<qlonglong>(std::lround(exportProgressFraction(*progress) * 100)))
            .toStdString();
    };
    switch (progress->stage) {
        case ExportStage::Serializing:
            return withPercent(QT_TRANSLATE_NOOP("ExportCard", "Gathering data"));
        case ExportStage::BundlingImages:
            return withPercent(QT_TRANSLATE_NOOP("ExportCard", "Bundling images"));
        case ExportStage::Compressing:
            return translated(QT_TRANSLATE_NOOP("ExportCard", "Compressing…")).toStdString();
    }
    // Reached only by a stage value outside the cases above.
    return {};
}

std::string suggestedExportFileName(int64_t epochMs) {
    return "tambrel_export_" + std::to_string(epochMs) + kArchiveExtension;
}

void ExportCardState::markExportStarted() {
    m_busy = true;
    m_progress.reset();
}

void ExportCardState::reportProgress(const ExportProgress& progress) {
    if (m_busy) m_progress = progress;
}

void ExportCardState::markExportFinished() {
    m_busy = false;
    m_progress.reset();
}

void ExportCardState::setIncludeImages(bool include) {
    if (!m_busy) m_includeImages = include;
}

}  // namespace tambrel::exporting
