// The stand-in runtime's operations, run through the binding on a 3 x 4 image, against references
// written from the model format's formulas.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ydnn_test_support.h"

namespace {

// Unequal sides make a swap of rows and columns show up in the results.
constexpr int kH = 3, kW = 4;

// Reference image in double precision, rows first with interleaved channels, the same layout as
// the byte buffers. With 3 channels, row 1, column 2, channel 1 is element (1 * 4 + 2) * 3 + 1 =
// 19.
struct Img {
    int c = 0;
    std::vector<double> v;
    explicit Img(int ch) : c(ch), v(static_cast<size_t>(kH * kW * ch), 0.0) {}
    double& at(int y, int x, int k) { return v[static_cast<size_t>((y * kW + x) * c + k)]; }
    double at(int y, int x, int k) const { return v[static_cast<size_t>((y * kW + x) * c + k)]; }
    // Clamp-to-edge access.
    double edge(int y, int x, int k) const { return at(std::clamp(y, 0, kH - 1), std::clamp(x, 0, kW - 1), k); }
};

// A fixed pattern that varies along each axis and wraps at 256: row 2, column 3, channel 2 gives
// 74 + 273 + 106 + 11 = 464, stored as 208. The loop order must match the indexing in Img.
std::vector<uint8_t> imgBytes() {
    std::vector<uint8_t> b;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int k = 0; k < 3; ++k) b.push_back(static_cast<uint8_t>((y * 37 + x * 91 + k * 53 + 11) % 256));
    return b;
}
// One-channel pattern with other steps; the last pixel gives 58 + 183 + 17 = 258, stored as 2.
std::vector<uint8_t> maskBytes() {
    std::vector<uint8_t> b;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) b.push_back(static_cast<uint8_t>((y * 29 + x * 61 + 17) % 256));
    return b;
}
// Applies the 1/255 scale that the model text declares for its inputs, so 255 becomes 1.0. The
// channel count must fit the byte count, since the image is sized from it alone.
Img toImg(const std::vector<uint8_t>& b, int c) {
    Img r(c);
    for (size_t i = 0; i < b.size(); ++i) r.v[i] = b[i] / 255.0;
    return r;
}

// Builds an image of c channels by calling f for each element. The source is not read here; f
// reaches it through its own captures, which lets the output have another channel count than the
// input.
Img map(const Img& a, int c, const std::function<double(int, int, int)>& f) {
    Img r(c);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int k = 0; k < c; ++k) r.at(y, x, k) = f(y, x, k);
    (void)a;
    return r;
}

// Square window of side 2r + 1. The mean repeats edge pixels and divides by the full area, while
// min and max skip positions outside the image: at a corner with r = 1 the mean takes 9 samples
// and the pools look at 4. wantMax has no effect when mean is set.
Img window(const Img& a, int r, bool mean, bool wantMax) {
    return map(a, a.c, [&](int y, int x, int k) {
        // The start values lie far outside the 0 to 1 range, and the centre pixel is inside the
        // image, so a real sample replaces them.
        double s = 0, m = wantMax ? -1e9 : 1e9;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const int yy = y + dy, xx = x + dx;
                if (mean) {
                    s += a.edge(yy, xx, k);
                } else if (yy >= 0 && yy < kH && xx >= 0 && xx < kW) {
                    m = wantMax ? std::max(m, a.at(yy, xx, k)) : std::min(m, a.at(yy, xx, k));
                }
            }
        return mean ? s / ((2 * r + 1) * (2 * r + 1)) : m;
    });
}

// channels is the output's channel count written into the model text. ref receives both inputs
// already scaled to 0 to 1 and returns unrounded values.
struct Case {
    const char* name;
    int channels;
    std::string ops;
    std::function<Img(const Img& img, const Img& m)> ref;
};

