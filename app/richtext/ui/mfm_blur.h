#pragma once

#include <QtGui/QImage>

namespace tambrel::richtext::ui {

// A Gaussian blur of `sigma` pixels in both directions (three box passes each way), with
// nothing but transparency beyond the picture's edges. The picture keeps its size, so a caller
// that wants the blur to spread leaves room around what it draws (3 sigma is enough).
[[nodiscard]] QImage gaussianBlur(const QImage& source, double sigma);

// The blur MFM's "blur" function draws its hidden runs with.
inline constexpr double kMfmBlurSigma = 6;

}  // namespace tambrel::richtext::ui
