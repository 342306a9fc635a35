/*
 * The exports of Tavik.dll as the Windows test programs call them: one
 * pointer type per export, named after the export, and the lookup that finds
 * an export by its name and checks its ordinal.
 */
#ifndef TAVIK_WINE_EXPORTS_H
#define TAVIK_WINE_EXPORTS_H

#include <windows.h>

#include "wine_checks.h"

typedef int(__stdcall *OpenUsbFn)(void);
typedef int(__stdcall *WriteUsbFn)(int, const char *, unsigned int);
typedef int(__stdcall *ReadUsbFn)(int, char *, unsigned int);
typedef int(__stdcall *CloseUsbFn)(int);
typedef int(__stdcall *OpenLptWFn)(const wchar_t *);
typedef int(__stdcall *OpenLptAFn)(const char *);
typedef int(__stdcall *WriteLptFn)(int, const char *, unsigned int);
typedef int(__stdcall *CloseLptFn)(int);
typedef int(__stdcall *OpenComWFn)(const wchar_t *, unsigned int, unsigned char, unsigned char,
                                   unsigned char, unsigned char);
typedef int(__stdcall *OpenComAFn)(const char *, unsigned int);
typedef int(__stdcall *ReadComFn)(unsigned short, char *, unsigned short);
typedef int(__stdcall *WriteComFn)(unsigned short, const char *, unsigned int);
typedef int(__stdcall *CloseComFn)(unsigned short);
typedef int(__stdcall *InitNetSevFn)(void);
typedef int(__stdcall *ConnectNetPortFn)(unsigned int, int, int);
typedef int(__stdcall *WriteToNetPortFn)(int, const char *, int);
typedef int(__stdcall *ReadFromNetPortFn)(int, char *, int);
typedef int(__stdcall *CloseNetPorFn)(int);
typedef int(__stdcall *CloseNetServFn)(void);
typedef int(__stdcall *usbportwriteFn)(const char *, const char *, unsigned int, const char *);
typedef int(__stdcall *comportwriteFn)(const wchar_t *, unsigned int, unsigned char, unsigned char,
                                       unsigned char, unsigned char, unsigned int, const char *);
typedef int(__stdcall *NetportwriteFn)(unsigned int, int, int, unsigned int, const char *);
typedef int(__stdcall *LptportwriteFn)(const wchar_t *, unsigned int, const char *);
typedef int(__stdcall *ConnectNetPortExFn)(int, int, int, int, int, int);
typedef int(__stdcall *OpenUsbExFn)(int, int);
typedef int(__stdcall *ReadLptFn)(int, char *, unsigned int);
typedef int(__stdcall *SendHexByStringWFn)(int, int, const wchar_t *);
typedef int(__stdcall *SendHexByStringAFn)(int, int, const char *);
typedef int(__stdcall *SendStringWFn)(int, int, const wchar_t *, unsigned int);
typedef int(__stdcall *SendStringAFn)(int, int, const char *);
typedef int(__stdcall *SendCmd_CutPaperFn)(int, int, int);
typedef int(__stdcall *SendCmd_LineFeedFn)(int, int, int);
/* Exported under their C++ names. */
typedef int(__stdcall *OpenCOMFn)(int, int, int);
typedef int(__stdcall *OpenUsbTOFn)(int);

/* The names of the nine exports that carry a Microsoft compiler's decorated
 * name; the decoration differs between x86_64 and i686 (__stdcall, 32-bit
 * pointers). */
#ifdef _WIN64
#define TAVIK_DECORATED(x86_64, i686) x86_64
#else
#define TAVIK_DECORATED(x86_64, i686) i686
#endif
#define NAME_CompareData \
    TAVIK_DECORATED("?CompareData@@YAHPEAD0G@Z", "?CompareData@@YGHPAD0G@Z")
#define NAME_Creat_host_verified_confirmation_data_packet \
    TAVIK_DECORATED("?Creat_host_verified_confirmation_data_packet@@YAEPEAD@Z", "?Creat_host_verified_confirmation_data_packet@@YGEPAD@Z")
#define NAME_Creat_set_password_data_packet \
    TAVIK_DECORATED("?Creat_set_password_data_packet@@YAEPEAD@Z", "?Creat_set_password_data_packet@@YGEPAD@Z")
#define NAME_Creat_validation_data_packet \
    TAVIK_DECORATED("?Creat_validation_data_packet@@YAEPEAD0@Z", "?Creat_validation_data_packet@@YGEPAD0@Z")
#define NAME_Get_printer_verified \
    TAVIK_DECORATED("?Get_printer_verified@@YAEXZ", "?Get_printer_verified@@YGEXZ")
#define NAME_OpenCOM \
    TAVIK_DECORATED("?OpenCOM@@YAHHHH@Z", "?OpenCOM@@YGHHHH@Z")
#define NAME_OpenUsbTO \
    TAVIK_DECORATED("?OpenUsbTO@@YAHH@Z", "?OpenUsbTO@@YGHH@Z")
#define NAME_Set_printer_verified \
    TAVIK_DECORATED("?Set_printer_verified@@YAEE@Z", "?Set_printer_verified@@YGEE@Z")
#define NAME_printer_verified_initial \
    TAVIK_DECORATED("?printer_verified_initial@@YAHPEADE@Z", "?printer_verified_initial@@YGHPADE@Z")

/* The export `name` of `dll` as a pointer of its type, found by name and
 * checked to be the one of that ordinal too. */
#define TAVIK_EXPORT(dll, name, ordinal) ((name##Fn)resolve(dll, #name, ordinal))

#endif
