// Model file: the two blocks, each required element and its message, relative model paths, bad files.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "relighting/relight_config.h"
#include "utils_test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Element name -> text; a name mapped to "<absent>" is left out.
using Block = std::vector<std::pair<std::string, std::string>>;
// Differs from an empty text: blockXml skips an entry with this value, while "" still writes an
// element with nothing in it.
const char* const kAbsent = "<absent>";

// The numbers run 1 to 4 here and 5 to 8 in relightBlock, so a value read into the wrong field or
// from the wrong block shows up. The double space in inputNodes must not produce an empty name.
Block dehazeBlock() {
    return {{"modelPath", "dehaze.bin"}, {"powerLevel", "1"}, {"engineType", "2"}, {"device", "3"},
            {"threads", "4"},            {"inputNodes", "in0  in1"}, {"outputNodes", "out"}};
}
// Has a subfolder in the model path, which must survive when the folder is put in front, and
// spaces around the output names, which must be dropped.
Block relightBlock() {
    return {{"modelPath", "sub/albedo.bin"}, {"powerLevel", "5"}, {"engineType", "6"}, {"device", "7"},
            {"threads", "8"},                {"inputNodes", "image mask"}, {"outputNodes", " albedo normal "}};
}

// A name that is not in the block changes nothing and raises no error, so a misspelt element in a
// case would leave the file valid.
void set(Block& b, const std::string& name, const std::string& text) {
    for (auto& e : b) {
        if (e.first == name) e.second = text;
    }
}

// Texts go in without escaping. That lets a test pass character references such as "&#32;" through
// to the XML parser, but a bare "<" or "&" would break the file.
std::string blockXml(const char* name, const Block& b) {
    std::string s = std::string("  <") + name + ">\n";
    for (const auto& e : b) {
        if (e.second == kAbsent) continue;
        s += "    <" + e.first + ">" + e.second + "</" + e.first + ">\n";
    }
    return s + "  </" + name + ">\n";
}

std::string modelFile(const Block& dehaze, const Block& relight, bool withDehaze = true, bool withRelight = true) {
    std::string s = "<?xml version=\"1.0\"?>\n<models>\n";
    if (withDehaze) s += blockXml("modelParamsDehaze", dehaze);
    if (withRelight) s += blockXml("modelParamsRelight", relight);
    return s + "</models>\n";
}

// The folder is joined directly to the file name, so it must end with a slash.
void expectDehazeRead(const ModelParams& m, const std::string& folder) {
    EXPECT_EQ(m.modelPath, folder + "dehaze.bin");
    EXPECT_EQ(m.powerLevel, 1);
    EXPECT_EQ(m.engineType, 2);
    EXPECT_EQ(m.device, 3);
    EXPECT_EQ(m.threads, 4);
    EXPECT_EQ(m.inputNodes, (Strings{"in0", "in1"}));
    EXPECT_EQ(m.outputNodes, (Strings{"out"}));
}

TEST(ModelConfig, BothBlocksAreRead) {
    utest::TempDir dir;
    const std::string path = dir.write("cfg.xml", modelFile(dehazeBlock(), relightBlock()));
    RelightConfig c;
    ASSERT_EQ(parseModelsConfig(path, c), 0);
    expectDehazeRead(c.modelConfigDehaze, dir.path() + "/");
    const ModelParams& r = c.modelConfigRelight;
    EXPECT_EQ(r.modelPath, dir.path() + "/sub/albedo.bin");
    EXPECT_EQ(r.powerLevel, 5);
    EXPECT_EQ(r.engineType, 6);
    EXPECT_EQ(r.device, 7);
    EXPECT_EQ(r.threads, 8);
    EXPECT_EQ(r.inputNodes, (Strings{"image", "mask"}));
    EXPECT_EQ(r.outputNodes, (Strings{"albedo", "normal"}));
}

