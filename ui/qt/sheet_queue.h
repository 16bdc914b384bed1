#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

/// Window-modal dialogs over the main window, one at a time, in the order they were asked for: a
/// second alert waits until the first is answered instead of covering it, and nobody waits for
/// either. Asking returns at once. Each dialog is made only when its turn comes, so that it attaches
/// to the window as it is then, and it deletes itself when closed.
class SheetQueue final : public QObject {
    Q_OBJECT

public:
    /// Makes the dialog for its turn and connects its own answer to `finished`; runs on the main thread.
    using MakeSheet = std::function<QDialog*(QWidget* parent)>;

    /// `window` answers the window the sheets attach to, or null while there is none.
    explicit SheetQueue(std::function<QWidget*()> window, QObject* parent = nullptr);
    /// Closes the sheet on screen without an answer; those waiting are dropped.
    ~SheetQueue() override;

    void enqueue(MakeSheet make);

    /// The dialog on screen, if any.
    QDialog* current() const { return current_; }
    /// Dialogs still waiting for their turn.
    int waiting() const { return int(waiting_.size()); }

private:
    void showNext();

    std::function<QWidget*()> window_;
    std::deque<MakeSheet> waiting_;
    QPointer<QDialog> current_;
};
