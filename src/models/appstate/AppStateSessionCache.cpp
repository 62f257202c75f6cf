// The local session cache file and the tombstones of deleted sessions.
#include "models/appstate/AppState.h"

#include "foundation/BackgroundFileWriter.h"
#include "foundation/ErrorText.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/RegularFile.h"
#include "foundation/SaveFile.h"
#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "models/rules/GatewaySessions.h"
#include "models/rules/PayloadCleaning.h"
#include "models/rules/SessionCacheFile.h"
#include "models/rules/SessionMerge.h"
#include "models/rules/SessionRules.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace qelt {

namespace {

QString cacheNotReadYet(const QString &path)
{
    return QStringLiteral("Chat history is not being saved yet: its file could not be read just now. It is kept as "
                          "it is and read again at the next change. File: ")
           + path;
}

// Whether cleaning changed what the transcript shows: an image replaced, a
// repeated message dropped or the total corrected.
bool transcriptsDiffer(const QList<ChatSession> &sessions, const QList<ChatSession> &cleaned)
{
    if (sessions.size() != cleaned.size())
        return true;
    for (qsizetype s = 0; s < sessions.size(); ++s) {
        if (sessions.at(s).totalCostUsd != cleaned.at(s).totalCostUsd)
            return true;
        const auto &before = sessions.at(s).messages;
        const auto &after = cleaned.at(s).messages;
        if (before.size() != after.size())
            return true;
        for (qsizetype m = 0; m < before.size(); ++m) {
            // Cleaning shares every text it leaves alone.
            const QString &text = before.at(m).content;
            if (!text.isSharedWith(after.at(m).content) && text != after.at(m).content)
                return true;
        }
    }
    return false;
}

// Whether `bytes` are exactly the pieces one after another.
bool holdsExactly(const QByteArray &bytes, const QList<QByteArrayView> &pieces)
{
    if (bytes.isEmpty())
        return false;
    qsizetype offset = 0;
    for (const QByteArrayView piece : pieces) {
        if (offset + piece.size() > bytes.size())
            return false;
        // A piece that points into the bytes at its own place holds them.
        if (piece.data() != bytes.constData() + offset && QByteArrayView(bytes).sliced(offset, piece.size()) != piece)
            return false;
        offset += piece.size();
    }
    return offset == bytes.size();
}

// The cleared sessions as the cache file lists them, in one order for every save.
QList<QUuid> sortedIds(const QSet<QUuid> &ids)
{
    QList<QUuid> list(ids.cbegin(), ids.cend());
    std::sort(list.begin(), list.end(), [](const QUuid &a, const QUuid &b) { return a.toRfc4122() < b.toRfc4122(); });
    return list;
}

} // namespace

QString AppState::localSessionsURL() const
{
    (void)paths::ensurePrivateFolder(dataFolder()); // a failure shows when the file is written
    return dataFolder() + u'/' + sessioncache::kFileName;
}

void AppState::loadDeletedSessionIDs()
{
    QSet<QUuid> ids;
    for (const QString &text : defaults().stringArray(settingkeys::deletedSessionIDs.name()).value_or(QStringList())) {
        if (const auto id = json::parseUuid(text))
            ids.insert(*id);
    }
    deletedSessionIDs = ids;
    QSet<QUuid> cleared;
    for (const QString &text : defaults().stringArray(settingkeys::clearedSessionIDs.name()).value_or(QStringList())) {
        if (const auto id = json::parseUuid(text))
            cleared.insert(*id);
    }
    clearedSessionIDs = cleared;
}

