// The keys of the program's windows on every desktop. Qt gives each standard command the keys of
// the desktop it runs on, and some desktops have none for some commands (outside GNOME there is no
// Save As key, and the offscreen platform has no Quit key): there the conventional key is used, so
// that a key shown in a menu or tool tip works everywhere.
#pragma once

#include <QKeySequence>
#include <QList>

// The desktop's keys for the command, or the conventional one where it has none.
inline QList<QKeySequence> StandardOrConventional(QKeySequence::StandardKey command,
                                                  const QKeySequence& conventional)
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(command);
    if (keys.isEmpty())
        keys = {conventional};
    return keys;
}

// The keys that close one of the extra windows (analysis, compare): Escape, the desktop's Close
// and Ctrl+W, which people press whatever their desktop says.
inline QList<QKeySequence> CloseWindowKeys()
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Close);
    for (const QKeySequence key :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        if (!keys.contains(key))
            keys.append(key);
    return keys;
}
