#pragma once

// What the export card of the data settings draws from: whether an export runs, whether images
// go into the archive, the archive writer's latest report, and the words and bar fill made
// from that report.

#include <cstdint>
#include <optional>
#include <string>

#include "export/app_archive.h"

namespace tambrel::exporting {

// done / total, limited to 0..1; 0 when total is below 1.
[[nodiscard]] double exportProgressFraction(const ExportProgress& progress);
// Whether the bar has no fill to show: no report yet, or a report with nothing to count.
[[nodiscard]] bool exportProgressIndeterminate(const std::optional<ExportProgress>& progress);
// "Preparing export…" before the first report; "Gathering data (42%)" and "Bundling images
// (8%)" (the percentage rounded half away from zero, left out when total is 0);
// "Compressing…".
[[nodiscard]] std::string exportStageLabel(const std::optional<ExportProgress>& progress);
// The name the save dialog suggests: "tambrel_export_" + epoch milliseconds + ".tbr.zip".
[[nodiscard]] std::string suggestedExportFileName(int64_t epochMs);

// The state of one export card: idle, or running with the latest report. A report is kept only
// while running, so an idle card never shows progress. A card placed anew starts with images
// included. A value.
class ExportCardState {
public:
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool includeImages() const { return m_includeImages; }
    [[nodiscard]] const std::optional<ExportProgress>& progress() const { return m_progress; }

    // The run began: running, no report yet.
    void markExportStarted();
    // A report of the archive writer; ignored unless running.
    void reportProgress(const ExportProgress& progress);
    // The run ended, whatever its outcome: idle, no report.
    void markExportFinished();
    // The "Include images" switch, which only acts while idle.
    void setIncludeImages(bool include);

    bool operator==(const ExportCardState&) const = default;

private:
    bool m_busy = false;
    bool m_includeImages = true;
    std::optional<ExportProgress> m_progress;
};

}  // namespace tambrel::exporting