void AppState::loadLocalSessions()
{
    finishSessionCacheWrites(); // the file as last saved, and its stamp
    const QString path = localSessionsURL();
    // A read put off earlier is done by this one, whatever it finds.
    if (std::exchange(m_cacheReadDeferred, false)) {
        m_cacheFileProtected = false;
        if (lastError() == cacheNotReadYet(path))
            lastError = std::nullopt;
    }
    if (!QFileInfo::exists(path))
        return;
    // The file as this state last wrote it holds nothing memory lacks
    // (the start-up sequence reads it again right after creation).
    if (m_lastWrittenStamp && fileStamp(path) == m_lastWrittenStamp)
        return;
    const auto bytes = readWholeFile(path, sessioncache::kReadAhead);
    if (!bytes && isPassingShortage(errno)) {
        // Nothing is known of the file: it is neither set aside nor
        // overwritten, and the next save reads it again first.
        m_cacheFileProtected = true;
        m_cacheReadDeferred = true;
        return;
    }
    const auto contents = bytes ? sessioncache::decode(bytes.value(), sessioncache::kReadAhead) : Result<sessioncache::Contents>(bytes.error());
    // Whatever cannot be read is kept aside before the next save replaces the file.
    if (!contents || contents.value().skippedEntries) {
        if (!setAsideUnreadableCache(path, contents ? QString() : contents.error().text))
            return;
    }
    if (!contents)
        return;
    QList<ChatSession> cached;
    for (const ChatSession &session : contents.value().sessions) {
        if (!deletedSessionIDs.contains(session.id)) {
            cached.append(session);
            m_restoredFromCache.insert(session.id);
        }
    }
    reconcileClearRecords(contents.value());
    if (cached.isEmpty())
        return;

    // The gateway's originals kept with the restored messages come back
    // before the first save, which writes them again as they were.
    QHash<QUuid, sessions::GatewayOriginals> originals;
    for (const ChatSession &session : cached) {
        if (const auto found = contents.value().originals.constFind(session.id); found != contents.value().originals.cend())
            originals.insert(session.id, *found);
    }
    for (auto it = originals.cbegin(); it != originals.cend(); ++it) {
        if (!m_gatewayOriginals.contains(it.key()))
            m_gatewayOriginals.insert(it.key(), it.value());
    }
    m_loadedCacheBytes = bytes.value();
    const QList<std::pair<QUuid, QUuid>> unwritten = keepUnwrittenPicturesWhole(cached);
    adoptSessions(cached, contents.value().selectedSessionID);
    m_loadedCacheBytes.clear();
    keepGatewayOriginals(sessions::refileDroppedOriginals(sessions(), cached, std::move(originals)));
    for (const auto &[sessionID, replyID] : unwritten)
        writePicturesOfFinishedReply(sessionID, replyID);
}

void AppState::reconcileClearRecords(const sessioncache::Contents &contents)
{
    // The emptied transcript goes to disk with its session named in the
    // file, after the record in the settings: a file holding the session's
    // messages without naming it is older than the clear (QELT ended, or the
    // write failed, before it was saved). Its messages are the old ones, not
    // what was said since the clear: the clear was not kept, and they must not
    // replace the gateway's copy as new.
    bool changed = false;
    for (const ChatSession &session : contents.sessions) {
        if (!clearedSessionIDs.contains(session.id) || contents.clearsPending.contains(session.id)
            || session.messages.isEmpty())
            continue;
        clearedSessionIDs.remove(session.id);
        changed = true;
    }
    // A record the settings could not keep is kept by the file.
    for (const ChatSession &session : contents.sessions) {
        if (contents.clearsPending.contains(session.id) && !clearedSessionIDs.contains(session.id)
            && !deletedSessionIDs.contains(session.id)) {
            clearedSessionIDs.insert(session.id);
            changed = true;
        }
    }
    if (changed)
        persistClearedSessionIDs();
}

void AppState::adoptSessions(const QList<ChatSession> &incoming, const std::optional<QUuid> &preferredSelection)
{
    QList<ChatSession> merged;
    QSet<QUuid> ids;
    for (const ChatSession &session : incoming)
        ids.insert(session.id);
    if (sessions().isEmpty() && ids.size() == incoming.size()) {
        // Nothing to reconcile with; copies left by an earlier restore are
        // repaired here, the save below cleans and totals each session once.
        merged = incoming;
        for (ChatSession &session : merged)
            session.messages = ChatSession::deduplicatedMessages(session.messages);
    } else {
        merged = sessions::mergeSessions(sessions(), incoming);
    }
    merged.removeIf([this](const ChatSession &s) { return deletedSessionIDs.contains(s.id); });
    std::stable_sort(merged.begin(), merged.end(),
                     [](const ChatSession &a, const ChatSession &b) { return a.updatedAt > b.updatedAt; });
    sessions = std::move(merged);
    if (preferredSelection && sessions::indexOf(sessions(), *preferredSelection) >= 0)
        selectedSessionID = preferredSelection;
    else
        reconcileSelection();
    saveLocalSessions();
}

