// Scratch directories: each test's files are its own, and they go with the directory.
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

bool writeText(const std::string &path, const char *text)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fputs(text, f) >= 0;
    // fclose comes first so that the file is closed even after a failed write. Its result counts
    // because buffered text may reach the file only then.
    return std::fclose(f) == 0 && written;
}

TEST(ScratchDirectory, DirectoriesMadeAtTheSameTimeAreSeparateSoTheSameFileNameNamesTwoFiles)
{
    ScratchDirectory first;
    ScratchDirectory second;
    ASSERT_TRUE(std::filesystem::is_directory(first.directory()));
    ASSERT_TRUE(std::filesystem::is_directory(second.directory()));
    EXPECT_TRUE(std::filesystem::is_empty(first.directory()));

    ASSERT_TRUE(writeText(first.path("out.wav"), "first"));
    ASSERT_TRUE(writeText(second.path("out.wav"), "second!"));
    // The lengths differ on purpose: if both names led to one file, the second write would leave 7
    // bytes there and this check for 5 would fail.
    EXPECT_EQ(5u, std::filesystem::file_size(first.path("out.wav")));
    EXPECT_EQ(7u, std::filesystem::file_size(second.path("out.wav")));
}

TEST(ScratchDirectory, TheDirectoryGoesWithEverythingInItWhenTheObjectGoes)
{
    // Kept outside the block, since the path is still needed after scratch is gone.
    std::filesystem::path made;
    {
        ScratchDirectory scratch;
        made = scratch.directory();
        std::filesystem::create_directory(made / "inner");
        ASSERT_TRUE(writeText(scratch.path("inner/times.txt"), "0 116099 2048\n"));
    }
    // An empty path does not exist either, so without this check a directory that was never made
    // would pass as one removed.
    ASSERT_FALSE(made.empty());
    EXPECT_FALSE(std::filesystem::exists(made));
}

}  // namespace
