// Includes run one way: every `#include "…"` under src/ points at its own
// layer or one below, the web-engine module keeps out of the views, the views
// include down a declared order of their folders, and the kit includes only
// itself, the theme and the foundation. Settings keys are spelled only in
// their one header, and no view touches the settings store. Each fault is
// named by file and line.
#include "foundation/SettingsKeys.h"
#include "support/TreePaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Bottom to top; a file may include its own layer and those below it.
const QList<std::pair<QString, int>> kLayers{
    {QStringLiteral("foundation/"), 0}, {QStringLiteral("services/"), 1},  {QStringLiteral("models/"), 2},
    {QStringLiteral("theme/"), 3},      {QStringLiteral("views/"), 4},     {QStringLiteral("webdiagram/"), 4},
};
constexpr int kAppLayer = 5; // main.cpp, QELTApp, the gallery

const QStringList kLayerNames{QStringLiteral("foundation"), QStringLiteral("services"), QStringLiteral("models"),
                              QStringLiteral("theme"), QStringLiteral("views"), QStringLiteral("app")};

int layerOf(const QString &path)
{
    for (const auto &[prefix, layer] : kLayers) {
        if (path.startsWith(prefix))
            return layer;
    }
    return kAppLayer;
}

// The views in their declared order, bottom to top: a file of views may
// include its own place and those below it, so a cycle of any length is an
// upward include somewhere. The window's files at the root of views/ have
// places of their own: the context every screen is handed at the bottom, the
// window itself at the top.
const QList<QString> kViewsOrder{
    QStringLiteral("views/ViewContext.h"), QStringLiteral("views/kit/"),      QStringLiteral("views/desktop/"),
    QStringLiteral("views/catalog/"),      QStringLiteral("views/learning/"), QStringLiteral("views/tools/"),
    QStringLiteral("views/chat/"),         QStringLiteral("views/sidebar/"),  QStringLiteral("views/analysis/"),
    QStringLiteral("views/settings/"),     QStringLiteral("views/shell/"),    QStringLiteral("views/MainWindow."),
};

// The place of a file of views in that order; -1 for a file in no declared
// place, and for the rest of the sources.
int viewsPlaceOf(const QString &path)
{
    for (qsizetype place = 0; place < kViewsOrder.size(); ++place) {
        if (path.startsWith(kViewsOrder.at(place)))
            return int(place);
    }
    return -1;
}

// How a fault names a place: "views/chat", "views/ViewContext.h".
QString placeName(int place)
{
    QString name = kViewsOrder.at(place);
    if (name.endsWith(u'/'))
        name.chop(1);
    else if (name.endsWith(u'.'))
        name.append(u'*');
    return name;
}

// The kit is a library of its own, linked against the theme alone.
bool kitMayInclude(const QString &target)
{
    return target.startsWith(u"views/kit/") || target.startsWith(u"theme/") || target.startsWith(u"foundation/");
}

struct Include
{
    QString file; // relative to src/
    int line = 0;
    QString target; // as written
    QString where() const { return file + u':' + QString::number(line); }
};

QList<Include> includesUnder(const QString &root)
{
    static const QRegularExpression directive(QStringLiteral("^\\s*#\\s*include\\s+\"([^\"]+)\""));
    QList<Include> found;
    QDirIterator files(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    const QDir base(root);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        const QString relative = base.relativeFilePath(path);
        int number = 0;
        while (!file.atEnd()) {
            ++number;
            const QString line = QString::fromUtf8(file.readLine());
            const auto match = directive.match(line);
            if (match.hasMatch())
                found.append({relative, number, match.captured(1)});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Include &a, const Include &b) { return std::pair(a.file, a.line) < std::pair(b.file, b.line); });
    return found;
}