TEST(ModelConfig, RequiredElementsGive8WithTheirMessage) {
    struct Case {
        const char* what;
        bool dehaze;         // the change is in the dehaze block
        const char* element;  // element changed; null: the whole block is left out
        const char* text;     // kAbsent or the element's new text
        const char* message;
    };
    // Both blocks report missing inputs with the same "parse inputNode failed!", so that message
    // alone does not tell which block failed. For the relight rows the check that the dehaze block
    // was fully read settles it.
    const Case cases[] = {
        {"dehaze modelPath missing", true, "modelPath", kAbsent, "parse modelPathDehaze failed!"},
        {"dehaze modelPath empty", true, "modelPath", "", "parse modelPathDehaze failed!"},
        {"dehaze block missing", true, nullptr, nullptr, "parse modelPathDehaze failed!"},
        {"dehaze inputNodes missing", true, "inputNodes", kAbsent, "parse inputNode failed!"},
        {"dehaze inputNodes empty", true, "inputNodes", "", "parse inputNode failed!"},
        {"dehaze inputNodes blank", true, "inputNodes", "  \n  ", "parse inputNode failed!"},
        {"dehaze outputNodes missing", true, "outputNodes", kAbsent, "parse outputNodesDehaze failed!"},
        {"relight modelPath missing", false, "modelPath", kAbsent, "parse modelPathRelight failed!"},
        {"relight block missing", false, nullptr, nullptr, "parse modelPathRelight failed!"},
        {"relight inputNodes missing", false, "inputNodes", kAbsent, "parse inputNode failed!"},
        {"relight outputNodes missing", false, "outputNodes", kAbsent, "parse outputNode failed!"},
        {"relight outputNodes empty", false, "outputNodes", "", "parse outputNode failed!"},
    };
    utest::TempDir dir;
    for (const auto& c : cases) {
        Block d = dehazeBlock();
        Block r = relightBlock();
        // A null element means the whole block is dropped. It must not reach set, whose
        // std::string parameters cannot be built from null.
        if (c.element != nullptr) set(c.dehaze ? d : r, c.element, c.text);
        // Only a null element removes a block, and c.dehaze picks which one. For "dehaze block
        // missing", withD is false and withR is true; a row that names an element keeps both.
        const bool withD = c.element != nullptr || !c.dehaze;
        const bool withR = c.element != nullptr || c.dehaze;
        const std::string path = dir.write("cfg.xml", modelFile(d, r, withD, withR));

        utest::LogCapture cap;
        RelightConfig cfg;
        EXPECT_EQ(parseModelsConfig(path, cfg), 8) << c.what;
        bool found = false;
        for (const auto& l : cap.lines()) {
            // "[relight_config.cpp:<line>] <line>: <message>"
            const std::string tail = std::string(": ") + c.message;
            // The message must end the line. The size test comes first because the unsigned
            // subtraction would wrap on a line shorter than the tail.
            if (l.text.size() < tail.size() || l.text.compare(l.text.size() - tail.size(), tail.size(), tail) != 0) continue;
            const std::string head = l.text.substr(0, l.text.size() - tail.size());
            if (!utest::matchesDigits(head, "[relight_config.cpp:*] *")) continue;
            found = true;
            // For a head like "[relight_config.cpp:120] 120", the text between the colon and the
            // bracket is "120", and close + 2 skips the bracket and the space to reach the second
            // "120". Both must be the same line number.
            const size_t colon = head.find(':');
            const size_t close = head.find(']');
            EXPECT_EQ(head.substr(colon + 1, close - colon - 1), head.substr(close + 2)) << c.what;
            EXPECT_EQ(l.prio, 6) << c.what;
            EXPECT_EQ(l.tag, "QMR_PH4XRELIGHT") << c.what;
        }
        EXPECT_TRUE(found) << c.what;
        if (!c.dehaze) {
            expectDehazeRead(cfg.modelConfigDehaze, dir.path() + "/");  // the first block was read completely
        }
        if (c.dehaze && c.element != nullptr && std::string(c.element) == "outputNodes") {
            EXPECT_EQ(cfg.modelConfigDehaze.inputNodes, (Strings{"in0", "in1"}));  // read before the failure
        }
    }
}

TEST(ModelConfig, OptionalNumbersAndBlankNodeLists) {
    utest::TempDir dir;
    Block d = dehazeBlock();
    set(d, "powerLevel", kAbsent);
    set(d, "engineType", "x1");
    set(d, "device", "99999999999");
    set(d, "threads", "");
    set(d, "inputNodes", "&#32;&#32;");  // a text of spaces only (blank element text is dropped by the parser)
    RelightConfig c;
    ASSERT_EQ(parseModelsConfig(dir.write("cfg.xml", modelFile(d, relightBlock())), c), 0);
    // Missing, non-numeric, out-of-range and empty numbers all end as 0 without failing the parse.
    EXPECT_EQ(c.modelConfigDehaze.powerLevel, 0);
    EXPECT_EQ(c.modelConfigDehaze.engineType, 0);
    EXPECT_EQ(c.modelConfigDehaze.device, 0);
    EXPECT_EQ(c.modelConfigDehaze.threads, 0);
    // Spaces written as character references count as a present text, so the parse succeeds with
    // an empty list. Literal blanks in the same element give 8 in the test above.
    EXPECT_TRUE(c.modelConfigDehaze.inputNodes.empty());
}

// A file named without a folder gives model paths relative to the current folder.
TEST(ModelConfig, FileInTheCurrentFolder) {
    utest::TempDir dir;
    dir.write("cfg.xml", modelFile(dehazeBlock(), relightBlock()));
    char cwd[PATH_MAX];
    // The current folder belongs to the whole process, so it is saved here and restored before ret
    // is checked. An assertion that left the test earlier would strand later tests in the
    // temporary folder.
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    RelightConfig c;
    const int ret = parseModelsConfig("cfg.xml", c);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(c.modelConfigDehaze.modelPath, "dehaze.bin");
    EXPECT_EQ(c.modelConfigRelight.modelPath, "sub/albedo.bin");
}

