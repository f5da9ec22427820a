// runTime bring-up, kernel table and named device memory on the OpenCL device.
#include "log_capture.h"
#include "runtime_test_util.h"

using namespace rttest;

namespace {

// The names the two kernel tests expect in the table. The list has 22 entries and the test without
// a device counts 22 log lines, so a kernel added to the table means a change in both places.
const char* const kKernels[] = {
    "net_pre_input_v1",    "net_crop_resize",     "net_yuv2rgb",        "net_out_yuv2rgb",    "blending_v1_buf_yuv",
    "blending_v2_buf_yuv", "dilate_mask",         "box_blur",           "blend_overexposure", "net_crop_rotate_0",
    "net_crop_rotate_90",  "net_crop_rotate_180", "net_crop_rotate_270", "net_out_rotate_0",  "net_out_rotate_90",
    "net_out_rotate_180",  "net_out_rotate_270",  "rotate_0",           "rotate_90",          "rotate_180",
    "rotate_270",          "net_pre_crop_resize"};

// The 40 x 24 given to the constructor comes back as the global size of the listed entries, since
// buildKernels is handed no sizes. gpuInit has to come first: without it buildKernels fails, as
// the next test shows.
TEST(RuntimeKernels, InitBuildsTheTableWithWorkGroupLocalSizes) {
    VerboseLog verbose;
    testlog::LogCapture log;
    runTime rt(40, 24, 7);
    ASSERT_EQ(rt.gpuInit(false, nullptr, 7), 0);  // the material manager's three-argument call
    EXPECT_TRUE(log.contains("gpu init success! \n"));
    EXPECT_FALSE(rt.getDeviceVersion().empty());
    EXPECT_EQ(rt.getDeviceVersion(), rt.getOperatorBase()->getDriverVersion());
    ASSERT_EQ(rt.buildKernels(0), 0);
    for (const char* name : kKernels) {
        SCOPED_TRACE(name);
        const KernelEntry* e = rt.findKernel(name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->name, name);
        EXPECT_EQ(e->globalSize[0], 40);
        EXPECT_EQ(e->globalSize[1], 24);
        EXPECT_EQ(e->localSize[0], 32);
        // The local height is what the kernel's own work-group limit leaves after a width of 32: a
        // limit of 256 would give 256 / 32 = 8. The limit is asked per kernel, so heights may
        // differ between entries.
        EXPECT_EQ(e->localSize[1], rt.getOperatorBase()->getKernelWorkGroupSize(e->kernel) / 32);
    }
    // A kernel the programs do not hold, and a given local size.
    EXPECT_EQ(rt.addKernel("relight", "no_such_kernel", 40, 24, 8, 4, false), -48);
    EXPECT_TRUE(log.contains("kernel is nullptr, Can not find no_such_kernel kernel \n"));
    EXPECT_EQ(rt.findKernel("no_such_kernel"), nullptr);
    // box_blur is already in the table, so this second add must replace its sizes: the global 40 x
    // 24 becomes 7 x 5. With false as the last argument the local 8 x 4 is stored as given.
    ASSERT_EQ(rt.addKernel("relight", "box_blur", 7, 5, 8, 4, false), 0);
    EXPECT_EQ(rt.findKernel("box_blur")->localSize[0], 8);
    EXPECT_EQ(rt.findKernel("box_blur")->localSize[1], 4);
    EXPECT_EQ(rt.findKernel("box_blur")->globalSize[0], 7);
    EXPECT_EQ(rt.gpuUninit(), 0);
    EXPECT_TRUE(log.contains("gpu uninit success! \n"));
    EXPECT_EQ(rt.getOperatorBase()->getEngine(), nullptr);
}

// gpuInit is left out on purpose, so the runtime has no programs to take a kernel from.
TEST(RuntimeKernels, WithoutADeviceEveryKernelIsMissing) {
    VerboseLog verbose;
    testlog::LogCapture log;
    runTime rt(16, 16, 7);
    EXPECT_EQ(rt.buildKernels(0), -48);
    for (const char* name : kKernels) EXPECT_EQ(rt.findKernel(name), nullptr) << name;
    // One line per name: the first failure does not end the build, which goes on through the table
    // and still returns -48.
    EXPECT_EQ(log.count("kernel is nullptr, Can not find "), 22u);
}

// Every maker with the names it files, the set they belong to and whether a later call keeps them.
struct MakerCase {
    // Picks the branch in RuntimeMemory::make. A string that matches no branch makes nothing, and
    // the test then stops at the first null handle.
    const char* what;
    std::vector<const char*> names;
    // Selects the release call, and with it the names that must be gone afterwards.
    int set;  // 0 persistent, 1 net-pre, 2 net-out
    // True when a second call with the same sizes must leave the same object under the name, false
    // when it must put a new one there.
    bool kept;
};

// A fresh 40 x 24 runtime for each test, without kernels, because these tests just make, look up
// and release memory and run nothing.
class RuntimeMemory : public ::testing::Test {
protected:
    void SetUp() override { rt = makeRuntime(40, 24, false); }

