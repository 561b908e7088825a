// The commands behind the window's events. Each makes its own JPEG images, sets their options
// from the controls, uses them and lets them go; the panes keep only bitmaps, which share their
// pixels with the images that produced them.
//
// A failed command puts the normal cursor back and releases every image and file it made, on
// every way out: a stuck hourglass and leaked files help nobody.
#include "app/explorer/MainWindow.h"

#include "app/shared/commandrules.h"
#include "app/shared/orientation.h"
#include "app/shared/safesave.h"
#include "app/explorer/tempfile.h"
#include "app/shared/sourcepicture.h"
#include "analysis/analysis.h"
#include "analysis/lanes.h"
#include "jpeg/exif.h"
#include "jpeg/jpeg.h"

#include "jpeg/tablequality.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>

namespace {

// The perceptual encoder decides its blocks on the processors the analysis may use (the same
// bytes on any number of threads); the codec's own encoder runs on one whatever this says.
int EncoderThreadsOf(const TJPEGImage& image)
{
    return image.Encoding().Encoder == ecPerceptual ? int(std::max(1u, AnalysisThreads())) : 1;
}

// The pane's picture turned upright by the source's orientation.
void ShowUpright(TBitmap& pane, int orientation)
{
    if (orientation > 1)
        pane.SetImage(Upright(pane.Image(), orientation));
}

}  // namespace

void TForm1::LoadSource(const std::string& FileName)
{
    std::vector<std::string> notes;
    auto facts = std::make_shared<TSourcePicture>();
    if (IsBitmapFileName(FileName)) {
        Image1->Picture()->LoadFromFile(FileName);
        SourceMarkers = nullptr;
        SourceWarning.clear();
        facts->Kind = TSourceKind::Bitmap;
        SourceTableQuality = 0;
    } else if (TBitmap other; LoadOtherFormat(FileName, other, &notes, facts.get())) {
        SourceTableQuality = 0;
        // PNG, TIFF and WebP by their content, at full size whatever the Scale.
        ShowUpright(other, facts->Orientation);
        Image1->Picture()->Bitmap()->Assign(&other);
        SourceMarkers = facts->Markers;
        SourceWarning.clear();
        SourceTableQuality = 0;
    } else {
        auto jpeg = std::make_unique<TJPEGImage>();
        const uint8_t scaleStep = ScaleStepFromItemIndex(RadioGroup1->ItemIndex());
        jpeg->SetScaleStep(scaleStep);
        jpeg->LoadFromFile(FileName);
        TMemoryStream& bytes = *jpeg->Shared()->Data;
        TJPEGHeaderFacts header;
        auto markers = std::make_shared<const TJPEGMarkers>(
            ReadJPEGMarkers(bytes.Memory(), size_t(bytes.Size()), &header));
        Image1->Picture()->Bitmap()->Assign(jpeg.get());  // decodes, and so learns its warning
        if (!jpeg->CodecWarning().empty())
            notes.push_back(jpeg->CodecWarning());
        // The display keeps its own decode (a grey picture through the display's colour map);
        // the analysis and Save As take the picture's exact levels, decoded as every surface
        // decodes a source. At a reduced scale the display is all there is.
        const bool inexact = header.Colour != TJPEGColour::Colour;
        if (inexact && scaleStep == 0) {
            TSourceFile file;
            file.Name = FileName;
            file.Bytes = std::make_shared<TMemoryStream>();
            file.Bytes->WriteBuffer(bytes.Memory(), bytes.Size());
            *facts = DecodeSourceFile(file);
            for (const std::string& note : facts->Notes)
                notes.push_back(note);
        } else {
            facts->Markers = markers;
            facts->Grey = header.Colour == TJPEGColour::Grey;
            facts->Density = header.Density ? header.Density : ExifDensity(*markers);
            facts->Orientation = ExifOrientation(*markers);
            facts->Profile = ICCProfileOf(*markers);
        }
        SourceMarkers = facts->Markers;
        SourceWarning = jpeg->CodecWarning();
        SourceTableQuality =
            jpeg->ScaleStep() == 0
                ? ScaledTableQuality(bytes.Memory(), size_t(bytes.Size())).value_or(0)
                : 0;
        ShowUpright(*Image1->Picture()->Bitmap(), facts->Orientation);
        TagColours(*Image1->Picture()->Bitmap(), facts->Profile);  // what the analysis measures in
        if (facts->Picture)
            facts->Picture->SetImage(Upright(facts->Picture->Image(), facts->Orientation));
    }
    SourceFacts = std::move(facts);
    SourceNotes = std::move(notes);
    emit SourceLoaded();
    GroupBox1->setEnabled(true);
    RunPreview();
}

