/*
 * Runs the application on Qt Widgets: its event loop, the main window, the dialogs over it and the
 * about box. The delegate is held from the start of run() to its end, and the window's close guard
 * and closed signal reach it through that pointer. Alerts and folder choosers go into one sheet
 * queue as functions that build the dialog when its turn comes, so neither call waits for an
 * answer. The about box stays outside that queue and can be open beside a sheet.
 */
#include "ui/qt/qt_toolkit.h"

#include "ui/qt/alert_dialog.h"
#include "ui/qt/appearance.h"
#include "ui/qt/desktop_integration.h"
#include "ui/qt/main_window.h"
#include "ui/qt/sheet_queue.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>

// Outside any namespace, as Qt's macro requires: a static library's resources are registered only
// when something asks for them.
static void registerResources() {
    Q_INIT_RESOURCE(quelmar_qtui);
}

// The queue gets a function instead of a window because window_ is still null here. It is read
// when a sheet's turn comes, so a window built later is found.
QtToolkit::QtToolkit(QApplication& application)
    : application_(application),
      sheets_(std::make_unique<SheetQueue>([this] { return static_cast<QWidget*>(window_.get()); })) {
    registerResources();
    // The program speaks Spanish whatever the desktop's language, Qt's own dialogs included.
    if (qtTexts_.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts_);
    QApplication::setWindowIcon(applicationIcon());
    // Wayland compositors find the entry, and so the icon and name, by this.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(ApplicationId));
    // Whether closing the window ends the program is the delegate's to say.
    QApplication::setQuitOnLastWindowClosed(false);
}

QtToolkit::~QtToolkit() {
    // Open sheets and the about box close with the toolkit; none of their handlers runs.
    delete about_.data();
    // The queue goes before the window: it drops the waiting sheets and deletes the open one while
    // the window that parents it still exists.
    sheets_.reset();
    window_.reset();
}

int QtToolkit::run(ApplicationDelegate& delegate) {
    // Set before start-up, which may already build the window and need the delegate, and cleared
    // only after shut-down has used it.
    delegate_ = &delegate;
    delegate.applicationDidFinishLaunching();
    const int exitCode = QApplication::exec();
    delegate.applicationWillTerminate();
    delegate_ = nullptr;
    return exitCode;
}

void QtToolkit::quit() {
    // Queued: Qt ignores a quit asked for before its event loop runs, as start-up may do.
    QMetaObject::invokeMethod(
        &application_, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void QtToolkit::activateIgnoringOtherApps() {
    if (!window_)
        return;
    window_->raise();
    window_->activateWindow();
}

void QtToolkit::showAboutPanel() {
    // The pointer turns null by itself once the closed box is deleted, so a second request raises
    // an open box and a later one builds a new one.
    if (about_) {
        about_->raise();
        about_->activateWindow();
        return;
    }
    AlertDescription about;
    about.style = AlertStyle::Informational;
    about.messageText = QGuiApplication::applicationDisplayName();
    if (!QCoreApplication::applicationVersion().isEmpty())
        about.informativeText = QStringLiteral("Versión ") + QCoreApplication::applicationVersion();
    about.buttons = {QStringLiteral("Aceptar")};
    auto* panel = new AlertDialog(about, window_.get());
    panel->setWindowTitle(QStringLiteral("Acerca de ") + QGuiApplication::applicationDisplayName());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    about_ = panel;
    panel->open();
}

void QtToolkit::setMainMenu(const MenuDescription& menu) {
    menu_ = menu;
    if (window_)
        window_->setMenu(menu);
}

MainWindowViews QtToolkit::buildMainWindow(const MainWindowDescription& description) {
    window_ = std::make_unique<MainWindow>(description);
    QObject::connect(window_.get(), &MainWindow::closed, window_.get(), [this] { windowClosed(); });
    // Without a delegate, before run() or after it, nobody can object and the window may close.
    window_->setCloseGuard([this] { return !delegate_ || delegate_->windowShouldClose(); });
    if (menu_)
        window_->setMenu(*menu_);
    // Shown last, so that the menu bar is already in place when the content area is given its
    // size.
    window_->showCentred(description.contentSize, description.windowGeometry);
    return window_->views();
}

QByteArray QtToolkit::mainWindowGeometry() const {
    return window_ ? window_->saveGeometry() : QByteArray();
}

void QtToolkit::windowClosed() {
    if (delegate_ && delegate_->applicationShouldTerminateAfterLastWindowClosed())
        quit();
}

void QtToolkit::beginSheet(const AlertDescription& alert, AlertResponseHandler handler) {
    // The alert and the handler are captured by value, since the dialog may be built long after
    // the caller has returned. Of two alerts asked for in a row with nothing open, the first is
    // built inside its own call and the second when the first closes.
    sheets_->enqueue([alert, handler = std::move(handler)](QWidget* window) -> QDialog* {
        auto* dialog = new AlertDialog(alert, window);
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, handler](int result) {
            if (handler)
                handler(dialog->responseFor(result), dialog->fieldText());
        });
        return dialog;
    });
}

void QtToolkit::beginFolderChooser(const FolderChooserDescription& chooser, FolderChooserHandler handler) {
    sheets_->enqueue([chooser, handler = std::move(handler)](QWidget* window) -> QDialog* {
        auto* dialog = new QFileDialog(window);
        // The desktop's own chooser (through its portal or platform theme) where there is one and it
        // speaks Spanish; Qt's own, translated, otherwise. Either stays window-modal over the window.
        dialog->setOption(QFileDialog::DontUseNativeDialog,
                          !desktopSpeaksSpanish(QLocale::system().uiLanguages()));
        // Choosing folders takes precedence: canChooseFiles then only decides whether files are
        // listed too, and allowsMultipleSelection counts only when folders cannot be chosen.
        if (chooser.canChooseDirectories) {
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly, !chooser.canChooseFiles);
        } else {
            dialog->setFileMode(chooser.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                                : QFileDialog::ExistingFile);
        }
        dialog->setOption(QFileDialog::ReadOnly, !chooser.canCreateDirectories);
        if (!chooser.directory.isEmpty())
            dialog->setDirectory(nearestExistingFolder(chooser.directory));
        if (!chooser.prompt.isEmpty())
            dialog->setLabelText(QFileDialog::Accept, chooser.prompt);
        dialog->setLabelText(QFileDialog::Reject, QStringLiteral("Cancelar"));
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, handler](int result) {
            std::optional<QString> chosen;
            const QStringList selected = dialog->selectedFiles();
            // The result is tested as well as the list, because Qt can report the folder on view
            // as selected even after a cancel. A cancel still reaches the handler, with no path.
            if (result == QDialog::Accepted && !selected.isEmpty())
                chosen = QFileInfo(selected.constFirst()).absoluteFilePath();
            if (handler)
                handler(chosen);
        });
        return dialog;
    });
}

void QtToolkit::revealInFileViewer(const QString& path) {
    ::revealInFileViewer(path);
}

double QtToolkit::devicePixelRatio() const {
    // Qt answers the highest ratio among the screens, so the value does not depend on where the
    // window stands.
    return qApp->devicePixelRatio();
}

void QtToolkit::notifyIfInactive(const QString& text) {
    if (!window_ || window_->isActiveWindow())
        return;
    postDesktopNotification(QGuiApplication::applicationDisplayName(), text);
    // Without a duration, the request for attention lasts until the window becomes active.
    QApplication::alert(window_.get());
}

QDialog* QtToolkit::currentSheet() const {
    return sheets_->current();
}
