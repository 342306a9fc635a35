// USB printer discovery against a scripted list of printer interfaces.
#include "transport/usb_discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/result_codes.h"

namespace {

using tavik::platform::UsbPath;
using tavik::usb::Match;
using tavik::usb::MatchMode;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Bit 0 of the flags. Discovery must compare the whole value with it: 3 and 5 contain the bit as
// well, yet those interfaces have to be skipped.
constexpr std::uint32_t kActive = 1;

// A device path as the system writes it, around an id window.
UsbPath pathWith(const std::string& idWindow, const std::string& instance = "6&2c7a4f1&0&1") {
    const std::string narrow = "\\\\?\\usb#" + idWindow + "#" + instance +
                               "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
    // Widens character by character, which is correct only while the text is plain ASCII.
    return UsbPath(narrow.begin(), narrow.end());
}

struct ScriptedInterface {
    std::uint32_t flags;
    UsbPath path;
    // Set to false, it makes devicePath() fail for this entry while interfaceFlags() still
    // succeeds.
    bool pathReadable = true;
};

// What discovery did with the scripted list.
struct Trace {
    bool listed = false;
    bool released = false;
    // Copied from released at the moment of the open callback. It also stays false when nothing
    // was opened, so it means something only after a successful search.
    bool releasedBeforeOpen = false;
    std::vector<unsigned> enumerated;
    std::vector<unsigned> detailed;
    std::vector<UsbPath> opened;
};

class ScriptedList : public tavik::platform::UsbInterfaceList {
public:
    // Keeps a bare pointer to the trace, which must outlive the list because even the destructor
    // writes through it.
    ScriptedList(std::vector<ScriptedInterface> interfaces, Trace* trace)
        : interfaces_(std::move(interfaces)), trace_(trace) {}
    ~ScriptedList() override { trace_->released = true; }

    bool interfaceFlags(unsigned index, std::uint32_t* flags) override {
        // Recorded before the bounds check, so the query that runs off the end shows up too:
        // asking a list of two for index 2 leaves 0, 1, 2 in the trace.
        trace_->enumerated.push_back(index);
        if (index >= interfaces_.size()) return false;
        *flags = interfaces_[index].flags;
        return true;
    }
    bool devicePath(unsigned index, UsbPath* path) override {
        // Recorded before the readability check, so failed reads count as well. The index is not
        // checked here; it must be one that interfaceFlags() has accepted.
        trace_->detailed.push_back(index);
        if (!interfaces_[index].pathReadable) return false;
        *path = interfaces_[index].path;
        return true;
    }

private:
    std::vector<ScriptedInterface> interfaces_;
    Trace* trace_;
};

struct Outcome {
    int code;
    Trace trace;
};

// Runs one search and returns its code with everything the callbacks saw. The callbacks and the
// list refer to the local trace, so the list has to be destroyed before FindUsbPrinter() returns;
// only then does released reach the caller reliably.
Outcome discover(const Match& match, const std::vector<ScriptedInterface>& interfaces,
                 bool systemGivesList = true) {
    Outcome out{};
    Trace& trace = out.trace;
    out.code = tavik::usb::FindUsbPrinter(
        match,
        [&]() -> std::unique_ptr<tavik::platform::UsbInterfaceList> {
            trace.listed = true;
            if (!systemGivesList) return nullptr;
            return std::make_unique<ScriptedList>(interfaces, &trace);
        },
        [&](const UsbPath& path) {
            trace.releasedBeforeOpen = trace.released;
            trace.opened.push_back(path);
        });
    return out;
}

// The zero ids play no part in this mode: vid_0483 is found with them, whereas in ExactId mode
// zeros would look for vid_0000.
const Match kSupported{MatchMode::SupportedVendor, 0, 0};
Match exact(int vendorId, int productId) { return Match{MatchMode::ExactId, vendorId, productId}; }

TEST(UsbDiscovery, SupportedVendorModeIgnoresLetterCaseAndOnlyKnowsItsList) {
    struct Case {
        std::string window;
        bool found;
    };
    const Case cases[] = {
        {"vid_067b&pid_2305", true}, {"vid_0416&pid_5011", true}, {"vid_1cbe&pid_0002", true},
        {"vid_0483&pid_5740", true}, {"vid_0471&pid_0055", true}, {"vid_1fc9&pid_2016", true},
        {"vid_28e9&pid_0289", true}, {"VID_0483&PID_5740", true}, {"Vid_1FC9&Pid_2016", true},
        {"vid_04b8&pid_0202", false},   // a vendor outside the list
        {"vid_0484&pid_5740", false},
        {"vid_048", false},             // a path too short to hold the ids
    };
    // Each window gets a list of its own, so a match on one case cannot hide a miss on another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        const Outcome out = discover(kSupported, {{kActive, pathWith(c.window)}});
        if (c.found) {
            EXPECT_EQ(out.code, tavik::usb::kFound);
            // The opened path must equal the original, capitals included: lowering the case serves
            // the comparison and must not alter the path handed to the opener.
            EXPECT_THAT(out.trace.opened, ElementsAre(pathWith(c.window)));
        } else {
            EXPECT_EQ(out.code, tavik::usb::kNoPrinter);
            EXPECT_THAT(out.trace.opened, IsEmpty());
        }
    }
}

