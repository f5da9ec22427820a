// The "relight" kernels on the OpenCL device against CPU references written from their formulas:
// exact for crops, mask copies, the minimum filter and the box blur; within 1 where float results
// are truncated (colour conversions, the bilinear resize, blending), with at most 1% of the values
// off by 1.
#include <cmath>

#include "cl_test_env.h"
#include "base/ocl_base/relight_launch.h"

using namespace cltest;

namespace {

// Fill byte of output storage before a kernel runs. A byte the kernel skips comes back as 0x5A and
// fails against the expected value, and row padding can be checked for stray writes because it
// must still hold it.
constexpr uint8_t kSentinel = 0x5A;

using RelightKernels = KernelTest;

struct Size {
    int w, h;
};
// Neither width is a multiple of the 16-wide work group, so both sizes run as 48 x 24 items. At
// width 37 the chroma plane has 18 columns, and luma column 36 asks for chroma column 18, which
// the reference clamps to 17.
const Size kSizes[] = {{37, 22}, {40, 24}};



// Luma, chroma and mask planes of a w x h result.
struct Planes {
    Plane y, uv, mask;
    // Chroma is halved rounding down, so 37 x 22 luma gets 18 x 11 pairs; the fill goes into both
    // bytes of a pair.
    Planes(int w, int h, uint8_t fill) : y(w, h, 1, fill), uv(w / 2, h / 2, 2, fill), mask(w, h, 1, fill) {}
};

// Runs a kernel of "relight" that reads luma, chroma and mask images and writes the three planes.
template <typename... Scalars>
Planes runPlanes(Env& env, const char* name, int w, int h, uint8_t fill, const Plane& y, const Plane& uv,
                 const Plane& mask, const Scalars&... scalars) {
    // The filled planes are uploaded as the initial contents of the destination images, so pixels
    // the kernel leaves alone are read back as the fill.
    Planes out(w, h, fill);
    cl::Image2D dY = env.image8(out.y), dUV = env.imageUV(out.uv), dM = env.image8(out.mask);
    cl::Kernel k = env.kernel("relight", name);
    // Arguments are bound by position: three sources, three destinations, then the scalars in the
    // caller's order. The source images are temporaries that live to the end of this statement,
    // which is long enough because run waits for the queue to finish.
    env.run(k, w, h, env.image8(y), env.imageUV(uv), env.image8(mask), dY, dUV, dM, scalars...);
    env.read(dY, out.y);
    env.read(dUV, out.uv);
    env.read(dM, out.mask);
    return out;
}

// Besides the per-value tolerance, expectNear allows at most 1% of each plane's values to differ
// at all, so a small plane cannot hide behind a large one.
void expectPlanes(const Planes& got, const Planes& want, int tol) {
    expectNear(got.y, want.y, tol, "luma");
    expectNear(got.uv, want.uv, tol, "chroma");
    expectNear(got.mask, want.mask, tol, "mask");
}

TEST_F(RelightKernels, NetPreInputCutsThePaddedCropOutOfTheFrame) {
    struct Case {
        int W, H, x1, y1, padW, padH, outW, outH;
    };
    // Crops that stick out of the frame, an odd crop offset, odd output sizes, an odd letterbox.
    const Case cases[] = {{40, 24, 6, 2, 4, 2, 40, 24}, {37, 22, 5, 3, 2, 1, 37, 22}, {37, 22, 0, 0, 3, 3, 21, 15},
                          {40, 24, 31, 0, 5, 0, 24, 24}};
    // In the second case, crop pixel (2, 1) shows frame pixel (5, 3). Crop column 34 maps to frame
    // column 5 + 34 - 2 = 37, one past the last, so columns 34 to 36 must be black.
    for (const Case& c : cases) {
        for (int nv21 = 0; nv21 < 2; ++nv21) {
            SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " out " << c.outW << "x" << c.outH << " nv21 " << nv21);
            const Plane y = randomPlane(c.W, c.H, 1, 1), uv = randomPlane(c.W / 2, c.H / 2, 2, 2);
            // The quarter-size mask rounds up because the reference reads it without clamping:
            // frame column 36 of 37 needs mask column 9, so ten columns are required where plain
            // division would give nine.
            const Plane mask = randomPlane((c.W + 3) / 4, (c.H + 3) / 4, 1, 3);
            // Every pixel is written: the letterbox and what lies outside the frame become black.
            Planes want(c.outW, c.outH, 0);
            paddedCropRef(y, uv, mask, {c.x1, c.y1, c.padW, c.padH}, want.y, want.uv, want.mask);
            // The output starts as the sentinel, so an unwritten letterbox pixel fails. The
            // reference takes no nv21 flag: a crop moves chroma pairs in their stored order, so
            // both values of the flag must give the same bytes.
            const Planes got = runPlanes(env, "net_pre_input_v1", c.outW, c.outH, kSentinel, y, uv, mask, c.x1,
                                         c.y1, c.padW, c.padH, c.outW, c.outH, c.W, c.H, c.W, c.W, mask.w, nv21);
            expectPlanes(got, want, 0);
        }
    }
}

