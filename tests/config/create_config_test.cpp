// Create reads the two configuration files: a file that cannot be read fails the create.
#include <string>

#include "utils_test_support.h"
#include "zelo_ph4x_relight.h"

namespace {

const std::string kDataDir = ZELO_DATA_DIR;

// The returned struct keeps only the c_str() pointers of its two arguments, so the strings passed
// in must outlive both it and the create call. The tests therefore pass named strings or members
// of the case table, not temporaries.
Ph4xRelightCreateParam createParam(const std::string& effect, const std::string& model) {
    Ph4xRelightCreateParam p{};
    p.mode = AdaptiveRelighting;
    p.effectConfPath = effect.c_str();
    p.modelConfPath = model.c_str();
    p.logLevel = 6;
    return p;
}

TEST(CreateConfig, ShippedFilesCreateAHandle) {
    const std::string effect = kDataDir + "/config/ph4x_relight_effect.xml";
    const std::string model = kDataDir + "/config/ph4x_relight_models.xml";
    utest::LogCapture cap;
    const Ph4xRelightCreateParam p = createParam(effect, model);
    Ph4xRelightHandle h = zeloPH4XRelightCreate(&p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zeloPH4XRelightDestroy(h), 0);
}

TEST(CreateConfig, UnreadableFilesGiveNoHandle) {
    utest::TempDir dir;
    const std::string effect = kDataDir + "/config/ph4x_relight_effect.xml";
    const std::string model = kDataDir + "/config/ph4x_relight_models.xml";
    // Well-formed XML with a complete dehaze block, whose relight block has everything but
    // outputNodes. It loads, so the create fails on a missing element rather than on reading the
    // file.
    const std::string noOutputs =
        dir.write("models.xml",
                  "<m><modelParamsDehaze><modelPath>d.bin</modelPath><inputNodes>i</inputNodes>"
                  "<outputNodes>o</outputNodes></modelParamsDehaze><modelParamsRelight><modelPath>r.bin</modelPath>"
                  "<inputNodes>i</inputNodes></modelParamsRelight></m>");
    struct Case {
        std::string effect, model;
        std::string line;
    };
    // The first three cases break the effect file beside the shipped model file; the last two do
    // the reverse. dir.path() passes a folder where a file is expected.
    const Case cases[] = {
        {dir.file("missing.xml"), model, "xmlReader.load(" + dir.file("missing.xml") + ") failed!"},
        {dir.path(), model, "xmlReader.load(" + dir.path() + ") failed!"},
        {dir.write("bad.xml", "<effect><effectParams>"), model, "xmlReader.load(" + dir.file("bad.xml") + ") failed!"},
        {effect, dir.file("missing.xml"), "xmlReader.load(" + dir.file("missing.xml") + ") failed!"},
        {effect, noOutputs, "parse outputNode failed!"},
    };
    for (const auto& c : cases) {
        // A new capture per case keeps a line logged by an earlier case from satisfying this one.
        utest::LogCapture cap;
        const Ph4xRelightCreateParam p = createParam(c.effect, c.model);
        EXPECT_EQ(zeloPH4XRelightCreate(&p), nullptr) << c.line;
        EXPECT_TRUE(cap.contains(c.line)) << c.line;
    }
}

}  // namespace
