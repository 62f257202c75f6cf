#include "services/AppUpdateService.h"

#include "services/AppUpdateInstallFolder.h"
#include "services/AppUpdateToldInstall.h"

#include "foundation/InBackground.h"
#include "foundation/NextSignal.h"
#include "foundation/Paths.h"
#include "foundation/SaveFile.h"
#include "foundation/StrictDecoding.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <QSet>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include <sys/statvfs.h>
#include <unistd.h>

#ifndef QELT_UPDATE_FEED_URL
#define QELT_UPDATE_FEED_URL "https://api.github.com/repos/qelt-app/qelt/releases/latest"
#endif
#ifndef QELT_RELEASES_PAGE_URL
#define QELT_RELEASES_PAGE_URL "https://github.com/qelt-app/qelt/releases"
#endif
#ifndef QELT_VERSION
#define QELT_VERSION "0.0.0"
#endif

namespace qelt::AppUpdateService {

namespace {

using namespace std::chrono_literals;

constexpr auto kFeedIdleTimeout = 15s;
// What a default URL session allows without data during a download.
constexpr auto kDownloadIdleTimeout = 60s;
constexpr auto kFinalPause = 300ms;
// How long the staged program may take to say its version.
constexpr auto kVersionProofLimit = 10s;

// A coroutine resumes inside the signal of the object it waits for, so that
// object must not be deleted on the spot when the coroutine ends.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};
template<typename T>
using LaterPointer = std::unique_ptr<T, DeleteLater>;

// The outcome of an external program.
struct CommandResult
{
    int status = 0;
    QString output;
    QString errorOutput;
};

bool isSuccess(int status) { return status >= 200 && status <= 299; }

QString ellipsis() { return QString(QChar(0x2026)); }

QString programPath(const QString &name, const QString &fallback)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? fallback : found;
}

// Runs `program` with its output piped and waits through the event loop;
// with a `limit`, a program still running then is killed and `timedOut` set.
// With `plainLocale`, its messages are the C locale's, which the caller reads.
QCoro::Task<Result<CommandResult>> run(QString program, QStringList arguments,
                                       std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                       bool *timedOut = nullptr, bool plainLocale = false)
{
    LaterPointer<QProcess> process(new QProcess);
    process->setProgram(program);
    process->setArguments(arguments);
    if (plainLocale) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        process->setProcessEnvironment(environment);
    }
    process->setStandardInputFile(QProcess::nullDevice());

    bool failedToStart = false;
    bool finished = false;
    QObject watcher;
    QObject::connect(process.get(), &QProcess::errorOccurred, &watcher, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            failedToStart = true;
    });
    QObject::connect(process.get(), &QProcess::finished, &watcher, [&] { finished = true; });

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &watcher, [&] {
        if (timedOut)
            *timedOut = true;
        process->kill();
    });
    process->start();
    if (limit)
        deadline.start(*limit);
    while (!failedToStart && !finished)
        co_await NextSignal(process.get(), &QProcess::errorOccurred, &QProcess::finished);
    deadline.stop();
    if (failedToStart)
        co_return Error::generic(process->errorString());

    CommandResult result;
    result.status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.output = strict::utf8(process->readAllStandardOutput()).value_or(QString());
    result.errorOutput = strict::utf8(process->readAllStandardError()).value_or(QString());
    co_return result;
}

// Follows a redirect only while it keeps to the address rule and never goes
// from https to http; otherwise the reply is aborted and the address kept.
class RedirectGuard
{
public:
    RedirectGuard(QNetworkReply *reply, const QUrl &start)
        : m_current(start)
    {
        QObject::connect(reply, &QNetworkReply::redirected, &m_context, [this, reply](const QUrl &target) {
            const QUrl next = m_current.resolved(target);
            if (!isAllowedArchiveURL(next) || (m_current.scheme() == u"https" && next.scheme() != u"https")) {
                refused = next;
                // Queued: an abort here would end the coroutine inside its own handler.
                QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
                return;
            }
            m_current = next;
            emit reply->redirectAllowed();
        });
    }
    RedirectGuard(const RedirectGuard &) = delete;
    RedirectGuard &operator=(const RedirectGuard &) = delete;

    std::optional<QUrl> refused;

private:
    QUrl m_current;
    QObject m_context;
};

