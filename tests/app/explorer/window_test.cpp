// The window as the user finds it and handles it: initial state, tab order, the scroll bar's
// codes, the radio group's clicks, resizing, the splitter, the dialogs' settings, the default
// error handler and the way out.
#include "tests/app/explorer/window_support.h"

#include "jpeg/jpeg.h"
#include "tests/support/testdata.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QRadioButton>
#include <QStyleOptionSlider>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <unistd.h>

using namespace apptest;

namespace {

// Builds a new main window for each fixture test, drives it with synthetic mouse, key and resize
// events, and compares the controls' resulting state with expected numbers. The Seams member
// stands in for message boxes, file dialogs and questions, so nothing waits for a person, and what
// would have been shown can be read back. ScrollBarCodes builds on the same set-up and records the
// bar's Scroll signals in the order they arrive. The plain TEST cases need no window; those that
// provoke an error put up a Seams of their own first. Positions are pinned to the pixel, so a
// moved control or changed margin has to be changed here as well.
class Window : public ::testing::Test {
protected:
    // The window is shown but not activated here; a test that depends on keyboard focus moving
    // between controls has to activate it itself, as the Tab test does. The ASSERT keeps a test
    // body from running on a window that never reached the screen.
    void SetUp() override
    {
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // Destroys the window while the seams are still installed, so anything it shows on its way
    // down is recorded rather than displayed.
    void TearDown() override { form.reset(); }

    // Geometry in these tests is measured in this widget's coordinates, which start below the menu
    // bar. Only code that resizes the whole form has to add the menu bar's height.
    QWidget* Client() { return form->centralWidget(); }

    // Declared before the form, so the replacement runners are in place before SetUp constructs
    // the window and are taken out only after the window is gone.
    Seams seams;
    std::unique_ptr<TForm1> form;
};

TEST_F(Window, StartsWithTheStoredLayout)
{
    EXPECT_EQ(form->windowTitle(), "Pelorant");
    // Wider than the first window by the encoder's settings right of Scale; every control of the
    // first window keeps its place.
    EXPECT_EQ(Client()->size(), QSize(816, 434));
    EXPECT_EQ(Client()->y(), form->menuBar()->height())
        << "the client area lies below the menu bar";

    // {component, left, top, width, height}
    const struct {
        // Widget geometry is relative to the parent, so the boxes and the scroll bar are placed
        // within their group, not within the window. The panes add up to the client area: 329 + 3
        // + 484 = 816 across, and 352 + 82 = 434 down.
        QWidget* w;
        QRect geometry;
    } places[] = {
        {form->Image1, {0, 0, 329, 352}},        {form->Splitter1, {329, 0, 3, 352}},
        {form->Image2, {332, 0, 484, 352}},      {form->GroupBox1, {0, 352, 816, 82}},
        {form->ScrollBar1, {16, 16, 273, 17}},   {form->CheckBox1, {16, 40, 137, 17}},
        {form->CheckBox2, {160, 40, 137, 17}},   {form->CheckBox3, {304, 40, 137, 17}},
        {form->RadioGroup1, {480, 16, 145, 57}}, {form->CheckBox4, {24, 56, 137, 17}},
    };
    for (const auto& p : places)
        EXPECT_EQ(p.w->geometry(), p.geometry) << p.w->objectName().toStdString();
    // Labels are checked by position only, since their width follows the text and the font.
    EXPECT_EQ(form->Label1->pos(), QPoint(304, 16));
    EXPECT_EQ(form->Label2->pos(), QPoint(384, 16));

    // Every component is found under the object name the commands use.
    for (const char* name :
         {"Image1", "Splitter1", "Image2", "GroupBox1", "MainMenu1", "File1", "Open1", "SaveAs1",
          "Exit1", "OpenDialog1", "SaveDialog1", "ScrollBar1", "Label1", "Label2", "CheckBox1",
          "CheckBox2", "CheckBox3", "RadioGroup1", "CheckBox4"})
        EXPECT_NE(form->findChild<QObject*>(name), nullptr) << name;
}

TEST_F(Window, TheEncoderSettingsCaptionsNameTheirBoxesAndNothingOverlaps)
{
    form->GroupBox1->setEnabled(true);
    // {caption, its box, the caption's text}: each caption ends before its box in the font the
    // desktop gives it, and is the box's buddy (its name for screen readers).
    const struct {
        TLabel* caption;
        QWidget* box;
        const char* text;
    } pairs[] = {{form->Label3, form->ComboBox1, "Chroma :"},
                 {form->Label4, form->SpinBox1, "Chroma Quality :"},
                 {form->Label5, form->ComboBox2, "Encoder :"}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.text);
        EXPECT_EQ(p.caption->Caption(), p.text);
        EXPECT_EQ(p.caption->buddy(), p.box);
        // A width equal to the size hint means the text is neither cut off nor padded, so the
        // right edge compared next is the edge of the caption itself.
        EXPECT_EQ(p.caption->width(), p.caption->sizeHint().width());
        // QRect::right() is the last column inside the rectangle, so a strict comparison already
        // means that caption and box share no column.
        EXPECT_LT(p.caption->geometry().right(), p.box->geometry().left());
        // The comparison of edges above means something only when both widgets have the same
        // parent, because each geometry is relative to its own.
        EXPECT_EQ(p.caption->parentWidget(), p.box->parentWidget());
    }
    // The row of Smoothing ends before the Scale group, the encoder's settings lie right of it
    // and inside the window.
    EXPECT_LT(form->SpinBox1->geometry().right(), form->RadioGroup1->geometry().left());
    const QRect panel = form->Panel1->geometry();
    EXPECT_LT(form->RadioGroup1->geometry().right(), panel.left());
    EXPECT_LE(panel.right(), form->GroupBox1->width());
    EXPECT_LE(panel.bottom(), form->GroupBox1->height());
    // The children's places are in the panel's own coordinates, so the panel's rectangle is moved
    // to the origin before asking whether it contains them. The casts give the braced list one
    // element type, which the loop needs.
    for (QWidget* inside :
         {static_cast<QWidget*>(form->ComboBox2), static_cast<QWidget*>(form->CheckBox5)})
        EXPECT_TRUE(QRect(QPoint(0, 0), panel.size()).contains(inside->geometry()))
            << inside->objectName().toStdString();
}

TEST_F(Window, StartsWithTheStoredStates)
{
    EXPECT_FALSE(form->GroupBox1->isEnabled());
    EXPECT_EQ(form->GroupBox1->title(), "Settings");
    // {box, caption, checked}; each keeps its own enabled state inside the disabled group.
    const struct {
        QCheckBox* box;
        const char* caption;
        bool checked;
    } boxes[] = {
        {form->CheckBox1, "Progressive Encoding", true},
        {form->CheckBox2, "GrayScale", false},
        {form->CheckBox3, "Faster Preview", true},
        {form->CheckBox4, "Smoothing", true},
    };
    for (const auto& b : boxes) {
        EXPECT_EQ(b.box->text(), b.caption);
        EXPECT_EQ(b.box->isChecked(), b.checked) << b.caption;
        EXPECT_FALSE(b.box->isEnabled()) << b.caption << " accepts input inside a disabled group";
        // isEnabled() is false for any child of a disabled group. isEnabledTo() leaves the group
        // itself out of the question and so shows the box's own state, which is what takes effect
        // once the group is enabled.
        EXPECT_TRUE(b.box->isEnabledTo(form->GroupBox1)) << b.caption;
    }
    EXPECT_EQ(form->Label1->Caption(), "Quality : 1");
    EXPECT_EQ(form->Label2->Caption(), "Filesize : ???");
    EXPECT_EQ(form->Label1->width(), form->Label1->sizeHint().width())
        << "labels size to their text";

    const TScrollBar* bar = form->ScrollBar1;
    EXPECT_EQ(bar->orientation(), Qt::Horizontal);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->Position(), 0);
    EXPECT_EQ(bar->singleStep(), 1);
    // With a page step of 1, a click in the trough moves the bar no further than a click on an
    // arrow. The scroll tests below count on this when they expect 11 from a start of 10.
    EXPECT_EQ(bar->pageStep(), 1);

