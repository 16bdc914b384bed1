// Makes the demo phone: a folder the simulated phone presents as an iPhone, with about two hundred
// real JPEG photos of distinct content dated across three years, a few videos, a Live Photo pair, an
// edit sidecar and a couple of undated files.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int kPhotoCount = 200;
const QSize kPhotoSize(1200, 900);

// Converting to UTC first makes the text end in Z, so it does not depend on the time zone of the
// machine.
QString isoDate(const QDateTime& date) {
    return date.toUTC().toString(Qt::ISODate);
}

/// A description entry names its file: names the entry leaves out, the phone reports as absent.
QJsonObject entryFor(const QString& name, const QDateTime& date) {
    return QJsonObject{{QStringLiteral("originalFilename"), name},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("creationDate"), isoDate(date)}};
}

/// A landscape of its own for each photo: sky, sun, hills and the photo's number, so that thumbnails
/// and previews are told apart at a glance.
QImage paintPhoto(int index, const QDateTime& date) {
    // The seed comes from the index alone, so a photo gets the same sun and hills on every run.
    // The order of the draws counts too: one for the sun, then nine for each layer of hills.
    QRandomGenerator random(quint32(index) * 7919u + 17u);
    QImage image(kPhotoSize, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // 37 shares no factor with 360, so the hue repeats only after 360 indexes and the numbered
    // photos all differ: index 1 gives 37, index 10 gives 370 % 360 = 10.
    const int hue = (index * 37) % 360;
    QLinearGradient sky(0, 0, 0, kPhotoSize.height());
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 250));
    sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 200, 160));
    painter.fillRect(image.rect(), sky);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv((hue + 180) % 360, 90, 255));
    // The centre falls between 150 and 1049, so with a radius of 90 the sun stays whole inside the
    // 1200 pixels of width.
    const int sunX = 150 + int(random.bounded(900));
    painter.drawEllipse(QPoint(sunX, 200), 90, 90);

    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hills;
        // Bases are 520, 630 and 740, each layer nearer, darker and painted over the one before. A
        // peak rises at most 159 above its base, to 361 at the highest, which leaves the sun,
        // ending at 290, uncovered.
        const int base = 520 + layer * 110;
        hills.moveTo(0, kPhotoSize.height());
        hills.lineTo(0, base);
        // The step must divide the width for the last point to land on the right edge: 0, 150 and
        // so on up to 1200.
        for (int x = 0; x <= kPhotoSize.width(); x += 150) {
            hills.lineTo(x, base - int(random.bounded(160)));
        }
        hills.lineTo(kPhotoSize.width(), kPhotoSize.height());
        hills.closeSubpath();
        painter.setBrush(QColor::fromHsv((hue + 90 + layer * 25) % 360, 160, 140 - layer * 35));
        painter.drawPath(hills);
    }

    QFont font;
    font.setPixelSize(220);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 230));
    // Taking 120 off the bottom lifts the centred number by 60 pixels. It is index + 1, the same
    // number the file name carries.
    painter.drawText(image.rect().adjusted(0, 0, 0, -120), Qt::AlignCenter, QString::number(index + 1));
    font.setPixelSize(44);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(image.rect().adjusted(40, 0, -40, -40), Qt::AlignBottom | Qt::AlignRight,
                     date.isValid() ? QLocale(QLocale::Spanish, QLocale::Argentina).toString(date, QStringLiteral("d MMM yyyy"))
                                    : QStringLiteral("sin fecha"));
    return image;
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