// Redirects are followed one answer at a time, so the headers read are always
// the answer's own (Qt keeps a redirect's headers beside the next answer's).
constexpr int kMaxRedirects = 20;

// Streams the body into `path` and, when `hashed`, answers the SHA-256 of
// what it wrote (lower-case hex). The body is bounded by the size the feed
// published for the asset, else by `cap`, and by the final answer's
// Content-Length, read once its headers are complete. The status is judged
// before Qt's error, which also covers 4xx and 5xx answers.
QCoro::Task<Result<QByteArray>> download(QUrl url, QString path, bool hashed, qint64 cap, std::optional<qint64> published)
{
    if (published && *published > cap)
        co_return UpdateError::downloadTooLarge(cap);
    QFile file(path);
    // Unbuffered: a full disk shows at the write that hits it, with its reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        co_return UpdateError::downloadFailed(file.errorString(), Error::Kind::Io);

    LaterPointer<QNetworkAccessManager> network(new QNetworkAccessManager);
    std::optional<QCryptographicHash> hash;
    if (hashed)
        hash.emplace(QCryptographicHash::Sha256);
    // Named by the folder the person knows: the one the install is in.
    const QString place = QFileInfo(QFileInfo(path).absolutePath()).path();

    QUrl current = url;
    for (int hop = 0;; ++hop) {
        QNetworkRequest request(current);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(int(std::chrono::milliseconds(kDownloadIdleTimeout).count()));
        LaterPointer<QNetworkReply> reply(network->get(request));

        std::optional<Error> stopped;
        // Until this answer's headers are complete, nothing about it is known.
        bool headersKnown = false;
        bool redirect = false;
        bool announced = published.has_value();
        qint64 limit = published.value_or(cap);
        qint64 written = 0;
        const auto stop = [&](Error error) {
            stopped = std::move(error);
            // Queued: an abort here would end the coroutine inside its own handler.
            QMetaObject::invokeMethod(reply.get(), &QNetworkReply::abort, Qt::QueuedConnection);
        };
        QObject context;
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &context, [&] {
            if (headersKnown)
                return;
            headersKnown = true;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid() || !isSuccess(status.toInt())) {
                redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
                // A redirect's body is nobody's business.
                if (redirect)
                    QMetaObject::invokeMethod(reply.get(), &QNetworkReply::abort, Qt::QueuedConnection);
                return;
            }
            // The announced size bounds the body; the archive, its unpacked
            // tree and the installer's copy are at least three times it.
            bool valid = false;
            const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&valid);
            if (valid && length >= 0) {
                if (length > limit)
                    return stop(announced ? UpdateError::downloadLongerThanAnnounced(limit) : UpdateError::downloadTooLarge(cap));
                limit = length;
                announced = true;
            }
            if (announced) {
                const qint64 needed = 3 * limit;
                const QStorageInfo storage(QFileInfo(path).absolutePath());
                if (storage.isValid() && storage.bytesAvailable() < needed)
                    return stop(UpdateError::notEnoughSpace(place, needed, storage.bytesAvailable()));
            }
        });
        const auto drain = [&] {
            const QByteArray chunk = reply->readAll();
            if (!headersKnown || redirect || stopped)
                return;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid() || !isSuccess(status.toInt()))
                return;
            written += chunk.size();
            if (written > limit)
                return stop(announced ? UpdateError::downloadLongerThanAnnounced(limit) : UpdateError::downloadTooLarge(cap));
            if (file.write(chunk) != chunk.size()) {
                const QStorageInfo storage(QFileInfo(path).absolutePath());
                if (storage.isValid() && storage.bytesAvailable() < chunk.size())
                    return stop(UpdateError::diskFull(place));
                return stop(UpdateError::downloadFailed(file.errorString(), Error::Kind::Io));
            }
            if (hash)
                hash->addData(chunk);
        };
        while (!reply->isFinished()) {
            co_await NextSignal(reply.get(), &QNetworkReply::readyRead, &QNetworkReply::finished);
            drain();
        }
        drain();

        if (redirect) {
            const QUrl next = current.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
            if (!isAllowedArchiveURL(next) || (current.scheme() == u"https" && next.scheme() != u"https"))
                co_return UpdateError::insecureDownload(next);
            if (hop + 1 >= kMaxRedirects)
                co_return UpdateError::downloadFailed(QStringLiteral("too many redirects"));
            current = next;
            continue;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && !isSuccess(status.toInt()))
            co_return UpdateError::downloadFailed(status.toInt());
        if (stopped)
            co_return *stopped;
        if (reply->error() != QNetworkReply::NoError)
            co_return UpdateError::downloadFailed(reply->errorString());
        if (!status.isValid())
            co_return UpdateError::downloadFailed(0);
        break;
    }
    if (!file.flush())
        co_return UpdateError::downloadFailed(file.errorString(), Error::Kind::Io);
    file.close();
    co_return hash ? hash->result().toHex() : QByteArray();
}

