/*
 * Runs one command of the tavik tool and returns its exit status. run picks the command by the
 * first word; the command checks its arguments, resolves the port and only then opens it. Writing
 * commands other than send call a library helper and pass its result to finishHelperWrite, which
 * sends whatever the helper left over. The asking commands, status and verify, open through
 * openToAsk and then trade requests and answers through ask. Steps that can end a command early
 * return an exit status, or -1 to go on, so callers test for status >= 0.
 */
#include "commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/text_conv.h"
#include "port.h"
#include "status.h"
#include "system.h"
#include "tavik.h"
#include "text.h"

namespace tavik::cli {

namespace {

using Clock = std::chrono::steady_clock;

// How long writing commands wait for a network printer to take the connection
// and each piece of data.
constexpr int kWriteTimeoutMs = 10000;
constexpr long kDefaultAnswerTimeoutMs = 1000;
// Bounds both feed N and text --feed N. The help text and two usage messages spell out the 100, so
// they have to change along with it.
constexpr long kMaxLineFeeds = 100;
// Supported vendors of the library's search for `usb`.
constexpr unsigned kSupportedVendors[] = {0x067b, 0x0416, 0x1cbe, 0x0483, 0x0471, 0x1fc9, 0x28e9};
// Used only by list, to mark the printer that the plain port name usb would open; it does not
// limit how many printers are listed.
constexpr std::size_t kUsbSearchLimit = 20;
// The verification packets: a challenge of up to 16 bytes after 11 bytes of
// header, and the 14-byte confirmation.
constexpr std::size_t kValidationPacketRoom = 27;
constexpr std::size_t kChallengeRoom = 16;
constexpr std::size_t kConfirmationRoom = 14;
// What is left of a validation packet after these bytes is the length of the challenge, and so of
// the expected reply: a packet of 27 bytes gives 27 - 11 = 16, which just fills kChallengeRoom.
constexpr std::size_t kValidationHeader = 11;

// The defaults, ranges and exit codes are written out here by hand. A change to the constants or
// to the checks in the commands does not reach this text by itself.
const char kHelp[] =
    "usage: tavik COMMAND [PORT] [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  list                                   USB printers, serial and parallel ports of this system\n"
    "  send   PORT [FILE|-]                   send a file (standard input: - or nothing) as it is\n"
    "  text   PORT TEXT [--codepage N] [--feed N] [--cut]\n"
    "                                         send text in code page N (0, the default: the\n"
    "                                         system's), then N line feeds, then a full cut\n"
    "  hex    PORT \"1B 40 0A\"                 send bytes written as hexadecimal text\n"
    "  cut    PORT [--partial]                cut the paper (full cut unless --partial)\n"
    "  feed   PORT N                          feed N lines (1 to 100)\n"
    "  status PORT [--timeout MS] [--tspl]    ask an ESC/POS printer (with --tspl a TSPL label\n"
    "                                         printer) how it is\n"
    "  verify PORT --password TEXT [--timeout MS]\n"
    "                                         run the verification handshake with the password\n"
    "\n"
    "PORT:\n"
    "  usb                the first USB printer of a supported vendor\n"
    "  usb:VVVV:PPPP      the USB printer with these hexadecimal vendor and product ids\n"
    "                     (written to only: status and verify need usb)\n"
    "  com:NAME[@BAUD]    a serial port (COM3, /dev/ttyUSB0), 8N1, 9600 baud unless given\n"
    "  lpt:NAME           a parallel port (LPT1, /dev/lp0)\n"
    "  tcp:HOST[:PORT]    a network printer, TCP port 9100 unless given\n"
    "\n"
    "status and verify wait MS milliseconds (1000 unless given) for each answer.\n"
    "\n"
    "exit status:\n"
    "  0  success; for status: the printer is ready; for verify: it is verified\n"
    "  1  usage: unknown command or option, wrong argument, input that cannot be read\n"
    "  2  the port could not be opened\n"
    "  3  writing or reading failed (after part of the bytes: says how many went)\n"
    "  4  the printer answered that it is not ready; for verify: it answered wrongly\n"
    "  5  no answer within the time-out\n";

// Filled by parseArguments. The command word is left out, so positional[0] is the port in the
// commands that take one.
struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;   // name without dashes -> value ("" for flags)
    // Ask this before options.at(), which throws for an option that was not given.
    bool has(const char* name) const { return options.count(name) != 0; }
};

// One option a command accepts, its name written without the dashes. An option missing from the
// command's rules is a usage error.
struct OptionRule {
    const char* name;
    bool takesValue;
};

// Returns the exit status so that a caller can print the message and leave in one statement.
int usage(const std::string& message) {
    std::fprintf(stderr, "tavik: %s (see tavik --help)\n", message.c_str());
    return kExitUsage;
}

// The failure must already be filled in: its exitCode becomes the status of the command. The name
// and result of the library call are added only when the failure names one.
int report(const PortAddress& where, const Failure& failure) {
    if (failure.call.empty())
        std::fprintf(stderr, "tavik: %s: %s\n", where.text.c_str(), failure.what.c_str());
    else
        std::fprintf(stderr, "tavik: %s: %s (%s %d)\n", where.text.c_str(), failure.what.c_str(),
                     failure.call.c_str(), failure.result);
    return failure.exitCode;
}

// Splits the arguments after the command into positional ones and options;
// false with a message for an option that is not allowed or lacks its value.
bool parseArguments(const std::vector<std::string>& arguments, std::initializer_list<OptionRule> rules,
                    Arguments* out, std::string* error) {
    bool optionsEnded = false;
    // Starts at 1 because arguments[0] is the command word, needed here only for the error
    // message.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Words shorter than three characters cannot be options, which lets a lone - through as
        // the name for standard input. A word with a single dash, such as -x, is positional too.
        if (optionsEnded || argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            if (argument == "--") optionsEnded = true;
            else out->positional.push_back(argument);
            continue;
        }
        std::string name = argument.substr(2), value;
        const std::size_t equals = name.find('=');
        const bool inlineValue = equals != std::string::npos;
        // For --feed=3 the name is first "feed=3" with the sign at position 4; the value becomes
        // "3" and the name is cut back to "feed". The value has to be copied before the name is
        // shortened. Only the first equals sign splits, so a value may contain more of them.
        if (inlineValue) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& candidate : rules)
            if (name == candidate.name) rule = &candidate;
        if (rule == nullptr) {
            *error = "unknown option --" + name + " for " + arguments[0];
            return false;
        }
        // The next argument is taken as the value whatever it looks like, even with leading
        // dashes, so a password may begin with them. Advancing i keeps the loop from reading that
        // argument a second time.
        if (rule->takesValue && !inlineValue) {
            if (i + 1 >= arguments.size()) {
                *error = "--" + name + " needs a value";
                return false;
            }
            value = arguments[++i];
        } else if (!rule->takesValue && inlineValue) {
            *error = "--" + name + " takes no value";
            return false;
        }
        // An option given twice keeps its last value.
        out->options[name] = value;
    }
    return true;
}

