#include "files/content_digest.h"
#include "files/download_target.h"
#include "tests/support/test_files.h"

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class DownloadTargetTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return folder + QLatin1Char('/') + QString::fromLatin1(name); }
    QStringList names() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir temp;
    QString folder = temp.filePath(QStringLiteral("2024-03-07"));
};

TEST_F(DownloadTargetTest, TemporaryFilesACrashLeftAreRemovedWhenTheFolderIsWrittenAgain) {
    for (const char* name : {".quelmar-descarga-Ab12Cd", ".quelmar-descarga-zzzzzz",
                             ".quelmar-descarga-en-uso", ".quelmar-descarga-Ab12Cd7",
                             ".quelmar-descarga-Ab12", "quelmar-descarga-Ab12Cd", "IMG_0001.HEIC"}) {
        writeFile(path(name), "resto");
    }
    writeFile(path(".quelmar-descarga-Vivo01"), "de otra ventana, a medias");
    // A download of another window, still under way, holds its file locked.
    const int live = ::open(QFile::encodeName(path(".quelmar-descarga-Vivo01")).constData(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    std::variant<DownloadTarget, Error> created = DownloadTarget::create(folder);
    ASSERT_TRUE(std::holds_alternative<DownloadTarget>(created));
    DownloadTarget& target = std::get<DownloadTarget>(created);
    ASSERT_FALSE(target.write("nuevo", 5));
    const std::variant<QString, Error> committed = target.commit(QStringLiteral("IMG_0002.HEIC"));
    ASSERT_TRUE(std::holds_alternative<QString>(committed));
    ::close(live);

    EXPECT_EQ(
        names(),
        (QStringList{QStringLiteral(".quelmar-descarga-Ab12"), QStringLiteral(".quelmar-descarga-Ab12Cd7"),
                     QStringLiteral(".quelmar-descarga-Vivo01"), QStringLiteral(".quelmar-descarga-en-uso"),
                     QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0002.HEIC"),
                     QStringLiteral("quelmar-descarga-Ab12Cd")}));
}

TEST_F(DownloadTargetTest, ACopyAlreadyInTheFolderWithTheSameBytesIsAdoptedNotMadeTwice) {
    struct Case {
        const char* what;
        QList<std::pair<const char*, QByteArray>> present;
        const char* wanted;
        const char* landedAs;
        std::vector<const char*> namesAfter;
    };
    const QByteArray bytes("los bytes de la foto");
    const QByteArray sameSize("otros bytes, igual ");
    ASSERT_EQ(bytes.size() - 1, sameSize.size());
    const Case cases[] = {
        {"the same bytes under the wanted name", {{"IMG.JPG", bytes}}, "IMG.JPG", "IMG.JPG", {"IMG.JPG"}},
        {"the same size, other bytes",
         {{"IMG.JPG", sameSize + "!"}},
         "IMG.JPG",
         "IMG-2.JPG",
         {"IMG-2.JPG", "IMG.JPG"}},
        {"the same bytes under a -N form",
         {{"IMG.JPG", "otro"}, {"IMG-2.JPG", bytes}},
         "IMG.JPG",
         "IMG-2.JPG",
         {"IMG-2.JPG", "IMG.JPG"}},
        // The controller already counted past the taken names; the copy left by a crash is among them.
        {"the same bytes under a name counted past",
         {{"IMG.JPG", bytes}, {"IMG-2.JPG", "otro"}},
         "IMG-3.JPG",
         "IMG.JPG",
         {"IMG-2.JPG", "IMG.JPG"}},
        {"a link to the same bytes is no copy",
         {{"fuera.JPG", bytes}, {"IMG.JPG@fuera.JPG", {}}},
         "IMG.JPG",
         "IMG-2.JPG",
         {"IMG-2.JPG", "IMG.JPG", "fuera.JPG"}},
    };
    // Where the file system cannot make a file without a name, a named temporary file stands in.
    for (const DownloadTarget::Kind kind : {DownloadTarget::Kind::Unnamed, DownloadTarget::Kind::Named})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(kind == DownloadTarget::Kind::Named ? "named" : "unnamed");
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            for (const auto& [name, content] : c.present) {
                const QString entry = QString::fromLatin1(name);
                if (entry.contains(QLatin1Char('@'))) {
                    QFile::link(entry.section(QLatin1Char('@'), 1),
                                path("") + entry.section(QLatin1Char('@'), 0, 0));
                } else {
                    writeFile(path(name), content);
                }
            }
            std::variant<DownloadTarget, Error> created = DownloadTarget::create(folder, kind);
            ASSERT_TRUE(std::holds_alternative<DownloadTarget>(created));
            DownloadTarget& target = std::get<DownloadTarget>(created);
            ASSERT_FALSE(target.write(bytes.constData(), bytes.size()));
            const std::variant<QString, Error> committed = target.commit(QString::fromLatin1(c.wanted));
            ASSERT_TRUE(std::holds_alternative<QString>(committed));
            EXPECT_EQ(std::get<QString>(committed), QString::fromLatin1(c.landedAs));
            EXPECT_EQ(readFile(path(c.landedAs)), bytes);
            QStringList expected;
            for (const char* name : c.namesAfter) {
                expected.append(QString::fromLatin1(name));
            }
            EXPECT_EQ(names(), expected);
        }
}

TEST_F(DownloadTargetTest, AnUnfinishedDownloadHasNoNameInTheFolder) {
    QDir().mkpath(folder);
    {
        std::variant<DownloadTarget, Error> created = DownloadTarget::create(folder);
        ASSERT_TRUE(std::holds_alternative<DownloadTarget>(created));
        ASSERT_FALSE(std::get<DownloadTarget>(created).write("a medias", 8));
        // What a crash now would leave: nothing another run has to clean or could take for a copy.
        EXPECT_EQ(names(), QStringList());
    }
    EXPECT_EQ(names(), QStringList());
}

// The one way the three backends copy a file: what each reader does decides where a failure lies, and
// whatever fails, the folder holds only what it held before.
TEST_F(DownloadTargetTest, CopyIntoLandsUnderAFreeNameOrLeavesNothing) {
    const QByteArray bytes("los bytes de la foto");
    const auto streamed = [&bytes](DownloadTarget& target) {
        return target.write(bytes.constData(), bytes.size());
    };
    struct Case {
        const char* what;
        DownloadReader read;
        bool folderMissing;
        std::optional<CopyFailure::Side> failure; ///< none: the copy lands as IMG-2.JPG
        bool digested;
    };
    const Case cases[] = {
        {"streamed", streamed, false, std::nullopt, true},
        {"through the descriptor, as a library writes",
         [&bytes](DownloadTarget& target) -> std::optional<Error> {
             EXPECT_EQ(::write(target.fd(), bytes.constData(), size_t(bytes.size())), bytes.size());
             return std::nullopt;
         },
         false, std::nullopt, false},
        {"the phone fails half way",
         [&bytes](DownloadTarget& target) -> std::optional<Error> {
             EXPECT_FALSE(target.write(bytes.constData(), bytes.size() / 2));
             return Error{QStringLiteral("prueba"), 1, QStringLiteral("El iPhone se desconectó.")};
         },
         false, CopyFailure::Side::Reader, false},
        // The folder refuses a write (a full disk, a lost mount): the copy is the folder's failure even
        // when the reader swallows the error and answers success.
        {"a write refused",
         [&bytes](DownloadTarget& target) -> std::optional<Error> {
             const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             EXPECT_EQ(::dup2(readOnly, target.fd()), target.fd());
             ::close(readOnly);
             EXPECT_TRUE(target.write(bytes.constData(), bytes.size()));
             return std::nullopt;
         },
         false, CopyFailure::Side::Folder, false},
        {"no folder", streamed, true, CopyFailure::Side::Folder, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder).removeRecursively();
        if (!c.folderMissing) {
            writeFile(path("IMG.JPG"), "ya estaba");
        }
        const std::variant<CopiedFile, CopyFailure> copied = copyInto(folder, QStringLiteral("IMG.JPG"), c.read);
        if (c.failure) {
            ASSERT_TRUE(std::holds_alternative<CopyFailure>(copied));
            EXPECT_EQ(std::get<CopyFailure>(copied).side, *c.failure);
            EXPECT_FALSE(std::get<CopyFailure>(copied).error.description.isEmpty());
            EXPECT_EQ(names(), c.folderMissing ? QStringList() : QStringList{QStringLiteral("IMG.JPG")});
        } else {
            ASSERT_TRUE(std::holds_alternative<CopiedFile>(copied));
            const CopiedFile& file = std::get<CopiedFile>(copied);
            EXPECT_EQ(file.name, QStringLiteral("IMG-2.JPG"));
            EXPECT_EQ(readFile(path("IMG-2.JPG")), bytes);
            EXPECT_EQ(names(), (QStringList{QStringLiteral("IMG-2.JPG"), QStringLiteral("IMG.JPG")}));
            if (c.digested) {
                ContentDigest digest;
                digest.add(bytes.constData(), bytes.size());
                EXPECT_EQ(file.digest, digest.text());
            } else {
                EXPECT_EQ(file.digest, QString());
            }
        }
        if (!c.folderMissing) {
            EXPECT_EQ(readFile(path("IMG.JPG")), "ya estaba");
        }
    }
}

} // namespace

