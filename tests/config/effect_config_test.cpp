// Effect file: every key of the table with its default, the conversions of its kind and the
// truncation rules; bad files; the values of the shipped effect files.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "relighting/relight_config.h"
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

// The effect keys as published for the file format, typed in here apart from the parser's table:
// key, kind and built-in default (the three-value keys default to 0 0 0), in member order.
struct PublishedKey {
    const char* name;
    Kind kind;
    double def;
};
const PublishedKey kPublished[] = {
    {"NEW_GAMMA", Kind::I, 0},
    {"BYPASS_LUM_THRESHOLD", Kind::F, 0.05},
    {"WIN_W", Kind::I, 2048},
    {"WIN_H", Kind::I, 1024},
    {"CAMERA_POSITION", Kind::V, 0},
    {"LIGHT_POSITION", Kind::V, 0},
    {"LIGHT_TARGET_POSITION", Kind::V, 0},
    {"LIGHT_COLOR_R", Kind::F, 1},
    {"LIGHT_COLOR_G", Kind::F, 1},
    {"LIGHT_COLOR_B", Kind::F, 1},
    {"LIGHT_INTENSITY", Kind::F, 1},
    {"PORTRAIT_INTENSITY", Kind::F, 0},
    {"CONSTANT_ATTENUATION", Kind::F, 1},
    {"LINEAR_ATTENUATION", Kind::F, 1},
    {"QUADRATIC_ATTENUATION", Kind::F, 1},
    {"BYPASS_MASK_NONZERO_RATIO", Kind::F, 0.005},
    {"BODY_MASK_BLUR_RADIUS_RATIO", Kind::F, 0.25},
    {"CUTOFF_RATIO", Kind::F, 0.25},
    {"OUTER_CUTOFF_RATIO_FACE", Kind::F, 1.8},
    {"BASIC_LIGHT_Z_DIST", Kind::F, 4},
    {"INCREASE_ROTATE_RATIO", Kind::F, 1.2},
    {"INCREASE_ROTATE_BOUNDARY", Kind::F, 75},
    {"SPOT_ROTATE_BOUNDARY_MIN", Kind::F, 30},
    {"SPOT_ROTATE_BOUNDARY_MAX", Kind::F, 60},
    {"POINT_ROTATE_BOUNDARY_MIN", Kind::F, 30},
    {"POINT_ROTATE_BOUNDARY_MAX", Kind::F, 60},
    {"FIX_PITCH_ANGLE", Kind::F, 45},
    {"FULL_SATURATION_INCREASE_RATIO", Kind::F, 0.01},
    {"FACE_SATURATION_INCREASE_RATIO", Kind::F, 0.02},
    {"FACE_BRIGHTNESS_INCREASE_RATIO", Kind::F, 0.905},
    {"LIGHT_INTENSITY_BOUNDARY", Kind::F, 2.5},
    {"POINT_LIGHT_INTENSITY_BOUNDARY", Kind::F, 2.5},
    {"SPOT_LIGHT_INTENSITY_BOUNDARY", Kind::F, 2.5},
    {"LIGHT_INTENSITY_BOUNDARY_MULTI", Kind::F, 3.5},
    {"MASK_ERODE_HALF_RATIO", Kind::F, 0.1},
    {"MASK_ERODE_BLUR_RATIO", Kind::F, 0.05},
    {"MASK_ERODE_RADIUS_MIN", Kind::I, 5},
    {"MASK_ERODE_RADIUS_MAX", Kind::I, 40},
    {"LIGHT_WEIGHT_PARAM_A1", Kind::F, 0.65},
    {"LIGHT_WEIGHT_PARAM_A2", Kind::F, 0.4},
    {"LIGHT_WEIGHT_PARAM_B1", Kind::F, 0.65},
    {"LIGHT_WEIGHT_PARAM_B2", Kind::F, 0.4},
    {"DIFFUSE_YAW_RANGE", Kind::F, 20},
    {"FLAGLOWLIGHTEN", Kind::FI, 1},
    {"LOWLIGHTEN_MEAN_RATIO", Kind::F, 1},
    {"LOWLIGHTEN_LOW_RATIO", Kind::F, 1.2},
    {"LOWLIGHTEN_BOUNDARY", Kind::F, 0.08},
    {"LOWLIGHTEN_BG_BIAS", Kind::F, 0.45},
    {"M1_LOWLIEANERGAIN", Kind::F, 1},
    {"M1_LOWGAMMAGAIN", Kind::F, 1},
    {"M2_LOWLIEANERGAIN", Kind::F, 1},
    {"M2_LOWGAMMAGAIN", Kind::F, 1},
    {"A_ALBEDOENHANCE", Kind::F, 1},
    {"B_ALBEDOENHANCE", Kind::F, 0},
    {"SUPPRESS_MAXVALUE", Kind::I, 240},
    {"SUPPRESS_X1", Kind::F, 1},
    {"SUPPRESS_Y1", Kind::F, 1},
    {"DEHAZE_STRENGTHFOREGROUND", Kind::F, 0.85},
    {"DEHAZE_STRENGTHBACKGROUND", Kind::F, 0.8},
    {"DEHAZE_STRENGTHSKINGROUND", Kind::F, 0.85},
    {"DEHAZE_STRENGTHSATURATION", Kind::F, 0.4},
    {"DEHAZE_STRENGTHBRIGHTNESS", Kind::F, 1},
    {"DEHAZE_SCALEMAX", Kind::F, 1.2},
    {"DEHAZE_SCALEMID", Kind::F, 0.08},
    {"DEHAZE_SCALEMIN", Kind::F, 0.45},
    {"THRESHOLD_LARGE_BACKLIGHT", Kind::F, 1.15},
    {"LIGHT_INTENSITY_BOUNDARY_BL_MULTI", Kind::F, 2.25},
    {"LIGHT_INTENSITY_BOUNDARY_BL_SINGLE", Kind::F, 2},
    {"LIGHT_INTENSITY_BOUNDARY_FL_MULTI", Kind::F, 3},
    {"LIGHT_INTENSITY_BOUNDARY_FL_SINGLE", Kind::F, 2.4},
    {"FACE_SUPPRESS_RATIO", Kind::F, 1},
    {"BLACK_THRESHOLD", Kind::I, 90},
    {"BRIGHT_THRESHOLD", Kind::I, 115},
    {"BLACK_RATIO_THRESHOLD", Kind::F, 0.525},
};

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

