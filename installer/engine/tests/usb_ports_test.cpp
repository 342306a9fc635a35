// USB printer ports: discovery, the online check, the report and the tickets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "quorrel/memory_machine.h"
#include "quorrel/usb_ports.h"

namespace quorrel {
namespace {

// Exercises the search for USB printers through device interfaces and registry keys, and what is
// done with the result. FindUsbPrinterPort stops at the first usable printer and writes its port
// name into the caller's buffer; ReportUsbPrinterPorts goes through them all, shows one box and
// has a worker print a ticket on each. Both turn away printers that are off-line, unless
// g_skipLinkedCheck is set, and g_reportLanguage picks the language of box and ticket. These
// globals outlive a test, so the fixture sets them at the start and clears the skip flag again at
// the end.
class UsbPorts : public ::testing::Test {
 protected:
  UsbPorts() {
    g_skipLinkedCheck = false;
    g_reportLanguage = kLangEnglishUs;
  }
  ~UsbPorts() override { g_skipLinkedCheck = false; }

  // Returns the device path, which the tests then use as the key for the printer's output and for
  // making its opening fail. Tests with several printers give each its own instance.
  std::string AddPrinter(const char* vendor, std::uint32_t port, bool linked = true,
                         const char* instance = "6&1a2b3c4d&0&1") {
    UsbPrinterSetup printer;
    printer.vendor = vendor;
    printer.portNumber = port;
    printer.linked = linked;
    printer.instance = instance;
    return machine.AddUsbPrinter(printer);
  }

  // Compares whole lines, so a message that merely contains the text does not count.
  bool Logged(const std::string& line) const {
    const auto& out = machine.DebugOutput();
    return std::find(out.begin(), out.end(), line) != out.end();
  }