bool AppState::setAsideUnreadableCache(const QString &path, const QString &reason)
{
    // Start-up reads the cache again after creation: the same unreadable
    // file needs only one copy.
    if (const auto bytes = readWholeFile(path)) {
        const QFileInfo original(path);
        const QDir folder = original.dir();
        const QStringList earlier =
            folder.entryList({original.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files);
        for (const QString &name : earlier) {
            if (QFileInfo(folder.filePath(name)).size() != bytes.value().size())
                continue;
            const auto kept = readWholeFile(folder.filePath(name));
            if (kept && kept.value() == bytes.value())
                return true;
        }
    }
    const QString stamp = now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".unreadable-") + stamp + u'-' + QString::number(n);
    // Copying a FIFO would wait for a writer: what is no regular file is moved aside instead.
    const bool regular = QFileInfo(path).isFile();
    if (regular ? QFile::copy(path, target) : QFile::rename(path, target)) {
        qWarning("QELT: the session cache was partly unreadable (%s); the original is kept as %s",
                 qPrintable(reason.isEmpty() ? QStringLiteral("damaged entries") : reason), qPrintable(target));
        announceStorageProblem(
            (reason.isEmpty() ? QStringLiteral("Some chats in your chat history file could not be read")
                              : QStringLiteral("Your chat history file could not be read"))
            + QStringLiteral(". The original is kept unchanged as ") + target
            + (reason.isEmpty() ? QStringLiteral("; QELT started with the chats it could read.")
                                : QStringLiteral("; QELT started without the chats in it.")));
        return true;
    }
    // Without a copy the file must not be replaced: it may hold the only history.
    m_cacheFileProtected = true;
    const QString warning =
        QStringLiteral("Your chat history file could not be read, and no backup of it could be made. "
                       "QELT will not overwrite it; new chats are not saved until this is fixed. File: ")
        + path;
    lastError = warning;
    sessionCacheAlertMessage = warning; // stays until the user answers it
    return false;
}

void AppState::handleSessionCacheOnLaunch()
{
    finishSessionCacheWrites(); // a rewrite of the loaded file decides the size
    refreshSessionCacheStatus();
    if (sessionCacheBytes() >= sessioncache::kWarnFrom) {
        compactSessionCache(true);
        refreshSessionCacheStatus();
    }
    if (sessionCacheHealth() == SessionCacheHealth::warn) {
        sessionCacheAlertMessage = QStringLiteral("Local session cache is ") + sessionCacheLabel()
                                   + QStringLiteral(". Large caches can slow typing and opening previous sessions. "
                                                    "Compact to remove bulky image data, or clear to start fresh.");
    }
}

void AppState::saveLocalSessions()
{
    // Cleaning is idempotent, so the second pass finds nothing more to change.
    QList<ChatSession> copy = shownAfterCleaning(cleanSessionsForSave());
    for (int pass = 0; pass < 2 && transcriptsDiffer(sessions(), copy); ++pass) {
        sessions = copy;
        for (const ChatSession &session : sessions())
            m_cleanedSessions[session.id].source = session; // memory now holds the cleaned copies
        copy = shownAfterCleaning(cleanSessionsForSave());
    }
    writeSessionCache();
}

void AppState::keepUnwrittenPictures(const ChatSession &session, ChatSession &cleaned) const
{
    for (qsizetype m = 0; m < session.messages.size() && m < cleaned.messages.size(); ++m) {
        if (m_repliesKeptWhole.value(session.messages.at(m).id) == session.id)
            cleaned.messages[m].content = session.messages.at(m).content;
    }
    cleaned.recomputeTotalCost();
}

void AppState::storeUnwrittenPicturesInline()
{
    // Quitting waits on no picture: a reply whose pictures are not in files
    // yet is stored as received, its pictures inline, and they are written
    // at the next start.
    m_storePicturesInline = true;
    for (auto it = m_repliesKeptWhole.cbegin(); it != m_repliesKeptWhole.cend(); ++it)
        m_cleanedSessions.remove(it.value());
}

