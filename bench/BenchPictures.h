#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QPixmap>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <QWidget>

namespace qelt::bench {

inline QByteArray encodePicture(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// A 1,280 x 960 (1.2 megapixel) photo-like PNG.
inline QByteArray ordinaryPng()
{
    QImage image(1280, 960, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x * 255 / image.width(), y * 255 / image.height(), int(noise.bounded(64)));
    }
    return encodePicture(image, "png");
}

// The baseline's screen: raw Qt showing a picture in a plain label, decoded
// and scaled to 480 px wide on the UI thread.
struct PlainPictureWindow
{
    PlainPictureWindow()
    {
        window.resize(700, 500);
        auto *column = new QVBoxLayout(&window);
        column->addWidget(label);
        window.show();
    }

    void showPicture(const QByteArray &png)
    {
        const QImage image = QImage::fromData(png, "PNG");
        label->setPixmap(QPixmap::fromImage(image.scaledToWidth(480, Qt::SmoothTransformation)));
        label->repaint();
    }

    QWidget window;
    QLabel *label = new QLabel(&window);
};

} // namespace qelt::bench
