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
    QDialog* dialog = make(window_());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Connected after the sheet's own answer: its handler runs first, and a sheet that handler asks
    // for takes its place in the line behind those already waiting.
    connect(dialog, &QDialog::finished, this, [this] {
        current_ = nullptr;
        showNext();
    });
    current_ = dialog;
    dialog->open();
}