QList<std::pair<QUuid, QUuid>> AppState::keepUnwrittenPicturesWhole(const QList<ChatSession> &loaded)
{
    // Stored whole by a quit before their pictures were in files: kept
    // whole in memory, not cleaned by the first save, until they are.
    QList<std::pair<QUuid, QUuid>> replies;
    for (const ChatSession &session : loaded) {
        for (const ChatMessage &message : session.messages) {
            if (message.role == ChatMessage::Role::assistant && payload::storageFormIsLossy(message.content)) {
                m_repliesKeptWhole.insert(message.id, session.id);
                replies.append({session.id, message.id});
            }
        }
    }
    return replies;
}

QList<ChatSession> AppState::shownAfterCleaning(QList<ChatSession> cleaned) const
{
    if (m_repliesKeptWhole.isEmpty())
        return cleaned;
    // The cleaned list follows memory session by session, message by message.
    for (auto it = m_repliesKeptWhole.cbegin(); it != m_repliesKeptWhole.cend(); ++it) {
        const auto found = findMessage(it.value(), it.key());
        if (found && found->first < cleaned.size() && found->second < cleaned.at(found->first).messages.size()) {
            ChatSession &session = cleaned[found->first];
            session.messages[found->second].content = sessions().at(found->first).messages.at(found->second).content;
            session.recomputeTotalCost();
        }
    }
    return cleaned;
}

QList<ChatSession> AppState::cleanSessionsForSave()
{
    // Saving follows every transcript change; only the sessions that changed
    // since the last save are cleaned and encoded again.
    QHash<QUuid, CleanedSession> kept;
    kept.reserve(sessions().size());
    QList<ChatSession> copy;
    copy.reserve(sessions().size());
    // Right after a load, a session encoded exactly as the file holds it
    // points into the loaded bytes instead of taking its own copy. Where it
    // should start in the file is known while the sessions keep the file's order.
    qsizetype fileOffset = -1;
    if (!m_loadedCacheBytes.isEmpty()) {
        QByteArray head;
        sessioncache::encodePieces(selectedSessionID(), {}, head, sortedIds(clearedSessionIDs));
        fileOffset = m_loadedCacheBytes.startsWith(head) ? head.size() : -1;
    }
    QByteArray scratch;
    for (const ChatSession &session : sessions()) {
        if (fileOffset >= 0 && !copy.isEmpty())
            fileOffset += 1; // the comma between sessions
        auto found = m_cleanedSessions.find(session.id);
        const sessions::GatewayOriginals originals = m_gatewayOriginals.value(session.id);
        if (found == m_cleanedSessions.end() || !(found->source == session) || !(found->originals == originals)) {
            ChatSession cleaned = sessioncache::cleanedForCache(session);
            if (m_storePicturesInline)
                keepUnwrittenPictures(session, cleaned);
            scratch.resize(0);
            // The ids are the same in the cleaned copy: the originals follow it.
            qsizetype originalsBytes = 0;
            sessioncache::appendSession(scratch, cleaned, &originals, &originalsBytes);
            CleanedSession entry{session, std::move(cleaned), originals, {}, qHash(scratch), {}, originalsBytes};
            if (fileOffset >= 0 && fileOffset <= m_loadedCacheBytes.size()
                && QByteArrayView(m_loadedCacheBytes).sliced(fileOffset).startsWith(scratch)) {
                entry.json = QByteArray::fromRawData(m_loadedCacheBytes.constData() + fileOffset, scratch.size());
                entry.loadedFile = m_loadedCacheBytes;
            } else {
                entry.json = QByteArray(scratch.constData(), scratch.size());
            }
            found = m_cleanedSessions.insert(session.id, std::move(entry));
        }
        if (fileOffset >= 0)
            fileOffset += found->json.size();
        copy.append(found->cleaned);
        kept.insert(session.id, *found);
    }
    m_cleanedSessions = std::move(kept);
    releaseLoadedFilesMostlyUnused();
    return copy;
}

void AppState::releaseLoadedFilesMostlyUnused()
{
    // A loaded file stays in memory only while its unchanged sessions make up
    // most of it: the bytes of deleted or edited sessions must not stay with it.
    QHash<const char *, qsizetype> used;
    for (const CleanedSession &entry : std::as_const(m_cleanedSessions)) {
        if (!entry.loadedFile.isNull())
            used[entry.loadedFile.constData()] += entry.json.size();
    }
    for (CleanedSession &entry : m_cleanedSessions) {
        if (!entry.loadedFile.isNull() && used.value(entry.loadedFile.constData()) * 2 < entry.loadedFile.size()) {
            entry.json = QByteArray(entry.json.constData(), entry.json.size());
            entry.loadedFile = QByteArray();
        }
    }
}

