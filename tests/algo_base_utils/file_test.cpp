// File helpers: sizes, whole-file reads and writes, file entries, path names, the owning reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "utils/qmr_file.h"
#include "utils_test_support.h"

namespace {

using qmr::FileOps;

// Runs the FileOps functions and FileReader on real paths, mostly in a fresh temporary folder, and
// compares return values, file contents and captured log lines. Size, read and write answer a
// refused argument with kFileOpsInvalidParam and a failed operation with 0, while mkdir has codes
// of its own, 3 and 18. Because 0 can also be the size of an empty file, the log text is what
// separates the two. A LogCapture has to exist before the calls whose lines it is asked about.
TEST(FileOps, SizeOfFilesFoldersAndMissingPaths) {
    utest::TempDir dir;
    utest::LogCapture cap;
    EXPECT_EQ(FileOps::size(dir.write("a", "hello")), 5);
    EXPECT_EQ(FileOps::size(dir.write("e", "")), 0);
    EXPECT_EQ(FileOps::size(dir.file("missing")), 0);
    EXPECT_TRUE(cap.contains("open " + dir.file("missing") + " failed! No such file or directory"));
    EXPECT_EQ(FileOps::size(dir.path()), 0);
    EXPECT_TRUE(cap.contains("open " + dir.path() + " failed! Is a directory"));
    EXPECT_EQ(FileOps::size(""), qmr::kFileOpsInvalidParam);
    EXPECT_TRUE(cap.contains("check cond '!filepath.empty()' failed!"));
}

TEST(FileOps, ReadNeedsTheWholeFileToFit) {
    utest::TempDir dir;
    utest::LogCapture cap;
    char buf[10];
    // The marks make a partial read visible: a refused read must leave all ten of them in place.
    std::memset(buf, '#', sizeof(buf));
    const std::string eleven = dir.write("11", "0123456789A");
    EXPECT_EQ(FileOps::read(eleven, buf, sizeof(buf)), 0);
    EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(10, '#'));
    EXPECT_TRUE(cap.contains("read " + eleven + " failed! buffsize 10 < filesize 11"));
    // An exact fit is accepted, 10 bytes into 10, so no room is kept for a terminator. The strings
    // here are therefore built with an explicit length.
    EXPECT_EQ(FileOps::read(dir.write("10", "0123456789"), buf, sizeof(buf)), 10);
    EXPECT_EQ(std::string(buf, sizeof(buf)), "0123456789");
    EXPECT_EQ(FileOps::read(dir.write("3", "abc"), buf, sizeof(buf)), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");

    EXPECT_EQ(FileOps::read(dir.file("missing"), buf, sizeof(buf)), 0);
    EXPECT_EQ(FileOps::read(dir.path(), buf, sizeof(buf)), 0);
    const char* check = "check cond '!filepath.empty() && buff != NULL && buffsize > 0' failed!";
    EXPECT_EQ(FileOps::read("", buf, sizeof(buf)), qmr::kFileOpsInvalidParam);
    EXPECT_EQ(FileOps::read(eleven, nullptr, 10), qmr::kFileOpsInvalidParam);
    EXPECT_EQ(FileOps::read(eleven, buf, 0), qmr::kFileOpsInvalidParam);
    EXPECT_EQ(FileOps::read(eleven, buf, -1), qmr::kFileOpsInvalidParam);
    // Only the four calls with bad arguments may log this text. The missing file and the folder
    // pass the argument check and fail later, with 0.
    EXPECT_EQ(cap.count(check), 4u);
}

TEST(FileOps, WriteTruncatesOrAppends) {
    utest::TempDir dir;
    utest::LogCapture cap;
    const std::string p = dir.file("w");
    EXPECT_EQ(FileOps::write(p, "abcd", 4, true), 4);
    // With true as the last argument the bytes are appended, so two writes of 4 leave 8.
    EXPECT_EQ(FileOps::write(p, "efgh", 4, true), 4);
    EXPECT_EQ(utest::readAll(p), "abcdefgh");
    // With false each write starts from an empty file: "wxyz" replaces the 8 bytes, then "1234"
    // replaces "wxyz".
    EXPECT_EQ(FileOps::write(p, "wxyz", 4, false), 4);
    EXPECT_EQ(FileOps::write(p, "1234", 4, false), 4);
    EXPECT_EQ(utest::readAll(p), "1234");

    EXPECT_EQ(FileOps::write(dir.path(), "abcd", 4, false), 0);  // a folder cannot be written
    // Missing parent folders are not created on the way.
    EXPECT_EQ(FileOps::write(dir.file("no/such/folder"), "abcd", 4, false), 0);
    EXPECT_EQ(FileOps::write("", "abcd", 4, false), qmr::kFileOpsInvalidParam);
    EXPECT_EQ(FileOps::write(p, nullptr, 4, false), qmr::kFileOpsInvalidParam);
    EXPECT_EQ(FileOps::write(p, "abcd", 0, false), qmr::kFileOpsInvalidParam);
    // The refused calls asked for truncation, so the surviving text shows that arguments are
    // checked before the file is opened.
    EXPECT_EQ(utest::readAll(p), "1234");
}

TEST(FileOps, WriteReportsAFullDevice) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    utest::LogCapture cap;
    // This device opens normally and fails only when bytes reach it. Four bytes fit in a stdio
    // buffer, so a buffered writer has to notice the error at the flush or close to return 0 here.
    EXPECT_EQ(FileOps::write("/dev/full", "abcd", 4, false), 0);
    EXPECT_TRUE(cap.contains("write /dev/full failed!"));
}

