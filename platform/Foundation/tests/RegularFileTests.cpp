/*
 * Checks readRegularFile in one temporary folder. It should return a whole file within its byte
 * bound and refuse with EFBIG when the size passes the bound at open, or when reading passes it
 * for a /proc file whose size is unreliable. It should give EINVAL for a FIFO, EISDIR for a folder
 * and ENOENT for an absent path. Links are followed unless the fourth argument is false, which
 * gives ELOOP.
 */
#include "Foundation/RegularFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(RegularFile, ReadsWholeFilesWithinTheirBoundAndRefusesTheRestWithoutBlocking) {
    char pattern[] = "/tmp/orvik-regular-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string file = dir + "/file";
    std::ofstream(file) << "0123456789";

    EXPECT_EQ(readRegularFile(file, 10), "0123456789");
    int error = 0;
    const char* step = nullptr;
    // Ten bytes against a bound of nine fail; the last argument receives the name of the step that
    // refused.
    EXPECT_FALSE(readRegularFile(file, 9, &error, true, &step));
    EXPECT_EQ(error, EFBIG);
    EXPECT_STREQ(step, "open") << "refused by its size, before reading";

    // A file whose size says nothing of what it holds, as one that grows
    // while being read.
    auto status = readRegularFile("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Name:"), std::string::npos);
    EXPECT_FALSE(readRegularFile("/proc/self/status", 64, &error, true, &step));
    EXPECT_EQ(error, EFBIG);
    EXPECT_STREQ(step, "read");

    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // Nobody ever writes into this FIFO, so reaching the check at all shows it was refused without
    // blocking.
    EXPECT_FALSE(readRegularFile(dir + "/fifo", 100, &error));
    EXPECT_EQ(error, EINVAL);
    fs::create_directory(dir + "/folder");
    EXPECT_FALSE(readRegularFile(dir + "/folder", 100, &error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_FALSE(readRegularFile(dir + "/absent", 100, &error, true, &step));
    EXPECT_EQ(error, ENOENT);
    EXPECT_STREQ(step, "open");
    fs::create_symlink(file, dir + "/link");
    EXPECT_EQ(readRegularFile(dir + "/link", 100), "0123456789");
    EXPECT_FALSE(readRegularFile(dir + "/link", 100, &error, false));
    EXPECT_EQ(error, ELOOP);
    fs::remove_all(dir);
}

} // namespace