  MemoryMachine machine;
};

TEST_F(UsbPorts, PortNumberBecomesAThreeDigitPortName) {
  // The number is padded with zeros to three digits: 1 gives 001, 12 gives 012 and 123 stays as it
  // is.
  const struct {
    std::uint32_t port;
    const char* name;
  } cases[] = {{1, "USB001"}, {12, "USB012"}, {123, "USB123"}};
  for (const auto& c : cases) {
    MemoryMachine m;
    UsbPrinterSetup printer;
    printer.portNumber = c.port;
    m.AddUsbPrinter(printer);
    // The preset text shows whether the function wrote at all. A name such as USB012 needs 7 bytes
    // with its terminator, so 16 are enough here.
    char label[16] = "USB00X";
    EXPECT_TRUE(FindUsbPrinterPort(m, label));
    EXPECT_STREQ(c.name, label);
  }
}

// This search reports a miss by its return value alone and leaves the label as it was; the box for
// a missing printer belongs to ReportUsbPrinterPorts.
TEST_F(UsbPorts, NoPrinterLeavesTheLabelAndShowsNothing) {
  AddPrinter("vid_ffff", 4);
  char label[16] = "USB00X";
  EXPECT_FALSE(FindUsbPrinterPort(machine, label));
  EXPECT_STREQ("USB00X", label);
  EXPECT_TRUE(machine.MessageBoxes().empty());
  EXPECT_EQ(0, machine.OpenDeviceSets());
  EXPECT_EQ(0, machine.OpenRegistryKeys());
}

TEST_F(UsbPorts, FirstPrinterInEnumerationOrderWins) {
  AddPrinter("vid_ffff", 2, true, "a");  // unsupported, ignored
  // Port 5 is enumerated before port 3 and wins, so the order of the devices decides and not the
  // lowest number.
  AddPrinter("vid_0483", 5, true, "b");
  AddPrinter("vid_067b", 3, true, "c");
  char label[16] = "USB00X";
  ASSERT_TRUE(FindUsbPrinterPort(machine, label));
  EXPECT_STREQ("USB005", label);
  // The search returns early at the first match and must still release the device set.
  EXPECT_EQ(0, machine.OpenDeviceSets());
}

TEST_F(UsbPorts, VendorListIsFixedAndIgnoresCase) {
  const struct {
    const char* path;
    bool supported;
  } cases[] = {
      {"\\\\?\\usb#vid_067b&pid_2305#1#{guid}", true},
      {"\\\\?\\usb#vid_0416&pid_5011#1#{guid}", true},
      {"\\\\?\\usb#VID_1CBE&pid_0003#1#{guid}", true},
      {"\\\\?\\usb#vid_0483&pid_5720#1#{guid}", true},
      {"\\\\?\\usb#vid_0471&pid_0055#1#{guid}", true},
      {"\\\\?\\usb#vid_1fc9&pid_2016#1#{guid}", true},
      {"\\\\?\\usb#vid_ffff&pid_0001#1#{guid}", false},
      {"\\\\?\\usb#vid_0417&pid_5011#1#{guid}", false},
      // The vendor is read at a fixed place only.
      {"\\\\?\\usbprint#vid_0416&pid_5011", false},
      {"\\\\?\\usb#vid_04", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.supported, IsSupportedVendor(c.path)) << c.path;
}

// Both the search and the report turn the printer away while the check is on. Setting the flag is
// enough to accept the same device, with nothing else changed on the machine.
TEST_F(UsbPorts, OfflinePrinterCountsOnlyOnceTheLinkedCheckIsSkipped) {
  AddPrinter("vid_0416", 1, /*linked=*/false);
  char label[16] = "USB00X";
  EXPECT_FALSE(FindUsbPrinterPort(machine, label));
  EXPECT_TRUE(Logged("print is off-line"));
  EXPECT_FALSE(ReportUsbPrinterPorts(machine));

  g_skipLinkedCheck = true;
  EXPECT_TRUE(FindUsbPrinterPort(machine, label));
  EXPECT_STREQ("USB001", label);
}

TEST_F(UsbPorts, InterfacesThatAreNotExactlyActiveAreSkipped) {
  UsbPrinterSetup printer;
  // The active bit is set, but the flags are compared as a whole, so one extra bit is enough to
  // skip the interface.
  printer.flags = kSpintActive | 0x4;  // removed as well
  machine.AddUsbPrinter(printer);
  char label[16] = "USB00X";
  EXPECT_FALSE(FindUsbPrinterPort(machine, label));
}

TEST_F(UsbPorts, RegistryFailuresSkipThePrinterWithADebugLine) {
  const std::string path = AddPrinter("vid_0416", 1, true, "a");
  AddPrinter("vid_0416", 2, true, "b");
  std::string key = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
                    "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\\";
  for (char c : path) key += c == '\\' ? '#' : c;
  // Removes only the value, so the key still opens and the read fails. The first printer is passed
  // over and the second gives USB002.
  machine.DeleteRegistryValue(key + "\\#\\Device Parameters", "Port Number");

  char label[16] = "USB00X";
  ASSERT_TRUE(FindUsbPrinterPort(machine, label));
  EXPECT_STREQ("USB002", label);
  EXPECT_TRUE(Logged("读取键失败"));
  EXPECT_TRUE(Logged("read regkey failed"));

  // Now the whole key is gone and the failure comes one step earlier, at the opening, with a
  // different debug line.
  machine.DeleteRegistryKey(key);
  ASSERT_TRUE(FindUsbPrinterPort(machine, label));
  EXPECT_TRUE(Logged("打开键失败"));
  EXPECT_EQ(0, machine.OpenRegistryKeys());
}

TEST_F(UsbPorts, ReadDeviceClassValueReadsTheInterfaceKey) {
  const std::string path = AddPrinter("vid_0416", 7);
  unsigned char buffer[kUsbValueBufferSize];
  // Filling with 0xEE first makes the zero filling visible; in a buffer that happened to hold
  // zeros the checks below would prove nothing.
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  ASSERT_TRUE(ReadDeviceClassValue(machine, path.c_str(), "Device Parameters",
                                   "Port Number", buffer));
  // The port number is a 32-bit value with its low byte first, so 7 is in byte 0 and byte 4 is the
  // first one past the value.
  EXPECT_EQ(7, buffer[0]);
  EXPECT_EQ(0, buffer[4]);  // zero-filled past the value
  EXPECT_EQ(0, buffer[kUsbValueBufferSize - 1]);
  EXPECT_TRUE(Logged("USB007"));
  EXPECT_FALSE(ReadDeviceClassValue(machine, path.c_str(), "Control", "Missing",
                                    buffer));
  EXPECT_EQ(0, machine.OpenRegistryKeys());
}

TEST_F(UsbPorts, DeviceSetFailuresEndQuietly) {
  AddPrinter("vid_0416", 1);
  char label[16] = "USB00X";

  // The device set is already open when the detail read fails, so both functions have to close it
  // on this way out.
  machine.SetDetailReadFails(true);
  EXPECT_FALSE(FindUsbPrinterPort(machine, label));
  EXPECT_FALSE(ReportUsbPrinterPorts(machine));
  EXPECT_EQ(0, machine.OpenDeviceSets());

  machine.SetDetailReadFails(false);
  machine.SetClassDevsFails(true);
  EXPECT_FALSE(FindUsbPrinterPort(machine, label));
  EXPECT_FALSE(ReportUsbPrinterPorts(machine));

  EXPECT_STREQ("USB00X", label);
  // A failed enumeration is not the same as finding no printer: the report returns false in both
  // cases, but the box for a missing printer stays away here.
  EXPECT_TRUE(machine.MessageBoxes().empty());
  EXPECT_EQ(0, machine.OpenDeviceSets());
}

TEST_F(UsbPorts, TicketsAreByteExact) {
  const std::string english = UsbPortTicket(kLangEnglishUs, 7);
  // The framed lines are 25 characters wide and the closing row has 20 stars; the test pins both
  // widths. Twenty line feeds and three closing bytes follow the frame.
  const std::string expectedEnglish =
      "*************************\r\n"
      "*                       *\r\n"
      "* The current printer's *\r\n"
      "*  USBPrinter port is   *\r\n"
      "*        USB007         *\r\n"
      "*                       *\r\n"
      "********************\r\n" +
      std::string(20, '\n') + "\x1D\x56\x01";
  EXPECT_EQ(expectedEnglish, english);
  EXPECT_EQ(25u, english.find("\r\n"));                       // first line
  // Counted from the end: 3 closing bytes, 20 line feeds and a row of 20 stars with CR LF make 45.
  // Taking 42 of them leaves out the closing bytes.
  EXPECT_EQ(std::string(20, '*') + "\r\n" + std::string(20, '\n'),
            english.substr(english.size() - 45, 42));         // last line

  const std::string chinese = UsbPortTicket(kLangChinesePrc, 12);
  // A Chinese character takes two bytes in GBK, so the line with eight of them has 16 bytes, plus
  // a star and a blank on each side: 20.
  const std::string expectedChinese =
      "********************\r\n"
      "*                  *\r\n"
      "* 您使用的当前打印 *\r\n"
      "* 机USB打印端口是  *\r\n"
      "*      USB012      *\r\n"
      "*                  *\r\n"
      "********************\r\n" +
      std::string(20, '\n') + "\x1D\x56\x01";
  EXPECT_EQ(expectedChinese, chinese);
  // GBK: every ticket line is 20 bytes wide.
  EXPECT_EQ(std::string("* \xC4\xFA"), chinese.substr(44, 4));
  // Seven lines of 20 bytes plus CR LF make 154, and 20 line feeds plus 3 closing bytes add 23,
  // for 177 in all.
  EXPECT_EQ(22u * 7 + 23, chinese.size());
}

TEST_F(UsbPorts, ReportListsEveryPrinterAndPrintsATicketOnEach) {
  const std::string first = AddPrinter("vid_0416", 1, true, "a");
  const std::string second = AddPrinter("vid_1cbe", 3, true, "b");
  EXPECT_TRUE(ReportUsbPrinterPorts(machine));

  const std::string report =
      "Your USB printer's Port is :\r\n\tUSB001 ;\r\n\tUSB003 ;\r\n";
  ASSERT_EQ(1u, machine.MessageBoxes().size());
  EXPECT_EQ(report, machine.MessageBoxes()[0].text);
  EXPECT_EQ(kMbOk, machine.MessageBoxes()[0].type);
  EXPECT_TRUE(Logged(report));
  // Each device gets the ticket with its own port number, so the output is looked up by path and
  // not taken from one common stream.
  EXPECT_EQ(UsbPortTicket(kLangEnglishUs, 1), machine.DeviceOutput(first));
  EXPECT_EQ(UsbPortTicket(kLangEnglishUs, 3), machine.DeviceOutput(second));
  // One pause of 10 ms for each printer, so the report takes longer with every device.
  EXPECT_EQ((std::vector<std::uint32_t>{10, 10}), machine.Sleeps());
  EXPECT_EQ(0, machine.OpenFileHandles());
  EXPECT_TRUE(Logged("print scuessful !"));
}

TEST_F(UsbPorts, ChineseReportUsesTheChineseHeaderAndTicket) {
  g_reportLanguage = kLangChinesePrc;
  const std::string path = AddPrinter("vid_0416", 2);
  EXPECT_TRUE(ReportUsbPrinterPorts(machine));
  const std::string header = "当前USB打印机的打印端口是：\r\n";
  // Twelve Chinese characters at two bytes, USB and CR LF give 24 + 3 + 2 = 29. In UTF-8 it would
  // be 41, so this also guards the encoding of the source.
  EXPECT_EQ(29u, header.size());
  EXPECT_EQ(header + "\tUSB002 ;\r\n", machine.MessageBoxes().at(0).text);
  EXPECT_EQ(UsbPortTicket(kLangChinesePrc, 2), machine.DeviceOutput(path));
}

TEST_F(UsbPorts, WorkersOwnTheirJobAfterTheReportReturns) {
  // The worker runs after ReportUsbPrinterPorts has returned and its locals are gone, so path and
  // ticket must belong to the job itself. A pointer into the caller's frame would be dangling by
  // then.
  machine.SetWorkersDeferred(true);
  const std::string path = AddPrinter("vid_0416", 9);
  EXPECT_TRUE(ReportUsbPrinterPorts(machine));
  EXPECT_EQ("", machine.DeviceOutput(path));
  ASSERT_EQ(1, machine.PendingWorkers());
  machine.RunPendingWorkers();
  EXPECT_EQ(UsbPortTicket(kLangEnglishUs, 9), machine.DeviceOutput(path));
}

TEST_F(UsbPorts, NotFoundTextsByLanguage) {
  const struct {
    LangId language;
    const char* text;
  } cases[] = {{kLangEnglishUs, "Have not found a USB printer device !"},
               {kLangChinesePrc, "USB打印机没有接入设备"},
               {0x0404, "Have not found a USB printer device !"}};
  for (const auto& c : cases) {
    MemoryMachine m;
    g_reportLanguage = c.language;
    EXPECT_FALSE(ReportUsbPrinterPorts(m));
    ASSERT_EQ(1u, m.MessageBoxes().size());
    EXPECT_EQ(c.text, m.MessageBoxes()[0].text);
    // The debug line is the same Chinese text for every language; g_reportLanguage affects the box
    // but not the log.
    EXPECT_EQ((std::vector<std::string>{"USB打印机没有接入设备"}), m.DebugOutput());
  }
}

TEST_F(UsbPorts, UnwritableDeviceIsOnlyADebugLine) {
  const std::string path = AddPrinter("vid_0416", 1);
  machine.SetDeviceOpenFails(path, true);
  // The result tells whether a printer was found, not whether its ticket was printed, so it stays
  // true and the box still appears.
  EXPECT_TRUE(ReportUsbPrinterPorts(machine));
  EXPECT_TRUE(Logged("open usb device failed !"));
  EXPECT_EQ(1u, machine.MessageBoxes().size());

  const std::string job = "abc";
  EXPECT_FALSE(WriteRawToUsbPrinter(machine, path.c_str(), job.data(), job.size()));
  machine.SetDeviceOpenFails(path, false);
  EXPECT_TRUE(WriteRawToUsbPrinter(machine, path.c_str(), job.data(), job.size()));
  // Exactly the three bytes of the successful write: the two failed attempts before it left
  // nothing on the device.
  EXPECT_EQ("abc", machine.DeviceOutput(path));
}

}  // namespace
}  // namespace quorrel
