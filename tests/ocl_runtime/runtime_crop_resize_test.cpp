// The network input's crop and resize in one pass (runNetPreCropResize) against the two kernels it
// replaces (runNetPreInput: the padded crop, then its resize) on the same device, byte for byte, and
// against a CPU reference of the formulas (the crop black beyond the frame and in the letterbox,
// then bilinear sampling with clamp-to-edge) within 1.
#include "log_capture.h"
#include "runtime_test_util.h"

using namespace rttest;
using cltest::expectNear;

namespace {

struct Planes {
    Plane y, uv, mask;
    Planes(int w, int h) : y(w, h), uv(w / 2, h / 2, 2), mask(w, h) {}
};

Planes readResized(runTime& rt, int w, int h) {
    Planes p(w, h);
    EXPECT_EQ(readImage(rt, "imgCropRezY", p.y), 0);
    EXPECT_EQ(readImage(rt, "imgCropRezUV", p.uv), 0);
    EXPECT_EQ(readImage(rt, "maskCropRez", p.mask), 0);
    return p;
}

struct Case {
    const char* what;
    int W, H;             // frame
    int cw, ch;           // padded crop
    int padW, padH, x1, y1;
    int outW, outH;       // resized
};

// The padded crop of the frame as the formulas give it (black beyond the frame and in the letterbox).
Planes cropReference(const Case& c, const Frame& f, const Plane& mask) {
    Planes crop(c.cw, c.ch);
    cltest::paddedCropRef(f.y, f.uv, mask, {c.x1, c.y1, c.padW, c.padH}, crop.y, crop.uv, crop.mask);
    return crop;
}

Planes resizeReference(const Planes& crop, int w, int h) {
    Planes out(w, h);
    const float fx = 1.0f / w, fy = 1.0f / h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            out.y.at(x, y) = cltest::bilinear(crop.y, (x + 0.5f) * fx, (y + 0.5f) * fy, 0);
            out.mask.at(x, y) = cltest::bilinear(crop.mask, (x + 0.5f) * fx, (y + 0.5f) * fy, 0);
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            for (int k = 0; k < 2; ++k)
                out.uv.at(x, y, k) = cltest::bilinear(crop.uv, (x + 0.5f) * 2.0f * fx, (y + 0.5f) * 2.0f * fy, k);
        }
    }
    return out;
}

