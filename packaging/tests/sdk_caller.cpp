// The C++ program built from the SDK alone: tavik.h included from C++, so
// that its declarations reach the compiler inside the header's extern "C",
// and all 41 exports called by the names the header gives them.  A port is
// held by an object that closes it, as C++ callers tend to hold them.
#include <tavik.h>

#include "sdk_checks.h"
#include "sdk_calls.h"

namespace {

// A port of one transport, closed when the object goes.
template <int (TAVIK_CALL *Close)(int)>
class PortHold {
public:
    explicit PortHold(int number) : number_(number) {}
    ~PortHold() {
        if (number_ > 0) Close(number_);
    }
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;
    bool open() const { return number_ > 0; }
    int number() const { return number_; }

private:
    int number_;
};

}  // namespace

static int sdk_checks() {
    callEveryExport();
    // An open that fails leaves nothing to close; the hold says so.
    const PortHold<CloseLpt> lpt(OpenLptA(NO_DEVICE));
    expectEq(lpt.open(), false, "a parallel port that does not exist is not held");
    expectEq(lpt.number(), TAVIK_LPT_OPEN_FAILED, "its open gave -1");
    const PortHold<CloseUsb> usb(OpenUsbTO(50));
    expectEq(usb.open(), false, "no USB printer is held");
    return sdkFinish();
}
