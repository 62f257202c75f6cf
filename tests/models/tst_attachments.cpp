#include "models/appstate/AppState.h"
#include "models/rules/InlineImages.h"
#include "support/AppStateHarness.h"
#include "support/FileSizeLimit.h"

#include <QSignalSpy>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qelt;
using qelt::test::AppStateHarness;

namespace {

// Image bytes as the model would send them, with their base64 and the name
// ("img-" + 32 hex digits of SHA-256) they must be saved under.
struct Image
{
    QByteArray bytes;
    QString base64;
    QString stem;
};

// Each a small picture the decoder program reads (HEIC and BMP: headers
// only, as no reply shows them).
const Image kPng{QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x00\x00\x00\x00"
                            "\x3a\x7e\x9b\x55\x00\x00\x00\x0aIDAT\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01\x48\xaf"
                            "\xa4\x71\x00\x00\x00\x00IEND\xae\x42\x60\x82",
                            67),
                 QStringLiteral("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg=="),
                 QStringLiteral("img-eaa4a94ea300e0d2c775968cbe42f0b5")};
const Image kJpeg{QByteArray("\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x01\x00\x60\x00\x60\x00\x00\xff\xdb\x00\x43"
                     "\x00\x50\x37\x3c\x46\x3c\x32\x50\x46\x41\x46\x5a\x55\x50\x5f\x78\xc8\x82\x78\x6e\x6e\x78\xf5\xaf"
                     "\xb9\x91\xc8\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                     "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xdb\x00\x43\x01\x55\x5a"
                     "\x5a\x78\x69\x78\xeb\x82\x82\xeb\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                     "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                     "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xc0\x00\x11\x08\x00\x01\x00\x01\x03"
                     "\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xc4\x00\x1f\x00\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00"
                     "\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\xff\xc4\x00\xb5\x10\x00"
                     "\x02\x01\x03\x03\x02\x04\x03\x05\x05\x04\x04\x00\x00\x01\x7d\x01\x02\x03\x00\x04\x11\x05\x12\x21"
                     "\x31\x41\x06\x13\x51\x61\x07\x22\x71\x14\x32\x81\x91\xa1\x08\x23\x42\xb1\xc1\x15\x52\xd1\xf0\x24"
                     "\x33\x62\x72\x82\x09\x0a\x16\x17\x18\x19\x1a\x25\x26\x27\x28\x29\x2a\x34\x35\x36\x37\x38\x39\x3a"
                     "\x43\x44\x45\x46\x47\x48\x49\x4a\x53\x54\x55\x56\x57\x58\x59\x5a\x63\x64\x65\x66\x67\x68\x69\x6a"
                     "\x73\x74\x75\x76\x77\x78\x79\x7a\x83\x84\x85\x86\x87\x88\x89\x8a\x92\x93\x94\x95\x96\x97\x98\x99"
                     "\x9a\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xc2\xc3\xc4\xc5\xc6"
                     "\xc7\xc8\xc9\xca\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xf1"
                     "\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xff\xc4\x00\x1f\x01\x00\x03\x01\x01\x01\x01\x01\x01\x01\x01"
                     "\x01\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\xff\xc4\x00\xb5\x11\x00"
                     "\x02\x01\x02\x04\x04\x03\x04\x07\x05\x04\x04\x00\x01\x02\x77\x00\x01\x02\x03\x11\x04\x05\x21\x31"
                     "\x06\x12\x41\x51\x07\x61\x71\x13\x22\x32\x81\x08\x14\x42\x91\xa1\xb1\xc1\x09\x23\x33\x52\xf0\x15"
                     "\x62\x72\xd1\x0a\x16\x24\x34\xe1\x25\xf1\x17\x18\x19\x1a\x26\x27\x28\x29\x2a\x35\x36\x37\x38\x39"
                     "\x3a\x43\x44\x45\x46\x47\x48\x49\x4a\x53\x54\x55\x56\x57\x58\x59\x5a\x63\x64\x65\x66\x67\x68\x69"
                     "\x6a\x73\x74\x75\x76\x77\x78\x79\x7a\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x92\x93\x94\x95\x96\x97"
                     "\x98\x99\x9a\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xc2\xc3\xc4"
                     "\xc5\xc6\xc7\xc8\xc9\xca\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea"
                     "\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00\xbb"
                     "\x45\x14\x50\x07\xff\xd9",
                     630),
                  QStringLiteral("/9j/4AAQSkZJRgABAQEAYABgAAD/2wBDAFA3PEY8MlBGQUZaVVBfeMiCeG5uePWvuZHI////////////////////////////////////////////////////2wBDAVVaWnhpeOuCguv/////////////////////////////////////////////////////////////////////////wAARCAABAAEDASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwC7RRRQB//Z"),
                  QStringLiteral("img-0b8b6f2f3bc4fd524f165fde44d1a5eb")};
