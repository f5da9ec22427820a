// Sizes of the runTime's kernel operations against the named memory they work on: an operation whose
// sizes exceed an image it reads or writes, or a buffer it writes, is refused before anything is
// enqueued; the quarter turns of the network post-processing on frames that are not square.
#include <functional>

#include "log_capture.h"
#include "runtime_test_util.h"

using namespace rttest;
using cltest::expectNear;
using cltest::posP;
using cltest::posQ;

namespace {

constexpr uint8_t kSentinel = 0x5A;

// Every named object of the runtime made for n x n frames, masks, crops and render layers.
struct AllMemory {
    int n;
    Frame frame;
    Plane mask, rgb, mask3;
    Layer layer;
    YImage maskImg, rgbImg, mask3Img;
    explicit AllMemory(runTime& rt, int side)
        : n(side), frame(randomFrame(side, side, false, 90)), mask(cltest::randomPlane(side, side, 1, 91)),
          rgb(side, side, 3), mask3(side, side, 3), layer(cltest::randomLayer(side, side, 92, 0.f, 0.5f)) {
        maskImg = planeImage(mask, kYIFormatGray);
        rgbImg = planeImage(rgb, kYIFormatR8G8B8);
        mask3Img = planeImage(mask3, kYIFormatR8G8B8);
        loadFrame(rt, frame, maskImg);
        const YImage sq = sizeImage(side, side, 0, kYIFormatNV12);
        rt.createImgCrop(sq, sq);
        rt.createImgCropRez(sq, sq);
        rt.createImgCropRot(sq, mask3Img);
        rt.createImgCropRGB(rgbImg);
        rt.createNetOut(sq, rgbImg, sq);
        rt.createMaskBlendRot(sq);
        rt.createDstBlend(layerImage(layer), frame.img);
    }
};

// runBlurDilate(16, 16, ...) on 8 x 8 images and its kind: each operation refuses sizes beyond the
// images it names and leaves them as they were; the same operations at the images' size run.
TEST(RuntimeSizes, OperationsRefuseSizesBeyondTheirImages) {
    VerboseLog verbose;
    const int n = 8;
    struct Case {
        const char* what;
        const char* written;  // an image the operation writes (null: none to look at)
        std::function<int(runTime&, AllMemory&, int m)> run;
    };
    const Case cases[] = {
        {"runNetPreInput", "imgCropY",
         [](runTime& rt, AllMemory& a, int m) {
             return rt.runNetPreInput(m, m, 0, 0, 0, 0, a.frame.img, a.maskImg, sizeImage(m, m, 0, kYIFormatNV12), true);
         }},
        {"runNetPreInput, larger resize", "imgCropRezY",
         [](runTime& rt, AllMemory& a, int m) {
             return rt.runNetPreInput(a.n, a.n, 0, 0, 0, 0, a.frame.img, a.maskImg, sizeImage(m, m, 0, kYIFormatNV12),
                                      true);
         }},
        {"runNetCropRotate", "imgCropRot",
         [](runTime& rt, AllMemory& a, int m) {
             return rt.runNetCropRotate(m, m, sizeImage(m, m, 3 * a.n), sizeImage(m, m, 3 * a.n), 0, 90, true);
         }},
        {"runNetCropResize", "netOutSrcTmp", [](runTime& rt, AllMemory&, int m) { return rt.runNetCropResize(m, m, true); }},
        {"runNetOutRotate", "netOutSrcTmpRot",
         [](runTime& rt, AllMemory& a, int m) {
             return rt.runNetOutRotate(m, m, sizeImage(m, m, 3 * a.n), sizeImage(m, m, a.n), 0, 180, true);
         }},
        {"runBlurDilate", "maskBlendRot", [](runTime& rt, AllMemory&, int m) { return rt.runBlurDilate(m, m, 1, 1, true); }},
        {"runRotate", "maskBlendRot", [](runTime& rt, AllMemory&, int m) { return rt.runRotate(m, m, 270, true); }},
        {"runBlendingV1, render size", nullptr,
         [](runTime& rt, AllMemory& a, int m) {
             const YImage& f = a.frame.img;
             return rt.runBlendingV1(a.n, a.n, m, f.stride[0], f.stride[1], f.stride[0], f.stride[1], 0.5f, 0.5f, 0, true);
         }},
        {"runBlendingV2, frame size", nullptr,
         [](runTime& rt, AllMemory& a, int m) {
             const YImage& f = a.frame.img;
             return rt.runBlendingV2(m, m, a.n, f.stride[0], f.stride[1], f.stride[0], f.stride[1], 0.5f, 0, true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rt = makeRuntime(n, n);
        AllMemory all(*rt, n);
        const Plane sentinel(n, n, 1, kSentinel);
        if (c.written != nullptr) {
            ASSERT_EQ(writeImage(*rt, c.written, sentinel), 0);
        }
        {
            testlog::LogCapture log;
            EXPECT_EQ(c.run(*rt, all, 2 * n), 3);
            EXPECT_TRUE(log.contains("needed")) << "the refusal names the image";
        }
        if (c.written != nullptr) {
            Plane got(n, n);
            ASSERT_EQ(readImage(*rt, c.written, got), 0);
            EXPECT_EQ(got.px, sentinel.px) << "nothing was enqueued";
        }
        EXPECT_EQ(c.run(*rt, all, n), 0) << "at the images' size";
    }
}

// The post-processing resizes the frame into the temporary images and turns it into the small
// frame: a quarter turn reads a source of the turned size. Made at the output size, a frame that is
// not square is refused in the quarter turns; made large enough, with the resize run at the turned
// size, every turn is correct.
TEST(RuntimeSizes, OutRotateQuarterTurnsOfFramesThatAreNotSquare) {
    VerboseLog verbose;
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{12, 8}, Case{8, 12}, Case{10, 10}}) {
        for (int turn : {0, 90, 180, 270}) {
            for (int large = 0; large < 2; ++large) {
                SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " turn " << turn << " large " << large);
                const bool quarter = turn == 90 || turn == 270;
                const int sw = quarter ? c.h : c.w, sh = quarter ? c.w : c.h;  // the source before the turn
                const int side = std::max(c.w, c.h);
                auto rt = makeRuntime(sw, sh);
                Frame f = randomFrame(sw, sh, true, 100 + turn);
                Plane mask = cltest::randomPlane(sw, sh, 1, 101), rgb(c.w, c.h, 3), maskOut(c.w, c.h);
                YImage rgbImg = planeImage(rgb, kYIFormatR8G8B8), maskImg = planeImage(maskOut, kYIFormatGray);
                loadFrame(*rt, f, planeImage(mask, kYIFormatGray));
                const YImage made = large ? sizeImage(side, side) : sizeImage(c.w, c.h);
                rt->createNetOut(made, rgbImg, made);
                const bool fits = large || !quarter || c.w == c.h;
                ASSERT_EQ(rt->runNetCropResize(sw, sh, false), fits ? 0 : 3);
                ASSERT_EQ(rt->runNetOutRotate(c.w, c.h, rgbImg, maskImg, 1, turn, true), fits ? 0 : 3);
                if (!fits) continue;
                ASSERT_EQ(rt->downloadNetOutput(rgbImg, maskImg), 0);
                Plane wantRgb(c.w, c.h, 3), wantMask(c.w, c.h);
                for (int y = 0; y < c.h; ++y) {
                    for (int x = 0; x < c.w; ++x) {
                        const cltest::Pos p = posP(turn, x, y, c.w, c.h), q = posQ(turn, x, y, c.w, c.h);
                        wantMask.at(x, y) = mask.at(p.x, p.y);
                        frameRgb(f, p.x, p.y, q.x, q.y, true, &wantRgb.at(x, y, 0));
                    }
                }
                expectNear(maskOut, wantMask, 0, "mask");
                expectNear(rgb, wantRgb, 1, "rgb");
            }
        }
    }
}

// The blend writes the result planes at the row pitches it is given: a pitch larger than the one
// the destination memory was made with is refused, and the memory keeps what it held.
TEST(RuntimeSizes, BlendRefusesADestinationPitchBeyondItsMemory) {
    VerboseLog verbose;
    const int W = 40, H = 24, S = 16;
    struct Case {
        const char* what;
        int extraY, extraUV;  // bytes added to the pitches the memory was made with
        bool v1;
    };
    const Case cases[] = {{"luma pitch, v1", 8, 0, true},   {"chroma pitch, v1", 0, 8, true},
                          {"luma pitch, v2", 1, 0, false},  {"chroma pitch, v2", 0, 2, false},
                          {"the pitches made, v1", 0, 0, true}, {"the pitches made, v2", 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rt = makeRuntime(W, H);
        Frame f = randomFrame(W, H, false, 110);
        Layer layer = cltest::randomLayer(S, S, 111, 0.f, 0.5f);
        rt->createSrcBlend(f.img);
        ASSERT_EQ(rt->uploadSrcBlend(f.img), 0);
        rt->createNetOut(sizeImage(S, S), sizeImage(S, S, 3 * S), sizeImage(S, S));
        ASSERT_EQ(writeImage(*rt, "maskBlend", cltest::randomPlane(S, S, 1, 112)), 0);
        rt->createMaskBlendRot(sizeImage(S, S));
        Frame dst = randomFrame(W, H, false, 113);
        rt->createDstBlend(layerImage(layer), dst.img);
        ASSERT_EQ(rt->uploadBlendLayers(layerImage(layer), layerImage(layer)), 0);
        ASSERT_EQ(rt->runRotate(S, S, 0, true), 0);
        // What the destination memory holds before the blend and after it.
        const auto download = [&](std::vector<uint8_t>& y, std::vector<uint8_t>& uv) {
            YImage d = dst.img;
            y.assign(dst.yBytes.size(), kSentinel);
            uv.assign(dst.uvBytes.size(), kSentinel);
            d.data[0] = y.data();
            d.data[1] = uv.data();
            return rt->downloadDstBlend(d);
        };
        std::vector<uint8_t> y0, uv0, y1, uv1;
        ASSERT_EQ(download(y0, uv0), 0);
        const int sy = dst.img.stride[0] + c.extraY, suv = dst.img.stride[1] + c.extraUV;
        const bool refused = c.extraY != 0 || c.extraUV != 0;
        const int r = c.v1 ? rt->runBlendingV1(W, H, S, f.img.stride[0], f.img.stride[1], sy, suv, 0.5f, 0.5f, 0, true)
                           : rt->runBlendingV2(W, H, S, f.img.stride[0], f.img.stride[1], sy, suv, 0.5f, 0, true);
        EXPECT_EQ(r, refused ? -38 : 0);
        ASSERT_EQ(download(y1, uv1), 0);
        if (refused) {
            EXPECT_TRUE(y1 == y0) << "luma memory untouched";
            EXPECT_TRUE(uv1 == uv0) << "chroma memory untouched";
        } else {
            EXPECT_FALSE(y1 == y0 && uv1 == uv0) << "the blend wrote";
        }
    }
}

}  // namespace