void expectValues(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t n = 0; n < got.size(); ++n) EXPECT_FLOAT_EQ(static_cast<float>(got[n]), static_cast<float>(want[n])) << what;
}

// Order, kind and default of every key against the published table. Two texts tell the kinds apart:
// "1.9 2.9 3.9" gives 1.9 only to a real and three values only to a three-value key; "1e1" gives 10
// to a real, also when it is truncated to an integer, and 1 to an integer or a three-value key.
TEST(EffectTable, KeysKindsAndDefaultsAreThePublishedOnes) {
    ASSERT_EQ(kKeys.size(), sizeof(kPublished) / sizeof(kPublished[0]));
    utest::TempDir dir;
    utest::LogCapture cap;
    RelightConfig none = scrambled();
    RelightConfig reals = scrambled();
    RelightConfig exps = scrambled();
    ASSERT_EQ(parseEffectConfig(dir.write("none.xml", effectFile("<effectParams/>\n")), none), 0);
    ASSERT_EQ(parseEffectConfig(dir.write("reals.xml", effectFile(allKeys("1.9 2.9 3.9"))), reals), 0);
    ASSERT_EQ(parseEffectConfig(dir.write("exps.xml", effectFile(allKeys("1e1"))), exps), 0);
    const RelightConfig fresh;
    for (size_t n = 0; n < kKeys.size(); ++n) {
        const Key& k = kKeys[n];
        const PublishedKey& p = kPublished[n];
        ASSERT_STREQ(k.name, p.name) << "key " << n + 1;
        std::vector<double> real, exp;
        switch (p.kind) {
            case Kind::I: real = {1}; exp = {1}; break;
            case Kind::F: real = {1.9}; exp = {10}; break;
            case Kind::FI: real = {1}; exp = {10}; break;
            case Kind::V: real = {1, 2, 3}; exp = {1, 0, 0}; break;
        }
        const std::vector<double> def(real.size(), p.def);
        expectValues(k.values(none), def, std::string(p.name) + " missing");
        expectValues(k.values(fresh), def, std::string(p.name) + " default record");
        expectValues(k.values(reals), real, std::string(p.name) + " '1.9 2.9 3.9'");
        expectValues(k.values(exps), exp, std::string(p.name) + " '1e1'");
    }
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

// The text of a file.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A shipped effect file, read twice: as text, where each of the 74 keys must be written once inside
// "effectParams", nothing else be written there, and its text be the number (three numbers for a
// position) of the published table or of `changed`; and through the parser, whose members must hold
// the same values. The text check sees what the parser's conversions would hide (a position 0.5 0 0
// reads as 0 0 0, an integer key written 40.5 reads as 40, a key written twice reads once).
void expectShippedValues(const std::string& file, const std::map<std::string, double>& changed) {
    SCOPED_TRACE(file);
    const std::string path = std::string(ZELO_DATA_DIR) + "/config/" + file;
    const std::string text = readText(path);
    const size_t open = text.find("<effectParams>");
    const size_t close = text.find("</effectParams>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    const std::string body = text.substr(open, close - open);
    EXPECT_EQ(text.find("<effectParams>", open + 1), std::string::npos) << "a second effectParams";

    std::map<std::string, std::vector<std::string>> written;  // key -> its texts
    const std::regex element(R"(<([A-Za-z0-9_]+)>([^<]*)</\1>)");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), element); it != std::sregex_iterator(); ++it)
        written[(*it)[1]].push_back((*it)[2]);
    const std::regex opening(R"(<[A-Za-z])");
    EXPECT_EQ(std::distance(std::sregex_iterator(body.begin(), body.end(), opening), std::sregex_iterator()),
              static_cast<long>(kKeys.size()) + 1)
        << "effectParams holds other elements than its 74 keys";

    std::map<std::string, double> want;
    for (const PublishedKey& p : kPublished) want[p.name] = p.def;
    for (const auto& c : changed) {
        ASSERT_EQ(want.count(c.first), 1u) << c.first;
        want[c.first] = c.second;
    }

    RelightConfig parsed = scrambled();
    ASSERT_EQ(parseEffectConfig(path, parsed), 0);
    ASSERT_EQ(kKeys.size(), sizeof(kPublished) / sizeof(kPublished[0]));
    for (size_t n = 0; n < kKeys.size(); ++n) {
        const PublishedKey& p = kPublished[n];
        ASSERT_STREQ(kKeys[n].name, p.name);
        const double value = want[p.name];
        const auto& texts = written[p.name];
        ASSERT_EQ(texts.size(), 1u) << p.name << " is written " << texts.size() << " times";
        std::istringstream in(texts[0]);
        std::vector<double> numbers;
        std::string piece;
        while (in >> piece) {
            char* end = nullptr;
            numbers.push_back(std::strtod(piece.c_str(), &end));
            EXPECT_EQ(*end, '\0') << p.name << ": '" << texts[0] << "' is not a number";
            if (p.kind == Kind::I || p.kind == Kind::V) {
                EXPECT_TRUE(piece.find_first_of(".eE") == std::string::npos)
                    << p.name << ": '" << texts[0] << "' is written as a real";
            }
        }
        const std::vector<double> expected(p.kind == Kind::V ? 3 : 1, value);
        expectValues(numbers, expected, std::string(p.name) + " as written");
        expectValues(kKeys[n].values(parsed), expected, std::string(p.name) + " as read");
    }
    EXPECT_EQ(parsed.renderSize, 777);  // set by no key
}

