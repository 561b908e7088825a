/*
 * Judges from the environment whether a display can be tried, words the one-line explanation, and
 * catches Qt's failure to start its platform plugin. The guard installs a handler that keeps
 * platform messages in file-wide state under one lock. A fatal platform-plugin message ends the
 * process inside that handler; otherwise Release puts the earlier handler back and replays the
 * held messages in order. Guards share this state, so two must not be alive at once.
 */
#include "app/explorer/display.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

std::optional<std::string>
MissingDisplayReason(const std::function<std::string(const char*)>& Environment)
{
    // With QT_QPA_PLATFORM=offscreen no reason is given even when both display variables are
    // unset.
    if (!Environment("QT_QPA_PLATFORM").empty())
        return std::nullopt;
    if (!Environment("DISPLAY").empty() || !Environment("WAYLAND_DISPLAY").empty())
        return std::nullopt;
    return "neither DISPLAY nor WAYLAND_DISPLAY is set";
}

std::optional<std::string> MissingDisplayReason()
{
    return MissingDisplayReason([](const char* name) {
        const char* value = std::getenv(name);
        // An unset variable becomes an empty string and so counts like one set to nothing;
        // building a std::string from null would be undefined.
        return std::string(value ? value : "");
    });
}

std::string NoDisplayMessage(const std::string& Reason)
{
    return "pelorant: no display to show the window on (" + Reason +
           "); run it in a desktop session, over \"ssh -X\" from one, or under \"xvfb-run "
           "pelorant\" for "
           "scripted use";
}

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

// The guard's state. Qt calls the handler from whichever thread logs, hence the lock.
std::recursive_mutex guardLock;
QtMessageHandler previousHandler = nullptr;
std::vector<HeldMessage> heldMessages;

void PassOn(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (previousHandler) {
        previousHandler(type, context, text);
        return;
    }
    const QByteArray line = qFormatLogMessage(type, context, text).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
}

bool IsPlatformCategory(const char* category)
{
    return category && std::strncmp(category, "qt.qpa", 6) == 0;
}

void StartMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::lock_guard lock(guardLock);
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        // Qt would abort right after this returns. The first platform message names the cause
        // ("could not connect to display :1", "Could not find the Qt platform plugin ...").
        const QString reason = heldMessages.empty()
                                   ? QStringLiteral("Qt's platform plugin could not start")
                                   : heldMessages.front().text;
        const std::string line = NoDisplayMessage(reason.toStdString()) + "\n";
        // Ended here, before Qt's abort: no core dump.
        [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(NoDisplayExitCode);
    }
    // Other fatal messages are not held: Qt aborts once the handler returns, so a held one would
    // never be seen.
    if (type != QtFatalMsg && IsPlatformCategory(context.category)) {
        // The category pointer is only good during this call, so the name is copied.
        heldMessages.push_back({type, QByteArray(context.category), text});
        return;
    }
    PassOn(type, context, text);
}

}  // namespace

TPlatformStartGuard::TPlatformStartGuard()
{
    std::lock_guard lock(guardLock);
    heldMessages.clear();
    previousHandler = qInstallMessageHandler(StartMessageHandler);
    active_ = true;
}

void TPlatformStartGuard::Release()
{
    if (!active_)
        return;
    // Cleared first, so the destructor does nothing after an explicit Release.
    active_ = false;
    std::vector<HeldMessage> held;
    {
        std::lock_guard lock(guardLock);
        qInstallMessageHandler(previousHandler);
        // Taken out under the lock but replayed after it is released, so the lock is not held
        // while another handler runs.
        held.swap(heldMessages);
    }
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        PassOn(message.type, context, message.text);
    }
    previousHandler = nullptr;
}
