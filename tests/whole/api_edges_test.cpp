// Face records and masks at their edges on one handle of the shipped configuration (dehaze and
// adaptive relighting, HDR frames): poses that are not numbers or infinite, outline points and face
// rectangles far outside the frame, degenerate outlines, tiny and oddly shaped masks. Each request
// ends with a result code; a failed one leaves the destination as it was, a relit one writes only
// the destination's pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gpu_driver_pin.h"
#include "platform/device_cpus.h"
#include "portrait_fixture.h"
#include "whole_support.h"

namespace {

// The handle is initialised once for this size, and spec() gives it to every case, so the cases
// differ in their face data and masks but not in the frame's dimensions.
constexpr int kW = 128;
constexpr int kH = 96;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// One request: `spec` builds the portrait and `spoil` then damages it in place. A null `spoil`
// means that the spec itself is the edge, as with the odd mask sizes.
struct EdgeCase {
    const char* name;
    zelo_test::PortraitSpec spec;
    std::function<void(zelo_test::SyntheticPortrait&)> spoil;
};

// The mask size and the number of faces stay at the fixture's defaults; a case that needs others
// changes the returned copy.
zelo_test::PortraitSpec spec(int rotation = 0, uint32_t points = 103) {
    zelo_test::PortraitSpec s;
    s.width = kW;
    s.height = kH;
    s.rotation = rotation;
    s.outlinePoints = points;
    return s;
}

// Writes the first three values only, so in a request with several faces the others would keep
// their poses.
void setPoses(zelo_test::SyntheticPortrait& p, float pitch, float yaw, float roll) {
    p.poses()[0] = pitch;
    p.poses()[1] = yaw;
    p.poses()[2] = roll;
}

// Puts the whole outline on a single point, which leaves it without width, height or area.
void moveOutline(zelo_test::SyntheticPortrait& p, int32_t x, int32_t y) {
    for (YPoint& q : p.outline()) q = YPoint{x, y};
}

// The edges go in as given, neither sorted nor clamped, because several cases depend on a right
// edge left of the left one or on values at the integer limits.
void setRect(zelo_test::SyntheticPortrait& p, int32_t l, int32_t t, int32_t r, int32_t b) {
    p.rects()[0] = l;
    p.rects()[1] = t;
    p.rects()[2] = r;
    p.rects()[3] = b;
}

std::vector<EdgeCase> cases() {
    zelo_test::PortraitSpec tinyMasks = spec();
    tinyMasks.maskWidth = 2;
    tinyMasks.maskHeight = 2;
    zelo_test::PortraitSpec wideMasks = spec(90, 127);
    wideMasks.maskWidth = 1024;
    wideMasks.maskHeight = 2;
    return {
        {"yaw not a number", spec(), [](zelo_test::SyntheticPortrait& p) { setPoses(p, 0, kNaN, 0); }},
        {"every angle not a number", spec(90), [](zelo_test::SyntheticPortrait& p) { setPoses(p, kNaN, kNaN, kNaN); }},
        {"infinite yaw", spec(), [](zelo_test::SyntheticPortrait& p) { setPoses(p, 0, kInf, 0); }},
        {"negative infinite pitch and roll", spec(270, 127),
         [](zelo_test::SyntheticPortrait& p) { setPoses(p, -kInf, 10, -kInf); }},
        {"largest float yaw", spec(), [](zelo_test::SyntheticPortrait& p) {
             // Still finite, so a check for NaN or infinity lets it through, unlike the cases
             // above.
             setPoses(p, 0, std::numeric_limits<float>::max(), 0);
         }},
        {"outline on the largest point", spec(), [](zelo_test::SyntheticPortrait& p) { moveOutline(p, kIntMax, kIntMax); }},
        {"outline on the smallest point", spec(180), [](zelo_test::SyntheticPortrait& p) { moveOutline(p, kIntMin, kIntMin); }},
        {"outline on one pixel", spec(), [](zelo_test::SyntheticPortrait& p) { moveOutline(p, kW / 2, kH / 2); }},
        {"outline left of the frame", spec(90, 127), [](zelo_test::SyntheticPortrait& p) {
             // Shifts by 1280 pixels and keeps the outline's shape: a point at x = 64 lands on
             // -1216.
             for (YPoint& q : p.outline()) q.x -= 10 * kW;
         }},
        {"nose tip far away", spec(), [](zelo_test::SyntheticPortrait& p) { p.outline()[101] = YPoint{kIntMax, kIntMin}; }},
        {"face rectangle over the whole range", spec(), [](zelo_test::SyntheticPortrait& p) {
             setRect(p, kIntMin, kIntMin, kIntMax, kIntMax);
         }},
        // Sides and turned edges beyond the 32-bit range: a reversed rectangle (a negative area: the
        // default style) and a turned frame (the edges measured from the far side).
        {"face rectangle reversed across the whole range", spec(), [](zelo_test::SyntheticPortrait& p) {
             // The width is -2147483648 - 320 = -2147483968 and the height 2147483647 + 1 =
             // 2147483648; each just misses the 32-bit range, on opposite ends.
             setRect(p, 320, -1, kIntMin, kIntMax);
         }},
        {"face rectangle over the whole range, turned face", spec(), [](zelo_test::SyntheticPortrait& p) {
             setRect(p, kIntMin, kIntMin, kIntMax, kIntMax);
             setPoses(p, 0, 60, 0);
         }},
        {"face rectangle over the whole range at 90", spec(90), [](zelo_test::SyntheticPortrait& p) {
             setRect(p, kIntMin, kIntMin, kIntMax, kIntMax);
         }},
        {"face rectangle over the whole range at 180", spec(180), [](zelo_test::SyntheticPortrait& p) {
             setRect(p, kIntMin, kIntMin, kIntMax, kIntMax);
         }},
        {"face rectangle over the whole range at 270", spec(270, 127), [](zelo_test::SyntheticPortrait& p) {
             setRect(p, kIntMin, kIntMin, kIntMax, kIntMax);
         }},
        {"face rectangle below the smallest integer at 90", spec(90), [](zelo_test::SyntheticPortrait& p) {
             // The height difference is 0 and the width 40, yet measuring from a far side
             // overflows 32 bits: 96 - (-2147483648) = 2147483744.
             setRect(p, 10, kIntMin, 50, kIntMin);
         }},
        {"face rectangle turned inside out", spec(90), [](zelo_test::SyntheticPortrait& p) {
             // Both differences are negative, -128 and -96, so their product is a positive 12288
             // and the sign of the area alone does not reveal the reversal.
             setRect(p, kW, kH, 0, 0);
         }},
        {"face rectangle of one point", spec(270), [](zelo_test::SyntheticPortrait& p) { setRect(p, 5, 5, 5, 5); }},
        {"face rectangle outside the frame", spec(), [](zelo_test::SyntheticPortrait& p) {
             // An ordinary rectangle with sides of 1000, but its overlap with the frame is empty.
             setRect(p, -5000, -5000, -4000, -4000);
         }},
        {"masks of 2 x 2", tinyMasks, nullptr},
        {"masks of 1024 x 2", wideMasks, nullptr},
        {"three faces", [] {
             zelo_test::PortraitSpec s = spec();
             s.numFaces = 3;
             return s;
         }(), nullptr},
        {"confidence not a number", spec(), [](zelo_test::SyntheticPortrait& p) {
             // NaN compares false with every threshold, whichever way the comparison is written.
             // The cast is needed because the request exposes the confidences as const.
             const_cast<float*>(p.param().faces.confidences)[0] = kNaN;
         }},
    };
}

// A closed list: a result code that is not in it, such as 1 or 7, fails the test, so a new code
// has to be added here.
bool knownCode(int32_t r) { return r == 0 || r == 2 || r == 3 || r == 4 || r == 5 || r == 6 || r == 8 || r == 18; }

}  // namespace

