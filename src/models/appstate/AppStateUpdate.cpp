// The in-app update: the launch check, /update and the install.
#include "models/appstate/AppState.h"

#include "foundation/InBackground.h"
#include "services/AppUpdateService.h"

#include <QTimer>

namespace qelt {

namespace {

using AppUpdateService::LatestRelease;
using AppUpdateService::Ordering;

const QString kNoteTitle = QStringLiteral("**QELT update**");

} // namespace

QString AppState::appVersion() const
{
    const QString version = m_c.version.shortVersion.value_or(QString());
    return version.isEmpty() ? QStringLiteral("dev") : version;
}

QString AppState::updateQuestion(const LatestRelease &release, const QString &installRoot) const
{
    return QStringLiteral("QELT ") + release.version + QStringLiteral(" is available (you have ") + appVersion()
           + QStringLiteral(").\n\nDownload ") + release.archiveName + QStringLiteral(" and replace ") + installRoot
           + QStringLiteral("? QELT will quit and relaunch when the install finishes.");
}

QCoro::Task<> AppState::checkForAppUpdateOnLaunch()
{
    const auto self = lifetime();
    if (isUpdatingApp() || updateConfirmMessage() || pendingUpdateRelease)
        co_return;
    const AppUpdateService::Setup setup = m_c.updateSetup();
    // A build folder, a system install or a shared folder cannot be replaced
    // in place: nothing to offer. The folder is read off the UI thread.
    const auto checking = inBackground([setup] { return AppUpdateService::installRoot(setup); });
    const auto root = co_await checking;
    if (!self || !root)
        co_return;
    const QString installed = appVersion();
    const auto release = co_await AppUpdateService::fetchLatestRelease(setup);
    if (!self || !release)
        co_return;
    if (AppUpdateService::compareVersions(release->version, installed) != Ordering::descending)
        co_return;
    // Asked meanwhile by /update: that question stands.
    if (isUpdatingApp() || updateConfirmMessage() || pendingUpdateRelease)
        co_return;
    pendingUpdateRelease = *release;
    updateConfirmMessage = updateQuestion(*release, *root);
}

QCoro::Task<> AppState::runUpdateCommand()
{
    const auto self = lifetime();
    if (isUpdatingApp()) {
        appendLocalAssistantNote(QStringLiteral("An update is already in progress."));
        co_return;
    }
    const auto note = appendLocalAssistantNote(QStringLiteral("Checking GitHub for the latest QELT release…"));
    if (!note)
        co_return;
    const QUuid noteID = *note;
    updateNoteID = noteID;

    const AppUpdateService::Setup setup = m_c.updateSetup();
    const QString installed = appVersion();
    const auto release = co_await AppUpdateService::fetchLatestRelease(setup);
    if (!self)
        co_return;
    const QString releasesPage = setup.releasesPage.toString();
    if (!release) {
        updateLastAssistantNote(noteID, kNoteTitle + QStringLiteral("\n\nCould not check for updates: ")
                                            + release.error().text + QStringLiteral("\n\nReleases: ") + releasesPage);
        updateNoteID = std::nullopt;
        co_return;
    }
    switch (AppUpdateService::compareVersions(release->version, installed)) {
    case Ordering::descending: {
        const QString available = kNoteTitle + QStringLiteral("\n\nVersion **") + release->version
                                  + QStringLiteral("** is available (you have **") + installed + QStringLiteral("**).");
        // Say why nothing can be installed rather than offer what would fail.
        const auto checking = inBackground([setup] { return AppUpdateService::installRoot(setup); });
        const auto root = co_await checking;
        if (!self)
            co_return;
        if (!root) {
            updateLastAssistantNote(noteID, available + QStringLiteral("\n\n") + root.error().text
                                                + QStringLiteral("\n\nReleases: ") + releasesPage);
            updateNoteID = std::nullopt;
            co_return;
        }
        updateLastAssistantNote(noteID, available + QStringLiteral("\n\nConfirm in the dialog to download ")
                                            + release->archiveName + QStringLiteral(" and install it."));
        pendingUpdateRelease = *release;
        updateConfirmMessage = updateQuestion(*release, *root);
        break;
    }
    case Ordering::ascending:
        updateLastAssistantNote(noteID, kNoteTitle + QStringLiteral("\n\nYou’re on **") + installed
                                            + QStringLiteral("**, which is newer than the latest published release (**")
                                            + release->version + QStringLiteral("**). No install needed."));
        updateNoteID = std::nullopt;
        break;
    case Ordering::same:
        updateLastAssistantNote(noteID, kNoteTitle + QStringLiteral("\n\nYou’re on **") + installed
                                            + QStringLiteral("** — that’s the latest release."));
        updateNoteID = std::nullopt;
        break;
    }
}

void AppState::respondToUpdateConfirm(bool confirmed)
{
    updateConfirmMessage = std::nullopt;
    if (!pendingUpdateRelease)
        return;
    const LatestRelease release = *std::exchange(pendingUpdateRelease, std::nullopt);
    if (confirmed) {
        QTimer::singleShot(0, this, [this, release] { performAppUpdate(release); });
        return;
    }
    if (updateNoteID)
        updateLastAssistantNote(*updateNoteID, kNoteTitle + QStringLiteral("\n\nUpgrade cancelled."));
    updateNoteID = std::nullopt;
}

QCoro::Task<> AppState::performAppUpdate(AppUpdateService::LatestRelease release)
{
    const auto self = lifetime();
    isUpdatingApp = true;
    const std::optional<QUuid> noteID = updateNoteID;
    const QString heading = QStringLiteral("**QELT update** → ") + release.version + QStringLiteral("\n\n");
    const QPointer<AppState> weak(this);
    const auto progress = [weak, noteID, heading](const QString &text) {
        if (weak && noteID)
            weak->updateLastAssistantNote(*noteID, heading + text);
    };
    const AppUpdateService::Setup setup = m_c.updateSetup();
    const auto scheduled = co_await AppUpdateService::downloadAndScheduleInstall(release, progress, setup);
    if (!self)
        co_return;
    if (scheduled) {
        if (noteID)
            updateLastAssistantNote(*noteID,
                                    heading + QStringLiteral("Installer started. Quitting so the installed QELT can be replaced…"));
        updateNoteID = std::nullopt;
        isUpdatingApp = false;
        quitApplication();
        co_return;
    }
    const QString reason = scheduled.error().text;
    isUpdatingApp = false;
    if (noteID) {
        updateLastAssistantNote(*noteID, QStringLiteral("**QELT update** failed\n\n") + reason
                                             + QStringLiteral("\n\nYou can install manually from ")
                                             + setup.releasesPage.toString());
    } else {
        appendLocalAssistantNote(QStringLiteral("**QELT update** failed: ") + reason);
    }
    updateNoteID = std::nullopt;
    lastError = reason;
}

QCoro::Task<> AppState::reportStoppedUpdate()
{
    const auto self = lifetime();
    const AppUpdateService::Setup setup = m_c.updateSetup();
    const QString path = setup.resultFile;
    const auto recovering = inBackground([executable = setup.executablePath, path] {
        return AppUpdateService::recoverInterruptedInstall(executable, path);
    });
    const auto recovered = co_await recovering;
    if (!self)
        co_return;
    if (recovered)
        appendLocalAssistantNote(interruptedUpdateNote(*recovered));
    if (path.isEmpty())
        co_return;
    const auto failed = AppUpdateService::takeFailedInstall(path);
    if (!failed)
        co_return;
    appendLocalAssistantNote(QStringLiteral("The update to QELT ") + failed->version
                             + QStringLiteral(" could not be installed (") + failed->step + QStringLiteral(": ")
                             + failed->reason + QStringLiteral("). QELT ") + appVersion()
                             + QStringLiteral(" is still installed; the details are in ") + failed->log + u'.');
}

QString AppState::interruptedUpdateNote(const AppUpdateService::InterruptedInstall &found) const
{
    QString note = found.version.isEmpty()
        ? QStringLiteral("An update of QELT did not finish: its installer was stopped.")
        : QStringLiteral("The update to QELT ") + found.version + QStringLiteral(" did not finish: its installer was stopped.");
    if (!found.movedBack.isEmpty())
        note += QStringLiteral(" QELT was moved back from ") + found.movedBack + QStringLiteral(" to ") + found.root + u'.';
    note += QStringLiteral(" QELT ") + appVersion() + QStringLiteral(" is installed in ") + found.root + u'.';
    if (!found.removed.isEmpty())
        note += QStringLiteral(" The installer's leftovers were removed: ") + found.removed.join(QStringLiteral(", ")) + u'.';
    return note;
}

void AppState::answerUpdateInstaller()
{
    const QString path = m_c.updateSetup().resultFile;
    if (!path.isEmpty())
        AppUpdateService::reportStartToInstaller(path, appVersion());
}

QCoro::Task<std::optional<QString>> AppState::fetchLatestReleaseTag()
{
    const auto release = co_await AppUpdateService::fetchLatestRelease(m_c.updateSetup());
    if (!release)
        co_return std::nullopt;
    const QString tag = release->tag;
    co_return tag;
}

} // namespace qelt
