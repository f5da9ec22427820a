// runTime operations on the OpenCL device, each sequence as its callers run it, against references
// composed from the kernels' formulas: exact for turns, crops, masks and filters; within 1 (at most
// 1% of the values) where floats are truncated.
#include "log_capture.h"
#include "runtime_test_util.h"

using namespace rttest;
using cltest::expectBytesNear;
using cltest::expectNear;
using cltest::posP;
using cltest::posQ;

namespace {

// What the caller asks for next to what should happen: the runtime is given rotation, the
// reference is computed with turn.
struct Turn {
    int rotation;
    int turn;  // the kernels it runs
};
// 360 runs the kernels of 0; any other value is logged and runs those of 90.
const Turn kTurns[] = {{0, 0}, {90, 90}, {180, 180}, {270, 270}, {360, 0}, {45, 90}};

struct Size {
    int w, h;
};

// The error line must appear exactly when a value was replaced by the fallback: 45 runs the
// kernels of 90 and is logged, 360 runs those of 0 and is not, and 90 matches its own turn.
void expectRotationLog(const testlog::LogCapture& log, int rotation, int turn) {
    const std::string line = "error: invalid rotate params:" + std::to_string(rotation) + " \n";
    EXPECT_EQ(log.contains(line), rotation != turn && rotation != 360) << rotation;
}

// Pre-processing: crop (odd offset) of N x N from the frame, same-size resize, turn, masked RGB.
TEST(RuntimeOps, PreProcessingCutsTurnsAndConvertsTheCrop) {
    VerboseLog verbose;
    // With x1 = 3 the crop's first chroma pair starts on an odd frame column, which tests how
    // chroma is picked when crop and frame pairs do not line up.
    const int N = 16, x1 = 3, y1 = 2;
    // Both sizes give a 10 x 6 mask at a quarter of the frame, for 37 x 22 by rounding up: (37 +
    // 3) / 4 = 10 and (22 + 3) / 4 = 6.
    for (const Size s : {Size{37, 22}, Size{40, 24}}) {
        for (int nv21 = 0; nv21 < 2; ++nv21) {
            for (const Turn t : kTurns) {
                SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " nv21 " << nv21 << " rotation " << t.rotation);
                // A new capture for each turn, so an error line from an earlier rotation cannot
                // satisfy the check.
                testlog::LogCapture log;
                auto rt = makeRuntime(s.w, s.h);
                Frame f = randomFrame(s.w, s.h, nv21, 10);
                Plane mask = cltest::randomPlane((s.w + 3) / 4, (s.h + 3) / 4, 1, 12);
                // Clears mask bytes 0, 3, 6, 9 and 12. The crop covers columns 3 to 18 and rows 2
                // to 17, that is mask texels 0 to 4 both ways, so texels 0 and 3 of the first row
                // and 2 of the second (byte 12 with 10 per row) fall inside it.
                for (int i = 0; i < 5; ++i) mask.px[size_t(i) * 3] = 0;  // black pixels in the result
                Plane rgb(N, N, 3), mask3(N, N, 3);
                // The host rows are padded by different amounts, 52 bytes for RGB and 50 for the
                // mask, so a download that mixed up the strides or ignored them would show.
                YImage rgbImg = planeImage(rgb, kYIFormatR8G8B8, 3 * N + 4), maskImg = planeImage(mask3, kYIFormatR8G8B8, 3 * N + 2);
                std::vector<uint8_t> rgbBytes(size_t(rgbImg.stride[0]) * N), maskBytes(size_t(maskImg.stride[0]) * N);
                // The images must point at the padded buffers: the planes behind them have rows of
                // 3 x N bytes and are too small for these strides.
                rgbImg.data[0] = rgbBytes.data();
                maskImg.data[0] = maskBytes.data();
                const YImage maskIn = planeImage(mask, kYIFormatGray);
                YImage resized = sizeImage(N, N, 0, nv21 ? kYIFormatNV21 : kYIFormatNV12);
                loadFrame(*rt, f, maskIn);
                rt->createImgCrop(sizeImage(N, N), sizeImage(N, N));
                rt->createImgCropRez(resized, resized);
                rt->createImgCropRot(resized, maskImg);
                rt->createImgCropRGB(rgbImg);
                // The steps depend on each other: this one fills the resized crop, the rotation
                // reads it and writes the RGB and mask that the download fetches. Padded sizes of
                // 0 mean the crop has no letterbox here.
                ASSERT_EQ(rt->runNetPreInput(N, N, 0, 0, x1, y1, f.img, maskIn, resized, false), 0);
                ASSERT_EQ(rt->runNetCropRotate(N, N, rgbImg, maskImg, nv21, t.rotation, true), 0);
                ASSERT_EQ(rt->downloadNetInput(rgbImg, maskImg), 0);
                expectRotationLog(log, t.rotation, t.turn);
                EXPECT_EQ(rt->releaseNetPreSet(), 0);

                // Starts from the downloaded bytes and overwrites the N x N pixels, so the row
                // padding compares equal whatever it holds.
                std::vector<uint8_t> wantRgb = rgbBytes, wantMask = maskBytes;
                for (int y = 0; y < N; ++y) {
                    for (int x = 0; x < N; ++x) {
                        // p is the luma position in the crop that lands on (x, y) after the turn,
                        // q the chroma texel that goes with it.
                        const cltest::Pos p = posP(t.turn, x, y, N, N), q = posQ(t.turn, x, y, N, N);
                        // Crop pixel p and the crop's chroma texel q (from its block's first source column).
                        const int col = x1 + p.x, row = y1 + p.y;
                        // Traced for q = (1, 1): ccol = 3 + 2 = 5 and crow = 2 + 2 = 4, so the
                        // colour comes from the frame's chroma texel (2, 2).
                        const int ccol = x1 + 2 * q.x, crow = y1 + 2 * q.y;
                        const uint8_t m = mask.at(col / 4, row / 4);
                        uint8_t* dm = &wantMask[size_t(y) * maskImg.stride[0] + 3 * x];
                        dm[0] = dm[1] = dm[2] = m;
                        uint8_t* d = &wantRgb[size_t(y) * rgbImg.stride[0] + 3 * x];
                        frameRgb(f, col, row, ccol / 2, crow / 2, nv21 == 1, d);
                        // The mask works as a switch: 0 makes the pixel black, any other value
                        // leaves the colour as it is and does not scale it.
                        if (m == 0) d[0] = d[1] = d[2] = 0;
                    }
                }
                expectBytesNear(maskBytes, wantMask, 0, "mask");
                expectBytesNear(rgbBytes, wantRgb, 1, "rgb");
            }
        }
    }
}

