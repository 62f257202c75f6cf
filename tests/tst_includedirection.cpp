// Includes run one way: every `#include "…"` under src/ points at its own
// layer or one below, the web-engine module keeps out of the views, and no
// two folders of views include each other. Settings keys are spelled only in
// their one header, and no view touches the settings store. Each fault is
// named by file and line.
#include "foundation/SettingsKeys.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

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

// The folder of views a path belongs to ("chat" for views/chat/input/…);
// empty for the window's own files at the root of views/ and for the rest.
QString viewsFolderOf(const QString &path)
{
    if (!path.startsWith(u"views/"))
        return {};
    const QStringList parts = path.split(u'/');
    return parts.size() > 2 ? parts.at(1) : QString();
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
    // Which folder of views includes which, with the first line that does.
    QHash<std::pair<QString, QString>, Include> folderEdges;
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
        const QString a = viewsFolderOf(include.file);
        const QString b = viewsFolderOf(include.target);
        if (!a.isEmpty() && !b.isEmpty() && a != b && !folderEdges.contains({a, b}))
            folderEdges.insert({a, b}, include);
    }
    for (auto edge = folderEdges.cbegin(); edge != folderEdges.cend(); ++edge) {
        const auto &[a, b] = edge.key();
        const auto back = folderEdges.constFind({b, a});
        if (a < b && back != folderEdges.cend()) {
            faults.append(QStringLiteral("%1 and %2: views/%3 and views/%4 include each other")
                              .arg(edge.value().where(), back.value().where(), a, b));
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
        const QStringList faults = faultsUnder(QStringLiteral(QELT_SOURCE_DIR));
        for (const QString &fault : faults)
            qWarning().noquote() << fault;
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    void settingsKeysAreSpelledOnceAndViewsLeaveTheStoreAlone()
    {
        const QStringList faults = settingsFaultsUnder(QStringLiteral(QELT_SOURCE_DIR), allKeyNames());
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
        QTest::newRow("two folders of views include each other")
            << "views/kit/Card.cpp" << QByteArray("#include \"views/chat/Pane.h\"\n")
            << QStringList{QStringLiteral("views/chat/Pane.cpp:3 and views/kit/Card.cpp:1: views/chat and views/kit "
                                          "include each other")};
        QTest::newRow("a folder and its own subfolder are one folder")
            << "views/chat/input/Bar.cpp" << QByteArray("#include \"views/chat/Pane.h\"\n") << QStringList();
        QTest::newRow("the window at the root includes its parts")
            << "views/Window.cpp" << QByteArray("#include \"views/chat/Pane.h\"\n") << QStringList();
    }
    void faultsAreFoundAndNamed()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(QStringList, faults);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // A clean little tree: a pane that uses the kit and the window's context.
        write(root.path(), QStringLiteral("views/chat/Pane.h"), "#include \"views/Context.h\"\n");
        write(root.path(), QStringLiteral("views/chat/Pane.cpp"),
              "#include \"views/chat/Pane.h\"\n#include \"models/State.h\"\n#include \"views/kit/Card.h\"\n");
        write(root.path(), QStringLiteral("views/Context.h"), "#include \"models/State.h\"\n");
        write(root.path(), QStringLiteral("models/State.h"), "#include \"services/Client.h\"\n");
        write(root.path(), QStringLiteral("services/Client.h"), "#include \"foundation/Result.h\"\n");
        write(root.path(), file, text);
        QCOMPARE(faultsUnder(root.path()), faults);
    }
};

QTEST_GUILESS_MAIN(TestIncludeDirection)
#include "tst_includedirection.moc"
