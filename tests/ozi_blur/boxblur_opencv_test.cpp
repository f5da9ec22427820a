// Box blur beside OpenCV's cv::blur on the same images (replicate and reflect-101 borders).
// Tolerance: integer formats within 1 (OpenCV rounds S / w^2 to nearest; this blur multiplies by a
// truncated Q31 reciprocal), float within 1e-5 of the window mean.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>

#include "blur_test_util.h"
#include "ozi_boxblur.h"

using namespace blurtest;

namespace {

// Fills a plane with random samples, blurs it once through the library and once through cv::blur,
// and bounds the largest difference between the two outputs. cvType names the matrix type for a
// sample type, with float as the fallback, so that cv::Mat can read the same buffer the library
// read. The tests run this over several radii and sample types with both borders.
template <typename T>
int cvType() {
    if (std::is_same<T, uint8_t>::value) return CV_8UC1;
    if (std::is_same<T, uint16_t>::value) return CV_16UC1;
    if (std::is_same<T, int16_t>::value) return CV_16SC1;
    return CV_32FC1;
}

template <typename T>
void compareWithOpenCv(int w, int h, int r, bool replicate) {
    // The seed depends on width and radius alone, so a failing case repeats by itself.
    std::mt19937 rng(w * 31 + r);
    Plane<T> src(w, h), dst(w, h);
    src.random(rng);
    YImage s = src.image(), d = dst.image();
    ASSERT_EQ(oziBoxBlurV1Border(&s, &d, r, replicate ? OZI_BORDER_REPLICATE : OZI_BORDER_REFLECT_101), 0);

    // The matrix wraps the plane's samples without a copy. OpenCV wants its step in bytes while
    // pitch counts samples, hence the sizeof factor.
    cv::Mat in(h, w, cvType<T>(), src.px.data(), size_t(src.pitch) * sizeof(T));
    cv::Mat out;
    // A radius r spans 2r + 1 samples a side, so r = 3 gives 7x7; the anchor (-1, -1) puts the
    // output pixel at the window's centre.
    cv::blur(in, out, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1),
             replicate ? cv::BORDER_REPLICATE : cv::BORDER_REFLECT_101);
    const double tol = std::is_floating_point<T>::value ? 1e-5 : 1.0;
    double worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) worst = std::max(worst, std::fabs(double(dst.at(x, y)) - double(out.at<T>(y, x))));
    EXPECT_LE(worst, tol) << "w=" << w << " h=" << h << " r=" << r << " replicate=" << replicate;
}

TEST(BoxBlurOpenCv, AgreesWithinTolerance) {
    for (bool replicate : {true, false})
        for (int r : {1, 3, 9, 10, 20}) {
            compareWithOpenCv<uint8_t>(251, 97, r, replicate);
            compareWithOpenCv<uint16_t>(251, 97, r, replicate);
            compareWithOpenCv<int16_t>(251, 97, r, replicate);
            compareWithOpenCv<float>(251, 97, r, replicate);
        }
}

TEST(BoxBlurOpenCv, ReplicateEntryAgreesToo) {
    std::mt19937 rng(3);
    Plane<uint8_t> src(640, 480), dst(640, 480);
    src.random(rng);
    YImage s = src.image(), d = dst.image();
    ASSERT_EQ(oziBoxBlurV1(&s, &d, 10), 0);
    cv::Mat in(480, 640, CV_8UC1, src.px.data(), size_t(src.pitch)), out;
    cv::blur(in, out, cv::Size(21, 21), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    int worst = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) worst = std::max(worst, std::abs(int(dst.at(x, y)) - int(out.at<uint8_t>(y, x))));
    EXPECT_LE(worst, 1);
}

}  // namespace
