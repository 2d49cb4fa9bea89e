// How the registry functions behave, the way Windows' do. These run natively
// and under Wine against its registry.

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/scratch_key.h"

using platform_tests::ScratchKey;

namespace {

// Checks the registry functions: letter case and order of names, buffer sizes, how text and other
// data are stored, deletion, access rights and the 32-bit view. The tests work under a ScratchKey
// with a name of their own, except the last two, which write under HKEY_CLASSES_ROOT and
// HKEY_LOCAL_MACHINE and delete what they made. One helper creates a key and returns its open
// handle, which the caller closes; the other lists the names of a key's subkeys in the order the
// registry gives them. Sizes passed by address go in as room and come out as length, so the tests
// set them again before each call.
HKEY createKey(HKEY parent, const char *name)
{
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyA(parent, name, &key));
    return key;
}

// Asks for index 0, 1, 2 and so on until a call fails, which is how the end shows. Nothing may add
// or delete subkeys meanwhile, as that would shift the indexes.
std::vector<std::string> subkeyNames(HKEY key)
{
    std::vector<std::string> names;
    // A key name has at most 255 characters, so with the terminator each one fits and none ends
    // the loop early.
    char name[256];
    DWORD index = 0;
    while (RegEnumKeyA(key, index, name, sizeof name) == ERROR_SUCCESS) {
        names.push_back(name);
        ++index;
    }
    return names;
}

} // namespace

TEST(Registry, KeyNamesMatchWhateverTheirLetterCaseAndKeepTheCaseTheyWereCreatedWith)
{
    ScratchKey scratch("CaseRules");
    // Only the handle is closed; the key itself stays and is found again below.
    RegCloseKey(createKey(scratch.key(), "Driver Key"));

    HKEY opened = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(scratch.key(), "DRIVER key", 0, KEY_READ, &opened));
    RegCloseKey(opened);
    HKEY again = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(scratch.key(), "driver KEY", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &again, &disposition));
    // The disposition proves that the differently cased name reached the key already there instead
    // of making a second one.
    EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
    RegCloseKey(again);

    // One entry, spelled as at its creation: neither the open nor the second create changed it.
    EXPECT_EQ(std::vector<std::string>{"Driver Key"}, subkeyNames(scratch.key()));
}

TEST(Registry, SubkeysEnumerateSortedByNameWithoutRegardToCaseWhateverTheOrderOfCreation)
{
    ScratchKey scratch("Order");
    for (const char *name : {"delta", "Alpha", "charlie", "Bravo", "10", "2"})
        RegCloseKey(createKey(scratch.key(), name));

    // Names compare character by character and not as numbers, so "10" comes before "2", and
    // digits come before letters.
    EXPECT_EQ((std::vector<std::string>{"10", "2", "Alpha", "Bravo", "charlie", "delta"}), subkeyNames(scratch.key()));
    char name[16];
    // Six keys have the indexes 0 to 5, so 6 is the first past the end.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyA(scratch.key(), 6, name, sizeof name));
}

TEST(Registry, EnumeratingASubkeyNameThatDoesNotFitGivesMoreData)
{
    ScratchKey scratch("NameSizes");
    RegCloseKey(createKey(scratch.key(), "Twelve chars"));

    char name[64];
    // The name has 12 characters and needs a thirteenth place for its terminator, so 12 is one too
    // few and 13 just enough.
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyA(scratch.key(), 0, name, 12));
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyA(scratch.key(), 0, name, 13));
    EXPECT_STREQ("Twelve chars", name);

    // Here the size is passed by address, and a successful call replaces it with the name's
    // length.
    DWORD length = 12;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(scratch.key(), 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    length = 13;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(scratch.key(), 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(12u, length) << "the length that comes back leaves out the terminator";

    // The wide call counts characters and not bytes, so the limits are again 12 and 13.
    wchar_t wide[64];
    length = 12;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(scratch.key(), 0, wide, &length, nullptr, nullptr, nullptr, nullptr));
    length = 13;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(scratch.key(), 0, wide, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(12u, length);
    EXPECT_STREQ(L"Twelve chars", wide);
}

TEST(Registry, AValueThatDoesNotFitGivesMoreDataAndTheSizeItNeeds)
{
    ScratchKey scratch("ValueSizes");
    const char text[] = "{0123}";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(scratch.key(), "clsid", 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                                            sizeof text));

    DWORD size = 0;
    DWORD type = REG_NONE;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(scratch.key(), "clsid", nullptr, &type, nullptr, &size));
    EXPECT_EQ(sizeof text, size) << "a null buffer asks for the size";
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);

    char buffer[16] = {};
    // Six bytes for data of seven, "{0123}" and its terminator.
    size = sizeof text - 1;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(scratch.key(), "clsid", nullptr, nullptr,
                                                reinterpret_cast<BYTE *>(buffer), &size));
    // The failed call still reports the full 7 bytes, so a caller can make room and ask again.
    EXPECT_EQ(sizeof text, size);

    size = sizeof text;
    // The value was written as "clsid", so this read also shows that value names ignore letter
    // case.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(scratch.key(), "CLSID", nullptr, nullptr,
                                              reinterpret_cast<BYTE *>(buffer), &size));
    EXPECT_STREQ(text, buffer);
}

