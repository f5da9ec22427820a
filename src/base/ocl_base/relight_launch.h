// Local sizes of the box blur and the blending kernels of "relight" per call. Both kernels stage
// what a work group reads in local memory when it fits there and read the images directly when it
// does not (same bytes either way). The kernel table's local size (32, work-group size / 32) is kept
// when the group's tile fits; otherwise the local height (then the width) is halved until it fits,
// so small frames and wide blur windows still use the tiles. A size the device refused in the table
// (a zero height) is left as it is.
#ifndef OCL_BASE_RELIGHT_LAUNCH_H
#define OCL_BASE_RELIGHT_LAUNCH_H

#include <cmath>
#include <cstdint>

namespace relightlaunch {

struct Local {
    int32_t w;
    int32_t h;
};

// Tile budgets of the program: box_blur's byte tile and 16-bit row sums, the blending kernels'
// texel windows.
constexpr int64_t kBlurTileTexels = 12288;
constexpr int64_t kBlurSumTexels = 4096;
constexpr int32_t kBlurMaxTiledRadius = 127;
constexpr int32_t kBlendTileCols = 16;
constexpr int32_t kBlendTileRows = 32;
// Pixels a work item of the blending kernels blends: a block of 4 x 2.
constexpr int32_t kBlendBlockCols = 4;
constexpr int32_t kBlendBlockRows = 2;

template <typename Fits>
Local largestFitting(Local entry, Fits fits) {
    if (entry.w <= 0 || entry.h <= 0) return entry;
    for (int32_t w = entry.w; w >= 1; w /= 2) {
        for (int32_t h = entry.h; h >= 1; h /= 2) {
            if (fits(w, h)) return {w, h};
        }
    }
    return entry;
}

// box_blur at a radius: the group's pixels widened by the radius fit the tile.
inline Local blurLocal(Local entry, int32_t radius) {
    if (radius < 0 || radius > kBlurMaxTiledRadius) return entry;
    return largestFitting(entry, [radius](int32_t w, int32_t h) {
        const int64_t tw = w + 2 * int64_t(radius), th = h + 2 * int64_t(radius);
        return tw * th <= kBlurTileTexels && w * th <= kBlurSumTexels;
    });
}

// Texels of render space a run of n frame pixels reads on an axis of `frame` pixels, neighbours
// included, with one texel to spare for the rounding of the kernel's positions. The kernel checks
// each group itself: an estimate that is off costs speed, never bytes.
inline int64_t blendSpan(int32_t n, int32_t frame, int32_t renderSize) {
    return int64_t(std::ceil(double(n + 1) * renderSize / frame)) + 2;
}

// blending_v1/v2 at a frame size: the group's mask and light windows fit the tiles.
inline Local blendLocal(Local entry, int32_t width, int32_t height, int32_t renderSize) {
    if (width <= 0 || height <= 0 || renderSize <= 0) return entry;
    return largestFitting(entry, [&](int32_t w, int32_t h) {
        return blendSpan(w * kBlendBlockCols, width, renderSize) <= kBlendTileCols &&
               blendSpan(h * kBlendBlockRows, height, renderSize) <= kBlendTileRows;
    });
}

// The work items of the blending kernels over a frame: one per block (a block cut at the frame's
// right or bottom edge still takes one).
inline Local blendItems(int32_t width, int32_t height) {
    return {width > 0 ? (width + kBlendBlockCols - 1) / kBlendBlockCols : width,
            height > 0 ? (height + kBlendBlockRows - 1) / kBlendBlockRows : height};
}

}  // namespace relightlaunch

#endif
