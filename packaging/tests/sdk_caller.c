/*
 * A point-of-sale developer's program built against the SDK: tavik.h and one
 * of its import libraries, nothing else.  It calls exports by their plain
 * names through the header's declarations, and the nine decorated ones by
 * the names a Microsoft C++ compiler gives them, bound at load time through
 * the import library like the plain ones.  None of the calls touches a
 * printer.  Prints "ALL OK" when every result is as tavik.h promises.
 */
#include <stdio.h>
#include <string.h>
#include <tavik.h>

#include "../../portlib/tests/wine/wine_checks.h"

/* The import-address slot of a decorated export, as a caller's code reads it. */
#define DECORATED(type, slot, name) extern type slot __asm__("\"__imp_" name "\"")

typedef int(TAVIK_CALL *InitialFn)(char *, unsigned char);
typedef unsigned char(TAVIK_CALL *PacketFn)(char *);
typedef int(TAVIK_CALL *CompareFn)(char *, char *, unsigned short);
typedef unsigned char(TAVIK_CALL *GetFlagFn)(void);
typedef unsigned char(TAVIK_CALL *SetFlagFn)(unsigned char);
typedef int(TAVIK_CALL *OpenComFn)(int, int, int);

#ifdef _WIN64
DECORATED(InitialFn, initialSlot, "?printer_verified_initial@@YAHPEADE@Z");
DECORATED(PacketFn, setPasswordSlot, "?Creat_set_password_data_packet@@YAEPEAD@Z");
DECORATED(CompareFn, compareSlot, "?CompareData@@YAHPEAD0G@Z");
DECORATED(GetFlagFn, getVerifiedSlot, "?Get_printer_verified@@YAEXZ");
DECORATED(SetFlagFn, setVerifiedSlot, "?Set_printer_verified@@YAEE@Z");
DECORATED(OpenComFn, openComSlot, "?OpenCOM@@YAHHHH@Z");
#else
DECORATED(InitialFn, initialSlot, "?printer_verified_initial@@YGHPADE@Z");
DECORATED(PacketFn, setPasswordSlot, "?Creat_set_password_data_packet@@YGEPAD@Z");
DECORATED(CompareFn, compareSlot, "?CompareData@@YGHPAD0G@Z");
DECORATED(GetFlagFn, getVerifiedSlot, "?Get_printer_verified@@YGEXZ");
DECORATED(SetFlagFn, setVerifiedSlot, "?Set_printer_verified@@YGEE@Z");
DECORATED(OpenComFn, openComSlot, "?OpenCOM@@YGHHHH@Z");
#endif

int main(void) {
    /* Plain names. */
    EXPECT_EQ(SendCmd_LineFeed(9, 1, 1), -3, "SendCmd_LineFeed refuses port type 9");
    EXPECT_EQ(SendStringA(0, 1, "x"), -3, "SendStringA refuses port type 0");
    EXPECT_EQ(WriteCom(7, "x", 1), 0, "WriteCom on a port never opened");
    EXPECT_EQ(CloseUsb(7), 0, "CloseUsb on a port never opened");
    EXPECT_EQ(usbportwrite("0", "1", 1, "x"), -1, "usbportwrite refuses vendor 0");

    /* Decorated names. */
    char password[] = "abc";
    EXPECT_EQ(initialSlot(password, 0), 1, "printer_verified_initial keeps the password");
    char packet[41];
    memset(packet, 0x55, sizeof packet);
    EXPECT_EQ(setPasswordSlot(packet), 16, "Creat_set_password_data_packet: 13 + 3 bytes");
    static const char prefix[] = {0x1F, 0x1B, 0x1B, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x01};
    EXPECT_TRUE(memcmp(packet, prefix, sizeof prefix) == 0, "the packet starts with its prefix and type 1",
                (unsigned char)packet[0]);
    char same[] = "abc", other[] = "abd";
    EXPECT_EQ(compareSlot(password, same, 3), 1, "CompareData: equal bytes");
    EXPECT_EQ(compareSlot(password, other, 3), -1, "CompareData: different bytes");
    EXPECT_EQ(setVerifiedSlot(0), 1, "Set_printer_verified");
    EXPECT_EQ(getVerifiedSlot(), 1, "Get_printer_verified after Set_printer_verified");
    EXPECT_EQ(openComSlot(99, 9600, 0), -1, "OpenCOM of a port that does not exist");
    return finishChecks();
}