// One preview as the window thread waits for it. Its work (compress, write the scratch file,
// read it back, decode, measure) runs on the preview lane with what it needs in Work, and is shown
// by the window thread when it has finished and is still the newest.
struct TForm1::TPreviewJob {
    struct TWork {
        std::unique_ptr<TJPEGImage> Writing, Reading;
        bool Decoded = false;  // the read-back is decoded: the pane can show it
        int64_t Size = 0;
        std::exception_ptr Failure;
    };
    uint64_t Id = 0;
    int Quality = 0;         // the quality bar's position it was asked at
    bool Cancelled = false;  // by the user or by a newer preview: nothing of it is shown
    bool Finished = false;   // its work has ended and said so
    QEventLoop* Waiting = nullptr;
    TPreviewJob* Superseded = nullptr;  // the older preview this one runs inside
    std::shared_ptr<TWork> Work;
};

namespace {

using TPreviewWorkHook = std::function<void(const std::atomic<bool>&)>;
std::mutex previewWorkHookMutex;
TPreviewWorkHook previewWorkHook;

// A copy: a test may set another while a cancelled preview's work still ends.
TPreviewWorkHook PreviewWorkHook()
{
    const std::lock_guard lock(previewWorkHookMutex);
    return previewWorkHook;
}

}  // namespace

void SetPreviewWorkHookForTesting(std::function<void(const std::atomic<bool>& Cancelled)> Hook)
{
    const std::lock_guard lock(previewWorkHookMutex);
    previewWorkHook = std::move(Hook);
}

void TForm1::CancelPreview()
{
    if (!preview_ || preview_->Cancelled)
        return;
    preview_->Cancelled = true;
    if (preview_->Waiting)
        preview_->Waiting->quit();
    if (previewLane_)
        previewLane_->Stop();
}

void TForm1::RunPreview()
{
    static uint64_t lastId = 0;
    TPreviewJob job;
    job.Id = ++lastId;
    job.Quality = ScrollBar1->Position();
    // The newest request wins: the running preview's work stops at its next row or band, and its
    // call, waiting below this one, shows nothing and returns after this one.
    if (preview_) {
        preview_->Cancelled = true;
        if (preview_->Waiting)
            preview_->Waiting->quit();
    }
    job.Superseded = preview_;
    preview_ = &job;
    struct TRunning {
        TForm1* form;
        TPreviewJob* superseded;
        ~TRunning()
        {
            form->preview_ = superseded;
            emit form->PreviewEnded();
        }
    } running{this, job.Superseded};
    emit PreviewStarting();
    // Said to be over on every way out, a failure too.
    struct TEnded {
        TForm1* form;
        ~TEnded() { emit form->PreviewProgress(100); }
    } ended{this};
    // Reported on the lane, shown on the window thread while this preview is the one waited for.
    const auto half = [this, id = job.Id](int first) {
        return [this, first, id](TObject*, TProgressStage, uint8_t percent, bool, const TRect&,
                                 const std::string&) {
            const int value = std::min(99, first + percent / 2);
            QMetaObject::invokeMethod(
                this,
                [this, value, id] {
                    if (preview_ && preview_->Id == id && !preview_->Cancelled)
                        emit PreviewProgress(value);
                },
                Qt::QueuedConnection);
        };
    };
    emit PreviewProgress(0);
    TBusyCursor busy;
    const std::string temporaryFile = PrepareTemporaryFile();
    auto work = std::make_shared<TPreviewJob::TWork>();
    work->Writing = std::make_unique<TJPEGImage>();
    work->Writing->SetEncoding(EncodingOfControls());
    work->Writing->SetDecodeSpeed(CheckBox3->isChecked() ? dsFast : dsAccurate);
    work->Writing->EncoderThreads = EncoderThreadsOf(*work->Writing);
    work->Writing->OnProgress = half(0);
    // The options are all set first: the setters drop the image's bitmap on a change. The image
    // shares the source's pixels, so a source opened meanwhile leaves this preview its own.
    work->Writing->Assign(Image1->Picture()->Bitmap());
    work->Reading = std::make_unique<TJPEGImage>();
    work->Reading->SetGrayscale(CheckBox2->isChecked());
    work->Reading->Progressive = CheckBox1->isChecked();
    work->Reading->SetDecodeSpeed(CheckBox3->isChecked() ? dsFast : dsAccurate);
    work->Reading->OnProgress = half(50);
    job.Work = work;
    if (!previewLane_)
        previewLane_ = std::make_unique<TWorkLane>([this](TWorkLane::TJob done) {
            // The job holds the images: they go on the window thread.
            QMetaObject::invokeMethod(
                this, [done = std::move(done)] {}, Qt::QueuedConnection);
        });
    QEventLoop waiting;
    job.Waiting = &waiting;
    previewLane_->Submit([this, work, temporaryFile, id = job.Id](const TCancelFlag& cancel) {
        try {
            work->Writing->SetCancelFlag(&cancel.Flag());
            work->Reading->SetCancelFlag(&cancel.Flag());
            if (const TPreviewWorkHook hook = PreviewWorkHook())
                hook(cancel.Flag());
            if (!cancel.Cancelled()) {
                // Held from the write to the size read-out, so another running copy never reads
                // or measures bytes that this one is halfway through writing. The three steps
                // reach the file through the lock's own descriptor, never by name again.
                TTemporaryFileLock lock(temporaryFile);
                work->Writing->EnsureCompressed();
                if (!cancel.Cancelled()) {
                    work->Writing->SaveToStream(lock.Rewrite());
                    work->Reading->LoadFromStream(lock.Reread());
                    work->Reading->DecodedBitmap();
                }
                if (!cancel.Cancelled()) {
                    work->Decoded = true;
                    lock.Measure([&work](int64_t size) { work->Size = size; });
                }
            }
        } catch (...) {
            work->Failure = std::current_exception();
        }
        // The work is over: its call, when it still waits, takes what it left.
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                for (TPreviewJob* j = preview_; j; j = j->Superseded)
                    if (j->Id == id && j->Waiting) {
                        j->Finished = true;
                        j->Waiting->quit();
                    }
            },
            Qt::QueuedConnection);
    });
    waiting.exec();
    job.Waiting = nullptr;
    // Cancelled or superseded: the pane and its read-outs stay as the last shown preview left
    // them, and a newer preview's are never overwritten. A loop that ended otherwise (the
    // application quitting) shows nothing either.
    if (job.Cancelled || !job.Finished)
        return;
    if (work->Decoded)
        Image2->Picture()->Bitmap()->Assign(work->Reading.get());
    if (work->Failure)
        std::rethrow_exception(work->Failure);
    Label2->SetCaption(FilesizeCaption(work->Size));
    Label1->SetCaption(QualityCaption(job.Quality));
    emit PreviewShown(job.Quality, work->Size);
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
    Guarded([this] {
        ShowWhichSettingsApply();
        RunPreview();
    });
}

