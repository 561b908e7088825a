// The commands behind the window's events. Each makes its own JPEG images, sets their options
// from the controls, uses them and lets them go; the panes keep only bitmaps, which share their
// pixels with the images that produced them.
//
// A failed command puts the normal cursor back and releases every image and file it made, on
// every way out: a stuck hourglass and leaked files help nobody.
#include "app/explorer/MainWindow.h"

#include "app/shared/commandrules.h"
#include "app/shared/safesave.h"
#include "app/explorer/tempfile.h"
#include "app/shared/sourcepicture.h"
#include "jpeg/jpeg.h"

#include "jpeg/tablequality.h"

#include <QCheckBox>
#include <QComboBox>

#include <filesystem>
#include <algorithm>
#include <memory>

void TForm1::LoadSource(const std::string& FileName)
{
    std::vector<std::string> notes;
    if (IsBitmapFileName(FileName)) {
        Image1->Picture()->LoadFromFile(FileName);
        SourceMarkers = nullptr;
        SourceWarning.clear();
        SourceTableQuality = 0;
    } else if (TBitmap other; LoadOtherFormat(FileName, other, &notes)) {
        // PNG, TIFF and WebP by their content, at full size whatever the Scale.
        Image1->Picture()->Bitmap()->Assign(&other);
        SourceMarkers = nullptr;
        SourceWarning.clear();
        SourceTableQuality = 0;
    } else {
        auto jpeg = std::make_unique<TJPEGImage>();
        jpeg->SetScaleStep(ScaleStepFromItemIndex(RadioGroup1->ItemIndex()));
        jpeg->LoadFromFile(FileName);
        TMemoryStream& bytes = *jpeg->Shared()->Data;
        auto markers = std::make_shared<const TJPEGMarkers>(
            ReadJPEGMarkers(bytes.Memory(), size_t(bytes.Size())));
        Image1->Picture()->Bitmap()->Assign(jpeg.get());  // decodes, and so learns its warning
        if (!jpeg->CodecWarning().empty())
            notes.push_back(jpeg->CodecWarning());
        SourceMarkers = std::move(markers);
        SourceWarning = jpeg->CodecWarning();
        SourceTableQuality =
            jpeg->ScaleStep() == 0
                ? ScaledTableQuality(bytes.Memory(), size_t(bytes.Size())).value_or(0)
                : 0;
    }
    SourceNotes = std::move(notes);
    emit SourceLoaded();
    GroupBox1->setEnabled(true);
    RunPreview();
}

void TForm1::RunPreview()
{
    emit PreviewStarting();
    TBusyCursor busy;
    const std::string temporaryFile = PrepareTemporaryFile();
    // Held from the write to the size read-out, so another running copy never reads or measures
    // bytes that this one is halfway through writing. The three steps reach the file through
    // the lock's own descriptor, never by name again.
    TTemporaryFileLock lock(temporaryFile);
    {
        auto writing = std::make_unique<TJPEGImage>();
        writing->SetEncoding(EncodingOfControls());
        writing->SetDecodeSpeed(CheckBox3->isChecked() ? dsFast : dsAccurate);
        // The options are all set first: the setters drop the image's bitmap on a change.
        writing->Assign(Image1->Picture()->Bitmap());
        writing->SaveToStream(lock.Rewrite());
    }
    {
        auto reading = std::make_unique<TJPEGImage>();
        reading->SetGrayscale(CheckBox2->isChecked());
        reading->Progressive = CheckBox1->isChecked();
        reading->SetDecodeSpeed(CheckBox3->isChecked() ? dsFast : dsAccurate);
        reading->LoadFromStream(lock.Reread());
        Image2->Picture()->Bitmap()->Assign(reading.get());
    }
    int64_t measured = 0;
    lock.Measure([this, &measured](int64_t size) {
        measured = size;
        Label2->SetCaption(FilesizeCaption(size));
    });
    Label1->SetCaption(QualityCaption(ScrollBar1->Position()));
    emit PreviewShown(ScrollBar1->Position(), measured);
}

