// Placeholder so the tree links while the image object is being written.
#include "jpeg/codec.h"

TJPEGDefaults JPEGDefaults;

namespace {
[[noreturn]] void Todo() { throw EInvalidGraphicOperation("not written yet"); }
}

TJPEGData::~TJPEGData() = default;
TJPEGImage::TJPEGImage() : Quality(90), Progressive(false), smoothing_(true), grayscale_(false),
    outputDepth_(od24Bit), decodeSpeed_(dsAccurate), incrementalDisplay_(false), scaleStep_(0) {}
TJPEGImage::~TJPEGImage() = default;
void TJPEGImage::Assign(TPersistent*) { Todo(); }
void TJPEGImage::AssignTo(TPersistent*) { Todo(); }
bool TJPEGImage::GetEmpty() { return true; }
int32_t TJPEGImage::GetWidth() { return 0; }
int32_t TJPEGImage::GetHeight() { return 0; }
void TJPEGImage::SetWidth(int32_t) { Todo(); }
void TJPEGImage::SetHeight(int32_t) { Todo(); }
HPALETTE TJPEGImage::GetPalette() { return nullptr; }
void TJPEGImage::SetPalette(HPALETTE) { Todo(); }
bool TJPEGImage::Equals(TGraphic*) { return false; }
void TJPEGImage::Draw(TCanvas&, const TRect&) { Todo(); }
void TJPEGImage::LoadFromStream(TStream&) { Todo(); }
void TJPEGImage::SaveToStream(TStream&) { Todo(); }
void TJPEGImage::LoadFromClipboardFormat(TClipboardFormat, THandle, HPALETTE) { Todo(); }
void TJPEGImage::SaveToClipboardFormat(TClipboardFormat&, THandle&, HPALETTE&) { Todo(); }
void TJPEGImage::ReadData(TStream&) { Todo(); }
void TJPEGImage::WriteData(TStream&) { Todo(); }
void TJPEGImage::Changed(TObject* Sender) { TGraphic::Changed(Sender); }
void TJPEGImage::ReadCompressed(int32_t, TStream&) { Todo(); }
void TJPEGImage::SetGrayscale(bool) { Todo(); }
void TJPEGImage::SetSmoothing(bool) { Todo(); }
void TJPEGImage::SetDecodeSpeed(TJPEGPerformance) { Todo(); }
void TJPEGImage::SetScaleStep(uint8_t) { Todo(); }
void TJPEGImage::SetOutputDepth(TJPEGPixelFormat) { Todo(); }
void TJPEGImage::SetIncrementalDisplay(bool) { Todo(); }
void TJPEGImage::ResetData() {}
void TJPEGImage::ResetBitmap() {}
void TJPEGImage::DropBitmap() {}
void DetectDisplayDepth() {}
void RegisterJPEGFormat() {}
void InitializeJPEGSubsystem() {}
void FinalizeJPEGSubsystem() {}