    TRadioGroup* scale = form->RadioGroup1;
    EXPECT_EQ(scale->title(), "Scale");
    EXPECT_EQ(scale->Items(), QStringList({"100%", "50%", "25%", "12.5%"}));
    EXPECT_EQ(scale->ItemIndex(), 0);
    EXPECT_TRUE(scale->Button(0)->isChecked());
    // Down the first column, then the second.
    EXPECT_EQ(scale->Button(0)->x(), scale->Button(1)->x());
    // Four items in two columns: 0 above 1 on the left, 2 above 3 on the right, with 0 and 2 on
    // the same row.
    EXPECT_LT(scale->Button(0)->y(), scale->Button(1)->y());
    EXPECT_EQ(scale->Button(2)->x(), scale->Button(3)->x());
    EXPECT_GT(scale->Button(2)->x(), scale->Button(0)->x());
    EXPECT_EQ(scale->Button(2)->y(), scale->Button(0)->y());

    EXPECT_EQ(form->Splitter1->MinSize(), 30);
    EXPECT_EQ(form->Splitter1->cursor().shape(), Qt::SplitHCursor);
    EXPECT_EQ(QApplication::focusWidget(), nullptr) << "no control has the keyboard focus at start";
    EXPECT_TRUE(form->Image1->CachedPixmap().isNull());
    EXPECT_TRUE(form->Image2->CachedPixmap().isNull());
}

TEST_F(Window, HasTheStoredMenuFontAndIcon)
{
    EXPECT_EQ(form->MainMenu1->actions().size(), 1);
    EXPECT_EQ(form->File1->title(), "&File");
    const QList<QAction*> items = form->File1->actions();
    ASSERT_EQ(items.size(), 3);
    const char* captions[] = {"&Open...", "&Save As...", "E&xit"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]->text(), captions[i]);
        EXPECT_TRUE(items[i]->isEnabled());
        // The bare form offers no keys. The DesktopKeys tests find shortcuts on these same actions
        // because ProgramRun attaches the desktop habits to the form first.
        EXPECT_TRUE(items[i]->shortcut().isEmpty());
    }
    EXPECT_EQ(items[0], form->Open1);
    EXPECT_EQ(items[1], form->SaveAs1);
    EXPECT_EQ(items[2], form->Exit1);

    // QFontInfo describes the font really in use, whereas QFont holds only what was asked for, so
    // a substituted font of another size is noticed here.
    const QFontInfo font(form->CheckBox1->font());
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_EQ(form->File1->font().pixelSize(), 11);
    EXPECT_EQ(ResolveFontFamily(form->font().family()), form->font().family())
        << "the window's font family is an installed one";

    const QIcon icon = form->windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(32, 32).toImage();
    EXPECT_EQ(image.size(), QSize(32, 32));
    // Collects the distinct pixel values of the icon. The limit of 17 is 16 colours plus one
    // transparent value; smooth scaling would blend neighbours into new values and go over it.
    QSet<QRgb> colours;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            colours.insert(image.pixel(x, y));
    EXPECT_LE(colours.size(), 17) << "16 colours and transparency";
}