/// A stand-in for a short clip: the simulated phone only needs its bytes and the duration the
/// description gives it.
QByteArray videoBytes(int index) {
    // The literal is split after \x14 because the f of ftyp is a hexadecimal digit and would be
    // read as part of the escape. QByteArrayLiteral takes its length from the array, so the zero
    // bytes inside are kept. The box size 0x14 is 20: five fields of four bytes.
    QByteArray bytes = QByteArrayLiteral("\x00\x00\x00\x14"
                                         "ftypqt  \x00\x00\x00\x00qt  ");
    // Both length and filler depend on the index, so no two clips made here are alike: index 0 has
    // 300000 bytes of filler, index 1 has 301000.
    bytes += QByteArray(300000 + index * 1000, char(index));
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    // Must be set before QGuiApplication is built, which picks its platform then. Offscreen needs
    // no display, while the application object is still required for drawing text.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // The program's own name counts as the first argument. Wrong usage exits with 2, a failure to
    // write with 1.
    if (arguments.size() != 2) {
        std::fprintf(stderr, "Uso: quelmar-make-demo-phone CARPETA\n");
        return 2;
    }
    const QDir root(arguments.at(1));
    const QString dcim = root.filePath(QStringLiteral("DCIM/100APPLE"));
    const QString recent = root.filePath(QStringLiteral("DCIM/202406__"));
    // mkpath also creates the parents and succeeds when the folder is already there, so the same
    // target can be filled again.
    if (!QDir().mkpath(dcim) || !QDir().mkpath(recent)) {
        std::fprintf(stderr, "No se pudo crear %s\n", qPrintable(root.path()));
        return 1;
    }

    QJsonObject files;
    const QDateTime first(QDate(2022, 1, 15), QTime(10, 0), Qt::UTC);
    for (int i = 0; i < kPhotoCount; ++i) {
        // These are IMG_0041 and IMG_0121. Their computed date still chooses the folder below, but
        // reaches neither the picture nor the description.
        const bool undated = i == 40 || i == 120;
        // Three years, a photo every five or six days, at varied hours.
        const QDateTime date = first.addDays(qint64(i) * 5 + i % 3).addSecs((i * 3137) % 36000);
        const QString name = QStringLiteral("IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'));
        // The dates reach 2024 at i = 143: 143 * 5 + 2 = 717 days after the first, 2 January. So
        // IMG_0143 is the last photo in 100APPLE and IMG_0144 the first in 202406__.
        const QString folder = date.date().year() >= 2024 ? recent : dcim;
        const QString relative = root.relativeFilePath(folder + QLatin1Char('/') + name);
        // An invalid date makes paintPhoto write «sin fecha» on the picture.
        if (!paintPhoto(i, undated ? QDateTime() : date).save(folder + QLatin1Char('/') + name, "JPEG", 85)) {
            std::fprintf(stderr, "No se pudo escribir %s\n", qPrintable(name));
            return 1;
        }
        // Built by hand because entryFor always writes a creation date.
        QJsonObject entry;
        entry.insert(QStringLiteral("originalFilename"), name);
        entry.insert(QStringLiteral("name"), name);
        if (undated) {
            for (const char* key : {"creationDate", "exifCreationDate", "fileCreationDate",
                                    "modificationDate", "fileModificationDate"}) {
                entry.insert(QLatin1String(key), QJsonValue::Null);
            }
        } else {
            entry.insert(QStringLiteral("creationDate"), isoDate(date));
        }
        files.insert(relative, entry);
    }

    // A Live Photo: a still and its clip share a group.
    const QDateTime liveDate(QDate(2023, 7, 2), QTime(18, 45), Qt::UTC);
    const QString livePhoto = QStringLiteral("IMG_0901.JPG");
    // Index 900 paints the number 901, to match the name, and lies beyond the indexes of the loop
    // above, so neither name nor seed is shared.
    paintPhoto(900, liveDate).save(dcim + QLatin1Char('/') + livePhoto, "JPEG", 85);
    writeBytes(dcim + QStringLiteral("/IMG_0901.MOV"), videoBytes(0));
    writeBytes(dcim + QStringLiteral("/IMG_0901.AAE"), QByteArrayLiteral("<?xml version=\"1.0\"?><plist/>"));
    QJsonObject still = entryFor(livePhoto, liveDate);
    still.insert(QStringLiteral("groupUUID"), QStringLiteral("LIVE-0901"));
    files.insert(QStringLiteral("DCIM/100APPLE/IMG_0901.JPG"), still);
    QJsonObject clip = entryFor(QStringLiteral("IMG_0901.MOV"), liveDate);
    clip.insert(QStringLiteral("groupUUID"), QStringLiteral("LIVE-0901"));
    clip.insert(QStringLiteral("duration"), 2.8);
    files.insert(QStringLiteral("DCIM/100APPLE/IMG_0901.MOV"), clip);

    // A few videos.
    for (int i = 0; i < 4; ++i) {
        // Days 90, 320, 550 and 780 run from April 2022 to March 2024; unlike the photos, all four
        // videos go in 100APPLE whatever their year.
        const QDateTime date = first.addDays(90 + i * 230);
        const QString name = QStringLiteral("IMG_%1.MOV").arg(950 + i, 4, 10, QLatin1Char('0'));
        // Starts at 1 because the Live Photo's clip already uses index 0.
        writeBytes(dcim + QLatin1Char('/') + name, videoBytes(i + 1));
        QJsonObject entry = entryFor(name, date);
        // Gives 4.2, 11.7, 19.2 and 26.7.
        entry.insert(QStringLiteral("duration"), 4.2 + i * 7.5);
        files.insert(QStringLiteral("DCIM/100APPLE/") + name, entry);
    }

    const QJsonObject description{
        {QStringLiteral("connected"), true},
        {QStringLiteral("name"), QStringLiteral("iPhone de demostración")},
        {QStringLiteral("persistentID"), QStringLiteral("00008120-DEMO00000001")},
        {QStringLiteral("serialNumber"), QStringLiteral("DEMO0001")},
        {QStringLiteral("locked"), false},
        {QStringLiteral("iCloudPhotos"), false},
        {QStringLiteral("supportsHEIF"), true},
        {QStringLiteral("delayMsPerMB"), 150},
        {QStringLiteral("files"), files},
    };
    // Written last, once every entry is gathered: a photo that cannot be saved ends the program
    // before this description is touched.
    if (!writeBytes(root.filePath(QStringLiteral("phone.json")), QJsonDocument(description).toJson())) {
        std::fprintf(stderr, "No se pudo escribir phone.json\n");
        return 1;
    }
    std::printf("Teléfono de demostración listo en %s\n", qPrintable(root.path()));
    return 0;
}
