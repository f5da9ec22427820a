// The albedo-normal stage on the stand-in runtime with the shipped model, llvmpipe and PoCL: the
// synthetic portrait through init and process on a pipeline thread, in every rotation, and the
// refusals of process (empty body mask, failing device transfers, a model without its tensors).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../gl_render/gl_test_support.h"
#include "pin_opencl_driver.h"
#include "base/ogl_base/material_mgr.h"
#include "cv/ximage.h"
#include "framework/xthread_flow.h"
#include "log_capture.h"
#include "platform/ydnn_standin.h"
#include "portrait_fixture.h"
#include "relighting/albedonormal/albedonormal.h"
#include "relighting/relight_config.h"

namespace {

using zelo_test::PortraitSpec;
using zelo_test::Region;
using zelo_test::SyntheticPortrait;

// The static is built on the first call and shared by the whole test program, so each later call
// gets the same runtime object.
zplat::YdnnStandin& runtime() {
    static zplat::YdnnStandin standin(YDNN_STANDIN_PATH);
    return standin;
}

// Both parsers fill the same object, one after the other. The checks are EXPECT because ASSERT
// needs a void function, so a parse failure is recorded and the config is still returned.
RelightConfig shippedConfig() {
    RelightConfig cfg;
    EXPECT_EQ(0, parseModelsConfig(std::string(ZELO_SOURCE_DIR) + "/data/config/ph4x_relight_models.xml", cfg));
    EXPECT_EQ(0, parseEffectConfig(std::string(ZELO_SOURCE_DIR) + "/data/config/ph4x_relight_effect.xml", cfg));
    return cfg;
}

// The body mask at a quarter of the frame's size, portrait 255, as the flow hands it over.
cv::XImage quarterMask(SyntheticPortrait& p) {
    const int w = p.src().width / 4, h = p.src().height / 4;
    cv::XImage m(nullptr, w, h, cv::XFMT_GRAY_U8);
    // Mask pixel (x, y) stands for a 4 x 4 block of the frame and samples it at offset 2, near the
    // middle. The last column reads frame column 4 w - 2, which stays inside a width that 4 does
    // not divide.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            *m.ptr(0, y, x) = p.regionAtFramePixel(4 * x + 2, 4 * y + 2) == Region::Background ? 0 : 255;
    return m;
}

// Hue in degrees from 0 to below 360, saturation from 0 to 1, and value left on the byte scale of
// 0 to 255.
struct Hsv {
    double h, s, v;
};
// Takes three bytes in the order R, G, B. Bytes 200, 150, 100 give d = 100, hue 60 x 50 / 100 =
// 30, saturation 0.5 and value 200. Grey keeps hue 0 and black saturation 0, which avoids both
// divisions by zero.
Hsv hsvOf(const uint8_t* p) {
    const double r = p[0], g = p[1], b = p[2];
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    double h = 0;
    if (d > 0) {
        if (mx == r) h = 60 * (g - b) / d;
        else if (mx == g) h = 60 * (b - r) / d + 120;
        else h = 60 * (r - g) / d + 240;
        // With red largest and blue above green the sector formula goes negative: 200, 100, 150
        // gives -30, which becomes 330.
        if (h < 0) h += 360;
    }
    return {h, mx > 0 ? d / mx : 0, mx};
}
// Pixel (x, y) of an R8G8B8 image.
const uint8_t* rgbAt(const cv::XImage& img, int x, int y) { return img.ptr(0, y, 3 * x); }
double luma(const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

struct Outputs {
    cv::XImage albedo, normal, srcSmall, maskSmall;
};

class AlbedoNormalStage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)framework::Flow::getInstance().init(3, 2);  // 3 when already running
        // The static handle limits this to one dlopen per process, and RTLD_NODELETE keeps the
        // library mapped even if a handle to it is closed.
        static void* shareBuf = dlopen(SHARE_BUF_STANDIN_PATH, RTLD_NOW | RTLD_NODELETE);
        ASSERT_NE(nullptr, shareBuf) << dlerror();
        ASSERT_TRUE(runtime().ok()) << "stand-in runtime " << YDNN_STANDIN_PATH;
    }

    // Runs before each test body, because makeManager hands out pointers into mWork and the string
    // must be filled by then.
    void SetUp() override { mWork = gltest::makeWorkFolder(); }

    // The manager is sized for one frame, so a test needs one for each frame size it processes. A
    // failing init is recorded here, but the manager is returned all the same.
    std::unique_ptr<MaterialManager> makeManager(const RelightConfig& cfg, int width, int height) {
        std::unique_ptr<MaterialManager> mgr(new MaterialManager(cfg, 1, nullptr, width, height));
        Ph4xRelightInitParam init{};
        init.width = width;
        init.height = height;
        init.format = kYIFormatNV21;
        init.binPath = mWork.c_str();
        init.dumpPath = mWork.c_str();
        init.needCreateEGL = 1;
        EXPECT_EQ(0, mgr->init(&init));
        return mgr;
    }

    // init and process as the flow queues them, on a pipeline thread.
    static int initOnPipeline(AlbedoNormal& stage) {
        // get() blocks until the queued call has finished and yields its return code, so the
        // caller's stage outlives the work.
        return framework::Flow::getInstance().addPipeline(&AlbedoNormal::init, &stage).get();
    }
    // The images travel as reference wrappers, so the stage writes straight into the caller's
    // Outputs. That holds because get() waits here, while the caller's objects are still alive.
    static int processOnPipeline(AlbedoNormal& stage, int rotation, MaterialManager* mgr, const cv::XImage& src,
                                 const cv::XImage& mask, Outputs& out) {
        return framework::Flow::getInstance()
            .addPipeline(&AlbedoNormal::process, &stage, rotation, mgr, std::cref(src), std::cref(mask),
                         std::ref(out.albedo), std::ref(out.normal), std::ref(out.srcSmall),
                         std::ref(out.maskSmall))
            .get();
    }

    std::string mWork;
};