// What the archive unpacks to, in bytes, from tar's listing ("mode
// owner/group size date time name", names escaped onto one line).
QCoro::Task<Result<qint64>> unpackedSize(QString tar, QString archive)
{
    const QStringList arguments{QStringLiteral("--numeric-owner"), QStringLiteral("--quoting-style=escape"),
                                QStringLiteral("-tvzf"), archive};
    const auto listed = co_await run(tar, arguments, std::nullopt, nullptr, true);
    if (!listed)
        co_return listed.error();
    if (listed->status != 0)
        co_return UpdateError::openFailed(listed->errorOutput.isEmpty() ? listed->output : listed->errorOutput);
    qint64 total = 0;
    for (const QStringView line : QStringView(listed->output).split(u'\n', Qt::SkipEmptyParts)) {
        const auto fields = line.split(u' ', Qt::SkipEmptyParts);
        bool ok = false;
        const qint64 size = fields.size() >= 6 ? fields[2].toLongLong(&ok) : 0;
        if (ok && size > 0)
            total = size > std::numeric_limits<qint64>::max() / 4 - total ? std::numeric_limits<qint64>::max() / 4 : total + size;
    }
    co_return total;
}

// A step that failed for want of room says so in the updater's words.
bool outOfRoom(const QString &folder, const QString &message = {})
{
    if (message.contains(QStringLiteral("No space left on device")) || message.contains(QStringLiteral("Disk quota exceeded")))
        return true;
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.bytesAvailable() < 1024 * 1024;
}

// The staged program must run here and say the release's version before the
// installed one is let go of: a build for another machine, a missing library
// or a broken binary fails here, with nothing touched.
QCoro::Task<Result<void>> proveStagedProgram(QString program, QString version)
{
    bool timedOut = false;
    const QStringList arguments{QStringLiteral("--version")};
    const auto answered = co_await run(program, arguments, kVersionProofLimit, &timedOut);
    if (!answered)
        co_return UpdateError::newVersionDoesNotRun(answered.error().text);
    if (timedOut)
        co_return UpdateError::newVersionDoesNotRun(QStringLiteral("it did not answer --version within %1 s")
                                                        .arg(std::chrono::seconds(kVersionProofLimit).count()));
    const QString said = answered->errorOutput.trimmed().section(u'\n', -1).trimmed();
    if (answered->status != 0) {
        const QString reason = answered->status < 0 ? QStringLiteral("it crashed at --version")
                                                    : QStringLiteral("--version ended with status %1").arg(answered->status);
        co_return UpdateError::newVersionDoesNotRun(said.isEmpty() ? reason : reason + QStringLiteral(": ") + said);
    }
    const QStringList words = answered->output.simplified().split(u' ', Qt::SkipEmptyParts);
    if (!words.contains(version)) {
        co_return UpdateError::newVersionDoesNotRun(
            QStringLiteral("--version printed \"%1\", not %2").arg(answered->output.simplified().left(80), version));
    }
    co_return Result<void>::success();
}

// `path` resolved as far as it exists, so a link cannot hide a folder.
QString resolved(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    return canonical.isEmpty() ? clean : canonical;
}

bool mountedNoExec(const QString &folder)
{
    struct statvfs facts{};
    return ::statvfs(QFile::encodeName(folder).constData(), &facts) == 0 && (facts.f_flag & ST_NOEXEC) != 0;
}