const Image kExif{QByteArray("\xff\xd8\xff\xe1\x00\x08\x45\x78\x69\x66\x00\x00\xff\xdb\x00\x43\x00\x50\x37\x3c\x46\x3c\x32\x50"
                     "\x46\x41\x46\x5a\x55\x50\x5f\x78\xc8\x82\x78\x6e\x6e\x78\xf5\xaf\xb9\x91\xc8\xff\xff\xff\xff\xff"
                     "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                     "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xdb\x00\x43\x01\x55\x5a\x5a\x78\x69\x78\xeb\x82\x82\xeb"
                     "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                     "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                     "\xff\xff\xff\xff\xff\xff\xff\xc0\x00\x11\x08\x00\x01\x00\x01\x03\x01\x22\x00\x02\x11\x01\x03\x11"
                     "\x01\xff\xc4\x00\x1f\x00\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x01"
                     "\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\xff\xc4\x00\xb5\x10\x00\x02\x01\x03\x03\x02\x04\x03\x05"
                     "\x05\x04\x04\x00\x00\x01\x7d\x01\x02\x03\x00\x04\x11\x05\x12\x21\x31\x41\x06\x13\x51\x61\x07\x22"
                     "\x71\x14\x32\x81\x91\xa1\x08\x23\x42\xb1\xc1\x15\x52\xd1\xf0\x24\x33\x62\x72\x82\x09\x0a\x16\x17"
                     "\x18\x19\x1a\x25\x26\x27\x28\x29\x2a\x34\x35\x36\x37\x38\x39\x3a\x43\x44\x45\x46\x47\x48\x49\x4a"
                     "\x53\x54\x55\x56\x57\x58\x59\x5a\x63\x64\x65\x66\x67\x68\x69\x6a\x73\x74\x75\x76\x77\x78\x79\x7a"
                     "\x83\x84\x85\x86\x87\x88\x89\x8a\x92\x93\x94\x95\x96\x97\x98\x99\x9a\xa2\xa3\xa4\xa5\xa6\xa7\xa8"
                     "\xa9\xaa\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xca\xd2\xd3\xd4\xd5"
                     "\xd6\xd7\xd8\xd9\xda\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9"
                     "\xfa\xff\xc4\x00\x1f\x01\x00\x03\x01\x01\x01\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x01"
                     "\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\xff\xc4\x00\xb5\x11\x00\x02\x01\x02\x04\x04\x03\x04\x07"
                     "\x05\x04\x04\x00\x01\x02\x77\x00\x01\x02\x03\x11\x04\x05\x21\x31\x06\x12\x41\x51\x07\x61\x71\x13"
                     "\x22\x32\x81\x08\x14\x42\x91\xa1\xb1\xc1\x09\x23\x33\x52\xf0\x15\x62\x72\xd1\x0a\x16\x24\x34\xe1"
                     "\x25\xf1\x17\x18\x19\x1a\x26\x27\x28\x29\x2a\x35\x36\x37\x38\x39\x3a\x43\x44\x45\x46\x47\x48\x49"
                     "\x4a\x53\x54\x55\x56\x57\x58\x59\x5a\x63\x64\x65\x66\x67\x68\x69\x6a\x73\x74\x75\x76\x77\x78\x79"
                     "\x7a\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x92\x93\x94\x95\x96\x97\x98\x99\x9a\xa2\xa3\xa4\xa5\xa6"
                     "\xa7\xa8\xa9\xaa\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xca\xd2\xd3"
                     "\xd4\xd5\xd6\xd7\xd8\xd9\xda\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9"
                     "\xfa\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00\xbb\x45\x14\x50\x07\xff\xd9",
                     622),
                  QStringLiteral("/9j/4QAIRXhpZgAA/9sAQwBQNzxGPDJQRkFGWlVQX3jIgnhubnj1r7mRyP///////////////////////////////////////////////////9sAQwFVWlp4aXjrgoLr/////////////////////////////////////////////////////////////////////////8AAEQgAAQABAwEiAAIRAQMRAf/EAB8AAAEFAQEBAQEBAAAAAAAAAAABAgMEBQYHCAkKC//EALUQAAIBAwMCBAMFBQQEAAABfQECAwAEEQUSITFBBhNRYQcicRQygZGhCCNCscEVUtHwJDNicoIJChYXGBkaJSYnKCkqNDU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6g4SFhoeIiYqSk5SVlpeYmZqio6Slpqeoqaqys7S1tre4ubrCw8TFxsfIycrS09TV1tfY2drh4uPk5ebn6Onq8fLz9PX29/j5+v/EAB8BAAMBAQEBAQEBAQEAAAAAAAABAgMEBQYHCAkKC//EALURAAIBAgQEAwQHBQQEAAECdwABAgMRBAUhMQYSQVEHYXETIjKBCBRCkaGxwQkjM1LwFWJy0QoWJDThJfEXGBkaJicoKSo1Njc4OTpDREVGR0hJSlNUVVZXWFlaY2RlZmdoaWpzdHV2d3h5eoKDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uLj5OXm5+jp6vLz9PX29/j5+v/aAAwDAQACEQMRAD8Au0UUUAf/2Q=="),
                  QStringLiteral("img-7fde38470bbb8b3951cda344a01c8061")};
const Image kGif{QByteArray("\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00"
                     "\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x01\x44\x00\x3b",
                     42),
                  QStringLiteral("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"),
                  QStringLiteral("img-ef1955ae757c8b966c83248350331bd3")};
const Image kWebp{QByteArray("\x52\x49\x46\x46\x24\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x20\x18\x00\x00\x00\x30\x01\x00\x9d"
                     "\x01\x2a\x01\x00\x01\x00\x02\x00\x34\x25\xa4\x00\x03\x70\x00\xfe\xfb\x94\x00\x00",
                     44),
                  QStringLiteral("UklGRiQAAABXRUJQVlA4IBgAAAAwAQCdASoBAAEAAgA0JaQAA3AA/vuUAAA="),
                  QStringLiteral("img-a8e1378cd74e08b2553bf313f676885c")};
const Image kHeic{QByteArray("\x00\x00\x00\x18" "ftypheic", 12), QStringLiteral("AAAAGGZ0eXBoZWlj"),
                  QStringLiteral("img-91997815df379d090cdbe1ee622b38b3")};
const Image kSvg{QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>"),
                 QStringLiteral("PHN2ZyB4bWxucz0naHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmcnIHdpZHRoPScxJyBoZWlnaHQ9JzEnLz4="),
                 QStringLiteral("img-44a7a6674941f799bc2aef63a702182d")};
const Image kBmp{QByteArray("BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x01\x00\x00\x00"
                            "\x01\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00"
                            "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\x00",
                            58),
                 QStringLiteral("Qk06AAAAAAAAADYAAAAoAAAAAQAAAAEAAAABABgAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAAAAD/AA=="),
                 QStringLiteral("img-aa17a30f6ec6d08cd44f4567a44e4b09")};

// A GIF of `width` by 1: distinct bytes for each width.
QByteArray gifOfWidth(int width)
{
    QByteArray bytes = kGif.bytes;
    bytes[6] = char(width & 0xff);
    bytes[7] = char(width >> 8);
    return bytes;
}