// Reads the port argument and looks up its address; exit status or -1 to go on.
int preparePort(const std::string& text, PortAddress* where) {
    std::string error;
    if (!parsePort(text, where, &error)) return usage(text + ": " + error);
    Failure failure;
    if (!resolvePort(where, &failure)) return report(*where, failure);
    // No exit status is negative, so -1 cannot be mistaken for one; kExitSuccess would end the
    // caller.
    return -1;
}

// Follows the convention of preparePort: an exit status, or -1 with *timeoutMs set. The upper
// limit of 3600000 (one hour) also keeps the value within an int, to which openToAsk and ask cast
// it.
int answerTimeout(const Arguments& arguments, long* timeoutMs) {
    *timeoutMs = kDefaultAnswerTimeoutMs;
    if (arguments.has("timeout") && !parseNumber(arguments.options.at("timeout"), 1, 3600000, timeoutMs))
        return usage("--timeout is a number of milliseconds from 1 to 3600000");
    return -1;
}

// Opens the port named by `text` for a command that reads the printer's
// answer, its reads bounded by timeoutMs; a port whose answers the library
// cannot read is refused.  Exit status, or -1 with `port` open on `where`.
int openToAsk(const std::string& text, long timeoutMs, PortAddress* where, Port* port) {
    if (const int status = preparePort(text, where); status >= 0) return status;
    // Refused before the port is opened, so nothing is sent to a printer whose answer could not be
    // read.
    if (where->transport == Transport::Usb && where->usbByIds)
        return usage(where->text + ": the library reads answers only from usb (a printer opened by its ids "
                                  "is written to only)");
    Failure failure;
    if (!port->open(*where, static_cast<int>(timeoutMs), &failure)) return report(*where, failure);
    return -1;
}