// One stage is initialised once and then serves all five rotations, while the portrait and the
// manager are rebuilt for each. State left over from one rotation would show up in the next.
TEST_F(AlbedoNormalStage, PortraitInEveryRotation) {
    const RelightConfig cfg = shippedConfig();
    AlbedoNormal stage(cfg);
    ASSERT_EQ(0, initOnPipeline(stage));
    for (int rotation : {0, 90, 180, 270, 360}) {
        SCOPED_TRACE(rotation);
        PortraitSpec spec;
        spec.rotation = rotation;
        SyntheticPortrait p(spec);
        std::unique_ptr<MaterialManager> mgr = makeManager(cfg, p.src().width, p.src().height);
        ASSERT_NE(nullptr, mgr->mGpuOclContext);
        const cv::XImage src = cv::XImage::wrap(p.src());
        const cv::XImage mask = quarterMask(p);
        Outputs out;
        ASSERT_EQ(0, processOnPipeline(stage, rotation, mgr.get(), src, mask, out));
        for (const cv::XImage* img : {&out.albedo, &out.normal, &out.srcSmall}) {
            ASSERT_TRUE(img->isFormat(cv::XFMT_RGB_U8));
            ASSERT_EQ(512, img->width);
            ASSERT_EQ(512, img->height);
        }
        ASSERT_TRUE(out.maskSmall.isFormat(cv::XFMT_GRAY_U8) && out.maskSmall.width == 512);
        ASSERT_TRUE(out.srcSmall.owns() && out.maskSmall.owns());

        // Small upright pixel (j, i) shows the upright portrait at ((j + 0.5) uw / 512, ...).
        const float kx = float(p.uprightWidth()) / 512.f, ky = float(p.uprightHeight()) / 512.f;
        // The arguments are column first, then row, the reverse of ptr(plane, row, column). The
        // half puts the sample at the pixel's centre.
        auto regionAt = [&](int j, int i) { return p.regionAt((j + 0.5f) * kx, (i + 0.5f) * ky); };

        // The small source and mask are the upright frame.
        const int ci = int(p.faceCy() / ky), cj = int(p.faceCx() / kx);
        EXPECT_EQ(Region::Skin, regionAt(cj, ci));
        // The face centre must be portrait and the corner background. A small mask left in the
        // frame's own orientation or shifted would tend to miss one of the two.
        EXPECT_GT(*out.maskSmall.ptr(0, ci, cj), 200);
        EXPECT_EQ(0, *out.maskSmall.ptr(0, 2, 2));
        const Hsv skin = hsvOf(rgbAt(out.srcSmall, cj, ci));
        EXPECT_LT(skin.h, 40.0);  // an orange skin tone

        // Albedo: the hue of the source and a smaller luma spread over the skin.
        double sumA = 0, sumA2 = 0, sumS = 0, sumS2 = 0, hueDiff = 0;
        int n = 0, nHue = 0;
        for (int i = 0; i < 512; ++i)
            for (int j = 0; j < 512; ++j) {
                // Skin by geometry alone is not enough: where the mask is below 250 the paste
                // mixes in a visible share of the source, which would pull the albedo statistics
                // towards it.
                if (regionAt(j, i) != Region::Skin || *out.maskSmall.ptr(0, i, j) < 250) continue;
                const uint8_t* a = rgbAt(out.albedo, j, i);
                const uint8_t* s = rgbAt(out.srcSmall, j, i);
                const double la = luma(a), ls = luma(s);
                sumA += la, sumA2 += la * la, sumS += ls, sumS2 += ls * ls, ++n;
                const Hsv ha = hsvOf(a), hs = hsvOf(s);
                // The hue of a nearly grey pixel swings with a single byte step, so a pixel counts
                // for hue when both colours are clearly saturated.
                if (hs.s > 0.15 && ha.s > 0.15) {
                    const double d = std::fabs(ha.h - hs.h);
                    // Hue is circular: 359 and 1 differ by 358 as numbers but by 2 degrees on the
                    // circle.
                    hueDiff += std::min(d, 360 - d), ++nHue;
                }
            }
        // These two guards keep the divisions below away from zero and the averages from resting
        // on a handful of pixels.
        ASSERT_GT(n, 2000);
        ASSERT_GT(nHue, n / 2);
        // Standard deviation as the root of the mean square less the squared mean: lumas 100 and
        // 110 give 11050 - 11025 = 25, so 5.
        const double sdA = std::sqrt(sumA2 / n - (sumA / n) * (sumA / n));
        const double sdS = std::sqrt(sumS2 / n - (sumS / n) * (sumS / n));
        EXPECT_LT(sdA, 0.75 * sdS) << "albedo " << sdA << " source " << sdS;
        EXPECT_LT(hueDiff / nHue, 4.0);

        // Normals face the camera at the face's centre and tilt outwards at the silhouette.
        const uint8_t* c = rgbAt(out.normal, cj, ci);
        // A component from -1 to 1 is stored as (n + 1) / 2 x 255, so a normal straight at the
        // camera reads 127, 127, 255.
        EXPECT_NEAR(127, c[0], 2);
        EXPECT_NEAR(127, c[1], 2);
        EXPECT_NEAR(255, c[2], 2);
        // First and last solid mask column on the face's row. If there is none, left stays -1 and
        // the assertion below stops the test before any pixel is read.
        int left = -1, right = -1;
        for (int j = 0; j < 512; ++j) {
            if (*out.maskSmall.ptr(0, ci, j) < 250) continue;
            if (left < 0) left = j;
            right = j;
        }
        ASSERT_GT(left, 0);
        ASSERT_LT(right, 511);
        // Three columns inside the edge avoids the blended rim. Red below 127 leans left and above
        // it right: 110 is about -0.14 and 144 about +0.13.
        EXPECT_LT(rgbAt(out.normal, left + 3, ci)[0], 110);
        EXPECT_GT(rgbAt(out.normal, right - 3, ci)[0], 144);
        // Outside the portrait: the source as albedo, a flat normal.
        EXPECT_EQ(0, std::memcmp(rgbAt(out.albedo, 2, 2), rgbAt(out.srcSmall, 2, 2), 3));
        const uint8_t* corner = rgbAt(out.normal, 2, 2);
        EXPECT_EQ(127, corner[0]);
        EXPECT_EQ(127, corner[1]);
        EXPECT_EQ(255, corner[2]);

        // The same frame again gives the same bytes.
        Outputs again;
        ASSERT_EQ(0, processOnPipeline(stage, rotation, mgr.get(), src, mask, again));
        for (int i = 0; i < 512; ++i) {
            // Compared row by row over the 3 x 512 pixel bytes, so that any padding at the end of
            // a row does not count.
            ASSERT_EQ(0, std::memcmp(rgbAt(out.albedo, 0, i), rgbAt(again.albedo, 0, i), 3 * 512)) << i;
            ASSERT_EQ(0, std::memcmp(rgbAt(out.normal, 0, i), rgbAt(again.normal, 0, i), 3 * 512)) << i;
        }
    }
    EXPECT_EQ(0, stage.deinit());
}

