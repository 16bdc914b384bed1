#pragma once

// Pieces of views that only keep what they are given, for front ends that draw nothing: the
// terminal's and the tests' recording one.

#include "ui/toolkit.h"

#include <algorithm>

class StoredProgressBar : public ProgressBar {
public:
    void setIndeterminate(bool indeterminate) override { indeterminate_ = indeterminate; }
    bool isIndeterminate() const override { return indeterminate_; }
    void setMaxValue(double value) override { max_ = value; }
    double maxValue() const override { return max_; }
    void setValue(double value) override { value_ = value; }
    double value() const override { return value_; }
    void startAnimation() override { animating_ = true; }
    void stopAnimation() override { animating_ = false; }
    bool isAnimating() const override { return animating_; }

private:
    bool indeterminate_ = false;
    double max_ = 1;
    double value_ = 0;
    bool animating_ = false;
};

/// A table's selection after Table::insertRows(): the selected rows move down with their files.
inline void insertRowsIn(QList<int>& selection, const QList<int>& rows) {
    for (int row : rows) {
        for (int& selected : selection) {
            selected += selected >= row ? 1 : 0;
        }
    }
}

/// A table's selection after Table::selectRows(): ascending, each row once.
inline void selectRowsIn(QList<int>& selection, const QList<int>& rows, bool extendSelection) {
    if (!extendSelection) {
        selection.clear();
    }
    for (int row : rows) {
        if (!selection.contains(row)) {
            selection.append(row);
        }
    }
    std::sort(selection.begin(), selection.end());
}