TEST(Registry, TextStoredWithoutATerminatorComesBackWithoutOneUnlessTheBufferHasRoom)
{
    ScratchKey scratch("Unterminated");
    // What follows the counted characters in memory is not NUL, so nothing
    // makes the store add a terminator.
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExA(scratch.key(), "narrow", 0, REG_SZ, reinterpret_cast<const BYTE *>("abcd"), 3));
    // Only three of the four letters are stored, so the character after the counted ones is 'w'
    // and not a terminator.
    const wchar_t wide[] = L"xyzw";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(scratch.key(), L"wide", 0, REG_SZ, reinterpret_cast<const BYTE *>(wide),
                                            3 * sizeof(WCHAR)));

    char buffer[8];
    // The filler makes an added terminator visible: the fourth byte stays '#' if nothing wrote
    // there.
    std::memset(buffer, '#', sizeof buffer);
    DWORD size = 3;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(scratch.key(), "narrow", nullptr, nullptr,
                                              reinterpret_cast<BYTE *>(buffer), &size));
    EXPECT_EQ(3u, size);
    EXPECT_EQ(std::string("abc#"), std::string(buffer, 4)) << "no terminator where there is no room";
    // Now there are 8 bytes for 3 characters, so a terminator can be added after them.
    size = sizeof buffer;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(scratch.key(), "narrow", nullptr, nullptr,
                                              reinterpret_cast<BYTE *>(buffer), &size));
    EXPECT_EQ(3u, size) << "an added terminator is not counted";
    // The length 4 takes the literal's own terminator into the comparison, so the fourth byte must
    // be zero.
    EXPECT_EQ(std::string("abc", 4), std::string(buffer, 4));

    WCHAR wideBuffer[8];
    std::wmemset(wideBuffer, L'#', 8);
    // Registry data is sized in bytes even in the wide calls; this is exact room for three
    // characters.
    size = 3 * sizeof(WCHAR);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(scratch.key(), L"wide", nullptr, nullptr,
                                              reinterpret_cast<BYTE *>(wideBuffer), &size));
    EXPECT_EQ(3 * sizeof(WCHAR), size);
    EXPECT_EQ(std::wstring(L"xyz#"), std::wstring(wideBuffer, 4));
}

TEST(Registry, ATextSizeThatLeavesOutTheTerminatorBeforeANulStoresTheTerminator)
{
    ScratchKey scratch("ForgottenTerminator");
    // The size of 3 leaves out the terminator, but the literal has one right behind the counted
    // letters, so 4 bytes are stored. This is the opposite case to the test above.
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExA(scratch.key(), "narrow", 0, REG_SZ, reinterpret_cast<const BYTE *>("abc"), 3));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(scratch.key(), L"wide", 0, REG_SZ, reinterpret_cast<const BYTE *>(L"xyz"),
                                            3 * sizeof(WCHAR)));
    DWORD size = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(scratch.key(), "narrow", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(4u, size);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(scratch.key(), L"wide", nullptr, nullptr, nullptr, &size));
    // Three letters and the added terminator, counted in bytes.
    EXPECT_EQ(4 * sizeof(WCHAR), size);
}

