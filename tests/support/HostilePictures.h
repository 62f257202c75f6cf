#pragma once

// Small files whose decode costs far more than their size or header says,
// made at run time for the tests and benchmarks of the picture decoder.

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QString>

namespace qelt::test::hostile {

// PNG's CRC-32, bit by bit.
inline quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk;
    QDataStream out(&chunk, QIODevice::WriteOnly);
    out << quint32(data.size());
    const QByteArray typed = QByteArray(type) + data;
    out.writeRawData(typed.constData(), int(typed.size()));
    out << crc32(typed);
    return chunk;
}

// A 1 x 1 PNG carrying `chunks` zTXt chunks of `textBytes` each once
// inflated: a few kilobytes a chunk on the wire.
inline QByteArray pngWithTextChunks(int chunks, int textBytes = 8'000'000)
{
    QByteArray header;
    QDataStream out(&header, QIODevice::WriteOnly);
    out << quint32(1) << quint32(1) << quint8(8) << quint8(0) << quint8(0) << quint8(0) << quint8(0);
    const QByteArray pixels = qCompress(QByteArray(2, '\0'), 9).mid(4);
    const QByteArray text = qCompress(QByteArray(textBytes, 'a'), 9).mid(4);
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
    for (int i = 0; i < chunks; ++i)
        png += pngChunk("zTXt", QByteArray("Comment") + QByteArray::number(i) + QByteArray(2, '\0') + text);
    return png + pngChunk("IDAT", pixels) + pngChunk("IEND", {});
}

// A GIF declaring 100 x 100 whose one frame is about `bytes` of LZW codes
// that each stand for some 4,000 pixels: the decoder writes them all, some
// twenty billion by default, though nearly all fall outside the picture. A
// fast core wrote the three billion of a megabyte within two seconds.
inline QByteArray gifOfLongCodes(qsizetype bytes = 8'000'000)
{
    QByteArray gif("GIF89a");
    auto word = [&gif](quint16 value) {
        gif.append(char(value & 0xff));
        gif.append(char(value >> 8));
    };
    word(100);
    word(100);
    gif.append(char(0x81)); // a global table of four colours
    gif.append(char(0));
    gif.append(char(0));
    gif.append(QByteArray("\0\0\0\xff\xff\xff\xff\0\0\0\0\xff", 12));
    gif.append(char(0x2c));
    word(0);
    word(0);
    word(100);
    word(100);
    gif.append(char(0));
    gif.append(char(2)); // LZW minimum code size

    // The codes, least significant bit first.
    QByteArray data;
    quint32 pending = 0;
    int pendingBits = 0;
    auto emitCode = [&](int code, int width) {
        pending |= quint32(code) << pendingBits;
        pendingBits += width;
        while (pendingBits >= 8) {
            data.append(char(pending & 0xff));
            pending >>= 8;
            pendingBits -= 8;
        }
    };
    int width = 3;
    int next = 6;
    emitCode(4, width); // clear
    emitCode(0, width);
    // Each code the one about to be defined: the previous string and its
    // first pixel, one longer each time, until the table is full.
    while (next < 4096) {
        emitCode(next, width);
        ++next;
        if (next >= (1 << width) && width < 12)
            ++width;
    }
    while (data.size() < bytes)
        emitCode(4095, 12);
    emitCode(5, 12); // end of information
    if (pendingBits > 0)
        data.append(char(pending & 0xff));
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif.append(char(block.size()));
        gif.append(block);
    }
    gif.append(char(0));
    gif.append(char(0x3b));
    return gif;
}

// A drawing of about `bytes` whose elements sit `depth` groups deep under a
// style sheet of `rules` descendant rules: a renderer matching each rule
// against each element's ancestors does elements x depth x rules steps.
inline QByteArray svgOfDeepStyles(int rules = 1000, int depth = 400, qsizetype bytes = 150'000)
{
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\"><style>";
    for (int i = 0; i < rules; ++i)
        svg += "g g g .c" + QByteArray::number(i) + " rect{fill:#" + QByteArray::number(0x100000 + i, 16) + "}";
    svg += "</style>";
    for (int i = 0; i < depth; ++i)
        svg += "<g class=\"c" + QByteArray::number(i % rules) + "\">";
    const QByteArray rect = "<rect width=\"1\" height=\"1\"/>";
    while (svg.size() + rect.size() + depth * 4 + 6 < bytes)
        svg += rect;
    for (int i = 0; i < depth; ++i)
        svg += "</g>";
    return svg + "</svg>";
}

} // namespace qelt::test::hostile
