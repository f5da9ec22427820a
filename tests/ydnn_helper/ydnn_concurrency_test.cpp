// Two helpers with two models on two threads at once give the bytes they give one at a time.
#include <thread>
#include <vector>

#include "ydnn_test_support.h"

namespace {

// The bytes depend on nothing but n and seed, so the runs made alone and the runs made together
// are fed identical inputs and their outputs can be compared directly. The unsigned multiplication
// wraps modulo 2^32, which is defined behaviour.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of a generator with a power-of-two modulus
        // repeat after very short periods.
        v[i] = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

// Runs `runs` inferences of one model on its own helper; returns every output.
std::vector<std::vector<uint8_t>> runModel(const qmr::YDNNInitParam& p, int runs, int* code) {
    std::vector<std::vector<uint8_t>> outs;
    ytest::BoundNet net;
    *code = net.open(p);
    // A failure returns the outputs collected so far, so callers have to look at *code before they
    // compare the results.
    if (*code != 0) return outs;
    for (int r = 0; r < runs; ++r) {
        for (size_t i = 0; i < net.in.size(); ++i) {
            // The seed changes with the run and with the input: for two inputs, run 0 uses 0 and
            // 1, run 1 uses 7 and 8.
            const auto v = pattern(net.in[i].size(), static_cast<unsigned>(r * 7 + i));
            std::copy(v.begin(), v.end(), net.in[i].begin());
        }
        if ((*code = net.helper.run()) != 0) return outs;
        for (const auto& o : net.out) outs.push_back(o);
    }
    return outs;
}

TEST(YdnnConcurrency, TwoNetsOnTwoThreadsMatchOneAtATime) {
    ASSERT_TRUE(ytest::standin().ok());
    ytest::TempDir dir;
    const std::string haze = dir.write("haze.txt",
                                       "ydnn-stub 1\ninput img 1 48 64 3 8 1/255 0\noutput out 1 48 64 3 8 1/255 0\n"
                                       "op chanmin d img\nop minpool dm d 3\nop affine t dm -0.9 1\n"
                                       "op clamp tc t 0.35 1\nop affine ia img 1 -0.95\nop div q ia tc\n"
                                       "op affine out q 1 0.95\n");
    const std::string albedo = dir.write("albedo.txt",
                                         "ydnn-stub 1\ninput image 1 64 64 3 8 1/255 0\ninput mask 1 64 64 1 8 1/255 0\n"
                                         "output albedo 1 64 64 3 8 1/255 0\noutput normal 1 64 64 3 8 1/255 0\n"
                                         "op luma l image\nop box lb l 9\nop div a image lb 0.05\n"
                                         "op mul am a mask\nop affine albedo am 0.5 0\n"
                                         "op box mb mask 6\nop normal normal mb 4 4\n");
    const auto hazeParam = ytest::makeParam(haze, 6, {"img"}, {"out"});
    const auto albedoParam = ytest::makeParam(albedo, 1, {"image", "mask"}, {"albedo", "normal"});
    const int runs = 4;
    int c1 = -100, c2 = -100;
    const auto hazeAlone = runModel(hazeParam, runs, &c1);
    const auto albedoAlone = runModel(albedoParam, runs, &c2);
    ASSERT_EQ(c1, 0);
    ASSERT_EQ(c2, 0);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::vector<uint8_t>> hazeTogether, albedoTogether;
        // Until join, albedoTogether and c2 belong to the new thread, while this thread writes
        // hazeTogether and c1, so neither result needs a lock.
        std::thread t([&] { albedoTogether = runModel(albedoParam, runs, &c2); });
        hazeTogether = runModel(hazeParam, runs, &c1);
        // The join has to come before the assertions: a failing ASSERT returns from the test, and
        // destroying a thread that is still joinable terminates the process.
        t.join();
        ASSERT_EQ(c1, 0);
        ASSERT_EQ(c2, 0);
        EXPECT_EQ(hazeTogether, hazeAlone);
        EXPECT_EQ(albedoTogether, albedoAlone);
    }
    // Each net is a local of runModel and is gone when that returns, so nothing may still be alive
    // here.
    EXPECT_EQ(ytest::standin().live(), 0);
}

}  // namespace