TEST_F(Window, TabVisitsTheSettingsInTheStoredOrder)
{
    form->GroupBox1->setEnabled(true);
    // Tab moves the focus only within the active window, so the walk has to wait for activation.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Tab is expected to enter the group at its chosen button. Choosing item 2 instead of the
    // initial 0 tells that apart from merely stopping at the first button.
    form->RadioGroup1->SetItemIndex(2);
    form->ScrollBar1->setFocus();
    // The encoder settings come last, after the window's first controls; the Huffman box is
    // skipped while Progressive is ticked (it is disabled then).
    ASSERT_TRUE(form->CheckBox1->isChecked());
    // The walk starts on the scroll bar and the list ends with it, so the last step also checks
    // that the order closes into a ring with no further stop in between.
    const std::vector<QWidget*> expected = {
        form->CheckBox1, form->CheckBox2, form->CheckBox3, form->RadioGroup1->Button(2),
        form->CheckBox4, form->ComboBox1, form->SpinBox1,  form->ComboBox2,
        form->ScrollBar1};
    for (QWidget* next : expected) {
        // The key goes to whatever has the focus at that moment, not to the widget the list
        // expects, so the walk follows the window's real order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The message adds the button's text to the object name, which helps to identify a radio
        // button that has no name of its own.
        EXPECT_EQ(QApplication::focusWidget(), next)
            << "expected " << next->objectName().toStdString() << " / "
            << (qobject_cast<QAbstractButton*>(next)
                    ? qobject_cast<QAbstractButton*>(next)->text().toStdString()
                    : "");
    }
}

// --- Scroll bar ---------------------------------------------------------------------------

struct ScrollEvent {
    // One Scroll signal as the listener saw it: its code, the position passed by reference, and
    // the bar's own Position() read at the same instant. The last two are kept apart because a
    // listener may change the passed one.
    int code, scrollPos, position;
};

// Adds a recorder of Scroll signals to the window fixture. Tests begin at position 10, which
// leaves room to move both ways, and read the sequence from events.
class ScrollBarCodes : public Window {
protected:
    void SetUp() override
    {
        Window::SetUp();
        // Qt does not deliver mouse and key input to a disabled widget, and the group starts
        // disabled, so without this the bar would ignore the events sent to it.
        form->GroupBox1->setEnabled(true);
        bar = form->ScrollBar1;
        // Set before the recorder is connected, so that the move to the starting position cannot
        // appear among the events.
        bar->setValue(10);
        connect = QObject::connect(bar, &TScrollBar::Scroll, [this](int code, int& pos) {
            events.push_back({code, pos, bar->Position()});
        });
    }
    void TearDown() override
    {
        // The recorder writes into this fixture's vector, so it is detached before the base class
        // destroys the bar.
        QObject::disconnect(connect);
        Window::TearDown();
    }
    // Asks the style where an arrow, the trough or the thumb lies, in the bar's coordinates, so
    // that clicks hit the right part under any desktop style. The option is filled from the bar's
    // public getters and reflects its present value, so the rectangle is good only until the thumb
    // moves; ask again after a change.
    QRect Part(QStyle::SubControl part)
    {
        QStyleOptionSlider opt;
        opt.initFrom(bar);
        opt.orientation = bar->orientation();
        opt.minimum = bar->minimum();
        opt.maximum = bar->maximum();
        opt.sliderPosition = bar->sliderPosition();
        opt.sliderValue = bar->value();
        opt.singleStep = bar->singleStep();
        opt.pageStep = bar->pageStep();
        opt.upsideDown = bar->invertedAppearance();
        // initFrom() copies general widget state and knows nothing of orientation. Styles may read
        // this flag as well as the orientation field, so the two have to agree.
        opt.state |= QStyle::State_Horizontal;
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar);
    }
    // Leaves out the tracking codes, whose number depends on how many pixels the thumb was
    // dragged, and keeps the order of the rest, so a movement can be compared with a fixed list.
    std::vector<int> CodesWithoutTracking() const
    {
        std::vector<int> codes;
        for (const auto& e : events)
            if (e.code != scTrack)
                codes.push_back(e.code);
        return codes;
    }

    TScrollBar* bar = nullptr;
    QMetaObject::Connection connect;
    std::vector<ScrollEvent> events;
};