TEST(YdnnStandinOps, EachOperationMatchesItsFormula) {
    const std::vector<Case> cases = {
        {"affine", 3, "op affine out img 0.5 0.25\n",
         [](const Img& a, const Img&) { return map(a, 3, [&](int y, int x, int k) { return a.at(y, x, k) * 0.5 + 0.25; }); }},
        {"clamp", 3, "op clamp out img 0.2 0.7\n",
         [](const Img& a, const Img&) {
             return map(a, 3, [&](int y, int x, int k) { return std::clamp(a.at(y, x, k), 0.2, 0.7); });
         }},
        {"luma", 1, "op luma out img\n",
         [](const Img& a, const Img&) {
             return map(a, 1, [&](int y, int x, int) {
                 return 0.299 * a.at(y, x, 0) + 0.587 * a.at(y, x, 1) + 0.114 * a.at(y, x, 2);
             });
         }},
        {"luma weights", 1, "op luma out img 0 0.5 0.5\n",
         [](const Img& a, const Img&) {
             return map(a, 1, [&](int y, int x, int) { return 0.5 * a.at(y, x, 1) + 0.5 * a.at(y, x, 2); });
         }},
        {"chanmin", 1, "op chanmin out img\n",
         [](const Img& a, const Img&) {
             return map(a, 1, [&](int y, int x, int) { return std::min({a.at(y, x, 0), a.at(y, x, 1), a.at(y, x, 2)}); });
         }},
        {"chanmax", 1, "op chanmax out img\n",
         [](const Img& a, const Img&) {
             return map(a, 1, [&](int y, int x, int) { return std::max({a.at(y, x, 0), a.at(y, x, 1), a.at(y, x, 2)}); });
         }},
        {"channel", 1, "op channel out img 2\n",
         [](const Img& a, const Img&) { return map(a, 1, [&](int y, int x, int) { return a.at(y, x, 2); }); }},
        {"box 1", 3, "op box out img 1\n", [](const Img& a, const Img&) { return window(a, 1, true, false); }},
        {"box 5", 3, "op box out img 5\n", [](const Img& a, const Img&) { return window(a, 5, true, false); }},
        {"minpool", 3, "op minpool out img 1\n", [](const Img& a, const Img&) { return window(a, 1, false, false); }},
        {"maxpool", 3, "op maxpool out img 2\n", [](const Img& a, const Img&) { return window(a, 2, false, true); }},
        {"add broadcast", 3, "op add out img m\n",
         [](const Img& a, const Img& m) {
             // The one-channel mask is broadcast: its channel 0 is added to each of the three
             // image channels.
             return map(a, 3, [&](int y, int x, int k) { return a.at(y, x, k) + m.at(y, x, 0); });
         }},
        {"sub", 3, "op sub out m img\n",
         [](const Img& a, const Img& m) {
             // Here the one-channel operand is on the left, so broadcasting has to work from
             // either side with the operand order kept.
             return map(a, 3, [&](int y, int x, int k) { return m.at(y, x, 0) - a.at(y, x, k); });
         }},
        {"mul", 3, "op mul out m img\n",
         [](const Img& a, const Img& m) {
             return map(a, 3, [&](int y, int x, int k) { return m.at(y, x, 0) * a.at(y, x, k); });
         }},
        {"div", 3, "op affine mm m 1 -0.5\nop div out img mm 0.1\n",
         [](const Img& a, const Img& m) {
             return map(a, 3, [&](int y, int x, int k) {
                 // The op's last number is added to the divisor, which may be negative: mask byte
                 // 17 gives about 0.067 - 0.4 = -0.333. A divisor of zero yields 0.
                 const double d = m.at(y, x, 0) - 0.5 + 0.1;
                 return d != 0 ? a.at(y, x, k) / d : 0.0;
             });
         }},
        {"min max", 3, "op min lo img m\nop max out lo img\n",
         [](const Img& a, const Img& m) {
             // The minimum never exceeds the image, so the expected result is the image itself. A
             // min that returned the larger operand would show wherever the mask is brighter.
             return map(a, 3, [&](int y, int x, int k) { return std::max(std::min(a.at(y, x, k), m.at(y, x, 0)), a.at(y, x, k)); });
         }},
        {"normal", 3, "op normal out m 2 3\n",
         [](const Img&, const Img& m) {
             return map(m, 3, [&](int y, int x, int k) {
                 // Central difference with repeated edges: in column 0 the left neighbour is the
                 // pixel itself, so dx is half the step to column 1.
                 const double dx = (m.edge(y, x + 1, 0) - m.edge(y, x - 1, 0)) / 2;
                 const double dy = (m.edge(y + 1, x, 0) - m.edge(y - 1, x, 0)) / 2;
                 const double n[3] = {-2 * dx, -3 * dy, 1};
                 const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + 1);
                 // Moves components from -1..1 into 0..1; a flat mask gives 0.5, 0.5, 1.
                 return (n[k] / len + 1) / 2;
             });
         }},
        {"concat", 3, "op channel r img 2\nop concat out r m m\n",
         [](const Img& a, const Img& m) {
             return map(a, 3, [&](int y, int x, int k) { return k == 0 ? a.at(y, x, 2) : m.at(y, x, 0); });
         }},
        // A dark-channel chain: values come and go, so workspace planes are reused.
        {"chain", 3,
         "op chanmin d img\nop minpool dm d 1\nop affine t dm -0.9 1\nop clamp tc t 0.35 1\n"
         "op affine ia img 1 -0.95\nop div q ia tc\nop affine out q 1 0.95\n",
         [](const Img& a, const Img&) {
             Img d = map(a, 1, [&](int y, int x, int) { return std::min({a.at(y, x, 0), a.at(y, x, 1), a.at(y, x, 2)}); });
             Img dm = window(d, 1, false, false);
             return map(a, 3, [&](int y, int x, int k) {
                 // The floor of 0.35 bounds the division below: a pooled minimum of 0.8 gives 1 -
                 // 0.72 = 0.28, raised to 0.35.
                 const double t = std::clamp(1 - 0.9 * dm.at(y, x, 0), 0.35, 1.0);
                 return (a.at(y, x, k) - 0.95) / t + 0.95;
             });
         }},
    };
    ASSERT_TRUE(ytest::standin().ok());
    ytest::TempDir dir;
    const auto img = imgBytes();
    const auto mask = maskBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string model = "ydnn-stub 1\ninput img 1 3 4 3 8 1/255 0\ninput m 1 3 4 1 8 1/255 0\noutput out 1 3 4 " +
                                  std::to_string(c.channels) + " 8 1/255 0\n" + c.ops;
        const std::string path = dir.write("op.txt", model);
        // Each inference type must meet the same reference. A new network per type is released by
        // its destructor, which the live count at the end relies on.
        for (int type : {1, 5, 6}) {
            ytest::BoundNet net;
            ASSERT_EQ(net.open(ytest::makeParam(path, type, {"img", "m"}, {"out"})), 0);
            // open has already handed these vectors' memory to the runtime, so the bytes are
            // copied in place; replacing a vector could leave the runtime with the old address.
            std::copy(img.begin(), img.end(), net.in[0].begin());
            std::copy(mask.begin(), mask.end(), net.in[1].begin());
            ASSERT_EQ(net.helper.run(), 0);
            const Img want = c.ref(toImg(img, 3), toImg(mask, 1));
            ASSERT_EQ(net.out[0].size(), want.v.size());
            for (size_t i = 0; i < want.v.size(); ++i) {
                // Mimics the 8-bit output: 0.75 becomes 191.25 and then 191, and negative results,
                // as in the sub case, become 0.
                const double q = std::clamp(std::round(want.v[i] * 255), 0.0, 255.0);
                // Float intermediates against a double reference: at most one step apart.
                EXPECT_NEAR(net.out[0][i], q, 1.0) << "element " << i << " type " << type;
            }
        }
    }
    EXPECT_EQ(ytest::standin().live(), 0);
}

}  // namespace
