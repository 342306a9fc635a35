// A C++ program that declares the nine exports with decorated names itself,
// without tavik.h, with the parameter and result types of their prototypes:
// Microsoft's compiler gives these declarations the decorated names, and
// Tavik.lib binds them by those names, as before tavik.h bound them.  g++
// decorates C++ names in a way of its own, so with mingw-w64 the program
// reads the import slots of the decorated names from libTavik.dll.a (the
// build gives gcc -mcmodel=small, as outside data reached by such a name
// cannot go through gcc's usual stubs).
#ifdef _WIN64
#  define DECORATED(i686, x86_64) x86_64
#else
#  define DECORATED(i686, x86_64) i686
#endif
#ifdef _MSC_VER
#  define DECLARE(result, name, parameters, i686, x86_64) \
    __declspec(dllimport) result __stdcall name parameters;
#else
#  define DECLARE(result, name, parameters, i686, x86_64)       \
    typedef result(__stdcall *name##Fn) parameters;              \
    extern "C" name##Fn name##Slot __asm__("\"__imp_" DECORATED(i686, x86_64) "\"");
#  define CompareData (*CompareDataSlot)
#  define Creat_host_verified_confirmation_data_packet (*Creat_host_verified_confirmation_data_packetSlot)
#  define Creat_set_password_data_packet (*Creat_set_password_data_packetSlot)
#  define Creat_validation_data_packet (*Creat_validation_data_packetSlot)
#  define Get_printer_verified (*Get_printer_verifiedSlot)
#  define OpenCOM (*OpenCOMSlot)
#  define OpenUsbTO (*OpenUsbTOSlot)
#  define Set_printer_verified (*Set_printer_verifiedSlot)
#  define printer_verified_initial (*printer_verified_initialSlot)
#endif

DECLARE(int, CompareData, (char *, char *, unsigned short),
        "?CompareData@@YGHPAD0G@Z", "?CompareData@@YAHPEAD0G@Z")
DECLARE(unsigned char, Creat_host_verified_confirmation_data_packet, (char *),
        "?Creat_host_verified_confirmation_data_packet@@YGEPAD@Z",
        "?Creat_host_verified_confirmation_data_packet@@YAEPEAD@Z")
DECLARE(unsigned char, Creat_set_password_data_packet, (char *),
        "?Creat_set_password_data_packet@@YGEPAD@Z", "?Creat_set_password_data_packet@@YAEPEAD@Z")
DECLARE(unsigned char, Creat_validation_data_packet, (char *, char *),
        "?Creat_validation_data_packet@@YGEPAD0@Z", "?Creat_validation_data_packet@@YAEPEAD0@Z")
DECLARE(unsigned char, Get_printer_verified, (), "?Get_printer_verified@@YGEXZ", "?Get_printer_verified@@YAEXZ")
DECLARE(int, OpenCOM, (int, int, int), "?OpenCOM@@YGHHHH@Z", "?OpenCOM@@YAHHHH@Z")
DECLARE(int, OpenUsbTO, (int), "?OpenUsbTO@@YGHH@Z", "?OpenUsbTO@@YAHH@Z")
DECLARE(unsigned char, Set_printer_verified, (unsigned char),
        "?Set_printer_verified@@YGEE@Z", "?Set_printer_verified@@YAEE@Z")
DECLARE(int, printer_verified_initial, (char *, unsigned char),
        "?printer_verified_initial@@YGHPADE@Z", "?printer_verified_initial@@YAHPEADE@Z")

#include "sdk_checks.h"

#define EXPORT_IS(name, ordinal) expectExport(reinterpret_cast<AnyFn>(&name), ordinal, #name)

static int sdk_checks() {
    char password[] = "abc", same[] = "abc", other[] = "abd";
    char packet[41], challenge[16];
    expectEq(printer_verified_initial(password, 0), 1, "printer_verified_initial");
    expectEq(Creat_set_password_data_packet(packet), 13 + 3, "Creat_set_password_data_packet");
    const unsigned char length = Creat_validation_data_packet(packet, challenge);
    expectEq(length >= 11 + 8 && length <= 11 + 16, true, "Creat_validation_data_packet");
    expectEq(Creat_host_verified_confirmation_data_packet(packet), 14,
             "Creat_host_verified_confirmation_data_packet");
    expectEq(CompareData(password, same, 3), 1, "CompareData: equal bytes");
    expectEq(CompareData(password, other, 3), -1, "CompareData: different bytes");
    expectEq(Get_printer_verified(), 0, "Get_printer_verified before Set_printer_verified");
    expectEq(Set_printer_verified(0), 1, "Set_printer_verified");
    expectEq(Get_printer_verified(), 1, "Get_printer_verified after Set_printer_verified");
    expectEq(OpenCOM(99, 9600, 0), -1, "OpenCOM of COM99, which does not exist");
    expectEq(OpenUsbTO(100), -1, "OpenUsbTO finds no printer");

    EXPORT_IS(CompareData, 33);
    EXPORT_IS(Creat_host_verified_confirmation_data_packet, 34);
    EXPORT_IS(Creat_set_password_data_packet, 35);
    EXPORT_IS(Creat_validation_data_packet, 36);
    EXPORT_IS(Get_printer_verified, 37);
    EXPORT_IS(OpenCOM, 38);
    EXPORT_IS(OpenUsbTO, 39);
    EXPORT_IS(Set_printer_verified, 40);
    EXPORT_IS(printer_verified_initial, 41);
    return sdkFinish();
}