qsizetype AppState::loadedCacheBytesHeld() const
{
    QSet<const char *> files;
    qsizetype held = 0;
    for (const CleanedSession &entry : m_cleanedSessions) {
        if (!entry.loadedFile.isNull() && !files.contains(entry.loadedFile.constData())) {
            files.insert(entry.loadedFile.constData());
            held += entry.loadedFile.size();
        }
    }
    return held;
}

void AppState::writeSessionCache()
{
    const QString path = localSessionsURL();
    if (m_cacheReadDeferred) {
        // Read first: the file may hold chats memory lacks. A read that
        // works adopts them and saves.
        loadLocalSessions();
        if (m_cacheReadDeferred) {
            lastError = cacheNotReadYet(path);
            return;
        }
    }
    if (m_cacheFileProtected) {
        // Said again at every change that is not saved, so it is never lost from view.
        lastError = QStringLiteral("Chat history is not being saved: its unreadable file is kept as it is. Clear the "
                                   "session cache to start a new one. File: ")
                    + path;
        return;
    }
    // The writer's thread gets a snapshot: the sessions' encoded bytes are
    // shared, never copied, and nothing of the state itself.
    BackgroundFileWriter::Job job;
    job.held.reserve(sessions().size() + 1);
    QList<QByteArray> encoded;
    encoded.reserve(sessions().size());
    CacheFingerprint print;
    for (const ChatSession &session : sessions()) {
        const CleanedSession &cleaned = m_cleanedSessions[session.id];
        encoded.append(cleaned.json);
        if (!cleaned.loadedFile.isNull())
            job.held.append(cleaned.loadedFile); // what a piece pointing into a loaded file reads
        print.hash = print.hash * 1'000'003 ^ cleaned.jsonHash;
        print.originalsBytes += cleaned.originalsBytes;
    }
    // A large cache is written piece by piece, never joined into one buffer.
    QByteArray head;
    const QList<QByteArrayView> pieces =
        sessioncache::encodePieces(selectedSessionID(), encoded, head, sortedIds(clearedSessionIDs));
    print.hash ^= qHash(head);
    for (const QByteArrayView piece : pieces)
        print.size += piece.size();

    // Rewriting the very same bytes only costs time (a large cache takes a
    // noticeable moment to reach the disk). While saves are on their way, the
    // newest one handed over is what the file will hold.
    const bool writing = !m_cacheWritesInFlight.isEmpty();
    const bool unchanged = writing ? m_cacheWritesInFlight.last() == print
                                   : m_lastWrittenCache == print && m_lastWrittenStamp
                                         && fileStamp(path) == m_lastWrittenStamp;
    if (unchanged || (!writing && holdsExactly(m_loadedCacheBytes, pieces))) {
        m_cacheWriteHeld = false;
        if (writing)
            return;
        m_lastWrittenCache = print;
        m_lastWrittenStamp = fileStamp(path);
        refreshSessionCacheStatus();
        return;
    }
    // The new session of creation waits for start-up, or for the next save.
    m_cacheWriteHeld = m_holdingCacheWrite;
    if (m_cacheWriteHeld)
        return;
    if (!m_cacheWriter) {
        m_cacheWriter = std::make_unique<BackgroundFileWriter>(
            this, [this](const BackgroundFileWriter::Outcome &outcome) { sessionCacheWritten(outcome); },
            m_c.writeSessionCacheFile);
        m_cacheWriter->setDestructionBound(m_c.sessionCacheWriteAtQuit);
    }
    job.path = path;
    job.pieces = pieces;
    job.held.append(head);
    job.held.append(encoded);
    job.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    job.tag = ++m_cacheWritesHandedOver;
    m_cacheWritesInFlight.insert(job.tag, print);
    m_cacheWriter->submit(std::move(job));
}

