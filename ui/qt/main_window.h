#pragma once

#include "ui/toolkit.h"

#include <QMainWindow>

#include <functional>

class FileTableView;

/// The application's one window, laid out from the controller's description. Everything above the
/// table hangs from the top edge and everything below it stands on the bottom edge, so the table
/// takes whatever height the window gains or loses. The window owns every view and every handle.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(const MainWindowDescription& description, QWidget* parent = nullptr);

    const MainWindowViews& views() const { return views_; }
    FileTableView* table() const { return table_; }

    /// Asked when the user closes the window; false keeps it open.
    void setCloseGuard(std::function<bool()> guard) { closeGuard_ = std::move(guard); }

    /// Replaces the menu bar by one menu made from `menu`.
    void setMenu(const MenuDescription& menu);
    /// Puts the window back where `geometry` (from saveGeometry()) says, or else gives the content area
    /// (the menu bar comes on top of it) this size, as far as the screen has room, and centres the
    /// window on its screen; then shows it.
    void showCentred(QSize contentSize, const QByteArray& geometry = {});

signals:
    /// The user closed the window.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    Action becameKey_;
    MainWindowViews views_;
    FileTableView* table_ = nullptr;
    std::function<bool()> closeGuard_;
};
