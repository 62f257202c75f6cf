#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <cstdio>
#include <ctime>

#include <sys/resource.h>

namespace qelt {

// For the start-up benchmark, and only when QELT_REPORT_FIRST_EXPOSE=1 is
// set: the first window to be exposed prints "first expose: <ms>" to stderr,
// the monotonic clock (CLOCK_MONOTONIC) in milliseconds, then "first expose
// page faults: <n>", the process's page faults so far, and the program
// quits. The launcher subtracts its own reading taken at the launch.
// Header-only, so the benchmark's bare-Qt baseline measures the same way.
inline void reportFirstExposeIfAsked()
{
    if (qEnvironmentVariableIntValue("QELT_REPORT_FIRST_EXPOSE") != 1)
        return;
    struct Filter : QObject
    {
        using QObject::QObject;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *window = qobject_cast<QWindow *>(watched);
            if (event->type() != QEvent::Expose || !window || !window->isExposed())
                return false;
            timespec now = {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            rusage usage = {};
            getrusage(RUSAGE_SELF, &usage);
            std::fprintf(stderr, "first expose: %.3f\nfirst expose page faults: %ld\n",
                         double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6, usage.ru_minflt + usage.ru_majflt);
            std::fflush(stderr);
            QCoreApplication::instance()->removeEventFilter(this);
            deleteLater();
            // Queued: the first expose may come before the event loop runs.
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
            return false;
        }
    };
    QCoreApplication::instance()->installEventFilter(new Filter(QCoreApplication::instance()));
}

} // namespace qelt