void AppState::sessionCacheWritten(const BackgroundFileWriter::Outcome &outcome)
{
    const auto print = m_cacheWritesInFlight.value(outcome.tag);
    // Saves dropped for a newer one while this one was written end here too.
    m_cacheWritesInFlight.erase(m_cacheWritesInFlight.begin(), m_cacheWritesInFlight.upperBound(outcome.tag));
    ++m_cacheWrites;
    m_lastWrittenCache = outcome.result ? std::optional<CacheFingerprint>(print) : std::nullopt;
    m_lastWrittenStamp = outcome.result ? outcome.stamp : std::nullopt;
    // A write covers the clears handed over with it or before it.
    QStringList notKept;
    for (auto it = m_clearsAwaitingDisk.begin(); it != m_clearsAwaitingDisk.end();) {
        if (it.value() > outcome.tag) {
            ++it;
            continue;
        }
        if (outcome.result) {
            m_toldClearNotKept.remove(it.key());
            it = m_clearsAwaitingDisk.erase(it);
            continue;
        }
        if (!m_toldClearNotKept.contains(it.key())) {
            m_toldClearNotKept.insert(it.key());
            const qsizetype index = sessions::indexOf(sessions(), it.key());
            notKept.append(u'\u201c' + (index >= 0 ? sessions().at(index).title : ChatSession::defaultTitle())
                           + u'\u201d');
        }
        ++it;
    }
    if (!outcome.result) {
        // What it means for the person first; why, and the file, last.
        QString text;
        if (!notKept.isEmpty()) {
            text = QStringLiteral("The clear of ") + notKept.join(QStringLiteral(", "))
                   + QStringLiteral(" is not kept: after QELT restarts, the chat is back as it was before the clear. ");
        }
        text += QStringLiteral("Your chat history could not be saved; the previous copy on disk is kept. ")
                + text::withPathLast(outcome.result.error().text, localSessionsURL());
        lastError = text;
    }
    refreshSessionCacheStatus();
    for (const OneShot<bool> &waiter : std::exchange(m_cacheWriteWaiters, {}))
        waiter.set(true);
}

bool AppState::clearOnDisk(QUuid id) const
{
    return !m_cacheFileProtected && !m_clearsAwaitingDisk.contains(id);
}

QCoro::Task<bool> AppState::clearReachedDisk(QUuid id)
{
    const auto self = lifetime();
    // The writer's thread may take its time with a large file: the window
    // is not held for it, and the wait is bounded as a quit's is.
    QDeadlineTimer deadline(m_c.sessionCacheWriteAtQuit);
    for (;;) {
        if (m_cacheFileProtected)
            co_return false;
        const auto awaiting = m_clearsAwaitingDisk.constFind(id);
        if (awaiting == m_clearsAwaitingDisk.cend())
            co_return true;
        // Nothing on its way carries it (a failed or held write): the next
        // save does, and the next sync tries again.
        if (m_cacheWritesInFlight.isEmpty() || m_cacheWritesInFlight.lastKey() < *awaiting
            || deadline.hasExpired())
            co_return false;
        OneShot<bool> written;
        m_cacheWriteWaiters.append(written);
        QTimer::singleShot(std::chrono::milliseconds(deadline.remainingTime()), this,
                           [written] { written.set(false); });
        const bool applied = co_await written;
        if (!self)
            co_return false;
        if (!applied)
            co_return clearOnDisk(id);
    }
}

QCoro::Task<> AppState::clearDoneAtGateway(QUuid id)
{
    const auto self = lifetime();
    m_gatewayHolds.insert(id);
    m_gatewayCopyKnown.insert(id);
    // Until the emptied transcript is on disk the record stays: a start that
    // finds the old transcript in the file then knows the clear was not kept.
    if (!clearedSessionIDs.contains(id))
        co_return;
    const quint64 clearMark = m_clearMarks.value(id);
    const bool onDisk = co_await clearReachedDisk(id);
    // A newer clear meanwhile is not done by this one's upload.
    if (!self || !onDisk || !clearedSessionIDs.contains(id) || m_clearMarks.value(id) != clearMark)
        co_return;
    clearedSessionIDs.remove(id);
    persistClearedSessionIDs();
    saveLocalSessions(); // the file no longer names it
}

bool AppState::finishSessionCacheWrites()
{
    return !m_cacheWriter || m_cacheWriter->finish(m_c.sessionCacheWriteAtQuit);
}

