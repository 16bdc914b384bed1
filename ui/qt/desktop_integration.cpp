#include "ui/qt/desktop_integration.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QUrl>

namespace {

// A file manager started on demand by the bus may take a few seconds; past this, open the folder.
constexpr int FileManagerTimeoutMs = 10'000;

void openFolder(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(nearestExistingFolder(path)));
}

} // namespace

QString nearestExistingFolder(const QString& path) {
    QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

bool desktopSpeaksSpanish(const QStringList& uiLanguages) {
    return !uiLanguages.isEmpty() && QLocale(uiLanguages.constFirst()).language() == QLocale::Spanish;
}

void revealInFileViewer(const QString& path) {
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A file manager asked to select an item that is not there shows an error, not a folder.
    if (!QFileInfo::exists(absolute) || !bus.isConnected()) {
        openFolder(absolute);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, FileManagerTimeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [absolute](QDBusPendingCallWatcher* answer) {
                         if (answer->isError())
                             openFolder(absolute);
                         answer->deleteLater();
                     });
}

void postDesktopNotification(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The desktop entry lends the notification the program's icon and name; no notification is
    // replaced, there are no actions, and the server chooses how long it stays.
    const QString desktopEntry = QStringLiteral("ar.quelmar.Importer");
    call << QGuiApplication::applicationDisplayName() << uint(0) << desktopEntry << summary << body
         << QStringList() << QVariantMap{{QStringLiteral("desktop-entry"), desktopEntry}} << int(-1);
    // Not waited for: a missing service answers with an error nobody needs to read.
    bus.send(call);
}
