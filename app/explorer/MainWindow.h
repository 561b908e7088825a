// The explorer's one window: the source picture on the left, the re-encoded preview on the right,
// the settings along the bottom and the File menu. The window keeps no data of its own:
// everything the commands read or change lives in its controls, and every layout value lives in
// MainWindow.ui.
#pragma once

#include "app/shared/sourcepicture.h"
#include "jpeg/jpeg.h"
#include "jpeg/markers.h"
#include "platform/forms.h"

#include <QMainWindow>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QMenu;
class QMenuBar;
class QSpinBox;
class TWorkLane;

namespace Ui {
class TForm1;
}

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The components, in the order the window declares them.
    TImage* Image1;
    TSplitter* Splitter1;
    TImage* Image2;
    QGroupBox* GroupBox1;
    QMenuBar* MainMenu1;
    QMenu* File1;
    QAction* Open1;
    QAction* SaveAs1;
    QAction* Exit1;
    // The View menu joins the menu bar only when the analysis window is attached
    // (AttachQualityAnalysis, app/analysiswindow/analysiswindow.h, through the window's link in
    // app/explorer/mainwindowlink.h): the stored window itself has File alone.
    QMenu* View1;
    QAction* QualityAnalysis1;
    // Save As copies a JPEG source's metadata (EXIF, XMP, IPTC, ICC profile, comments) into the
    // file while this is checked. It joins the File menu with AttachSaveOptions: the stored
    // window's File menu holds its three commands alone.
    QAction* KeepMetadata1;
    TOpenDialog* OpenDialog1;
    TSaveDialog* SaveDialog1;
    TScrollBar* ScrollBar1;
    TLabel* Label1;
    TLabel* Label2;
    QCheckBox* CheckBox1;  // Progressive Encoding
    QCheckBox* CheckBox2;  // GrayScale
    QCheckBox* CheckBox3;  // Faster Preview
    TRadioGroup* RadioGroup1;
    QCheckBox* CheckBox4;  // Smoothing
    // The encoder settings beside Quality, Progressive and GrayScale: the chroma choice and the
    // colour components' own quality on the row of Smoothing, and right of Scale (in Panel1,
    // which the read-outs push right with the Scale group) the encoder and the Huffman box.
    TLabel* Label3;
    QComboBox* ComboBox1;  // Chroma: 4:2:0, 4:2:2, 4:4:4, in TJPEGChromaSubsampling's order
    TLabel* Label4;
    QSpinBox* SpinBox1;  // Chroma Quality: 0 (shown "Same": the quality bar's) or 1 to 100
    QWidget* Panel1;
    TLabel* Label5;
    QComboBox* ComboBox2;  // Encoder: Codec, Perceptual, in TJPEGEncoder's order
    QCheckBox* CheckBox5;  // Optimise Huffman

    // The shared steps of the commands.
    void LoadSource(const std::string& FileName);
    // Compresses the source at the controls' settings into the scratch file, reads it back and
    // shows it with its quality and size. The work runs on a thread of its own while the window
    // goes on (painting, the progress bar, the user's input); the call returns once the preview
    // is shown, cancelled or superseded. A newer preview started meanwhile (any change of a
    // setting, the quality bar or the source) cancels this one, and only the newest is shown: the
    // pane and its read-outs always come from one finished preview of the settings it was asked
    // for, never from an older one over a newer.
    void RunPreview();
    // Cancels the running preview (Esc, the Cancel button by the progress bar): the pane and its
    // read-outs keep the last finished preview's, and no PreviewShown comes for it. Nothing
    // happens while no preview runs.
    void CancelPreview();
    // True from a preview's start until its call returns.
    bool PreviewRunning() const { return preview_ != nullptr; }
    // Open1Click as if the open dialog had returned FileName: the program's command line uses it.
    void OpenFile(const std::string& FileName);
    // Puts the encoder settings into their controls, as the user would (the analysis window's
    // "Use these settings"); the next preview and Save As use them.
    void SetEncoderControls(bool OptimizeCoding, int ChromaIndex);
    // The same for the chroma quality (0: the quality bar's) and the encoder (TJPEGEncoder's
    // order); values out of range are brought to the nearer end.
    void SetChromaQualityAndEncoder(int ChromaQuality, int EncoderIndex);
    // What the controls ask the encoder for: Progressive Encoding, GrayScale, the quality bar,
    // the Huffman tables box, the chroma choice, the chroma quality and the encoder. The preview,
    // Save As and the link's options all read this one value.
    TJPEGEncoding EncodingOfControls() const;

    // The metadata segments of the source in Image1 when it was read from a JPEG file; none for
    // other sources. Save As writes them into its file while KeepMetadata1 is checked.
    std::shared_ptr<const TJPEGMarkers> SourceMarkers;
    // What reading the source in Image1 changed or found, in words: "alpha flattened on white",
    // "16 bits a channel reduced to 8", a damaged JPEG file's codec warning ("Premature end of
    // JPEG file"). Empty for most files.
    std::vector<std::string> SourceNotes;
    // What the source in Image1 says of itself beyond its pixels (its orientation, profile,
    // density, whether it is grey), for Save As; its Picture, when there is one, is the source
    // decoded exactly (a grey JPEG with all its levels, a CMYK one through its profile), upright,
    // which the analysis measures and Save As writes instead of Image1's display.
    std::shared_ptr<TSourcePicture> SourceFacts;
    // The codec's first warning when the source in Image1 was decoded from a damaged JPEG file;
    // empty for an intact file and for other sources. The analysis window names it.
    std::string SourceWarning;
    // The quality the source's JPEG tables were scaled for, when read at full size; 0: none.
    int SourceTableQuality = 0;