// Goes to standard output, while failures and the progress line go to standard error.
void printSent(const PortAddress& where, unsigned long long bytes) {
    std::printf("%s: sent %llu bytes\n", where.text.c_str(), bytes);
}

// ---- list ----------------------------------------------------------------

int commandList(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return usage("list takes no arguments");
    // The library's search for `usb` takes the first printer of a supported
    // vendor among the first 20, and ends at a printer whose ids it cannot read.
    bool searchEnded = false;
    std::size_t index = 0;
    for (const UsbPrinterEntry& printer : listUsbPrinters()) {
        // The index counts every printer listed, also those with unknown ids. The first 20 have
        // indexes 0 to 19, so the search ends on reaching the 21st; the loop goes on, as the
        // remaining printers are still listed.
        if (index++ == kUsbSearchLimit) searchEnded = true;
        if (!printer.idsKnown) {
            std::printf("usb:?:?          %s (its ids cannot be read)\n", printer.path.c_str());
            searchEnded = true;
            continue;
        }
        const bool supported = std::find(std::begin(kSupportedVendors), std::end(kSupportedVendors),
                                         printer.vendorId) != std::end(kSupportedVendors);
        // Must be worked out before searchEnded takes in this printer, or no printer would ever be
        // marked. With vendors 1234, 0416 and 0483 in that order, the second is marked; the third
        // is supported as well, but the search has ended by then.
        const bool isDefault = supported && !searchEnded;
        searchEnded = searchEnded || supported;
        std::printf("usb:%04x:%04x    %s (%s%s)\n", printer.vendorId, printer.productId, printer.path.c_str(),
                    supported ? "supported vendor" : "vendor not supported",
                    isDefault ? ", the printer of usb" : "");
    }
    for (const PortEntry& port : listSerialPorts())
        std::printf("com:%-12s %s\n", port.name.c_str(), port.path.c_str());
    for (const PortEntry& port : listParallelPorts())
        std::printf("lpt:%-12s %s\n", port.name.c_str(), port.path.c_str());
    return kExitSuccess;
}

// ---- send ----------------------------------------------------------------

