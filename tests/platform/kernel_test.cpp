// Critical sections, interlocked operations, address waits, text conversion and the file and
// module functions, with the results Windows gives.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/platform/test_com_server.h"

namespace {

// Checks critical sections, interlocked arithmetic, address waits, the last error, text conversion
// and the lookup of files and modules against the results Windows gives. The tests share no state,
// only two helpers. One tries a section from a second thread, because the owner itself would
// always get in, and leaves it again on that same thread; the other gives the path of a file that
// is sure to exist, the running executable. Last errors are read straight after the call that
// failed, before another call can replace them.
bool enteredFromAnotherThread(CRITICAL_SECTION *section)
{
    bool entered = false;
    std::thread other([&] {
        entered = TryEnterCriticalSection(section) != FALSE;
        if (entered)
            LeaveCriticalSection(section);
    });
    other.join();
    return entered;
}

std::string executablePath()
{
    char path[MAX_PATH];
    // The returned length leaves out the terminator, so the string takes exactly the characters of
    // the path.
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length);
}

// WaitOnAddress returns at once for a value that differs, times out with ERROR_TIMEOUT for one
// that nobody changes, and wakes when another thread changes it and says so; sizes other than
// 1, 2, 4 and 8 are refused.
TEST(AddressWait, returnsForAChangedValueTimesOutForAnUnchangedOneAndWakesOnWake)
{
    volatile LONG64 wide = 5;
    LONG64 other = 6;
    // 5 differs from 6, so the call returns at once even with no time limit. Were the values
    // equal, nothing would ever wake it.
    EXPECT_TRUE(WaitOnAddress(&wide, &other, sizeof other, INFINITE));
    LONG64 same = 5;
    // Cleared so that the ERROR_TIMEOUT read below can only come from this wait.
    SetLastError(0);
    EXPECT_FALSE(WaitOnAddress(&wide, &same, sizeof same, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    unsigned char byte = 1, expectedByte = 1;
    // A timeout of 0 compares once and gives up, here on a single byte.
    EXPECT_FALSE(WaitOnAddress(&byte, &expectedByte, sizeof byte, 0));

    std::atomic<uint32_t> value{0};
    std::thread waker([&] {
        // The store has to precede the wake: a waiter woken before it would find the old value and
        // sleep again with nobody left to wake it.
        value.store(1);
        WakeByAddressSingle(&value);
    });
    uint32_t zero = 0;
    // The loop is needed because a wait may end without a change. If the store falls between load
    // and wait, the wait sees 1 against 0 and returns at once, so the wake cannot be missed.
    while (value.load() == 0)
        WaitOnAddress(&value, &zero, sizeof zero, INFINITE);
    waker.join();
    EXPECT_EQ(value.load(), 1u);

    char text[3] = "ab", compare[3] = "ab";
    SetLastError(0);
    // The texts are equal, so a size of 3 that was accepted would end in ERROR_TIMEOUT; the other
    // code shows that the size itself was refused.
    EXPECT_FALSE(WaitOnAddress(text, compare, 3, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace

TEST(CriticalSection, TheOwnerMayEnterAgainAndOthersWaitUntilEveryEntryIsLeft)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // The second entry by the same thread raises its count to 2, so it takes two leaves to let
    // another thread in.
    ASSERT_TRUE(TryEnterCriticalSection(&section)) << "the owning thread enters again";
    EXPECT_FALSE(enteredFromAnotherThread(&section));
    LeaveCriticalSection(&section);
    EXPECT_FALSE(enteredFromAnotherThread(&section)) << "one entry is still held";
    LeaveCriticalSection(&section);
    EXPECT_TRUE(enteredFromAnotherThread(&section));
    DeleteCriticalSection(&section);
}

TEST(CriticalSection, EnterWaitsForTheOwnerToLeave)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        EnterCriticalSection(&section);
        entered = true;
        LeaveCriticalSection(&section);
    });
    // Gives the waiter time to reach the section. If it is slow to start, `entered` is still
    // false, so a busy machine cannot make the check fail.
    Sleep(20);
    EXPECT_FALSE(entered.load());
    LeaveCriticalSection(&section);
    // After the join the waiter has both entered and left, so the section is free to be deleted.
    waiter.join();
    EXPECT_TRUE(entered.load());
    DeleteCriticalSection(&section);
}

TEST(Interlocked, OperationsGiveTheValuesWindowsDocuments)
{
    static_assert(sizeof(LONG) == 4, "LONG is 32 bits on both targets");
    LONG volatile value = 5;
    EXPECT_EQ(6, InterlockedIncrement(&value)) << "the new value";
    EXPECT_EQ(5, InterlockedDecrement(&value));
    // Leaves 15 behind, which the exchange on the next line returns as its old value.
    EXPECT_EQ(5, InterlockedExchangeAdd(&value, 10)) << "the old value";
    EXPECT_EQ(15, InterlockedExchange(&value, -1)) << "the old value";
    // The return is the value found, whether or not it was replaced. -1 is not the comparand 0, so
    // 7 is not stored; the later call with comparand -1 returns the same -1 but does store 7.
    EXPECT_EQ(-1, InterlockedCompareExchange(&value, 7, 0)) << "no exchange when the comparand differs";
    EXPECT_EQ(-1, value);
    EXPECT_EQ(-1, InterlockedCompareExchange(&value, 7, -1));
    EXPECT_EQ(7, value);
}

TEST(Interlocked, IncrementsFromManyThreadsAreNotLost)
{
    LONG volatile count = 0;
    std::thread threads[4];
    for (std::thread &thread : threads)
        thread = std::thread([&] {
            for (int i = 0; i < 10000; ++i)
                InterlockedIncrement(&count);
        });
    for (std::thread &thread : threads)
        thread.join();
    // Four threads of 10000 increments each. A plain ++ could lose some where two threads read the
    // same value.
    EXPECT_EQ(40000, count);
}

TEST(LastError, IsKeptPerThread)
{
    // Only atomics pass between the threads, so no other call can touch the
    // last error while it is observed.
    std::atomic<int> step{0};
    // Needs no atomic: it is written before `step` becomes 2 and read only after that and the
    // join.
    DWORD seenByOther = 0;
    std::thread other([&] {
        while (step.load() != 1) {
        }
        SetLastError(ERROR_ACCESS_DENIED);
        seenByOther = GetLastError();
        step.store(2);
    });
    // Set before `step` lets the other thread go on, so that thread's own SetLastError comes later
    // and would overwrite this value if the two shared one.
    SetLastError(ERROR_MORE_DATA);
    step.store(1);
    while (step.load() != 2) {
    }
    // Read before the join, which may itself make calls that change the last error.
    DWORD seenHere = GetLastError();
    other.join();
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), seenHere);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), seenByOther);
}

