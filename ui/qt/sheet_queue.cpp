#include "ui/qt/sheet_queue.h"

#include <utility>

SheetQueue::SheetQueue(std::function<QWidget*()> window, QObject* parent)
    : QObject(parent), window_(std::move(window)) {}

SheetQueue::~SheetQueue() {
    waiting_.clear();
    delete current_.data();
}

void SheetQueue::enqueue(MakeSheet make) {
    waiting_.push_back(std::move(make));
    showNext();
}

void SheetQueue::showNext() {
    if (current_ || waiting_.empty())
        return;
    MakeSheet make = std::move(waiting_.front());
    waiting_.pop_front();
    QWidget* window = window_();
    QDialog* dialog = make(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (window) {
        // The menu's shortcuts (Ctrl+Q) keep working while the sheet holds the focus.
        dialog->addActions(window->actions());
    }
    // Connected after the sheet's own answer: its handler runs first, and a sheet that handler asks
    // for takes its place in the line behind those already waiting.
    connect(dialog, &QDialog::finished, this, [this] {
        current_ = nullptr;
        showNext();
    });
    current_ = dialog;
    dialog->open();
}