// Writes piece by piece and, once the send has taken a second, keeps a line
// on standard error up to date with the bytes sent, the share and the rate.
bool sendWithProgress(const PortAddress& where, const std::string& data, Failure* failure) {
    Port port;
    if (!port.open(where, kWriteTimeoutMs, failure)) return false;
    // A serial write first drops what the port has not sent yet (on Windows),
    // so serial data goes in the one-call write's own pieces: nothing more
    // is at stake than there.
    const bool fullPieces = where.transport == Transport::Serial;
    // Started after the port is open, so the time taken to connect does not lower the rate shown.
    const auto start = Clock::now();
    // Other transports begin with 4096 bytes because no rate is known yet; each later piece is
    // sized from the rate measured so far.
    std::size_t sent = 0, piece = fullPieces ? kMaxPiece : 4096;
    bool shown = false;
    // Empty data still opens the port, then writes nothing and counts as success.
    while (sent < data.size()) {
        const long n = port.writePiece(data.data() + sent, std::min(piece, data.size() - sent), failure);
        // A result of zero ends the send as well, since going on without progress could loop
        // forever. The newline closes a progress line already on the screen, so that the error
        // message starts on a line of its own.
        if (n <= 0) {
            if (shown) std::fputc('\n', stderr);
            return false;
        }
        sent += static_cast<std::size_t>(n);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The average since the start, not the speed of the last piece. At 1000 bytes per second a
        // quarter of a second would be 250 bytes, which the clamp raises to 512; a rate of 0, when
        // no time has been measured, ends at 512 too.
        const double rate = seconds > 0 ? static_cast<double>(sent) / seconds : 0;
        // Pieces of about a quarter of a second keep the line moving.
        if (!fullPieces) piece = std::clamp(static_cast<std::size_t>(rate / 4), std::size_t{512}, kMaxPiece);
        // A send that finishes within a second shows no progress line. The carriage return writes
        // each update over the one before.
        if (seconds >= 1.0) {
            std::fprintf(stderr, "\r%zu of %zu bytes (%d%%), %.1f kB/s ", sent, data.size(),
                         static_cast<int>(100.0 * static_cast<double>(sent) / static_cast<double>(data.size())),
                         rate / 1000);
            std::fflush(stderr);
            shown = true;
        }
    }
    if (shown) std::fputc('\n', stderr);
    return true;
}

int commandSend(const std::vector<std::string>& arguments) {
    Arguments parsed;
    std::string error;
    if (!parseArguments(arguments, {}, &parsed, &error)) return usage(error);
    if (parsed.positional.empty() || parsed.positional.size() > 2) return usage("send PORT [FILE|-]");
    PortAddress where;
    if (const int status = preparePort(parsed.positional[0], &where); status >= 0) return status;

    const std::string source = parsed.positional.size() == 2 ? parsed.positional[1] : "-";
    std::string data, reason;
    // The whole input is read into memory before the port is opened, so a file that cannot be read
    // leaves the printer untouched.
    const bool read = source == "-" ? readStandardInput(&data, &reason) : readFile(source, &data, &reason);
    if (!read) {
        std::fprintf(stderr, "tavik: %s: cannot be read: %s\n", source == "-" ? "standard input" : source.c_str(),
                     reason.c_str());
        return kExitUsage;
    }
    if (data.size() > 0xFFFFFFFFu) return usage(source + ": more than 4 GiB");

    Failure failure;
    // The progress line rewrites itself in place, which makes sense only on a terminal; with
    // standard error redirected, the data goes without it.
    const bool sent = standardErrorIsTerminal() ? sendWithProgress(where, data, &failure)
                                                : sendAtOnce(where, data, kWriteTimeoutMs, &failure);
    if (!sent) return report(where, failure);
    printSent(where, data.size());
    return kExitSuccess;
}

// ---- text, hex, cut, feed ---------------------------------------------------

// How far a writing command has got: the bytes that went, of all the bytes it
// puts on the wire.
struct Progress {
    // Adds up over all the helper writes of one command, so a failure in a later write still
    // counts the bytes of the earlier ones.
    unsigned long long sent = 0;
    // Set by the command before its first helper write, since a failure message quotes it.
    unsigned long long total = 0;
};

