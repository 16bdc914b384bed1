// The phone's life as the window shows it, driven through the simulated phone's folder.

#include "device/simulated/simulated_phone.h"
#include "tests/support/controller_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Runs an ImporterController against a simulated phone that is nothing but a folder on disk, and
// reads the outcome from the labels and controls of a recording toolkit. The test edits the folder
// or its phone.json, waits for the status text that answers the change, and only then checks the
// rest. Each step starts from the state the one before it reached, so their order matters.
class SessionEndToEndTest : public ::testing::Test {
protected:
    SessionEndToEndTest() : settings(temp.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat) {
        settings.setValue(QStringLiteral("DestinationRoot"), temp.filePath(QStringLiteral("destino")));
    }

    void describe(bool locked, const QString& phoneFolder = {}) {
        const QJsonObject phone{{QStringLiteral("name"), QStringLiteral("Mi iPhone")},
                                {QStringLiteral("locked"), locked},
                                {QStringLiteral("connected"), true}};
        writeFile((phoneFolder.isEmpty() ? folder : phoneFolder) + QStringLiteral("/phone.json"),
                  QJsonDocument(phone).toJson());
    }

    // Spins the event loop until the label holds exactly this text, and gives false after 20
    // seconds. A text soon replaced could be missed here, so passing ones are looked up in the
    // label's history instead.
    bool waitFor(const QString& status) {
        return QTest::qWaitFor([&] { return toolkit.statusLabel.text() == status; }, 20000);
    }

    // Stays ahead of settings and folder: members are initialised in declaration order, and both
    // take their paths from it.
    QTemporaryDir temp;
    QSettings settings;
    QString folder = temp.filePath(QStringLiteral("iPhone"));
    RecordingToolkit toolkit;
};

TEST_F(SessionEndToEndTest, LockedUnlockedReadyAddedUnpluggedReplugged) {
    const QString ready = QStringLiteral("Listo para importar. Los originales se ordenan desde el más antiguo.");
    writeFile(folder + QStringLiteral("/DCIM/IMG_0001.JPG"), "uno");
    describe(true);
    ImporterController controller(ControllerEnvironment{
        &toolkit, &settings, simulatedPhoneBrowserFactory(folder, SimulatedPhoneOptions{200, 20}), std::nullopt});
    controller.applicationDidFinishLaunching();
    ASSERT_TRUE(waitFor(QStringLiteral("Desbloqueá el iPhone y confirmá que confiás en esta computadora.")));
    EXPECT_TRUE(toolkit.statusLabel.history.contains(QStringLiteral("Abriendo el iPhone y leyendo su catálogo…")));
    EXPECT_EQ(toolkit.deviceLabel.text(), QStringLiteral("iPhone: Mi iPhone"));
    EXPECT_EQ(toolkit.controlStates(), QList<bool>(9, false));

    describe(false);
    ASSERT_TRUE(waitFor(ready));
    EXPECT_TRUE(toolkit.statusLabel.history.contains(QStringLiteral("iPhone desbloqueado; leyendo el catálogo…")));
    EXPECT_EQ(controller.catalogue().size(), 1);
    EXPECT_TRUE(toolkit.importBatch.isEnabled());

    writeFile(folder + QStringLiteral("/DCIM/IMG_0002.JPG"), "dos");
    // The ready text is already showing, so the catalogue's size is what tells that the new photo
    // arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.catalogue().size() == 2; }, 20000));

    describe(true);
    ASSERT_TRUE(waitFor(QStringLiteral("El iPhone está bloqueado. Desbloquealo para continuar.")));
    // Locking keeps the catalogue, while unplugging, further down, empties it.
    EXPECT_EQ(controller.catalogue().size(), 2);

    QDir(folder).removeRecursively();
    ASSERT_TRUE(waitFor(QStringLiteral("iPhone desconectado. Volvé a conectarlo para continuar.")));
    EXPECT_EQ(toolkit.deviceLabel.text(), QStringLiteral("iPhone: no conectado"));
    EXPECT_TRUE(controller.catalogue().isEmpty());

    // The phone comes back whole: were its file there before its description, it could be found nameless.
    const QString staging = temp.filePath(QStringLiteral("staging"));
    writeFile(staging + QStringLiteral("/DCIM/IMG_0003.JPG"), "tres");
    describe(false, staging);
    // The removal above left this name free, which the rename needs to succeed.
    ASSERT_TRUE(QDir().rename(staging, folder));
    ASSERT_TRUE(waitFor(ready));
    EXPECT_EQ(toolkit.deviceLabel.text(), QStringLiteral("iPhone: Mi iPhone"));
    // One, not three: the two photos from before the unplugging must not come back.
    EXPECT_EQ(controller.catalogue().size(), 1);
}

}  // namespace
