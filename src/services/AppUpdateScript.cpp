#include "services/AppUpdateScript.h"

#include <algorithm>

namespace qelt::AppUpdateService {

namespace {

// %1 old process, %2 source, %3 install root, %4 staging folder, %5 result
// file, %6 version, %9 update id, %10 the data folder's lock, %11 the swap
// program (all but %1, %7 and %8 quoted), %7 seconds to wait for the old
// process, %8 seconds the new one has to report its start.
const QString kScript = QStringLiteral(R"script(#!/bin/bash
set -euo pipefail
OLD_PID=%1
SRC=%2
DEST=%3
WORK=%4
RESULT=%5
VERSION=%6
START_WAIT=%8
ID=%9
INSTANCE_LOCK=%10
SWAP=%11
LOG="$WORK/install.log"
# Names of the installer's own: a folder of the person's beside the install
# ("QELT.old", "QELT.new") is never touched.
NEW="$DEST.qelt-update-$ID.new"
OLD="$DEST.qelt-update-$ID.old"

# The result file tells the next QELT to start why this install stopped.
STEP='waiting for another update'
json() {
  local text=${1//\\/\\\\}
  text=${text//\"/\\\"}
  printf '"%s"' "$(printf '%s' "$text" | LC_ALL=C tr -d '\000-\037')"
}
report() {
  if [ -z "$RESULT" ]; then
    return 0
  fi
  (umask 077 && mkdir -p "$(dirname "$RESULT")" &&
    printf '{"version":%s,"step":%s,"reason":%s,"log":%s,"time":"%s"}\n' "$(json "$VERSION")" "$(json "$STEP")" \
      "$(json "$1")" "$(json "$LOG")" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" >"$RESULT.new" &&
    mv -f "$RESULT.new" "$RESULT") || true
}
# A program that has ended is gone, or a zombie until its parent reaps it.
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
# Every QELT on the data folder holds its lock while it runs.
instance_held() {
  local status=0
  [ -n "$INSTANCE_LOCK" ] && [ -e "$INSTANCE_LOCK" ] || return 1
  flock -n "$INSTANCE_LOCK" true 2>/dev/null || status=$?
  [ "$status" = 1 ]
}
old_gone() {
  ! running "$OLD_PID" && ! instance_held
}

# One install of this folder at a time; the lock goes with this script.
# Another installer's word in the result file is not overwritten. Its holder
# removes the lock file at the end, so a lock taken on a file no longer at
# that name (removed after this script opened it) counts as another's.
# Only a regular file of this user is taken: a link would be written
# through and a FIFO would block the open.
LOCK="$DEST.qelt-update.lock"
if [ -L "$LOCK" ] || { [ -e "$LOCK" ] && ! { [ -f "$LOCK" ] && [ -O "$LOCK" ]; }; }; then
  echo 'The update lock is not a file of yours; nothing was changed.' >>"$LOG" 2>/dev/null || true
  [ -e "$RESULT" ] || report 'the update lock is not a file of yours'
  exit 1
fi
if ! { exec 9>>"$LOCK"; } 2>/dev/null || ! flock -n 9 || ! [ "$LOCK" -ef "/proc/$$/fd/9" ]; then
  echo 'Another update of this install is running; nothing was changed.' >>"$LOG" 2>/dev/null || true
  [ -e "$RESULT" ] || report 'another update of this install is running'
  exit 1
fi
# Removed while still held: nothing is left beside the install.
unlock() {
  rm -f "$LOCK"
}
trap unlock EXIT

# Wait for QELT to exit (up to ~%7s).
STEP='waiting for QELT to quit'
for i in $(seq 1 %7); do
  if old_gone; then
    break
  fi
  sleep 1
done

# Installing beside a QELT that still runs would leave two versions in one
# folder: nothing is touched and nothing started.
if ! old_gone; then
  echo "The running QELT (process $OLD_PID) did not quit; nothing was installed." >>"$LOG" 2>/dev/null || true
  report 'the running QELT did not quit'
  exit 1
fi

# From here on, when a step fails or a signal stops the script, the folders
# tell how far it got: until the new version has reported that it started,
# the previous install is put back (when it was moved aside) and started
# again; after that, the new one stays. A tree goes only once a complete
# install is at the root.
STEP='starting the install'
STAGE=copying
SIGNAL=''
NEW_PID=''
NEW_MADE=''
STARTED="Installing QELT $VERSION…"
# The new program answers the "waiting" word in the result file with
# "started", its process id and its version once its first window is shown.
handshake() {
  if [ -n "$RESULT" ]; then
    (umask 077 && mkdir -p "$(dirname "$RESULT")" &&
      printf '{"state":"waiting","version":%s}\n' "$(json "$VERSION")" >"$RESULT.new" &&
      mv -f "$RESULT.new" "$RESULT")
  fi
}
# Only the program this script started, at the release's version, counts.
reported_start() {
  local answer
  [ -n "$RESULT" ] && [ -n "$NEW_PID" ] || return 1
  answer=$(tr -d '\n' <"$RESULT" 2>/dev/null) || return 1
  case $answer in *'"state":"started"'*) ;; *) return 1 ;; esac
  case $answer in *"\"pid\":$NEW_PID"[,}]*) ;; *) return 1 ;; esac
  case $answer in *"\"version\":$(json "$VERSION")"[,}]*) ;; *) return 1 ;; esac
}
complete() {
  [ -f "$1/bin/qelt" ] && [ -f "$1/.qelt-install" ]
}
stop_new() {
  if [ -z "$NEW_PID" ] || ! running "$NEW_PID"; then
    return 0
  fi
  kill -TERM "$NEW_PID" 2>/dev/null || true
  for _ in $(seq 1 50); do
    running "$NEW_PID" || return 0
    sleep 0.2
  done
  kill -KILL "$NEW_PID" 2>/dev/null || true
}
finish() {
  local status=$1 reason='' from="$DEST"
  set +e
  # A second signal must not cut the relaunch short.
  trap : TERM INT HUP
  if [ -n "$SIGNAL" ]; then
    reason="stopped by SIG$SIGNAL"
    echo "Stopped by SIG$SIGNAL."
  fi
  if [ "$STAGE" = proven ]; then
    if complete "$DEST"; then
      rm -rf "$OLD"
    fi
    [ -z "$SIGNAL" ] || echo "The new version is running."
    return 0
  fi
  if [ "$STAGE" = swapping ] && [ -d "$DEST" ] && [ ! -e "$NEW" ] && [ -d "$OLD" ]; then
    STAGE=swapped
  fi
  if [ -n "$reason" ]; then
    :
  elif [ "$STAGE" = starting ]; then
    reason='the new version did not start'
  elif [ -f "$LOG" ]; then
    reason=$(tail -n 1 "$LOG")
  else
    reason='the install log could not be written'
  fi
  if [ -z "$reason" ] || [ "$reason" = "$STARTED" ]; then
    reason="the step ended with status $status"
  fi
  if [ "$STAGE" = swapped ] || [ "$STAGE" = starting ]; then
    stop_new
    # The new version has not proved itself: the previous one goes back,
    # in one exchange, so the install's name is never free.
    if [ -d "$OLD" ] && [ ! -e "$NEW" ] && "$SWAP" --update-exchange "$OLD" "$DEST"; then
      NEW_MADE=1
      mv -T "$OLD" "$NEW" || { NEW=$OLD; OLD=''; }
    fi
  fi
  if [ ! -e "$DEST" ] && [ -d "$OLD" ] && ! mv -T "$OLD" "$DEST" && [ -d "$NEW" ]; then
    # The root is never left empty: the new tree goes back in its place.
    mv -T "$NEW" "$DEST" && NEW_MADE=''
  fi
  if [ -d "$OLD" ]; then
    # Both trees stay; the previous version runs from where it is.
    reason="QELT could not be put back; the previous version is in $OLD"
    from="$OLD"
    echo "Install stopped; $reason."
  else
    if [ -n "$NEW_MADE" ] && complete "$DEST"; then
      rm -rf "$NEW"
    fi
    echo "Install stopped; relaunching the previous install."
  fi
  report "$reason"
  nohup "$from/bin/qelt" </dev/null >/dev/null 2>&1 9>&- &
  return 0
}
# When the log cannot be written, the relaunch must still happen.
trap 'status=$?; finish "$status" >>"$LOG" 2>&1 || finish "$status" >/dev/null 2>&1; unlock' EXIT
# Caught, so a signal waits for the step under way to end.
trap 'SIGNAL=TERM; exit 143' TERM
trap 'SIGNAL=INT; exit 130' INT
trap 'SIGNAL=HUP; exit 129' HUP
# Brief settle so the old process has let go of its files.
sleep 1