// After a command helper has made its one write of `bytes` (the bytes the
// command knows the helper sends) with `result`: a write that took only part
// goes on with the rest, as send does.  False with the failure filled in when
// a write fails; once any byte of the command has gone, the failure says how
// many of them did.
bool finishHelperWrite(Port& port, int result, const std::string& bytes, const char* call, Progress* progress,
                       Failure* failure) {
    bool ok = true;
    if (result <= 0 && !bytes.empty()) {
        *failure = {kExitTransferFailed, "writing failed", call, result};
        ok = false;
    } else {
        // The helper's result is held to the range 0 to bytes.size(), so the rest never starts
        // past the end. With 10 bytes and a result of 4, the 6 from offset 4 on are still to be
        // written; a result of 12 would count as 10.
        const std::size_t took = std::min(static_cast<std::size_t>(result > 0 ? result : 0), bytes.size());
        progress->sent += took;
        if (took < bytes.size()) {
            std::size_t more = 0;
            ok = port.writeAll(bytes.data() + took, bytes.size() - took, failure, &more);
            // Added whether or not writeAll succeeded, because the message below needs the bytes
            // that went before a failure.
            progress->sent += more;
        }
    }
    // Only the wording is replaced; exit code, call and result stay. For 10 bytes of text and 5
    // line feeds, with the text gone and the feed failing at once, it reads "writing failed after
    // 10 of 15 bytes".
    if (!ok && progress->sent > 0)
        failure->what = "writing failed after " + std::to_string(progress->sent) + " of " +
                        std::to_string(progress->total) + " bytes";
    return ok;
}

// The bytes the helpers send for a paper cut and for line feeds.
std::string cutBytes(bool partial) { return std::string{'\x1D', '\x56', partial ? '\x01' : '\x00'}; }
std::string lineFeedBytes(long lines) { return std::string(static_cast<std::size_t>(lines), '\n'); }

int commandText(const std::vector<std::string>& arguments) {
    Arguments parsed;
    std::string error;
    if (!parseArguments(arguments, {{"codepage", true}, {"feed", true}, {"cut", false}}, &parsed, &error))
        return usage(error);
    if (parsed.positional.size() != 2) return usage("text PORT TEXT [--codepage N] [--feed N] [--cut]");
    // A feed of 0 means that none was asked for: the option itself accepts only 1 to 100, so the
    // two cannot be confused.
    long codePage = 0, feed = 0;
    if (parsed.has("codepage") && !parseNumber(parsed.options.at("codepage"), 0, 65535, &codePage))
        return usage("--codepage is a Windows code page number (936, 437, 65001, ...)");
    if (parsed.has("feed") && !parseNumber(parsed.options.at("feed"), 1, kMaxLineFeeds, &feed))
        return usage("--feed is a number of lines from 1 to 100");
    WideText text;
    if (!utf8ToWide(parsed.positional[1], &text)) return usage("the text is not UTF-8");
    PortAddress where;
    if (const int status = preparePort(parsed.positional[0], &where); status >= 0) return status;

    // The bytes SendStringW makes of the text: the library's own conversion,
    // up to the first zero byte.
    bool converted = false;
    std::string textBytes = tavik::platform::narrowTextWhole(text.c_str(), static_cast<unsigned>(codePage), &converted);
    textBytes.resize(std::strlen(textBytes.c_str()));
    const std::string feedBytes = feed > 0 ? lineFeedBytes(feed) : std::string();
    const std::string cut = parsed.has("cut") ? cutBytes(false) : std::string();

    Port port;
    Failure failure;
    if (!port.open(where, kWriteTimeoutMs, &failure)) return report(where, failure);
    Progress progress;
    // Covers all three parts before any is sent, so that a failure is measured against the whole
    // command.
    progress.total = textBytes.size() + feedBytes.size() + cut.size();
    // An empty text is skipped rather than sent, which lets the command be used for a feed or a
    // cut alone.
    if (!text.empty()) {
        const int result = SendStringW(port.portType(), port.number(), text.c_str(), static_cast<unsigned>(codePage));
        // finishHelperWrite would take zero bytes sent of zero expected as success, so this case
        // is caught first. The converted flag tells a text that came out empty from a conversion
        // that failed.
        if (result == 0 && textBytes.empty()) {
            failure = {kExitTransferFailed,
                       converted ? "nothing was sent: the text is empty in this code page"
                                 : "nothing was sent: code page unknown or writing failed",
                       "SendStringW", result};
            return report(where, failure);
        }
        if (!finishHelperWrite(port, result, textBytes, "SendStringW", &progress, &failure))
            return report(where, failure);
    }
    if (feed > 0) {
        const int result = SendCmd_LineFeed(port.portType(), port.number(), static_cast<int>(feed));
        if (!finishHelperWrite(port, result, feedBytes, "SendCmd_LineFeed", &progress, &failure))
            return report(where, failure);
    }
    if (!cut.empty()) {
        // The mode 0 has to match the cutBytes(false) above: those bytes are what
        // finishHelperWrite counts and, after a partial write, continues from.
        const int result = SendCmd_CutPaper(port.portType(), port.number(), 0);
        if (!finishHelperWrite(port, result, cut, "SendCmd_CutPaper", &progress, &failure))
            return report(where, failure);
    }
    printSent(where, progress.sent);
    return kExitSuccess;
}