// An enlarging resize (a small face): the whole resized crop is written.
TEST(RuntimeOps, PreProcessingResizeCoversAnEnlargedCrop) {
    // A 10 x 10 crop becomes 16 x 16. The mask passes through the resize without a colour
    // conversion, so it alone is compared.
    const int W = 40, H = 24, C = 10, N = 16;
    auto rt = makeRuntime(W, H);
    Frame f = randomFrame(W, H, false, 20);
    Plane mask = cltest::randomPlane(W / 4, H / 4, 1, 21);
    Plane mask3(N, N, 3), rgb(N, N, 3);
    const YImage maskIn = planeImage(mask, kYIFormatGray), resized = sizeImage(N, N, 0, kYIFormatNV12);
    YImage maskImg = planeImage(mask3, kYIFormatR8G8B8), rgbImg = planeImage(rgb, kYIFormatR8G8B8);
    loadFrame(*rt, f, maskIn);
    rt->createImgCrop(sizeImage(C, C), sizeImage(C, C));
    rt->createImgCropRez(resized, resized);
    rt->createImgCropRot(resized, maskImg);
    rt->createImgCropRGB(rgbImg);
    ASSERT_EQ(rt->runNetPreInput(C, C, 0, 0, 8, 4, f.img, maskIn, resized, false), 0);
    ASSERT_EQ(rt->runNetCropRotate(N, N, rgbImg, maskImg, 0, 0, true), 0);
    ASSERT_EQ(rt->downloadNetInput(rgbImg, maskImg), 0);
    Plane crop(C, C), want(N, N, 3);
    for (int y = 0; y < C; ++y) {
        // Spreads the quarter-size mask to the crop's pixels, each texel covering 4 x 4 of them.
        // The crop starts at (8, 4), so x = 0 to 9 reads mask columns 2 to 4.
        for (int x = 0; x < C; ++x) crop.at(x, y) = mask.at((8 + x) / 4, (4 + y) / 4);
    }
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            // Sampling is at pixel centres. Output x = 0 lies at 0.5 / 16 x 10 = 0.31 crop pixels,
            // before the first centre at 0.5, so the outer pixels also test the clamp at the edge.
            const uint8_t m = cltest::bilinear(crop, (x + 0.5f) / N, (y + 0.5f) / N, 0);
            for (int k = 0; k < 3; ++k) want.at(x, y, k) = m;
        }
    }
    expectNear(mask3, want, 1, "resized mask");
}

