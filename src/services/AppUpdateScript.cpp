#include "services/AppUpdateScript.h"

#include <QStringList>

namespace qelt::AppUpdateService {

QString shellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString installerScript(const InstallPlan &plan)
{
    const QString ellipsis(QChar(0x2026));
    const QStringList lines{
        QStringLiteral("#!/bin/bash"),
        QStringLiteral("set -euo pipefail"),
        QStringLiteral("OLD_PID=") + QString::number(plan.oldProcessId),
        QStringLiteral("SRC=") + shellQuoted(plan.source),
        QStringLiteral("DEST=") + shellQuoted(plan.installRoot),
        QStringLiteral("WORK=") + shellQuoted(plan.workFolder),
        QStringLiteral("LOG=\"$WORK/install.log\""),
        QString(),
        QStringLiteral("# Wait for QELT to exit (up to ~60s)."),
        QStringLiteral("for i in $(seq 1 60); do"),
        QStringLiteral("  if ! kill -0 \"$OLD_PID\" 2>/dev/null; then"),
        QStringLiteral("    break"),
        QStringLiteral("  fi"),
        QStringLiteral("  sleep 1"),
        QStringLiteral("done"),
        // Armed only now: while the old process may still run, nothing is touched.
        QStringLiteral("# From here on a step that fails puts the previous install back"),
        QStringLiteral("# (when it was moved aside) and starts it again."),
        QStringLiteral("STAGE=copying"),
        QStringLiteral("finish() {"),
        QStringLiteral("  set +e"),
        QStringLiteral("  if [ \"$STAGE\" = launched ]; then"),
        QStringLiteral("    return 0"),
        QStringLiteral("  fi"),
        QStringLiteral("  if [ \"$STAGE\" = copying ]; then"),
        QStringLiteral("    if [ ! -e \"$DEST\" ] && [ -d \"$DEST.old\" ]; then"),
        QStringLiteral("      mv \"$DEST.old\" \"$DEST\""),
        QStringLiteral("    fi"),
        QStringLiteral("    rm -rf \"$DEST.new\""),
        QStringLiteral("    echo \"Install stopped; relaunching the previous install.\""),
        QStringLiteral("  fi"),
        QStringLiteral("  nohup \"$DEST/bin/qelt\" </dev/null >/dev/null 2>&1 &"),
        QStringLiteral("  return 0"),
        QStringLiteral("}"),
        // When the log cannot be written, the relaunch must still happen.
        QStringLiteral("trap 'finish >>\"$LOG\" 2>&1 || finish >/dev/null 2>&1' EXIT"),
        QStringLiteral("# Brief settle so the old process has let go of its files."),
        QStringLiteral("sleep 1"),
        QString(),
        QStringLiteral("{"),
        // The version stays outside the double quotes: a tag is not ours to trust.
        QStringLiteral("  echo \"Installing QELT \"") + shellQuoted(plan.version) + u'"' + ellipsis + u'"',
        QStringLiteral("  rm -rf \"$DEST.new\" \"$DEST.old\""),
        QStringLiteral("  cp -a \"$SRC\" \"$DEST.new\""),
        QStringLiteral("  mv \"$DEST\" \"$DEST.old\""),
        QStringLiteral("  mv \"$DEST.new\" \"$DEST\""),
        QStringLiteral("  STAGE=swapped"),
        QStringLiteral("  rm -rf \"$DEST.old\" || true"),
        QStringLiteral("  echo \"Launching") + ellipsis + u'"',
        QStringLiteral("  nohup \"$DEST/bin/qelt\" </dev/null >/dev/null 2>&1 &"),
        QStringLiteral("  STAGE=launched"),
        QStringLiteral("  # Best-effort cleanup of staging (ignore failures if still busy)."),
        QStringLiteral("  sleep 2"),
        QStringLiteral("  rm -rf \"$WORK\" 2>/dev/null || true"),
        QStringLiteral("} >>\"$LOG\" 2>&1"),
    };
    return lines.join(u'\n');
}

} // namespace qelt::AppUpdateService
