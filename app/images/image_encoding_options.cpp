#include "images/image_encoding_options.h"

#include <cmath>

namespace tambrel::images {

namespace {

void replaced(const ImageUploadConfig& shown, const ImageConfigChange& change,
              const std::function<void(ImageUploadConfig&)>& edit) {
    ImageUploadConfig next = shown;
    edit(next);
    if (change) change(next);
}

}  // namespace

void onQualityModeChanged(const ImageUploadConfig& shown, std::optional<ImageQualityMode> mode,
                          const ImageConfigChange& change) {
    if (!mode) return;
    replaced(shown, change, [&](ImageUploadConfig& c) { c.qualityMode = *mode; });
}

void onLosslessFormatChanged(const ImageUploadConfig& shown,
                             std::optional<LosslessFormatChoice> format,
                             const ImageConfigChange& change) {
    if (!format) return;
    replaced(shown, change, [&](ImageUploadConfig& c) { c.losslessFormat = *format; });
}

void onLossyFormatChanged(const ImageUploadConfig& shown, std::optional<LossyFormatChoice> format,
                          const ImageConfigChange& change) {
    if (!format) return;
    replaced(shown, change, [&](ImageUploadConfig& c) { c.lossyFormat = *format; });
}

void onLossyQualityChanged(const ImageUploadConfig& shown, double quality,
                           const ImageConfigChange& change) {
    const int whole = static_cast<int>(std::lround(quality));
    replaced(shown, change, [&](ImageUploadConfig& c) { c.lossyQuality = whole; });
}

void onStripMetadataChanged(const ImageUploadConfig& shown, bool strip,
                            const ImageConfigChange& change) {
    replaced(shown, change, [&](ImageUploadConfig& c) { c.stripMetadata = strip; });
}

bool reEncodes(const ImageUploadConfig& config) {
    return config.qualityMode == ImageQualityMode::Lossy ||
           config.losslessFormat != LosslessFormatChoice::AsIs;
}

}  // namespace tambrel::images
