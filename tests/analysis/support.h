// Fixtures of the analysis tests: bitmaps of the JPEG tests' pictures, and a picture compressed
// and read back as the preview does.
#pragma once

#include "analysis/analysis.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

namespace analysistest {

std::unique_ptr<TBitmap> BitmapOf(const QImage& picture);
// cjpeg's switches for a quality and the options, as Save As compresses.
std::string CjpegSwitches(int quality, const TAnalysisOptions& options);
// The picture compressed at quality with the options and decoded again.
std::unique_ptr<TBitmap> RoundTrip(const TBitmap& source, const TAnalysisOptions& options,
                                   int quality);
// Photo-like pictures made in code, the same for the same size. Middle detail: flat, slowly
// shaded edges around fine saturated colour detail in the middle third (all the damage sits
// there). Sky: a smooth sky with faint grain over the upper three fifths, textured ground with
// saturated patches below. Discs: a sky with grain, a band of fine texture across the middle
// and three discs of flat saturated colour (a flat colour has no contrast to hide the damage at
// its edges). Grey ramp: grey levels 0 to 255 across, with faint grain.
QImage MiddleDetailPicture(int width, int height);
QImage SkyPicture(int width, int height);
QImage DiscsPicture(int width, int height);
QImage GreyRampPicture(int width, int height);
// The same, decoded for measuring (the accurate DCT, grey with no dither).
std::unique_ptr<TBitmap> RoundTripForMeasuring(const TBitmap& source,
                                               const TAnalysisOptions& options, int quality);
// Threads of this process now.
int ThreadCount();
// The processes whose parent is this one, running or not yet reaped.
std::vector<int> ChildProcesses();
// True when this process has no child at all, reaped or not (waitpid finds none).
bool NoChildLeft();

}  // namespace analysistest