TEST_F(RelightKernels, NetCropResizeInterpolatesPlanesAndMask) {
    struct Case {
        int sw, sh, w, h;
    };
    // Slight shrinking, slight enlarging, halving to an odd height, and equal sizes, where
    // interpolation must vanish.
    const Case cases[] = {{40, 24, 37, 22}, {37, 22, 40, 24}, {37, 22, 18, 11}, {40, 24, 40, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h);
        const Plane y = randomPlane(c.sw, c.sh, 1, 4), uv = randomPlane(c.sw / 2, c.sh / 2, 2, 5),
                    mask = randomPlane(c.sw, c.sh, 1, 6);
        const float fx = 1.0f / c.w, fy = 1.0f / c.h;
        Planes want(c.w, c.h, 0);
        for (int oy = 0; oy < c.h; ++oy) {
            for (int ox = 0; ox < c.w; ++ox) {
                // Normalised position of the output pixel's centre. At equal sizes bilinear turns
                // it back into px * w - 0.5 = ox, so the neighbour's weight is zero up to float
                // error.
                const float px = (ox + 0.5f) * fx, py = (oy + 0.5f) * fy;
                want.y.at(ox, oy) = bilinear(y, px, py, 0);
                want.mask.at(ox, oy) = bilinear(mask, px, py, 0);
                // Drops the last luma column or row of an odd size, which has no chroma pair: at
                // width 37, column 36 gives 18, just past the 18 chroma columns. The pixels of a 2
                // x 2 block compute the same chroma value, so the repeated writes agree.
                if (ox / 2 < c.w / 2 && oy / 2 < c.h / 2) {
                    // Centre of the chroma texel measured in luma pixels, then normalised by the
                    // luma size. At width 37, chroma column 17 lies at 35 / 37, not at 17.5 / 18,
                    // so the odd last column shifts the sampling slightly.
                    const float qx = (ox / 2 + 0.5f) * 2.0f * fx, qy = (oy / 2 + 0.5f) * 2.0f * fy;
                    for (int k = 0; k < 2; ++k) want.uv.at(ox / 2, oy / 2, k) = bilinear(uv, qx, qy, k);
                }
            }
        }
        const Planes got = runPlanes(env, "net_crop_resize", c.w, c.h, 0, y, uv, mask, c.w, c.h, fx, fy);
        expectPlanes(got, want, 1);
        // Stricter than the check above: with equal sizes the luma must be copied without even a
        // difference of 1.
        if (c.sw == c.w && c.sh == c.h) expectNear(got.y, y, 0, "same size is a copy");
    }
}

