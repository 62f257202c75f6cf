#include "BenchHarness.h"

#include <QCoreApplication>
#ifdef QELT_BENCH_GUI

#include <QApplication>
#endif
#include <QFile>
#include <QProcess>

#ifdef QELT_BENCH_WIDGETS
#include <QApplication>
#include <memory>
#include <vector>
#endif

namespace qelt::bench {
std::vector<Registered> &registry()
{
    static std::vector<Registered> benchmarks;
    return benchmarks;
}

std::vector<std::pair<const char *, ChildMeasurement>> &childRegistry()
{
    static std::vector<std::pair<const char *, ChildMeasurement>> measurements;
    return measurements;
}

std::optional<ChildFigures> measureInChild(const char *name, const QStringList &args)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child"), QString::fromLatin1(name)} + args);
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    bool timeOk = false;
    bool rssOk = false;
    const ChildFigures figures{fields.value(0).toDouble(&timeOk), fields.value(1).toDouble(&rssOk) / 1024.0};
    return timeOk && rssOk ? std::optional<ChildFigures>(figures) : std::nullopt;
}

namespace {

int runChild(const QStringList &arguments)
{
    for (const auto &[name, measurement] : childRegistry()) {
        if (arguments.value(0) != QLatin1String(name))
            continue;
        const auto ms = measurement(arguments.mid(1));
        if (!ms)
            return 1;
        // The high-water mark of the resident set, as the kernel counts it.
        QFile status(QStringLiteral("/proc/self/status"));
        qint64 peakKiB = -1;
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmHWM:"))
                    peakKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
        }
        std::printf("%.3f %lld\n", *ms, peakKiB);
        return 0;
    }
    return 1;
}

} // namespace
} // namespace qelt::bench

// Usage: qelt_bench [name-substring]     (on-demand benchmarks run only when named)
//        qelt_bench --child <measurement> <args>   (used by the benchmarks themselves)
int main(int argc, char *argv[])
{
#ifdef QELT_DECODER_PROGRAM
    // Pictures decode in the build's decoder program, not beside the bench.
    if (!qEnvironmentVariableIsSet("QELT_DECODER"))
        qputenv("QELT_DECODER", QELT_DECODER_PROGRAM);
#endif
#ifdef QELT_DIAGRAM_HELPER_PROGRAM
    if (!qEnvironmentVariableIsSet("QELT_DIAGRAM_HELPER"))
        qputenv("QELT_DIAGRAM_HELPER", QELT_DIAGRAM_HELPER_PROGRAM);
#endif
#ifdef QELT_BENCH_GUI
    // A child measuring widgets ("gui-…") gets a widget application, offscreen.
    if (argc > 2 && qstrcmp(argv[1], "--child") == 0 && qstrncmp(argv[2], "gui-", 4) == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return qelt::bench::runChild(QCoreApplication::arguments().mid(2));
    }
#endif
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return qelt::bench::runChild(QCoreApplication::arguments().mid(2));
    }
#ifdef QELT_BENCH_WIDGETS
    // Widgets are measured off screen unless a platform is chosen; the choice
    // goes by argument, so the programs the benchmarks launch keep theirs.
    std::vector<char *> args(argv, argv + argc);
    char platformFlag[] = "-platform";
    char offscreen[] = "offscreen";
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        args.push_back(platformFlag);
        args.push_back(offscreen);
    }
    args.push_back(nullptr);
    int count = int(args.size()) - 1;
    QApplication app(count, args.data());
    argc = count;
    argv = args.data();
#else
    QCoreApplication app(argc, argv);
#endif
    const QString filter = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    bool allMet = true;
    for (const auto &[name, benchmark, onDemand] : qelt::bench::registry()) {
        if (filter.isEmpty() && onDemand)
            std::printf("(%s runs on demand: qelt_bench %s)\n", name, name);
        else if (filter.isEmpty() || QString::fromLatin1(name).contains(filter))
            allMet = benchmark() && allMet;
    }
    return allMet ? 0 : 1;
}
