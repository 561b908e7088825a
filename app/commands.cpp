// The commands behind the window's events.
#include "app/MainWindow.h"

void TForm1::LoadSource(const std::string&) {}

void TForm1::RunPreview() {}

void TForm1::Open1Click() {}

void TForm1::ScrollBar1Scroll(int, int&) {}

void TForm1::CheckBox3Click() {}

void TForm1::SaveAs1Click() {}

void TForm1::Exit1Click()
{
    // The call goes through Guarded as a lambda that captures nothing, so it uses no state of the
    // form.
    Guarded([] { Application().Terminate(); });
}

void TForm1::RadioGroup1Click() {}