void TForm1::Open1Click()
{
    Guarded([this] {
        if (!OpenDialog1->Execute())
            return;
        TBusyCursor busy;
        LoadSource(OpenDialog1->FileName);
    });
}

void TForm1::OpenFile(const std::string& FileName)
{
    Guarded([this, &FileName] {
        // Kept as the dialog keeps a confirmed name, whether or not the file then loads: a change
        // of Scale reads it again.
        OpenDialog1->FileName = FileName;
        TBusyCursor busy;
        LoadSource(OpenDialog1->FileName);
    });
}

void TForm1::ScrollBar1Scroll(int ScrollCode, int&)
{
    Guarded([this, ScrollCode] {
        if (ScrollCode == scEndScroll)
            RunPreview();
    });
}

void TForm1::CheckBox3Click()
{
    Guarded([this] {
        CheckBox4->setEnabled(CheckBox1->isChecked());
        ShowWhichSettingsApply();
        RunPreview();
    });
}

// Save As asks before it replaces a file, and says so plainly when the file is the open picture's
// own: a save at a low quality over it would otherwise lose the original without a word.
bool TForm1::ConfirmReplacing(const std::string& FileName)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(fs::path(FileName), ec))
        return true;
    const std::string& source = OpenDialog1->FileName;
    const bool open = !source.empty() && fs::equivalent(fs::path(FileName), fs::path(source), ec);
    const std::string quality = std::to_string(ScrollBar1->Position());
    const std::string text =
        open ? FileName +
                   " is the picture that is open. Replacing it writes this picture at quality " +
                   quality + " over it, and the file as it is now is lost.\n\nReplace it?"
             : FileName + " already exists.\n\nReplace it with this picture at quality " + quality +
                   "?";
    return AskQuestion("Save As", text);
}

void TForm1::ComboBox1Change()
{
    Guarded([this] { RunPreview(); });
}

TJPEGEncoding TForm1::EncodingOfControls() const
{
    TJPEGEncoding e;
    e.Progressive = CheckBox1->isChecked();
    e.Grayscale = CheckBox2->isChecked();
    e.OptimizeCoding = CheckBox5->isChecked();
    e.Chroma = TJPEGChromaSubsampling(std::clamp(ComboBox1->currentIndex(), 0, 2));
    e.Quality = ScrollBar1->Position();
    return e;
}

void TForm1::ShowWhichSettingsApply()
{
    CheckBox5->setEnabled(!CheckBox1->isChecked());
    Label3->setEnabled(!CheckBox2->isChecked());
    ComboBox1->setEnabled(!CheckBox2->isChecked());
}

void TForm1::SetEncoderControls(bool OptimizeCoding, int ChromaIndex)
{
    CheckBox5->setChecked(OptimizeCoding);
    ComboBox1->setCurrentIndex(std::clamp(ChromaIndex, 0, 2));
    ShowWhichSettingsApply();
}

void TForm1::SaveAs1Click()
{
    Guarded([this] {
        // Nothing to save is an error of its own, not an empty file over the chosen one.
        TGraphic* source = Image1->Picture()->Graphic();
        if (!source || source->GetEmpty())
            throw EInvalidGraphicOperation("There is no picture to save: open a picture first");
        if (!SaveDialog1->Execute())
            return;
        if (!ConfirmReplacing(SaveDialog1->FileName))
            return;
        auto jpeg = std::make_unique<TJPEGImage>();
        jpeg->SetEncoding(EncodingOfControls());
        jpeg->SetSmoothing(CheckBox4->isChecked());
        jpeg->SetDecodeSpeed(dsAccurate);
        if (KeepMetadata1->isChecked())
            jpeg->Markers = SourceMarkers;
        jpeg->Assign(Image1->Picture()->Bitmap());
        SaveReplacingFile(*jpeg, SaveDialog1->FileName);
    });
}

void TForm1::Exit1Click()
{
    Guarded([] { Application().Terminate(); });
}

void TForm1::RadioGroup1Click()
{
    Guarded([this] { LoadSource(OpenDialog1->FileName); });
}