// Fills every texel of a named 8- or 16-bit image with `value`.
void poisonImage(runTime& rt, const char* name, int w, int h, int bytesPerTexel, uint8_t value) {
    std::vector<uint8_t> bytes(size_t(w) * h * bytesPerTexel, value);
    OclMemDesc d;
    d.width = w;
    d.height = h;
    d.rowPitch = uint32_t(w * bytesPerTexel);
    d.holder.mem = rt.findMemory(name);
    d.holder.hostPtr = bytes.data();
    ASSERT_EQ(0, rt.getOperatorBase()->enqueueWriteImage(d)) << name;
}

// Device memory made, filled with `value` and released at the crop's sizes, so that the next frame's
// new images are likely to be handed the same memory.
void poisonCropMemory(runTime& rt, int side, int net, uint8_t value) {
    YImage square{}, input{};
    square.width = square.height = side;
    input.width = input.height = net;
    rt.createImgCrop(square, square);
    rt.createImgCropRez(input, input);
    for (const char* name : {"imgCropY", "maskCrop"}) poisonImage(rt, name, side, side, 1, value);
    poisonImage(rt, "imgCropUV", side / 2, side / 2, 2, value);
    for (const char* name : {"imgCropRezY", "maskCropRez"}) poisonImage(rt, name, net, net, 1, value);
    poisonImage(rt, "imgCropRezUV", net / 2, net / 2, 2, value);
    rt.releaseNetPreSet();
}

