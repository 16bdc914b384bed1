#pragma once

#include "ui/toolkit.h"

#include <QDialog>
#include <QPointer>
#include <QTranslator>

#include <memory>
#include <optional>

class QApplication;
class MainWindow;
class SheetQueue;

/// The toolkit layer drawn with Qt Widgets. One per process, made after the QApplication and
/// destroyed before it; it owns the main window, and so every view handle it gives out.
class QtToolkit final : public Toolkit {
public:
    explicit QtToolkit(QApplication& application);
    ~QtToolkit() override;

    /// Start-up runs before the event loop handles any event, shut-down once after it ends.
    int run(ApplicationDelegate& delegate) override;
    void quit() override;
    void activateIgnoringOtherApps() override;
    void showAboutPanel() override;
    /// Kept and applied to the main window, whether it is built before or after.
    void setMainMenu(const MenuDescription& menu) override;
    MainWindowViews buildMainWindow(const MainWindowDescription& description) override;
    QByteArray mainWindowGeometry() const override;
    /// Sheets and folder choosers wait in line for the one before them to close.
    void beginSheet(const AlertDescription& alert, AlertResponseHandler handler) override;
    void beginFolderChooser(const FolderChooserDescription& chooser, FolderChooserHandler handler) override;
    void revealInFileViewer(const QString& path) override;
    double devicePixelRatio() const override;
    void notifyIfInactive(const QString& text) override;

    /// The main window, null before it is built.
    MainWindow* mainWindow() const { return window_.get(); }
    /// The sheet on screen, null when there is none.
    QDialog* currentSheet() const;
    /// The about box while it is open.
    QDialog* aboutPanel() const { return about_; }

private:
    void windowClosed();

    QApplication& application_;
    QTranslator qtTexts_;
    ApplicationDelegate* delegate_ = nullptr;
    std::optional<MenuDescription> menu_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<SheetQueue> sheets_;
    QPointer<QDialog> about_;
};
