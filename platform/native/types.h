// Basic Win32 types and calling-convention macros for the native build.
// Sizes follow 64-bit Windows (LLP64): LONG and DWORD are 32 bits, pointers 64.
// Natively WCHAR is the host's wchar_t (4 bytes on Linux), so code must count
// wide buffers in sizeof(WCHAR) rather than in twos.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/native/export.h"

// Maps the Win32 names for integers, pointers, strings and handles, and the macros that declare
// COM interfaces, onto plain C++ for a non-Windows host. Integers whose width matters to the
// interface use fixed-width types, while pointer-sized ones follow the host. The interface macros
// turn a COM declaration into an ordinary struct with virtual methods.
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
// Not long, which has 64 bits on 64-bit Linux and would change struct layouts and 32-bit wrapping.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
typedef short SHORT;
typedef unsigned short USHORT;
typedef unsigned char UCHAR;
typedef int INT;
typedef unsigned int UINT;
typedef int BOOL;
// One byte, unlike the int-sized BOOL, so the two are not interchangeable in structs or through
// pointers.
typedef BYTE BOOLEAN;
typedef float FLOAT;
typedef char CHAR;
typedef wchar_t WCHAR;
typedef char TCHAR;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef int64_t LONG64;
typedef uint64_t ULONG64;

// Wide enough to carry a pointer and back; LONG and DWORD would lose its upper half.
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;

typedef void *PVOID;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef BYTE *PBYTE;
typedef BYTE *LPBYTE;
typedef const BYTE *LPCBYTE;
typedef WORD *PWORD;
typedef WORD *LPWORD;
typedef DWORD *PDWORD;
typedef DWORD *LPDWORD;
typedef LONG *PLONG;
typedef LONG *LPLONG;
typedef ULONG *PULONG;
typedef BOOL *PBOOL;
typedef BOOL *LPBOOL;
typedef INT *PINT;
typedef INT *LPINT;
typedef UINT *PUINT;

typedef CHAR *PSTR;
typedef CHAR *LPSTR;
typedef const CHAR *PCSTR;
typedef const CHAR *LPCSTR;
typedef const CHAR *LPCCH;
typedef CHAR *LPCH;
typedef WCHAR *PWSTR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *PCWSTR;
typedef const WCHAR *LPCWSTR;
typedef const WCHAR *LPCWCH;
typedef WCHAR *LPWCH;
typedef TCHAR *LPTSTR;
typedef const TCHAR *LPCTSTR;
typedef WCHAR OLECHAR;
typedef OLECHAR *LPOLESTR;
typedef const OLECHAR *LPCOLESTR;
typedef OLECHAR *BSTR;

typedef void *HANDLE;
typedef HANDLE *PHANDLE;
typedef HANDLE *LPHANDLE;
// Left incomplete and distinct, so the compiler rejects an HWND passed as an HKEY. HANDLE is void
// * and has no such check.
struct HINSTANCE__;
typedef HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
struct HWND__;
typedef HWND__ *HWND;
struct HKEY__;
typedef HKEY__ *HKEY;
typedef HKEY *PHKEY;
typedef int HFILE;
typedef INT_PTR (*FARPROC)();

typedef LONGLONG REFERENCE_TIME;
typedef LONG HRESULT;
typedef LONG SCODE;
typedef LONG LSTATUS;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// The halves overlay QuadPart in little-endian order: 0x100000002 reads as LowPart 2 and HighPart
// 1.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef VOID
#define VOID void
#endif

#define MAX_PATH 260
// Going through LONG_PTR sets all 64 bits. The result is not null, so a null test does not catch
// it.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define HFILE_ERROR ((HFILE)-1)
#define INFINITE 0xFFFFFFFFu

#define TEXT(quote) quote
#define __TEXT(quote) quote

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
// Takes bits 16 to 31 even of a 64-bit argument: HIWORD(0x12345678) is 0x1234.
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
// The low half comes first: MAKELONG(0x5678, 0x1234) is 0x12345678. The inner casts cut each part
// to 16 bits, and DWORD keeps the shift out of a signed int's sign bit.
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))

// x86-64 has one calling convention, so these are empty natively.
#define WINAPI
#define APIENTRY
#define CALLBACK
#define STDMETHODCALLTYPE
#define STDMETHODVCALLTYPE
#define STDAPICALLTYPE
#define __stdcall
#define __cdecl

#define EXTERN_C extern "C"
#define STDAPI EXTERN_C HRESULT STDAPICALLTYPE
#define STDAPI_(type) EXTERN_C type STDAPICALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
// The order of these declarations in an interface fixes the order of its virtual table slots, so
// methods must not be rearranged.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0
#define THIS_
#define THIS void
#define DECLARE_INTERFACE(iface) struct iface
#define DECLARE_INTERFACE_(iface, baseiface) struct iface : public baseiface
#define DECLSPEC_NOVTABLE
// Expands to nothing, so the identifier written in it is dropped.
#define DECLSPEC_UUID(x)

#ifndef UNREFERENCED_PARAMETER
#define UNREFERENCED_PARAMETER(P) ((void)(P))
#endif