{
  printf '%s\n' "$STARTED"
  STEP='copying the new version'
  # Each step fails on a target that exists instead of nesting into it.
  mkdir "$NEW"
  NEW_MADE=1
  cp -aT "$SRC" "$NEW"
  # One exchange, so the install's name is never free; it first checks that
  # nothing came into the folder since QELT looked.
  STAGE=swapping
  STEP='moving the new version into place'
  "$SWAP" --update-swap "$NEW" "$DEST" "$OLD"
  NEW_MADE=''
  STAGE=swapped
  # The previous version stays beside it until the new one has started.
  STEP='starting the new version'
  handshake
  echo "Launching…"
  STAGE=starting
  nohup "$DEST/bin/qelt" </dev/null >/dev/null 2>&1 9>&- &
  NEW_PID=$!
  for _ in $(seq 1 $((START_WAIT * 5))); do
    if reported_start || ! running "$NEW_PID"; then
      break
    fi
    sleep 0.2
  done
  # Without a result file to answer in, still running at the end of the wait counts.
  if ! reported_start && ! { [ -z "$RESULT" ] && running "$NEW_PID"; }; then
    if running "$NEW_PID"; then
      echo "The new version did not report its start within ${START_WAIT}s."
    else
      echo "The new version ended before it reported its start."
    fi
    exit 1
  fi
  STAGE=proven
  [ -z "$RESULT" ] || rm -f "$RESULT"
  echo "The new version started."
  if complete "$DEST"; then
    rm -rf "$OLD"
  fi
  # Best-effort cleanup of staging (ignore failures if still busy).
  sleep 2
  rm -rf "$WORK" 2>/dev/null || true
} >>"$LOG" 2>&1)script");

} // namespace

QString shellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString installerScript(const InstallPlan &plan)
{
    // One pass: a "%2" inside a path or a tag is not taken for a placeholder.
    return kScript.arg(QString::number(plan.oldProcessId), shellQuoted(plan.source), shellQuoted(plan.installRoot),
                       shellQuoted(plan.workFolder), shellQuoted(plan.resultFile), shellQuoted(plan.version),
                       QString::number(std::max(1, plan.quitWaitSeconds)), QString::number(std::max(1, plan.startWaitSeconds)),
                       shellQuoted(plan.updateId), shellQuoted(plan.instanceLock), shellQuoted(plan.swapProgram));
}

} // namespace qelt::AppUpdateService