TEST(UsbDiscovery, ExactIdModeMatchesBothIdsInTheLoweredWindow) {
    struct Case {
        std::string window;
        int vendorId, productId;
        bool found;
    };
    const Case cases[] = {
        {"VID_1FC9&PID_2016", 0x1FC9, 0x2016, true},
        {"vid_04b8&pid_0202", 0x04B8, 0x0202, true},   // any vendor, listed or not
        {"vid_0000&pid_0000", 0, 0, true},             // ids of 0 look for vid_0000, pid_0000
        {"vid_0483&pid_0000", 0x0483, 0, true},
        {"vid_0483&pid_5740", 0x0483, 0x5741, false},
        {"vid_0483&pid_5740", 0x0484, 0x5740, false},
        {"vid_5740&pid_0483", 0x0483, 0x5740, false},  // ids in each other's field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        const Outcome out = discover(exact(c.vendorId, c.productId), {{kActive, pathWith(c.window)}});
        EXPECT_EQ(out.code, c.found ? tavik::usb::kFound : tavik::usb::kNoPrinter);
        EXPECT_EQ(out.trace.opened.size(), c.found ? 1u : 0u);
    }
    // A vendor outside the supported list is found by its ids only.
    EXPECT_EQ(discover(kSupported, {{kActive, pathWith("vid_04b8&pid_0202")}}).code, tavik::usb::kNoPrinter);
}

TEST(UsbDiscovery, IdsOutsideSixteenBitsFailBeforeAnyEnumeration) {
    // Each pair breaks the range 0 to 65535 in one id, above or below. 65536 is 10000 in hex, five
    // digits where the path has four.
    const int bad[][2] = {{65536, 1}, {-1, 1}, {1, 65536}, {1, -1}, {0x7FFFFFFF, 0}};
    for (const auto& ids : bad) {
        const Outcome out = discover(exact(ids[0], ids[1]), {{kActive, pathWith("vid_0001&pid_0001")}});
        EXPECT_EQ(out.code, tavik::usb::kIdOutOfRange) << ids[0] << "," << ids[1];
        // The list callback never ran, so the range check comes before the system is asked for
        // anything.
        EXPECT_FALSE(out.trace.listed);
    }
    EXPECT_EQ(discover(exact(65535, 65535), {{kActive, pathWith("vid_ffff&pid_ffff")}}).code,
              tavik::usb::kFound);
}

TEST(UsbDiscovery, OnlyInterfacesThatAreExactlyActiveAreExamined) {
    // 3 is 1 + 2 and 5 is 1 + 4. A test of the active bit alone would accept index 0 and open
    // pid_0001 instead of pid_0005.
    const Outcome out = discover(kSupported, {
        {3, pathWith("vid_0483&pid_0001")},        // active and default
        {5, pathWith("vid_0483&pid_0002")},        // active and removed
        {0, pathWith("vid_0483&pid_0003")},
        {kActive, pathWith("vid_04b8&pid_0004")},  // active, vendor not listed
        {kActive, pathWith("vid_0483&pid_0005")},
    });
    EXPECT_EQ(out.code, tavik::usb::kFound);
    // Paths are read for indexes 3 and 4 alone, so flags are checked first, and an unlisted vendor
    // at 3 does not stop the search.
    EXPECT_THAT(out.trace.detailed, ElementsAre(3u, 4u));
    EXPECT_THAT(out.trace.opened, ElementsAre(pathWith("vid_0483&pid_0005")));
}