// One line per fault, sorted.
QStringList faultsUnder(const QString &root)
{
    QStringList faults;
    const QList<Include> includes = includesUnder(root);
    QSet<QString> unplaced;
    for (const Include &include : includes) {
        const int from = layerOf(include.file);
        const int to = layerOf(include.target);
        if (to > from) {
            faults.append(QStringLiteral("%1: %2 (%3) includes %4 (%5), a layer above")
                              .arg(include.where(), include.file, kLayerNames.at(from), include.target,
                                   kLayerNames.at(to)));
        }
        if (include.file.startsWith(u"webdiagram/") && include.target.startsWith(u"views/"))
            faults.append(QStringLiteral("%1: the web-engine module includes the views' %2")
                              .arg(include.where(), include.target));
        if (!include.file.startsWith(u"views/"))
            continue;
        const int placeFrom = viewsPlaceOf(include.file);
        const int placeTo = include.target.startsWith(u"views/") ? viewsPlaceOf(include.target) : 0;
        for (const auto &[place, path] : {std::pair(placeFrom, include.file), std::pair(placeTo, include.target)}) {
            if (place < 0 && !unplaced.contains(path)) {
                unplaced.insert(path);
                faults.append(QStringLiteral("%1: %2 is in no declared place of the views").arg(include.where(), path));
            }
        }
        if (placeFrom >= 0 && placeTo > placeFrom && include.target.startsWith(u"views/")) {
            faults.append(QStringLiteral("%1: %2 (%3) includes %4 (%5), above it in the views' order")
                              .arg(include.where(), include.file, placeName(placeFrom), include.target,
                                   placeName(placeTo)));
        }
        if (include.file.startsWith(u"views/kit/") && !kitMayInclude(include.target)) {
            faults.append(QStringLiteral("%1: the kit's %2 includes %3, outside the kit, the theme and the foundation")
                              .arg(include.where(), include.file, include.target));
        }
    }
    faults.sort();
    return faults;
}

// Where a settings key is spelled outside its header, or a view reaches the
// settings store; code lines only, so a comment may name a key.
QStringList settingsFaultsUnder(const QString &root, const QStringList &keys)
{
    static const QString header = QStringLiteral("foundation/SettingsKeys.h");
    static const QRegularExpression store(QStringLiteral("\\bUserDefaults\\b|\\bdefaults\\(\\)"));
    QStringList faults;
    QDirIterator files(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    const QDir base(root);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = base.relativeFilePath(path);
        if (relative == header)
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        const bool view = relative.startsWith(u"views/");
        int number = 0;
        while (!file.atEnd()) {
            ++number;
            const QString line = QString::fromUtf8(file.readLine());
            if (line.trimmed().startsWith(u"//"))
                continue;
            const QString where = relative + u':' + QString::number(number);
            for (const QString &key : keys) {
                if (line.contains(u'"' + key + u'"'))
                    faults.append(QStringLiteral("%1: spells the settings key %2 (%3 declares it)")
                                      .arg(where, key, header));
            }
            if (view && store.match(line).hasMatch())
                faults.append(QStringLiteral("%1: a view reaches the settings store").arg(where));
        }
    }
    faults.sort();
    return faults;
}

QStringList allKeyNames()
{
    QStringList names;
    for (const qelt::settingkeys::Key &key : qelt::settingkeys::kAll)
        names.append(key.name());
    return names;
}

void write(const QString &root, const QString &path, const QByteArray &text)
{
    const QString full = root + u'/' + path;
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("could not write %s", qPrintable(full));
}

} // namespace

class TestIncludeDirection : public QObject
{
    Q_OBJECT

private slots:
    void theSourcesIncludeOneWay()
    {
        const QStringList faults = faultsUnder(qelt::test::sourcePath(u"/src"));
        for (const QString &fault : faults)
            qWarning().noquote() << fault;
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    void settingsKeysAreSpelledOnceAndViewsLeaveTheStoreAlone()
    {
        const QStringList faults = settingsFaultsUnder(qelt::test::sourcePath(u"/src"), allKeyNames());
        for (const QString &fault : faults)
            qWarning().noquote() << fault;
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    void everyKeyIsDeclaredOnce()
    {
        const QStringList names = allKeyNames();
        QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), names.size());
        for (const QString &name : names)
            QVERIFY2(name.startsWith(u"qelt.") && !name.contains(u' '), qPrintable(name));
    }

