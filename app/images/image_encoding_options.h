#pragma once

// The changes the encoding options of the import settings report: each builds the settings the
// view shows with one field replaced and hands them to the view's change callback.

#include <functional>
#include <optional>

#include "images/image_upload_config.h"

namespace tambrel::images {

using ImageConfigChange = std::function<void(const ImageUploadConfig&)>;

// A choice given none changes nothing and calls nothing.
void onQualityModeChanged(const ImageUploadConfig& shown, std::optional<ImageQualityMode> mode,
                          const ImageConfigChange& change);
void onLosslessFormatChanged(const ImageUploadConfig& shown,
                             std::optional<LosslessFormatChoice> format,
                             const ImageConfigChange& change);
void onLossyFormatChanged(const ImageUploadConfig& shown, std::optional<LossyFormatChoice> format,
                          const ImageConfigChange& change);
// The slider's value rounded to the nearest whole number, halves away from zero.
void onLossyQualityChanged(const ImageUploadConfig& shown, double quality,
                           const ImageConfigChange& change);
void onStripMetadataChanged(const ImageUploadConfig& shown, bool strip,
                            const ImageConfigChange& change);

// Whether pictures are re-encoded under these settings (lossy, or a lossless format other than
// as-is): their metadata never survives then.
[[nodiscard]] bool reEncodes(const ImageUploadConfig& config);

}  // namespace tambrel::images
