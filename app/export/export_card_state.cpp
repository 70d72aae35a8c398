#include "export/export_card_state.h"

#include <algorithm>
#include <cmath>

namespace tambrel::exporting {

double exportProgressFraction(const ExportProgress& progress) {
    if (progress.total < 1) return 0.0;
    return std::clamp(static_cast<double>(progress.done) / static_cast<double>(progress.total), 0.0,
                      1.0);
}

bool exportProgressIndeterminate(const std::optional<ExportProgress>& progress) {
    return !progress || progress->total == 0;
}

std::string exportStageLabel(const std::optional<ExportProgress>& progress) {
    if (!progress) return "Preparing export…";
    const auto withPercent = [&progress](std::string words) {
        if (progress->total == 0) return words;
        return words + " (" + std::to_string(std::lround(exportProgressFraction(*progress) * 100)) +
               "%)";
    };
    switch (progress->stage) {
        case ExportStage::Serializing: return withPercent("Gathering data");
        case ExportStage::BundlingImages: return withPercent("Bundling images");
        case ExportStage::Compressing: return "Compressing…";
    }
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