// Post-processing: same-size resize of the frame, turn, RGB and the blend mask.
TEST(RuntimeOps, PostProcessingTurnsTheFrameBackIntoRgbAndMask) {
    VerboseLog verbose;
    // Frame, mask and output are all 24 x 24, so the resize changes nothing and each output pixel
    // can be traced to one source pixel.
    const int S = 24;
    for (int nv21 = 0; nv21 < 2; ++nv21) {
        for (const Turn t : kTurns) {
            SCOPED_TRACE(testing::Message() << "nv21 " << nv21 << " rotation " << t.rotation);
            testlog::LogCapture log;
            auto rt = makeRuntime(S, S);
            Frame f = randomFrame(S, S, nv21, 30);
            // The mask output is filled with 0x5A beforehand, so pixels the download leaves out
            // would differ from the reference.
            Plane mask = cltest::randomPlane(S, S, 1, 31), rgb(S, S, 3), maskOut(S, S, 1, 0x5A);
            const YImage maskIn = planeImage(mask, kYIFormatGray);
            YImage rgbImg = planeImage(rgb, kYIFormatR8G8B8), maskImg = planeImage(maskOut, kYIFormatGray);
            loadFrame(*rt, f, maskIn);
            rt->createNetOut(sizeImage(S, S), rgbImg, sizeImage(S, S));
            // The resize has to run before the rotation, which turns the images it leaves in the
            // net-out memory.
            ASSERT_EQ(rt->runNetCropResize(S, S, false), 0);
            ASSERT_EQ(rt->runNetOutRotate(S, S, rgbImg, maskImg, nv21, t.rotation, false), 0);
            ASSERT_EQ(rt->downloadNetOutput(rgbImg, maskImg), 0);
            expectRotationLog(log, t.rotation, t.turn);
            EXPECT_EQ(rt->releaseNetOutSet(), 0);
            Plane wantRgb(S, S, 3), wantMask(S, S);
            for (int y = 0; y < S; ++y) {
                for (int x = 0; x < S; ++x) {
                    // There is no crop offset here, so p and q index the mask and the frame's
                    // planes directly.
                    const cltest::Pos p = posP(t.turn, x, y, S, S), q = posQ(t.turn, x, y, S, S);
                    wantMask.at(x, y) = mask.at(p.x, p.y);
                    frameRgb(f, p.x, p.y, q.x, q.y, nv21 == 1, &wantRgb.at(x, y, 0));
                }
            }
            expectNear(maskOut, wantMask, 0, "mask");
            expectNear(rgb, wantRgb, 1, "rgb");
        }
    }
}

// The resize factors follow the operation size: the mask scaled down to 15 x 9.
TEST(RuntimeOps, PostProcessingResizeScalesTheMask) {
    // Neither side divides evenly, so a factor taken from the wrong size would shift the samples.
    const int W = 40, H = 24, w = 15, h = 9;
    auto rt = makeRuntime(W, H);
    Frame f = randomFrame(W, H, false, 40);
    Plane mask = cltest::randomPlane(W, H, 1, 41), rgb(w, h, 3), maskOut(w, h);
    const YImage maskIn = planeImage(mask, kYIFormatGray);
    YImage rgbImg = planeImage(rgb, kYIFormatR8G8B8), maskImg = planeImage(maskOut, kYIFormatGray);
    loadFrame(*rt, f, maskIn);
    rt->createNetOut(sizeImage(w, h), rgbImg, sizeImage(w, h));
    ASSERT_EQ(rt->runNetCropResize(w, h, false), 0);
    ASSERT_EQ(rt->runNetOutRotate(w, h, rgbImg, maskImg, 0, 0, true), 0);
    ASSERT_EQ(rt->downloadNetOutput(rgbImg, maskImg), 0);
    Plane want(w, h);
    for (int y = 0; y < h; ++y) {
        // Output (0, 0) samples the mask at 0.5 / 15 x 40 = 1.33 across and 0.5 / 9 x 24 = 1.33
        // down, between the pixel centres at 0.5 and 1.5.
        for (int x = 0; x < w; ++x) want.at(x, y) = cltest::bilinear(mask, (x + 0.5f) * (1.0f / w), (y + 0.5f) * (1.0f / h), 0);
    }
    expectNear(maskOut, want, 1, "mask");
}