    // Runs one maker by name with fixed sizes, so a second call with the same name repeats the
    // first exactly and shows whether the memory is kept.
    void make(const std::string& what) {
        const YImage frame = sizeImage(40, 24, 40, kYIFormatNV12);
        // The destination's chroma buffer is sized from stride[1], so the chroma stride is set
        // here by hand.
        YImage nv = frame;
        nv.stride[1] = 40;
        // The RGB and three-channel mask rows are padded: 16 pixels take 48 bytes, and the strides
        // are 52 and 50.
        const YImage crop = sizeImage(30, 30), rez = sizeImage(16, 16), rgb = sizeImage(16, 16, 52),
                     mask3 = sizeImage(16, 16, 50), light = sizeImage(8, 8);
        if (what == "srcBlend") rt->createSrcBlend(frame);
        if (what == "maskNetPre") rt->createMaskNetPre(sizeImage(10, 6));
        if (what == "imgCrop") rt->createImgCrop(crop, crop);
        if (what == "imgCropRez") rt->createImgCropRez(rez, rez);
        if (what == "imgCropRot") rt->createImgCropRot(rez, mask3);
        if (what == "imgCropRGB") rt->createImgCropRGB(rgb);
        if (what == "netOut") rt->createNetOut(rez, rgb, rez);
        if (what == "maskBlendRot") rt->createMaskBlendRot(light);
        if (what == "dstBlend") rt->createDstBlend(light, nv);
    }

