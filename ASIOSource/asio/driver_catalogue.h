// The catalogue of installed ASIO drivers: what the registry says about each one, read by the
// same rules wherever a driver is named (the engine's loader, the server's device
// registration, the tools), so that a name shown anywhere is a name the loader matches.
// Reading only: creating a driver object is the loader's job (driver_list.h).
//
// One subkey per driver under HKEY_LOCAL_MACHINE "software\asio" (names of up to 127
// characters), with a "clsid" value (at most 255 characters) whose class has an
// InprocServer32 file that exists (path of at most 511 characters). The driver's name is its
// "description" when that has at most 255 characters, cut to 127; otherwise the key name.
// Its display name is the name, cut to 28 characters and "..." from 32 characters on.
//
// A 64-bit system keeps a registry view per width: each width's drivers and classes are
// registered in the view of its programs. The module reads its own view, as a process does
// by default; the visits by width read either one (KEY_WOW64_64KEY, KEY_WOW64_32KEY), the
// drivers' classes in the same view, and find where the other width registered a class (the
// filter's: where that width's modules are installed).
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <vector>

inline constexpr int32_t kDriverKeyNameBytes = 128;
inline constexpr int32_t kDriverNameBytes = 128;
inline constexpr int32_t kDisplayNameBytes = 32;
inline constexpr int32_t kClassIdTextBytes = 256;
inline constexpr int32_t kServerPathBytes = 512;

// The width of the programs whose registry view holds a registration.
enum class DriverWidth : int32_t { bits32 = 32, bits64 = 64 };

inline constexpr DriverWidth kOwnWidth = sizeof(void *) == 8 ? DriverWidth::bits64 : DriverWidth::bits32;

constexpr DriverWidth otherWidth(DriverWidth width)
{
    return width == DriverWidth::bits64 ? DriverWidth::bits32 : DriverWidth::bits64;
}

struct CatalogueDriver {
    char keyName[kDriverKeyNameBytes];
    char name[kDriverNameBytes];
    char displayName[kDisplayNameBytes];
    char classIdText[kClassIdTextBytes];  // lower-cased
    char serverPath[kServerPathBytes];
    GUID classId;  // all zero when the text does not parse
    DriverWidth width;  // of the registry view it was read in
};

// The name by which a driver is selected: `name` when shorter than 32 characters,
// otherwise its first 28 characters and "...".
void displayName(const char *name, char (&shown)[kDisplayNameBytes]);

// Finds the server file registered for `classIdText` under HKEY_CLASSES_ROOT "clsid" and
// reads its path into `path` (kServerPathBytes). 0 when the file exists, -1 otherwise.
// `classIdText` is lower-cased in place.
int32_t findServerPath(char *classIdText, char *path);

// Reads the driver under `subkeyName` of the drivers' key. False when it is not usable.
bool readCatalogueDriver(HKEY driversKey, const char *subkeyName, CatalogueDriver *driver);

// Calls `visit` with each usable driver in registry order; no heap is used.
void visitDriverCatalogue(void (*visit)(const CatalogueDriver &driver, void *context), void *context);

// Whether this system has a registry view for programs of `width`: a 64-bit system has both,
// a 32-bit one only the 32-bit view.
bool hasRegistryView(DriverWidth width);

// As visitDriverCatalogue, over the drivers registered for programs of `width`, each tagged
// with it. Nothing when the system has no such view.
void visitDriverCatalogueOfWidth(DriverWidth width, void (*visit)(const CatalogueDriver &driver, void *context),
                                 void *context);

// The folder (kServerPathBytes, without its last separator) of the server file of `classId`
// as registered for programs of `width`; for the filter's class, where that width's modules
// are installed. -1 when the class is not registered in that view or its file does not exist.
int32_t findServerFolder(DriverWidth width, REFCLSID classId, char *folder);

// The usable drivers in registry order, leaving out any whose display name an earlier driver
// already carries: the loader would select that earlier one by the name. Throws std::bad_alloc.
std::vector<CatalogueDriver> selectableDrivers();
