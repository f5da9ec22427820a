// The "rotate_rgb" kernels on the OpenCL device against the read positions of each turn: exact.
#include "cl_test_env.h"

using namespace cltest;

namespace {

// Marks destination bytes before a run, so that row padding written by mistake can be recognised
// afterwards.
constexpr uint8_t kSentinel = 0x5A;
// The angles also form the ends of the kernel names, so each value here needs a kernel with that
// suffix in every family the tests run.
const int kTurns[] = {0, 90, 180, 270};

using RotateKernels = KernelTest;


// Only one of the two mask results is filled by a run: maskBuf by the crop kernels, mask by the
// others. The unused one keeps the sentinel.
struct Turned {
    Plane y, uv, mask;
    std::vector<uint8_t> maskBuf;
};

// Runs net_crop_rotate_<turn> (mask into a three-byte buffer of row pitch `stride`) or
// net_out_rotate_<turn> (mask into an image) on sources of the turn's shape.
Turned runPlanes(Env& env, bool crop, int turn, const Plane& y, const Plane& uv, const Plane& mask, int W, int H,
                 int stride) {
    // W and H are the size of the output. The caller has to supply sources with the sides swapped
    // for quarter turns.
    Turned t{Plane(W, H, 1, kSentinel), Plane(W / 2, H / 2, 2, kSentinel), Plane(W, H, 1, kSentinel),
             std::vector<uint8_t>(size_t(stride) * H, kSentinel)};
    cl::Image2D dY = env.image8(t.y), dUV = env.imageUV(t.uv), dM = env.image8(t.mask);
    const std::string name = std::string(crop ? "net_crop_rotate_" : "net_out_rotate_") + std::to_string(turn);
    cl::Kernel k = env.kernel("rotate_rgb", name);
    if (crop) {
        cl::Buffer mb = env.buffer(t.maskBuf);
        env.run(k, W, H, env.image8(y), env.imageUV(uv), env.image8(mask), dY, dUV, mb, W, H, stride);
        env.read(mb, t.maskBuf);
    } else {
        // This branch has no row pitch among its arguments, so a caller may pass a stride of 0,
        // which merely leaves maskBuf empty.
        env.run(k, W, H, env.image8(y), env.imageUV(uv), env.image8(mask), dY, dUV, dM, W, H);
        env.read(dM, t.mask);
    }
    env.read(dY, t.y);
    env.read(dUV, t.uv);
    return t;
}

TEST_F(RotateKernels, PlaneTurnsReadTheirPositions) {
    // The last size is odd in both directions, so the rounding of chroma columns and chroma rows
    // is tested together.
    const std::pair<int, int> sizes[] = {{37, 22}, {40, 24}, {5, 7}};
    for (const auto& [W, H] : sizes) {
        for (int turn : kTurns) {
            for (int crop = 0; crop < 2; ++crop) {
                SCOPED_TRACE(testing::Message() << W << "x" << H << " turn " << turn << " crop " << crop);
                // A quarter turn swaps the sides: an output of 37 x 22 is read from a source of 22
                // x 37, whose chroma is 11 x 18.
                const int sw = quarter(turn) ? H : W, sh = quarter(turn) ? W : H;
                const Plane y = randomPlane(sw, sh, 1, 1), uv = randomPlane(sw / 2, sh / 2, 2, 2),
                            mask = randomPlane(sw, sh, 1, 3);
                const int stride = 3 * W + 4;
                const Turned t = runPlanes(env, crop, turn, y, uv, mask, W, H, stride);
                for (int oy = 0; oy < H; ++oy) {
                    for (int ox = 0; ox < W; ++ox) {
                        const Pos p = posP(turn, ox, oy, W, H);
                        ASSERT_EQ(t.y.at(ox, oy), y.at(p.x, p.y)) << ox << "," << oy;
                        if (crop) {
                            // The crop kernels repeat the one mask value in all three bytes of a
                            // pixel.
                            for (int k = 0; k < 3; ++k) {
                                ASSERT_EQ(t.maskBuf[size_t(oy) * stride + 3 * ox + k], mask.at(p.x, p.y));
                            }
                        } else {
                            ASSERT_EQ(t.mask.at(ox, oy), mask.at(p.x, p.y));
                        }
                        // For 5 x 7 there are 2 x 3 chroma pairs, so column 4 and row 6 have none
                        // to compare.
                        if (ox / 2 < W / 2 && oy / 2 < H / 2) {
                            // Chroma needs its own position, as halving the luma position can
                            // leave the plane. In a half turn of width 5, output column 0 takes
                            // luma from column 4, and 4 / 2 = 2 lies past the two chroma columns.
                            const Pos q = posQ(turn, ox, oy, W, H);
                            for (int k = 0; k < 2; ++k) ASSERT_EQ(t.uv.at(ox / 2, oy / 2, k), uv.at(q.x, q.y, k));
                        }
                    }
                    if (crop) {
                        // The four bytes after the last pixel of each row must remain untouched.
                        for (int b = 3 * W; b < stride; ++b) ASSERT_EQ(t.maskBuf[size_t(oy) * stride + b], kSentinel);
                    }
                }
            }
        }
    }
}

TEST_F(RotateKernels, QuarterTurnOfFourBySix) {
    // Output 4 x 6 from a 6 x 4 source: output (0, 0) comes from source (0, 3), the top row ends at the right.
    Plane y(6, 4), uv(3, 2, 2), mask(6, 4, 1, 200);
    // Each luma value is its own index, row * 6 + column, so a wrong read position can be told
    // from the value. Source (0, 3) holds 18 and the top row holds 0 to 5.
    for (int i = 0; i < 24; ++i) y.px[i] = uint8_t(i);
    const Turned t = runPlanes(env, true, 90, y, uv, mask, 4, 6, 12);
    EXPECT_EQ(t.y.at(0, 0), y.at(0, 3));
    // The source's top row becomes the right column read downwards, which fixes the direction of
    // the turn as clockwise.
    for (int r = 0; r < 6; ++r) EXPECT_EQ(t.y.at(3, r), y.at(r, 0));
    EXPECT_EQ(t.maskBuf[0], 200);
    EXPECT_EQ(t.maskBuf[1], 200);
    EXPECT_EQ(t.maskBuf[2], 200);
}

TEST_F(RotateKernels, HalfTurnOfOddWidthReadsIntegerHalfChroma) {
    // W = 5: output chroma column x / 2 reads source column 1 - x / 2; column 4 writes no chroma.
    const int W = 5, H = 4;
    const Plane y = randomPlane(W, H, 1, 4), uv = randomPlane(W / 2, H / 2, 2, 5), mask(W, H, 1, 1);
    // The stride is 0 because the mask goes to an image here and no buffer is used.
    const Turned t = runPlanes(env, false, 180, y, uv, mask, W, H, 0);
    // Two neighbouring columns share a chroma pair, so each pair is checked twice: x = 0 and 1
    // read source column 1, x = 2 and 3 read column 0. The output's top chroma row comes from the
    // source's last.
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(t.uv.at(x / 2, 0, 0), uv.at(1 - x / 2, H / 2 - 1, 0));
        EXPECT_EQ(t.uv.at(x / 2, 0, 1), uv.at(1 - x / 2, H / 2 - 1, 1));
    }
}

