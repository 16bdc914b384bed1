// The table's rows on their own, without a window: their order, what a phone's later report adds and
// where, the imported count, and rows found again by the file after the list changed.

#include "app/catalogue_view.h"

#include "tests/support/fake_phone.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

CameraFilePtr fileAt(const char* name, std::optional<int> day) {
    CameraFileAttributes attributes;
    attributes.name = QString::fromLatin1(name);
    attributes.originalFilename = attributes.name;
    attributes.fileSize = 1;
    if (day) {
        attributes.creationDate = QDateTime(QDate(2024, 3, *day), QTime(12, 0), QTimeZone::utc());
    }
    return std::make_shared<FakeCameraFile>(std::move(attributes));
}

QStringList namesOf(const CatalogueView& view) {
    QStringList names;
    for (const CameraFilePtr& file : view.files()) {
        names.append(file->name().value_or(QString()));
    }
    return names;
}

QStringList names(std::initializer_list<const char*> list) {
    QStringList result;
    for (const char* name : list) {
        result.append(QString::fromLatin1(name));
    }
    return result;
}

bool importedByName(const CameraFile& file) { return file.name().value_or(QString()).startsWith(u'I'); }

} // namespace

TEST(CatalogueViewTest, ListsOldestFirstAndPutsLaterFilesWhereASortWould) {
    CatalogueView view;
    // The phone's order stays among equal dates; an undated file is older than any.
    view.reset({fileAt("b", 5), fileAt("Ia", 5), fileAt("c", 2), fileAt("undated", std::nullopt)}, importedByName);
    EXPECT_EQ(namesOf(view), names({"undated", "c", "b", "Ia"}));
    EXPECT_EQ(view.importedCount(), 1);

    const CameraFilePtr listed = view.at(1);
    const QList<int> added = view.merge({fileAt("Inew", 5), listed, fileAt("first", 1), fileAt("d", 9)}, importedByName);
    // A file listed already is not listed twice; a new one with the date of listed ones comes after them.
    EXPECT_EQ(namesOf(view), names({"undated", "first", "c", "b", "Ia", "Inew", "d"}));
    EXPECT_EQ(added, (QList<int>{1, 5, 6}));
    EXPECT_EQ(view.importedCount(), 2);
    EXPECT_TRUE(view.rowImported(5));
    EXPECT_FALSE(view.rowImported(1));
    EXPECT_TRUE(view.merge({listed}, importedByName).isEmpty());
}

TEST(CatalogueViewTest, FindsRowsAgainByTheFileAndCountsWhatChanges) {
    CatalogueView view;
    view.reset({fileAt("a", 1), fileAt("b", 2), fileAt("c", 3)}, importedByName);
    const CameraFileList picked = view.filesAt({2, 0, 7});
    ASSERT_EQ(picked.size(), 2);

    // Rows move when an older file comes in; the picked files keep being found, and a file no longer
    // listed is left out.
    view.merge({fileAt("older", std::nullopt)}, importedByName);
    EXPECT_EQ(view.rowsOf(picked + CameraFileList{fileAt("gone", 1)}), (QList<int>{1, 3}));
    EXPECT_EQ(view.rowOf(picked.first()), 3);

    EXPECT_TRUE(view.noteImported(3, true));
    EXPECT_FALSE(view.noteImported(3, true));
    EXPECT_FALSE(view.noteImported(9, true));
    EXPECT_EQ(view.importedCount(), 1);
    EXPECT_TRUE(view.noteImported(3, false));
    EXPECT_EQ(view.importedCount(), 0);
    EXPECT_EQ(view.at(9), nullptr);

    view.clear();
    EXPECT_TRUE(view.isEmpty());
    EXPECT_EQ(view.importedCount(), 0);
}