// The folder helper takes paths of up to 255 characters; a longer one fails instead of giving a
// wrong folder.
TEST(ModelConfig, LongPaths) {
    utest::TempDir dir;
    std::string folder = dir.path();
    // Each round adds 41 characters and creates that one level, since mkdir does not create
    // missing parents. The loop stops once the folder alone has 300 characters or more.
    while (folder.size() < 300) {
        folder += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    const std::string content = modelFile(dehazeBlock(), relightBlock());
    {
        const std::string path = folder + "/cfg.xml";
        std::ofstream(path) << content;
        utest::LogCapture cap;
        RelightConfig c;
        // The result is 8, not the 18 of a file that cannot be loaded: the long path opens and
        // parses, and the failure comes when the folder is taken for the first model path.
        EXPECT_EQ(parseModelsConfig(path, c), 8);
        EXPECT_TRUE(cap.contains("parse modelPathDehaze failed!"));
        EXPECT_TRUE(cap.contains("check cond '!fullpath.empty() && fullpath.length() < FILE_NAME_LEN' failed!"));
    }
    {
        // Exactly 255 characters: accepted.
        std::string name = "/c";
        const size_t base = dir.path().size();
        // Keeps the unsigned subtraction below from wrapping when the temporary folder has a long
        // name.
        ASSERT_LT(base + 10, 255u);
        // With a base of 20, the name starts with 2 characters, gets 255 - 20 - 2 - 4 = 229 more,
        // and ends with the 4 of ".xml": 20 + 2 + 229 + 4 = 255.
        name += std::string(255 - base - name.size() - 4, 'c') + ".xml";
        const std::string path = dir.path() + name;
        ASSERT_EQ(path.size(), 255u);
        std::ofstream(path) << content;
        RelightConfig c;
        EXPECT_EQ(parseModelsConfig(path, c), 0);
        EXPECT_EQ(c.modelConfigDehaze.modelPath, dir.path() + "/dehaze.bin");
    }
}

TEST(ModelConfig, DebugLineNamesTheFile) {
    utest::TempDir dir;
    const std::string path = dir.write("cfg.xml", modelFile(dehazeBlock(), relightBlock()));
    utest::LogCapture cap;
    RelightConfig c;
    {
        // The inner scope ends this level before the next one is set. The line must be absent at 3
        // and present at 4.
        utest::LogLevel lv(3);
        parseModelsConfig(path, c);
        EXPECT_FALSE(cap.contains("model confPath"));
    }
    utest::LogLevel lv(4);
    parseModelsConfig(path, c);
    // The capture spans both parses, so a count of one also confirms that the first logged
    // nothing.
    EXPECT_EQ(cap.count("] model confPath " + path), 1u);
}

TEST(ModelConfig, ShippedFileParses) {
    const std::string folder = std::string(ZELO_DATA_DIR) + "/config";
    RelightConfig c;
    ASSERT_EQ(parseModelsConfig(folder + "/ph4x_relight_models.xml", c), 0);
    // A search for the last match starting from position 0 can only match there, so this tests for
    // a prefix.
    EXPECT_EQ(c.modelConfigDehaze.modelPath.rfind(folder + "/", 0), 0u);
    EXPECT_EQ(c.modelConfigRelight.modelPath.rfind(folder + "/", 0), 0u);
    EXPECT_EQ(c.modelConfigRelight.inputNodes.size(), 2u);
    EXPECT_EQ(c.modelConfigRelight.outputNodes.size(), 2u);
    EXPECT_FALSE(c.modelConfigDehaze.inputNodes.empty());
    EXPECT_EQ(c.modelConfigDehaze.outputNodes.size(), 1u);
}

// Copies share nothing; a reset is an assignment of a default record.
TEST(RelightConfigRecord, CopiesAreDeepAndResetClearsEverything) {
    utest::TempDir dir;
    RelightConfig a;
    ASSERT_EQ(parseModelsConfig(dir.write("cfg.xml", modelFile(dehazeBlock(), relightBlock())), a), 0);
    a.camera_position[1] = 5.0f;
    RelightConfig b = a;
    // The copy is changed in a list element, a string and an array element, one for each way the
    // record stores data.
    b.modelConfigRelight.inputNodes[0] = "changed";
    b.modelConfigDehaze.modelPath += "x";
    b.camera_position[1] = 6.0f;
    EXPECT_EQ(a.modelConfigRelight.inputNodes[0], "image");
    EXPECT_EQ(a.modelConfigDehaze.modelPath, dir.path() + "/dehaze.bin");
    EXPECT_EQ(a.camera_position[1], 5.0f);
    a = RelightConfig();
    EXPECT_TRUE(a.modelConfigRelight.inputNodes.empty());
    EXPECT_TRUE(a.modelConfigDehaze.modelPath.empty());
    EXPECT_EQ(a.camera_position[1], 0.0f);
    // The reset brings back built-in defaults, which are not all zero.
    EXPECT_EQ(a.win_w, 2048);
    EXPECT_EQ(a.memoryHandle, nullptr);
}

}  // namespace