TEST_F(ScrollBarCodes, ThumbDragEndsOnceAtTheReleasePosition)
{
    QPoint at = Part(QStyle::SC_ScrollBarSlider).center();
    SendMouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    // Drags one pixel at a time because a larger step could jump over 60, which the check after
    // the loop wants exactly. The second condition ends the loop at the bar's edge if the thumb
    // never follows the mouse.
    while (bar->sliderPosition() < 60 && at.x() < bar->width()) {
        at.rx() += 1;
        // A move event carries no button of its own, only the set being held; the release below is
        // the reverse, naming the left button with none still held.
        SendMouse(bar, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    }
    ASSERT_EQ(bar->sliderPosition(), 60);
    SendMouse(bar, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);

    // The shortest valid drag is one tracking event, then the final position, then the end of
    // scroll.
    ASSERT_GE(events.size(), 3u);
    // Looks at all but the last two events. Writing i + 2 < size() rather than i < size() - 2
    // avoids unsigned wrap-around on a short list.
    for (size_t i = 0; i + 2 < events.size(); ++i)
        EXPECT_EQ(events[i].code, scTrack);
    EXPECT_EQ(CodesWithoutTracking(), (std::vector<int>{scPosition, scEndScroll}));
    EXPECT_EQ(events.back().position, 60) << "Position is final when the end-of-scroll comes";
    EXPECT_EQ(bar->Position(), 60);
}

TEST_F(ScrollBarCodes, EveryMovementEndsWithOneEndOfScroll)
{
    // {movement, codes other than tracking, final position}
    const struct {
        const char* name;
        // The movement is a function so that it runs after the loop has put the bar back to 10;
        // Part() then measures the thumb where it stands for that case.
        std::function<void()> move;
        std::vector<int> codes;
        // Counted from 10 with steps of 1: one line or page gives 11 or 9, two repeats give 8, and
        // Home and End give the limits 0 and 100.
        int position;
    } cases[] = {
        {"right arrow click",
         [&] {
             const QPoint p = Part(QStyle::SC_ScrollBarAddLine).center();
             SendMouse(bar, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
             SendMouse(bar, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
         },
         {scLineDown, scEndScroll},
         11},
        {"left arrow click",
         [&] {
             const QPoint p = Part(QStyle::SC_ScrollBarSubLine).center();
             SendMouse(bar, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
             SendMouse(bar, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
         },
         {scLineUp, scEndScroll},
         9},
        {"trough click right of the thumb",
         [&] {
             // The middle of this area lies far beyond position 11, so a style that jumps to the
             // clicked spot instead of paging would fail here.
             const QPoint p = Part(QStyle::SC_ScrollBarAddPage).center();
             SendMouse(bar, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
             SendMouse(bar, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
         },
         {scPageDown, scEndScroll},
         11},
        {"right arrow key",
         [&] {
             SendKey(bar, QEvent::KeyPress, Qt::Key_Right);
             SendKey(bar, QEvent::KeyRelease, Qt::Key_Right);
         },
         {scLineDown, scEndScroll},
         11},
        {"shift and right arrow key",
         [&] {
             SendKey(bar, QEvent::KeyPress, Qt::Key_Right, false, Qt::ShiftModifier);
             SendKey(bar, QEvent::KeyRelease, Qt::Key_Right, false, Qt::ShiftModifier);
         },
         {scLineDown, scEndScroll},
         11},
        {"control and left arrow key",
         [&] {
             SendKey(bar, QEvent::KeyPress, Qt::Key_Left, false, Qt::ControlModifier);
             SendKey(bar, QEvent::KeyRelease, Qt::Key_Left, false, Qt::ControlModifier);
         },
         {scLineUp, scEndScroll},
         9},
        {"alt and right arrow key, which belongs to the menu",
         [&] {
             SendKey(bar, QEvent::KeyPress, Qt::Key_Right, false, Qt::AltModifier);
             SendKey(bar, QEvent::KeyRelease, Qt::Key_Right, false, Qt::AltModifier);
         },
         {},
         10},
        {"held left key with auto-repeat",
         [&] {
             // A held key arrives as press, repeated release, repeated press, real release. The
             // two presses move 10 to 9 to 8; the repeated release must not count as letting go,
             // or there would be a second end of scroll in the middle.
             SendKey(bar, QEvent::KeyPress, Qt::Key_Left);
             SendKey(bar, QEvent::KeyRelease, Qt::Key_Left, true);
             SendKey(bar, QEvent::KeyPress, Qt::Key_Left, true);
             SendKey(bar, QEvent::KeyRelease, Qt::Key_Left);
         },
         {scLineUp, scLineUp, scEndScroll},
         8},
        {"End key",
         [&] {
             SendKey(bar, QEvent::KeyPress, Qt::Key_End);
             SendKey(bar, QEvent::KeyRelease, Qt::Key_End);
         },
         {scBottom, scEndScroll},
         100},
        {"Home key",
         [&] {
             SendKey(bar, QEvent::KeyPress, Qt::Key_Home);
             SendKey(bar, QEvent::KeyRelease, Qt::Key_Home);
         },
         {scTop, scEndScroll},
         0},
        {"key that moves nothing",
         [&] {
             // Neither a movement code nor an end of scroll is expected: letting go of a key ends
             // a scroll only if that key had started one.
             SendKey(bar, QEvent::KeyPress, Qt::Key_A);
             SendKey(bar, QEvent::KeyRelease, Qt::Key_A);
         },
         {},
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bar->setValue(10);
        // Cleared after the bar is put back to 10, so neither the reset nor the previous case
        // leaves events behind.
        events.clear();
        c.move();
        EXPECT_EQ(CodesWithoutTracking(), c.codes);
        EXPECT_EQ(bar->Position(), c.position);
        // Two cases expect no events at all, and back() on an empty vector is undefined.
        if (!events.empty()) {
            EXPECT_EQ(events.back().position, c.position);
        }
    }
}

TEST_F(ScrollBarCodes, ListenerMayChangeTheNewPosition)
{
    QObject::disconnect(connect);
    // Stored in the same member as the recorder it replaces, so TearDown detaches this one too.
    connect = QObject::connect(bar, &TScrollBar::Scroll, [this](int code, int& pos) {
        if (code == scLineDown)
            pos = 50;
        events.push_back({code, pos, bar->Position()});
    });
    SendKey(bar, QEvent::KeyPress, Qt::Key_Right);
    SendKey(bar, QEvent::KeyRelease, Qt::Key_Right);
    // The key alone would have moved 10 to 11; the listener's 50 wins, and the end of scroll below
    // has to report 50 as well.
    EXPECT_EQ(bar->Position(), 50);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].code, scEndScroll);
    EXPECT_EQ(events[1].scrollPos, 50);
}

// --- Radio group, resizing, splitter --------------------------------------------------------

TEST_F(Window, RadioGroupClicksOnlyWhenTheSelectionMoves)
{
    form->GroupBox1->setEnabled(true);
    TRadioGroup* scale = form->RadioGroup1;
    std::vector<int> clicks;
    // Reads the index inside the signal, so the recorded list also shows that the selection has
    // already moved when Click is raised.
    QObject::connect(scale, &TRadioGroup::Click, [&] { clicks.push_back(scale->ItemIndex()); });

    QTest::mouseClick(scale->Button(0), Qt::LeftButton);
    EXPECT_TRUE(clicks.empty()) << "choosing the selected item raises nothing";
    QTest::mouseClick(scale->Button(3), Qt::LeftButton);
    QTest::mouseClick(scale->Button(3), Qt::LeftButton);
    QTest::mouseClick(scale->Button(1), Qt::LeftButton);
    // Four clicks give two entries: item 0 was already chosen, and the second click on item 3
    // changes nothing.
    EXPECT_EQ(clicks, (std::vector<int>{3, 1}));
    scale->SetItemIndex(2);
    EXPECT_EQ(clicks.size(), 2u) << "setting the index from code is not a click";
}

TEST_F(Window, ResizingKeepsTheGroupHeightAndTheLeftPaneWidth)
{
    // {new client width, new client height}
    const QSize sizes[] = {{500, 300}, {900, 600}, {688, 434}};
    for (const QSize s : sizes) {
        // The listed sizes are for the client area, so the menu bar's height is added to get the
        // size of the form.
        form->resize(s.width(), s.height() + form->menuBar()->height());
        QApplication::processEvents();
        ASSERT_EQ(Client()->size(), s);
        // The group keeps its 82 pixels at the bottom, and the right pane takes up the change in
        // width. For 500 x 300 the group starts at y = 218 and the panes are 329 and 500 - 332 =
        // 168 wide.
        EXPECT_EQ(form->GroupBox1->geometry(), QRect(0, s.height() - 82, s.width(), 82));
        EXPECT_EQ(form->Image1->geometry(), QRect(0, 0, 329, s.height() - 82));
        EXPECT_EQ(form->Splitter1->geometry(), QRect(329, 0, 3, s.height() - 82));
        EXPECT_EQ(form->Image2->geometry(), QRect(332, 0, s.width() - 332, s.height() - 82));
        EXPECT_EQ(form->ScrollBar1->pos(), QPoint(16, 16)) << "children keep their places";
    }
}

TEST_F(Window, SplitterDragIsClampedSoEachPaneKeepsThirtyPixels)
{
    TSplitter* splitter = form->Splitter1;
    // The stored client width; the rule is the client's width, less 30, less 3.
    const int client = Client()->width();
    ASSERT_EQ(client, 816);
    // {distance dragged in pixels, expected left pane width}
    const struct {
        // The drags build on one another, so their order matters. From 329: -100 gives 229; -1000
        // stops at 30; +1000 would give 1030 and stops at 816 - 30 - 3 = 783; 0 stays there; -454
        // returns to 329.
        int dx, width;
    } drags[] = {{-100, 229},
                 {-1000, 30},
                 {1000, client - 30 - 3},
                 {0, client - 30 - 3},
                 {-(client - 30 - 3 - 329), 329}};
    for (const auto& d : drags) {
        // In the splitter's own coordinates, and inside its 3 pixels of width. The splitter stays
        // put until the release, so adding dx to this point gives the true distance dragged.
        const QPoint press(1, 100);
        SendMouse(splitter, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        SendMouse(splitter, QEvent::MouseMove, press + QPoint(d.dx, 0), Qt::NoButton,
                  Qt::LeftButton);
        QWidget* outline = nullptr;
        // The outline has no accessor used here, so it is recognised among the client's direct
        // children as the visible one that lets mouse events through.
        for (QWidget* w : Client()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->testAttribute(Qt::WA_TransparentForMouseEvents) && w->isVisible())
                outline = w;
        ASSERT_NE(outline, nullptr) << "an outline shows while dragging";
        EXPECT_EQ(outline->x(), d.width);
        // The splitter has not moved yet, so its x is still the left pane's old width, while the
        // outline already stands at the new place.
        EXPECT_EQ(form->Image1->width(), splitter->x()) << "the pane changes only on release";
        SendMouse(splitter, QEvent::MouseButtonRelease, press + QPoint(d.dx, 0), Qt::LeftButton,
                  Qt::NoButton);
        EXPECT_EQ(form->Image1->width(), d.width) << d.dx;
        EXPECT_EQ(splitter->x(), d.width);
        // The right pane begins after the 3-pixel splitter and fills what is left: at 229 it
        // starts at 232 and is 816 - 229 - 3 = 584 wide.
        EXPECT_EQ(form->Image2->x(), d.width + 3);
        EXPECT_EQ(form->Image2->width(), client - d.width - 3);
    }
}

// --- Picture pane ---------------------------------------------------------------------------

TEST_F(Window, PaneDrawsItsPictureAtNaturalSizeFromACachedPixmap)
{
    QImage pixels(40, 20, QImage::Format_BGR888);
    pixels.fill(QColor(200, 10, 30));
    form->Image1->Picture()->Bitmap()->SetImage(pixels);
    form->Image1->Picture()->Bitmap()->Changed(nullptr);

    // The cache key identifies a pixmap's contents. The same key after a repaint means the pixmap
    // was not made again; a different one after a new picture means it was.
    const qint64 key = form->Image1->CachedPixmap().cacheKey();
    const QImage shown = form->Image1->grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(200, 10, 30));
    // (39, 19) is the last pixel of the 40 x 20 picture, and (45, 5) below lies just past its
    // right edge.
    EXPECT_EQ(shown.pixelColor(39, 19), QColor(200, 10, 30));
    EXPECT_NE(shown.pixelColor(45, 5), QColor(200, 10, 30)) << "no stretching";
    form->Image1->repaint();
    EXPECT_EQ(form->Image1->CachedPixmap().cacheKey(), key) << "repaints reuse the pixmap";

    pixels.fill(QColor(0, 0, 255));
    form->Image1->Picture()->Bitmap()->SetImage(pixels);
    form->Image1->Picture()->Bitmap()->Changed(nullptr);
    EXPECT_NE(form->Image1->CachedPixmap().cacheKey(), key) << "a change of picture repaints";
    EXPECT_EQ(form->Image1->grab().toImage().pixelColor(0, 0), QColor(0, 0, 255));
}

// ctest runs this one again with QT_SCALE_FACTOR=2 (app_tests.pane_at_scale_2): on a scaled
// screen the picture must not be enlarged.
TEST_F(Window, PaneShowsEachPicturePixelOnOneScreenPixel)
{
    const qreal ratio = form->Image1->devicePixelRatioF();
    // The ratio is compared only when the variable is set; an ordinary run accepts whatever ratio
    // the screen has.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        ASSERT_EQ(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble())
            << "the scale took effect";
    }
    // Single-pixel checks: any enlargement or smoothing breaks them.
    const QColor red(250, 20, 20), blue(20, 20, 250);
    QImage pixels(41, 23, QImage::Format_BGR888);
    // On this chequerboard a pixel differs from its neighbours beside, above and below it. Doubled
    // in size, the blue at (0, 0) would also cover (1, 0), where red belongs.
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            pixels.setPixelColor(x, y, (x + y) % 2 ? red : blue);
    form->Image1->Picture()->Bitmap()->SetImage(pixels);
    form->Image1->Picture()->Bitmap()->Changed(nullptr);

    const QImage shown = form->Image1->grab().toImage();
    // grab() returns device pixels, so at a ratio of 2 the 329 x 352 pane gives a 658 x 704 image,
    // and the coordinates used below are screen pixels.
    ASSERT_EQ(shown.size(), (QSizeF(form->Image1->size()) * ratio).toSize());
    // Mismatches are counted and reported once, since a failed expectation for each of the 943
    // pixels would bury the result.
    int wrong = 0;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            wrong += shown.pixelColor(x, y) != pixels.pixelColor(x, y);
    EXPECT_EQ(wrong, 0) << "of " << pixels.width() * pixels.height() << " picture pixels";
    // The first pixels past the right edge, the bottom edge and the corner. A picture enlarged
    // twice would reach 82 x 46 and colour all three.
    for (const QPoint beyond : {QPoint(41, 0), QPoint(0, 23), QPoint(41, 23)}) {
        EXPECT_NE(shown.pixelColor(beyond), red) << beyond.x() << "," << beyond.y();
        EXPECT_NE(shown.pixelColor(beyond), blue) << beyond.x() << "," << beyond.y();
    }
    EXPECT_EQ(form->Image1->width(), 329) << "the pane keeps its size";
}

// The look of a pane when its pixmap held the whole picture: the picture converted whole by Qt and
// drawn from the top left over the empty pane, one picture pixel on one pixel of the screen.
QImage LookWithTheWholePicture(TImage* pane, const QImage& picture)
{
    // Emptying the pane first makes the grab show only its background. The pane is left empty, so
    // the caller has to set the picture again before looking at the pane itself.
    pane->Picture()->Bitmap()->SetImage(QImage());
    pane->Picture()->Bitmap()->Changed(nullptr);
    QImage look = pane->grab().toImage();
    // A grab from a scaled screen carries that screen's ratio, and a painter would scale its
    // coordinates by it. With a ratio of 1, one picture pixel covers one image pixel.
    look.setDevicePixelRatio(1);
    QPainter painter(&look);
    painter.drawPixmap(0, 0, QPixmap::fromImage(picture));
    // Finishes painting before the image is handed back, so that no painter is still active on it.
    painter.end();
    return look;
}

// Makes a repeatable picture whose neighbouring pixels mostly differ, so that a shifted or wrongly
// cropped part shows up in a comparison. Palette formats get a colour table and index values; the
// others get direct colours, in which one pixel in four takes a varying alpha, so that blending is
// tried where the format has it.
QImage Pattern(QImage::Format format, int width, int height)
{
    QImage image(width, height, format);
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono) {
        QList<QRgb> table;
        for (int i = 0; i < (format == QImage::Format_Mono ? 2 : 256); ++i)
            table.push_back(qRgb((i * 37) & 255, (i * 11) & 255, 255 - i));
        image.setColorTable(table);
        // The index is taken modulo the table's size, which keeps it valid for both formats: at
        // (10, 5) the sum is 65, which is entry 65 of 256 or entry 1 of 2.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, uint((x * 3 + y * 7) % table.size()));
        return image;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y,
                                QColor((x * 5) & 255, (y * 3) & 255, (x ^ y) & 255,
                                       (x + y) % 4 ? 255 : (x * 7) & 255));
    return image;
}

// Gives the memory the process has in RAM, using Linux's statm file, whose first two numbers are
// total and resident size in pages. With 4096-byte pages, 1000 resident pages give 4,096,000
// bytes. If the file cannot be read the result is 0.
int64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

TEST_F(Window, PaneLooksAsWithTheWholePictureWhileHoldingOnlyItsPart)
{
    // {pixel format, width, height}: larger than the pane (329 x 352) one way or both, and smaller.
    const struct {
        QImage::Format format;
        int width, height;
    } cases[] = {
        {QImage::Format_BGR888, 500, 400},   {QImage::Format_BGR888, 41, 23},
        {QImage::Format_Indexed8, 500, 400}, {QImage::Format_ARGB32, 300, 500},
        {QImage::Format_Mono, 600, 200},     {QImage::Format_RGB32, 200, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
        const QImage picture = Pattern(c.format, c.width, c.height);
        // Taken before the picture is set, because making the reference empties the pane.
        const QImage before = LookWithTheWholePicture(form->Image1, picture);
        form->Image1->Picture()->Bitmap()->SetImage(picture);
        form->Image1->Picture()->Bitmap()->Changed(nullptr);
        QImage now = form->Image1->grab().toImage();
        now.setDevicePixelRatio(1);
        EXPECT_TRUE(now == before) << "the pane looks different";
        const QSize held = form->Image1->CachedPixmap().size();
        // The pixmap may be no larger than the smaller of picture and pane in each direction: at a
        // ratio of 1, 500 x 400 allows 329 x 352, 300 x 500 allows 300 x 352, and 41 x 23 allows
        // no more than itself.
        EXPECT_LE(held.width(), std::min(c.width, now.width()));
        EXPECT_LE(held.height(), std::min(c.height, now.height()));
    }
}

TEST_F(Window, PaneOfAHugePictureTakesOnlyWhatItShows)
{
    QImage huge(8000, 6000, QImage::Format_BGR888);
    huge.fill(QColor(10, 200, 30));
    form->Image1->Picture()->Bitmap()->SetImage(huge);
    // Measured after the picture is filled and handed over, so its own 144 MB (8000 x 6000 x 3
    // bytes) are not counted, only what the pane adds when it takes up the change and paints.
    const int64_t before = ResidentBytes();
    form->Image1->Picture()->Bitmap()->Changed(nullptr);
    form->Image1->repaint();
    EXPECT_EQ(form->Image1->grab().toImage().pixelColor(100, 100), QColor(10, 200, 30));
    // A 32-bit copy of the whole picture would be 192 MB; the pane's part is under half a MB.
    EXPECT_LT(ResidentBytes() - before, int64_t(8) << 20);
}

// --- Dialogs ------------------------------------------------------------------------------

TEST_F(Window, DialogsCarryTheStoredSettings)
{
    // The Qt dialog is built and inspected without being run, so this checks the settings passed
    // on to it; the queued answers in Seams are not involved.
    auto open = MakeQtFileDialog(*form->OpenDialog1);
    EXPECT_EQ(open->windowTitle(), "Select an Input File");
    EXPECT_EQ(open->nameFilters(),
              QStringList({"All Supported Formats (*.jpg *.jpeg *.jpe *.bmp)",
                           "Jpeg Files (*.jpg *.jpeg *.jpe)", "Windows Bitmaps (*.bmp)",
                           "PNG, TIFF and WebP Pictures (*.png *.tif *.tiff *.webp)"}));
    EXPECT_EQ(open->selectedNameFilter(), open->nameFilters().front());
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(form->OpenDialog1->DefaultExt(), "jpeg");
    EXPECT_TRUE(form->OpenDialog1->FileName.empty());
    EXPECT_FALSE(form->OpenDialog1->isVisible());

    auto save = MakeQtFileDialog(*form->SaveDialog1);
    EXPECT_EQ(save->windowTitle(), "Save As...");
    EXPECT_EQ(save->nameFilters(), QStringList({"Jpeg Images (*.jpeg *.jpg *.jpe)"}));
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(save->testOption(QFileDialog::DontConfirmOverwrite))
        << "Qt's dialog asks nothing: Save As asks its own question";
    EXPECT_EQ(save->defaultSuffix(), "jpeg");
    EXPECT_TRUE(form->SaveDialog1->FileName.empty());
}

TEST(DefaultExtension, IsAddedOnlyWhenTheNameHasNone)
{
    // {typed name, result with default extension "jpeg"}
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/out", "/tmp/out.jpeg"},
        {"/tmp/out.jpg", "/tmp/out.jpg"},
        {"/tmp/a.b/out", "/tmp/a.b/out.jpeg"},
        {"/tmp/out.JPEG", "/tmp/out.JPEG"},
        {"", ""},
    };
    // The cases set the limits of the rule: a dot in a folder's name is no extension, an extension
    // already typed keeps its spelling and case, and an empty name stays empty instead of becoming
    // ".jpeg".
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(WithDefaultExtension(typed, "jpeg"), expected) << typed;
}

TEST_F(Window, OpenDialogTakesANameTypedWithoutExtensionAsTheFileWithTheDefaultOne)
{
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "photo.jpeg", {0xFF, 0xD8});
    testsupport::WriteFileBytes(dir / "plain", {0xFF, 0xD8});
    // {typed name, file the dialog accepts, or "" when it refuses the name}
    const std::pair<std::string, std::string> cases[] = {
        {"photo", "photo.jpeg"},  // only the name with the default extension exists
        {"plain", "plain"},       // an existing name without extension is taken as it is
        {"missing", ""},          // neither exists: the dialog itself refuses it
    };
    for (const auto& [typed, accepted] : cases) {
        auto dialog = MakeQtFileDialog(*form->OpenDialog1);
        // The test calls the dialog's own accept slot and closes a Qt warning box, neither of
        // which would stand for what a desktop's native dialog does.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setDirectory(QString::fromStdString(dir.Path().string()));
        dialog->selectFile(QString::fromStdString(typed));
        // A refused name brings up Qt's modal warning; close it so the test goes on.
        QTimer::singleShot(0, [] {
            // The timer is armed before accept is called, because the warning blocks inside that
            // call and only its nested event loop can run this. When a name is accepted there is
            // no modal window and nothing is closed.
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        // The slot is protected in QFileDialog, so it is reached by name. On the same thread the
        // call is direct, and the result can be read on return.
        QMetaObject::invokeMethod(dialog.get(), "accept");  // the OK button's slot
        if (accepted.empty()) {
            EXPECT_NE(dialog->result(), QDialog::Accepted) << typed;
            continue;
        }
        EXPECT_EQ(dialog->result(), QDialog::Accepted) << typed;
        ASSERT_EQ(dialog->selectedFiles().size(), 1) << typed;
        EXPECT_EQ(dialog->selectedFiles().front().toStdString(), (dir / accepted).string())
            << typed;
    }
}

TEST_F(Window, DialogExecuteReportsTheChoiceAndKeepsTheNameOnCancel)
{
    // Answers are handed out in order: first a name without extension, which Execute completes to
    // out.jpeg, then nothing, which stands for Cancel and must leave the earlier name alone. Both
    // runs still record a title.
    seams.answers = {std::string("/nowhere/out"), std::nullopt};
    EXPECT_TRUE(form->SaveDialog1->Execute());
    EXPECT_EQ(form->SaveDialog1->FileName, "/nowhere/out.jpeg");
    EXPECT_FALSE(form->SaveDialog1->Execute());
    EXPECT_EQ(form->SaveDialog1->FileName, "/nowhere/out.jpeg");
    EXPECT_EQ(seams.dialogTitles, (std::vector<std::string>{"Save As...", "Save As..."}));
}

// --- Default exception handler ----------------------------------------------------------------

TEST(DefaultHandler, ShowsTheMessageWithAFullStopRule)
{
    Seams seams;
    // {exception, text shown; none: nothing shown}
    const struct {
        // A full stop is added only when the last character sorts after ".": letters, digits and
        // "?" do, while ")" and "." itself do not. An empty message is still shown, and stays
        // empty, whereas EAbort shows no box at all.
        std::function<void()> raise;
        std::optional<std::string> shown;
    } cases[] = {
        {[] { throw EJPEG(42); }, "JPEG error #42."},
        {[] { throw EInvalidGraphic("Bitmap image is not valid"); }, "Bitmap image is not valid."},
        {[] { throw EFCreateError("Cannot create file /x/temp.jpg"); },
         "Cannot create file /x/temp.jpg."},
        {[] { throw Exception("Ends in a bracket (see above)"); }, "Ends in a bracket (see above)"},
        {[] { throw Exception("Already a sentence."); }, "Already a sentence."},
        {[] { throw Exception("Asks why?"); }, "Asks why?."},  // "?" sorts after "."
        {[] { throw Exception(""); }, ""},
        {[] { throw std::runtime_error("plain"); }, "plain."},
        {[] { throw EAbort(); }, std::nullopt},
    };
    for (const auto& c : cases) {
        seams.errors.clear();
        // Stays false only if the exception really left the function. Reaching the checks below
        // shows that Guarded let nothing through to its caller.
        bool after = false;
        Guarded([&] {
            c.raise();
            after = true;
        });
        EXPECT_FALSE(after);
        if (!c.shown) {
            EXPECT_TRUE(seams.errors.empty());
            continue;
        }
        ASSERT_EQ(seams.errors.size(), 1u);
        // The text is read only past the check above, because the optional is empty for the silent
        // case.
        EXPECT_EQ(seams.errors[0].text, *c.shown);
        EXPECT_EQ(seams.errors[0].caption, "app_tests")
            << "the program file's name without extension";
    }
}

TEST(BusyCursor, IsRestoredWhenTheWorkFails)
{
    Seams seams;
    // The exception leaves the scope in which the busy cursor lives, so the cursor can be put back
    // only by that object's destructor during unwinding. Both the program's own cursor and Qt's
    // override are checked, inside and after.
    Guarded([] {
        TBusyCursor busy;
        EXPECT_EQ(Screen().Cursor(), crHourGlass);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        throw EJPEG(1);
    });
    EXPECT_EQ(Screen().Cursor(), crDefault);
    // Qt keeps override cursors on a stack, so a null pointer means that none was left behind.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// --- The way out ----------------------------------------------------------------------------

TEST_F(Window, ExitAndClosingEndTheLoopWithCodeZero)
{
    // {how the program is left}
    const std::function<void()> ways[] = {
        [&] { form->Exit1->trigger(); },
        [&] { QTimer::singleShot(0, form.get(), [&] { form->close(); }); },
    };
    for (const auto& leave : ways) {
        // The way tried before may have left the window closed, so it is shown again to give the
        // next one a visible window to leave.
        form->show();
        leave();
        EXPECT_EQ(QApplication::exec(), 0);
    }
}

}  // namespace
