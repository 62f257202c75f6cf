// Renders the application icon to a PNG at build time: the logo with the
// rounded corners the program's own window icon has.
#include "views/kit/QELTMark.h"

#include <QImage>
#include <QStringList>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Painting into an image needs no application object and no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    bool sizeRead = false;
    const int side = arguments.size() == 4 ? arguments.at(2).toInt(&sizeRead) : 0;
    if (!sizeRead || side < 1) {
        std::fprintf(stderr, "usage: qelt_render_icon <svg> <size> <png>\n");
        return 2;
    }
    QSvgRenderer renderer(arguments.at(1));
    const QImage image = qelt::QELTMark::render(renderer, side, qelt::QELTMark::clipRadius(side, std::nullopt), 1.0);
    if (image.isNull() || !image.save(arguments.at(3), "PNG")) {
        std::fprintf(stderr, "qelt_render_icon: could not render %s to %s\n", qPrintable(arguments.at(1)),
                     qPrintable(arguments.at(3)));
        return 1;
    }
    return 0;
}
