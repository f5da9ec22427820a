// XML reader: loading, element paths, typed element and attribute getters.
#include <sys/stat.h>

#include <string>

#include "utils/qmr_xml.h"
#include "utils_test_support.h"

namespace {

// Loads small XML documents through XmlReader and checks navigation, typed conversions and
// refusals. One fixed document serves the fixture tests; the load tests write their own files.
// Control runs from load, which returns the root element, through getNode with dotted paths
// relative to an element, to the getters that convert text or attributes. Elements travel as
// untyped const pointers, and null means not found or refused. The log separates those two: a
// missing element is silent, a refused argument writes a line.
const char* const kDoc = R"(<?xml version="1.0"?>
<root>
  <a>
    <b>12</b>
    <b>second</b>
    <c x="5" big="5000000000" f="1.5" d="2.25" s="text" bad="z">  7 </c>
  </a>
  <num>
    <i>-42</i><l>5000000000</l><f>0.1</f><d>0.1</d>
    <x1>x1</x1><neg0>-0</neg0><big>1e40</big><huge>99999999999999999999</huge><inf>inf</inf>
    <empty></empty><self/><nested><k>1</k></nested><ent>&lt;&amp;&gt;</ent>
  </num>
</root>
)";

// Gives each test its own folder, file and loaded reader. The tests never free the elements they
// receive. Members are destroyed in reverse order, so the reader goes before the folder that held
// its file.
class XmlReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPath = mDir.write("doc.xml", kDoc);
        mRoot = mReader.load(mPath);
        // A fatal failure in SetUp keeps the test body from running, so the bodies use mRoot
        // without checking it.
        ASSERT_NE(mRoot, nullptr);
    }
    utest::TempDir mDir;
    std::string mPath;
    qmr::XmlReader mReader;
    const void* mRoot = nullptr;
};