TEST(UsbDiscovery, TheFirstTwentyInterfacesAreTheWholeSearch) {
    std::vector<ScriptedInterface> interfaces(20, {kActive, pathWith("vid_04b8&pid_0202")});
    interfaces.push_back({kActive, pathWith("vid_0483&pid_5740")});   // index 20
    const Outcome out = discover(kSupported, interfaces);
    EXPECT_EQ(out.code, tavik::usb::kNoPrinter);
    // Must be an ASSERT, since back() on an empty vector is undefined. Twenty queries ending at 19
    // show that index 20 was not even asked for.
    ASSERT_EQ(out.trace.enumerated.size(), 20u);
    EXPECT_EQ(out.trace.enumerated.back(), 19u);
    EXPECT_THAT(out.trace.opened, IsEmpty());

    // At index 19 a printer is still found.
    interfaces.erase(interfaces.begin());
    // Erasing the first entry moved the printer from index 20 to 19, the last one searched.
    EXPECT_EQ(discover(kSupported, interfaces).code, tavik::usb::kFound);
}

TEST(UsbDiscovery, TheFirstMatchInTheSystemsOrderWins) {
    const Outcome out = discover(kSupported, {
        {kActive, pathWith("vid_0416&pid_5011", "serial-a")},
        {kActive, pathWith("vid_067b&pid_2305", "serial-b")},
    });
    EXPECT_EQ(out.code, tavik::usb::kFound);
    EXPECT_THAT(out.trace.opened, ElementsAre(pathWith("vid_0416&pid_5011", "serial-a")));
    // Index 1 was never queried: the search stops at the match.
    EXPECT_THAT(out.trace.enumerated, ElementsAre(0u));
}

TEST(UsbDiscovery, FailuresOfTheSystemListEndTheSearchWithTheirCodes) {
    // No printer at all, in both modes.
    EXPECT_EQ(discover(kSupported, {}).code, tavik::usb::kNoPrinter);
    EXPECT_EQ(discover(exact(0x0483, 0x5740), {}).code, tavik::usb::kNoPrinter);

    // No list from the system.
    const Outcome noList = discover(kSupported, {}, false);
    EXPECT_EQ(noList.code, tavik::usb::kNoInterfaceList);

    // An unreadable path ends the search, although a printer follows.
    const Outcome unreadable = discover(kSupported, {
        {kActive, pathWith("vid_04b8&pid_0202")},
        {kActive, pathWith("vid_0483&pid_5740"), false},
        {kActive, pathWith("vid_0483&pid_5740")},
    });
    EXPECT_EQ(unreadable.code, tavik::usb::kPathUnreadable);
    // Index 2 holds a readable path with the same ids, so carrying on past the failure would have
    // returned kFound.
    EXPECT_THAT(unreadable.trace.enumerated, ElementsAre(0u, 1u));
    EXPECT_THAT(unreadable.trace.opened, IsEmpty());
}

TEST(UsbDiscovery, TheListIsHeldWhileOpeningAndReleasedOnEveryPath) {
    const std::vector<ScriptedInterface> one{{kActive, pathWith("vid_0483&pid_5740")}};
    const Outcome found = discover(kSupported, one);
    // Has to hold first: without an open, releasedBeforeOpen would be false whatever the order of
    // release.
    ASSERT_EQ(found.code, tavik::usb::kFound);
    EXPECT_FALSE(found.trace.releasedBeforeOpen);
    EXPECT_TRUE(found.trace.released);

    // The two remaining exits that hold a list: no match, then an unreadable path.
    EXPECT_TRUE(discover(kSupported, {{kActive, pathWith("vid_04b8&pid_0202")}}).trace.released);
    EXPECT_TRUE(discover(kSupported, {{kActive, pathWith("vid_0483&pid_5740"), false}}).trace.released);
}

}  // namespace