    std::unique_ptr<runTime> rt;
};

// netOut has two rows because one call files names in two sets: its temporaries go with the
// net-out set, netOutSrcRez and maskBlend stay with the persistent one. maskNetPre belongs to the
// net-out set in spite of its name.
const MakerCase kMakers[] = {
    {"srcBlend", {"srcBlendY", "srcBlendUV"}, 0, false},
    {"maskNetPre", {"maskNetPre"}, 2, false},
    {"imgCrop", {"imgCropY", "imgCropUV", "maskCrop"}, 1, false},
    {"imgCropRez", {"imgCropRezY", "imgCropRezUV", "maskCropRez"}, 1, false},
    {"imgCropRot", {"imgCropRot", "imgCropRotUV", "maskCropRot"}, 1, false},
    {"imgCropRGB", {"imgCropRGB"}, 1, false},
    {"netOut", {"netOutSrcTmp", "netOutSrcTmpRot", "netOutSrcTmpUV", "netOutSrcTmpRotUV", "netOutMaskTmp"}, 2, false},
    {"netOut", {"netOutSrcRez", "maskBlend"}, 0, false},
    {"maskBlendRot", {"maskBlendRot"}, 0, true},
    {"dstBlend", {"dstBlendY", "dstBlendUV", "spotBlend", "spotBlendRot", "pointBlend", "pointBlendRot"}, 0, true},
};

TEST_F(RuntimeMemory, MakersReplaceOrKeepAndSetsReleaseTheirNames) {
    // Everything is made once up front, so the loop below has an earlier object to compare with
    // for each name.
    for (const MakerCase& m : kMakers) make(m.what);
    for (const MakerCase& m : kMakers) {
        std::vector<OclMemHandle> before;
        for (const char* n : m.names) {
            before.push_back(rt->findMemory(n));
            ASSERT_NE(before.back(), nullptr) << n;
        }
        make(m.what);
        for (size_t i = 0; i < m.names.size(); ++i) {
            SCOPED_TRACE(m.names[i]);
            const OclMemHandle now = rt->findMemory(m.names[i]);
            ASSERT_NE(now, nullptr);
            if (m.kept) {
                EXPECT_EQ(now.get(), before[i].get());
            } else {
                // A new object; the old one is released, so no copy of its handle can reach it.
                EXPECT_NE(now.get(), before[i].get());
                EXPECT_EQ(oclMemOf(before[i]), nullptr);
            }
        }
    }
    // The order matters for the check below, which expects the names of the sets released earlier
    // to be gone still.
    const int order[] = {1, 2, 0};  // net-pre, net-out, persistent
    for (int set : order) {
        std::vector<OclMemHandle> held;
        for (const MakerCase& m : kMakers) {
            if (m.set == set) {
                // The handles are taken before the release, since afterwards the names lead
                // nowhere. They show that the release empties the objects themselves, even for
                // someone still holding a copy.
                for (const char* n : m.names) held.push_back(rt->findMemory(n));
            }
        }
        const int r = set == 0 ? rt->releasePersistentSet() : set == 1 ? rt->releaseNetPreSet() : rt->releaseNetOutSet();
        EXPECT_EQ(r, 0);
        for (const OclMemHandle& h : held) EXPECT_EQ(oclMemOf(h), nullptr);
        for (const MakerCase& m : kMakers) {
            for (const char* n : m.names) {
                // Adds up the releases so far. After set 1 just the net-pre names are gone; after
                // set 2 the net-out names too; after set 0 everything. Another order would need
                // another formula.
                const bool gone = m.set == set || (m.set == 1 && set != 1) || (m.set == 2 && set == 0);
                EXPECT_EQ(rt->findMemory(n) == nullptr, gone) << n << " after releasing set " << set;
            }
        }
        // A second release finds nothing to do.
        EXPECT_EQ(set == 0 ? rt->releasePersistentSet() : set == 1 ? rt->releaseNetPreSet() : rt->releaseNetOutSet(), 0);
    }
}

TEST_F(RuntimeMemory, KeptMemoryIsMadeAgainForALargerFrame) {
    rt->createMaskBlendRot(sizeImage(8, 8));
    const OclMemHandle first = rt->findMemory("maskBlendRot");
    rt->createMaskBlendRot(sizeImage(4, 6));  // smaller: kept
    EXPECT_EQ(rt->findMemory("maskBlendRot").get(), first.get());
    // The width still fits; one more row than the 8 in memory is enough to force a new object.
    rt->createMaskBlendRot(sizeImage(8, 9));  // taller: made again
    EXPECT_NE(rt->findMemory("maskBlendRot").get(), first.get());
    EXPECT_EQ(oclMemOf(first), nullptr);

    YImage dst = sizeImage(40, 24, 40, kYIFormatNV12);
    dst.stride[1] = 40;
    rt->createDstBlend(sizeImage(8, 8), dst);
    const OclMemHandle y = rt->findMemory("dstBlendY"), uv = rt->findMemory("dstBlendUV"),
                       spot = rt->findMemory("spotBlend");
    // Each buffer is judged by its own size: 48 bytes per chroma row no longer fit in 40, while
    // luma and light layers keep their objects.
    dst.stride[1] = 48;  // a wider chroma stride: only the chroma buffer grows
    rt->createDstBlend(sizeImage(8, 8), dst);
    EXPECT_EQ(rt->findMemory("dstBlendY").get(), y.get());
    EXPECT_NE(rt->findMemory("dstBlendUV").get(), uv.get());
    EXPECT_EQ(rt->findMemory("spotBlend").get(), spot.get());
    rt->createDstBlend(sizeImage(16, 8), dst);  // a larger light layer
    EXPECT_NE(rt->findMemory("spotBlend").get(), spot.get());
}

// The frame sets of the albedo-normal stage: every name is kept while its shape is the one asked
// for, made anew (the old object released) when any size changes, and released with its set.
TEST_F(RuntimeMemory, FrameSetsAreKeptWhileTheSizesHold) {
    // The network image and the small frame are square, so one side is enough for each.
    struct Sizes {
        int frameW, frameH, maskW, maskH, net, small;
    };
    // Makes both sets in one go from the sizes. Three-channel images get rows of 3 x side bytes
    // without padding.
    const auto makeSets = [&](const Sizes& s) {
        const YImage frame = sizeImage(s.frameW, s.frameH, s.frameW, kYIFormatNV12);
        const YImage net = sizeImage(s.net, s.net), mask3 = sizeImage(s.net, s.net, 3 * s.net);
        const YImage small = sizeImage(s.small, s.small), rgb = sizeImage(s.small, s.small, 3 * s.small);
        rt->makeNetPreFrameSet(frame, sizeImage(s.maskW, s.maskH), net, mask3, mask3);
        rt->makeNetOutFrameSet(small, rgb, small);
    };
    // The order counts: the first three names are the ones sized by the frame and its mask, and
    // the loops below split the list at index 3.
    const std::vector<const char*> names = {"srcBlendY",    "srcBlendUV",      "maskNetPre",     "imgCropRezY",
                                            "imgCropRezUV", "maskCropRez",     "imgCropRot",     "imgCropRotUV",
                                            "maskCropRot",  "imgCropRGB",      "netOutSrcTmp",   "netOutSrcTmpRot",
                                            "netOutSrcTmpUV", "netOutSrcTmpRotUV", "netOutSrcRez", "netOutMaskTmp",
                                            "maskBlend"};
    const auto handles = [&] {
        std::vector<OclMemHandle> h;
        for (const char* n : names) h.push_back(rt->findMemory(n));
        return h;
    };
    const Sizes first{40, 24, 10, 6, 16, 12};
    makeSets(first);
    // These handles are held to the end, so that the first objects can still be asked whether they
    // were released.
    const std::vector<OclMemHandle> made = handles();
    for (size_t i = 0; i < names.size(); ++i) ASSERT_NE(made[i], nullptr) << names[i];
    EXPECT_EQ(rt->findMemory("imgCropY"), nullptr) << "no crop images";
    makeSets(first);
    std::vector<OclMemHandle> again = handles();
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(again[i].get(), made[i].get()) << names[i] << " kept";

    // Another frame size: the frame planes and the mask are made anew, the rest stays.
    makeSets(Sizes{44, 24, 11, 6, 16, 12});
    again = handles();
    for (size_t i = 0; i < names.size(); ++i) {
        const bool frameSized = i < 3;
        EXPECT_EQ(again[i].get() != made[i].get(), frameSized) << names[i];
        EXPECT_EQ(oclMemOf(made[i]) == nullptr, frameSized) << names[i] << ": the old object is released";
    }
    // A smaller network and small frame: everything else anew as well (kept memory would be larger).
    makeSets(Sizes{44, 24, 11, 6, 8, 10});
    // Starts at 3 because the first three handles were already emptied by the change of frame
    // size. Here the network side goes from 16 to 8 and the small one from 12 to 10: unlike
    // maskBlendRot, these are replaced for a smaller size too.
    for (size_t i = 3; i < names.size(); ++i) EXPECT_EQ(oclMemOf(made[i]), nullptr) << names[i];
    rt->releaseNetPreSet();
    rt->releaseNetOutSet();
    // A sample from both sets; maskNetPre is the one that goes with the net-out release.
    for (const char* n : {"imgCropRezY", "imgCropRGB", "maskNetPre", "netOutSrcTmp"}) {
        EXPECT_EQ(rt->findMemory(n), nullptr) << n;
    }
}

TEST_F(RuntimeMemory, AFailedCreateLeavesTheNameEmpty) {
    VerboseLog verbose;
    testlog::LogCapture log;
    // The maker returns 0 even though the image could not be created, so a caller learns of the
    // failure from the empty name or the log, not from the status.
    EXPECT_EQ(rt->createMaskNetPre(sizeImage(0, 0)), 0);
    EXPECT_EQ(rt->findMemory("maskNetPre"), nullptr);
    EXPECT_TRUE(log.contains("Error: create2DImage failed! \n"));
    // Zero rows of 48 bytes ask for a buffer of 0 bytes, which OpenCL refuses. The RGB crop is a
    // buffer, hence the other log line.
    EXPECT_EQ(rt->createImgCropRGB(sizeImage(16, 0, 48)), 0);
    EXPECT_EQ(rt->findMemory("imgCropRGB"), nullptr);
    EXPECT_TRUE(log.contains("Error: createBuffer failed! \n"));
}

}  // namespace