// The mask is filtered in place as far as the caller sees: it is written to maskBlend and the
// result is read back from the same name.
TEST(RuntimeOps, BlurDilateErodesThenBlursTheBlendMask) {
    struct Case {
        // radius belongs to the box blur and halfKernel to the dilate step before it; zero for
        // both is among the cases.
        int radius, halfKernel;
    };
    // The last half kernel comes from a runaway statistic: bounded, same result.
    const Case cases[] = {{2, 1}, {0, 0}, {3, 2}, {1, 1 << 30}};
    for (const Size s : {Size{37, 22}, Size{40, 24}}) {
        for (const Case c : cases) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " radius " << c.radius << " half " << c.halfKernel);
            auto rt = makeRuntime(s.w, s.h);
            const Plane mask = cltest::randomPlane(s.w, s.h, 1, 50, 30, 255);
            rt->createNetOut(sizeImage(s.w, s.h), sizeImage(s.w, s.h, 3 * s.w), sizeImage(s.w, s.h));
            rt->createMaskBlendRot(sizeImage(s.w, s.h));
            ASSERT_EQ(writeImage(*rt, "maskBlend", mask), 0);
            ASSERT_EQ(rt->runBlurDilate(s.w, s.h, c.radius, c.halfKernel, true), 0);
            Plane got(s.w, s.h);
            ASSERT_EQ(readImage(*rt, "maskBlend", got), 0);
            // The dilate step comes first in the reference as well; the two do not commute. No
            // tolerance is given, so a rounding difference in either filter fails.
            expectNear(got, cltest::boxBlurRef(cltest::dilateRef(mask, c.halfKernel), c.radius), 0, "blurred mask");
        }
    }
}