    // The settings checker on small trees.
    void settingsFaultsAreFoundAndNamed_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("faults");
        QTest::newRow("the header and a comment may name a key")
            << "services/Manager.cpp" << QByteArray("// reads \"qelt.apiRoot\" at launch\nint x;\n") << QStringList();
        QTest::newRow("a longer literal is not the key")
            << "models/State.cpp" << QByteArray("auto id = u\"qelt.apiRoot.old\";\n") << QStringList();
        QTest::newRow("a service spells a key")
            << "services/Manager.cpp" << QByteArray("\n  read(QStringLiteral(\"qelt.apiRoot\"));\n")
            << QStringList{QStringLiteral("services/Manager.cpp:2: spells the settings key qelt.apiRoot "
                                          "(foundation/SettingsKeys.h declares it)")};
        QTest::newRow("a view writes a setting itself")
            << "views/settings/Tab.cpp"
            << QByteArray("#include \"foundation/UserDefaults.h\"\nstate.defaults().setBool(u\"qelt.mcpEnabled\", on);\n")
            << QStringList{QStringLiteral("views/settings/Tab.cpp:1: a view reaches the settings store"),
                           QStringLiteral("views/settings/Tab.cpp:2: a view reaches the settings store"),
                           QStringLiteral("views/settings/Tab.cpp:2: spells the settings key qelt.mcpEnabled "
                                          "(foundation/SettingsKeys.h declares it)")};
    }
    void settingsFaultsAreFoundAndNamed()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(QStringList, faults);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        write(root.path(), QStringLiteral("foundation/SettingsKeys.h"),
              "inline constexpr Key apiRoot{u\"qelt.apiRoot\"};\ninline constexpr Key mcp{u\"qelt.mcpEnabled\"};\n");
        write(root.path(), file, text);
        QCOMPARE(settingsFaultsUnder(root.path(), {QStringLiteral("qelt.apiRoot"), QStringLiteral("qelt.mcpEnabled")}),
                 faults);
    }

    // The checker itself, on small trees.
    void faultsAreFoundAndNamed_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("faults");
        QTest::newRow("downward and sideways are fine")
            << "views/chat/Pane.cpp"
            << QByteArray("#include \"views/chat/Pane.h\"\n#include \"models/State.h\"\n#include \"views/kit/Card.h\"\n")
            << QStringList();
        QTest::newRow("a service includes a model")
            << "services/Loader.h" << QByteArray("#pragma once\n\n  #  include \"models/Format.h\"\n")
            << QStringList{QStringLiteral("services/Loader.h:3: services/Loader.h (services) includes "
                                          "models/Format.h (models), a layer above")};
        QTest::newRow("a model includes a view")
            << "models/State.cpp" << QByteArray("#include \"models/State.h\"\n#include \"views/X.h\"\n")
            << QStringList{QStringLiteral("models/State.cpp:2: models/State.cpp (models) includes views/X.h (views), a "
                                          "layer above")};
        QTest::newRow("the theme includes the application")
            << "theme/Theme.cpp" << QByteArray("#include \"QELTApp.h\"\n")
            << QStringList{QStringLiteral("theme/Theme.cpp:1: theme/Theme.cpp (theme) includes QELTApp.h (app), a "
                                          "layer above")};
        QTest::newRow("the module reaches into the views")
            << "webdiagram/Browser.cpp" << QByteArray("#include \"views/chat/diagrams/Browser.h\"\n")
            << QStringList{QStringLiteral("webdiagram/Browser.cpp:1: the web-engine module includes the views' "
                                          "views/chat/diagrams/Browser.h")};
        QTest::newRow("a folder of views includes one above it")
            << "views/desktop/Tray.cpp" << QByteArray("#include \"views/chat/Pane.h\"\n")
            << QStringList{QStringLiteral("views/desktop/Tray.cpp:1: views/desktop/Tray.cpp (views/desktop) includes "
                                          "views/chat/Pane.h (views/chat), above it in the views' order")};
        // The list includes the pane, the pane the kit: the kit naming the
        // list closes a cycle through three folders, none of them mutual.
        QTest::newRow("a cycle through three folders")
            << "views/kit/Card.h" << QByteArray("#include \"views/sidebar/List.h\"\n")
            << QStringList{QStringLiteral("views/kit/Card.h:1: the kit's views/kit/Card.h includes "
                                          "views/sidebar/List.h, outside the kit, the theme and the foundation"),
                           QStringLiteral("views/kit/Card.h:1: views/kit/Card.h (views/kit) includes "
                                          "views/sidebar/List.h (views/sidebar), above it in the views' order")};
        QTest::newRow("the kit uses the theme and the foundation")
            << "views/kit/Card.cpp"
            << QByteArray("#include \"views/kit/Card.h\"\n#include \"theme/Palette.h\"\n"
                          "#include \"foundation/Result.h\"\n#include <QWidget>\n")
            << QStringList();
        // Below it in the views' order and in the layers, still not the kit's.
        QTest::newRow("the kit reaches for the window's context and the state")
            << "views/kit/Header.cpp"
            << QByteArray("#include \"views/ViewContext.h\"\n#include \"models/State.h\"\n"
                          "#include \"services/Client.h\"\n")
            << QStringList{QStringLiteral("views/kit/Header.cpp:1: the kit's views/kit/Header.cpp includes "
                                          "views/ViewContext.h, outside the kit, the theme and the foundation"),
                           QStringLiteral("views/kit/Header.cpp:2: the kit's views/kit/Header.cpp includes "
                                          "models/State.h, outside the kit, the theme and the foundation"),
                           QStringLiteral("views/kit/Header.cpp:3: the kit's views/kit/Header.cpp includes "
                                          "services/Client.h, outside the kit, the theme and the foundation")};
        QTest::newRow("a folder and its own subfolder are one folder")
            << "views/chat/input/Bar.cpp" << QByteArray("#include \"views/chat/Pane.h\"\n") << QStringList();
        QTest::newRow("the window at the root includes its parts")
            << "views/MainWindow.cpp" << QByteArray("#include \"views/chat/Pane.h\"\n") << QStringList();
        QTest::newRow("the context at the root reaches up")
            << "views/ViewContext.h" << QByteArray("#include \"views/kit/Card.h\"\n")
            << QStringList{QStringLiteral("views/ViewContext.h:1: views/ViewContext.h (views/ViewContext.h) includes "
                                          "views/kit/Card.h (views/kit), above it in the views' order")};
        QTest::newRow("a root file in no declared place")
            << "views/Stray.cpp" << QByteArray("#include \"models/State.h\"\n")
            << QStringList{QStringLiteral("views/Stray.cpp:1: views/Stray.cpp is in no declared place of the views")};
        QTest::newRow("a folder in no declared place")
            << "views/extras/Thing.cpp" << QByteArray("#include \"views/kit/Card.h\"\n")
            << QStringList{QStringLiteral("views/extras/Thing.cpp:1: views/extras/Thing.cpp is in no declared place "
                                          "of the views")};
    }
    void faultsAreFoundAndNamed()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(QStringList, faults);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // A clean little tree: a pane that uses the kit and the window's
        // context, and a list that shows the pane.
        write(root.path(), QStringLiteral("views/chat/Pane.h"), "#include \"views/ViewContext.h\"\n");
        write(root.path(), QStringLiteral("views/chat/Pane.cpp"),
              "#include \"views/chat/Pane.h\"\n#include \"models/State.h\"\n#include \"views/kit/Card.h\"\n");
        write(root.path(), QStringLiteral("views/sidebar/List.cpp"), "#include \"views/chat/Pane.h\"\n");
        write(root.path(), QStringLiteral("views/ViewContext.h"), "#include \"models/State.h\"\n");
        write(root.path(), QStringLiteral("models/State.h"), "#include \"services/Client.h\"\n");
        write(root.path(), QStringLiteral("services/Client.h"), "#include \"foundation/Result.h\"\n");
        write(root.path(), file, text);
        QCOMPARE(faultsUnder(root.path()), faults);
    }
};

QTEST_GUILESS_MAIN(TestIncludeDirection)
#include "tst_includedirection.moc"
