/*
 * Makes a randomly named directory under the test temporary directory and deletes it with its
 * contents on destruction. When none can be made, the current test fails and the stored path stays
 * empty, which tells the destructor to remove nothing.
 */
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

ScratchDirectory::ScratchDirectory()
{
    // Processes of other pid namespaces may share the temporary directory, so the name is
    // random, and create_directory, which fails on an existing directory, decides.
    std::random_device device;
    std::mt19937_64 random((static_cast<uint64_t>(device()) << 32) ^ device() ^
                           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const std::filesystem::path base(testing::TempDir());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "asiosource-%016llx", static_cast<unsigned long long>(random()));
        std::error_code error;
        // An existing directory gives false without an error, so a name collision tries the next
        // random name; a real error ends the loop.
        if (std::filesystem::create_directory(base / name, error)) {
            m_directory = base / name;
            return;
        }
        if (error)
            break;
    }
    ADD_FAILURE() << "cannot make a scratch directory in " << base.string();
}

ScratchDirectory::~ScratchDirectory()
{
    if (m_directory.empty())
        return;
    std::error_code error;
    // The error_code form reports a failed removal there instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(m_directory, error);
}

std::string ScratchDirectory::path(const std::string &name) const { return (m_directory / name).string(); }
