// The desktop notification at the end of a long run, against a stand-in notification service on a
// private session bus (the test runs under dbus-run-session).

#include "tests/support/qt_printers.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_toolkit.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Takes the place of the desktop's service on the bus and keeps one line of text per call, so a
// test compares plain strings. Q_OBJECT in a .cpp file is why the .moc is included at the end.
class FakeNotificationService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList received;

public slots:
    // Number, order and types of the parameters have to match the Notify method of the D-Bus
    // interface, or calls would not find this slot.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        Q_UNUSED(replacesId);
        Q_UNUSED(actions);
        Q_UNUSED(timeout);
        received << QStringLiteral("%1 | %2 | %3 | %4 | %5")
                        .arg(appName, appIcon, hints.value(QStringLiteral("desktop-entry")).toString(),
                             summary, body);
        // Ids count up from 1, because 0 is not a valid notification id.
        return uint(received.size());
    }
};

// Activation is settled by the window system later on, so this waits for it and answers false on
// timeout.
bool activate(QWidget* widget) {
    widget->activateWindow();
    return QTest::qWaitFor([widget] { return widget->isActiveWindow(); });
}

TEST(NotificationTest, OnlyAWindowInTheBackgroundNotifiesAndNoServiceBreaksNothing) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "runs on a private bus of dbus-run-session";
    QtToolkit toolkit(*qApp);
    MainWindowDescription description;
    description.title = QStringLiteral("Quelmar Importer");
    description.contentSize = {640, 480};
    toolkit.buildMainWindow(description);
    MainWindow* window = toolkit.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QWidget other;
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));

    // Nobody provides the service yet: the call goes nowhere and nothing waits for it.
    ASSERT_TRUE(activate(&other));
    toolkit.notifyIfInactive(QStringLiteral("sin servicio"));
    // Gives the failed call time to play out before the service appears.
    QTest::qWait(200);

    FakeNotificationService service;
    // The object comes before the name, so nobody can find the service while its object is still
    // absent.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    ASSERT_TRUE(activate(window));
    // Must send nothing. The proof is the last comparison, where the list holds a single line.
    toolkit.notifyIfInactive(QStringLiteral("la ventana está al frente"));
    ASSERT_TRUE(activate(&other));
    const QString summary = QStringLiteral("Importación terminada: 3 correctos, 0 con error.");
    toolkit.notifyIfInactive(summary);
    const QString expected = QStringLiteral("%1 | ar.quelmar.Importer | ar.quelmar.Importer | %1 | %2")
                                 .arg(QGuiApplication::applicationDisplayName(), summary);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !service.received.isEmpty(); }));
    // Leaves time for a surplus notification to arrive and spoil the comparison.
    QTest::qWait(100);
    EXPECT_EQ(service.received, QStringList{expected});

    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

} // namespace

#include "notification_test.moc"