bool holdsApp(const QString &folder)
{
    const QFileInfo info(folder);
    return info.isDir() && !info.isSymLink() && QFileInfo(folder + QStringLiteral("/bin/qelt")).isFile()
        && QFileInfo::exists(folder + QStringLiteral("/.qelt-install"));
}

} // namespace

Setup Setup::forThisProgram()
{
    Setup setup;
    const QString feed = qEnvironmentVariable("QELT_UPDATE_FEED_URL");
    setup.feedURL = QUrl(feed.isEmpty() ? QStringLiteral(QELT_UPDATE_FEED_URL) : feed);
    setup.releasesPage = QUrl(QStringLiteral(QELT_RELEASES_PAGE_URL));
    setup.runningVersion = QStringLiteral(QELT_VERSION);
    setup.architecture = QSysInfo::buildCpuArchitecture();
    setup.executablePath = QCoreApplication::applicationFilePath();
    setup.processId = QCoreApplication::applicationPid();
    setup.temporaryFolder = QDir::tempPath();
    setup.tarProgram = programPath(QStringLiteral("tar"), QStringLiteral("/bin/tar"));
    setup.bashProgram = programPath(QStringLiteral("bash"), QStringLiteral("/bin/bash"));
    setup.swapProgram = setup.executablePath;
    const QString data = paths::dataFolderPath();
    if (!data.isEmpty())
        setup.resultFile = resultFilePath(data);
    const QString home = QDir::homePath();
    const auto xdg = [&home](const char *name, const QString &fallback) {
        const QString value = qEnvironmentVariable(name);
        return value.isEmpty() ? home + fallback : value;
    };
    setup.keptFolders = {home,
                         xdg("XDG_CONFIG_HOME", QStringLiteral("/.config")),
                         xdg("XDG_DATA_HOME", QStringLiteral("/.local/share")),
                         xdg("XDG_CACHE_HOME", QStringLiteral("/.cache")),
                         xdg("XDG_STATE_HOME", QStringLiteral("/.local/state")),
                         qEnvironmentVariable("XDG_RUNTIME_DIR"),
                         data,
                         QFileInfo(paths::settingsFile()).path(),
                         setup.temporaryFolder};
    return setup;
}

QCoro::Task<Result<LatestRelease>> fetchLatestRelease(Setup setup)
{
    // The feed names the digest the archive is checked against: a feed that
    // could be swapped on the way would vouch for any archive.
    if (!isAllowedArchiveURL(setup.feedURL))
        co_return UpdateError::insecureFeed(setup.feedURL);
    QNetworkRequest request(setup.feedURL);
    request.setRawHeader("Accept", "application/vnd.github+json");
    request.setRawHeader("User-Agent", "QELT-Linux");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(int(std::chrono::milliseconds(kFeedIdleTimeout).count()));
    LaterPointer<QNetworkAccessManager> network(new QNetworkAccessManager);
    LaterPointer<QNetworkReply> reply(network->get(request));
    const RedirectGuard redirects(reply.get(), setup.feedURL);
    // A release is a few kilobytes: an answer past the cap is not read further.
    QByteArray body;
    bool tooLarge = false;
    const auto take = [&] {
        if (tooLarge)
            return;
        body += reply->read(setup.maxFeedBytes + 1 - body.size());
        if (body.size() > setup.maxFeedBytes) {
            tooLarge = true;
            body.clear();
            QMetaObject::invokeMethod(reply.get(), &QNetworkReply::abort, Qt::QueuedConnection);
        }
    };
    while (!reply->isFinished()) {
        co_await NextSignal(reply.get(), &QNetworkReply::readyRead, &QNetworkReply::finished);
        take();
    }
    take();

    if (redirects.refused)
        co_return UpdateError::insecureFeed(*redirects.refused);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200)
        co_return UpdateError::network(status.toInt());
    if (tooLarge)
        co_return UpdateError::feedTooLarge(setup.maxFeedBytes);
    if (reply->error() != QNetworkReply::NoError)
        co_return UpdateError::network(reply->errorString());
    if (!status.isValid())
        co_return UpdateError::network(0);
    co_return LatestRelease::fromFeed(body, setup.architecture);
}

bool isNewerThanRunning(const LatestRelease &release, const Setup &setup)
{
    return compareVersions(release.version, setup.runningVersion) == Ordering::descending;
}