QString stemOf(const QByteArray &bytes)
{
    return QStringLiteral("img-")
        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
}

QString inlineImage(const QString &alt, const QString &subtype, const QString &base64)
{
    return QStringLiteral("![") + alt + QStringLiteral("](data:image/") + subtype + QStringLiteral(";base64,")
        + base64 + u')';
}

// The folder's files and their contents.
QMap<QString, QByteArray> filesIn(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, file.readAll());
    }
    return files;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Sparse: the size is there without the disk space.
void writeFileOfSize(const QString &path, qint64 size)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QVERIFY2(file.resize(size), qPrintable(file.errorString()));
}

// Caps this process's address space at its present size plus `headroom`
// while it lives, so reading a huge file whole fails at once instead of
// filling the memory.
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(rlim_t headroom)
    {
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly) || getrlimit(RLIMIT_AS, &m_previous) != 0)
            return;
        const rlim_t used = statm.readAll().split(' ').value(0).toULongLong() * rlim_t(sysconf(_SC_PAGESIZE));
        rlimit limited = m_previous;
        limited.rlim_cur = used + headroom;
        m_active = used > 0 && limited.rlim_cur <= m_previous.rlim_max && setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceLimit()
    {
        if (m_active)
            setrlimit(RLIMIT_AS, &m_previous);
    }
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

    bool isActive() const { return m_active; }

private:
    rlimit m_previous{};
    bool m_active = false;
};

// Answers the open dialog with the prepared paths.
class FakePicker final : public FilePicker
{
public:
    QCoro::Task<QStringList> chooseFiles(QString title, QStringList mimeTypes) override
    {
        titles.append(title);
        offeredTypes = mimeTypes;
        co_return chosen;
    }

    QStringList chosen;
    QStringList titles;
    QStringList offeredTypes;
};

// The state with a fake open dialog, after its start-up sequence.
struct AttachFixture
{
    AppStateHarness harness;
    FakePicker *picker = nullptr;
    std::unique_ptr<AppState> state;
    QTemporaryDir files;

    AttachFixture()
    {
        Collaborators c = harness.collaborators();
        auto fake = std::make_unique<FakePicker>();
        picker = fake.get();
        c.filePicker = std::move(fake);
        state = std::make_unique<AppState>(std::move(c));
        if (!state->isBootstrapped()) {
            QSignalSpy finished(state.get(), &AppState::bootstrapFinished);
            if (!finished.wait(20000))
                qFatal("the start-up sequence did not finish");
        }
        state->lastError = std::nullopt;
    }

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        writeFile(path, bytes);
        return path;
    }

    void pick(const QStringList &paths)
    {
        picker->chosen = paths;
        // QCoro::waitFor never returns when the task throws, as an
        // allocation for a huge file would.
        bool threw = false;
        QCoro::waitFor([](AppState *s, bool *threw) -> QCoro::Task<> {
            try {
                co_await s->attachFiles();
            } catch (...) {
                *threw = true;
            }
        }(state.get(), &threw));
        QVERIFY2(!threw, "attachFiles threw");
    }

    // lastError, readable in a failure message.
    QString error() const { return state->lastError().value_or(QStringLiteral("<none>")); }

    QStringList names() const
    {
        QStringList list;
        for (const PendingAttachment &attachment : state->pendingAttachments())
            list.append(attachment.filename);
        return list;
    }
};

} // namespace

class TestAttachments : public QObject
{
    Q_OBJECT

private slots:
    void rewritesInlineImages_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // "{dir}" stands for the folder
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<QByteArray>>("contents");

        // The Markdown image as rewritten: a link to `image` saved as `ext`.
        const auto link = [](const QString &alt, const Image &image, const char *ext) {
            return QStringLiteral("![") + alt + QStringLiteral("](file://{dir}/") + image.stem + u'.'
                + QLatin1String(ext) + u')';
        };
        const auto image = [](const QString &alt, const char *subtype, const Image &image) {
            return inlineImage(alt, QLatin1String(subtype), image.base64);
        };
        const auto unchanged = [](const char *name, const QString &text) {
            QTest::newRow(name) << text << text << QStringList{} << QList<QByteArray>{};
        };
        const QString chart = QStringLiteral("a chart");

        const auto single = [&](const char *name, const char *subtype, const Image &img, const char *ext) {
            QTest::newRow(name) << QStringLiteral("Before\n") + image(chart, subtype, img) + QStringLiteral("\nafter.")
                                << QStringLiteral("Before\n") + link(chart, img, ext) + QStringLiteral("\nafter.")
                                << QStringList{img.stem + u'.' + QLatin1String(ext)} << QList<QByteArray>{img.bytes};
        };
        single("png", "png", kPng, "png");
        single("jpeg gives jpg", "jpeg", kJpeg, "jpg");
        single("JPEG in capitals gives jpg", "JPEG", kExif, "jpg");
        single("gif", "gif", kGif, "gif");
        single("webp", "webp", kWebp, "webp");
        single("heic", "heic", kHeic, "heic");
        single("svg+xml gives png", "svg+xml", kSvg, "png");
        single("bmp gives png", "bmp", kBmp, "png");

        QTest::newRow("payload broken over lines")
            << inlineImage(QString(), QStringLiteral("webp"), QStringLiteral("UklGRiQA\nAABXRUJQ\r\n  VlA4IBgAAAAwAQCdASoBAAEAAgA0JaQAA3AA/vuUAAA="))
            << link(QString(), kWebp, "webp") << QStringList{kWebp.stem + QStringLiteral(".webp")}
            << QList<QByteArray>{kWebp.bytes};

        QTest::newRow("payload broken by a Unicode line separator")
            << inlineImage(QString(), QStringLiteral("webp"), QStringLiteral("UklGRiQA\u2028AABXRUJQ\u00a0VlA4IBgAAAAwAQCdASoBAAEAAgA0JaQAA3AA/vuUAAA="))
            << link(QString(), kWebp, "webp") << QStringList{kWebp.stem + QStringLiteral(".webp")}
            << QList<QByteArray>{kWebp.bytes};
        // Caseless matching lets the Kelvin sign into [A-Za-z]; it is no base64.
        unchanged("Kelvin sign for K", inlineImage(chart, QStringLiteral("png"), QStringLiteral("iVBORw0\u212AGgr7/78=")));