TEST_F(XmlReaderTest, PathsFollowFirstChildren) {
    utest::LogCapture cap;
    // Paths start below the given element and do not name it: "a", not "root.a".
    const void* a = mReader.getNode(mRoot, "a");
    ASSERT_NE(a, nullptr);
    const void* b = mReader.getNode(mRoot, "a.b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, mReader.getNode(a, "b"));
    // Two elements match "a.b"; the path takes the first, "12", and the second is reached only
    // through getNextSiblingNode.
    EXPECT_STREQ(mReader.getStringSubData(mRoot, "a.b", "d"), "12");
    EXPECT_EQ(mReader.getNode(mRoot, "num.nested.k"), mReader.getNode(mReader.getNode(mRoot, "num.nested"), "k"));
    // Empty path parts match nothing, as in "a..b" or "a.". A name is looked up among direct
    // children only, so "b" is not found from the root, and "a.b.c" fails because c is a sibling
    // of b, not its child.
    const char* const missing[] = {"a..b", ".a", "a.", "zz", "a.zz", "zz.b", "b", "a.b.c", "."};
    for (const char* p : missing) EXPECT_EQ(mReader.getNode(mRoot, p), nullptr) << p;
    EXPECT_TRUE(cap.lines().empty());  // missing elements are not errors

    EXPECT_EQ(mReader.getNode(nullptr, "a"), nullptr);
    EXPECT_EQ(mReader.getNode(mRoot, ""), nullptr);
    EXPECT_EQ(mReader.getNode(mRoot, std::string(256, 'a')), nullptr);
    EXPECT_EQ(cap.count("check cond 'parent && !propPath.empty() && propPath.length() < MAX_PROPPATH_NAME_LEN' failed!"), 3u);
    // With 255 characters the path passes the check and is simply not found, so the total stays at
    // the three lines of the refused calls.
    EXPECT_EQ(mReader.getNode(mRoot, std::string(255, 'a')), nullptr);  // longest accepted path
    EXPECT_EQ(cap.lines().size(), 3u);
}

TEST_F(XmlReaderTest, SiblingsOfOneName) {
    const void* b = mReader.getNode(mRoot, "a.b");
    const void* b2 = mReader.getNextSiblingNode(b, "b");
    ASSERT_NE(b2, nullptr);
    EXPECT_STREQ(mReader.getStringSubData(mReader.getNode(mRoot, "a"), "b", nullptr), "12");
    // The search runs forward only and does not wrap around to the first b.
    EXPECT_EQ(mReader.getNextSiblingNode(b2, "b"), nullptr);
    // Siblings with other names are skipped: from the first b the search passes the second b to
    // reach c.
    EXPECT_NE(mReader.getNextSiblingNode(b, "c"), nullptr);
    utest::LogCapture cap;
    EXPECT_EQ(mReader.getNextSiblingNode(nullptr, "b"), nullptr);
    EXPECT_EQ(mReader.getNextSiblingNode(b, ""), nullptr);
    EXPECT_EQ(cap.count("check cond 'node && !nodeName.empty() && nodeName.length() < MAX_PROPPATH_NAME_LEN' failed!"), 2u);
}

// Element texts through the lenient conversions; missing elements and empty texts give the default;
// numbers out of range give the default too.
TEST_F(XmlReaderTest, ElementTextGetters) {
    // A path and the values expected from the int, long, float and double getters when the default
    // is 7.
    struct Case {
        const char* path;
        int i;
        long l;
        float f;
        double d;
    };
    // The same text can fit one type and not another. 5000000000 is too large for int, which gives
    // 7, but fits the other three. "1e40" gives 1 for the integers, which stop at the 'e', 7 for
    // float, which overflows, and 1e40 for double. The 20 digits of num.huge exceed long, so only
    // float and double read them.
    const Case cases[] = {
        {"num.i", -42, -42, -42.0f, -42.0},
        {"num.l", 7, 5000000000L, 5e9f, 5e9},
        {"num.f", 0, 0, 0.1f, 0.1},
        {"num.x1", 0, 0, 0.0f, 0.0},
        {"num.neg0", 0, 0, -0.0f, -0.0},
        {"num.big", 1, 1, 7.0f, 1e40},
        {"num.huge", 7, 7, 1e20f, 1e20},
        {"num.inf", 0, 0, 7.0f, 7.0},
        {"a.c", 7, 7, 7.0f, 7.0},  // "  7 " with blanks preserved
        {"num.empty", 7, 7, 7.0f, 7.0},
        {"num.self", 7, 7, 7.0f, 7.0},
        {"num.nested", 7, 7, 7.0f, 7.0},  // an element child, no text
        {"num.none", 7, 7, 7.0f, 7.0},
        {"zz.none", 7, 7, 7.0f, 7.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mReader.getIntSubData(mRoot, c.path, 7), c.i) << c.path;
        EXPECT_EQ(mReader.getLongSubData(mRoot, c.path, 7), c.l) << c.path;
        EXPECT_FLOAT_EQ(mReader.getFloatSubData(mRoot, c.path, 7.0f), c.f) << c.path;
        EXPECT_DOUBLE_EQ(mReader.getDoubleSubData(mRoot, c.path, 7.0), c.d) << c.path;
    }
    EXPECT_STREQ(mReader.getStringSubData(mRoot, "a.c", nullptr), "  7 ");
    EXPECT_STREQ(mReader.getStringSubData(mRoot, "num.ent", nullptr), "<&>");
    // The string getter differs from the numeric ones: with valid arguments, a missing element or
    // one without text gives null and the default is ignored.
    EXPECT_EQ(mReader.getStringSubData(mRoot, "num.none", "def"), nullptr);
    EXPECT_EQ(mReader.getStringSubData(mRoot, "num.empty", "def"), nullptr);
    utest::LogCapture cap;
    // The string default comes back when an argument is refused, here a null parent and then an
    // empty name.
    EXPECT_STREQ(mReader.getStringSubData(nullptr, "a", "def"), "def");
    EXPECT_STREQ(mReader.getStringSubData(mRoot, "", "def"), "def");
    EXPECT_TRUE(cap.contains("check cond 'parent && !nodeName.empty() && nodeName.length() < MAX_PROPPATH_NAME_LEN' failed!"));
    EXPECT_EQ(mReader.getIntSubData(nullptr, "a", 9), 9);
}

TEST_F(XmlReaderTest, AttributeGetters) {
    const void* c = mReader.getNode(mRoot, "a.c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(mReader.getIntAttribute(c, "x", 1), 5);
    // The attribute holds "z". Attributes are stricter than element text: there "x1" reads as 0,
    // here text without a number gives the default.
    EXPECT_EQ(mReader.getIntAttribute(c, "bad", 1), 1);
    EXPECT_EQ(mReader.getIntAttribute(c, "none", 1), 1);
    EXPECT_EQ(mReader.getLongAttribute(c, "big", 1), 5000000000L);
    // The default itself needs more than 32 bits and must come back whole.
    EXPECT_EQ(mReader.getLongAttribute(c, "none", 6000000000L), 6000000000L);
    EXPECT_FLOAT_EQ(mReader.getFloatAttribute(c, "f", 0.0f), 1.5f);
    EXPECT_DOUBLE_EQ(mReader.getDoubleAttribute(c, "d", 0.0), 2.25);
    EXPECT_DOUBLE_EQ(mReader.getDoubleAttribute(c, "none", 3.5), 3.5);
    EXPECT_STREQ(mReader.getStringAttribute(c, "s", nullptr), "text");
    EXPECT_STREQ(mReader.getStringAttribute(c, "none", "def"), "def");
    // A missing attribute returns the caller's default even when that is null, so null is a
    // possible result here.
    EXPECT_EQ(mReader.getStringAttribute(c, "none", nullptr), nullptr);
    EXPECT_EQ(mReader.getIntAttribute(nullptr, "x", 4), 4);
    EXPECT_STREQ(mReader.getStringAttribute(nullptr, "s", "def"), "def");
}

TEST(XmlReaderLoad, BadFilesGiveNullAndALine) {
    utest::TempDir dir;
    struct Case {
        std::string path;
        const char* line;
    };
    // The second field is the start of the expected log line. The file with only a declaration and
    // a comment parses, then fails for want of a root element, hence its different line. The
    // others fail while loading: unreadable paths, an empty file, or malformed text such as an
    // unclosed or mismatched tag.
    const Case cases[] = {
        {dir.file("missing.xml"), "loadFile("},
        {dir.path(), "loadFile("},
        {dir.write("text.xml", "not xml at all"), "loadFile("},
        {dir.write("noroot.xml", "<?xml version=\"1.0\"?><!-- only a comment -->"), "RootElement on file("},
        {dir.write("empty.xml", ""), "loadFile("},
        {dir.write("cut.xml", "<root><a>1</a><b>"), "loadFile("},
        {dir.write("mismatch.xml", "<root></toor>"), "loadFile("},
        {dir.write("deep.xml", std::string(5000, '<')), "loadFile("},
        {"/" + std::string(5000, 'p') + ".xml", "loadFile("},
    };
    for (const auto& c : cases) {
        // A new capture and reader for each case, so a line logged by an earlier case cannot
        // satisfy this one.
        utest::LogCapture cap;
        qmr::XmlReader reader;
        EXPECT_EQ(reader.load(c.path), nullptr) << c.path.substr(0, 80);
        EXPECT_TRUE(cap.contains(c.line)) << c.path.substr(0, 80);
    }
    utest::LogCapture cap;
    qmr::XmlReader reader;
    EXPECT_EQ(reader.load(""), nullptr);
    // An empty path stops at the argument check, so its line differs from that of a failed load.
    EXPECT_TRUE(cap.contains("check cond 'mRoot && !xmlFile.empty()' failed!"));
}

TEST(XmlReaderLoad, PipeIsRefusedWithoutBlocking) {
    utest::TempDir dir;
    const std::string fifo = dir.file("fifo.xml");
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    utest::LogCapture cap;
    qmr::XmlReader reader;
    EXPECT_EQ(reader.load(fifo), nullptr);
    EXPECT_TRUE(cap.contains("loadFile(" + fifo + ") failed!"));
}

TEST(XmlReaderLoad, DeepNestingIsRefused) {
    utest::TempDir dir;
    std::string deep;
    // The 20000 tags are opened and never closed. A parser that recurses once per level could
    // exhaust the stack before it reached the end of the text.
    for (int i = 0; i < 20000; ++i) deep += "<a>";
    qmr::XmlReader reader;
    utest::LogCapture cap;
    EXPECT_EQ(reader.load(dir.write("deep.xml", deep)), nullptr);
}

TEST(XmlReaderLoad, ReloadReplacesTheDocument) {
    utest::TempDir dir;
    qmr::XmlReader reader;
    const void* r1 = reader.load(dir.write("one.xml", "<r><v>1</v></r>"));
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(reader.getIntSubData(r1, "v", 0), 1);
    // The roots have different names, r and q, yet "v" works for both because paths leave the root
    // out. From here on values are read through r2, the root of the current document.
    const void* r2 = reader.load(dir.write("two.xml", "<q><v>2</v></q>"));
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(reader.getIntSubData(r2, "v", 0), 2);
    utest::LogCapture cap;
    // A failed load returns null even though the reader had loaded a document before; it does not
    // hand back the earlier root.
    EXPECT_EQ(reader.load(dir.file("missing.xml")), nullptr);
}

}  // namespace