// net_yuv2rgb (masked) and net_out_yuv2rgb (every pixel).
TEST_F(RelightKernels, YuvToRgbConvertsWithTheMaskOrEverywhere) {
    for (const Size s : kSizes) {
        for (int nv21 = 0; nv21 < 2; ++nv21) {
            for (int masked = 0; masked < 2; ++masked) {
                SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " nv21 " << nv21 << " masked " << masked);
                const Plane y = randomPlane(s.w, s.h, 1, 7), uv = randomPlane(s.w / 2, s.h / 2, 2, 8);
                // The two row lengths differ on purpose of the check: at width 37 they are 114 and
                // 116 bytes, so a kernel that used one for the other would drift by two bytes per
                // row.
                const int stride = 3 * s.w + 3, stride1 = 3 * s.w + 5;
                std::vector<uint8_t> mask(size_t(stride1) * s.h);
                std::mt19937 rng(9);
                // About a third of the bytes are 0, each drawn independently, so the three mask
                // bytes of one pixel often disagree and it matters which of them is tested.
                for (auto& m : mask) m = rng() % 3 == 0 ? 0 : uint8_t(1 + rng() % 255);
                // Both vectors start as the sentinel and the loop below writes only pixels, so the
                // three padding bytes at the end of each row take part in the comparison too.
                std::vector<uint8_t> want(size_t(stride) * s.h, kSentinel), got = want;
                for (int py = 0; py < s.h; ++py) {
                    for (int px = 0; px < s.w; ++px) {
                        uint8_t* d = &want[size_t(py) * stride + 3 * px];
                        // Only the first of a pixel's three mask bytes decides whether it turns
                        // black.
                        if (masked && mask[size_t(py) * stride1 + 3 * px] == 0) {
                            d[0] = d[1] = d[2] = 0;
                            continue;
                        }
                        float u, v, rgb[3];
                        chromaUV(uv, px / 2, py / 2, nv21 == 1, u, v);
                        yuvToRgb(y.at(px, py), u, v, rgb);
                        // yuvToRgb has already added 0.5, so the truncation in clampByte rounds to
                        // nearest; dropping either half would shift many values by 1.
                        for (int k = 0; k < 3; ++k) d[k] = clampByte(rgb[k]);
                    }
                }
                cl::Buffer dst = env.buffer(got);
                if (masked) {
                    cl::Kernel k = env.kernel("relight", "net_yuv2rgb");
                    env.run(k, s.w, s.h, env.image8(y), env.imageUV(uv), env.buffer(mask), dst, s.w, s.h, stride,
                            stride1, nv21);
                } else {
                    cl::Kernel k = env.kernel("relight", "net_out_yuv2rgb");
                    env.run(k, s.w, s.h, env.image8(y), env.imageUV(uv), dst, s.w, s.h, stride, stride1, nv21);
                }
                env.read(dst, got);
                expectBytesNear(got, want, 1, "rgb");
                if (masked) {
                    for (size_t i = 0; i < want.size(); ++i) {
                        // Maps an output byte to the first mask byte of its pixel. At width 37,
                        // byte 120 is row 1, offset 6, so mask byte 116 + 6 = 122. Padding holds
                        // the sentinel in want and is passed over. The exact check is needed
                        // because the tolerance above would accept a 1 in place of black.
                        if (want[i] == 0 && mask[(i / stride) * stride1 + (i % stride) / 3 * 3] == 0) {
                            ASSERT_EQ(got[i], 0) << "black where the mask is 0, byte " << i;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(RelightKernels, DilateMaskTakesTheWindowMinimum) {
    // Negative: empty window (255); huge: the whole image, without running past it.
    const int halfKernels[] = {0, 1, 3, -1, 1 << 30};
    for (const Size s : kSizes) {
        // Values start at 40, so no correct minimum is 0: a 0 read from beyond the edge, or a
        // pixel left at the initial 0 of got, shows as a mismatch.
        const Plane mask = randomPlane(s.w, s.h, 1, 10, 40, 255);
        for (int hk : halfKernels) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " halfKernel " << hk);
            // The reference limits the half kernel to the larger image side, which with clamped
            // reads already covers the whole image, so 1 << 30 costs no more than 40 here. With -1
            // its loops are empty and the start value 255 remains.
            const Plane want = dilateRef(mask, hk);
            Plane got(s.w, s.h);
            cl::Image2D dst = env.image8(got);
            cl::Kernel kern = env.kernel("relight", "dilate_mask");
            // The half kernel goes to the device unlimited, so the kernel itself has to cope with
            // the negative and the huge value.
            env.run(kern, s.w, s.h, env.image8(mask), dst, s.w, s.h, hk);
            env.read(dst, got);
            expectNear(got, want, 0, "minimum");
        }
    }
}

TEST_F(RelightKernels, BoxBlurDividesByTheFullWindow) {
    const int ratios[] = {0, 1, 2, 5, 1000};
    for (const Size s : kSizes) {
        const Plane src = randomPlane(s.w, s.h, 1, 11);
        for (int r : ratios) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " ratio " << r);
            // For ratio 1000 this is 2001 * 2001 = 4,004,001, which fits an int. Ratio 0 gives 1,
            // and the blur is then a copy.
            const int size = (2 * r + 1) * (2 * r + 1);
            const Plane want = boxBlurRef(src, r);
            Plane got(s.w, s.h);
            cl::Image2D dst = env.image8(got);
            cl::Kernel k = env.kernel("relight", "box_blur");
            env.run(k, s.w, s.h, env.image8(src), dst, s.w, s.h, r, size);
            env.read(dst, got);
            expectNear(got, want, 0, "blur");
        }
    }
    // The border darkens: a corner of a white image with ratio 2 sums 9 pixels over 25.
    const Plane white(40, 24, 1, 255);
    Plane got(40, 24);
    cl::Image2D dst = env.image8(got);
    cl::Kernel k = env.kernel("relight", "box_blur");
    env.run(k, 40, 24, env.image8(white), dst, 40, 24, 2, 25);
    env.read(dst, got);
    EXPECT_EQ(got.at(0, 0), 9 * 255 / 25);
    EXPECT_EQ(got.at(39, 23), 9 * 255 / 25);
    // One column in from the corner the window keeps columns 0 to 3 and rows 0 to 2, so 12 white
    // pixels over 25 give 122.4, truncated to 122.
    EXPECT_EQ(got.at(1, 0), 12 * 255 / 25);
    EXPECT_EQ(got.at(20, 12), 255);
}

// Runs box_blur of a program over src with work groups of lw x lh items.
Plane runBoxBlur(Env& env, const char* program, const Plane& src, int lw, int lh, int ratio, int size) {
    // The sentinel start exposes pixels that a group shape fails to cover. The item grid is
    // rounded up to whole groups, for example 37 x 22 to 40 x 24 with 5 x 3 groups.
    Plane got(src.w, src.h, 1, kSentinel);
    cl::Image2D dst = env.image8(got);
    cl::Kernel k = env.kernel(program, "box_blur");
    env.runLocal(k, src.w, src.h, lw, lh, env.image8(src), dst, src.w, src.h, ratio, size);
    env.read(dst, got);
    return got;
}

// The tiled two-pass blur gives the per-pixel kernel's bytes and the formula's: windows cut at every
// border, radii beyond the image, odd sizes and sizes that are no multiple of the work group, groups
// whose tile fits and groups that read the image directly, and divisors other than the window's.
TEST_F(RelightKernels, BoxBlurTilesGiveThePerPixelBytes) {
    struct Case {
        int w, h, ratio;
        int64_t size;  // -1: (2 ratio + 1)^2, as the runtime passes
    };
    // The explicit sizes break the link between window and divisor: size 1 with ratio 2 saturates
    // to 255 wherever the sum is larger, and size 0 counts as 1. Ratio -1 has an empty window and
    // a divisor of (-1) * (-1) = 1, so the result is 0 everywhere.
    const Case cases[] = {
        {1, 1, 2, -1},    {7, 5, 1, -1},     {37, 22, 0, -1},   {37, 22, 3, -1},   {40, 24, 8, -1},
        {33, 65, 8, -1},  {65, 33, 20, -1},  {37, 22, 30, -1},  {37, 22, 50, -1},  {20, 9, 1000, -1},
        {37, 22, -1, -1}, {37, 22, 2, 1},    {37, 22, 2, 0},    {37, 22, 4, 7},    {130, 97, 12, -1},
        {512, 512, 8, -1},
    };
    // Asked of this kernel rather than the device, because the limit can differ per kernel. It
    // sets the height of the 32-wide table group: 256 items give 32 x 8.
    const int groupSize = env.workGroupSize(env.kernel("relight", "box_blur"));
    for (const Case& c : cases) {
        const int size = int(c.size < 0 ? int64_t(2 * c.ratio + 1) * (2 * c.ratio + 1) : c.size);
        const Plane src = randomPlane(c.w, c.h, 1, 11 + c.w + c.ratio);
        const Plane want = boxBlurRef(src, c.ratio, size);
        // The per-pixel kernel is first held to the formula, so a later mismatch between the two
        // kernels points at the tiled one.
        const Plane previous = runBoxBlur(env, "relight_previous", src, 16, 8, c.ratio, size);
        expectNear(previous, want, 0, "per-pixel kernel");
        // The table's local size, the runtime's choice for the radius, small and lopsided groups.
        const relightlaunch::Local table{32, groupSize / 32};
        // May be smaller than the table's group: LocalSizesKeepTheTablesWhereTheTilesFit expects
        // 32 x 128 to become 32 x 64 at radius 8.
        const relightlaunch::Local chosen = relightlaunch::blurLocal(table, c.ratio);
        for (const relightlaunch::Local l : {table, chosen, relightlaunch::Local{16, 8}, relightlaunch::Local{8, 4},
                                             relightlaunch::Local{1, 1}, relightlaunch::Local{5, 3}}) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " ratio " << c.ratio << " size " << size
                                            << " local " << l.w << "x" << l.h);
            const Plane got = runBoxBlur(env, "relight", src, l.w, l.h, c.ratio, size);
            expectNear(got, previous, 0, "tiled kernel");
            // Stops at the first failing combination, since later ones would mostly repeat the
            // same mismatch.
            if (HasFailure()) return;
        }
    }
}

