// The registry tree and the Reg* functions over it.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/native/fault_injection.h"
#include "platform/native/registry.h"
#include "platform/native/registry_store.h"
#include "platform/native/unicode.h"
#include "platform/testing.h"

namespace {

using platform::native::injectedFailure;
using platform::native::narrow;
using platform::native::widen;

// Keeps an in-memory tree of registry keys and answers the Reg* calls from it. The paired A and W
// entry points forward to one template per operation, which checks arguments, asks for an injected
// failure and turns names into narrow strings. The shared bodies behind those templates go through
// withKey, which locks the single Registry, resolves the handle to a key and checks its access
// before the tree is touched. String data is held wide and converted for narrow callers on the way
// in and out. The lock is not recursive, so code running under withKey must not call another
// function that takes it.
struct Value {
    // Keeps the spelling of the first write; lookups compare folded names. The empty name is the
    // key's default value.
    std::string name;
    DWORD type;
    // Wide text for string types, whichever entry point wrote it; the caller's bytes unchanged for
    // other types.
    std::vector<BYTE> data;
};

// A node of the tree. The parent's map and the open handles share ownership, so a key removed from
// the tree lives on until its last handle is closed.
struct Key {
    std::string name;
    // Not owning, and null only for a root. It can be followed while the key is not deleted:
    // deleteKey refuses a parent that still has subkeys, and clear() marks whole trees.
    Key *parent = nullptr;
    // Keyed by the upper-cased name, which is also Windows' enumeration order.
    std::map<std::string, std::shared_ptr<Key>> subkeys;
    // In order of first write. setValue searches before it appends, which keeps names unique apart
    // from case.
    std::vector<Value> values;
    // Set when the key leaves the tree. Handles that still point here are then answered with
    // ERROR_KEY_DELETED by resolve.
    bool deleted = false;
};

// What a handle stands for: the key and the rights granted when it was opened. withKey checks
// these rights, so two handles to one key can differ in what they allow.
struct OpenKey {
    std::shared_ptr<Key> key;
    REGSAM access;
};

// Serves both as the rights of the predefined handles and as the mask of rights that grantedAccess
// lets through.
constexpr REGSAM fullAccess = KEY_ALL_ACCESS;

// Folds ASCII letters only, so "Clsid" and "clsid" both give "CLSID". Bytes of non-ASCII UTF-8
// characters pass unchanged, and names that differ only in the case of such letters count as
// different.
std::string folded(const std::string &name)
{
    std::string result = name;
    for (char &c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

// The types whose data is converted between narrow and wide text and may have a terminator added.
bool isStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Turns the requested rights into the set stored with the handle. The generic rights are expanded
// here because withKey compares specific bits only.
REGSAM grantedAccess(REGSAM desired)
{
    if ((desired & (MAXIMUM_ALLOWED | GENERIC_ALL)) != 0)
        return fullAccess;
    // The mask drops the KEY_WOW64_* bits, which choose a view and are not rights. A request made
    // of nothing else yields a handle with no access.
    REGSAM granted = desired & fullAccess;
    if ((desired & GENERIC_READ) != 0)
        granted |= KEY_READ;
    if ((desired & GENERIC_WRITE) != 0)
        granted |= KEY_WRITE;
    if ((desired & GENERIC_EXECUTE) != 0)
        granted |= KEY_EXECUTE;
    return granted;
}

// Splits at backslashes and drops empty pieces, so "\A\\B\" gives A and B. An empty path gives no
// components, which makes open and create return the key they started from.
std::vector<std::string> pathComponents(const std::string &path)
{
    std::vector<std::string> components;
    size_t start = 0;
    // The comparison includes size() so that an empty tail is also visited. For "A\B", start goes
    // 0, 2, 4, and 4 is past the size of 3, which ends the loop.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

// Windows on a 64-bit system keeps the software of 32-bit programs apart. In their view
// HKLM\Software\X is HKLM\Software\Wow6432Node\X, and of HKLM\Software\Classes only the
// class registrations move, to Software\Classes\Wow6432Node. A process sees the view of its
// own width unless it asks for the other with KEY_WOW64_32KEY or KEY_WOW64_64KEY.
bool inThirtyTwoBitView(REGSAM desired)
{
    // Tested first, so KEY_WOW64_32KEY wins when both flags are given.
    if ((desired & KEY_WOW64_32KEY) != 0)
        return true;
    if ((desired & KEY_WOW64_64KEY) != 0)
        return false;
    // With neither flag, the pointer width of this build decides.
    return sizeof(void *) == 4;
}

// Moves a path from HKEY_LOCAL_MACHINE into the 32-bit view; false when the view shares it.
bool moveIntoThirtyTwoBitView(std::vector<std::string> *components)
{
    // In upper case, because they are compared with folded names.
    static const char *const kMovedClasses[] = {"CLSID", "DIRECTSHOW", "INTERFACE", "MEDIA TYPE", "MEDIAFOUNDATION"};
    std::vector<std::string> &path = *components;
    // Software itself is shared by both views. A path already under Wow6432Node stays as it is, or
    // reopening it would insert the name twice.
    if (path.size() < 2 || folded(path[0]) != "SOFTWARE" || folded(path[1]) == "WOW6432NODE")
        return false;
    // Software\X\Y becomes Software\Wow6432Node\X\Y; the new component goes in at index 1.
    if (folded(path[1]) != "CLASSES") {
        path.insert(path.begin() + 1, "Wow6432Node");
        return true;
    }
    // Software\Classes\CLSID\X becomes Software\Classes\Wow6432Node\CLSID\X, while
    // Software\Classes\.txt is shared. A path that already has Wow6432Node in third place is not
    // in the list either, so it is not moved again.
    if (path.size() < 3 ||
        std::find(std::begin(kMovedClasses), std::end(kMovedClasses), folded(path[2])) == std::end(kMovedClasses))
        return false;
    path.insert(path.begin() + 2, "Wow6432Node");
    return true;
}

// Leaves parent null, which is how redirectedPath recognises the top of a tree.
std::shared_ptr<Key> newRoot(const char *name)
{
    auto key = std::make_shared<Key>();
    key->name = name;
    return key;
}

// Goes through the whole subtree, because a handle may be open on a descendant and resolve looks
// only at the flag of the handle's own key.
void markDeleted(Key &key)
{
    key.deleted = true;
    for (auto &entry : key.subkeys)
        markDeleted(*entry.second);
}

// The one owner of both trees and of the handle table. Its methods take no lock themselves;
// callers hold `mutex` for the whole operation, so that a lookup and the change based on it cannot
// be separated.
class Registry {
public:
    static Registry &instance()
    {
        static Registry registry;
        return registry;
    }

    // Public because withKey, closeKey and clearRegistry lock it from outside.
    std::mutex mutex;

    // Finds the key that `handle` names. Called with the mutex held.
    LSTATUS resolve(HKEY handle, OpenKey *out)
    {
        if (handle == HKEY_LOCAL_MACHINE) {
            *out = {m_localMachine, fullAccess};
        } else if (handle == HKEY_CURRENT_USER) {
            *out = {m_currentUser, fullAccess};
        } else if (handle == HKEY_CLASSES_ROOT) {
            std::shared_ptr<Key> classes;
            // HKEY_CLASSES_ROOT has no tree of its own; it is HKLM\Software\Classes. Creating the
            // path on demand makes the handle work on an empty registry and again after clear().
            create(m_localMachine, "Software\\Classes", &classes, nullptr);
            *out = {classes, fullAccess};
        } else {
            // The entry is copied out, so the caller's OpenKey holds its own share of the key
            // while it works.
            auto found = m_handles.find(reinterpret_cast<ULONG_PTR>(handle));
            if (found == m_handles.end())
                return ERROR_INVALID_HANDLE;
            *out = found->second;
        }
        // Predefined handles pass through here too, but clear() replaces the roots, so in practice
        // only table handles find a deleted key.
        return out->key->deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
    }

    // Stores a share of the key in the table, which keeps the key in memory until closeHandle
    // erases the entry. Each call gives a new handle, even for a key that is already open.
    HKEY newHandle(std::shared_ptr<Key> key, REGSAM access)
    {
        ULONG_PTR value = m_nextHandle;
        m_nextHandle += 4;
        m_handles[value] = {std::move(key), access};
        return reinterpret_cast<HKEY>(value);
    }

    // Closing a predefined handle succeeds and changes nothing. Other handles are erased, so a
    // second close reports ERROR_INVALID_HANDLE. The deleted flag is not consulted, and a handle
    // to a deleted key can still be closed.
    LSTATUS closeHandle(HKEY handle)
    {
        if (handle == HKEY_LOCAL_MACHINE || handle == HKEY_CURRENT_USER || handle == HKEY_CLASSES_ROOT)
            return ERROR_SUCCESS;
        return m_handles.erase(reinterpret_cast<ULONG_PTR>(handle)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }

    // Walks down one component at a time by folded name. `out` is written only when the whole path
    // exists.
    static LSTATUS open(const std::shared_ptr<Key> &from, const std::string &path, std::shared_ptr<Key> *out)
    {
        std::shared_ptr<Key> key = from;
        for (const std::string &component : pathComponents(path)) {
            auto found = key->subkeys.find(folded(component));
            if (found == key->subkeys.end())
                return ERROR_FILE_NOT_FOUND;
            key = found->second;
        }
        *out = key;
        return ERROR_SUCCESS;
    }

    // Like open, but adds whatever is missing along the path. `created` becomes true if at least
    // one component was new. It checks no access; createKey does that first.
    static LSTATUS create(const std::shared_ptr<Key> &from, const std::string &path, std::shared_ptr<Key> *out,
                          bool *created)
    {
        std::shared_ptr<Key> key = from;
        if (created != nullptr)
            *created = false;
        for (const std::string &component : pathComponents(path)) {
            // operator[] inserts a null entry for a missing name. It is filled at once, since
            // other code dereferences the map's entries without a test.
            std::shared_ptr<Key> &slot = key->subkeys[folded(component)];
            if (!slot) {
                slot = std::make_shared<Key>();
                // The spelling of whoever creates the key first is kept, and this is what
                // enumeration returns.
                slot->name = component;
                slot->parent = key.get();
                if (created != nullptr)
                    *created = true;
            }
            key = slot;
        }
        *out = key;
        return ERROR_SUCCESS;
    }

    // Marks the old keys before letting go of the roots, because open handles keep those keys
    // alive. The handle table is left alone: old handles then report ERROR_KEY_DELETED and can
    // still be closed.
    void clear()
    {
        markDeleted(*m_localMachine);
        markDeleted(*m_currentUser);
        m_localMachine = newRoot("HKEY_LOCAL_MACHINE");
        m_currentUser = newRoot("HKEY_CURRENT_USER");
    }

    // deleteKey uses this to refuse the roots, which an empty path on a predefined handle would
    // reach.
    bool isRoot(const Key *key) const
    {
        return key == m_localMachine.get() || key == m_currentUser.get();
    }

    // The key that `path` from `from` names in the registry view `desired` asks for, as the
    // path from HKEY_LOCAL_MACHINE, when that view moves it; false when it names what it says.
    bool redirectedPath(const Key &from, const std::string &path, REGSAM desired, std::string *moved) const
    {
        if (!inThirtyTwoBitView(desired))
            return false;
        std::vector<std::string> components;
        const Key *key = &from;
        // Rebuilds the full path of the starting key, without the root's name, because the view
        // depends on the whole path and not on the part the caller gave. From HKEY_CLASSES_ROOT
        // the components are Software and Classes, so opening CLSID\X there is recognised as a
        // path that moves.
        for (; key->parent != nullptr; key = key->parent)
            components.insert(components.begin(), key->name);
        // Only HKEY_LOCAL_MACHINE is split into views; paths under HKEY_CURRENT_USER are the same
        // in both.
        if (key != m_localMachine.get())
            return false;
        for (std::string &component : pathComponents(path))
            components.push_back(std::move(component));
        if (!moveIntoThirtyTwoBitView(&components))
            return false;
        moved->clear();
        // The backslash left at the end does no harm, since pathComponents drops empty pieces when
        // the path is split again.
        for (const std::string &component : components)
            *moved += component + "\\";
        return true;
    }

    // A reference to the member that clear() replaces, so it is to be used only while the mutex is
    // held.
    const std::shared_ptr<Key> &localMachine() const { return m_localMachine; }

private:
    Registry() : m_localMachine(newRoot("HKEY_LOCAL_MACHINE")), m_currentUser(newRoot("HKEY_CURRENT_USER")) {}

    std::shared_ptr<Key> m_localMachine;
    std::shared_ptr<Key> m_currentUser;
    // Holds no entries for the predefined handles, which resolve and closeHandle recognise by
    // value.
    std::unordered_map<ULONG_PTR, OpenKey> m_handles;
    // Handles run 0x1000, 0x1004, 0x1008 and so on. The counter only goes up, so a closed handle's
    // value does not soon come to name another key.
    ULONG_PTR m_nextHandle = 0x1000;
};

// Returns a pointer into the key's vector, null if there is no such value. Adding or erasing a
// value can invalidate it, so use it under the lock and before any such change.
Value *findValue(Key &key, const std::string &name)
{
    std::string wanted = folded(name);
    for (Value &value : key.values)
        if (folded(value.name) == wanted)
            return &value;
    return nullptr;
}

// Copies exactly the characters of the string. A terminator is included only if the caller put one
// into `text`.
std::vector<BYTE> bytesOf(const std::wstring &text)
{
    std::vector<BYTE> bytes(text.size() * sizeof(WCHAR));
    if (!bytes.empty())
        std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// The data as narrow functions see it: string types converted from wide text.
std::vector<BYTE> narrowView(const Value &value)
{
    if (!isStringType(value.type))
        return value.data;
    // The division drops a trailing piece smaller than a character: with a 4-byte WCHAR, 10 bytes
    // give 2 characters.
    std::wstring wide(value.data.size() / sizeof(WCHAR), L'\0');
    if (!wide.empty())
        std::memcpy(wide.data(), value.data.data(), wide.size() * sizeof(WCHAR));
    std::string text = narrow(wide);
    return std::vector<BYTE>(text.begin(), text.end());
}

// `unit` is the size of one character in bytes: 1 for narrow text, sizeof(WCHAR) for wide.
bool endsWithTerminator(const std::vector<BYTE> &bytes, size_t unit)
{
    // Data shorter than one character counts as unterminated. The test also keeps the subtraction
    // below from wrapping around.
    if (bytes.size() < unit)
        return false;
    for (size_t i = bytes.size() - unit; i < bytes.size(); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Takes the lock itself, so it is called after a withKey body has returned, never from inside one.
LSTATUS closeKey(HKEY handle)
{
    Registry &registry = Registry::instance();
    std::lock_guard<std::mutex> hold(registry.mutex);
    return registry.closeHandle(handle);
}

// A null name becomes the empty one, which means the default value where a value is named and the
// starting key where a path is expected.
std::string textOf(LPCSTR text)
{
    return text != nullptr ? std::string(text) : std::string();
}

std::string textOf(LPCWSTR text)
{
    return text != nullptr ? narrow(text) : std::string();
}

// Runs `body(registry, from)` with the registry locked, on the key `handle`
// names, once the handle is known to hold the `required` access.
template <typename Body>
LSTATUS withKey(HKEY handle, REGSAM required, Body body)
{
    Registry &registry = Registry::instance();
    // Held across resolving, the access check and the body, so another thread cannot close the
    // handle or delete the key in between. std::mutex is not recursive: a body that called
    // openKey, queryValue or closeKey would try to lock it a second time.
    std::lock_guard<std::mutex> hold(registry.mutex);
    OpenKey from;
    if (LSTATUS status = registry.resolve(handle, &from); status != ERROR_SUCCESS)
        return status;
    // All the required bits must be present, not just one of them. A `required` of 0 lets any
    // valid handle through.
    if ((from.access & required) != required)
        return ERROR_ACCESS_DENIED;
    return body(registry, from);
}

// The shared bodies of the A and W functions take the names as UTF-8.

LSTATUS openKey(HKEY parent, const std::string &path, REGSAM desired, PHKEY result)
{
    // Opening asks no rights of the parent handle; what counts later is the access requested here
    // for the new handle.
    return withKey(parent, 0, [&](Registry &registry, const OpenKey &from) -> LSTATUS {
        std::shared_ptr<Key> key;
        std::string moved;
        // The view is worked out from the handle's full path plus `path`. When it moves, the
        // result is a path from HKEY_LOCAL_MACHINE, so the base has to change along with it.
        const bool redirected = registry.redirectedPath(*from.key, path, desired, &moved);
        const std::shared_ptr<Key> &base = redirected ? registry.localMachine() : from.key;
        if (LSTATUS status = Registry::open(base, redirected ? moved : path, &key); status != ERROR_SUCCESS)
            return status;
        *result = registry.newHandle(key, grantedAccess(desired));
        return ERROR_SUCCESS;
    });
}

LSTATUS createKey(HKEY parent, const std::string &path, REGSAM desired, PHKEY result, LPDWORD disposition)
{
    return withKey(parent, 0, [&](Registry &registry, const OpenKey &from) -> LSTATUS {
        std::shared_ptr<Key> key;
        std::string moved;
        const bool redirected = registry.redirectedPath(*from.key, path, desired, &moved);
        const std::shared_ptr<Key> &base = redirected ? registry.localMachine() : from.key;
        const std::string &where = redirected ? moved : path;
        // Tries to open first, so that an existing key can be had through a handle without
        // KEY_CREATE_SUB_KEY, and so that the disposition is known.
        if (Registry::open(base, where, &key) == ERROR_SUCCESS) {
            if (disposition != nullptr)
                *disposition = REG_OPENED_EXISTING_KEY;
        } else {
            // The right is checked on the handle the caller passed, even when the key will be
            // created elsewhere because of the view.
            if ((from.access & KEY_CREATE_SUB_KEY) == 0)
                return ERROR_ACCESS_DENIED;
            // Creates the missing intermediate keys as well. The `created` result is not needed,
            // since the failed open already showed that something is missing.
            Registry::create(base, where, &key, nullptr);
            if (disposition != nullptr)
                *disposition = REG_CREATED_NEW_KEY;
        }
        *result = registry.newHandle(key, grantedAccess(desired));
        return ERROR_SUCCESS;
    });
}

// Copies a subkey name in Windows' manner: the size in and out counts
// characters, the terminator included going in and excluded coming out.
template <typename Char>
LSTATUS enumKey(const char *function, HKEY handle, DWORD index, Char *name, LPDWORD nameLength, Char *className,
                LPDWORD classLength, PFILETIME lastWriteTime)
{
    LSTATUS status;
    if (injectedFailure(function, &status))
        return status;
    if (name == nullptr || nameLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    return withKey(handle, KEY_ENUMERATE_SUB_KEYS, [&](Registry &, const OpenKey &from) -> LSTATUS {
        // Must come before std::next, which may not step past the end of the map.
        if (index >= from.key->subkeys.size())
            return ERROR_NO_MORE_ITEMS;
        // The index is a position in the sorted map at this moment. Deleting a subkey moves the
        // later ones down by one, so a caller that deletes while it counts upwards would skip
        // keys.
        auto entry = std::next(from.key->subkeys.begin(), index);
        std::basic_string<Char> text;
        if constexpr (sizeof(Char) == 1)
            text = entry->second->name;
        else
            text = widen(entry->second->name);
        // Equality is refused too, to leave room for the terminator: a name of 5 characters needs
        // a length of 6. `*nameLength` is left unchanged in this case.
        if (text.size() >= *nameLength)
            return ERROR_MORE_DATA;
        std::copy(text.begin(), text.end(), name);
        name[text.size()] = Char(0);
        *nameLength = static_cast<DWORD>(text.size());
        // Keys store no class, so it reads as an empty string of length 0.
        if (className != nullptr && classLength != nullptr && *classLength > 0)
            className[0] = Char(0);
        if (classLength != nullptr)
            *classLength = 0;
        // No write times are recorded; the caller gets a zero time.
        if (lastWriteTime != nullptr)
            *lastWriteTime = {};
        return ERROR_SUCCESS;
    });
}

// Serves three kinds of call: type only (no size pointer), size only (no buffer) and a full read.
// `narrowText` selects the form in which string data is returned and counted.
LSTATUS queryValue(HKEY handle, const std::string &valueName, bool narrowText, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize)
{
    if (data != nullptr && dataSize == nullptr)
        return ERROR_INVALID_PARAMETER;
    return withKey(handle, KEY_QUERY_VALUE, [&](Registry &, const OpenKey &from) -> LSTATUS {
        const Value *value = findValue(*from.key, valueName);
        if (value == nullptr)
            return ERROR_FILE_NOT_FOUND;
        // Converted before anything is measured, so sizes are those of the text the caller will
        // receive. The copy also leaves the stored value untouched.
        std::vector<BYTE> bytes = narrowText ? narrowView(*value) : value->data;
        if (type != nullptr)
            *type = value->type;
        if (dataSize == nullptr)
            return ERROR_SUCCESS;
        // The buffer's capacity is saved before the same variable is overwritten with the needed
        // size. A caller that gets ERROR_MORE_DATA can therefore allocate `*dataSize` bytes and
        // ask again.
        DWORD available = *dataSize;
        *dataSize = static_cast<DWORD>(bytes.size());
        if (data == nullptr)
            return ERROR_SUCCESS;
        if (bytes.size() > available)
            return ERROR_MORE_DATA;
        if (!bytes.empty())
            std::memcpy(data, bytes.data(), bytes.size());
        // Like Windows, text stored without a terminator gets one, uncounted,
        // when the buffer has room for it.
        size_t unit = narrowText ? 1 : sizeof(WCHAR);
        // For unterminated narrow "abc", a buffer of 4 gets a NUL in its fourth byte while
        // `*dataSize` stays 3. A buffer of 3 still succeeds, but without a terminator.
        if (isStringType(value->type) && bytes.size() + unit <= available && !endsWithTerminator(bytes, unit))
            std::memset(data + bytes.size(), 0, unit);
        return ERROR_SUCCESS;
    });
}

// Expects bytes already in stored form, with string types wide; storedBytesFrom or bytesOf
// prepares them.
LSTATUS setValue(HKEY handle, const std::string &valueName, DWORD type, std::vector<BYTE> bytes)
{
    return withKey(handle, KEY_SET_VALUE, [&](Registry &, const OpenKey &from) -> LSTATUS {
        // Overwriting replaces type and data but keeps the value's old spelling and its place in
        // the order.
        if (Value *value = findValue(*from.key, valueName)) {
            value->type = type;
            value->data = std::move(bytes);
        } else {
            from.key->values.push_back({valueName, type, std::move(bytes)});
        }
        return ERROR_SUCCESS;
    });
}

// Null data gives an empty value and `size` is then not looked at.
std::vector<BYTE> storedBytes(const BYTE *data, DWORD size)
{
    return data != nullptr ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
}

// Windows stores the terminator of a text whose size left it out: when the
// last counted character is not NUL and the one after it is. So only text
// followed by something else in memory is stored unterminated.
template <typename Char>
DWORD sizeWithForgottenTerminator(DWORD type, const BYTE *data, DWORD size)
{
    // A size that is not a whole number of characters is stored as given, since there is no last
    // character to examine.
    if (!isStringType(type) || data == nullptr || size < sizeof(Char) || size % sizeof(Char) != 0)
        return size;
    const Char *text = reinterpret_cast<const Char *>(data);
    size_t count = size / sizeof(Char);
    // With narrow "abc" and size 3, text[2] is 'c' and text[3] is NUL, so 4 is returned. With size
    // 4 the last counted character is already NUL and the first test stops there. Otherwise one
    // character past `size` is read, so the caller's memory must extend that far.
    return text[count - 1] != Char(0) && text[count] == Char(0) ? size + static_cast<DWORD>(sizeof(Char)) : size;
}

// The bytes a value is stored as, given the caller's data in `Char` text:
// string types are kept wide whatever the caller's width.
template <typename Char>
std::vector<BYTE> storedBytesFrom(DWORD type, const BYTE *data, DWORD size)
{
    if constexpr (sizeof(Char) == 1) {
        if (!isStringType(type))
            return storedBytes(data, size);
        size = sizeWithForgottenTerminator<char>(type, data, size);
        // Built from pointer and length, so NULs inside the text survive, as REG_MULTI_SZ needs.
        // Null data is paired with length 0.
        std::string text(reinterpret_cast<const char *>(data), data != nullptr ? size : 0);
        return bytesOf(widen(text));
    } else {
        // Wide text already has the stored form, so only its size may need correcting.
        return storedBytes(data, sizeWithForgottenTerminator<Char>(type, data, size));
    }
}

// Looks the path up exactly as given, without redirectedPath, and asks no rights of the parent
// handle.
LSTATUS deleteKey(HKEY parent, const std::string &path)
{
    return withKey(parent, 0, [&](Registry &registry, const OpenKey &from) -> LSTATUS {
        std::shared_ptr<Key> key;
        if (LSTATUS status = Registry::open(from.key, path, &key); status != ERROR_SUCCESS)
            return status;
        // The roots have no parent to be erased from. Refusing a key with subkeys keeps those
        // subkeys from being cut off with a parent pointer to a key that may be freed.
        if (registry.isRoot(key.get()) || key->parent == nullptr || !key->subkeys.empty())
            return ERROR_ACCESS_DENIED;
        // Erasing alone would leave open handles working on a detached key. The local `key` holds
        // a share, so the object outlives its removal from the map.
        key->deleted = true;
        key->parent->subkeys.erase(folded(key->name));
        return ERROR_SUCCESS;
    });
}

LSTATUS deleteValue(HKEY handle, const std::string &valueName)
{
    return withKey(handle, KEY_SET_VALUE, [&](Registry &, const OpenKey &from) -> LSTATUS {
        std::string wanted = folded(valueName);
        // Compares names as findValue does, but yields the iterator that erase needs.
        auto found = std::find_if(from.key->values.begin(), from.key->values.end(),
                                  [&](const Value &value) { return folded(value.name) == wanted; });
        if (found == from.key->values.end())
            return ERROR_FILE_NOT_FOUND;
        from.key->values.erase(found);
        return ERROR_SUCCESS;
    });
}

// RegQueryValue reads the default value of a subkey. A key without one reads
// as the empty string, as on Windows.
template <typename Char>
LSTATUS queryDefaultValue(const char *function, HKEY handle, const Char *subKey, Char *data, PLONG dataSize)
{
    LSTATUS status;
    if (injectedFailure(function, &status))
        return status;
    std::string path = textOf(subKey);
    // `key` stays equal to `handle` while nothing has been opened. The comparison at the end
    // relies on this to close only a handle made here.
    HKEY key = handle;
    if (!path.empty()) {
        if ((status = openKey(handle, path, KEY_QUERY_VALUE, &key)) != ERROR_SUCCESS)
            return status;
    }
    // queryValue counts in DWORD while this call's size is a LONG, hence the local copy that is
    // written back below.
    DWORD size = dataSize != nullptr ? static_cast<DWORD>(*dataSize) : 0;
    status =
        queryValue(key, "", sizeof(Char) == 1, nullptr, reinterpret_cast<LPBYTE>(data), dataSize ? &size : nullptr);
    // Can only mean a missing default value: a missing subkey has already returned above.
    if (status == ERROR_FILE_NOT_FOUND) {
        // An empty string still occupies its terminator, so the reported size is 1 for narrow text
        // and sizeof(WCHAR) for wide. It is reported even when the buffer is too small for it.
        size = sizeof(Char);
        status = ERROR_SUCCESS;
        if (data != nullptr && dataSize != nullptr) {
            if (*dataSize < static_cast<LONG>(sizeof(Char)))
                status = ERROR_MORE_DATA;
            else
                data[0] = Char(0);
        }
    }
    // Also done on failure, so that ERROR_MORE_DATA comes with the size needed.
    if (dataSize != nullptr)
        *dataSize = static_cast<LONG>(size);
    if (key != handle)
        closeKey(key);
    return status;
}

// The A and W entry points below share one body each, a template over the
// caller's character type; `function` names the entry point for injected
// failures.

template <typename Char>
bool isEmptyText(const Char *text)
{
    return text == nullptr || text[0] == Char(0);
}

// The first steps of the calls that give back a handle: the handle is nulled
// before anything can fail.
LSTATUS beginHandleCall(const char *function, PHKEY result)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Starts as success because the caller looks at the status alone and not at what
    // injectedFailure returns.
    LSTATUS status = ERROR_SUCCESS;
    injectedFailure(function, &status);
    return status;
}

// Unlike RegOpenKey, an empty subkey here goes through openKey and yields a new handle to the same
// key, with its own access and to be closed separately.
template <typename Char>
LSTATUS regOpenKeyEx(const char *function, HKEY hKey, const Char *subKey, REGSAM desired, PHKEY result)
{
    if (LSTATUS status = beginHandleCall(function, result); status != ERROR_SUCCESS)
        return status;
    return openKey(hKey, textOf(subKey), desired, result);
}

// RegOpenKey and RegCreateKey give back the handle they were passed when the
// subkey is null or empty.
template <typename Char>
LSTATUS regOpenOrCreateKey(const char *function, bool create, HKEY hKey, const Char *subKey, PHKEY result)
{
    if (LSTATUS status = beginHandleCall(function, result); status != ERROR_SUCCESS)
        return status;
    // No new table entry is made and hKey is not checked. Closing the result closes the caller's
    // own handle, unless that is a predefined one.
    if (isEmptyText(subKey)) {
        *result = hKey;
        return ERROR_SUCCESS;
    }
    std::string path = textOf(subKey);
    // These calls have no access parameter; MAXIMUM_ALLOWED makes grantedAccess give full access.
    return create ? createKey(hKey, path, MAXIMUM_ALLOWED, result, nullptr)
                  : openKey(hKey, path, MAXIMUM_ALLOWED, result);
}

template <typename Char>
LSTATUS regCreateKeyEx(const char *function, HKEY hKey, const Char *subKey, REGSAM desired, PHKEY result,
                       LPDWORD disposition)
{
    // Refused before beginHandleCall runs, so `*result` keeps its old content in this case. An
    // empty name is accepted and opens hKey itself again.
    if (subKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (LSTATUS status = beginHandleCall(function, result); status != ERROR_SUCCESS)
        return status;
    return createKey(hKey, textOf(subKey), desired, result, disposition);
}

template <typename Char>
LSTATUS regQueryValueEx(const char *function, HKEY hKey, const Char *valueName, LPDWORD reserved, LPDWORD type,
                        LPBYTE data, LPDWORD dataSize)
{
    // Checked before the injected failure, so a wrong call reports its own error.
    if (reserved != nullptr)
        return ERROR_INVALID_PARAMETER;
    LSTATUS status;
    if (injectedFailure(function, &status))
        return status;
    return queryValue(hKey, textOf(valueName), sizeof(Char) == 1, type, data, dataSize);
}

template <typename Char>
LSTATUS regSetValueEx(const char *function, HKEY hKey, const Char *valueName, DWORD type, const BYTE *data,
                      DWORD size)
{
    // Null data with size 0 is allowed and stores an empty value.
    if (data == nullptr && size != 0)
        return ERROR_NOACCESS;
    LSTATUS status;
    if (injectedFailure(function, &status))
        return status;
    return setValue(hKey, textOf(valueName), type, storedBytesFrom<Char>(type, data, size));
}

// RegSetValue sets the default value of a subkey, creating the subkey if
// needed. Only REG_SZ is allowed; the size argument is ignored and the text's
// own length (with its terminator) is stored, as on Windows.
template <typename Char>
LSTATUS regSetValue(const char *function, HKEY hKey, const Char *subKey, DWORD type, const Char *data)
{
    if (type != REG_SZ || data == nullptr)
        return ERROR_INVALID_PARAMETER;
    LSTATUS status;
    if (injectedFailure(function, &status))
        return status;
    HKEY key = hKey;
    if (!isEmptyText(subKey)) {
        // KEY_SET_VALUE is the one right setValue needs. `key` differs from hKey only after this
        // call, which is what the close at the end tests.
        if ((status = createKey(hKey, textOf(subKey), KEY_SET_VALUE, &key, nullptr)) != ERROR_SUCCESS)
            return status;
    }
    // The extra 1 takes in the terminator, so "abc" is stored as 4 characters.
    std::basic_string<Char> text(data, std::char_traits<Char>::length(data) + 1);
    if constexpr (sizeof(Char) == 1)
        status = setValue(key, "", REG_SZ, bytesOf(widen(text)));
    else
        status = setValue(key, "", REG_SZ, bytesOf(text));
    if (key != hKey)
        closeKey(key);
    return status;
}

// A key with subkeys is refused with ERROR_ACCESS_DENIED, as on Windows.
template <typename Char>
LSTATUS regDeleteKey(const char *function, HKEY hKey, const Char *subKey)
{
    // Only null is refused. An empty name reaches deleteKey as an empty path, which means the key
    // hKey itself names.
    if (subKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    LSTATUS status;
    if (injectedFailure(function, &status))
        return status;
    return deleteKey(hKey, textOf(subKey));
}

// A null or empty name removes the default value.
template <typename Char>
LSTATUS regDeleteValue(const char *function, HKEY hKey, const Char *valueName)
{
    LSTATUS status;
    if (injectedFailure(function, &status))
        return status;
    return deleteValue(hKey, textOf(valueName));
}

} // namespace

namespace platform::native {

// The default value is the one with the empty name.
bool readDefaultString(HKEY root, const std::string &path, std::string *value)
{
    return readString(root, path, "", value);
}

// Reads in two steps, first type and size, then the data as narrow text. If the key or value is
// missing, or the value is not a string, it returns false and leaves `*value` alone.
bool readString(HKEY root, const std::string &path, const char *name, std::string *value)
{
    HKEY key = nullptr;
    if (openKey(root, path, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE;
    DWORD size = 0;
    bool found = queryValue(key, name, true, &type, nullptr, &size) == ERROR_SUCCESS && isStringType(type);
    if (found) {
        std::vector<BYTE> bytes(size);
        found = queryValue(key, name, true, &type, bytes.data(), &size) == ERROR_SUCCESS;
        value->assign(reinterpret_cast<const char *>(bytes.data()), size);
        // Cuts at the first NUL, so the stored terminator does not count: "abc" read as 4 bytes
        // ends up with length 3. Of a REG_MULTI_SZ only the first string remains.
        value->resize(std::strlen(value->c_str()));
    }
    closeKey(key);
    return found;
}

} // namespace platform::native

namespace platform::testing {

// Empties both trees for a test. Handles left open from before are not reused; they report
// ERROR_KEY_DELETED.
void clearRegistry()
{
    Registry &registry = Registry::instance();
    std::lock_guard<std::mutex> hold(registry.mutex);
    registry.clear();
}

} // namespace platform::testing

extern "C" {

// The unnamed options argument is ignored. The type of lpSubKey picks the template's character
// type.
LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return regOpenKeyEx("RegOpenKeyExA", hKey, lpSubKey, samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return regOpenKeyEx("RegOpenKeyExW", hKey, lpSubKey, samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    return regOpenOrCreateKey("RegOpenKeyA", false, hKey, lpSubKey, phkResult);
}

LSTATUS WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult)
{
    return regOpenOrCreateKey("RegOpenKeyW", false, hKey, lpSubKey, phkResult);
}

LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    return regOpenOrCreateKey("RegCreateKeyA", true, hKey, lpSubKey, phkResult);
}

LSTATUS WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult)
{
    return regOpenOrCreateKey("RegCreateKeyW", true, hKey, lpSubKey, phkResult);
}

// Class, options and security attributes are accepted and ignored, so a key asked to be volatile
// is like any other.
LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return regCreateKeyEx("RegCreateKeyExA", hKey, lpSubKey, samDesired, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return regCreateKeyEx("RegCreateKeyExW", hKey, lpSubKey, samDesired, phkResult, lpdwDisposition);
}

// An injected failure returns before the handle is erased, so the handle stays open.
LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    LSTATUS status;
    if (injectedFailure("RegCloseKey", &status))
        return status;
    return closeKey(hKey);
}

// cchName is a by-value parameter, so the length enumKey writes back goes to this local copy and
// the caller sees only the terminated name.
LSTATUS WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName)
{
    return enumKey<char>("RegEnumKeyA", hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr);
}

LSTATUS WINAPI RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName)
{
    // The character type is spelled out because it cannot be deduced from the nullptr passed as
    // class name.
    return enumKey<wchar_t>("RegEnumKeyW", hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr);
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                             LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return enumKey("RegEnumKeyExA", hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                             LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return enumKey("RegEnumKeyExW", hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                                LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    LSTATUS status;
    if (injectedFailure("RegQueryInfoKeyW", &status))
        return status;
    // Asks for KEY_QUERY_VALUE although subkeys are counted too; KEY_ENUMERATE_SUB_KEYS is not
    // needed.
    return withKey(hKey, KEY_QUERY_VALUE, [&](Registry &, const OpenKey &from) -> LSTATUS {
        if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0)
            lpClass[0] = 0;
        // The maximum lengths are not measured and read as 0 whatever the key holds. Only the
        // counts of subkeys and values come from the key.
        for (LPDWORD unused : {lpcchClass, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcbMaxValueNameLen, lpcbMaxValueLen,
                               lpcbSecurityDescriptor})
            if (unused != nullptr)
                *unused = 0;
        if (lpcSubKeys != nullptr)
            *lpcSubKeys = static_cast<DWORD>(from.key->subkeys.size());
        if (lpcValues != nullptr)
            *lpcValues = static_cast<DWORD>(from.key->values.size());
        if (lpftLastWriteTime != nullptr)
            *lpftLastWriteTime = {};
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData)
{
    return regQueryValueEx("RegQueryValueExA", hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData)
{
    return regQueryValueEx("RegQueryValueExW", hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData)
{
    return queryDefaultValue("RegQueryValueA", hKey, lpSubKey, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryValueW(HKEY hKey, LPCWSTR lpSubKey, LPWSTR lpData, PLONG lpcbData)
{
    return queryDefaultValue("RegQueryValueW", hKey, lpSubKey, lpData, lpcbData);
}

// Narrow string data is widened before storing, so RegQueryValueExW can read what was written
// here.
LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData, DWORD cbData)
{
    return regSetValueEx("RegSetValueExA", hKey, lpValueName, dwType, lpData, cbData);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData, DWORD cbData)
{
    return regSetValueEx("RegSetValueExW", hKey, lpValueName, dwType, lpData, cbData);
}

LSTATUS WINAPI RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData, DWORD)
{
    return regSetValue("RegSetValueA", hKey, lpSubKey, dwType, lpData);
}

LSTATUS WINAPI RegSetValueW(HKEY hKey, LPCWSTR lpSubKey, DWORD dwType, LPCWSTR lpData, DWORD)
{
    return regSetValue("RegSetValueW", hKey, lpSubKey, dwType, lpData);
}

// There is no access argument and so no way to name a view: the path is taken literally, and a key
// in the 32-bit view has to be reached through Wow6432Node or a handle opened there.
LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    return regDeleteKey("RegDeleteKeyA", hKey, lpSubKey);
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    return regDeleteKey("RegDeleteKeyW", hKey, lpSubKey);
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    return regDeleteValue("RegDeleteValueA", hKey, lpValueName);
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return regDeleteValue("RegDeleteValueW", hKey, lpValueName);
}

} // extern "C"
