/*
 * Checks how names that come from a phone, and bytes meant for XML, are made fit for use, and how
 * a finished copy finds a name among what its folder already holds. The first three tests compare
 * plain values from tables. The last one chains the steps in a real temporary folder:
 * fileNameForDisk cleans the name, a DownloadTarget takes the bytes, and commit settles the final
 * name and returns it. Cleaned names stop at 247 UTF-8 bytes, so a counter of up to 8 bytes still
 * fits in the 255 that common file systems allow.
 */
#include "files/download_target.h"
#include "files/file_names.h"
#include "tests/support/test_files.h"

#include <QTemporaryDir>

#include <unistd.h>

namespace {

/// The text of a literal, zero characters included.
template <size_t N> QString raw(const char (&text)[N]) {
    // N counts the terminating zero, so N - 1 leaves it out. The explicit length keeps zeros
    // inside the text: "IMG\0.JPG" gives 8 characters, where a plain conversion would stop after
    // 3.
    return QString::fromUtf8(text, N - 1);
}

TEST(SafeComponent, CleansAPhoneNameIntoOneFolderLevel) {
    // An absent name and an empty one both fall back to "iPhone". Separators and reserved
    // characters turn into one dash each, so "/:" gives "--" and the length tells how many were
    // replaced. Three dots pass unchanged because only "." and ".." have a special meaning in a
    // path.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {QStringLiteral("A/B:C?"), QStringLiteral("A-B-C-")},
        {QStringLiteral("Mi iPhone"), QStringLiteral("Mi iPhone")},
        {QString(), QStringLiteral("iPhone")},
        {std::nullopt, QStringLiteral("iPhone")},
        {QStringLiteral("/:"), QStringLiteral("--")},
        {QStringLiteral("a\\b?c%d*e|f\"g<h>i"), QStringLiteral("a-b-c-d-e-f-g-h-i")},
        {QStringLiteral("v1.2 de Ana"), QStringLiteral("v1.2 de Ana")},
        // Names that would point at the collection folder itself or above it.
        {QStringLiteral("."), QStringLiteral("-")},
        {QStringLiteral(".."), QStringLiteral("--")},
        {QStringLiteral("..."), QStringLiteral("...")},
        {raw("Mi\0iPhone\x1f"), QStringLiteral("Mi\uFFFDiPhone\uFFFD")},
        {QString(300, QLatin1Char('n')), QString(247, QLatin1Char('n'))},
    };
    for (const auto& [input, expected] : cases) {
        // Tells the absent name from the empty one when a case fails.
        SCOPED_TRACE(input.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(safeComponent(input), expected);
    }
}

TEST(FileNameForDisk, MakesAnyNameFromThePhoneOneCreatableNameWithRoomForACounter) {
    const QString longStem(300, QLatin1Char('a'));
    const QString longAccented(200, QChar(0x00F1));              // two bytes each in UTF-8
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xB7"); // four bytes, two UTF-16 units
    // The limit counts bytes, not characters, and the extension survives the cut. ".HEIC" takes 5
    // of the 247 bytes and leaves 242 for the stem; ".MOV" leaves 243, which hold 121 two-byte
    // letters. After 122 plain letters 125 bytes remain, enough for 31 emoji of four bytes; the
    // last byte stays unused rather than splitting a character. In the last case the part after
    // the dot is too long to keep as an extension, so the whole name is simply cut.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0001.HEIC")},
        {raw("IMG\0"
             "001.HEIC"),
         QStringLiteral("IMG\uFFFD001.HEIC")},
        {QStringLiteral("a\tb\nc\x7f.JPG"), QStringLiteral("a\uFFFDb\uFFFDc\x7f.JPG")},
        {QStringLiteral("x\uFFFE\uFFFF.JPG"), QStringLiteral("x\uFFFD\uFFFD.JPG")},
        {QString(QChar(0xD800)) + QStringLiteral(".JPG"), QStringLiteral("\uFFFD.JPG")},
        {QStringLiteral("a/b.JPG"), QStringLiteral("a-b.JPG")},
        {QStringLiteral(".."), QStringLiteral("--")},
        {QString(), QStringLiteral("archivo")},
        {QStringLiteral(".quelmar-descarga-Ab12Cd"), QStringLiteral("_quelmar-descarga-Ab12Cd")},
        {longStem + QStringLiteral(".HEIC"), longStem.left(242) + QStringLiteral(".HEIC")},
        {longAccented + QStringLiteral(".MOV"), longAccented.left(121) + QStringLiteral(".MOV")},
        {QString(122, QLatin1Char('a')) + emoji.repeated(40),
         QString(122, QLatin1Char('a')) + emoji.repeated(31)},
        {QStringLiteral("a.") + longStem, QString(QStringLiteral("a.") + longStem).left(247)},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.left(40).toStdString());
        const QString name = fileNameForDisk(input);
        EXPECT_EQ(name, expected);
        // Measured in UTF-8, since that is what the file system counts. The 8 spare bytes are for
        // a counter such as "-2", added later when the name is taken.
        EXPECT_LE(name.toUtf8().size() + 8, 255);
    }
}