TEST_F(RelightKernels, BlendOverexposureDampsTheFlippedLayers) {
    // The weight is log10(A / (v - B)) cut to 0..1. With B = 0.5 it is 1 up to about v = 0.53,
    // log10(6) = 0.78 at 0.55, and 0 from 0.8 on. With Bface = 0.6 the same curve sits 0.1 higher.
    const float A = 0.3f, B = 0.5f, Bface = 0.6f;
    for (const Size s : kSizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        const int stride = 3 * s.w + 2;
        // The image is held as a one-channel plane as wide as the stride, so x in at() is a byte
        // offset and the two padding bytes hold random data that must not affect the result.
        const Plane rgb = randomPlane(stride, s.h, 1, 12);
        const Layer spot = randomLayer(s.w, s.h, 13, 0.f, 1.5f), point = randomLayer(s.w, s.h, 14, 0.f, 1.5f);
        Layer wantS(s.w, s.h), wantP(s.w, s.h);
        for (int y = 0; y < s.h; ++y) {
            for (int x = 0; x < s.w; ++x) {
                // Each weight is the largest over the three channels, so the darkest channel
                // decides: a pixel is damped fully only when all three are bright.
                float wb = 0, wf = 0;
                for (int c = 0; c < 3; ++c) {
                    const float v = rgb.at(3 * x + c, y) / 255.0f;
                    const float vb = std::clamp(v, B + 1e-8f, 1.0f), vf = std::clamp(v, Bface + 1e-8f, 1.0f);
                    wb = std::max(wb, std::clamp(std::log10(A / (vb - B)), 0.0f, 1.0f));
                    wf = std::max(wf, std::clamp(std::log10(A / (vf - Bface)), 0.0f, 1.0f));
                }
                // Image row y supplies the weight for layer row h - 1 - y, so with 22 rows image
                // row 0 damps layer row 21. The layers keep their own row order in the output.
                const int fy = s.h - 1 - y;
                for (int c = 0; c < 4; ++c) {
                    // The point layer is damped with B and the spot layer with Bface; all four
                    // channels are scaled, the fourth included.
                    wantP.at(x, fy, c) = std::clamp(point.at(x, fy, c) * wb, 0.0f, 1.0f);
                    wantS.at(x, fy, c) = std::clamp(spot.at(x, fy, c) * wf, 0.0f, 1.0f);
                }
            }
        }
        // Results are clamped to 0..1, so a leftover -1 marks a texel the kernel did not write.
        Layer gotS(s.w, s.h, -1.f), gotP(s.w, s.h, -1.f);
        cl::Image2D dS = env.imageF(gotS), dP = env.imageF(gotP);
        cl::Kernel k = env.kernel("relight", "blend_overexposure");
        env.run(k, s.w, s.h, env.buffer(rgb.px), env.imageF(spot), env.imageF(point), dS, dP, s.w, s.h, stride, A, B,
                Bface);
        env.read(dS, gotS);
        env.read(dP, gotP);
        for (size_t i = 0; i < wantS.px.size(); ++i) {
            ASSERT_NEAR(gotS.px[i], wantS.px[i], 1e-5f) << "spot " << i;
            ASSERT_NEAR(gotP.px[i], wantP.px[i], 1e-5f) << "point " << i;
        }
    }
}