int commandHex(const std::vector<std::string>& arguments) {
    Arguments parsed;
    std::string error;
    if (!parseArguments(arguments, {}, &parsed, &error)) return usage(error);
    if (parsed.positional.size() < 2) return usage("hex PORT \"1B 40 0A\"");
    // Bytes given as separate arguments are one text with spaces between.
    std::string hex = parsed.positional[1];
    // hex PORT 1B 40 0A thus gives the same text as hex PORT "1B 40 0A".
    for (std::size_t i = 2; i < parsed.positional.size(); ++i) hex += " " + parsed.positional[i];
    PortAddress where;
    if (const int status = preparePort(parsed.positional[0], &where); status >= 0) return status;

    Port port;
    Failure failure;
    if (!port.open(where, kWriteTimeoutMs, &failure)) return report(where, failure);
    const int result = SendHexByStringA(port.portType(), port.number(), hex.c_str());
    // The helper is the one to judge the text, so this error appears only once the port is open.
    // It is tested ahead of finishHelperWrite to give the exit status for wrong usage instead of
    // the one for a failed transfer.
    if (result == TAVIK_HELPER_NO_BYTES) {
        failure = {kExitUsage, "not hexadecimal text: bytes of one or two hexadecimal digits, "
                               "separated by spaces or line ends", "SendHexByStringA", result};
        return report(where, failure);
    }
    // The bytes the library made of the text, by the same rule.
    std::string bytes;
    hexTextBytes(hex, &bytes);
    Progress progress;
    progress.total = bytes.size();
    if (!finishHelperWrite(port, result, bytes, "SendHexByStringA", &progress, &failure))
        return report(where, failure);
    printSent(where, progress.sent);
    return kExitSuccess;
}

int commandCut(const std::vector<std::string>& arguments) {
    Arguments parsed;
    std::string error;
    if (!parseArguments(arguments, {{"partial", false}}, &parsed, &error)) return usage(error);
    if (parsed.positional.size() != 1) return usage("cut PORT [--partial]");
    PortAddress where;
    if (const int status = preparePort(parsed.positional[0], &where); status >= 0) return status;
    Port port;
    Failure failure;
    if (!port.open(where, kWriteTimeoutMs, &failure)) return report(where, failure);
    // The bytes and the helper's mode below both follow from --partial and must agree: 01 as the
    // last byte goes with mode 1, 00 with mode 0.
    const std::string bytes = cutBytes(parsed.has("partial"));
    const int result = SendCmd_CutPaper(port.portType(), port.number(), parsed.has("partial") ? 1 : 0);
    Progress progress;
    progress.total = bytes.size();
    if (!finishHelperWrite(port, result, bytes, "SendCmd_CutPaper", &progress, &failure))
        return report(where, failure);
    printSent(where, progress.sent);
    return kExitSuccess;
}