// Light blending: the layers and the mask are turned into the frame's orientation (rows mirrored,
// x 255), then blended into the frame's planes. Small frames with every turn; frames of odd sizes at
// the pipeline's render size (the runtime picks local sizes whose tiles fit, and blocks of pixels
// are cut at the right and bottom edges).
TEST(RuntimeOps, RotateAndBlendPutTheLightIntoTheFrame) {
    VerboseLog verbose;
    // S is the side of the square light layers and mask, s the size of the frame they are blended
    // into.
    struct Case {
        int S;
        Size s;
        std::vector<Turn> turns;
    };
    const std::vector<Turn> allTurns(std::begin(kTurns), std::end(kTurns));
    const Case cases[] = {{16, {37, 22}, allTurns},
                          {16, {40, 24}, allTurns},
                          {512, {1001, 667}, {{0, 0}, {90, 90}}},
                          {512, {1282, 723}, {{0, 0}}}};
    for (const Case& c : cases) {
        const int S = c.S;
        const Size s = c.s;
        for (int nv21 = 0; nv21 < 2; ++nv21) {
            for (const Turn t : c.turns) {
                // v1 picks the blending kernel: V1 uses the spot and the point layer with two
                // factors, V2 takes a single factor and its reference has no spot layer.
                for (int v1 = 0; v1 < 2; ++v1) {
                    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " S " << S << " nv21 " << nv21
                                                    << " rotation " << t.rotation << " v1 " << v1);
                    testlog::LogCapture log;
                    auto rt = makeRuntime(s.w, s.h);
                    Frame f = randomFrame(s.w, s.h, nv21, 60);
                    const Plane mask = cltest::randomPlane(S, S, 1, 61);
                    Layer spot = cltest::randomLayer(S, S, 62, 0.f, 0.5f), point = cltest::randomLayer(S, S, 63, 0.f, 0.5f);
                    // The destination starts with random bytes and lends its strides to the blend;
                    // the download then overwrites it. Planes that were not fetched would
                    // therefore not match.
                    Frame dst = randomFrame(s.w, s.h, nv21, 64);
                    rt->createSrcBlend(f.img);
                    ASSERT_EQ(rt->uploadSrcBlend(f.img), 0);
                    rt->createNetOut(sizeImage(S, S), sizeImage(S, S, 3 * S), sizeImage(S, S));
                    ASSERT_EQ(writeImage(*rt, "maskBlend", mask), 0);
                    rt->createMaskBlendRot(sizeImage(S, S));
                    rt->createDstBlend(layerImage(spot), dst.img);
                    // Must follow createDstBlend, which makes the spotBlend and pointBlend images
                    // the layers are uploaded to.
                    ASSERT_EQ(rt->uploadBlendLayers(layerImage(spot), layerImage(point)), 0);
                    // Has to run before either blend: it turns maskBlend and both layers into the
                    // Rot images the blend reads.
                    ASSERT_EQ(rt->runRotate(S, S, t.rotation, false), 0);
                    const int sy = dst.img.stride[0], suv = dst.img.stride[1];
                    if (v1) {
                        ASSERT_EQ(rt->runBlendingV1(s.w, s.h, S, f.img.stride[0], f.img.stride[1], sy, suv, 0.7f, 0.4f,
                                                    nv21, false), 0);
                    } else {
                        ASSERT_EQ(rt->runBlendingV2(s.w, s.h, S, f.img.stride[0], f.img.stride[1], sy, suv, 0.7f, nv21,
                                                    false), 0);
                    }
                    ASSERT_EQ(rt->downloadDstBlend(dst.img), 0);
                    expectRotationLog(log, t.rotation, t.turn);

                    Plane maskRot(S, S);
                    Layer spotRot(S, S), pointRot(S, S);
                    for (int y = 0; y < S; ++y) {
                        for (int x = 0; x < S; ++x) {
                            const cltest::Pos p = posP(t.turn, x, y, S, S);
                            maskRot.at(x, y) = mask.at(p.x, p.y);
                            for (int c = 0; c < 4; ++c) {
                                // The layers are mirrored top to bottom on the way and the mask is
                                // not. With S = 16, p.y = 0 reads layer row 15, and a value of 0.5
                                // becomes 127.5.
                                spotRot.at(x, y, c) = spot.at(p.x, S - 1 - p.y, c) * 255.0f;
                                pointRot.at(x, y, c) = point.at(p.x, S - 1 - p.y, c) * 255.0f;
                            }
                        }
                    }
                    // An odd height loses its last row in chroma: 667 luma rows go with 333 chroma
                    // rows.
                    std::vector<uint8_t> wantY(size_t(sy) * s.h), wantUV(size_t(suv) * (s.h / 2));
                    // A null spot layer makes the reference compute the V2 result; the other
                    // arguments are shared by both versions.
                    cltest::BlendRef{f.y, f.uv, maskRot, pointRot, v1 ? &spotRot : nullptr, 0.7f, 0.4f, S, nv21 != 0}
                        .run(wantY, sy, wantUV, suv);
                    // Only the pixels of the planes are compared (the row padding of the device buffers
                    // holds whatever new memory holds).
                    std::vector<uint8_t> gotY, gotUV, refY, refUV;
                    for (int r = 0; r < s.h; ++r) {
                        gotY.insert(gotY.end(), &dst.yBytes[size_t(r) * sy], &dst.yBytes[size_t(r) * sy + s.w]);
                        refY.insert(refY.end(), &wantY[size_t(r) * sy], &wantY[size_t(r) * sy + s.w]);
                    }
                    for (int r = 0; r < s.h / 2; ++r) {
                        // Bytes of whole chroma pairs in a row: a width of 1001 gives 500 pairs,
                        // so 1000 bytes are compared.
                        const size_t n = size_t(s.w / 2) * 2;
                        gotUV.insert(gotUV.end(), &dst.uvBytes[size_t(r) * suv], &dst.uvBytes[size_t(r) * suv + n]);
                        refUV.insert(refUV.end(), &wantUV[size_t(r) * suv], &wantUV[size_t(r) * suv + n]);
                    }
                    expectBytesNear(gotY, refY, 1, "luma");
                    expectBytesNear(gotUV, refUV, 1, "chroma");
                }
            }
        }
    }
}