// The pixel bytes of an 8-bit image, row by row.
std::vector<uint8_t> bytesOf(const cv::XImage& img) {
    const int rowBytes = img.format == cv::XFMT_GRAY_U8 ? img.width : 3 * img.width;
    std::vector<uint8_t> out;
    for (int i = 0; i < img.height; ++i) out.insert(out.end(), img.ptr(0, i, 0), img.ptr(0, i, 0) + rowBytes);
    return out;
}

// Small frames put a wide letterbox beside the crop, whose pixels the resize samples: the same frame
// gives the same network input and results whatever the device memory held before.
TEST_F(AlbedoNormalStage, SmallFramesGiveTheSameBytesWhateverTheDeviceMemoryHeld) {
    const RelightConfig cfg = shippedConfig();
    AlbedoNormal stage(cfg);
    ASSERT_EQ(0, initOnPipeline(stage));
    struct Case {
        int width, height, rotation;
    };
    for (const Case c : {Case{96, 128, 0}, Case{128, 96, 0}, Case{96, 128, 90}, Case{128, 96, 270}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rotation " << c.rotation);
        PortraitSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.rotation = c.rotation;
        SyntheticPortrait p(spec);
        std::unique_ptr<MaterialManager> mgr = makeManager(cfg, c.width, c.height);
        ASSERT_NE(nullptr, mgr->mGpuOclContext);
        const cv::XImage src = cv::XImage::wrap(p.src());
        const cv::XImage mask = quarterMask(p);
        std::vector<std::vector<uint8_t>> first;
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            Outputs out;
            ASSERT_EQ(0, processOnPipeline(stage, c.rotation, mgr.get(), src, mask, out));
            const albedonormal::CropInfo& crop = stage.cropInfo();
            ASSERT_TRUE(crop.padding_w > 0 || crop.padding_h > 0) << "the crop is letterboxed";
            const std::vector<std::vector<uint8_t>> got = {bytesOf(stage.netInputImage()), bytesOf(stage.netInputMask()),
                                                           bytesOf(out.albedo), bytesOf(out.normal),
                                                           bytesOf(out.srcSmall)};
            if (round == 0) first = got;
            static const char* const kWhat[] = {"network input", "network mask", "albedo", "normal", "small source"};
            for (size_t k = 0; k < got.size() && round > 0; ++k) EXPECT_TRUE(first[k] == got[k]) << kWhat[k];
            const int side = std::max(crop.cropWidth, crop.cropHeight);
            poisonCropMemory(*mgr->mGpuOclContext, side, stage.netInputImage().width, round % 2 ? 0x00 : 0xFF);
        }
    }
    EXPECT_EQ(0, stage.deinit());
}