// All cases run in order on one handle, so a request also shows whether an earlier failed one left
// the handle usable.
TEST(EdgeRequests, EveryRequestEndsWithACodeAndFailuresLeaveTheDestination) {
    ASSERT_TRUE(gpu_pin::kDriversPinned);
    ASSERT_TRUE(whole::kRuntimeLoaded);
    Ph4xRelightCreateParam cp = whole::shippedCreateParam(DehazeAndAdaptiveRelighting);
    Ph4xRelightHandle h = zeloPH4XRelightCreate(&cp);
    ASSERT_NE(h, nullptr);
    const std::string folder = ZELO_TEST_WORK_DIR;
    Ph4xRelightInitParam ip = whole::pbufferInitParam(kW, kH, kYIFormatNV21, folder);
    ip.isHDR = 1;
    {
        zplat::DeviceCpuScope deviceCpus;  // the emulated GPU's threads on every CPU
        ASSERT_EQ(zeloPH4XRelightInit(h, &ip), 0);
    }
    for (const EdgeCase& c : cases()) {
        // A fresh portrait for each case keeps one case's damage out of the next and gives
        // dstUntouched() a destination that no earlier request has written.
        zelo_test::SyntheticPortrait p(c.spec);
        // A std::function made from nullptr is empty, and calling it would throw.
        if (c.spoil) c.spoil(p);
        // Taken after the spoiling and before the request, so that any later difference comes from
        // Process.
        const std::vector<uint8_t> src = whole::pixelBytes(p.src());
        const int32_t r = zeloPH4XRelightProcess(h, &p.param());
        EXPECT_TRUE(knownCode(r)) << c.name << ": " << r;
        // A failed request keeps the destination; a relit one has written it.
        EXPECT_EQ(p.dstUntouched(), r != 0) << c.name << ": " << r;
        // Holds for failed and relit requests alike: the source is input only.
        EXPECT_TRUE(whole::pixelBytes(p.src()) == src) << c.name;
    }
    // Both calls must succeed even though some requests before them may have failed; the handle is
    // uninitialised before it is destroyed.
    EXPECT_EQ(zeloPH4XRelightUninit(h), 0);
    EXPECT_EQ(zeloPH4XRelightDestroy(h), 0);
}