TEST(Registry, TextWrittenThroughOneCharacterWidthReadsBackThroughTheOther)
{
    ScratchKey scratch("Widths");
    const wchar_t wide[] = L"Both";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(scratch.key(), L"FromWide", 0, REG_SZ,
                                            reinterpret_cast<const BYTE *>(wide), sizeof wide));
    const char narrow[] = "Pellumo";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(scratch.key(), "FromNarrow", 0, REG_SZ,
                                            reinterpret_cast<const BYTE *>(narrow), sizeof narrow));

    char narrowBuffer[32];
    DWORD size = sizeof narrowBuffer;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(scratch.key(), "FromWide", nullptr, nullptr,
                                              reinterpret_cast<BYTE *>(narrowBuffer), &size));
    // Four letters and the terminator, one byte each in the narrow form, whatever size the wide
    // text was stored with.
    EXPECT_EQ(5u, size);
    EXPECT_STREQ("Both", narrowBuffer);

    WCHAR wideBuffer[32];
    size = sizeof wideBuffer;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(scratch.key(), L"FromNarrow", nullptr, nullptr,
                                              reinterpret_cast<BYTE *>(wideBuffer), &size));
    // Eight characters with the terminator, each now as wide as a WCHAR.
    EXPECT_EQ(sizeof narrow * sizeof(WCHAR), size);
    EXPECT_STREQ(L"Pellumo", wideBuffer);
}

TEST(Registry, NonStringValuesKeepTheirBytesAndType)
{
    ScratchKey scratch("Binary");
    const DWORD merit = 0x200000;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(scratch.key(), "Merit", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE *>(&merit), sizeof merit));
    // Holds zero bytes in the middle and at the start, which would cut it short if it were handled
    // as text.
    const BYTE blob[] = {0, 1, 0xFE, 0, 7};
    // Written with the wide call and read with the narrow one, the reverse of the number above, so
    // a conversion between widths would show in either.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(scratch.key(), L"Blob", 0, REG_BINARY, blob, sizeof blob));

    DWORD read = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof read;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryValueExW(scratch.key(), L"Merit", nullptr, &type, reinterpret_cast<BYTE *>(&read), &size));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(merit, read);

    BYTE readBlob[8] = {};
    // The buffer is larger than the data, so the 5 that comes back is the stored size and not the
    // room offered.
    size = sizeof readBlob;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(scratch.key(), "Blob", nullptr, &type, readBlob, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    ASSERT_EQ(sizeof blob, size);
    EXPECT_EQ(0, std::memcmp(blob, readBlob, sizeof blob));
}

TEST(Registry, MissingKeysAndValuesAreNotFound)
{
    ScratchKey scratch("Missing");
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyA(scratch.key(), "absent", &key));
    // A path whose first part is missing gives the same error as a missing last part.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(scratch.key(), L"absent\\deeper", 0, KEY_READ, &key));
    DWORD size = 0;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(scratch.key(), "absent", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(scratch.key(), "absent"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(scratch.key(), "absent"));
}

TEST(Registry, AKeyWithSubkeysCannotBeDeletedUntilTheyAreGone)
{
    ScratchKey scratch("Deletion");
    // This handle stays open through the deletion, for the check on a deleted key below.
    HKEY parent = createKey(scratch.key(), "parent");
    RegCloseKey(createKey(parent, "child"));

    // Deletion does not reach down: the child has to go first, and the refusal leaves the parent
    // as it was.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(scratch.key(), "parent"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(parent, L"child"));
    // Succeeds although a handle to the key is still open, and finds it in another letter case.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(scratch.key(), "PARENT"));

    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExA(parent, "late", 0, REG_SZ, reinterpret_cast<const BYTE *>(""), 1))
        << "a handle still open on a deleted key reports it";
    // The handle has to be closed even though its key is gone.
    RegCloseKey(parent);
    EXPECT_TRUE(subkeyNames(scratch.key()).empty());
}

TEST(Registry, DeletedValuesAreGoneAndOthersStay)
{
    ScratchKey scratch("Values");
    const DWORD one = 1;
    for (const char *name : {"first", "second"})
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(scratch.key(), name, 0, REG_DWORD,
                                                reinterpret_cast<const BYTE *>(&one), sizeof one));
    // Stored through the narrow call, deleted through the wide one and in capitals.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(scratch.key(), L"FIRST"));

    // With no buffer the queries below only ask whether the value is there and how large it is.
    DWORD size = 0;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(scratch.key(), "first", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(scratch.key(), "second", nullptr, nullptr, nullptr, &size));
}

TEST(Registry, RegSetValueWritesTheDefaultValueOfASubkeyItCreates)
{
    ScratchKey scratch("DefaultValue");
    // A single call creates the subkey and sets its unnamed value.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueW(scratch.key(), L"InprocServer32", REG_SZ, L"C:\\module.dll", 0))
        << "the size argument is ignored";

    char path[64];
    // RegQueryValue takes its size as a LONG, unlike RegQueryValueEx below, which needs a DWORD.
    LONG size = sizeof path;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueA(scratch.key(), "inprocserver32", path, &size));
    EXPECT_STREQ("C:\\module.dll", path);
    // The path has 13 characters and the terminator makes 14.
    EXPECT_EQ(14, size);

    HKEY server = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(scratch.key(), "InprocServer32", 0, KEY_READ, &server));
    DWORD type = REG_NONE;
    DWORD valueSize = sizeof path;
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(server, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(path), &valueSize))
        << "the default value is the unnamed one";
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    RegCloseKey(server);

    // RegSetValue stores only REG_SZ; other types need RegSetValueEx.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueA(scratch.key(), "other", REG_DWORD, "1", 2));
}

