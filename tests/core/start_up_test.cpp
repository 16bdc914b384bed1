/*
 * Checks what the controller reads from the settings and shows when it is launched, and what it
 * saves or stops on the way out. Each test prepares the settings, launches, and reads the result
 * from the simulated toolkit, which records the window, the menu and the labels it was given. The
 * order matters: a setting counts only if it is written before the launch, and several tests
 * launch more than once on the same settings to stand for separate runs.
 */
#include "tests/support/controller_fixture.h"

#include <QStandardPaths>

namespace {

// Nothing is launched in a SetUp here, since most of these tests have to arrange the settings
// first.
class StartUpTest : public ControllerTest {};

TEST_F(StartUpTest, DestinationComesFromTheSettingOrTheDefault) {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_FALSE(pictures.isEmpty());
    struct Case {
        const char* what;
        std::optional<QString> setting;
        QString expected;
    };
    const Case cases[] = {
        {"no setting", std::nullopt, pictures + QStringLiteral("/Fotos y Videos")},
        {"empty setting", QString(), pictures + QStringLiteral("/Fotos y Videos")},
        {"a path", QStringLiteral("/media/ana/Fotos"), QStringLiteral("/media/ana/Fotos")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The setting is removed before each case because the fixture starts with a destination of
        // its own and the settings outlive each launch; without this, the first case would not
        // test a missing setting.
        settings.remove(QStringLiteral("DestinationRoot"));
        if (c.setting) {
            settings.setValue(QStringLiteral("DestinationRoot"), *c.setting);
        }
        launch();
        EXPECT_EQ(controller->destination(), c.expected);
        EXPECT_EQ(toolkit.destinationLabel.text(), c.expected);
    }
}

TEST_F(StartUpTest, DestinationForOneRunLeavesTheSettingAlone) {
    // The controller is built by hand to pass a destination in its environment. That one wins for
    // this run, while the saved setting must still hold the fixture's folder, so that the next
    // ordinary run goes back to it.
    controller = std::make_unique<ImporterController>(
        ControllerEnvironment{&toolkit, &settings, {}, temp.filePath(QStringLiteral("demo"))});
    controller->applicationDidFinishLaunching();
    EXPECT_EQ(controller->destination(), temp.filePath(QStringLiteral("demo")));
    EXPECT_EQ(settings.value(QStringLiteral("DestinationRoot")).toString(), destination);
}

TEST_F(StartUpTest, BatchSizeIsTheOneLastChosen) {
    struct Case {
        const char* what;
        std::optional<QString> saved;
        QString shown;
    };
    // A saved size counts only if the pop-up offers it. 50 is offered and comes back; 7 is not
    // among 10, 20, 30, 50 and 100, so the default of 20 is shown instead.
    const Case cases[] = {
        {"never chosen", std::nullopt, QStringLiteral("20")},
        {"chosen before", QStringLiteral("50"), QStringLiteral("50")},
        {"not a size of the pop-up", QStringLiteral("7"), QStringLiteral("20")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.remove(QStringLiteral("BatchSize"));
        if (c.saved)
            settings.setValue(QStringLiteral("BatchSize"), *c.saved);
        launch();
        EXPECT_EQ(toolkit.window.selectedBatchSize, c.shown);
    }

    // Choosing in the pop-up is played in two steps, the selection and then the window's callback.
    // The choice is saved at that moment, without waiting for the program to end.
    toolkit.popUp.selected_ = QStringLiteral("100");
    toolkit.window.batchSizeChanged();
    EXPECT_EQ(settings.value(QStringLiteral("BatchSize")).toString(), QStringLiteral("100"));
}

TEST_F(StartUpTest, WindowGeometryIsKeptBetweenRuns) {
    launch();
    EXPECT_TRUE(toolkit.window.windowGeometry.isEmpty());
    // The geometry is opaque to the controller: these bytes describe no real window, and they must
    // come back unchanged. They are saved on termination and handed to the window in the next
    // launch.
    toolkit.geometry = QByteArrayLiteral("where the window stood");
    controller->applicationWillTerminate();
    EXPECT_EQ(settings.value(QStringLiteral("WindowGeometry")).toByteArray(), toolkit.geometry);

    launch();
    EXPECT_EQ(toolkit.window.windowGeometry, QByteArrayLiteral("where the window stood"));
}

TEST_F(StartUpTest, WindowStartsSearchingWithEveryControlDisabled) {
    launch();
    EXPECT_EQ(toolkit.deviceLabel.text(), QStringLiteral("iPhone: buscando…"));
    EXPECT_EQ(toolkit.statusLabel.text(),
              QStringLiteral("Conectá el iPhone por cable, desbloquealo y tocá “Confiar” si aparece."));
    EXPECT_EQ(toolkit.summaryLabel.text(),
              QStringLiteral("0 medios · 0 verificados · 0 pendientes · 0 seleccionados"));
    EXPECT_EQ(toolkit.controlStates(), QList<bool>(9, false));
    EXPECT_EQ(toolkit.popUp.titleOfSelectedItem(), QStringLiteral("20"));
    EXPECT_FALSE(toolkit.checkbox.isOn());
    // A value of 0 out of 1 is an empty bar, standing still until there is work to count.
    EXPECT_EQ(toolkit.progress.value(), 0);
    EXPECT_EQ(toolkit.progress.maxValue(), 1);
    EXPECT_FALSE(controller->isBusy());
    EXPECT_EQ(toolkit.activations, 1);

    const MainWindowDescription& w = toolkit.window;
    EXPECT_EQ(w.title, QStringLiteral("Quelmar Importer"));
    EXPECT_EQ(w.contentSize, QSize(1040, 780));
    EXPECT_EQ(w.minimumSize, QSize(900, 580));
    EXPECT_EQ(w.batchSizes, (QStringList{QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30"),
                                         QStringLiteral("50"), QStringLiteral("100")}));
    QStringList columns;
    for (const ColumnDescription& column : w.columns) {
        // Each column becomes one string, so that a wrong identifier, title, width or order shows
        // in a single comparison. The first call to arg fills both texts at once and leaves the
        // last place for the width.
        columns.append(QStringLiteral("%1:%2:%3").arg(column.identifier, column.title).arg(column.width));
    }
    EXPECT_EQ(columns, (QStringList{QStringLiteral("preview:Vista:72"), QStringLiteral("name:Archivo:300"),
                                    QStringLiteral("date:Fecha:180"), QStringLiteral("size:Tamaño:100"),
                                    QStringLiteral("state:Estado:180")}));
    QStringList redButtons;
    // Both rows of buttons are searched, so the list also proves that no button other than the two
    // that delete from the phone is red.
    for (const ButtonDescription& button : w.importRow + w.deleteRow) {
        if (button.redTint) {
            redButtons.append(button.title);
        }
    }
    EXPECT_EQ(redButtons, (QStringList{QStringLiteral("Eliminar selección del iPhone…"),
                                       QStringLiteral("Borrar TODO del iPhone…")}));
}

TEST_F(StartUpTest, MenuHasAboutCheckCopiesAndQuitOnCtrlQ) {
    launch();
    EXPECT_EQ(toolkit.menu.title, QStringLiteral("Quelmar Importer"));
    // The count is asserted because the lines below index up to entry 4. Entries 1 and 3 have no
    // title and stand between the three that do.
    ASSERT_EQ(toolkit.menu.items.size(), 5);
    EXPECT_EQ(toolkit.menu.items[0].title, QStringLiteral("Acerca de Quelmar Importer"));
    EXPECT_TRUE(toolkit.menu.items[0].shortcut.isEmpty());
    EXPECT_TRUE(toolkit.menu.items[1].title.isEmpty());
    EXPECT_EQ(toolkit.menu.items[2].title, QStringLiteral("Comprobar copias…"));
    EXPECT_TRUE(toolkit.menu.items[3].title.isEmpty());
    EXPECT_EQ(toolkit.menu.items[4].title, QStringLiteral("Salir"));
    EXPECT_EQ(toolkit.menu.items[4].shortcut, QStringLiteral("Ctrl+Q"));
    // The actions are run as a click would run them, to show that each title is tied to its own
    // request.
    toolkit.menu.items[0].action();
    toolkit.menu.items[4].action();
    EXPECT_EQ(toolkit.aboutPanels, 1);
    EXPECT_EQ(toolkit.quitRequests, 1);
}

TEST_F(StartUpTest, ShutDownStopsTheBrowserAndClosesTheHeldPhone) {
    launch();
    EXPECT_TRUE(browser->started_);
    EXPECT_EQ(browser->mask_, 257u);
    EXPECT_TRUE(controller->applicationShouldTerminateAfterLastWindowClosed());
    // Ending with no phone held stops the browser and closes nothing. The same controller then
    // takes a phone and ends again, and this time the held phone is asked to close exactly once.
    controller->applicationWillTerminate();
    EXPECT_TRUE(browser->stopped_);
    EXPECT_EQ(phone->closeRequests, 0);

    connectReadyPhone();
    controller->applicationWillTerminate();
    EXPECT_EQ(phone->closeRequests, 1);
}

} // namespace