        const QString first = QStringLiteral("chart (v2), 50%");
        const QString second = QStringLiteral("zweite Grafik");
        QTest::newRow("two images, text and alt texts kept")
            << QStringLiteral("**One:** ") + image(first, "png", kPng) + QStringLiteral(" — and two: ")
                   + image(second, "gif", kGif) + QStringLiteral(" 😀")
            << QStringLiteral("**One:** ") + link(first, kPng, "png") + QStringLiteral(" — and two: ")
                   + link(second, kGif, "gif") + QStringLiteral(" 😀")
            << QStringList{kGif.stem + QStringLiteral(".gif"), kPng.stem + QStringLiteral(".png")}
            << QList<QByteArray>{kGif.bytes, kPng.bytes};

        QTest::newRow("two identical images give one file")
            << image(QStringLiteral("x"), "png", kPng) + QStringLiteral(" and ")
                   + image(QStringLiteral("y"), "png", kPng)
            << link(QStringLiteral("x"), kPng, "png") + QStringLiteral(" and ") + link(QStringLiteral("y"), kPng, "png")
            << QStringList{kPng.stem + QStringLiteral(".png")} << QList<QByteArray>{kPng.bytes};

        const QString bad = inlineImage(QStringLiteral("bad"), QStringLiteral("png"), QStringLiteral("QQ==QUJD"));
        QTest::newRow("bad base64 stays, the good image beside it moves")
            << bad + u'\n' + image(QStringLiteral("good"), "png", kPng)
            << bad + u'\n' + link(QStringLiteral("good"), kPng, "png")
            << QStringList{kPng.stem + QStringLiteral(".png")} << QList<QByteArray>{kPng.bytes};
        unchanged("padding inside", inlineImage(chart, QStringLiteral("png"), QStringLiteral("QUJD=")));
        unchanged("padding in the middle", inlineImage(chart, QStringLiteral("png"), QStringLiteral("QU=JD")));
        unchanged("padding only, no bytes", inlineImage(chart, QStringLiteral("png"), QStringLiteral("====")));
        unchanged("one character, no bytes", inlineImage(chart, QStringLiteral("png"), QStringLiteral("Q")));

        // The early exit is case-sensitive, the pattern is not.
        const QString shouting = image(QStringLiteral("x"), "PNG", kPng)
                                     .replace(QStringLiteral("data:image/"), QStringLiteral("DATA:IMAGE/"))
                                     .replace(QStringLiteral(";base64,"), QStringLiteral(";BASE64,"));
        unchanged("DATA:IMAGE/ only in capitals is left", shouting);
        QTest::newRow("DATA:IMAGE/ link moves when data:image/ occurs elsewhere")
            << QStringLiteral("A data:image/ URL: ") + shouting
            << QStringLiteral("A data:image/ URL: ") + link(QStringLiteral("x"), kPng, "png")
            << QStringList{kPng.stem + QStringLiteral(".png")} << QList<QByteArray>{kPng.bytes};