TEST(Registry, RegQueryValueReadsAnUnsetDefaultValueAsEmptyText)
{
    ScratchKey scratch("UnsetDefault");
    RegCloseKey(createKey(scratch.key(), "empty"));

    // Filled beforehand so that the empty text must come from the call.
    char text[8] = "junk";
    LONG size = sizeof text;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueA(scratch.key(), "empty", text, &size));
    EXPECT_STREQ("", text);
    // Just the terminator.
    EXPECT_EQ(1, size);
    DWORD valueSize = 0;
    // RegQueryValueEx does not hide that a default value is unset: it reports it missing where
    // RegQueryValue gives empty text. This one asks the scratch key itself, which has none either.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(scratch.key(), "", nullptr, nullptr, nullptr, &valueSize));
}

TEST(Registry, AKeyOpenedForReadingRefusesWrites)
{
    ScratchKey scratch("Access");
    HKEY reading = nullptr;
    // Opens the same key a second time by its path, as the rights belong to the handle and not to
    // the key.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, scratch.path().c_str(), 0, KEY_READ, &reading));
    const DWORD one = 1;
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              RegSetValueExA(reading, "value", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof one));
    // No such value exists, yet the answer is a denial and not ERROR_FILE_NOT_FOUND: the handle's
    // rights are checked first.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(reading, "value"));
    RegCloseKey(reading);
}

TEST(Registry, ClassesRootIsTheClassesKeyOfTheLocalMachine)
{
    // This key lies outside the scratch key, so the test has to delete it itself.
    const char *name = "ASIOSourceTests.ClassesRootProbe";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CLASSES_ROOT, name, &key));
    RegCloseKey(key);

    HKEY seen = nullptr;
    // Looks for the key through the other root, which finds it only if both lead to the same
    // place.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string("Software\\Classes\\") + name).c_str(), 0,
                                           KEY_READ, &seen));
    RegCloseKey(seen);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CLASSES_ROOT, name));
}

// 64-bit Windows keeps the software of 32-bit programs apart under Wow6432Node, class
// registrations under Classes\Wow6432Node.
TEST(Registry, TheThirtyTwoBitViewKeepsSoftwareAndClassRegistrationsUnderWow6432Node)
{
    if (sizeof(void *) == 4)
        GTEST_SKIP() << "the 32-bit build's prefix is a 32-bit system, with one view";
    // Each case gives a key as a 32-bit program names it and the place where it really lies. For
    // classes the extra part comes after Classes, for other software after Software.
    const struct {
        HKEY root;
        const char *path;
        const char *whereItIs;  // from HKEY_LOCAL_MACHINE, in the 64-bit view
    } cases[] = {
        {HKEY_LOCAL_MACHINE, "Software\\ASIOSource View Test", "Software\\Wow6432Node\\ASIOSource View Test"},
        {HKEY_CLASSES_ROOT, "CLSID\\{00A5E0F3-0000-4000-8000-000000000001}",
         "Software\\Classes\\Wow6432Node\\CLSID\\{00A5E0F3-0000-4000-8000-000000000001}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        HKEY key = nullptr;
        // KEY_WOW64_32KEY asks for the 32-bit view from this 64-bit process.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(c.root, c.path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr));
        RegCloseKey(key);
        HKEY found = nullptr;
        // The 64-bit view shows the real layout, so the key has to be found there under its full
        // path.
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, c.whereItIs, 0, KEY_READ | KEY_WOW64_64KEY, &found));
        RegCloseKey(found);
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(c.root, c.path, 0, KEY_READ | KEY_WOW64_32KEY, &found));
        RegCloseKey(found);
        // The same root and path with only the view changed, so the redirection alone explains the
        // different answer.
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(c.root, c.path, 0, KEY_READ | KEY_WOW64_64KEY, &found))
            << "the 64-bit view does not see it";
        // RegDeleteKeyA has no parameter for a view, so the key is deleted by its real path.
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, c.whereItIs));
    }
}