// Raw output rows including their padding, as the caller's strides lay them out, so tests can also
// inspect the bytes between rows.
struct BlendOut {
    std::vector<uint8_t> y, uv;
};

// Runs blending_v1_buf_yuv (v1) or blending_v2_buf_yuv of a program with work groups of lw x lh.
BlendOut runBlend(Env& env, bool v1, const Plane& y, const Plane& uv, const Plane& mask, const Layer& spot,
                  const Layer& point, float i1, float i2, int S, int nv21, int strideY, int strideUV,
                  const char* program = "relight", int lw = 16, int lh = 8) {
    const int W = y.w, H = y.h;
    BlendOut out{std::vector<uint8_t>(size_t(strideY) * H, kSentinel),
                 std::vector<uint8_t>(size_t(strideUV) * (H / 2), kSentinel)};
    cl::Buffer dY = env.buffer(out.y), dUV = env.buffer(out.uv);
    const float fx = 1.0f / W, fy = 1.0f / H;
    // A work item of the current kernels blends a block of pixels, of the per-pixel kernels one pixel.
    const bool blocks = std::string(program) == "relight";
    const relightlaunch::Local items = blocks ? relightlaunch::blendItems(W, H) : relightlaunch::Local{W, H};
    if (v1) {
        cl::Kernel k = env.kernel(program, "blending_v1_buf_yuv");
        // The v1 kernel takes both layers and both intensities. Each source row length is given in
        // bytes, hence uv.w * 2 for chroma, and stands apart from the destination strides.
        env.runLocal(k, items.w, items.h, lw, lh, env.image8(mask), env.image8(y), env.imageUV(uv), env.imageF(spot), env.imageF(point), dY,
                dUV, i1, i2, fx, fy, W, H, S, y.w, uv.w * 2, strideY, strideUV, nv21);
    } else {
        cl::Kernel k = env.kernel(program, "blending_v2_buf_yuv");
        // The v2 kernel has neither a spot layer nor a second intensity, so spot and i2 are
        // ignored on this path.
        env.runLocal(k, items.w, items.h, lw, lh, env.image8(mask), env.image8(y), env.imageUV(uv), env.imageF(point), dY, dUV, i1, fx, fy, W,
                H, S, y.w, uv.w * 2, strideY, strideUV, nv21);
    }
    env.read(dY, out.y);
    env.read(dUV, out.uv);
    return out;
}