TEST(MultiByteToWideChar, CountsFollowTheLengthAndBufferRules)
{
    WCHAR wide[16];
    EXPECT_EQ(6, MultiByteToWideChar(CP_ACP, 0, "clsid", -1, nullptr, 0)) << "-1 counts the terminator";
    EXPECT_EQ(5, MultiByteToWideChar(CP_ACP, 0, "clsid", 5, nullptr, 0)) << "an explicit length does not";
    ASSERT_EQ(6, MultiByteToWideChar(CP_ACP, 0, "clsid", -1, wide, 16));
    EXPECT_STREQ(L"clsid", wide);

    SetLastError(0);
    // Five letters and the terminator need 6 places, and 5 are offered.
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, "clsid", -1, wide, 5)) << "no room for the terminator";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    // A length of 0 is an error, not an empty conversion. The code expected differs from the one
    // left by the call before, so it must be new.
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, "clsid", 0, wide, 16));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(MultiByteToWideChar, Utf8DecodesToOneWideCharacterPerCharacter)
{
    WCHAR wide[8];
    // Six bytes for four letters, as each accented one takes two; with the terminator the wide
    // text counts 5.
    const char text[] = "d\xC3\xA9j\xC3\xA0";
    ASSERT_EQ(5, MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 8));
    EXPECT_STREQ(L"d\u00e9j\u00e0", wide);
    // The byte FF never occurs in UTF-8. The flag makes the call refuse it instead of putting a
    // replacement character in its place.
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", -1, wide, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
}