// Names of the device memory that lives only while a frame is pre- or post-processed.
const char* const kFrameMemory[] = {"imgCropY",  "imgCropUV",  "maskCrop",    "imgCropRezY", "imgCropRezUV",
                                    "maskCropRez", "imgCropRot", "imgCropRotUV", "maskCropRot", "imgCropRGB",
                                    "maskNetPre"};

void expectFrameMemoryReleased(const runTime& rt) {
    for (const char* name : kFrameMemory) EXPECT_EQ(nullptr, rt.findMemory(name)) << name;
}

// The device memory of the pre- and post-processing stays from frame to frame while the sizes
// hold, is made anew where a size changes, and goes with a frame that fails.
TEST_F(AlbedoNormalStage, DeviceMemoryStaysWhileTheSizesHold) {
    const RelightConfig cfg = shippedConfig();
    AlbedoNormal stage(cfg);
    ASSERT_EQ(0, initOnPipeline(stage));
    SyntheticPortrait p;
    PortraitSpec smallSpec;
    smallSpec.width = 320;
    smallSpec.height = 240;
    SyntheticPortrait smaller(smallSpec);
    std::unique_ptr<MaterialManager> mgr = makeManager(cfg, p.src().width, p.src().height);
    runTime& rt = *mgr->mGpuOclContext;
    const char* const kFrameSized[] = {"srcBlendY", "srcBlendUV", "maskNetPre"};
    const char* const kNetSized[] = {"imgCropRezY", "imgCropRezUV", "maskCropRez", "imgCropRot", "imgCropRotUV",
                                     "maskCropRot", "imgCropRGB", "netOutSrcTmp", "netOutSrcTmpRot",
                                     "netOutSrcTmpUV", "netOutSrcTmpRotUV", "netOutSrcRez", "netOutMaskTmp",
                                     "maskBlend"};
    const auto handles = [&](const auto& names) {
        std::vector<OclMemHandle> h;
        for (const char* n : names) h.push_back(rt.findMemory(n));
        return h;
    };
    const cv::XImage src = cv::XImage::wrap(p.src()), mask = quarterMask(p);
    Outputs out;
    ASSERT_EQ(0, processOnPipeline(stage, 0, mgr.get(), src, mask, out));
    const std::vector<OclMemHandle> frameSized = handles(kFrameSized), netSized = handles(kNetSized);
    for (const OclMemHandle& h : netSized) ASSERT_NE(nullptr, h);
    EXPECT_EQ(nullptr, rt.findMemory("imgCropY")) << "the crop itself is never made";
    ASSERT_EQ(0, processOnPipeline(stage, 90, mgr.get(), src, mask, out));  // another crop, the same sizes
    std::vector<OclMemHandle> now = handles(kFrameSized);
    for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(frameSized[i].get(), now[i].get()) << kFrameSized[i];
    now = handles(kNetSized);
    for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(netSized[i].get(), now[i].get()) << kNetSized[i];

    // A smaller frame: its planes and mask anew (the old ones released), the network's sizes stay.
    const cv::XImage smallSrc = cv::XImage::wrap(smaller.src()), smallMask = quarterMask(smaller);
    ASSERT_EQ(0, processOnPipeline(stage, 0, mgr.get(), smallSrc, smallMask, out));
    now = handles(kFrameSized);
    for (size_t i = 0; i < now.size(); ++i) {
        EXPECT_NE(frameSized[i].get(), now[i].get()) << kFrameSized[i];
        EXPECT_EQ(nullptr, oclMemOf(frameSized[i])) << kFrameSized[i];
    }
    now = handles(kNetSized);
    for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(netSized[i].get(), now[i].get()) << kNetSized[i];

    // A frame that fails (no portrait in its mask) releases the sets; the next one makes them again.
    cv::XImage empty(nullptr, smallMask.width, smallMask.height, cv::XFMT_GRAY_U8);
    for (int y = 0; y < empty.height; ++y) std::fill_n(empty.ptr(0, y, 0), empty.width, 0);
    EXPECT_EQ(3, processOnPipeline(stage, 0, mgr.get(), smallSrc, empty, out));
    expectFrameMemoryReleased(rt);
    for (const char* n : {"netOutSrcTmp", "netOutMaskTmp"}) EXPECT_EQ(nullptr, rt.findMemory(n)) << n;
    ASSERT_EQ(0, processOnPipeline(stage, 0, mgr.get(), smallSrc, smallMask, out));
    for (const char* n : kNetSized) EXPECT_NE(nullptr, rt.findMemory(n)) << n;
    EXPECT_EQ(0, stage.deinit());
}

