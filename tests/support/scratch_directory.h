// A directory that belongs to one test alone, made under the test temporary directory and
// removed with everything in it when the object goes.
//
// Test binaries of several build trees (default, asan, each developer's own) run at the same
// time and share that temporary directory, so a fixed file name there is written by all of
// them at once: one process truncates the file that another is still writing and reading.
#pragma once

#include <filesystem>
#include <string>

class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    // Empty when no directory could be made.
    const std::filesystem::path &directory() const { return m_directory; }
    // The path of `name` inside the directory.
    std::string path(const std::string &name) const;

private:
    std::filesystem::path m_directory;
};