TEST(WideCharToMultiByte, CountsFollowTheLengthAndBufferRules)
{
    char text[16];
    EXPECT_EQ(7, WideCharToMultiByte(CP_UTF8, 0, L"d\u00e9j\u00e0", -1, nullptr, 0, nullptr, nullptr))
        << "-1 counts the terminator, and two of the letters take two bytes";
    ASSERT_EQ(7, WideCharToMultiByte(CP_UTF8, 0, L"d\u00e9j\u00e0", -1, text, 16, nullptr, nullptr));
    EXPECT_STREQ("d\xC3\xA9j\xC3\xA0", text);
    // "path" needs 5 bytes with its terminator, and 4 are offered.
    EXPECT_EQ(0, WideCharToMultiByte(CP_ACP, 0, L"path", -1, text, 4, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

TEST(CharLowerBuff, LowersTheGivenNumberOfCharactersInPlace)
{
    char text[] = "{CBCF4192-D7A7}";
    // The five characters are the brace and "CBCF". The result counts characters processed, not
    // letters changed, and the later "D7A7" stays in capitals.
    EXPECT_EQ(5u, CharLowerBuffA(text, 5));
    EXPECT_STREQ("{cbcf4192-D7A7}", text);
}

TEST(GetModuleFileName, ANullHandleNamesTheExecutable)
{
    std::string path = executablePath();
    ASSERT_FALSE(path.empty());
    FILE *file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(nullptr, file) << path;
    if (file != nullptr)
        std::fclose(file);
}

TEST(GetModuleFileName, ABufferTooSmallGetsATruncatedNameAndItsSize)
{
    std::string path = executablePath();
    ASSERT_GT(path.size(), 4u);
    char buffer[MAX_PATH];
    // The filler shows which bytes the call wrote.
    std::memset(buffer, '#', sizeof buffer);
    SetLastError(0);
    // A cut name returns the buffer's size, 4, not the 3 characters that were kept.
    EXPECT_EQ(4u, GetModuleFileNameA(nullptr, buffer, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(path.substr(0, 3), std::string(buffer, 3));
#ifndef _WIN32
    // Windows since Vista ends the cut name with a terminator (Wine does not).
    EXPECT_EQ('\0', buffer[3]);
#endif

    SetLastError(0);
    // A name that fits returns its length without the terminator, although the buffer needs room
    // for it.
    EXPECT_EQ(path.size(), GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(path.size() + 1)));
    EXPECT_EQ(path, std::string(buffer)) << "a buffer with exactly room for the terminator suffices";
}

TEST(OpenFile, ExistTellsWhetherTheFileIsThere)
{
    std::string path = executablePath();
    // szPathName has only OFS_MAXPATHNAME bytes with the terminator, so a longer path could not
    // come back whole.
    if (path.size() >= OFS_MAXPATHNAME)
        GTEST_SKIP() << "the executable's path is too long for OpenFile";
    OFSTRUCT ofs{};
    ofs.cBytes = sizeof ofs;
    // OF_EXIST closes the file again after opening it, so there is no handle to close here.
    EXPECT_NE(HFILE_ERROR, OpenFile(path.c_str(), &ofs, OF_EXIST));
    EXPECT_EQ(0, ofs.nErrCode);
    EXPECT_STREQ(path.c_str(), ofs.szPathName);

    OFSTRUCT missing{};
    missing.cBytes = sizeof missing;
    std::string absent = path + ".absent";
    EXPECT_EQ(HFILE_ERROR, OpenFile(absent.c_str(), &missing, OF_EXIST));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, missing.nErrCode);
}

TEST(LoadLibrary, FindsAModuleBesideTheExecutableByItsFileNameAndFreesIt)
{
    // The name has no folder, so the loader has to search for it, and the executable's folder is
    // one of the places it looks.
    HMODULE module = LoadLibraryA(testComServerFileName);
    ASSERT_NE(nullptr, module);
    EXPECT_NE(nullptr, GetProcAddress(module, "DllGetClassObject"));
    EXPECT_EQ(nullptr, GetProcAddress(module, "NoSuchExport"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());

    char path[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameA(module, path, sizeof path));
    std::string name(path);
    std::string executable = executablePath();
    size_t slash = name.find_last_of("/\\");
    EXPECT_EQ(testComServerFileName, name.substr(slash + 1));
    EXPECT_EQ(executable.substr(0, executable.find_last_of("/\\")), name.substr(0, slash));

    EXPECT_TRUE(FreeLibrary(module));
    // The handle is used after the free on purpose: it no longer names a module, so the call
    // returns 0.
    EXPECT_EQ(0u, GetModuleFileNameA(module, path, sizeof path)) << "the module is gone";
}
