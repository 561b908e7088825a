// The widget side of the platform layer, in platform/forms/: the application object, the file
// dialogs and the controls. Only this part links Qt Widgets; the rest of platform/ needs Qt Gui
// alone, so the picture classes, the codec, the fuzz targets and the benchmark run without it.
#pragma once

#include "platform/forms/application.h"
#include "platform/forms/controls.h"
#include "platform/forms/dialogs.h"