        // Only bytes that are a picture of the format the URL names are saved.
        const auto payload = [](const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); };
        unchanged("no picture stated as png",
                  inlineImage(chart, QStringLiteral("png"), payload(QByteArray(4096, 'x'))));
        unchanged("png signature without its header",
                  inlineImage(chart, QStringLiteral("png"), payload(kPng.bytes.left(12))));
        // Its header is whole, its pixels are not: the decoder helper reads no picture.
        unchanged("png cut off after its header",
                  inlineImage(chart, QStringLiteral("png"), payload(kPng.bytes.left(45))));
        unchanged("a png stated as gif", image(chart, "gif", kPng));
        unchanged("a gif stated as png", image(chart, "png", kGif));
        unchanged("unknown subtype", image(chart, "tiff", kPng));
        unchanged("svg that reaches outside itself",
                  inlineImage(chart, QStringLiteral("svg+xml"),
                              payload("<svg xmlns='http://www.w3.org/2000/svg' "
                                      "xmlns:xlink='http://www.w3.org/1999/xlink'>"
                                      "<image xlink:href='file:///etc/passwd'/></svg>")));

        {
            // One reply, more pictures than it may keep, and a payload that is
            // no picture among them: the first 20 are saved, the rest become
            // placeholders and a note counts them.
            QString text;
            QString expected;
            QStringList names;
            QList<QByteArray> bytes;
            // A GIF signature declaring no size is no picture.
            const QString fake = inlineImage(QStringLiteral("fake"), QStringLiteral("gif"),
                                             payload(QByteArray("GIF89a\0\0\0\0", 10)));
            for (int width = 1; width <= 23; ++width) {
                const QByteArray gif = gifOfWidth(width);
                const QString alt = QString::number(width);
                text += inlineImage(alt, QStringLiteral("gif"), payload(gif)) + u'\n';
                if (width <= 20) {
                    expected += QStringLiteral("![") + alt + QStringLiteral("](file://{dir}/") + stemOf(gif)
                        + QStringLiteral(".gif)\n");
                    names.append(stemOf(gif) + QStringLiteral(".gif"));
                    bytes.append(gif);
                } else {
                    expected += QStringLiteral("![") + alt + QStringLiteral("](omitted-from-context)\n");
                }
                if (width == 10) {
                    text += fake + u'\n';
                    expected += fake + u'\n';
                }
            }
            // A picture already kept is linked again past the cap.
            text += image(QStringLiteral("again"), "gif", Image{gifOfWidth(1), payload(gifOfWidth(1)), QString()});
            expected += QStringLiteral("![again](file://{dir}/") + stemOf(gifOfWidth(1)) + QStringLiteral(".gif)")
                + QStringLiteral("\n\n(3 more images were not saved: a reply keeps at most 20 images and 32 MB "
                                 "of them.)");
            // Sorted as filesIn gives them.
            QMap<QString, QByteArray> sorted;
            for (qsizetype i = 0; i < names.size(); ++i)
                sorted.insert(names.at(i), bytes.at(i));
            QTest::newRow("more pictures than a reply keeps") << text << expected << sorted.keys() << sorted.values();
        }

        unchanged("no image", QStringLiteral("Use data:image/png;base64, in an <img> tag."));
        // Qt's regex engine matches nothing at all in invalid UTF-16.
        const QString lone = QString(QChar(0xD800)) + u' ';
        QTest::newRow("lone surrogate elsewhere in the text")
            << lone + image(QStringLiteral("x"), "png", kPng) << lone + link(QStringLiteral("x"), kPng, "png")
            << QStringList{kPng.stem + QStringLiteral(".png")} << QList<QByteArray>{kPng.bytes};
    }

    void rewritesInlineImages()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QFETCH(QStringList, files);
        QFETCH(QList<QByteArray>, contents);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());

        QCOMPARE(AppState::rewriteInlineImagesToFiles(text, folder.path()),
                 QString(expected).replace(QStringLiteral("{dir}"), folder.path()));
        QMap<QString, QByteArray> wanted;
        for (qsizetype i = 0; i < files.size(); ++i)
            wanted.insert(files.at(i), contents.at(i));
        QCOMPARE(filesIn(folder.path()), wanted);
    }

    void byteLimitLeavesLaterPicturesAsPlaceholders()
    {
        QTemporaryDir folder;
        const QString text = inlineImage(QStringLiteral("a"), QStringLiteral("png"), kPng.base64) // 67 bytes
            + inlineImage(QStringLiteral("b"), QStringLiteral("jpeg"), kJpeg.base64)              // 630: over
            + inlineImage(QStringLiteral("c"), QStringLiteral("gif"), kGif.base64);               // 42
        inlineimages::Limits limits;
        limits.maxImages = 20;
        limits.maxBytes = 120;
        const QString result = inlineimages::rewriteToFiles(text, folder.path(), limits);
        QCOMPARE(result.section(u'\n', 0, 0),
                 QStringLiteral("![a](file://") + folder.path() + u'/' + kPng.stem + QStringLiteral(".png)")
                     + QStringLiteral("![b](omitted-from-context)") + QStringLiteral("![c](file://") + folder.path()
                     + u'/' + kGif.stem + QStringLiteral(".gif)"));
        QVERIFY2(result.endsWith(QStringLiteral("\n\n(1 more image was not saved: a reply keeps at most 20 images "
                                                "and 0 MB of them.)")),
                 qPrintable(result));
        QCOMPARE(filesIn(folder.path()).keys(),
                 (QStringList{kPng.stem + QStringLiteral(".png"), kGif.stem + QStringLiteral(".gif")}));
    }

    void aReplysPicturesAreWrittenOnAWorker()
    {
        AppStateHarness harness;
        auto state = harness.make();
        ChatSession session;
        session.id = QUuid::createUuid();
        session.title = QStringLiteral("pictures");
        ChatMessage reply;
        reply.role = ChatMessage::Role::assistant;
        reply.content = QStringLiteral("Here: ") + inlineImage(QStringLiteral("p"), QStringLiteral("png"), kPng.base64);
        session.messages = {reply};
        state->sessions = {session};
        const QString original = reply.content;
        const QString saved = state->generatedImagesDir() + u'/' + kPng.stem + QStringLiteral(".png");

        auto task = state->persistInlineImages(session.id, reply.id);
        // Nothing has happened on this thread yet: the work is elsewhere.
        QCOMPARE(state->sessions().at(0).messages.at(0).content, original);
        QVERIFY(QCoro::waitFor(std::move(task)));
        QCOMPARE(state->sessions().at(0).messages.at(0).content,
                 QStringLiteral("Here: ![p](") + QUrl::fromLocalFile(saved).toString(QUrl::FullyEncoded) + u')');
        QCOMPARE(filesIn(state->generatedImagesDir()).value(kPng.stem + QStringLiteral(".png")), kPng.bytes);
    }

    void aReplyEditedWhileItsPicturesAreWrittenKeepsTheEdit()
    {
        AppStateHarness harness;
        auto state = harness.make();
        ChatSession session;
        session.id = QUuid::createUuid();
        ChatMessage reply;
        reply.role = ChatMessage::Role::assistant;
        reply.content = inlineImage(QStringLiteral("p"), QStringLiteral("png"), kPng.base64);
        session.messages = {reply};
        state->sessions = {session};

        auto task = state->persistInlineImages(session.id, reply.id);
        state->sessions.mutate([](QList<ChatSession> &list) { list[0].messages[0].content = QStringLiteral("edited"); });
        QVERIFY(!QCoro::waitFor(std::move(task)));
        QCOMPARE(state->sessions().at(0).messages.at(0).content, QStringLiteral("edited"));
    }

    // A save (a new chat, Stop, a send) while the pictures are written puts
    // the storage form in place: that is no edit, and the links still come.
    void aSaveWhileItsPicturesAreWrittenKeepsThem()
    {
        AppStateHarness harness;
        auto state = harness.make();
        ChatSession session;
        session.id = QUuid::createUuid();
        session.title = QStringLiteral("pictures");
        ChatMessage reply;
        reply.role = ChatMessage::Role::assistant;
        reply.content = QStringLiteral("Here: ") + inlineImage(QStringLiteral("p"), QStringLiteral("png"), kPng.base64);
        session.messages = {reply};
        state->sessions = {session};
        const QString saved = state->generatedImagesDir() + u'/' + kPng.stem + QStringLiteral(".png");
        const QString linked = QStringLiteral("Here: ![p](") + QUrl::fromLocalFile(saved).toString(QUrl::FullyEncoded) + u')';

        auto task = state->persistInlineImages(session.id, reply.id);
        state->createSession();
        QVERIFY(QCoro::waitFor(std::move(task)));
        bool found = false;
        for (const ChatSession &s : state->sessions()) {
            if (s.id == session.id) {
                QCOMPARE(s.messages.at(0).content, linked);
                found = true;
            }
        }
        QVERIFY(found);
        QCOMPARE(filesIn(state->generatedImagesDir()).value(kPng.stem + QStringLiteral(".png")), kPng.bytes);
        QVERIFY(state->finishSessionCacheWrites());
        QFile cache(state->localSessionsURL());
        QVERIFY(cache.open(QIODevice::ReadOnly));
        QVERIFY(cache.readAll().contains(QUrl::fromLocalFile(saved).toString(QUrl::FullyEncoded).toUtf8()));
    }

    void pathWithSpacesGivesOneLink()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Generated Images/größe #1"));
        QVERIFY(QDir().mkpath(folder));

        const QString result = AppState::rewriteInlineImagesToFiles(
            inlineImage(QStringLiteral("plot"), QStringLiteral("png"), kPng.base64) + QStringLiteral(" done"), folder);

        static const QRegularExpression oneLink(QStringLiteral(R"(^!\[plot\]\((file:///[^\s()]+)\) done$)"));
        const auto match = oneLink.match(result);
        QVERIFY2(match.hasMatch(), qPrintable(result));
        QVERIFY(result.contains(QStringLiteral("Generated%20Images/gr%C3%B6%C3%9Fe%20%231/")));
        const QString saved = QUrl(match.captured(1)).toLocalFile();
        QCOMPARE(saved, folder + QStringLiteral("/") + kPng.stem + QStringLiteral(".png"));
        QCOMPARE(filesIn(folder).value(kPng.stem + QStringLiteral(".png")), kPng.bytes);
    }

    void existingFileIsNotWrittenAgain()
    {
        QTemporaryDir folder;
        const QString name = kPng.stem + QStringLiteral(".png");
        writeFile(folder.filePath(name), "saved from an earlier reply");

        const QString text = inlineImage(QStringLiteral("x"), QStringLiteral("png"), kPng.base64);
        QCOMPARE(AppState::rewriteInlineImagesToFiles(text, folder.path()),
                 QStringLiteral("![x](file://") + folder.path() + u'/' + name + u')');
        QCOMPARE(filesIn(folder.path()), (QMap<QString, QByteArray>{{name, "saved from an earlier reply"}}));
    }

    void failedWriteLeavesTheText_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("folder missing") << QStringLiteral("missing");
        QTest::newRow("a file where the folder should be") << QStringLiteral("file");
        QTest::newRow("disk full part-way") << QStringLiteral("full");
    }

    void failedWriteLeavesTheText()
    {
        QFETCH(QString, how);
        QTemporaryDir root;
        QString folder = root.filePath(QStringLiteral("images"));
        if (how == QLatin1String("file"))
            writeFile(folder, "not a folder");
        else if (how == QLatin1String("full"))
            QVERIFY(QDir().mkpath(folder));

        // Big enough that the write fails under the size limit below.
        const QByteArray bytes = kPng.bytes + QByteArray(64 * 1024, '\x7f');
        const QString text = QStringLiteral("See ") + inlineImage(QStringLiteral("x"), QStringLiteral("png"),
                                                                  QString::fromLatin1(bytes.toBase64()));
        QString result;
        if (how == QLatin1String("full")) {
            test::FileSizeLimit limit(4096);
            QVERIFY(limit.isActive());
            result = AppState::rewriteInlineImagesToFiles(text, folder);
        } else {
            result = AppState::rewriteInlineImagesToFiles(text, folder);
        }
        QCOMPARE(result, text);
        const QStringList left = how == QLatin1String("file") ? QStringList{QStringLiteral("images")} : QStringList{};
        QCOMPARE(filesIn(root.path()).keys(), left);
        if (how == QLatin1String("full"))
            QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    }

    void generatedImagesFolderIsPrivateAndMadeOnEveryRead()
    {
        AppStateHarness harness;
        auto state = harness.make();
        const QString folder = harness.dataFolder() + QStringLiteral("/GeneratedImages");

        const QFileDevice::Permissions modeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        const QFileDevice::Permissions ownerOnly =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

        QCOMPARE(state->generatedImagesDir(), folder);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(QFileInfo(folder).permissions() & modeBits, ownerOnly);

        QVERIFY(QFile::setPermissions(folder, ownerOnly | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther));
        QCOMPARE(state->generatedImagesDir(), folder);
        QCOMPARE(QFileInfo(folder).permissions() & modeBits, ownerOnly);

        QVERIFY(QDir(folder).removeRecursively());
        QCOMPARE(state->generatedImagesDir(), folder);
        QVERIFY(QFileInfo(folder).isDir());

        // A file in its place: the path still comes back.
        QVERIFY(QDir(folder).removeRecursively());
        writeFile(folder, "in the way");
        QCOMPARE(state->generatedImagesDir(), folder);
        QVERIFY(QFileInfo(folder).isFile());
    }

    void attachesChosenFilesInOrder_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("mimeType");
        QTest::newRow("png, capital suffix") << QStringLiteral("photo.PNG") << QStringLiteral("image/png");
        QTest::newRow("jpeg") << QStringLiteral("shot.jpeg") << QStringLiteral("image/jpeg");
        QTest::newRow("text") << QStringLiteral("notes.txt") << QStringLiteral("text/plain");
        QTest::newRow("json") << QStringLiteral("data.json") << QStringLiteral("application/json");
        QTest::newRow("last suffix only") << QStringLiteral("backup.tar.gz") << QStringLiteral("application/gzip");
        QTest::newRow("README, no suffix") << QStringLiteral("README") << QStringLiteral("application/octet-stream");
        QTest::newRow("Makefile, no suffix")
            << QStringLiteral("Makefile") << QStringLiteral("application/octet-stream");
        QTest::newRow("unknown suffix") << QStringLiteral("model.qzx9") << QStringLiteral("application/octet-stream");
        QTest::newRow("trailing dot") << QStringLiteral("draft.") << QStringLiteral("application/octet-stream");
    }

    void attachesChosenFilesInOrder()
    {
        QFETCH(QString, filename);
        QFETCH(QString, mimeType);
        AttachFixture f;
        const QByteArray bytes = QByteArray("first line\n\0second", 18) + filename.toUtf8();
        // A file of exactly the limit goes before and after the row's file.
        QByteArray limit(8'000'000, 'L');
        limit[7'999'999] = 'Z';
        const QString big = f.file(QStringLiteral("exactly-limit.pdf"), limit);

        f.pick({big, f.file(filename, bytes), big});

        QCOMPARE(f.picker->titles, QStringList{QStringLiteral("Attach images or files")});
        QCOMPARE(f.picker->offeredTypes,
                 (QStringList{QStringLiteral("image/jpeg"), QStringLiteral("image/png"), QStringLiteral("image/gif"),
                              QStringLiteral("image/webp"), QStringLiteral("application/pdf"),
                              QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8"),
                              QStringLiteral("application/json")}));
        const QList<PendingAttachment> attached = f.state->pendingAttachments();
        QCOMPARE(f.names(),
                 (QStringList{QStringLiteral("exactly-limit.pdf"), filename, QStringLiteral("exactly-limit.pdf")}));
        QCOMPARE(attached.at(1).mimeType, mimeType);
        QCOMPARE(attached.at(1).data, bytes);
        QCOMPARE(attached.at(0).mimeType, QStringLiteral("application/pdf"));
        QCOMPARE(attached.at(0).data, limit);
        QVERIFY(!attached.at(0).id.isNull());
        QCOMPARE(QSet<QUuid>({attached.at(0).id, attached.at(1).id, attached.at(2).id}).size(), 3);
        QCOMPARE(f.error(), QStringLiteral("<none>"));
    }

    void oversizedFilesAreSkippedWithAMessage()
    {
        AttachFixture f;
        f.state->pendingAttachments = {PendingAttachment{QUuid::createUuid(), QStringLiteral("kept.txt"),
                                                         QStringLiteral("text/plain"), "kept"}};
        const QString first = f.file(QStringLiteral("first.txt"), "1");
        const QString third = f.file(QStringLiteral("third.txt"), "3");
        const QString over = f.files.filePath(QStringLiteral("one byte over.png"));
        writeFileOfSize(over, 8'000'001);

        f.pick({first, over, third});
        QCOMPARE(f.names(),
                 (QStringList{QStringLiteral("kept.txt"), QStringLiteral("first.txt"), QStringLiteral("third.txt")}));
        QCOMPARE(f.error(), QStringLiteral("Skipped one byte over.png (over 8MB)"));

        // Refused from its size: a terabyte cannot be read first.
        const QString huge = f.files.filePath(QStringLiteral("disk.img"));
        writeFileOfSize(huge, qint64(1) << 40);
        {
            AddressSpaceLimit limit(rlim_t(1) << 30);
            QVERIFY(limit.isActive());
            f.pick({huge, over, huge});
        }
        QCOMPARE(f.error(), QStringLiteral("Skipped disk.img, one byte over.png, disk.img (over 8MB)"));
        QCOMPARE(f.names().size(), 3);
    }

    void refusedFilesAreNamed_data()
    {
        // Each chosen file as "kind:name": text, fifo, folder, over (8 MB + 1),
        // limit (exactly 8 MB), device (a path under /dev).
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QStringList>("attached");
        QTest::addColumn<QString>("error");

        QTest::newRow("FIFO between two files")
            << QStringList{QStringLiteral("text:a.txt"), QStringLiteral("fifo:pipe.txt"), QStringLiteral("text:b.txt")}
            << QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}
            << QStringLiteral("Skipped pipe.txt (not a regular file)");
        QTest::newRow("/dev/null") << QStringList{QStringLiteral("device:/dev/null")} << QStringList{}
                                   << QStringLiteral("Skipped null (not a regular file)");
        QTest::newRow("/dev/zero") << QStringList{QStringLiteral("device:/dev/zero"), QStringLiteral("text:a.txt")}
                                   << QStringList{QStringLiteral("a.txt")}
                                   << QStringLiteral("Skipped zero (not a regular file)");
        QTest::newRow("folder") << QStringList{QStringLiteral("folder:photos")} << QStringList{}
                                << QStringLiteral("Skipped photos (not a regular file)");
        QTest::newRow("two oversized files, both named")
            << QStringList{QStringLiteral("over:one.png"), QStringLiteral("text:a.txt"), QStringLiteral("over:two.png")}
            << QStringList{QStringLiteral("a.txt")} << QStringLiteral("Skipped one.png, two.png (over 8MB)");
        QTest::newRow("oversized files and a FIFO")
            << QStringList{QStringLiteral("over:one.png"), QStringLiteral("fifo:pipe"), QStringLiteral("over:two.png")}
            << QStringList{}
            << QStringLiteral("Skipped one.png, two.png (over 8MB); Skipped pipe (not a regular file)");
        QTest::newRow("32MB in total are held, no more")
            << QStringList{QStringLiteral("limit:1.pdf"), QStringLiteral("limit:2.pdf"), QStringLiteral("limit:3.pdf"),
                           QStringLiteral("limit:4.pdf"), QStringLiteral("limit:5.pdf"), QStringLiteral("text:a.txt")}
            << QStringList{QStringLiteral("1.pdf"), QStringLiteral("2.pdf"), QStringLiteral("3.pdf"),
                           QStringLiteral("4.pdf")}
            << QStringLiteral("Skipped 5.pdf, a.txt (attachments over 32MB in total)");
    }

    void refusedFilesAreNamed()
    {
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, attached);
        QFETCH(QString, error);
        AttachFixture f;
        QStringList paths;
        for (const QString &entry : chosen) {
            const QString kind = entry.section(u':', 0, 0);
            const QString name = entry.section(u':', 1);
            const QString path = f.files.filePath(name);
            if (kind == u"text")
                f.file(name, name.toUtf8());
            else if (kind == u"fifo")
                QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            else if (kind == u"folder")
                QVERIFY(QDir().mkpath(path));
            else if (kind == u"over")
                writeFileOfSize(path, 8'000'001);
            else if (kind == u"limit")
                writeFileOfSize(path, 8'000'000);
            paths.append(kind == u"device" ? name : path);
        }

        // A FIFO nobody writes to would hold an open that waits for a writer.
        f.pick(paths);
        QCOMPARE(f.names(), attached);
        QCOMPARE(f.error(), error);
    }

    void pendingAttachmentsCountTowardTheTotal()
    {
        AttachFixture f;
        f.state->pendingAttachments = {PendingAttachment{QUuid::createUuid(), QStringLiteral("held.pdf"),
                                                         QStringLiteral("application/pdf"),
                                                         QByteArray(31'999'999, 'h')}};
        f.pick({f.file(QStringLiteral("one.txt"), "1"), f.file(QStringLiteral("two.txt"), "2")});
        QCOMPARE(f.names(), (QStringList{QStringLiteral("held.pdf"), QStringLiteral("one.txt")}));
        QCOMPARE(f.error(), QStringLiteral("Skipped two.txt (attachments over 32MB in total)"));
    }

    // Files past the total are refused from their size, never read first:
    // two hundred files of 8 MB would otherwise all be held at once.
    void filesPastTheTotalAreNotRead()
    {
        AttachFixture f;
        QStringList paths;
        for (int i = 0; i < 200; ++i) {
            paths.append(f.files.filePath(QStringLiteral("%1.pdf").arg(i, 3, 10, QLatin1Char('0'))));
            writeFileOfSize(paths.last(), 8'000'000);
        }
        {
            AddressSpaceLimit limit(rlim_t(1) << 30);
            QVERIFY(limit.isActive());
            f.pick(paths);
        }
        QCOMPARE(f.names(), (QStringList{QStringLiteral("000.pdf"), QStringLiteral("001.pdf"), QStringLiteral("002.pdf"),
                                         QStringLiteral("003.pdf")}));
        QVERIFY2(f.error().startsWith(QStringLiteral("Skipped 004.pdf, 005.pdf, ")), qPrintable(f.error()));
        QVERIFY2(f.error().endsWith(QStringLiteral(", 199.pdf (attachments over 32MB in total)")), qPrintable(f.error()));
    }

    // A picked file that cannot be read does not vanish without a word.
    void unreadableFilesAreNamed()
    {
        AttachFixture f;
        QStringList chosen{f.file(QStringLiteral("a.txt"), "a"), f.files.filePath(QStringLiteral("gone.png"))};
        QStringList named{QStringLiteral("gone.png")};
        if (geteuid() != 0) { // root reads any file
            const QString locked = f.file(QStringLiteral("locked.txt"), "secret");
            QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
            chosen.append(locked);
            named.append(QStringLiteral("locked.txt"));
        }
        chosen.append(f.file(QStringLiteral("b.txt"), "b"));
        chosen.append(f.files.filePath(QStringLiteral("pipe")));
        QVERIFY(mkfifo(QFile::encodeName(chosen.last()).constData(), 0600) == 0);

        f.pick(chosen);
        QCOMPARE(f.names(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        QCOMPARE(f.error(), QStringLiteral("Skipped pipe (not a regular file); Skipped ")
                                + named.join(QStringLiteral(", ")) + QStringLiteral(" (could not be read)"));
    }

    void aSuccessfulPickKeepsTheLastError()
    {
        AttachFixture f;
        f.state->lastError = QStringLiteral("Skipped movie.mov (over 8MB)");
        f.pick({f.file(QStringLiteral("a.txt"), "a")});
        QCOMPARE(f.names(), QStringList{QStringLiteral("a.txt")});
        QCOMPARE(f.error(), QStringLiteral("Skipped movie.mov (over 8MB)"));
    }

    void cancellingChangesNothing()
    {
        AttachFixture f;
        const PendingAttachment earlier{QUuid::createUuid(), QStringLiteral("kept.txt"), QStringLiteral("text/plain"),
                                        "k"};
        f.state->pendingAttachments = {earlier};
        f.state->lastError = QStringLiteral("earlier error");
        QSignalSpy changed(f.state.get(), &AppState::sendChanged);

        f.pick({});
        QCOMPARE(f.picker->titles.size(), 1);
        QCOMPARE(f.state->pendingAttachments(), QList<PendingAttachment>{earlier});
        QCOMPARE(f.error(), QStringLiteral("earlier error"));
        QCOMPARE(changed.count(), 0);
    }

    void removeAttachmentRemovesEveryEntryWithThatId()
    {
        AttachFixture f;
        const QUuid twice = QUuid::createUuid();
        const PendingAttachment a{QUuid::createUuid(), QStringLiteral("a.txt"), QStringLiteral("text/plain"), "a"};
        const PendingAttachment b{twice, QStringLiteral("b.txt"), QStringLiteral("text/plain"), "b"};
        const PendingAttachment c{QUuid::createUuid(), QStringLiteral("c.txt"), QStringLiteral("text/plain"), "c"};
        const PendingAttachment d{twice, QStringLiteral("d.txt"), QStringLiteral("text/plain"), "d"};
        f.state->pendingAttachments = {a, b, c, d};
        QSignalSpy changed(f.state.get(), &AppState::sendChanged);

        f.state->removeAttachment(twice);
        QCOMPARE(f.state->pendingAttachments(), (QList<PendingAttachment>{a, c}));
        QCOMPARE(changed.count(), 1);

        f.state->removeAttachment(QUuid::createUuid());
        QCOMPARE(f.state->pendingAttachments(), (QList<PendingAttachment>{a, c}));

        // A picked file can be removed by the id it was given.
        f.pick({f.file(QStringLiteral("e.txt"), "e")});
        f.state->removeAttachment(f.state->pendingAttachments().at(0).id);
        QCOMPARE(f.names(), (QStringList{QStringLiteral("c.txt"), QStringLiteral("e.txt")}));
    }
};

QTEST_GUILESS_MAIN(TestAttachments)
#include "tst_attachments.moc"
