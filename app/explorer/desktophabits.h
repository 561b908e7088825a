// What a desktop program is expected to do beyond its own work, added to the main window without
// changing anything it describes: the standard shortcuts for Open, Save As and Exit (shown in the
// menu), File > Open Recent, a file dropped on any of the program's windows opens as File > Open
// would, the title names the open file, tool tips on the settings, PageUp and a click in the
// quality bar's trough move by ten, and the windows' sizes and places, the dialogs' folders and
// the option boxes' states are kept between runs in QSettings, and what reading a file changed or
// found (an alpha channel flattened on white, a damaged JPEG file's warning) is said in a status
// line that shows only while there is something to say. Where nothing is kept yet (a first run),
// nothing is changed: the window starts exactly as stored.
#pragma once

#include <QElapsedTimer>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class QMenu;
class QProgressBar;
class QTimer;
class QToolButton;
class QSettings;
class QWidget;
class TForm1;

// The settings the program keeps: the user's own store, or the file a test names (an empty name
// goes back to the user's store). With neither HOME nor XDG_CONFIG_HOME to put the store under,
// the settings last for this session only, which is said once on standard error.
void SetSettingsFile(const QString& path);
std::unique_ptr<QSettings> OpenSettings();

// Where an extra window (analysis, compare) goes when it is first shown, as a frame rectangle:
// beside the main window where the screen has room, else over the main window's panes but never
// over its settings and read-outs (keepClear, in screen coordinates), shrunk to fit the screen
// and never below the window's minimum (both sizes with the frame).
QRect PlaceExtraWindow(const QRect& screen, const QRect& mainFrame, const QRect& keepClear,
                       QSize wanted, QSize minimum = {});

class TDesktopHabits : public QObject {
    Q_OBJECT
public:
    // Extra windows: the program's other top-level windows, each with an object name that keys
    // its settings.
    TDesktopHabits(TForm1& form, std::vector<QWidget*> extraWindows);
    ~TDesktopHabits() override;

    QMenu* RecentMenu() const { return recent_; }
    QStringList RecentFiles() const;
    static constexpr int RecentLimit = 8;
    // Writes everything kept (done also when the main window closes).
    void Save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Restore();
    // Puts an extra window where PlaceExtraWindow says, its frame of the given size counted once.
    void Place(QWidget& window, const QMargins& frame);
    void SaveOptions();
    void RememberOpened();
    void FillRecentMenu();
    void OpenNamed(const QString& path);
    void UpdateTitle();
    void ShowSourceNotes();
    void ShowPreviewProgress(int percent);

    TForm1& form_;
    std::vector<QWidget*> extra_;
    std::vector<bool> placed_;
    std::vector<QMargins> assumedFrame_;  // the frame each was placed with, until it is framed
    // A window manager may frame a new window late, report a frame still being made, or place
    // the window itself after it was placed. For a moment after each new placing, the window is
    // looked at again on every tick, and placed again where its known frame is off the screen.
    void CheckSettling();
    std::vector<QElapsedTimer> settling_;
    std::vector<QRect> placedAt_;  // the frame each was last placed at
    QTimer* settleTicks_ = nullptr;
    QMenu* recent_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QToolButton* cancel_ = nullptr;  // beside the bar: stops the running preview
};

// Opens the file as File > Open would once the window has been shown and painted: the program's
// command line uses it, so a large picture's decoding never leaves the window unpainted.
void OpenOnceShown(TForm1& form, const std::string& file);

// Made by the program after the windows: the habits live as long as the main window.
TDesktopHabits* AttachDesktopHabits(TForm1& form, std::vector<QWidget*> extraWindows);