TEST(ShippedEffectFiles, TheProductFileHoldsTheBuiltInDefaultOfEveryKey) {
    expectShippedValues("ph4x_relight_effect.xml", {});
    const std::string text = readText(std::string(ZELO_DATA_DIR) + "/config/ph4x_relight_effect.xml");
    EXPECT_NE(text.find("the built-in defaults"), std::string::npos) << "its header says what it holds";
}

// The host sample's own file: the defaults but for three keys, each named with its value in the header.
TEST(ShippedEffectFiles, TheSampleFileChangesOnlyItsThreeTunedKeys) {
    const std::map<std::string, double> tuned = {
        {"LIGHT_INTENSITY", 4}, {"FACE_BRIGHTNESS_INCREASE_RATIO", 1.15}, {"LOWLIGHTEN_BG_BIAS", 0.5}};
    expectShippedValues("ph4x_relight_effect_sample_tuned.xml", tuned);
    const std::string text = readText(std::string(ZELO_DATA_DIR) + "/config/ph4x_relight_effect_sample_tuned.xml");
    const std::string header = text.substr(0, text.find("<effectParams>"));
    EXPECT_NE(header.find("not the product's defaults"), std::string::npos);
    for (const PublishedKey& p : kPublished) {
        const auto t = tuned.find(p.name);
        if (t == tuned.end()) continue;
        std::ostringstream line;
        line << p.name << " " << t->second << " (default " << p.def << ")";
        EXPECT_NE(header.find(line.str()), std::string::npos) << "the header names " << line.str();
    }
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