Result<QString> installRoot(const QString &executablePath, const QStringList &keptFolders)
{
    const QDir bin = QFileInfo(executablePath).absoluteDir();
    const QString root = QDir::cleanPath(bin.absolutePath() + QStringLiteral("/.."));
    const QString parent = QDir::cleanPath(root + QStringLiteral("/.."));
    const QString marker = root + QStringLiteral("/.qelt-install");
    // The swap renames the root inside its parent, so both must take writes.
    const bool replaceable = bin.dirName() == u"bin" && root != parent && QFileInfo::exists(marker)
        && QFileInfo(root).isWritable() && QFileInfo(parent).isWritable();
    if (!replaceable)
        return UpdateError::notWritable(root);
    // Whoever else can put names beside the install could take its name or
    // plant the updater's own.
    if (const auto why = sharedFolderReason(resolved(parent)))
        return UpdateError::sharedParent(root, *why);

    const QString real = resolved(root);
    for (const QString &kept : keptFolders) {
        if (kept.trimmed().isEmpty())
            continue;
        const QString folder = resolved(kept);
        if (folder == real)
            return UpdateError::notQELTsAlone(root, QStringLiteral("files that are not QELT's"));
        if (folder.startsWith(real + u'/'))
            return UpdateError::notQELTsAlone(root, folder);
    }
    const QSet<QString> entries = markerEntries(root);
    if (entries.isEmpty())
        return UpdateError::notQELTsAlone(root, QStringLiteral("files its .qelt-install does not list"));
    if (const auto stranger = firstStranger(root, entries))
        return UpdateError::notQELTsAlone(root, *stranger);
    return root;
}

Result<QString> installRoot(const Setup &setup)
{
    return installRoot(setup.executablePath, setup.keptFolders);
}