TEST(WithXmlSafeUtf8, ReplacesWhatXmlCannotCarryAndKeepsTheRest) {
    // Tab, line feed and carriage return are the only control characters below the space that XML
    // 1.0 admits. A malformed sequence yields one U+FFFD for all its bytes: the three of the
    // surrogate give one, while 0x01 and 0x1F, two characters, give two. Literals are split before
    // "b" because a hex escape would take it as another digit.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"limpio \t\r\n \xC3\xB1 \xF0\x9F\x93\xB7", "limpio \t\r\n \xC3\xB1 \xF0\x9F\x93\xB7"},
        {QByteArray("a\0b", 3), "a\xEF\xBF\xBD"
                                "b"},
        {"a\x01\x1f"
         "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD"}, // an encoded surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD"},     // an overlong "/"
        {"\xFF"
         "x\xC3",
         "\xEF\xBF\xBD"
         "x\xEF\xBF\xBD"}, // no lead byte; a cut sequence
    };
    for (const auto& [input, expected] : cases) {
        // Some inputs are not valid UTF-8 or hold control characters, so the trace shows them in
        // hex.
        SCOPED_TRACE(input.toHex().toStdString());
        EXPECT_EQ(withXmlSafeUtf8(input), expected);
    }
}

TEST(FreeFileName, ACopyTakesTheFirstFreeNameWhateverStandsInTheWay) {
    struct Case {
        const char* what;
        // A name ending in "@" becomes a symbolic link to nowhere; one without either mark becomes
        // a file holding "x".
        QStringList present; // names ending in "/" are folders
        QString name;
        QString expected;
    };
    // The counter starts at 2 and goes before the last dot, so "IMG.0001.JPG" becomes
    // "IMG.0001-2.JPG". A dot at the very start opens no extension: ".oculto" becomes ".oculto-2".
    const Case cases[] = {
        {"free", {}, QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0001.HEIC")},
        {"taken",
         {QStringLiteral("IMG_0001.HEIC")},
         QStringLiteral("IMG_0001.HEIC"),
         QStringLiteral("IMG_0001-2.HEIC")},
        {"taken twice",
         {QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0001-2.HEIC")},
         QStringLiteral("IMG_0001.HEIC"),
         QStringLiteral("IMG_0001-3.HEIC")},
        {"no extension", {QStringLiteral("archivo")}, QStringLiteral("archivo"), QStringLiteral("archivo-2")},
        {"several dots",
         {QStringLiteral("IMG.0001.JPG")},
         QStringLiteral("IMG.0001.JPG"),
         QStringLiteral("IMG.0001-2.JPG")},
        {"leading dot", {QStringLiteral(".oculto")}, QStringLiteral(".oculto"), QStringLiteral(".oculto-2")},
        {"a folder of that name",
         {QStringLiteral("IMG_0001.HEIC/")},
         QStringLiteral("IMG_0001.HEIC"),
         QStringLiteral("IMG_0001-2.HEIC")},
        {"a dangling link",
         {QStringLiteral("IMG_0001.HEIC@")},
         QStringLiteral("IMG_0001.HEIC"),
         QStringLiteral("IMG_0001-2.HEIC")},
        // A zero character once made every candidate look taken: the search never ended.
        {"a zero character", {}, raw("IMG\0.JPG"), QStringLiteral("IMG\uFFFD.JPG")},
        {"too long for the file system",
         {},
         QString(300, QLatin1Char('b')) + QStringLiteral(".JPG"),
         QString(243, QLatin1Char('b')) + QStringLiteral(".JPG")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that names left by one case cannot shift the counter of
        // the next.
        QTemporaryDir dir;
        for (const QString& entry : c.present) {
            if (entry.endsWith(QLatin1Char('/'))) {
                QDir(dir.path()).mkdir(entry.chopped(1));
            } else if (entry.endsWith(QLatin1Char('@'))) {
                // An existence check that follows links reports this entry as absent although its
                // name is taken, so the case needs a target that does not exist.
                ASSERT_EQ(::symlink("/nonexistent/target",
                                    QFile::encodeName(dir.filePath(entry.chopped(1))).constData()),
                          0);
            } else {
                writeFile(dir.filePath(entry), "x");
            }
        }
        // As a run asks for it: the phone's name made fit for the disk, its copy given the first
        // name free when it is linked in.
        std::variant<DownloadTarget, Error> created = DownloadTarget::create(dir.path());
        ASSERT_TRUE(std::holds_alternative<DownloadTarget>(created));
        DownloadTarget& target = std::get<DownloadTarget>(created);
        // A true result would mean that the write failed.
        ASSERT_FALSE(target.write("y", 1));
        const std::variant<QString, Error> committed = target.commit(fileNameForDisk(c.name));
        ASSERT_TRUE(std::holds_alternative<QString>(committed));
        EXPECT_EQ(std::get<QString>(committed), c.expected);
        // The entries made beforehand hold "x", so reading "y" proves that the copy itself stands
        // under the returned name.
        EXPECT_EQ(readFile(dir.filePath(c.expected)), "y");
    }
}

} // namespace