// The blur at the render size of the pipeline with the radii the configuration gives, where the
// runtime picks a local size whose tile fits.
TEST(RuntimeOps, BlurAtThePipelinesRenderSize) {
    VerboseLog verbose;
    const int S = 512;
    // Just the blur radius varies; the dilate step keeps a half kernel of 1. The local size chosen
    // must not change a single byte, so the comparison is exact.
    for (const int radius : {2, 8, 20}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        auto rt = makeRuntime(S, S);
        const Plane mask = cltest::randomPlane(S, S, 1, 90, 0, 255);
        rt->createNetOut(sizeImage(S, S), sizeImage(S, S, 3 * S), sizeImage(S, S));
        rt->createMaskBlendRot(sizeImage(S, S));
        ASSERT_EQ(writeImage(*rt, "maskBlend", mask), 0);
        ASSERT_EQ(rt->runBlurDilate(S, S, radius, 1, true), 0);
        Plane got(S, S);
        ASSERT_EQ(readImage(*rt, "maskBlend", got), 0);
        expectNear(got, cltest::boxBlurRef(cltest::dilateRef(mask, 1), radius), 0, "blurred mask");
    }
}

// Errors found before anything is enqueued, and the enqueue failure.
TEST(RuntimeOps, MissingKernelsAndMemoryFailBeforeEnqueueing) {
    VerboseLog verbose;
    const int N = 16;
    Frame f = randomFrame(40, 24, false, 70);
    Plane mask = cltest::randomPlane(10, 6, 1, 71), rgb(N, N, 3), mask3(N, N, 3);
    const YImage maskIn = planeImage(mask, kYIFormatGray), resized = sizeImage(N, N, 0, kYIFormatNV12);
    YImage rgbImg = planeImage(rgb, kYIFormatR8G8B8), maskImg = planeImage(mask3, kYIFormatR8G8B8);
    // A known pattern put into the crop image before the calls; if it is still there afterwards,
    // the crop kernel did not run.
    const Plane sentinel(N, N, 1, 0x5A);
    struct Case {
        const char* what;
        bool allKernels;
        // Compared with imgCropRez and nothing else; other strings skip no maker.
        const char* skipMaker;   // maker not run
        bool releaseNetPre;      // release the net-pre set before the operations
        // N / 2 gives a buffer of 8 rows x 48 = 384 bytes where the operation needs 768.
        int tinyRgb;             // rows of a too small RGB buffer (0: the right size)
        int width;               // operation width
        // The two results can differ: the crop and resize do not touch the RGB buffer, so a small
        // one fails the rotation alone. A width of 0 passes the checks and fails at the enqueue
        // with -59.
        int wantPre, wantRotate; // results of runNetPreInput and runNetCropRotate
    };
    const Case cases[] = {
        {"all there", true, "", false, 0, N, 0, 0},
        {"only the first kernel", false, "", false, 0, N, -48, -48},
        {"no resized images", true, "imgCropRez", false, 0, N, -38, -38},
        {"released set", true, "", true, 0, N, -38, -38},
        {"small RGB buffer", true, "", false, N / 2, N, 0, -38},
        {"zero width", true, "", false, 0, 0, -59, -59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testlog::LogCapture log;
        auto rt = makeRuntime(40, 24, c.allKernels);
        if (!c.allKernels) {
            // With just the crop kernel in the table, runNetPreInput lacks its resize kernel. It
            // must notice that before running the crop, which the sentinel proves.
            ASSERT_EQ(rt->addKernel("relight", "net_pre_input_v1", 40, 24, 32, 32, true), 0);
        }
        loadFrame(*rt, f, maskIn);
        rt->createImgCrop(sizeImage(N, N), sizeImage(N, N));
        if (std::string(c.skipMaker) != "imgCropRez") rt->createImgCropRez(resized, resized);
        rt->createImgCropRot(resized, maskImg);
        rt->createImgCropRGB(c.tinyRgb ? sizeImage(N, c.tinyRgb, 3 * N) : rgbImg);
        ASSERT_EQ(writeImage(*rt, "imgCropY", sentinel), 0);
        // Must stay after the sentinel is written, because imgCropY is itself part of the net-pre
        // set and goes with it.
        if (c.releaseNetPre) rt->releaseNetPreSet();
        EXPECT_EQ(rt->runNetPreInput(c.width, c.width, 0, 0, 4, 4, f.img, maskIn, resized, true), c.wantPre);
        EXPECT_EQ(rt->runNetCropRotate(c.width, c.width, rgbImg, maskImg, 0, 90, true), c.wantRotate);
        // The sentinel is read when the call was meant to fail and the crop image still exists;
        // after a release there is nothing left to read.
        if (c.wantPre != 0 && !c.releaseNetPre) {
            Plane got(N, N);
            ASSERT_EQ(readImage(*rt, "imgCropY", got), 0);
            EXPECT_EQ(got.px, sentinel.px) << "the crop ran";
        }
        if (c.wantPre == -59) {
            EXPECT_TRUE(log.contains("net_pre_input_v1: Failed to enqueue kernel\n"));
        }
    }
}

TEST(RuntimeOps, TwoPlaneTransfersReportTheFirstFailure) {
    VerboseLog verbose;
    testlog::LogCapture log;
    auto rt = makeRuntime(40, 24);
    Frame f = randomFrame(40, 24, false, 80);
    rt->createSrcBlend(f.img);
    YImage noLuma = f.img;
    // Takes away the luma source and leaves the chroma one, so the two halves of the transfer can
    // be told apart.
    noLuma.data[0] = nullptr;
    const int status = rt->uploadSrcBlend(noLuma);
    // The exact code is left to the OpenCL driver. What counts is that the status returned is the
    // one logged for the luma plane.
    EXPECT_NE(status, 0);
    EXPECT_TRUE(log.contains("Error: copy srcBlendY status = " + std::to_string(status) + " \n"));
    Plane uv(20, 12, 2);
    ASSERT_EQ(readImage(*rt, "srcBlendUV", uv), 0);
    EXPECT_EQ(uv.px, f.uv.px) << "the chroma plane is still moved";

    // A read larger than the buffer is refused; the mask image is still read.
    Plane rgb(8, 8, 3), maskOut(8, 8), mask = cltest::randomPlane(8, 8, 1, 81);
    YImage rgbImg = planeImage(rgb, kYIFormatR8G8B8), maskImg = planeImage(maskOut, kYIFormatGray);
    // The RGB buffer holds 4 rows of 24 bytes, 96 in total, while the download asks for 8 rows,
    // 192 bytes.
    rt->createNetOut(sizeImage(8, 8), sizeImage(8, 4, 24), sizeImage(8, 8));
    ASSERT_EQ(writeImage(*rt, "maskBlend", mask), 0);
    // The status is that of the failed RGB read, although the mask read after it succeeds.
    EXPECT_EQ(rt->downloadNetOutput(rgbImg, maskImg), -38);
    EXPECT_EQ(maskOut.px, mask.px);
    // Transfers on released memory.
    rt->releasePersistentSet();
    EXPECT_EQ(rt->uploadSrcBlend(f.img), -38);
    // No createDstBlend ran here, so this covers a name that was never made, next to the released
    // one above.
    EXPECT_EQ(rt->downloadDstBlend(f.img), -38);
}

// Light layers shared with the device: the rotation reads them where they lie, host writes reach it at
// the next upload, other memory is written into an image of its own (the shared memory untouched),
// memory handed back leaves the name empty, and a layer the device refuses to share is written.
TEST(RuntimeOps, SharedLightLayersAreReadWhereTheyLie) {
    const int S = 16;
    // Declared before the runtime: shared memory outlives the images made over it.
    Layer spot = cltest::randomLayer(S, S, 72, 0.f, 0.5f), point = cltest::randomLayer(S, S, 73, 0.f, 0.5f);
    auto rt = makeRuntime(40, 24);
    Frame dst = randomFrame(40, 24, false, 70);
    const Plane mask = cltest::randomPlane(S, S, 1, 71);
    rt->createNetOut(sizeImage(S, S), sizeImage(S, S, 3 * S), sizeImage(S, S));
    ASSERT_EQ(writeImage(*rt, "maskBlend", mask), 0);
    rt->createMaskBlendRot(sizeImage(S, S));
    // Gives both layers images of their own first; sharing then has something to replace.
    rt->createDstBlend(layerImage(spot), dst.img);
    const YImage spotImg = layerImage(spot), pointImg = layerImage(point);
    // What the turn of 0 makes of a layer: rows flipped, values times 255.
    auto expectTurned = [&](const char* name, const float* src, int rowFloats) {
        // The rotation is run anew on each call, so the Rot image reflects whatever memory the
        // layer name stands for at that moment. A failed ASSERT in here leaves the lambda, not the
        // test.
        ASSERT_EQ(rt->runRotate(S, S, 0, true), 0);
        Layer got(S, S);
        ASSERT_EQ(readLayer(*rt, name, got), 0);
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x)
                for (int c = 0; c < 4; ++c) {
                    const cltest::Pos p = posP(0, x, y, S, S);
                    // rowFloats is the source's row length in floats, so padded rows work too. For
                    // p = (0, 0) and S = 16 the index is 15 x 64 = 960 in a tight layer and 15 x
                    // 65 = 975 in the padded one.
                    ASSERT_FLOAT_EQ(got.at(x, y, c), src[size_t(S - 1 - p.y) * rowFloats + size_t(p.x) * 4 + c] * 255.0f)
                        << name << " " << x << "," << y << "," << c;
                }
    };

    ASSERT_EQ(rt->shareBlendLayers(spotImg, pointImg), 0);
    // Kept to tell later whether the name still leads to the shared image.
    const OclMemHandle shared = rt->findMemory("spotBlend");
    ASSERT_EQ(rt->uploadBlendLayers(spotImg, pointImg), 0);
    expectTurned("spotBlendRot", spot.px.data(), 4 * S);
    expectTurned("pointBlendRot", point.px.data(), 4 * S);

    // Changes the values in place, at the same address. The upload that follows has to make them
    // visible to the device.
    for (float& v : spot.px) v = v * 0.5f + 0.25f;
    ASSERT_EQ(rt->uploadBlendLayers(spotImg, pointImg), 0);
    expectTurned("spotBlendRot", spot.px.data(), 4 * S);
    ASSERT_EQ(rt->shareBlendLayers(spotImg, pointImg), 0);
    EXPECT_EQ(rt->findMemory("spotBlend"), shared);  // the same memory keeps its image

    Layer other = cltest::randomLayer(S, S, 74, 0.f, 0.5f);
    // A copy of the host values, to show that uploading another layer did not write through the
    // shared image into this memory.
    const std::vector<float> spotBefore = spot.px;
    // Just the spot layer changes its memory; the point layer is passed as before.
    ASSERT_EQ(rt->uploadBlendLayers(layerImage(other), pointImg), 0);
    expectTurned("spotBlendRot", other.px.data(), 4 * S);
    EXPECT_EQ(spot.px, spotBefore);
    EXPECT_NE(rt->findMemory("spotBlend"), shared);

    ASSERT_EQ(rt->shareBlendLayers(spotImg, pointImg), 0);
    // Layers are found by the address of their host memory, so handing back the spot memory must
    // leave the point layer in place.
    rt->forgetHostLayers(spot.px.data());
    EXPECT_EQ(rt->findMemory("spotBlend"), nullptr);
    EXPECT_NE(rt->findMemory("pointBlend"), nullptr);
    rt->forgetHostLayers(point.px.data());
    EXPECT_EQ(rt->findMemory("pointBlend"), nullptr);

    // Rows of S texels and 4 bytes: no image can be made over them; the layer is written.
    rt->createDstBlend(layerImage(spot), dst.img);
    const int rowFloats = 4 * S + 1;
    // The filler of -1 would come out as -255 if padding were read as texels, far outside the 0 to
    // 127.5 of real values.
    std::vector<float> padded(size_t(rowFloats) * S, -1.f);
    for (int y = 0; y < S; ++y)
        for (int i = 0; i < 4 * S; ++i) padded[size_t(y) * rowFloats + i] = other.px[size_t(y) * 4 * S + i];
    // Size and format stay those of the spot layer; just the stride, 65 x 4 = 260 bytes, and the
    // data pointer differ.
    YImage paddedImg = spotImg;
    paddedImg.stride[0] = rowFloats * int(sizeof(float));
    paddedImg.data[0] = reinterpret_cast<uint8_t*>(padded.data());
    // The refused sharing must leave this image under the name, because the upload after it still
    // needs somewhere to write.
    const OclMemHandle own = rt->findMemory("spotBlend");
    EXPECT_NE(rt->shareBlendLayers(paddedImg, pointImg), 0);
    EXPECT_EQ(rt->findMemory("spotBlend"), own);
    ASSERT_EQ(rt->uploadBlendLayers(paddedImg, pointImg), 0);
    // Reading with 65 floats per row shows that the upload skipped the padding at the end of the
    // rows.
    expectTurned("spotBlendRot", padded.data(), rowFloats);
}

}  // namespace
