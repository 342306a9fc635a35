// The machine's graphics: bitmaps, memory and printer device contexts, the
// record of every drawing call, and the documents that reach a printer.
#include "machine_state.h"

namespace quorrel {

using namespace memory;

namespace {

// Sets only the fields that every record shares; callers fill in what their own call adds before
// storing it.
GdiCall NewGdiCall(const char* op, Dc dc) {
  GdiCall call;
  call.op = op;
  call.dc = dc;
  return call;
}

}  // namespace

// ---------- setting up and reading back ----------

Bitmap MemoryMachine::AddBitmap(int width, int height) {
  const Bitmap bitmap = s_->NewHandle();
  s_->bitmaps[bitmap] = {width, height};
  return bitmap;
}

// This is the live record, not a copy: later drawing calls appear in it and may move its elements,
// so references to single entries should not be held across them.
const std::vector<GdiCall>& MemoryMachine::GdiCalls() const { return s_->gdiCalls; }

const std::vector<PrintedDocument>& MemoryMachine::PrintedDocuments() const {
  return s_->documents;
}

int MemoryMachine::LiveDcs() const { return static_cast<int>(s_->dcs.size()); }

// ---------- System ----------

bool MemoryMachine::GetBitmapSize(Bitmap bitmap, int& width, int& height) {
  s_->Log("GetObjectA");
  auto it = s_->bitmaps.find(bitmap);
  // An unknown bitmap leaves width, height and the last error as they were.
  if (it == s_->bitmaps.end()) return false;
  width = it->second.first;
  height = it->second.second;
  return true;
}

Dc MemoryMachine::CreateCompatibleDC(Dc /*dc*/) {
  const Dc dc = s_->NewHandle();
  s_->dcs[dc] = State::DcState{true, "", 0, -1};
  s_->gdiCalls.push_back(NewGdiCall("CreateCompatibleDC", dc));
  return dc;
}

void MemoryMachine::SelectObject(Dc dc, Bitmap bitmap) {
  GdiCall call = NewGdiCall("SelectObject", dc);
  call.selected = bitmap;
  // The call is recorded before the context is looked up, so a selection into an unknown context
  // still shows in the record.
  s_->gdiCalls.push_back(call);
  auto it = s_->dcs.find(dc);
  if (it != s_->dcs.end()) it->second.selected = bitmap;
}

Dc MemoryMachine::CreateDCA(const char* device) {
  GdiCall call = NewGdiCall("CreateDCA", 0);
  call.text = Text(device);
  const PrinterRecord* printer = s_->FindPrinter(call.text);
  if (printer) {
    call.dc = s_->NewHandle();
    // Keeps the printer's own spelling, not the caller's, and StartDocA passes it on to the
    // printed document.
    s_->dcs[call.dc] = State::DcState{false, printer->name, 0, -1};
  } else {
    s_->Fail(kErrorInvalidPrinterName);
  }
  // Stored only now so that the record holds the new handle; when no printer matches, both the
  // record and the result have 0.
  s_->gdiCalls.push_back(call);
  return call.dc;
}

int MemoryMachine::StartDocA(Dc dc, const char* documentName) {
  GdiCall call = NewGdiCall("StartDocA", dc);
  call.text = Text(documentName);
  s_->gdiCalls.push_back(call);
  auto it = s_->dcs.find(dc);
  if (it == s_->dcs.end() || it->second.memory) return -1;
  // The index is taken before the entry is added, so it points at the new document. An index is
  // kept because the vector may move its elements as it grows.
  it->second.document = static_cast<int>(s_->documents.size());
  s_->documents.push_back({it->second.printer, call.text, 0, false});
  // Job numbers start at 1: the first document has index 0 and returns 1, so no successful start
  // returns 0.
  return it->second.document + 1;
}

int MemoryMachine::StartPage(Dc dc) {
  s_->gdiCalls.push_back(NewGdiCall("StartPage", dc));
  auto it = s_->dcs.find(dc);
  // A negative index means that no StartDocA has succeeded on this context, as with a memory
  // context.
  if (it == s_->dcs.end() || it->second.document < 0) return -1;
  // Pages are counted when they start, so a page without EndPage is included.
  ++s_->documents[it->second.document].pages;
  return 1;
}

int MemoryMachine::DrawTextA(Dc dc, const char* text, Rect& rect, unsigned format) {
  GdiCall call = NewGdiCall("DrawTextA", dc);
  call.text = Text(text);
  call.rect = rect;
  call.format = format;
  s_->gdiCalls.push_back(call);
  return s_->dcs.count(dc) ? 1 : 0;
}

bool MemoryMachine::BitBlt(Dc dest, int x, int y, int width, int height, Dc source,
                           int /*sourceX*/, int /*sourceY*/, std::uint32_t rop) {
  GdiCall call = NewGdiCall("BitBlt", dest);
  call.x = x;
  call.y = y;
  call.width = width;
  call.height = height;
  call.source = source;
  call.rop = rop;
  auto it = s_->dcs.find(source);
  // Notes the bitmap that the source holds at this moment, so the record still tells which picture
  // was drawn after the source selects another or is deleted.
  if (it != s_->dcs.end()) call.selected = it->second.selected;
  s_->gdiCalls.push_back(call);
  return s_->dcs.count(dest) && it != s_->dcs.end();
}

bool MemoryMachine::TextOutA(Dc dc, int x, int y, const char* text) {
  GdiCall call = NewGdiCall("TextOutA", dc);
  call.x = x;
  call.y = y;
  call.text = Text(text);
  s_->gdiCalls.push_back(call);
  return s_->dcs.count(dc) != 0;
}

int MemoryMachine::EndPage(Dc dc) {
  s_->gdiCalls.push_back(NewGdiCall("EndPage", dc));
  return s_->dcs.count(dc) ? 1 : -1;
}

int MemoryMachine::EndDoc(Dc dc) {
  s_->gdiCalls.push_back(NewGdiCall("EndDoc", dc));
  auto it = s_->dcs.find(dc);
  if (it == s_->dcs.end() || it->second.document < 0) return -1;
  s_->documents[it->second.document].ended = true;
  return 1;
}

bool MemoryMachine::DeleteDC(Dc dc) {
  s_->gdiCalls.push_back(NewGdiCall("DeleteDC", dc));
  // Only the context goes; its entry in the printed documents stays, with ended still false if
  // EndDoc was not called.
  return s_->dcs.erase(dc) != 0;
}

}  // namespace quorrel