TEST(RuntimeCropResize, OnePassGivesTheBytesOfTheCropThenTheResize) {
    VerboseLog verbose;
    const Case cases[] = {
        // A tall portrait crop letterboxed left and right (odd band), shrunk.
        {"tall crop, odd letterbox", 96, 128, 113, 113, 7, 0, 20, 10, 64, 64},
        // A wide crop letterboxed top and bottom, enlarged.
        {"wide crop, enlarged", 60, 40, 50, 50, 0, 11, 6, 4, 80, 80},
        // The crop runs past the frame's right and bottom edges, odd sizes.
        {"past the frame", 41, 27, 37, 37, 3, 2, 20, 12, 33, 21},
        // Crop and output of one size: the resize copies.
        {"same size", 48, 32, 32, 32, 4, 0, 10, 0, 32, 32},
        // The whole frame, no letterbox.
        {"whole frame", 40, 24, 40, 24, 0, 0, 0, 0, 24, 16},
    };
    for (const Case& c : cases) {
        for (int nv21 = 0; nv21 < 2; ++nv21) {
            SCOPED_TRACE(testing::Message() << c.what << " nv21 " << nv21);
            auto rt = makeRuntime(c.W, c.H);
            Frame f = randomFrame(c.W, c.H, nv21, 120);
            const Plane mask = cltest::randomPlane((c.W + 3) / 4, (c.H + 3) / 4, 1, 121);
            const YImage maskIn = planeImage(const_cast<Plane&>(mask), kYIFormatGray);
            const YImage resized = sizeImage(c.outW, c.outH, 0, nv21 ? kYIFormatNV21 : kYIFormatNV12);
            loadFrame(*rt, f, maskIn);
            rt->createImgCrop(sizeImage(c.cw, c.ch), sizeImage(c.cw, c.ch));
            rt->createImgCropRez(resized, resized);
            ASSERT_EQ(rt->runNetPreInput(c.cw, c.ch, c.padW, c.padH, c.x1, c.y1, f.img, maskIn, resized, true), 0);
            const Planes twoKernels = readResized(*rt, c.outW, c.outH);
            // The one pass on memory that held something else: every pixel is written.
            rt->releaseNetPreSet();
            rt->createImgCropRez(resized, resized);
            const Plane junk(c.outW, c.outH, 1, 0xA5), junkUV(c.outW / 2, c.outH / 2, 2, 0xA5);
            ASSERT_EQ(writeImage(*rt, "imgCropRezY", junk), 0);
            ASSERT_EQ(writeImage(*rt, "imgCropRezUV", junkUV), 0);
            ASSERT_EQ(writeImage(*rt, "maskCropRez", junk), 0);
            ASSERT_EQ(rt->runNetPreCropResize(c.cw, c.ch, c.padW, c.padH, c.x1, c.y1, f.img, maskIn, resized, true), 0);
            EXPECT_EQ(rt->findMemory("imgCropY"), nullptr) << "no crop image is needed";
            const Planes onePass = readResized(*rt, c.outW, c.outH);
            expectNear(onePass.y, twoKernels.y, 0, "luma, two kernels");
            expectNear(onePass.uv, twoKernels.uv, 0, "chroma, two kernels");
            expectNear(onePass.mask, twoKernels.mask, 0, "mask, two kernels");
            const Planes want = resizeReference(cropReference(c, f, mask), c.outW, c.outH);
            expectNear(onePass.y, want.y, 1, "luma, reference");
            expectNear(onePass.uv, want.uv, 1, "chroma, reference");
            expectNear(onePass.mask, want.mask, 1, "mask, reference");
        }
    }
}

// Refusals before anything is enqueued: a missing kernel or memory object, a resized image larger
// than its memory, a crop without pixels.
TEST(RuntimeCropResize, RefusalsLeaveTheResizedImagesAlone) {
    VerboseLog verbose;
    const int W = 40, H = 24, N = 16;
    Frame f = randomFrame(W, H, false, 130);
    Plane mask = cltest::randomPlane(W / 4, H / 4, 1, 131);
    const YImage maskIn = planeImage(mask, kYIFormatGray);
    struct Refusal {
        const char* what;
        bool kernels;
        int outSize;    // resized size asked for
        int cropSide;   // padded crop side
        bool maskMade;
        int want;
    };
    const Refusal cases[] = {{"no kernels", false, N, 20, true, -48}, {"no mask memory", true, N, 20, false, -38},
                             {"resized beyond its memory", true, 2 * N, 20, true, 3},
                             {"empty crop", true, N, 0, true, 3}};
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        auto rt = makeRuntime(W, H, c.kernels);
        rt->createSrcBlend(f.img);
        ASSERT_EQ(rt->uploadSrcBlend(f.img), 0);
        if (c.maskMade) {
            rt->createMaskNetPre(maskIn);
            ASSERT_EQ(rt->uploadMaskNetPre(maskIn), 0);
        }
        const YImage made = sizeImage(N, N, 0, kYIFormatNV12);
        rt->createImgCropRez(made, made);
        const Plane sentinel(N, N, 1, 0x5A);
        ASSERT_EQ(writeImage(*rt, "imgCropRezY", sentinel), 0);
        EXPECT_EQ(rt->runNetPreCropResize(c.cropSide, c.cropSide, 0, 0, 0, 0, f.img, maskIn,
                                          sizeImage(c.outSize, c.outSize, 0, kYIFormatNV12), true),
                  c.want);
        Plane got(N, N);
        ASSERT_EQ(readImage(*rt, "imgCropRezY", got), 0);
        EXPECT_EQ(got.px, sentinel.px);
    }
}

}  // namespace
