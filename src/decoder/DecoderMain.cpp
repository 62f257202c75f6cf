// qelt-decode: turns the bytes of one picture after another into rasters for
// the program that started it. It reads only from stdin and writes only to
// stdout, under limits it sets on itself before it reads a byte: the readers
// it runs (Qt's image plugins, QtSvg) are given bytes a model wrote.
//
// Request: quint32 max width, quint32 max height, quint32 length of the
// reader's format name, the name, quint32 length of the bytes, the bytes.
// Answer: quint32 status (0 decoded, 1 not), then when decoded quint32 width,
// height, bytes per line and QImage format, and the pixels.

#include "foundation/InheritedDescriptors.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <malloc.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using qelt::closeInheritedDescriptors;

namespace {

// A request never carries more than the app ever reads of one picture.
constexpr quint32 kMaxRequestBytes = 64u * 1024 * 1024;
constexpr qint64 kMaxPixels = 100'000'000;
constexpr int kMaxSide = 16384;

void limit(int resource, rlim_t value)
{
    const rlimit bound{value, value};
    ::setrlimit(resource, &bound);
}

// Everything before the readers load: no descriptors but the pipes, no
// network, no core files, no new privileges, bounded memory and CPU time,
// and an end together with the program that asked.
void confine(int argc, char **argv)
{
    closeInheritedDescriptors();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        ::_exit(3);
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // A network namespace of its own (no interface but a loopback that is
    // down), where the system lets an unprivileged user have one.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        ::unshare(CLONE_NEWNET);
    rlim_t addressSpace = 512ull * 1024 * 1024;
    rlim_t cpuSeconds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--address-space") == 0)
            addressSpace = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--cpu-seconds") == 0)
            cpuSeconds = std::strtoull(argv[i + 1], nullptr, 10);
    }
    limit(RLIMIT_CORE, 0);
    limit(RLIMIT_NOFILE, 64);
    limit(RLIMIT_CPU, cpuSeconds);
#if defined(__SANITIZE_ADDRESS__)
    (void)addressSpace; // the sanitizer reserves terabytes of address space
#else
    limit(RLIMIT_AS, addressSpace);
#endif
}

bool readExactly(char *into, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(STDIN_FILENO, into, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        size -= size_t(n);
    }
    return true;
}

bool readWord(quint32 &word)
{
    return readExactly(reinterpret_cast<char *>(&word), sizeof word);
}

bool writeAll(const char *from, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, from, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        from += n;
        size -= size_t(n);
    }
    return true;
}

bool writeWords(std::initializer_list<quint32> words)
{
    for (const quint32 word : words) {
        if (!writeAll(reinterpret_cast<const char *>(&word), sizeof word))
            return false;
    }
    return true;
}

QSize fitted(QSize size, QSize box)
{
    if (size.width() <= box.width() && size.height() <= box.height())
        return size;
    const QSize scaled = size.scaled(box, Qt::KeepAspectRatio);
    return {std::max(scaled.width(), 1), std::max(scaled.height(), 1)};
}

// The picture no larger than `box`, scaled while it is read where the reader can.
QImage decode(const QByteArray &bytes, const QByteArray &format, QSize box)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    const QSize declared = reader.size();
    if (declared.isValid()) {
        if (qint64(declared.width()) * declared.height() > kMaxPixels)
            return {};
        // Turned upright after scaling: the box turns with it.
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        const QSize target = fitted(declared, turned ? box.transposed() : box);
        if (target != declared)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.width() > box.width() || image.height() > box.height())
        image = image.scaled(fitted(image.size(), box), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

int main(int argc, char **argv)
{
    // Under the address-space cap, each thread's malloc arena (64 MB
    // reserved) and stack count: a scaling worker that cannot start would
    // leave Qt's smooth scaling waiting for it for good.
    ::mallopt(M_ARENA_MAX, 1);
    confine(argc, argv);
    // Drawings may hold text: fonts need an application, no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImageReader::setAllocationLimit(256);
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    QThreadPool::globalInstance()->setStackSize(1024 * 1024);
    for (;;) {
        quint32 width = 0, height = 0, formatLength = 0, length = 0;
        if (!readWord(width) || !readWord(height) || !readWord(formatLength) || formatLength > 16)
            return 0;
        QByteArray format(qsizetype(formatLength), Qt::Uninitialized);
        if (!readExactly(format.data(), formatLength) || !readWord(length) || length > kMaxRequestBytes)
            return 0;
        QByteArray bytes(qsizetype(length), Qt::Uninitialized);
        if (!readExactly(bytes.data(), length))
            return 0;
        const QSize box(int(std::clamp<quint32>(width, 1, kMaxSide)), int(std::clamp<quint32>(height, 1, kMaxSide)));
        const QImage image = decode(bytes, format, box);
        bytes = {};
        bool written = false;
        if (image.isNull()) {
            written = writeWords({1});
        } else {
            written = writeWords({0, quint32(image.width()), quint32(image.height()), quint32(image.bytesPerLine()),
                                  quint32(image.format())})
                && writeAll(reinterpret_cast<const char *>(image.constBits()), size_t(image.sizeInBytes()));
        }
        if (!written)
            return 0;
    }
}