signals:
    // After LoadSource has put a new source picture in Image1 (before its preview).
    void SourceLoaded();
    // When RunPreview starts, before it compresses: work for the previous preview is stale.
    void PreviewStarting();
    // After RunPreview has shown its picture and its read-outs: the quality it compressed at and
    // the size it measured.
    void PreviewShown(int Quality, qint64 Bytes);
    // While RunPreview works: how far it is, 0 to 100 (compressing the first half, decoding the
    // second); 100 once it has ended, on every way out (cancelled and superseded too).
    void PreviewProgress(int Percent);
    // After RunPreview's call, on every way out: shown, failed, cancelled or superseded (the
    // newer preview's comes first). PreviewRunning is false by then unless an older preview
    // still waits below this one.
    void PreviewEnded();

public slots:
    void Open1Click();
    void ScrollBar1Scroll(int ScrollCode, int& ScrollPos);
    void CheckBox3Click();
    void SaveAs1Click();
    void Exit1Click();
    void RadioGroup1Click();
    // Serves both choice boxes, Chroma and Encoder.
    void ComboBox1Change();
    // The chroma quality's value once it has changed: a step of its arrows (mouse, Up, Down,
    // PageUp, PageDown) or a typed number confirmed by Enter or by leaving the box; never a
    // value the program sets.
    void SpinBox1Change();

private:
    // Asks before Save As replaces an existing file; true to go on.
    bool ConfirmReplacing(const std::string& FileName);
    // The Huffman box while Progressive is ticked or the encoder is the perceptual one (their
    // files are always optimised), the chroma choice and the chroma quality while GrayScale is,
    // and the chroma quality with the perceptual encoder (which chooses its colour table itself)
    // change nothing: they are shown disabled then, their values kept.
    void ShowWhichSettingsApply();

    std::unique_ptr<Ui::TForm1> ui;
    // The preview being waited for, newest first: a newer RunPreview runs inside the older's
    // wait and links to the one it superseded.
    struct TPreviewJob;
    TPreviewJob* preview_ = nullptr;
    // The previews' work, one at a time off the window thread: a newer one cancels the older.
    std::unique_ptr<TWorkLane> previewLane_;
};

// Tests only: called on the preview's own thread before it compresses, with the preview's cancel
// flag, so a test can hold a preview running until it has done what it tests. Empty: none.
void SetPreviewWorkHookForTesting(std::function<void(const std::atomic<bool>& Cancelled)> Hook);

// Puts KeepMetadata1 into the File menu, after Save As.
void AttachSaveOptions(TForm1& Form);

// The one window, once the application has created it.
extern TForm1* Form1;
