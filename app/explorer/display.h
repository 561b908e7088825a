// Whether the window can be shown at all. Without a display Qt ends the program through qFatal:
// an abort, a core dump and advice to reinstall. The program says instead, in one line, that there
// is no display and how to run it without one, and ends with a plain failure status.
#pragma once

#include <functional>
#include <optional>
#include <string>

// The status the program ends with when it has no display.
inline constexpr int NoDisplayExitCode = 1;

// What the environment already tells before Qt starts: why no display can be opened, or nothing
// when one may be. A chosen Qt platform (QT_QPA_PLATFORM) is left to Qt to try.
std::optional<std::string>
MissingDisplayReason(const std::function<std::string(const char*)>& Environment);
std::optional<std::string> MissingDisplayReason();

// The one line shown, with no newline.
std::string NoDisplayMessage(const std::string& Reason);

// Held while the Qt application object is created. When Qt's platform plugin cannot start, the
// program prints NoDisplayMessage with Qt's own reason and ends with NoDisplayExitCode instead of
// aborting. Qt's platform messages from that time are held back so the line stands alone; once
// the platform has started they are passed on as usual.
class TPlatformStartGuard {
public:
    TPlatformStartGuard();
    ~TPlatformStartGuard() { Release(); }
    TPlatformStartGuard(const TPlatformStartGuard&) = delete;
    TPlatformStartGuard& operator=(const TPlatformStartGuard&) = delete;
    // The platform started: the usual message handling comes back.
    void Release();

private:
    bool active_ = false;
};