TEST_F(RelightKernels, BlendingMatchesTheReference) {
    // A render space coarser than the frame (read through work-group tiles) and a finer one.
    for (const int S : {16, 64}) {
        for (const Size s : kSizes) {
            for (int nv21 = 0; nv21 < 2; ++nv21) {
                for (int v1 = 0; v1 < 2; ++v1) {
                    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " S " << S << " nv21 " << nv21 << " v1 " << v1);
                    const Plane y = randomPlane(s.w, s.h, 1, 20), uv = randomPlane(s.w / 2, s.h / 2, 2, 21, 64, 192);
                    const Plane mask = randomPlane(S, S, 1, 22);
                    // The range reaches far enough both ways to push colours below 0 and above
                    // 255: at 120 the two layers together add 0.6 * 120 + 0.9 * 120 = 180.
                    const Layer spot = randomLayer(S, S, 23, -60.f, 120.f), point = randomLayer(S, S, 24, -60.f, 120.f);
                    const float i1 = 0.6f, i2 = 0.9f;
                    const int strideY = s.w + 4, strideUV = s.w / 2 * 2 + 6;
                    std::vector<uint8_t> wantY(size_t(strideY) * s.h, kSentinel), wantUV(size_t(strideUV) * (s.h / 2), kSentinel);
                    // A null spot selects the v2 formula. The reference writes only pixels and
                    // chroma pairs, so the padding in the expected buffers stays at the sentinel.
                    BlendRef{y, uv, mask, point, v1 ? &spot : nullptr, i1, i2, S, nv21 != 0}.run(wantY, strideY, wantUV, strideUV);
                    const BlendOut got = runBlend(env, v1, y, uv, mask, spot, point, i1, i2, S, nv21, strideY, strideUV);
                    // The tolerance also covers the row padding, which must keep the sentinel (within 1 of it).
                    expectBytesNear(got.y, wantY, 1, "luma");
                    expectBytesNear(got.uv, wantUV, 1, "chroma");
                    for (int r = 0; r < s.h; ++r) {
                        for (int x = s.w; x < strideY; ++x) ASSERT_EQ(got.y[size_t(r) * strideY + x], kSentinel);
                    }
                    for (int r = 0; r < s.h / 2; ++r) {
                        // Padding starts after the last whole pair: at width 37 that is byte 36,
                        // not 37, because the odd column has no chroma of its own.
                        for (int x = s.w / 2 * 2; x < strideUV; ++x) {
                            ASSERT_EQ(got.uv[size_t(r) * strideUV + x], kSentinel) << "chroma row " << r << " byte " << x;
                        }
                    }
                }
            }
        }
    }
}