namespace {

QString digestOf(const QByteArray& bytes) {
    ContentDigest digest;
    digest.add(bytes.constData(), bytes.size());
    return digest.text();
}

} // namespace

// Digests are kept in the record: a change of algorithm or of its spelling would make every copy
// imported before it look changed.
TEST(ContentDigestTest, IsXxh3Of128BitsSpelledAsTheRecordKeepsIt) {
    EXPECT_EQ(digestOf(QByteArray()), QStringLiteral("xxh3-128:99aa06d3014798d86001c324468d497f"));
    EXPECT_EQ(digestOf("abc"), QStringLiteral("xxh3-128:06b05ab6733a618578af5f94892f3950"));
}

// The disk is asked for the bytes ahead in pieces across files: every file must still be read
// whole and in its own order, whatever its size against the pieces, and as it is on the disk now.
TEST(ContentDigestTest, ReadingBackAListGivesEachFilesOwnDigest) {
    QTemporaryDir temp;
    const qint64 mebibyte = 1 << 20;
    std::vector<QByteArray> contents;
    std::vector<int> fds;
    for (const qint64 size : {qint64(0), qint64(1), mebibyte - 1, mebibyte + 1, 9 * mebibyte + 7, qint64(5)}) {
        QByteArray bytes(size, '\0');
        for (qint64 i = 0; i < size; ++i) {
            bytes[i] = char((i * 31 + size) % 251);
        }
        const QString path = temp.filePath(QString::number(contents.size()));
        writeFile(path, bytes);
        fds.push_back(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(fds.back(), 0);
        ASSERT_EQ(::fsync(fds.back()), 0);
        contents.push_back(bytes);
    }
    DiskReadBack readBack(std::vector<int>(fds.begin(), fds.begin() + 3));
    for (size_t i = 0; i < contents.size(); ++i) {
        if (i >= 3) {
            readBack.add(fds[i]);
        }
        if (i == 4) {
            // Changed after it was asked for: the digest is of what the file holds when it is read.
            ASSERT_EQ(::pwrite(fds[i], "X", 1, 5 * mebibyte), 1);
            contents[i][5 * mebibyte] = 'X';
        }
        EXPECT_EQ(readBack.digestNext(), digestOf(contents[i])) << "file " << i;
    }
    EXPECT_EQ(readBack.digestNext(), std::nullopt);
    for (const int fd : fds) {
        ::close(fd);
    }
}
