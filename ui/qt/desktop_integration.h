#pragma once

#include <QString>
#include <QStringList>

/// `path` itself when it is a folder, otherwise the nearest folder above it that exists (at worst
/// the root). For paths that are chosen or shown before anything was created under them.
QString nearestExistingFolder(const QString& path);

/// Whether the desktop's own dialogs speak Spanish, judged by the user's languages in order of
/// preference (QLocale::uiLanguages()). They speak the desktop's language; the program speaks Spanish
/// whatever that is, and Qt's own dialogs are translated to match.
bool desktopSpeaksSpanish(const QStringList& uiLanguages);

/// Shows `path` selected in the desktop's file manager (the freedesktop FileManager1 service on the
/// session bus). When no file manager answers, or the path does not exist yet, opens the nearest
/// existing folder instead. Returns at once; the answer is awaited in the event loop.
void revealInFileViewer(const QString& path);

/// Shows a desktop notification (the freedesktop Notifications service on the session bus). Without a
/// bus or a service nothing happens; nothing waits for the answer.
void postDesktopNotification(const QString& summary, const QString& body);
