#include "richtext/ui/mfm_blur.h"

#include <gtest/gtest.h>

#include <QtGui/QPainter>

namespace tambrel::richtext::ui {
namespace {

double alphaSum(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) sum += image.pixelColor(x, y).alphaF();
    }
    return sum;
}

TEST(GaussianBlur, SpreadsAPointOverAboutThreeSigmaAndKeepsItsInk) {
    QImage point(61, 61, QImage::Format_ARGB32_Premultiplied);
    point.fill(Qt::transparent);
    point.setPixelColor(30, 30, QColor(255, 255, 255));
    // A patch of 10 x 10, so the blurred values stay well above rounding.
    QImage patch = point;
    {
        QPainter p(&patch);
        p.fillRect(QRect(25, 25, 10, 10), Qt::white);
    }
    const QImage blurred = gaussianBlur(patch, kMfmBlurSigma);
    ASSERT_EQ(blurred.size(), patch.size());
    EXPECT_NEAR(alphaSum(blurred), alphaSum(patch), alphaSum(patch) * 0.03);
    // The middle is no longer opaque, a point a sigma beyond the edge has ink, far corners none.
    EXPECT_LT(blurred.pixelColor(30, 30).alpha(), 200);
    EXPECT_GT(blurred.pixelColor(30, 41).alpha(), 0);
    EXPECT_EQ(blurred.pixelColor(0, 0).alpha(), 0);
    // Symmetric about the patch's centre.
    EXPECT_EQ(blurred.pixelColor(22, 29).alpha(), blurred.pixelColor(37, 29).alpha());
}

TEST(GaussianBlur, EdgesFadeToTransparentBeyondThePicture) {
    QImage full(30, 30, QImage::Format_ARGB32_Premultiplied);
    full.fill(Qt::black);
    const QImage blurred = gaussianBlur(full, kMfmBlurSigma);
    EXPECT_LT(blurred.pixelColor(0, 15).alpha(), 200);
    EXPECT_GT(blurred.pixelColor(15, 15).alpha(), blurred.pixelColor(0, 15).alpha());
}

}  // namespace
}  // namespace tambrel::richtext::ui
