// The same frame with host masks of the frame's size gives the same bytes every time: on fresh
// handles and on one handle after a frame of other content, whatever the memory held before. Between
// calls the allocator's perturbation byte alternates, so that every block the library, the
// stand-in runtime or PoCL (whose device images are host memory here) takes from it holds other
// stale bytes each time; whatever a stage reads before writing changes the result.
// ZELO_DETERMINISM_ROUNDS repeats the checks (a long run for races under load).
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "gpu_driver_pin.h"
#include "portrait_fixture.h"
#include "whole_support.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

int rounds() {
    const char* v = std::getenv("ZELO_DETERMINISM_ROUNDS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 1;
}

// Blocks handed out hold ~byte and freed blocks `byte` (glibc's perturbation); the frames and device
// images come from the heap, not from fresh zeroed mappings. Without effect where the allocator is
// not glibc's (sanitizers fill new blocks themselves).
void poisonAllocations(uint8_t byte) {
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_PERTURB, byte);
}

struct Case {
    uint32_t mode;
    uint32_t format;
    int rotation;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << "mode " << c.mode << (c.format == kYIFormatNV12 ? ", NV12" : ", NV21") << ", rotation " << c.rotation;
}

zelo_test::PortraitSpec frameSizeMasks(const Case& c) {
    zelo_test::PortraitSpec s;
    s.width = kW;
    s.height = kH;
    s.format = c.format;
    s.rotation = c.rotation;
    s.maskWidth = kW;
    s.maskHeight = kH;
    return s;
}

// Another frame for the same handle: turned otherwise, masks of half the frame's size.
zelo_test::PortraitSpec otherFrame(const Case& c) {
    zelo_test::PortraitSpec s = frameSizeMasks(c);
    s.rotation = c.rotation == 0 ? 270 : 0;
    s.maskWidth = 0;
    s.maskHeight = 0;
    return s;
}

Ph4xRelightHandle initialisedHandle(const Case& c) {
    return whole::initialisedHdrHandle(c.mode, kW, kH, c.format, ZELO_TEST_WORK_DIR);
}

std::vector<uint8_t> relit(Ph4xRelightHandle h, const zelo_test::PortraitSpec& spec) {
    zelo_test::SyntheticPortrait frame(spec);
    EXPECT_EQ(zeloPH4XRelightProcess(h, &frame.param()), 0);
    EXPECT_FALSE(frame.dstEqualsSrc()) << "the frame was relit";
    return whole::pixelBytes(frame.dst());
}

std::vector<uint8_t> relitOnFreshHandle(const Case& c) {
    Ph4xRelightHandle h = initialisedHandle(c);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return {};
    std::vector<uint8_t> out = relit(h, frameSizeMasks(c));
    EXPECT_EQ(zeloPH4XRelightUninit(h), 0);
    EXPECT_EQ(zeloPH4XRelightDestroy(h), 0);
    return out;
}

// The first pixels that differ, as "plane(x, y) expected/got".
std::string firstDifferences(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got) {
    if (want.size() != got.size()) return " sizes differ";
    std::string s;
    int n = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] == got[i]) continue;
        if (++n > 6) continue;
        const size_t luma = size_t(kW) * kH;
        const bool y = i < luma;
        const size_t at = y ? i : i - luma;
        char buf[64];
        std::snprintf(buf, sizeof buf, " %s(%zu, %zu) %d/%d", y ? "Y" : "UV", at % kW, at / kW, want[i], got[i]);
        s += buf;
    }
    return std::to_string(n) + " bytes differ:" + s;
}

class FrameSizeMasks : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { poisonAllocations(0); }
};

TEST_P(FrameSizeMasks, TheSameFrameGivesTheSameBytesWhateverTheMemoryHeld) {
    ASSERT_TRUE(gpu_pin::kDriversPinned);
    ASSERT_TRUE(whole::kRuntimeLoaded);
    const Case c = GetParam();
    poisonAllocations(0x00);
    const std::vector<uint8_t> want = relitOnFreshHandle(c);
    ASSERT_FALSE(want.empty());
    for (int round = 0; round < rounds(); ++round) {
        SCOPED_TRACE(round);
        poisonAllocations(0xFF);
        const std::vector<uint8_t> fresh = relitOnFreshHandle(c);
        EXPECT_TRUE(fresh == want) << "another fresh handle: " << firstDifferences(want, fresh);

        Ph4xRelightHandle h = initialisedHandle(c);
        ASSERT_NE(h, nullptr);
        poisonAllocations(0x00);
        const std::vector<uint8_t> first = relit(h, frameSizeMasks(c));
        EXPECT_TRUE(first == want) << "first call of a handle: " << firstDifferences(want, first);
        poisonAllocations(0xFF);
        (void)relit(h, otherFrame(c));
        poisonAllocations(0x5A);
        const std::vector<uint8_t> again = relit(h, frameSizeMasks(c));
        EXPECT_TRUE(again == want) << "the frame again after another: " << firstDifferences(want, again);
        EXPECT_EQ(zeloPH4XRelightUninit(h), 0);
        EXPECT_EQ(zeloPH4XRelightDestroy(h), 0);
    }
}

// Each mode once, both formats, the upright frame (its crop reaches past the frame's lower edge)
// and the turned one.
const Case kCases[] = {
    {AdaptiveRelighting, kYIFormatNV21, 0},          {AdaptiveRelighting, kYIFormatNV12, 90},
    {DehazeAndAdaptiveRelighting, kYIFormatNV12, 0}, {DehazeAndAdaptiveRelighting, kYIFormatNV21, 90},
    {DehazeRelighting, kYIFormatNV21, 0},            {RembrandtRelighting, kYIFormatNV12, 0},
    {ButterflyRelighting, kYIFormatNV21, 90},
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return "mode" + std::to_string(info.param.mode) + (info.param.format == kYIFormatNV12 ? "_nv12" : "_nv21") +
           "_rotation" + std::to_string(info.param.rotation);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameSizeMasks, ::testing::ValuesIn(kCases), caseName);

}  // namespace
