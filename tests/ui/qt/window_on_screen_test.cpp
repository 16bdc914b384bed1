// The program's own window, built by the controller on the Qt toolkit, on a screen of the size the
// test's platform configuration gives (see CMakeLists.txt).

#include "device/simulated/simulated_phone.h"
#include "tests/support/controller_fixture.h"
#include "ui/qt/file_table_view.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_toolkit.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

/// A desktop's panel and the title bar the window manager adds: the offscreen screen has neither.
constexpr int PanelAndTitleBar = 80;
constexpr int Files = 30;

// Each test gets a fresh controller and window over a simulated phone folder holding `Files`
// pictures, with settings and destination kept in the same temporary directory.
class WindowOnScreenTest : public ::testing::Test {
protected:
    WindowOnScreenTest() : settings(temp.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat) {
        settings.setValue(QStringLiteral("DestinationRoot"), temp.filePath(QStringLiteral("destino")));
        // Zero-padding to four digits gives IMG_0001.JPG to IMG_0030.JPG.
        for (int i = 1; i <= Files; ++i)
            writeFile(folder + QStringLiteral("/DCIM/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), "foto");
        controller = std::make_unique<ImporterController>(ControllerEnvironment{
            &toolkit, &settings, simulatedPhoneBrowserFactory(folder, SimulatedPhoneOptions{200, 20}),
            std::nullopt});
        // The window pointer can only be fetched after this call, because launching is what makes
        // the controller build the window.
        controller->applicationDidFinishLaunching();
        window = toolkit.mainWindow();
    }

    // The largest size a window may take here: an 800x600 available area leaves 800x520.
    QSize room() const { return window->screen()->availableGeometry().size() - QSize(0, PanelAndTitleBar); }

    // Declaration order matters: the paths below derive from `temp`, and the controller, given
    // pointers to `toolkit` and `settings`, is destroyed before them.
    QTemporaryDir temp;
    QSettings settings;
    QString folder = temp.filePath(QStringLiteral("iPhone"));
    QtToolkit toolkit{*qApp};
    std::unique_ptr<ImporterController> controller;
    MainWindow* window = nullptr;
};

TEST_F(WindowOnScreenTest, OpensWholeOnTheScreenAndCannotBeMadeLargerThanIt) {
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QSize screen = window->screen()->availableGeometry().size();
    RecordProperty("screen", QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()).toStdString());
    EXPECT_LE(window->minimumSizeHint().width(), room().width());
    EXPECT_LE(window->minimumSizeHint().height(), room().height());
    EXPECT_LE(window->width(), room().width());
    EXPECT_LE(window->height(), room().height());

    // Both sizes are taken before the first resize, so the opening size is tested as it was.
    for (const QSize size : {window->size(), window->minimumSizeHint()}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        window->resize(size);
        // Lets pending layout work finish before button positions are read.
        QCoreApplication::processEvents();
        for (const QPushButton* button : window->findChildren<QPushButton*>()) {
            SCOPED_TRACE(button->objectName().toStdString());
            // A button's own position is relative to its parent, so it is mapped to window
            // coordinates first.
            const QRect inWindow(button->mapTo(window, QPoint()), button->size());
            EXPECT_TRUE(window->rect().contains(inWindow));
            // A button squeezed narrower than its contents would still pass the containment check.
            EXPECT_GE(button->width(), button->minimumSizeHint().width());
        }
    }
}

TEST_F(WindowOnScreenTest, SmallThumbnailsShowMoreThanSixFilesAtOnce) {
    // Files arrive while events run, hence a wait of up to 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->catalogue().size() == Files; }, 20000));
    auto* sizes = window->findChild<QComboBox*>(QStringLiteral("rowDensityPopup"));
    ASSERT_NE(sizes, nullptr);
    sizes->setCurrentIndex(sizes->count() - 1);
    QCoreApplication::processEvents();
    FileTableView* table = window->table();
    const int first = table->rowAt(0);
    // Partly visible rows count: rows 0 to 6 give 7 and pass. Rows must reach the viewport's
    // bottom, since rowAt() returns -1 below the last one.
    const int last = table->rowAt(table->viewport()->height() - 1);
    EXPECT_GT(last - first + 1, 6);
}

} // namespace
