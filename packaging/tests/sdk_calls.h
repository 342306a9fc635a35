/*
 * Every one of the 41 exports called by the name tavik.h gives it, as a C or
 * a C++ program built against the SDK calls them: each result is the one
 * tavik.h promises, and each function reached is the DLL's export of its
 * ordinal.  None of the calls touches a printer: ports that do not exist,
 * port numbers never opened, port types that are refused, a TCP port on
 * loopback where nothing listens, and the verification packets, which only
 * fill the caller's buffers.  Include it after tavik.h and sdk_checks.h.
 */
#ifndef SDK_CALLS_H
#define SDK_CALLS_H

#define EXPORT_IS(name, ordinal) expectExport((AnyFn)&name, ordinal, #name)

/* A device that no Windows machine has: its path, and the serial port name
 * that OpenComW and comportwrite make that path of. */
#define NO_DEVICE "\\\\.\\TavikNoSuchPort"
#define NO_DEVICE_W L"\\\\.\\TavikNoSuchPort"
#define NO_COM_W L"TavikNoSuchPort"
#define LOOPBACK 0x7F000001u
/* Nothing listens on TCP port 1 of loopback. */
#define CLOSED_TCP_PORT 1

static int isPacketPrefix(const char *packet, char type) {
    static const char prefix[] = {0x1F, 0x1B, 0x1B, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
    unsigned i;
    for (i = 0; i < sizeof prefix; ++i)
        if (packet[i] != prefix[i]) return 0;
    return packet[sizeof prefix] == type;
}

static void callEveryExport(void) {
    char buffer[64];
    char challenge[16];
    char password[] = "s3cret";
    char same[] = "s3cret";
    char other[] = "s3creT";
    unsigned char length;

    /* USB: no USB printer under test. */
    expectEq(OpenUsb(), TAVIK_USB_NO_PRINTER, "OpenUsb finds no printer");
    expectEq(OpenUsbTO(100), TAVIK_USB_NO_PRINTER, "OpenUsbTO finds no printer");
    expectEq(OpenUsbEx(0x10000, 1), TAVIK_USB_ID_OUT_OF_RANGE, "OpenUsbEx refuses vendor id 0x10000");
    expectEq(ReadUsb(7, buffer, 1), TAVIK_USB_NOTHING_READ, "ReadUsb on a port never opened");
    expectEq(WriteUsb(7, "x", 1), TAVIK_USB_UNKNOWN_PORT, "WriteUsb on a port never opened");
    expectEq(CloseUsb(7), TAVIK_USB_NOT_CLOSED, "CloseUsb on a port never opened");
    expectEq(usbportwrite("0", "1", 1, "x"), TAVIK_USB_BAD_VENDOR_TEXT, "usbportwrite refuses vendor 0");

    /* Parallel. */
    expectEq(OpenLptA(NO_DEVICE), TAVIK_LPT_OPEN_FAILED, "OpenLptA of a port that does not exist");
    expectEq(OpenLptW(NO_DEVICE_W), TAVIK_LPT_OPEN_FAILED, "OpenLptW of a port that does not exist");
    expectEq(ReadLpt(7, buffer, 1), TAVIK_LPT_NOTHING_MOVED, "ReadLpt on a port never opened");
    expectEq(WriteLpt(7, "x", 1), TAVIK_LPT_NOTHING_MOVED, "WriteLpt on a port never opened");
    expectEq(CloseLpt(7), TAVIK_LPT_NOT_CLOSED, "CloseLpt on a port never opened");
    expectEq(Lptportwrite(NO_DEVICE_W, 1, "x"), TAVIK_LPT_PORT_NOT_OPENED, "Lptportwrite to a port that does not exist");

    /* Serial. */
    expectEq(OpenCOM(99, 9600, 0), TAVIK_COM_OPEN_FAILED, "OpenCOM of COM99, which does not exist");
    expectEq(OpenComA(NO_DEVICE, 9600), TAVIK_COM_OPEN_FAILED, "OpenComA of a port that does not exist");
    expectEq(OpenComW(NO_COM_W, 9600, 0, 8, 1, 0), TAVIK_COM_OPEN_FAILED, "OpenComW of a port that does not exist");
    expectEq(ReadCom(7, buffer, 1), TAVIK_COM_NOTHING_MOVED, "ReadCom on a port never opened");
    expectEq(WriteCom(7, "x", 1), TAVIK_COM_NOTHING_MOVED, "WriteCom on a port never opened");
    expectEq(CloseCom(7), TAVIK_COM_NOT_CLOSED, "CloseCom on a port never opened");
    expectEq(comportwrite(NO_COM_W, 9600, 0, 8, 1, 0, 1, "x"), TAVIK_COM_OPEN_FAILED,
             "comportwrite to a port that does not exist");

    /* Network. */
    expectEq(InitNetSev(), TAVIK_NET_SOCKETS_READY, "InitNetSev");
    expectEq(ConnectNetPort(LOOPBACK, CLOSED_TCP_PORT, 200), TAVIK_NET_NOT_CONNECTED,
             "ConnectNetPort to a closed TCP port");
    expectEq(ConnectNetPortEx(127, 0, 0, 1, CLOSED_TCP_PORT, 200), TAVIK_NET_NOT_CONNECTED,
             "ConnectNetPortEx to a closed TCP port");
    expectEq(WriteToNetPort(7, "x", 1), TAVIK_NET_UNKNOWN_PORT, "WriteToNetPort on a port never opened");
    expectEq(ReadFromNetPort(7, buffer, 1), TAVIK_NET_UNKNOWN_PORT, "ReadFromNetPort on a port never opened");
    expectEq(CloseNetPor(7), TAVIK_NET_UNKNOWN_PORT, "CloseNetPor on a port never opened");
    expectEq(CloseNetServ(), TAVIK_NET_SOCKETS_RELEASED, "CloseNetServ");
    expectEq(Netportwrite(LOOPBACK, CLOSED_TCP_PORT, 200, 1, "x"), TAVIK_NET_NO_CONNECTION,
             "Netportwrite to a closed TCP port");

    /* Command helpers: the checks before any byte is sent. */
    expectEq(SendHexByStringA(PORT_USB, 1, "1B zz"), TAVIK_HELPER_NO_BYTES, "SendHexByStringA refuses non-hex text");
    expectEq(SendHexByStringW(9, 1, L"1B 40"), TAVIK_HELPER_UNKNOWN_PORT_TYPE, "SendHexByStringW refuses port type 9");
    expectEq(SendStringA(0, 1, "x"), TAVIK_HELPER_UNKNOWN_PORT_TYPE, "SendStringA refuses port type 0");
    expectEq(SendStringW(PORT_COM, 1, 0, 437), TAVIK_HELPER_NULL_TEXT, "SendStringW refuses a null text");
    expectEq(SendCmd_CutPaper(5, 1, 0), TAVIK_HELPER_UNKNOWN_PORT_TYPE, "SendCmd_CutPaper refuses port type 5");
    expectEq(SendCmd_LineFeed(-1, 1, 1), TAVIK_HELPER_UNKNOWN_PORT_TYPE, "SendCmd_LineFeed refuses port type -1");

    /* Verification: packets into the caller's buffers. */
    expectEq(printer_verified_initial(password, 0), TAVIK_VERIFY_PASSWORD_STORED, "printer_verified_initial");
    expectEq(Get_printer_verified(), 0, "Get_printer_verified after printer_verified_initial");
    length = Creat_set_password_data_packet(buffer);
    expectEq(length, 13 + 6, "Creat_set_password_data_packet: 13 + 6 bytes");
    expectEq(isPacketPrefix(buffer, 1), 1, "the password packet starts with its prefix and type 1");
    length = Creat_validation_data_packet(buffer, challenge);
    expectEq(length >= 11 + 8 && length <= 11 + 16, 1, "Creat_validation_data_packet: 11 + 8 to 16 bytes");
    expectEq(isPacketPrefix(buffer, 2), 1, "the validation packet starts with its prefix and type 2");
    expectEq(Creat_host_verified_confirmation_data_packet(buffer), 14,
             "Creat_host_verified_confirmation_data_packet: 14 bytes");
    expectEq(isPacketPrefix(buffer, 3), 1, "the confirmation packet starts with its prefix and type 3");
    expectEq(CompareData(password, same, 6), TAVIK_VERIFY_SAME, "CompareData: equal bytes");
    expectEq(CompareData(password, other, 6), TAVIK_VERIFY_DIFFERENT, "CompareData: different bytes");
    expectEq(Set_printer_verified(0), 1, "Set_printer_verified");
    expectEq(Get_printer_verified(), 1, "Get_printer_verified after Set_printer_verified");

    /* Each name bound to its export. */
    EXPORT_IS(OpenUsb, 1);
    EXPORT_IS(WriteUsb, 2);
    EXPORT_IS(ReadUsb, 3);
    EXPORT_IS(CloseUsb, 4);
    EXPORT_IS(OpenLptW, 5);
    EXPORT_IS(OpenLptA, 6);
    EXPORT_IS(WriteLpt, 7);
    EXPORT_IS(CloseLpt, 8);
    EXPORT_IS(OpenComW, 9);
    EXPORT_IS(OpenComA, 10);
    EXPORT_IS(ReadCom, 11);
    EXPORT_IS(WriteCom, 12);
    EXPORT_IS(CloseCom, 13);
    EXPORT_IS(InitNetSev, 14);
    EXPORT_IS(ConnectNetPort, 15);
    EXPORT_IS(WriteToNetPort, 16);
    EXPORT_IS(ReadFromNetPort, 17);
    EXPORT_IS(CloseNetPor, 18);
    EXPORT_IS(CloseNetServ, 19);
    EXPORT_IS(usbportwrite, 20);
    EXPORT_IS(comportwrite, 21);
    EXPORT_IS(Netportwrite, 22);
    EXPORT_IS(Lptportwrite, 23);
    EXPORT_IS(ConnectNetPortEx, 24);
    EXPORT_IS(OpenUsbEx, 25);
    EXPORT_IS(ReadLpt, 26);
    EXPORT_IS(SendHexByStringW, 27);
    EXPORT_IS(SendHexByStringA, 28);
    EXPORT_IS(SendStringW, 29);
    EXPORT_IS(SendStringA, 30);
    EXPORT_IS(SendCmd_CutPaper, 31);
    EXPORT_IS(SendCmd_LineFeed, 32);
    EXPORT_IS(CompareData, 33);
    EXPORT_IS(Creat_host_verified_confirmation_data_packet, 34);
    EXPORT_IS(Creat_set_password_data_packet, 35);
    EXPORT_IS(Creat_validation_data_packet, 36);
    EXPORT_IS(Get_printer_verified, 37);
    EXPORT_IS(OpenCOM, 38);
    EXPORT_IS(OpenUsbTO, 39);
    EXPORT_IS(Set_printer_verified, 40);
    EXPORT_IS(printer_verified_initial, 41);
}

#endif /* SDK_CALLS_H */
