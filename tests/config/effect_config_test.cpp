// Effect file: every key of the table with its default, the conversions of its kind and the
// truncation rules; bad files.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "relighting/relight_config.h"
#include "utils/qmr_xml.h"
#include "utils_test_support.h"

namespace {

enum class Kind { I, F, FI, V };

struct Key {
    Kind kind;
    const char* name;
    double def;
    std::vector<double> (*values)(const RelightConfig&);
};

template <typename T>
std::vector<double> asValues(const T& v) {
    return {static_cast<double>(v)};
}
std::vector<double> asValues(const float (&v)[3]) { return {v[0], v[1], v[2]}; }

// The test's view of the table: kind, key, default and a reading of the member.
#define TEST_KEY(kind, member, key, def) \
    Key{Kind::kind, key, static_cast<double>(def), [](const RelightConfig& c) { return asValues(c.member); }},
const std::vector<Key> kKeys = {RELIGHT_EFFECT_KEYS(TEST_KEY)};
#undef TEST_KEY

// What a text gives for each kind, from the conversion rules: integer kinds read like atoi, reals like
// atof, FI truncates a real toward zero, V reads up to three space-separated integers. nan stands for
// "the key's default" (empty text, or a number out of range).
struct TextCase {
    const char* text;
    double i, f, fi;
    std::vector<double> v;
};
const double D = std::nan("");

const TextCase kTexts[] = {
    {"12", 12, 12, 12, {12, 0, 0}},
    {"1.9 2.9 3.9", 1, 1.9, 1, {1, 2, 3}},
    {"7", 7, 7, 7, {7, 0, 0}},
    {"0.9", 0, 0.9, 0, {0, 0, 0}},
    {"-1.9", -1, -1.9, -1, {-1, 0, 0}},
    {"x1", 0, 0, 0, {0, 0, 0}},
    {"-0", 0, -0.0, 0, {0, 0, 0}},
    {" 3 ", 3, 3, 3, {3, 0, 0}},
    {"1e40", 1, D, D, {1, 0, 0}},
    {"-1e40", -1, D, D, {-1, 0, 0}},
    {"3e9", 3, 3e9, D, {3, 0, 0}},
    {"99999999999", D, 99999999999.0, D, {99999999999.0, 0, 0}},
    {"99999999999999999999 4", D, 1e20, D, {0, 4, 0}},
    {"inf", 0, D, D, {0, 0, 0}},
    {"1 2 3 4", 1, 1, 1, {1, 2, 3}},
    {"  5   6", 5, 5, 5, {5, 6, 0}},
    {"5\t6", 5, 5, 5, {5, 0, 0}},
    {"", D, D, D, {0, 0, 0}},
    {"  \n ", D, D, D, {0, 0, 0}},  // blank text is no text
};

std::string effectFile(const std::string& body, const char* root = "config") {
    return std::string("<?xml version=\"1.0\"?>\n<") + root + ">\n" + body + "</" + root + ">\n";
}

std::string allKeys(const std::string& text) {
    std::string s = "<effectParams>\n";
    for (const auto& k : kKeys) s += std::string("  <") + k.name + ">" + text + "</" + k.name + ">\n";
    return s + "</effectParams>\n";
}

// A record whose members all differ from the defaults, to show that the parser sets every member.
template <typename T>
void scramble(T& v) {
    v = static_cast<T>(777);
}
void scramble(float (&v)[3]) { v[0] = v[1] = v[2] = 777.0f; }

RelightConfig scrambled() {
    RelightConfig c;
#define TEST_SCRAMBLE(kind, member, key, def) scramble(c.member);
    RELIGHT_EFFECT_KEYS(TEST_SCRAMBLE)
#undef TEST_SCRAMBLE
    c.renderSize = 777;
    return c;
}

void expectDefaults(const RelightConfig& c) {
    for (const auto& k : kKeys) {
        const auto got = k.values(c);
        for (double g : got) EXPECT_FLOAT_EQ(static_cast<float>(g), static_cast<float>(k.def)) << k.name;
    }
}

TEST(EffectTable, HasTheSeventyFourKeysOnce) {
    EXPECT_EQ(kRelightEffectKeyCount, 74);
    EXPECT_EQ(kKeys.size(), 74u);
    std::set<std::string> names;
    for (const auto& k : kKeys) names.insert(k.name);
    EXPECT_EQ(names.size(), 74u);
    // renderSize sits between the second and third keys and is set by no key.
    const RelightConfig c;
    EXPECT_EQ(c.renderSize, 0);
    EXPECT_EQ(reinterpret_cast<const char*>(&c.renderSize) - reinterpret_cast<const char*>(&c.bypass_lum_threshold),
              static_cast<long>(sizeof(float)));
    EXPECT_LT(reinterpret_cast<const char*>(&c.renderSize), reinterpret_cast<const char*>(&c.win_w));
}

TEST(EffectConfig, EveryKeyFollowsTheConversionOfItsKind) {
    utest::TempDir dir;
    for (const auto& t : kTexts) {
        const std::string path = dir.write("effect.xml", effectFile(allKeys(t.text)));
        utest::LogCapture cap;
        RelightConfig c = scrambled();
        ASSERT_EQ(parseEffectConfig(path, c), 0) << t.text;
        for (const auto& k : kKeys) {
            const auto got = k.values(c);
            std::vector<double> want;
            switch (k.kind) {
                case Kind::I: want = {t.i}; break;
                case Kind::F: want = {t.f}; break;
                case Kind::FI: want = {t.fi}; break;
                case Kind::V: want = t.v; break;
            }
            ASSERT_EQ(got.size(), want.size());
            for (size_t n = 0; n < got.size(); ++n) {
                const double w = std::isnan(want[n]) ? k.def : want[n];
                EXPECT_FLOAT_EQ(static_cast<float>(got[n]), static_cast<float>(w)) << k.name << " '" << t.text << "'";
                if (w == 0.0) {
                    EXPECT_EQ(std::signbit(got[n]), std::signbit(w)) << k.name << " '" << t.text << "'";
                }
            }
        }
        EXPECT_EQ(c.renderSize, 777);  // untouched by the effect file
    }
}

TEST(EffectConfig, MissingKeysTakeTheirDefaults) {
    utest::TempDir dir;
    // One file with no keys, one without effectParams (one check line per key), one whose keys sit
    // elsewhere, one with the keys but under a differently named root (any root name is fine).
    struct Case {
        std::string body;
        size_t checkLines;
    };
    const Case cases[] = {
        {"<effectParams/>\n", 0},
        {"<other/>\n", 74},
        {"<nested>" + allKeys("3") + "</nested>", 74},
        {"<effectparams><NEW_GAMMA>2</NEW_GAMMA></effectparams>\n", 74},
    };
    for (const auto& c : cases) {
        utest::LogCapture cap;
        RelightConfig cfg = scrambled();
        ASSERT_EQ(parseEffectConfig(dir.write("e.xml", effectFile(c.body, "anyRoot")), cfg), 0) << c.body;
        expectDefaults(cfg);
        EXPECT_EQ(cap.count("check cond 'parent && "), c.checkLines) << c.body;
    }
}

TEST(EffectConfig, ShippedFileHoldsEveryKeyAtItsDefault) {
    const std::string path = std::string(ZELO_DATA_DIR) + "/config/ph4x_relight_effect.xml";
    qmr::XmlReader reader;
    const void* root = reader.load(path);
    ASSERT_NE(root, nullptr);
    const void* effect = reader.getNode(root, "effectParams");
    ASSERT_NE(effect, nullptr);
    for (const auto& k : kKeys) EXPECT_NE(reader.getNode(effect, k.name), nullptr) << k.name;
    RelightConfig c = scrambled();
    ASSERT_EQ(parseEffectConfig(path, c), 0);
    expectDefaults(c);
}

// Both parsers: a file that cannot be loaded as XML gives 18 and names the file.
TEST(ConfigFiles, UnloadableFilesGive18) {
    utest::TempDir dir;
    std::string deep;
    for (int i = 0; i < 1000; ++i) deep += "<a>";
    const std::string paths[] = {
        dir.file("missing.xml"),
        dir.path(),
        dir.write("text.xml", "effectParams NEW_GAMMA 1"),
        dir.write("empty.xml", ""),
        dir.write("cut.xml", effectFile(allKeys("1")).substr(0, 300)),
        dir.write("deep.xml", deep),
        dir.write("comment.xml", "<?xml version=\"1.0\"?><!-- nothing -->"),
        dir.write("binary.xml", std::string("\0\xff\xfe<a>", 6)),
        dir.path() + "/" + std::string(5000, 'n') + ".xml",
    };
    for (auto parse : {parseEffectConfig, parseModelsConfig}) {
        for (const auto& p : paths) {
            utest::LogCapture cap;
            RelightConfig c;
            EXPECT_EQ(parse(p, c), 18) << p.substr(0, 80);
            EXPECT_TRUE(cap.contains("xmlReader.load(" + p.substr(0, 900))) << p.substr(0, 80);
        }
    }
}

TEST(Vec3AndNodeList, NullAndBlankTexts) {
    float v[3] = {4, 5, 6};
    parseVec3(nullptr, v);
    parseVec3("   ", v);
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(v[2], 6);
    parseVec3("0.5 2 -3", v);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], -3);
    std::vector<std::string> nodes{"keep"};
    parseNodeList(nullptr, nodes);
    parseNodeList("  ", nodes);
    EXPECT_EQ(nodes, std::vector<std::string>{"keep"});
    parseNodeList(" a  b\tc d ", nodes);
    EXPECT_EQ(nodes, (std::vector<std::string>{"keep", "a", "b\tc", "d"}));
}

}  // namespace