TEST_F(RotateKernels, LightTurnsMirrorRowsAndScaleTo255) {
    const std::pair<int, int> sizes[] = {{37, 22}, {24, 24}};
    for (const auto& [W, H] : sizes) {
        for (int turn : kTurns) {
            SCOPED_TRACE(testing::Message() << W << "x" << H << " turn " << turn);
            // As with the planes, quarter turns read from a source with swapped sides; the layers
            // and the mask share that size.
            const int sw = quarter(turn) ? H : W, sh = quarter(turn) ? W : H;
            const Layer spot = randomLayer(sw, sh, 6, 0.f, 1.f), point = randomLayer(sw, sh, 7, 0.f, 1.f);
            const Plane mask = randomPlane(sw, sh, 1, 8);
            Layer gotS(W, H), gotP(W, H);
            Plane gotM(W, H);
            cl::Image2D dS = env.imageF(gotS), dP = env.imageF(gotP), dM = env.image8(gotM);
            cl::Kernel k = env.kernel("rotate_rgb", "rotate_" + std::to_string(turn));
            env.run(k, W, H, env.imageF(spot), env.imageF(point), env.image8(mask), dS, dP, dM, W, H);
            env.read(dS, gotS);
            env.read(dP, gotP);
            env.read(dM, gotM);
            for (int oy = 0; oy < H; ++oy) {
                for (int ox = 0; ox < W; ++ox) {
                    const Pos p = posP(turn, ox, oy, W, H);
                    ASSERT_EQ(gotM.at(ox, oy), mask.at(p.x, p.y));
                    // The layers' rows run bottom-up in their source.
                    const int ly = sh - 1 - p.y;
                    // The mask is read at p.y but the layers at the mirrored row. For turn 0 and
                    // 22 rows, output row 0 takes mask row 0 and layer row 21.
                    for (int c = 0; c < 4; ++c) {
                        // Exact equality is possible because a texel is read unfiltered and goes
                        // through a single float multiplication. All four channels are scaled, the
                        // last one included.
                        ASSERT_EQ(gotS.at(ox, oy, c), spot.at(p.x, ly, c) * 255.0f);
                        ASSERT_EQ(gotP.at(ox, oy, c), point.at(p.x, ly, c) * 255.0f);
                    }
                }
            }
        }
    }
}

TEST_F(RotateKernels, RotateZeroMirrorsA512Layer) {
    const int S = 512;
    Layer spot(S, S), point(S, S);
    for (int y = 0; y < S; ++y) {
        for (int x = 0; x < S; ++x) {
            for (int c = 0; c < 4; ++c) {
                // The spot layer changes only by row and the point layer only by column, so a
                // vertical mirror shows in the first and must leave the second alone. Division by
                // 512 is exact in float, which allows exact comparisons below.
                spot.at(x, y, c) = float(y) / S;
                point.at(x, y, c) = float(x) / S;
            }
        }
    }
    const Plane mask = randomPlane(S, S, 1, 9);
    Layer gotS(S, S), gotP(S, S);
    Plane gotM(S, S);
    cl::Image2D dS = env.imageF(gotS), dP = env.imageF(gotP), dM = env.image8(gotM);
    cl::Kernel k = env.kernel("rotate_rgb", "rotate_0");
    env.run(k, S, S, env.imageF(spot), env.imageF(point), env.image8(mask), dS, dP, dM, S, S);
    env.read(dS, gotS);
    env.read(dP, gotP);
    env.read(dM, gotM);
    // Output row 0 reads layer row 511 and output row 511 reads row 0, where the ramp is 0.
    EXPECT_EQ(gotS.at(0, 0, 0), 511.0f / S * 255.0f);
    EXPECT_EQ(gotS.at(7, 511, 2), 0.0f);
    EXPECT_EQ(gotP.at(100, 0, 1), 100.0f / S * 255.0f);
    // The mask is not mirrored, so with no turn it comes back unchanged.
    EXPECT_EQ(gotM.px, mask.px);
}

}  // namespace