TEST_F(AlbedoNormalStage, RefusalsOfProcess) {
    const RelightConfig cfg = shippedConfig();
    SyntheticPortrait p;
    std::unique_ptr<MaterialManager> mgr = makeManager(cfg, p.src().width, p.src().height);
    const cv::XImage src = cv::XImage::wrap(p.src());
    const cv::XImage mask = quarterMask(p);
    Outputs out;
    testlog::LogCapture log;
    {
        // Without a model: the tensor records are missing.
        AlbedoNormal unloaded(cfg);
        EXPECT_EQ(3, processOnPipeline(unloaded, 0, mgr.get(), src, mask, out));
        EXPECT_TRUE(log.contains("expression: 'mModel.iBuffs.size() == 2' failed!"));
    }
    AlbedoNormal stage(cfg);
    ASSERT_EQ(0, initOnPipeline(stage));
    EXPECT_EQ(3, processOnPipeline(stage, 45, mgr.get(), src, mask, out));
    EXPECT_EQ(3, processOnPipeline(stage, 0, nullptr, src, mask, out));

    // An empty body mask has no crop.
    cv::XImage empty(nullptr, mask.width, mask.height, cv::XFMT_GRAY_U8);
    for (int y = 0; y < empty.height; ++y) std::fill_n(empty.ptr(0, y, 0), empty.width, 127);
    EXPECT_EQ(3, processOnPipeline(stage, 0, mgr.get(), src, empty, out));
    EXPECT_TRUE(log.contains("expression: 'retCalcPadding == YDKResultSuccess' failed!"));
    EXPECT_FALSE(out.srcSmall.isValid());

    // A frame wider than any device image: the upload fails and is reported.
    const int wide = 1 << 17;
    cv::XImage wideSrc(nullptr, wide, 8, cv::XFMT_NV21_U8);
    cv::XImage wideMask(nullptr, wide / 4, 2, cv::XFMT_GRAY_U8);
    ASSERT_TRUE(wideSrc.isValid() && wideMask.isValid());
    for (int y = 0; y < 8; ++y) std::fill_n(wideSrc.ptr(0, y, 0), wide, 100);
    for (int y = 0; y < 4; ++y) std::fill_n(wideSrc.ptr(1, y, 0), wide, 128);
    for (int y = 0; y < 2; ++y) std::fill_n(wideMask.ptr(0, y, 0), wide / 4, 255);
    EXPECT_NE(0, processOnPipeline(stage, 0, mgr.get(), wideSrc, wideMask, out));
    EXPECT_TRUE(log.contains("expression: 'retUploadSrc == YDKResultSuccess' failed!"));
    EXPECT_FALSE(out.srcSmall.isValid());
    expectFrameMemoryReleased(*mgr->mGpuOclContext);

    // A runtime without its kernels: the crop fails after the memory is made and the frame uploaded.
    {
        std::unique_ptr<runTime> bare(new runTime(p.src().width, p.src().height, 7));
        ASSERT_EQ(0, bare->gpuInit(false, nullptr));
        std::swap(bare, mgr->mGpuOclContext);
        EXPECT_EQ(-48, processOnPipeline(stage, 0, mgr.get(), src, mask, out));
        EXPECT_TRUE(log.contains("expression: 'retNetPreInput == YDKResultSuccess' failed!"));
        EXPECT_NE(nullptr, mgr->mGpuOclContext->findMemory("srcBlendY")) << "the frame stays for the blend";
        expectFrameMemoryReleased(*mgr->mGpuOclContext);
        std::swap(bare, mgr->mGpuOclContext);
    }

    // The portrait still goes through afterwards.
    EXPECT_EQ(0, processOnPipeline(stage, 0, mgr.get(), src, mask, out));
    EXPECT_TRUE(out.srcSmall.isValid());
}

}  // namespace
