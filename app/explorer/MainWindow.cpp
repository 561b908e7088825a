#include "app/explorer/MainWindow.h"

#include "app/explorer/readoutrow.h"
#include "analysis/lanes.h"
#include "ui_MainWindow.h"

#include <QComboBox>
#include <QShortcut>
#include <QSpinBox>

TForm1* Form1 = nullptr;

// The resources live in a static library, where nothing else would pull them in.
static void InitResources() { Q_INIT_RESOURCE(pelorant); }

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TForm1>())
{
    InitResources();
    ui->setupUi(this);
    ApplyStoredFormSettings(this);

    Image1 = ui->Image1;
    Splitter1 = ui->Splitter1;
    Image2 = ui->Image2;
    GroupBox1 = ui->GroupBox1;
    MainMenu1 = ui->MainMenu1;
    File1 = ui->File1;
    Open1 = ui->Open1;
    SaveAs1 = ui->SaveAs1;
    Exit1 = ui->Exit1;
    View1 = ui->View1;
    QualityAnalysis1 = ui->QualityAnalysis1;
    KeepMetadata1 = ui->KeepMetadata1;
    OpenDialog1 = ui->OpenDialog1;
    SaveDialog1 = ui->SaveDialog1;
    ScrollBar1 = ui->ScrollBar1;
    Label1 = ui->Label1;
    Label2 = ui->Label2;
    CheckBox1 = ui->CheckBox1;
    CheckBox2 = ui->CheckBox2;
    CheckBox3 = ui->CheckBox3;
    RadioGroup1 = ui->RadioGroup1;
    CheckBox4 = ui->CheckBox4;
    CheckBox5 = ui->CheckBox5;
    Label3 = ui->Label3;
    ComboBox1 = ui->ComboBox1;
    Label4 = ui->Label4;
    SpinBox1 = ui->SpinBox1;
    Panel1 = ui->Panel1;
    Label5 = ui->Label5;
    ComboBox2 = ui->ComboBox2;
    Label3->setBuddy(ComboBox1);
    Label4->setBuddy(SpinBox1);
    Label5->setBuddy(ComboBox2);

    // The read-outs push the Scale group right rather than run into it, and the Scale group the
    // encoder's settings.
    new TReadoutRow(this, {Label1, Label2, RadioGroup1, Panel1});
    // A caption wider in the desktop's font than in the stored one pushes its box right.
    new TReadoutRow(this, {Label3, ComboBox1, Label4, SpinBox1});
    new TReadoutRow(this, {Label5, ComboBox2});

    connect(Open1, &QAction::triggered, this, &TForm1::Open1Click);
    connect(SaveAs1, &QAction::triggered, this, &TForm1::SaveAs1Click);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(ScrollBar1, &TScrollBar::Scroll, this, &TForm1::ScrollBar1Scroll);
    // A check box's click comes after the user toggled it (mouse or space bar), never when the
    // program sets it.
    for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5})
        connect(box, &QCheckBox::clicked, this, &TForm1::CheckBox3Click);
    // Activated: the user's choice only, never the program's.
    connect(ComboBox1, &QComboBox::activated, this, &TForm1::ComboBox1Change);
    connect(ComboBox2, &QComboBox::activated, this, &TForm1::ComboBox1Change);
    // Without keyboard tracking a typed number counts once it is confirmed, not digit by digit.
    connect(SpinBox1, &QSpinBox::valueChanged, this, &TForm1::SpinBox1Change);
    ShowWhichSettingsApply();
    connect(RadioGroup1, &TRadioGroup::Click, this, &TForm1::RadioGroup1Click);
    // Esc stops a running preview; an open menu or list takes its own Esc first.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &TForm1::CancelPreview);
}

TForm1::~TForm1() = default;

void AttachSaveOptions(TForm1& Form)
{
    Form.File1->insertAction(Form.Exit1, Form.KeepMetadata1);
    Form.File1->insertSeparator(Form.Exit1);
}