TEST(FileOps, MkdirMakesAFileEntryAndKeepsExistingContents) {
    utest::TempDir dir;
    utest::LogCapture cap;
    const std::string fresh = dir.file("entry");
    EXPECT_EQ(FileOps::mkdir(fresh), 0);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // Despite its name, mkdir leaves an empty regular file at the path, not a folder.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);

    const std::string kept = dir.write("kept", "contents");
    EXPECT_EQ(FileOps::mkdir(kept), 0);
    EXPECT_EQ(utest::readAll(kept), "contents");

    // One code, 18, covers both a path that is already a folder and a path whose parent folder is
    // missing.
    EXPECT_EQ(FileOps::mkdir(dir.path()), 18);
    EXPECT_EQ(FileOps::mkdir(dir.file("missing/child")), 18);
    const char* check = "check cond '!fullpath.empty() && fullpath.length() < FILE_NAME_LEN' failed!";
    EXPECT_EQ(FileOps::mkdir(""), 3);
    // 256 characters is the shortest length refused for being too long; DirnameAndBasename shows
    // 255 still passing the same condition.
    EXPECT_EQ(FileOps::mkdir(std::string(256, 'p')), 3);
    EXPECT_EQ(cap.count(check), 2u);
}

TEST(FileOps, DirnameAndBasename) {
    struct Case {
        std::string path, dir, base;
    };
    // The split is at the last slash, which belongs to neither part: "a//b" gives "a/" and "b",
    // and "/data/a/" gives "/data/a" and an empty base. Without a slash both functions return the
    // whole path. A file directly under the root gets an empty folder name, not "/". Refused paths
    // give empty strings.
    const Case cases[] = {
        {"/data/a/b.xml", "/data/a", "b.xml"},
        {"b.xml", "b.xml", "b.xml"},
        {"/b.xml", "", "b.xml"},
        {"/data/a/", "/data/a", ""},
        {"a//b", "a/", "b"},
        {"/", "", ""},
        {std::string(255, 'x'), std::string(255, 'x'), std::string(255, 'x')},
        {"/" + std::string(254, 'x'), "", std::string(254, 'x')},
        {std::string(256, 'x'), "", ""},
        {"", "", ""},
    };
    utest::LogCapture cap;
    for (const auto& c : cases) {
        EXPECT_EQ(FileOps::dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(FileOps::basename(c.path), c.base) << c.path;
    }
    // Two of the paths are refused, the one of 256 characters and the empty one, and both go
    // through two functions: 2 x 2 = 4.
    EXPECT_EQ(cap.count("check cond '!fullpath.empty() && fullpath.length() < FILE_NAME_LEN' failed!"), 4u);
}

// A pipe standing at a path blocks no operation: with no process at its other end, every operation
// fails at once as for any file that cannot be opened or is not a regular file.
TEST(FileOps, PipesAreRefusedWithoutBlocking) {
    utest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    utest::LogCapture cap;
    char buf[8];
    // A non-blocking open for reading succeeds on a pipe that has no writer, so opening alone does
    // not refuse it for size and read. A non-blocking open for writing fails by itself when there
    // is no reader.
    EXPECT_EQ(FileOps::size(fifo), 0);
    EXPECT_EQ(FileOps::read(fifo, buf, sizeof(buf)), 0);
    EXPECT_EQ(FileOps::write(fifo, "abcd", 4, false), 0);
    EXPECT_EQ(FileOps::write(fifo, "abcd", 4, true), 0);
    // Counted before mkdir and FileReader touch the pipe, so the 4 are size, read and the two
    // writes.
    EXPECT_EQ(cap.count("open " + fifo + " failed!"), 4u);
    EXPECT_EQ(FileOps::mkdir(fifo), 18);
    qmr::FileReader r(fifo);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.size, 0);

    // With a reader at the other end the bytes go through.
    const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // This end must stay open across the write, or the pipe would have no reader and the write
    // would be refused as above.
    ASSERT_GE(rd, 0);
    EXPECT_EQ(FileOps::write(fifo, "abcd", 4, false), 4);
    // One thread can write first and read afterwards because four bytes fit in the pipe's own
    // buffer.
    EXPECT_EQ(::read(rd, buf, sizeof(buf)), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    close(rd);
}

TEST(FileReader, OwnsTheWholeFileOrNothing) {
    utest::TempDir dir;
    utest::LogCapture cap;
    {
        // The explicit length keeps the zero byte; built from the literal alone, the string would
        // end after "ab". A reader that treated contents as text would lose "cd".
        qmr::FileReader r(dir.write("f", std::string("ab\0cd", 5)));
        ASSERT_NE(r.data, nullptr);
        EXPECT_EQ(r.size, 5);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data), 5), std::string("ab\0cd", 5));
    }
    // An empty file looks the same as a failed read: null data and size 0. Callers cannot tell
    // them apart from the fields.
    const std::string empties[] = {dir.write("empty", ""), dir.file("missing"), dir.path(), ""};
    for (const auto& p : empties) {
        qmr::FileReader r(p);
        EXPECT_EQ(r.data, nullptr) << p;
        EXPECT_EQ(r.size, 0) << p;
    }
    EXPECT_TRUE(cap.contains("open " + dir.file("missing") + " failed!"));
}

}  // namespace