// The blending kernels give the per-pixel kernels' bytes whatever the work group: frames coarser and
// finer than render space (groups that use their tiles and groups that read the images), odd sizes,
// the table's local size and the runtime's choice per frame size, and a mask with flat regions
// (where every tap falls on one texel) beside a random one.
TEST_F(RelightKernels, BlendingGivesThePerPixelBytes) {
    struct Case {
        int w, h, S;
    };
    const Case cases[] = {{37, 22, 16}, {40, 24, 64}, {161, 97, 16}, {300, 200, 32}, {1001, 67, 64}, {640, 480, 512},
                          {1280, 720, 512}};
    for (const Case& c : cases) {
        const Plane y = randomPlane(c.w, c.h, 1, 40), uv = randomPlane(c.w / 2, c.h / 2, 2, 41, 40, 216);
        Plane flat(c.S, c.S);
        for (int j = 0; j < c.S; ++j) {
            // A checkerboard of 4 x 3 texel cells: odd cells are solid 255, even ones hold column
            // stripes from 0 to 68. Texel (4, 0) is 255 and texel (3, 0) is 51, so hard steps lie
            // next to flat areas.
            for (int i = 0; i < c.S; ++i) flat.at(i, j) = uint8_t((i / 4 + j / 3) % 2 ? 255 : 17 * (i % 5));
        }
        const Plane noisy = randomPlane(c.S, c.S, 1, 42);
        const Layer spot = randomLayer(c.S, c.S, 43, -80.f, 160.f), point = randomLayer(c.S, c.S, 44, -80.f, 160.f);
        const int strideY = c.w + 3, strideUV = c.w / 2 * 2 + 5;
        for (int v1 = 0; v1 < 2; ++v1) {
            const char* name = v1 ? "blending_v1_buf_yuv" : "blending_v2_buf_yuv";
            // Queried per kernel, since v1 and v2 may allow different group sizes on the same
            // device.
            const int groupSize = env.workGroupSize(env.kernel("relight", name));
            const relightlaunch::Local table{32, groupSize / 32};
            const relightlaunch::Local chosen = relightlaunch::blendLocal(table, c.w, c.h, c.S);
            for (int nv21 = 0; nv21 < 2; ++nv21) {
                for (const Plane* mask : std::initializer_list<const Plane*>{&flat, &noisy}) {
                    // Computed once per mask and chroma order with 16 x 8 groups; the group shapes
                    // below are then compared with these same bytes, padding included.
                    const BlendOut previous =
                        runBlend(env, v1, y, uv, *mask, spot, point, 0.8f, 0.45f, c.S, nv21, strideY, strideUV,
                                 "relight_previous");
                    for (const relightlaunch::Local l : {table, chosen, relightlaunch::Local{32, 8},
                                                         relightlaunch::Local{16, 8}, relightlaunch::Local{7, 3}}) {
                        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " S " << c.S << " v1 " << v1 << " nv21 "
                                                        << nv21 << " mask " << (mask == &flat ? "flat" : "noisy")
                                                        << " local " << l.w << "x" << l.h);
                        const BlendOut got = runBlend(env, v1, y, uv, *mask, spot, point, 0.8f, 0.45f, c.S, nv21,
                                                      strideY, strideUV, "relight", l.w, l.h);
                        expectBytesNear(got.y, previous.y, 0, "luma");
                        expectBytesNear(got.uv, previous.uv, 0, "chroma");
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
}

// The local size per frame size: the table's where the group's texels fit the tiles, halved (height
// first) where they do not, the table's again where nothing fits or the device refused the table's.
TEST(RelightLaunch, LocalSizesKeepTheTablesWhereTheTilesFit) {
    using relightlaunch::Local;
    // Needs no device, as it tests only the size arithmetic. For 4000 x 3000 at S 512, 16 x 64
    // items cover 64 x 128 pixels, or about 8.2 x 21.8 render texels. For 40 x 24 a single item
    // already spans about 51 texels across, so the table's size is kept.
    struct Case {
        Local table;
        int w, h, S;
        Local want;
    };
    // A work item blends a block of 4 x 2 pixels.
    const Case blend[] = {
        {{16, 8}, 4000, 3000, 512, {16, 8}},     {{32, 128}, 4000, 3000, 512, {16, 64}},
        {{32, 32}, 4000, 3000, 512, {16, 32}},   {{32, 128}, 1280, 960, 512, {8, 16}},
        {{32, 128}, 640, 480, 512, {4, 8}},      {{32, 8}, 1280, 960, 512, {8, 8}},
        {{32, 128}, 600, 2000, 512, {2, 32}},    {{32, 128}, 40, 24, 512, {32, 128}},
        {{32, 0}, 4000, 3000, 512, {32, 0}},
    };
    for (const Case& c : blend) {
        const Local got = relightlaunch::blendLocal(c.table, c.w, c.h, c.S);
        EXPECT_EQ(got.w, c.want.w) << c.w << "x" << c.h;
        EXPECT_EQ(got.h, c.want.h) << c.w << "x" << c.h;
    }
    struct BlurCase {
        Local table;
        int radius;
        Local want;
    };
    // Only the height changes in these cases. A 32 x 32 group is kept at radius 32 and becomes 32
    // x 16 at radius 40; at radius 200 the table's size returns, as it does for the empty window
    // of radius -1.
    const BlurCase blur[] = {{{32, 32}, 8, {32, 32}}, {{32, 128}, 8, {32, 64}}, {{32, 32}, 32, {32, 32}},
                             {{32, 32}, 40, {32, 16}}, {{32, 32}, 200, {32, 32}}, {{32, 32}, -1, {32, 32}}};
    for (const BlurCase& c : blur) {
        const Local got = relightlaunch::blurLocal(c.table, c.radius);
        EXPECT_EQ(got.w, c.want.w) << c.radius;
        EXPECT_EQ(got.h, c.want.h) << c.radius;
    }
}

TEST_F(RelightKernels, BlendingEdgeCases) {
    const int S = 8, W = 37, H = 22;
    // Luma 120 with chroma within 28 of neutral keeps the colours inside 0..255: blue reaches at
    // most 120 + 1.772 * 28 = 169.6. Nothing is clipped, so the conversion to RGB and back can be
    // undone within the tolerance.
    const Plane y(W, H, 1, 120), uv = randomPlane(W / 2, H / 2, 2, 30, 100, 156);
    const Plane full(S, S, 1, 255), none(S, S, 1, 0);
    const Layer zero(S, S, 0.f);
    Layer blue(S, S);
    for (int i = 0; i < S * S; ++i) {
        // Offsets of 1000 overwhelm any source colour, so full weight and intensity clamp the
        // pixel to exactly (0, 0, 255).
        blue.px[4 * i] = blue.px[4 * i + 1] = -1000.f;
        blue.px[4 * i + 2] = 1000.f;
    }
    const int strideY = W, strideUV = W / 2 * 2;
    for (int nv21 = 0; nv21 < 2; ++nv21) {
        // No light, zero weight, zero intensities: the source up to the YUV round trip.
        const BlendOut a = runBlend(env, true, y, uv, full, zero, zero, 1.f, 1.f, S, nv21, strideY, strideUV);
        const BlendOut b = runBlend(env, true, y, uv, none, blue, blue, 1.f, 1.f, S, nv21, strideY, strideUV);
        // Each run switches the light off in a different factor: a through empty layers, b through
        // a zero mask, c through zero intensities. The strong layers in b and c would show if
        // their factor were ignored.
        const BlendOut c = runBlend(env, true, y, uv, full, blue, blue, 0.f, 0.f, S, nv21, strideY, strideUV);
        for (const BlendOut* o : {&a, &b, &c}) {
            for (int py = 0; py < H; ++py) {
                for (int px = 0; px < W; ++px) ASSERT_NEAR(o->y[size_t(py) * strideY + px], 120, 2);
            }
            for (int py = 0; py < H / 2; ++py) {
                for (int px = 0; px < W / 2 * 2; ++px) {
                    // Source and result use the same byte order, so comparing byte by byte holds
                    // for both values of nv21.
                    ASSERT_NEAR(o->uv[size_t(py) * strideUV + px], uv.at(px / 2, py, px % 2), 2);
                }
            }
        }
        // Saturated blue: U is 256 before clamping and is stored as 255.
        const BlendOut d = runBlend(env, false, y, uv, full, zero, blue, 1.f, 0.f, S, nv21, strideY, strideUV);
        // For (0, 0, 255) luma is 0.114 * 255 = 29.07, stored as 29. V is 128.5 - 0.0813 * 255 =
        // 107.77, stored as 107. The nv21 flag only swaps which byte of the pair holds U and V.
        EXPECT_EQ(d.y[0], 29);
        EXPECT_EQ(d.uv[nv21 ? 1 : 0], 255);
        EXPECT_EQ(d.uv[nv21 ? 0 : 1], 107);
    }
}

}  // namespace
