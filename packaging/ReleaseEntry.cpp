// Writes the AppStream file with its release history: this build's version
// and date, described by the About changelog's lines for that version.
#include "views/tools/AboutView.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <metainfo in> <metainfo out> <version> <yyyy-mm-dd>\n", argv[0]);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QString xml = QString::fromUtf8(in.readAll());
    const QString version = QString::fromUtf8(argv[3]);

    QString release = QStringLiteral("  <releases>\n    <release version=\"%1\" date=\"%2\"")
                          .arg(version.toHtmlEscaped(), QString::fromUtf8(argv[4]).toHtmlEscaped());
    QStringList changes;
    for (const qelt::AboutView::ChangelogEntry &entry : qelt::AboutView::changelog()) {
        if (entry.version == version)
            changes = entry.changes;
    }
    if (changes.isEmpty()) {
        release += QStringLiteral("/>\n");
    } else {
        release += QStringLiteral(">\n      <description>\n        <ul>\n");
        for (const QString &change : changes)
            release += QStringLiteral("          <li>%1</li>\n").arg(change.toHtmlEscaped());
        release += QStringLiteral("        </ul>\n      </description>\n    </release>\n");
    }
    release += QStringLiteral("  </releases>\n");
    const qsizetype end = xml.lastIndexOf(QStringLiteral("</component>"));
    if (end < 0) {
        std::fprintf(stderr, "%s has no </component>\n", argv[1]);
        return 1;
    }
    xml.insert(end, release);

    QSaveFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(xml.toUtf8()) < 0 || !out.commit()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