void TForm1::SpinBox1Change()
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
    e.ChromaQuality = SpinBox1->value();
    e.Encoder = ComboBox2->currentIndex() == int(ecPerceptual) ? ecPerceptual : ecCodec;
    e.Quality = ScrollBar1->Position();
    return e;
}

void TForm1::ShowWhichSettingsApply()
{
    const bool codec = ComboBox2->currentIndex() != int(ecPerceptual);
    CheckBox5->setEnabled(codec && !CheckBox1->isChecked());
    Label3->setEnabled(!CheckBox2->isChecked());
    ComboBox1->setEnabled(!CheckBox2->isChecked());
    Label4->setEnabled(codec && !CheckBox2->isChecked());
    SpinBox1->setEnabled(codec && !CheckBox2->isChecked());
}

void TForm1::SetChromaQualityAndEncoder(int ChromaQuality, int EncoderIndex)
{
    {
        // Set by the program: no preview of its own (SpinBox1Change is the user's change).
        const QSignalBlocker quiet(SpinBox1);
        SpinBox1->setValue(std::clamp(ChromaQuality, SpinBox1->minimum(), SpinBox1->maximum()));
    }
    ComboBox2->setCurrentIndex(std::clamp(EncoderIndex, 0, ComboBox2->count() - 1));
    ShowWhichSettingsApply();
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
        // The dialog opens with a name to take or change: the source's with the quality, in the
        // folder of the last save. Cancelled, the last confirmed name stays as it was.
        const std::string confirmed = SaveDialog1->FileName;
        if (!OpenDialog1->FileName.empty())
            SaveDialog1->FileName = ProposedSaveName(
                OpenDialog1->FileName, ScrollBar1->Position(),
                confirmed.empty() ? SaveDialog1->InitialDir
                                  : std::filesystem::path(confirmed).parent_path().string());
        if (!SaveDialog1->Execute()) {
            SaveDialog1->FileName = confirmed;
            return;
        }
        if (!ConfirmReplacing(SaveDialog1->FileName))
            return;
        auto jpeg = std::make_unique<TJPEGImage>();
        jpeg->SetEncoding(EncodingOfControls());
        jpeg->SetSmoothing(CheckBox4->isChecked());
        jpeg->SetDecodeSpeed(dsAccurate);
        jpeg->EncoderThreads = EncoderThreadsOf(*jpeg);
        // The exact picture where the display shows another, stored the way round the source
        // stored it: with the metadata its orientation tag shows it upright again, and without
        // it the file is the plain save of the same pixels, as --strip-all writes it.
        TBitmap* shown = SourceFacts && SourceFacts->Picture ? SourceFacts->Picture.get()
                                                             : Image1->Picture()->Bitmap();
        TBitmap written;
        written.Assign(shown);
        if (SourceFacts) {
            jpeg->Density = SourceFacts->Density;
            if (SourceFacts->Orientation > 1)
                written.SetImage(AsStored(shown->Image(), SourceFacts->Orientation));
            if (KeepMetadata1->isChecked())
                jpeg->Markers = OutputMarkers(*SourceFacts, CheckBox2->isChecked(),
                                              TKeepMetadata::All, nullptr);
        } else if (KeepMetadata1->isChecked()) {
            jpeg->Markers = SourceMarkers;
        }
        jpeg->Assign(&written);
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