QList<ChatSession> AppState::sanitizedSessionsForCache() const
{
    // Message ids are kept: a streaming reply or a status note finds its
    // message by id, and must still find it after the transcript was cleaned.
    QList<ChatSession> copy;
    copy.reserve(sessions().size());
    for (const ChatSession &session : sessions())
        copy.append(sessioncache::cleanedForCache(session));
    return copy;
}

QString AppState::sanitizeBulkyPayloads(const QString &text, int truncateAt, const QString &truncationMarker)
{
    return payload::sanitizeBulkyPayloads(text, truncateAt, truncationMarker);
}

int AppState::placeholderCount(const ChatSession &session)
{
    return sessions::placeholderCount(session);
}

QString AppState::formatSessionCacheSize(qint64 bytes)
{
    return sessioncache::sizeLabel(bytes);
}

void AppState::refreshSessionCacheStatus()
{
    const QString path = localSessionsURL();
    const QFileInfo file(path);
    qint64 size = file.exists() ? std::max<qint64>(0, file.size()) : 0;
    // The figure is the person's history: the gateway's originals kept for
    // uploads beside it neither slow typing nor go with a compaction.
    if (m_lastWrittenCache && m_lastWrittenStamp && fileStamp(path) == m_lastWrittenStamp)
        size = std::max<qint64>(0, size - m_lastWrittenCache->originalsBytes);
    if (sessionCacheBytes() != size)
        sessionCacheBytes = size;
    const QString label = sessioncache::sizeLabel(size);
    if (sessionCacheLabel() != label)
        sessionCacheLabel = label;
    const auto health = sessioncache::healthFor(size);
    if (sessionCacheHealth() != health)
        sessionCacheHealth = health;
}

QCoro::Task<bool> AppState::sessionCacheWritesSettled()
{
    const auto self = lifetime();
    // As a clear waits for its write: the window is not held, and the wait
    // is bounded as a quit's is.
    QDeadlineTimer deadline(m_c.sessionCacheWriteAtQuit);
    while (!m_cacheWritesInFlight.isEmpty()) {
        if (deadline.hasExpired())
            co_return false;
        OneShot<bool> written;
        m_cacheWriteWaiters.append(written);
        QTimer::singleShot(std::chrono::milliseconds(deadline.remainingTime()), this,
                           [written] { written.set(false); });
        co_await written;
        if (!self)
            co_return false;
    }
    co_return true;
}

QCoro::Task<> AppState::compactSessionCache(bool silent)
{
    sessions = cleanSessionsForSave();
    for (auto it = m_cleanedSessions.begin(); it != m_cleanedSessions.end(); ++it)
        it->source = it->cleaned;
    saveLocalSessions();
    if (silent) {
        finishSessionCacheWrites(); // the launch check reads the size at once
        co_return;
    }
    // The note names the size once the compact copy is on disk.
    const auto self = lifetime();
    co_await sessionCacheWritesSettled();
    if (!self)
        co_return;
    refreshSessionCacheStatus();
    const QString note =
        QStringLiteral("**Session cache compacted** — local history is now ") + sessionCacheLabel() + u'.';
    if (!selectedSessionID())
        createSession();
    appendLocalAssistantNote(note);
}

QCoro::Task<> AppState::clearSessionCache()
{
    // The user asked for it: even a file kept from being overwritten goes.
    // Memory is cleared at once and its save handed over behind any save
    // still on its way, so the newest copy the file gets is the cleared one.
    m_cacheFileProtected = false;
    m_cacheReadDeferred = false;
    sessions = {};
    selectedSessionID = std::nullopt;
    createSession();
    refreshSessionCacheStatus();
    if (!selectedSessionID())
        createSession();
    appendLocalAssistantNote(QStringLiteral("**Session cache cleared** — local chat history was removed. "
                                            "Gateway history may still be available after sync."));
    const auto self = lifetime();
    co_await sessionCacheWritesSettled();
    if (!self)
        co_return;
    // A file the cleared copy did not replace (the write failed) still
    // holds the history: it goes, and the cleared copy is saved again.
    const QString path = localSessionsURL();
    if (m_cacheWritesInFlight.isEmpty() && (!m_lastWrittenStamp || fileStamp(path) != m_lastWrittenStamp)) {
        QFile::remove(path);
        m_lastWrittenCache = std::nullopt;
        m_lastWrittenStamp = std::nullopt;
        saveLocalSessions();
    }
    refreshSessionCacheStatus();
}

} // namespace qelt