int commandFeed(const std::vector<std::string>& arguments) {
    Arguments parsed;
    std::string error;
    if (!parseArguments(arguments, {}, &parsed, &error)) return usage(error);
    long lines = 0;
    if (parsed.positional.size() != 2) return usage("feed PORT N");
    // The range check comes before the port is touched, and makes the later casts of the number to
    // int and to a string length harmless.
    if (!parseNumber(parsed.positional[1], 1, kMaxLineFeeds, &lines))
        return usage("feed takes a number of lines from 1 to 100");
    PortAddress where;
    if (const int status = preparePort(parsed.positional[0], &where); status >= 0) return status;
    Port port;
    Failure failure;
    if (!port.open(where, kWriteTimeoutMs, &failure)) return report(where, failure);
    const std::string bytes = lineFeedBytes(lines);
    const int result = SendCmd_LineFeed(port.portType(), port.number(), static_cast<int>(lines));
    Progress progress;
    progress.total = bytes.size();
    if (!finishHelperWrite(port, result, bytes, "SendCmd_LineFeed", &progress, &failure))
        return report(where, failure);
    printSent(where, progress.sent);
    return kExitSuccess;
}

// ---- status ----------------------------------------------------------------

// Sends a request and waits for an answer of `length` bytes.
bool ask(Port& port, const char* request, std::size_t requestLength, unsigned char* answer,
         std::size_t length, long timeoutMs, Failure* failure) {
    if (!port.writeAll(request, requestLength, failure)) return false;
    std::size_t got = 0;
    const ReadOutcome outcome = port.read(reinterpret_cast<char*>(answer), length, static_cast<int>(timeoutMs),
                                          &got, failure);
    // The wording depends on whether anything arrived: with 3 of 8 bytes read it says "answered 3
    // of 8 bytes", with none "no answer". Other failures keep the text that the read gave them.
    if (outcome == ReadOutcome::NoAnswer) {
        failure->what = got == 0 ? "no answer within " + std::to_string(timeoutMs) + " ms"
                                 : "answered " + std::to_string(got) + " of " + std::to_string(length) +
                                       " bytes within " + std::to_string(timeoutMs) + " ms";
    }
    return outcome == ReadOutcome::Complete;
}

// Prints the raw answer ahead of its meaning, and turns readiness into the exit status, so a
// script need not read the text.
int printStatus(const Status& status, const unsigned char* answer, std::size_t length) {
    std::printf("answer:");
    for (std::size_t i = 0; i < length; ++i) std::printf(" %02X", answer[i]);
    std::printf("\n");
    for (const StatusLine& line : status.lines)
        std::printf("%s: %s\n", line.name.c_str(), line.set ? line.whenSet : line.whenClear);
    std::printf("status: %s\n", status.ready ? "ready" : "not ready");
    return status.ready ? kExitSuccess : kExitNotReady;
}

int commandStatus(const std::vector<std::string>& arguments) {
    Arguments parsed;
    std::string error;
    if (!parseArguments(arguments, {{"timeout", true}, {"tspl", false}}, &parsed, &error)) return usage(error);
    if (parsed.positional.size() != 1) return usage("status PORT [--timeout MS] [--tspl]");
    long timeoutMs = 0;
    if (const int status = answerTimeout(parsed, &timeoutMs); status >= 0) return status;
    PortAddress where;
    Port port;
    if (const int status = openToAsk(parsed.positional[0], timeoutMs, &where, &port); status >= 0) return status;
    Failure failure;
    if (parsed.has("tspl")) {
        unsigned char answer = 0;
        if (!ask(port, kTsplStatusRequest, sizeof kTsplStatusRequest, &answer, 1, timeoutMs, &failure))
            return report(where, failure);
        return printStatus(decodeTspl(answer), &answer, 1);
    }
    // One request at a time: a serial port drops unread input before each write.
    unsigned char answers[4] = {};
    // decodeEscPos needs all four answers, so the first request that fails ends the command and no
    // partial status is printed.
    for (int i = 0; i < 4; ++i) {
        if (!ask(port, kEscPosStatusRequests[i], 3, &answers[i], 1, timeoutMs, &failure)) {
            // Silence at the first request is reported plainly, as the printer has answered
            // nothing at all. Later ones name the request: i = 2 adds " to DLE EOT 3". Failures
            // other than a missing answer are left as they are.
            if (i > 0 && failure.exitCode == kExitNoAnswer) failure.what += " to DLE EOT " + std::to_string(i + 1);
            return report(where, failure);
        }
    }
    return printStatus(decodeEscPos(answers), answers, 4);
}