QCoro::Task<Result<void>> downloadAndScheduleInstall(LatestRelease release, Progress progress, Setup setup)
{
    const auto say = [&](const QString &text) {
        if (progress)
            progress(text);
    };
    if (!isSafeFileName(release.archiveName))
        co_return UpdateError::noArchive(setup.architecture);
    if (!isAllowedArchiveURL(release.archiveURL))
        co_return UpdateError::insecureDownload(release.archiveURL);
    // A digest we cannot read is one we cannot check: no install either way.
    std::optional<QByteArray> expectedDigest;
    if (release.digest) {
        expectedDigest = sha256FromDigest(*release.digest);
        if (!expectedDigest)
            co_return UpdateError::checksumUnreadable(*release.digest);
    }

    // Nothing is fetched for a folder that cannot be replaced.
    // Read off the UI thread: the folder walk, the marker and the lock.
    const auto checking = inBackground([setup] {
        Result<std::pair<QString, LockState>> checked = Error::generic(QString());
        const auto root = installRoot(setup);
        if (!root)
            checked = root.error();
        else
            checked = std::pair{*root, updateLockState(*root)};
        return checked;
    });
    const auto checked = co_await checking;
    if (!checked)
        co_return checked.error();
    const auto root = std::optional<QString>(checked->first);
    switch (checked->second) {
    case LockState::free:
        break;
    case LockState::held:
        co_return UpdateError::anotherUpdateRunning();
    case LockState::unsafe:
        co_return UpdateError::lockUnusable(updateLockPath(*root));
    }

    say(QStringLiteral("Downloading ") + release.archiveName + ellipsis());
    // Staged beside the install: its parent takes writes anyway, the swap is
    // a rename on one file system and the temporary folder may forbid running
    // programs.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString staging = QFileInfo(*root).path();
    const QString work = staging + QStringLiteral("/QELT-update-") + id;
    // Only this user may read or replace what is about to be installed.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QDir().mkdir(work, ownerOnly))
        co_return Error::io(QStringLiteral("Could not create the folder %1.").arg(work));
    // Until the installer owns it, a failure leaves no staging behind.
    auto removeWork = qScopeGuard([work] { QDir(work).removeRecursively(); });
    const QString archive = work + u'/' + QFileInfo(release.archiveName).fileName();
    const auto downloaded = co_await download(release.archiveURL, archive, expectedDigest.has_value(), setup.maxArchiveBytes,
                                              release.size);
    if (!downloaded)
        co_return downloaded.error();
    if (expectedDigest && *downloaded != *expectedDigest)
        co_return UpdateError::checksumMismatch();

    say(QStringLiteral("Opening archive") + ellipsis());
    // The unpacked tree and the installer's copy of it must fit beside the
    // archive, or the app would quit for an install that cannot finish.
    const auto unpackedBytes = co_await unpackedSize(setup.tarProgram, archive);
    if (!unpackedBytes)
        co_return unpackedBytes.error();
    const qint64 archiveBytes = QFileInfo(archive).size();
    const qint64 needed = archiveBytes + 2 * *unpackedBytes;
    const QStorageInfo storage(work);
    if (storage.isValid() && storage.bytesAvailable() + archiveBytes < needed)
        co_return UpdateError::notEnoughSpace(staging, needed, storage.bytesAvailable() + archiveBytes);
    // Owners from the archive would hand the install to whoever built it.
    // (The list is built outside the co_await: GCC 12 cannot keep a string
    // literal's array in a coroutine frame.)
    const QStringList tarArguments{QStringLiteral("--no-same-owner"), QStringLiteral("-xzf"), archive,
                                   QStringLiteral("-C"), work};
    const auto unpacked = co_await run(setup.tarProgram, tarArguments, std::nullopt, nullptr, true);
    if (!unpacked)
        co_return unpacked.error();
    if (unpacked->status != 0) {
        const QString said = unpacked->errorOutput.isEmpty() ? unpacked->output : unpacked->errorOutput;
        co_return outOfRoom(work, said) ? UpdateError::diskFull(staging) : UpdateError::openFailed(said);
    }

    const QString staged = work + QStringLiteral("/QELT");
    if (!holdsApp(staged))
        co_return UpdateError::appMissingInArchive();
    const auto proved = co_await proveStagedProgram(staged + QStringLiteral("/bin/qelt"), release.version);
    if (!proved)
        co_return mountedNoExec(work) ? UpdateError::cannotRunProgramsFrom(staging) : proved.error();

    say(QStringLiteral("Preparing installer") + ellipsis());
    InstallPlan plan;
    plan.oldProcessId = setup.processId;
    plan.source = staged;
    plan.installRoot = *root;
    plan.workFolder = work;
    plan.version = release.version;
    plan.resultFile = setup.resultFile;
    if (!setup.resultFile.isEmpty())
        plan.instanceLock = QFileInfo(setup.resultFile).path() + QStringLiteral("/qelt.lock");
    plan.updateId = id;
    // The installer swaps with this program's own copy: once the new version
    // is in place, only the copy still knows how to put the old one back.
    plan.swapProgram = work + QStringLiteral("/qelt-swap");
    if (::link(QFile::encodeName(setup.swapProgram).constData(), QFile::encodeName(plan.swapProgram).constData()) != 0
        && !QFile::copy(setup.swapProgram, plan.swapProgram)) {
        if (outOfRoom(work))
            co_return UpdateError::diskFull(staging);
        co_return Error::io(QStringLiteral("Could not copy %1 to %2.").arg(setup.swapProgram, plan.swapProgram));
    }
    plan.quitWaitSeconds = setup.quitWaitSeconds;
    plan.startWaitSeconds = setup.startWaitSeconds;
    const QString script = work + QStringLiteral("/install.sh");
    const auto executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    if (auto written = writeFileAtomically(script, installerScript(plan).toUtf8(), executable); !written)
        co_return outOfRoom(work) ? UpdateError::diskFull(staging) : written.error();

    say(QStringLiteral("Installing to ") + *root + QStringLiteral(" and relaunching") + ellipsis());
    // Its own session, so it outlives this process and any terminal.
    QProcess installer;
    installer.setProgram(setup.bashProgram);
    installer.setArguments({script});
    installer.setStandardInputFile(QProcess::nullDevice());
    installer.setStandardOutputFile(QProcess::nullDevice());
    installer.setStandardErrorFile(QProcess::nullDevice());
    if (!installer.startDetached())
        co_return Error::generic(installer.errorString());
    removeWork.dismiss();
    replaceToldInstall(setup.resultFile);

    co_await QCoro::sleepFor(kFinalPause);
    co_return Result<void>::success();
}

} // namespace qelt::AppUpdateService
