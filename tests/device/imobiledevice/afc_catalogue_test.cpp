/*
 * Feeds hand-made folder entries and timestamps to the catalogue helpers, with no phone behind
 * them, and checks which paths and dates come out.
 */
#include "device/imobiledevice/afc_catalogue.h"

#include <gtest/gtest.h>

namespace {

AfcEntry file(const char* name, qint64 size = 1) {
    return AfcEntry{QString::fromUtf8(name), false, size, 0, 0};
}

QStringList pathsOf(const QList<AfcListedFile>& files) {
    QStringList paths;
    for (const AfcListedFile& listed : files)
        paths.append(listed.path);
    return paths;
}

TEST(AfcCatalogue, KeepsOnlyMediaThatStaysInsideItsFolder) {
    // The first entry is kept. The others fall, in this order, to a leading dot, a parent
    // reference, slashes in the name, an extension that isn't media, being a folder, and an empty
    // name.
    const QList<AfcEntry> entries = {file("IMG_0001.HEIC"),
                                     file(".IMG_0002.JPG"),
                                     file(".."),
                                     file("a/../../b.JPG"),
                                     file("IMG_0001.AAE"),
                                     AfcEntry{QStringLiteral("SUB"), true, 0, 0, 0},
                                     file("")};
    EXPECT_EQ(pathsOf(mediaFilesOfFolder(QStringLiteral("/DCIM/100APPLE"), entries)),
              QStringList{QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC")});
}

TEST(AfcCatalogue, DatesComeFromNanosecondsInUtcAndZeroIsAbsent) {
    EXPECT_EQ(dateFromNanoseconds(0), std::nullopt);
    // Divided by 1,000,000 the nanoseconds give 1700000000123 ms; the remaining 456789 ns are
    // dropped.
    EXPECT_EQ(dateFromNanoseconds(1700000000123456789LL),
              QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC));
}

} // namespace