// ---- verify ----------------------------------------------------------------

int commandVerify(const std::vector<std::string>& arguments) {
    Arguments parsed;
    std::string error;
    if (!parseArguments(arguments, {{"timeout", true}, {"password", true}}, &parsed, &error)) return usage(error);
    if (parsed.positional.size() != 1 || !parsed.has("password"))
        return usage("verify PORT --password TEXT [--timeout MS]");
    long timeoutMs = 0;
    if (const int status = answerTimeout(parsed, &timeoutMs); status >= 0) return status;
    // A copy, because the library call takes a pointer to writable characters and the parsed
    // options are better left unchanged.
    std::string password = parsed.options.at("password");
    // The library keeps the password for the handshake, so this has to come before the validation
    // packet is made. It also turns down an unsuitable password before the port is opened.
    if (printer_verified_initial(password.data(), 0) != TAVIK_VERIFY_PASSWORD_STORED)
        return usage("the password is at most 28 characters from space to ~ (ASCII)");
    PortAddress where;
    Port port;
    if (const int status = openToAsk(parsed.positional[0], timeoutMs, &where, &port); status >= 0) return status;
    Failure failure;
    char packet[kValidationPacketRoom] = {};
    char expected[kChallengeRoom] = {};
    // Fills two buffers: the packet to send, and in expected the reply that a printer knowing the
    // password should give.
    const std::size_t packetLength = Creat_validation_data_packet(packet, expected);
    // The challenge varies in length, and the reply is as long as the challenge: a packet of 19
    // bytes calls for 19 - 11 = 8 bytes of reply.
    const std::size_t replyLength = packetLength - kValidationHeader;
    unsigned char reply[kChallengeRoom] = {};
    if (!ask(port, packet, packetLength, reply, replyLength, timeoutMs, &failure)) return report(where, failure);
    if (CompareData(reinterpret_cast<char*>(reply), expected, static_cast<unsigned short>(replyLength)) !=
        TAVIK_VERIFY_SAME) {
        // A wrong answer is a result of the handshake, not a transfer failure, so it goes to
        // standard output and returns the not-ready status. No confirmation is sent in this case.
        std::printf("%s: not verified: the answer does not match the password\n", where.text.c_str());
        return kExitNotReady;
    }
    // The argument 0 reports a match: after this call Get_printer_verified returns 1, which the
    // last lines of the command depend on. It must therefore come only after the comparison has
    // succeeded.
    Set_printer_verified(0);
    char confirmation[kConfirmationRoom] = {};
    const std::size_t confirmationLength = Creat_host_verified_confirmation_data_packet(confirmation);
    // The confirmation ends the handshake, and no reply to it is read. If it cannot be written the
    // command fails, although the printer's answer was right.
    if (!port.writeAll(confirmation, confirmationLength, &failure)) return report(where, failure);
    std::printf("%s: %s\n", where.text.c_str(), Get_printer_verified() == 1 ? "verified" : "not verified");
    return Get_printer_verified() == 1 ? kExitSuccess : kExitNotReady;
}

}  // namespace

// Expects the arguments without the program name, so that arguments[0] is the command word.
int run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return usage("no command given");
    const std::string& command = arguments[0];
    // Help is recognised only in place of the command; after one, as in send --help, it is
    // reported as an unknown option.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return kExitSuccess;
    }
    if (command == "list") return commandList(arguments);
    if (command == "send") return commandSend(arguments);
    if (command == "text") return commandText(arguments);
    if (command == "hex") return commandHex(arguments);
    if (command == "cut") return commandCut(arguments);
    if (command == "feed") return commandFeed(arguments);
    if (command == "status") return commandStatus(arguments);
    if (command == "verify") return commandVerify(arguments);
    return usage("unknown command " + command);
}

}  // namespace tavik::cli
