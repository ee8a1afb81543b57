/*
 * Exercises ModelHubStore from the outside: which model and language are chosen, which
 * configurations it offers, which model files count as installed, and how downloads run, fail,
 * stop and end. Each test gets a temporary home and a loopback HTTP server, registers handlers for
 * the case at hand, starts the server and then builds a store on the Models folder. Downloads
 * report back through the event loop of the test's thread, so the tests wait by spinning that loop
 * before they look at errors, progress and files. Several tests build a second store on the same
 * folder to see what outlives the first one.
 */
#include "services/ModelHubStore.h"

#include "core/Settings.h"
#include "core/FileWriter.h"
#include "support/FileFixtures.h"
#include "support/ScratchMount.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QFile>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTest>

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <memory>
#include <thread>

#include <sys/resource.h>

namespace {

// A small stand-in for a whisper.cpp model: the file magic, then filler.
std::string modelBody(size_t size, char fill)
{
    std::string body(size, fill);
    // Overwrites the first four filler bytes, so the body keeps exactly `size` bytes as long as
    // size is at least 4.
    body.replace(0, 4, "lmgg");
    return body;
}

// Gives an empty array when the file cannot be opened, so a missing file and an empty one compare
// alike; tests that need absence ask QFile::exists instead.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces what the file held before. The folder must already exist, since QFile does not create
// it.
bool writeBytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A file of `size` bytes (sparse) at `path`.
bool writeSized(const QString &path, qint64 size)
{
    QFile f(path);
    // Growing the file with resize() writes no filler, so a model of the catalogue's full size can
    // be faked without sending its bytes to the disk.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write("lmgg", 4) == 4 && f.resize(size);
}

// Lets a server handler hold its response open until the test releases it.
struct Gate {
    // Atomic because the test's thread sets it while a server thread polls it.
    std::atomic<bool> open{false};
    void wait(httplib::DataSink &sink) const
    {
        // Also ends when the client has gone, so the handler of a cancelled download does not wait
        // for a gate that stays shut.
        while (!open.load() && sink.is_writable())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

// Copies a real catalogue entry and swaps only the address and the size. The id and the target
// file stay those of whisper-small-q5, so test downloads land in ggml-small-q5_1.bin. With the
// default size of 0, the entry offers no catalogue size to match a file against.
ModelCatalogEntry testEntry(const QString &url, qint64 sizeBytes = 0)
{
    ModelCatalogEntry e = *ModelHubStore::catalogEntry(QStringLiteral("whisper-small-q5"));
    e.downloadURL = url;
    e.sizeBytes = sizeBytes;
    return e;
}

} // namespace

// Qt Test runs the private slots as tests, apart from init, cleanup and the _data slots, which
// prepare them.
class TestModelHub : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void activeEntryFallsBack_data();
    void activeEntryFallsBack();
    void externalConfigDefaults();
    void undecodableConfigsStartEmpty();
    void installedOnlyForLocalModels();
    void installedOnlyAtItsSize();
    void staleHiddenPartFilesGoAtStartUp();
    void removeMovesToTrash();
    void downloadOutcomes_data();
    void downloadOutcomes();
    void downloadWithoutLengthCapsProgress();
    void downloadIgnoresEntriesWithoutAddress();
    void cancelAndImmediateRestart();
    void stalledDownloadFails();
    void downloadWritesLeaveTheMainThread();
    void modelInPlaceBeforeItsSizeCallbackCountsAsInstalled();
    void failedWriteNamesTheCauseInKorean_data();
    void failedWriteNamesTheCauseInKorean();
    void progressFollowsContentLength();
    void downloadLongerThanTheRoomFailsAtOnce();

private:
    // Valid only between init() and cleanup(), while m_home is set.
    QString modelsDir() const { return m_home->appSupportDir() + QStringLiteral("/Models"); }
    // Names of the dot files in the models folder. Part files of downloads show up here, so an
    // empty list after a download means that nothing was left behind.
    QStringList hiddenFiles() const
    {
        return QDir(modelsDir()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
    }
    // Keeps the event loop running while it waits, which lets the store's callbacks arrive. True
    // only says that the download has ended, not that it succeeded, so callers check
    // downloadErrors() next.
    bool waitUntilIdle(ModelHubStore &store, const QString &id)
    {
        return QTest::qWaitFor([&] { return !store.isDownloading(id); }, kLoadedWaitMs);
    }

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<LoopbackServer> m_server;
};

// Runs before each test and before each row of a data-driven test, so rows do not share files. The
// server is created but not started: a test adds its handlers first and then calls start().
void TestModelHub::init()
{
    m_home = std::make_unique<TempHome>();
    m_server = std::make_unique<LoopbackServer>();
}

// Runs after a failed or skipped test too. The server goes before the home.
void TestModelHub::cleanup()
{
    m_server.reset();
    m_home.reset();
}

void TestModelHub::activeEntryFallsBack_data()
{
    QTest::addColumn<QString>("stored"); // empty: nothing stored
    QTest::addColumn<QString>("active");
    QTest::newRow("nothing stored") << QString() << "whisper-large-v3-turbo-q5";
    QTest::newRow("a catalogue id") << "whisper-small-q5" << "whisper-small-q5";
    QTest::newRow("an unknown id") << "gone-model" << "whisper-large-v3-turbo-q5";
}

// selectedModelID() hands back the stored id unchanged, while activeEntry() resolves it against
// the catalogue. For "gone-model" the first stays "gone-model" and the second gives
// whisper-large-v3-turbo-q5.
void TestModelHub::activeEntryFallsBack()
{
    QFETCH(QString, stored);
    QFETCH(QString, active);
    if (!stored.isEmpty())
        Settings::setValue(QStringLiteral("talvik.mac.selectedModelID"), stored);
    ModelHubStore store(modelsDir());
    QCOMPARE(store.activeEntry().id, active);
    QCOMPARE(store.selectedModelID(), stored.isEmpty() ? QStringLiteral("whisper-large-v3-turbo-q5") : stored);
    QCOMPARE(store.selectedLanguage(), QStringLiteral("ko"));

    // A choice survives the next start.
    QSignalSpy spy(&store, &ModelHubStore::selectedLanguageChanged);
    store.setSelectedLanguage(QStringLiteral("ja"));
    // Setting the same value again must not emit the signal, hence one emission for two calls.
    store.setSelectedLanguage(QStringLiteral("ja"));
    QCOMPARE(spy.size(), 1);
    store.setSelectedModelID(QStringLiteral("byok-groq"));
    // The first store is still alive here, so its setters must have saved the choice at once and
    // not on destruction.
    ModelHubStore again(modelsDir());
    QCOMPARE(again.selectedLanguage(), QStringLiteral("ja"));
    QCOMPARE(again.activeEntry().id, QStringLiteral("byok-groq"));
}

// An external entry that nobody has configured still yields a complete configuration, built from
// defaults.
void TestModelHub::externalConfigDefaults()
{
    ModelHubStore store(modelsDir());
    const auto custom = store.config(*ModelHubStore::catalogEntry(QStringLiteral("byok-custom")));
    // config() may return nothing, so this check has to come before the dereference.
    QVERIFY(custom);
    // The extra parentheses keep the macro from splitting the braced initializer at its commas.
    QCOMPARE(*custom, (ExternalAPIConfig{QStringLiteral("ollama"), QStringLiteral("http://127.0.0.1:8000/v1"),
                                         QStringLiteral("whisper-1"), false}));
    const auto onDevice = store.config(*ModelHubStore::catalogEntry(QStringLiteral("talvik-voice-ondevice")));
    QCOMPARE(*onDevice, (ExternalAPIConfig{QStringLiteral("talvik-voice-ondevice"), QString(), QStringLiteral("whisper-1"), false}));
    QVERIFY(store.externalConfigs().isEmpty()); // defaults are not stored
}

void TestModelHub::undecodableConfigsStartEmpty()
{
    // providerID is a number where a string is expected, so the value is valid JSON that does not
    // decode into a configuration.
    Settings::setValue(QStringLiteral("talvik.mac.externalConfigs"), QByteArray("{\"groq\": {\"providerID\": 3}}"));
    ModelHubStore store(modelsDir());
    QVERIFY(store.externalConfigs().isEmpty());
    // The rejected value must not block the defaults: groq still gets its usual address.
    QCOMPARE(store.config(*ModelHubStore::catalogEntry(QStringLiteral("byok-groq")))->baseURL,
             QStringLiteral("https://api.groq.com/openai/v1"));
}

// Only entries backed by a local model file can be installed. Files named after an external or
// on-device id must not make those entries count.
void TestModelHub::installedOnlyForLocalModels()
{
    ModelHubStore store(modelsDir());
    const auto small = *ModelHubStore::catalogEntry(QStringLiteral("whisper-small-q5"));
    QVERIFY(!store.isInstalled(small));
    // The file needs exactly the catalogue's size; its content past the magic does not matter for
    // this check.
    QVERIFY(writeSized(modelsDir() + QStringLiteral("/ggml-small-q5_1.bin"), small.sizeBytes));
    QVERIFY(writeBytes(modelsDir() + QStringLiteral("/talvik-voice-ondevice"), "x"));
    QVERIFY(writeBytes(modelsDir() + QStringLiteral("/byok-openai"), "x"));
    // Walks the whole catalogue, so a new entry that wrongly counts as installed fails here as
    // well.
    for (const auto &e : ModelHubStore::catalog())
        QCOMPARE(store.isInstalled(e), e.id == QLatin1String("whisper-small-q5"));
}

// A model file counts only at the catalogue's size or at the size its
// download ended with (kept across starts); a file cut short does not.
void TestModelHub::installedOnlyAtItsSize()
{
    const std::string body = modelBody(700 * 1024, 'i');
    m_server->server().Get("/model", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_content(body, "application/octet-stream");
    });
    QVERIFY(m_server->start());
    const QString model = modelsDir() + QStringLiteral("/ggml-small-q5_1.bin");
    // This entry only supplies the size of 1000 and is not downloaded, so its address is not
    // contacted.
    const auto catalogued = testEntry(QStringLiteral("http://127.0.0.1:9/none"), 1000);
    {
        // The inner scope destroys this store before the next one is built, so what `again` knows
        // must come from what was saved.
        ModelHubStore store(modelsDir());
        // One byte short of the catalogue's 1000 is refused; the full 1000 is accepted.
        QVERIFY(writeSized(model, 999));
        QVERIFY(!store.isInstalled(catalogued));
        QVERIFY(writeSized(model, 1000));
        QVERIFY(store.isInstalled(catalogued));

        // The server's size, from Content-Length.
        const auto served = testEntry(m_server->baseUrl() + QStringLiteral("/model"), 1000);
        // The file ends up at 716800 bytes while the entry still says 1000, so it can count as
        // installed only through the size recorded by the download.
        store.download(served);
        QVERIFY(waitUntilIdle(store, served.id));
        QVERIFY2(store.downloadErrors().isEmpty(), qPrintable(store.downloadErrors().value(served.id)));
        QCOMPARE(QFileInfo(model).size(), qint64(body.size()));
        QVERIFY(store.isInstalled(served));
    }
    ModelHubStore again(modelsDir());
    // No size is given here, which leaves the recorded 716800 bytes as the only possible match.
    const auto entry = testEntry(m_server->baseUrl() + QStringLiteral("/model"));
    QVERIFY(again.isInstalled(entry));
    // Half the file, 358400 bytes, matches neither the recorded size nor the catalogue's.
    QVERIFY(QFile::resize(model, qint64(body.size()) / 2));
    QVERIFY(!again.isInstalled(entry));
    QVERIFY(!again.isInstalled(*ModelHubStore::catalogEntry(QStringLiteral("whisper-small-q5"))));

    // Gone to the Trash: a file that appears later at the old size is not it.
    QVERIFY(writeSized(model, qint64(body.size())));
    QVERIFY(again.isInstalled(entry));
    // Removal must forget the recorded size along with the file. Otherwise the next file of 716800
    // bytes would pass for the removed model.
    again.removeLocalModel(entry);
    QVERIFY(writeSized(model, qint64(body.size())));
    QVERIFY(!again.isInstalled(entry));
}

void TestModelHub::staleHiddenPartFilesGoAtStartUp()
{
    QVERIFY(QDir().mkpath(modelsDir()));
    // The form of a part file: a dot, the model's file name, a unique id and ".part".
    const QString stale = modelsDir() + QStringLiteral("/.ggml-small-q5_1.bin.5F0C9E57-0000-4000-8000-000000000000.part");
    const QString model = modelsDir() + QStringLiteral("/ggml-small-q5_1.bin");
    // Hidden but no part file, so the clean-up has to leave it alone.
    const QString other = modelsDir() + QStringLiteral("/.keep");
    QVERIFY(writeBytes(stale, "lmgg partial"));
    QVERIFY(writeBytes(model, "lmgg whole"));
    QVERIFY(writeBytes(other, "x"));
    // The constructor does the clean-up itself: the checks follow without a turn of the event
    // loop.
    ModelHubStore store(modelsDir());
    QVERIFY(!QFile::exists(stale));
    QCOMPARE(readAll(model), QByteArray("lmgg whole"));
    QVERIFY(QFile::exists(other));
}

void TestModelHub::removeMovesToTrash()
{
    ModelHubStore store(modelsDir());
    const auto small = *ModelHubStore::catalogEntry(QStringLiteral("whisper-small-q5"));
    const QString model = modelsDir() + QStringLiteral("/ggml-small-q5_1.bin");
    // These few bytes do not have the catalogue's size, so the entry does not count as installed.
    // Removal must still work, because it goes by the file being there.
    QVERIFY(writeBytes(model, "lmgg model"));
    QSignalSpy spy(&store, &ModelHubStore::modelFilesChanged);
    store.removeLocalModel(small);
    QVERIFY(!QFile::exists(model));
    QVERIFY(!store.isInstalled(small));
    QCOMPARE(spy.size(), 1);
    // The home's Trash is checked only when the models folder and the home are on the same volume,
    // since a file trashed on another volume need not end up there.
    if (QStorageInfo(modelsDir()) == QStorageInfo(QDir::homePath()))
        QCOMPARE(readAll(m_home->dataDir() + QStringLiteral("/Trash/files/ggml-small-q5_1.bin")), QByteArray("lmgg model"));
    store.removeLocalModel(small); // nothing left: no effect
    QCOMPARE(spy.size(), 1);
}

// Each row names a server path, except "refused", which the test turns into an address where no
// server is expected to listen.
void TestModelHub::downloadOutcomes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error"); // exact text, or a prefix ending in ": "; empty on success
    QTest::newRow("model with Content-Length") << "/model" << QString();
    QTest::newRow("redirect to another origin") << "/redirect" << QString();
    QTest::newRow("404") << "/missing" << QStringLiteral("다운로드 응답 오류");
    // Status and length are both in order here, so the store has to tell from the response itself
    // that it is no model.
    QTest::newRow("HTML page with 200") << "/portal" << QStringLiteral("다운로드 실패: ");
    QTest::newRow("body shorter than Content-Length") << "/truncated" << QStringLiteral("다운로드 실패: ");
    QTest::newRow("connection refused") << "refused" << QStringLiteral("다운로드 실패: 서버가 연결을 거부했습니다.");
}

// Every row starts with an older model in place. A success must replace it and a failure must
// leave it untouched; either way no part file and no progress entry remain.
void TestModelHub::downloadOutcomes()
{
    QFETCH(QString, path);
    QFETCH(QString, error);

    const std::string body = modelBody(700 * 1024, 'm');
    // A second server stands for the content host a model host redirects to.
    LoopbackServer cdn;
    // The other port makes this another origin, so the redirect row shows that the store follows a
    // redirect across origins.
    cdn.server().Get("/blob", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_content(body, "application/octet-stream");
    });
    QVERIFY(cdn.start());
    auto &s = m_server->server();
    s.Get("/model", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_content(body, "application/octet-stream");
    });
    const std::string cdnUrl = (cdn.baseUrl() + QStringLiteral("/blob")).toStdString();
    s.Get("/redirect", [cdnUrl](const httplib::Request &, httplib::Response &res) { res.set_redirect(cdnUrl, 302); });
    s.Get("/missing", [](const httplib::Request &, httplib::Response &res) {
        res.status = 404;
        res.set_content("<html>not found</html>", "text/html");
    });
    // The spaces make the page larger than 400000 bytes, so it cannot be turned down merely for
    // being tiny.
    s.Get("/portal", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(std::string("<!DOCTYPE html><html><body>Sign in to the network</body></html>") + std::string(400000, ' '),
                        "text/html");
    });
    s.Get("/truncated", [&body](const httplib::Request &, httplib::Response &res) {
        // Announces 716800 bytes but stops at 358400. The min() keeps a write from passing that
        // point, and the next call returns false, which ends the connection early.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&body](size_t offset, size_t length, httplib::DataSink &sink) {
                                     const size_t stop = body.size() / 2;
                                     if (offset >= stop)
                                         return false; // drop the connection halfway
                                     sink.write(body.data() + offset, std::min(length, stop - offset));
                                     return true;
                                 });
    });
    QVERIFY(m_server->start());

    QVERIFY(QDir().mkpath(modelsDir()));
    const QString dest = modelsDir() + QStringLiteral("/ggml-small-q5_1.bin");
    const QByteArray old = "lmgg the model installed before";
    QVERIFY(writeBytes(dest, old));

    ModelHubStore store(modelsDir());
    const QString url = path == QLatin1String("refused") ? QStringLiteral("http://127.0.0.1:9/model") : m_server->baseUrl() + path;
    const auto entry = testEntry(url);
    store.download(entry);
    // download() sets its state before it returns: the entry is running and its progress is 0.01
    // although the event loop has not turned yet.
    QVERIFY(store.isDownloading(entry.id));
    QCOMPARE(store.downloadProgress().value(entry.id), 0.01);
    QVERIFY(waitUntilIdle(store, entry.id));

    QVERIFY(!store.downloadProgress().contains(entry.id));
    QCOMPARE(hiddenFiles(), QStringList());
    const QString got = store.downloadErrors().value(entry.id);
    if (error.isEmpty()) {
        QVERIFY2(got.isEmpty(), qPrintable(got));
        QCOMPARE(readAll(dest), QByteArray::fromStdString(body));
        QVERIFY(store.isInstalled(entry));
    } else {
        // A prefix row also requires text after the prefix, so an error without a cause fails the
        // test.
        if (error.endsWith(QLatin1String(": ")))
            QVERIFY2(got.startsWith(error) && got.size() > error.size(), qPrintable(got));
        else
            QCOMPARE(got, error);
        QCOMPARE(readAll(dest), old); // the installed model is left as it was
        // A new download of the entry clears the old error.
        store.download(testEntry(m_server->baseUrl() + QStringLiteral("/model")));
        // Checked before the wait: the old error goes when the new download starts, not when it
        // succeeds.
        QVERIFY(!store.downloadErrors().contains(entry.id));
        QVERIFY(waitUntilIdle(store, entry.id));
        QCOMPARE(readAll(dest), QByteArray::fromStdString(body));
    }
}

void TestModelHub::downloadWithoutLengthCapsProgress()
{
    // Chunked, so no Content-Length: the entry's size is the total, and more
    // bytes than it promised never push the progress past 0.99.
    const std::string body = modelBody(1200 * 1024, 'c');
    m_server->server().Get("/chunked", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider("application/octet-stream", [&body](size_t offset, httplib::DataSink &sink) {
            // An offset at the end of the body means that everything was sent; done() then closes
            // the chunked response properly, so the client sees a complete body.
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            sink.write(body.data() + offset, std::min<size_t>(64 * 1024, body.size() - offset));
            return true;
        });
    });
    QVERIFY(m_server->start());
    ModelHubStore store(modelsDir());
    const auto entry = testEntry(m_server->baseUrl() + QStringLiteral("/chunked"), 512 * 1024);
    QList<double> seen;
    // The signal also fires when the entry is taken out at the end. Without the contains() check
    // that would append a 0 and break the checks on `seen`.
    connect(&store, &ModelHubStore::downloadProgressChanged, this, [&] {
        if (store.downloadProgress().contains(entry.id))
            seen.append(store.downloadProgress().value(entry.id));
    });
    store.download(entry);
    QVERIFY(waitUntilIdle(store, entry.id));
    QVERIFY2(store.downloadErrors().isEmpty(), qPrintable(store.downloadErrors().value(entry.id)));
    QCOMPARE(readAll(modelsDir() + QStringLiteral("/ggml-small-q5_1.bin")), QByteArray::fromStdString(body));
    QVERIFY(seen.contains(0.5)); // 256 KiB of the promised 512 KiB
    // The second 256 KiB block already reaches 512 of 512 KiB, which would be 1.0. It is held at
    // 0.99, and so are the blocks up to 1200 KiB.
    QCOMPARE(seen.last(), 0.99);
    for (double p : seen)
        QVERIFY(p > 0 && p <= 0.99);
}

// An entry that is no open source local model, or whose address is not acceptable, must be dropped
// without a signal. No wait is needed, because an accepted download would show its progress as
// soon as download() returns.
void TestModelHub::downloadIgnoresEntriesWithoutAddress()
{
    ModelHubStore store(modelsDir());
    QSignalSpy spy(&store, &ModelHubStore::downloadProgressChanged);
    for (const auto &e : ModelHubStore::catalog()) {
        if (e.kind != ModelBackendKind::openSourceLocal)
            store.download(e);
    }
    store.download(testEntry(QStringLiteral("http://example.com/model.bin"))); // plain HTTP off the loopback host
    QVERIFY(store.downloadProgress().isEmpty());
    QCOMPARE(spy.size(), 0);
}

// Cancels a download in mid-transfer and starts the same entry again without a turn of the event
// loop in between. The late end of the first task must not disturb the state, the error or the
// part file of the second.
void TestModelHub::cancelAndImmediateRestart()
{
    const std::string body = modelBody(800 * 1024, 's');
    // One gate for each request, so the second download can be let through while the first is
    // still held.
    Gate first, second;
    std::atomic<int> requests{0};
    m_server->server().Get("/slow", [&](const httplib::Request &, httplib::Response &res) {
        // The first request increments the counter to 1 and gets `first`; later ones get `second`.
        Gate *gate = ++requests == 1 ? &first : &second;
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&body, gate](size_t offset, size_t length, httplib::DataSink &sink) {
                                     // 300 KiB at once, the rest when the test opens the gate.
                                     if (offset >= 300 * 1024)
                                         gate->wait(sink);
                                     // Pieces of 64 KiB bring the offset to 320 KiB before the
                                     // gate stops it. That is more than one 256 KiB block, so
                                     // progress reaches 256/800 = 0.32 while the rest is held.
                                     const size_t n = std::min<size_t>({length, 64 * 1024, body.size() - offset});
                                     return sink.write(body.data() + offset, n);
                                 });
    });
    // Opens both gates on every way out, including a failed check, so no handler is left waiting
    // when the server is stopped. It is declared after the gates and therefore runs before they
    // are destroyed.
    auto release = qScopeGuard([&] {
        first.open = true;
        second.open = true;
    });
    QVERIFY(m_server->start());

    ModelHubStore store(modelsDir());
    const auto entry = testEntry(m_server->baseUrl() + QStringLiteral("/slow"));
    store.download(entry);
    store.download(entry); // already running: no second request
    // Progress above the starting 0.01 means that bytes have been taken in, so the cancel below
    // hits a transfer in progress.
    QTRY_VERIFY_WITH_TIMEOUT(store.downloadProgress().value(entry.id) > 0.01, kLoadedWaitMs);
    QCOMPARE(hiddenFiles().size(), 1);

    store.cancelDownload(entry);
    // Cancelling takes effect at once for callers, although the task itself may still have a part
    // file to clean up.
    QVERIFY(!store.isDownloading(entry.id));
    QVERIFY(!store.downloadProgress().contains(entry.id));

    store.download(entry);
    QVERIFY(store.isDownloading(entry.id));
    // The second download is under way and the cancelled one has cleaned up
    // its own part file: only the new part file is left.
    QTRY_VERIFY_WITH_TIMEOUT(store.downloadProgress().value(entry.id) > 0.01, kLoadedWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(hiddenFiles().size(), 1, kLoadedWaitMs);
    // The cancelled task ended without touching the running download's state.
    QVERIFY(store.isDownloading(entry.id));
    QVERIFY(store.downloadProgress().value(entry.id) > 0.01);
    QVERIFY(store.downloadErrors().isEmpty());

    // Only the second gate opens; `first` stays shut until the guard runs, so the cancelled
    // request cannot finish normally.
    second.open = true;
    QVERIFY(waitUntilIdle(store, entry.id));
    QVERIFY2(store.downloadErrors().isEmpty(), qPrintable(store.downloadErrors().value(entry.id)));
    QCOMPARE(readAll(modelsDir() + QStringLiteral("/ggml-small-q5_1.bin")), QByteArray::fromStdString(body));
    QCOMPARE(hiddenFiles(), QStringList());
    // Two requests for three download() calls: the repeated call on a running entry sent none.
    QCOMPARE(requests.load(), 2);
}

// A peer that stops sending halfway and keeps the connection open: after a
// minute without a byte the download ends in the download error text and
// leaves no part file.
void TestModelHub::stalledDownloadFails()
{
    const std::string body = modelBody(800 * 1024, 't');
    Gate gate;
    m_server->server().Get("/stall", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&body, &gate](size_t offset, size_t length, httplib::DataSink &sink) {
                                     // The half is 400 KiB, and 64 KiB pieces pass it at 448 KiB.
                                     // One whole block has then arrived, giving 256/800 = 0.32,
                                     // just above the 0.3 awaited below.
                                     if (offset >= body.size() / 2)
                                         gate.wait(sink);
                                     const size_t n = std::min<size_t>({length, 64 * 1024, body.size() - offset});
                                     return sink.write(body.data() + offset, n);
                                 });
    });
    auto release = qScopeGuard([&] { gate.open = true; });
    QVERIFY(m_server->start());

    // Lets the test move time forward by hand, so the minute of silence does not have to be sat
    // out.
    ManualClock clock;
    ModelHubStore store(modelsDir());
    const auto entry = testEntry(m_server->baseUrl() + QStringLiteral("/stall"));
    store.download(entry);
    QTRY_VERIFY_WITH_TIMEOUT(store.downloadProgress().value(entry.id) > 0.3, kLoadedWaitMs);
    QCOMPARE(hiddenFiles().size(), 1);
    clock.advance(30000);
    QVERIFY(store.isDownloading(entry.id)); // half a minute of silence is no failure yet
    // 30 and 35 seconds add up to 65, past the limit of one minute.
    clock.advance(35000);
    QTRY_VERIFY_WITH_TIMEOUT(!store.isDownloading(entry.id), kLoadedWaitMs);
    QVERIFY(store.downloadErrors().value(entry.id).startsWith(QString::fromUtf8(ModelHubStore::kFailurePrefix)));
    QCOMPARE(hiddenFiles(), QStringList());
    QVERIFY(!QFile::exists(modelsDir() + QStringLiteral("/ggml-small-q5_1.bin")));
}

// The blocks of a download are written by the file writer's thread: the
// main thread, which takes the bytes from the network, writes none of them.
void TestModelHub::downloadWritesLeaveTheMainThread()
{
    // The odd 12345 bytes leave a last block that is not full, so the content check also covers
    // the tail of the file.
    const std::string body = modelBody(6 * 1024 * 1024 + 12345, 'w');
    m_server->server().Get("/model", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_content(body, "application/octet-stream");
    });
    QVERIFY(m_server->start());
    ModelHubStore store(modelsDir());
    const auto entry = testEntry(m_server->baseUrl() + QStringLiteral("/model"));
    // The counter belongs to the calling thread, so it is read here on the main thread right
    // before the download and again after it. A negative value means that the system offers no
    // such count.
    const qint64 before = threadBytesWritten();
    if (before < 0)
        QSKIP("this system does not count the bytes a thread writes");
    store.download(entry);
    QVERIFY(waitUntilIdle(store, entry.id));
    const qint64 mainThread = threadBytesWritten() - before;
    QVERIFY2(store.downloadErrors().isEmpty(), qPrintable(store.downloadErrors().value(entry.id)));
    QCOMPARE(readAll(modelsDir() + QStringLiteral("/ggml-small-q5_1.bin")), QByteArray::fromStdString(body));
    // Not zero, since the main thread may write a little of its own. A tenth is about 630 KB of
    // the 6.3 MB body, far less than writing the blocks here would cost.
    QVERIFY2(mainThread < qint64(body.size()) / 10, qPrintable(QString::number(mainThread)));
    QVERIFY(store.isInstalled(entry));
    QCOMPARE(fileMode(modelsDir() + QStringLiteral("/ggml-small-q5_1.bin")), 0600);
}

// Covers a process that ends after the model was renamed into place but before the main thread was
// told. The next start must still accept the file, so its size has to be recorded without the help
// of that callback.
void TestModelHub::modelInPlaceBeforeItsSizeCallbackCountsAsInstalled()
{
    // The catalogue's size is rounded: only the recorded size matches the file.
    const std::string body = modelBody(700 * 1024 + 3, 'q');
    std::atomic<bool> sent{false};
    m_server->server().Get("/model", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(body, "application/octet-stream");
        // Set while the body has only been handed to the library, which sends it after the handler
        // returns. The wait of 500 ms below leaves time for the transfer.
        sent = true;
    });
    QVERIFY(m_server->start());
    const auto entry = testEntry(m_server->baseUrl() + QStringLiteral("/model"), 700 * 1024);
    const QString model = modelsDir() + QStringLiteral("/ggml-small-q5_1.bin");
    {
        ModelHubStore store(modelsDir());
        // The writer holds everything back until the whole response is in
        // and the download's end has been handled on this thread.
        std::atomic<bool> release{false};
        // The writer works through its queue in order, so the download's blocks and the final
        // rename stay behind this task until `release` is set. The task refers to a local
        // variable, so it must have finished before the scope ends.
        FileWriter::shared().append([&release] {
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        store.download(entry);
        QTRY_VERIFY_WITH_TIMEOUT(sent.load(), kLoadedWaitMs);
        QTest::qWait(500);
        QVERIFY(!QFile::exists(model));
        // The writer renames the model into place; the process ends before
        // this thread hears of it.
        release = true;
        // Blocks this thread without running its event loop. The rename gets done, but the message
        // about it is not handled before the store is destroyed.
        FileWriter::shared().flush();
        QCOMPARE(QFileInfo(model).size(), qint64(body.size()));
    }
    ModelHubStore next(modelsDir());
    QVERIFY(next.isInstalled(entry));
    // The real catalogue entry has another address and size but the same id, so the recorded size
    // serves it too.
    QVERIFY(next.isInstalled(*ModelHubStore::catalogEntry(QStringLiteral("whisper-small-q5"))));
}

void TestModelHub::failedWriteNamesTheCauseInKorean_data()
{
    QTest::addColumn<bool>("fullDisk"); // else the file size limit of the process
    QTest::addColumn<QString>("cause");
    // The room gate refuses the announced length before the first byte.
    QTest::newRow("full disk") << true
                               << QStringLiteral("디스크 공간이 부족합니다. 이 모델을 받으려면 빈 공간이 1.2 MB 필요합니다.");
    // The limit of 524288 bytes reads as 512 KB, so the units count in 1024s: 1200 KiB is 1.17 MB,
    // shown as 1.2 MB.
    QTest::newRow("file size limit")
        << false
        << QStringLiteral("파일 크기 제한을 넘었습니다. 이 앱에 걸린 파일 크기 제한(512 KB)보다 큰 1.2 MB 파일은 쓸 수 "
                          "없습니다.");
}

// Makes the same download fail in two ways, by a volume that is too small and by a limit on the
// file size. The user must see the exact cause in Korean each time.
void TestModelHub::failedWriteNamesTheCauseInKorean()
{
    QFETCH(bool, fullDisk);
    QFETCH(QString, cause);
    const std::string body = modelBody(1200 * 1024, 'f');
    m_server->server().Get("/model", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_content(body, "application/octet-stream");
    });
    QVERIFY(m_server->start());
    QVERIFY(QDir().mkpath(modelsDir()));
    std::unique_ptr<ScratchMount> disk;
    if (fullDisk) {
        QString why;
        // Mounted before the store is built, so that the store works on the small volume from the
        // start. Where mounting is not possible, the row is skipped with the reason.
        disk = ScratchMount::tmpfs(modelsDir(), 512 * 1024, &why);
        if (!disk)
            QSKIP(qPrintable(why));
    }
    ModelHubStore store(modelsDir());
    QSignalSpy failed(&store, &ModelHubStore::downloadFailed);
    const auto entry = testEntry(m_server->baseUrl() + QStringLiteral("/model"));
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Puts the limit back even if a check below returns early, since it would otherwise apply to
    // the rest of the process.
    auto restore = qScopeGuard([&] { setrlimit(RLIMIT_FSIZE, &saved); });
    if (!fullDisk) {
        // By default this signal ends the process. Once it is ignored, a write past the limit
        // fails with an error that the store can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // Only the soft limit is lowered; the hard one stays, so the old value can be restored
        // without privileges.
        limited.rlim_cur = 512 * 1024;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    }
    store.download(entry);
    QVERIFY(waitUntilIdle(store, entry.id));
    // The limit covers every file the process writes, so it is lifted as soon as the download is
    // over and before the results are compared.
    restore.dismiss();
    setrlimit(RLIMIT_FSIZE, &saved);

    const QString expected = QStringLiteral("다운로드 실패: ") + cause;
    QCOMPARE(store.downloadErrors().value(entry.id), expected);
    // No system English (the size units are the app's own words).
    QVERIFY(!QString(expected).remove(QRegularExpression(QStringLiteral("\\b[KMG]B\\b")))
                 .contains(QRegularExpression(QStringLiteral("[A-Za-z]"))));
    // Told once, with the model's name, for a toast wherever the window is.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(), entry.name);
    QCOMPARE(failed.first().at(1).toString(), expected);
    QCOMPARE(hiddenFiles(), QStringList());
    // The failed download must not leave a recorded size or file that passes for the model.
    QVERIFY(!store.isInstalled(entry));
}

void TestModelHub::progressFollowsContentLength()
{
    // The server announces 1 MiB; the catalogue says twice that. Each block
    // of 256 KiB is a quarter of the announced length.
    const std::string body = modelBody(1024 * 1024, 'p');
    m_server->server().Get("/model", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_content(body, "application/octet-stream");
    });
    QVERIFY(m_server->start());
    ModelHubStore store(modelsDir());
    const auto entry = testEntry(m_server->baseUrl() + QStringLiteral("/model"), 2 * 1024 * 1024);
    // Collects the values while the download runs, because the entry is gone from
    // downloadProgress() once it ends.
    QList<double> seen;
    connect(&store, &ModelHubStore::downloadProgressChanged, this, [&] {
        if (store.downloadProgress().contains(entry.id))
            seen.append(store.downloadProgress().value(entry.id));
    });
    store.download(entry);
    QVERIFY(waitUntilIdle(store, entry.id));
    QVERIFY2(store.downloadErrors().isEmpty(), qPrintable(store.downloadErrors().value(entry.id)));
    // Starts at 0.01; the fourth block would give 1.0 and is capped at 0.99. Measured against the
    // catalogue's 2 MiB, the first block would have been 0.125.
    QCOMPARE(seen, (QList<double>{0.01, 0.25, 0.5, 0.75, 0.99}));
}

// A model whose announced length does not fit in the room the models'
// folder has (with the margin kept free for a recording): the download ends
// as soon as the length is known, while the peer still holds the rest, says
// how much room it needs, and writes nothing: the free space is as it was
// and no part file is left.
void TestModelHub::downloadLongerThanTheRoomFailsAtOnce()
{
    constexpr size_t kAnnounced = 100 * 1024 * 1024;
    const std::string head = modelBody(64 * 1024, 'r');
    Gate gate;
    m_server->server().Get("/model", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(kAnnounced, "application/octet-stream",
                                 [&head, &gate](size_t offset, size_t length, httplib::DataSink &sink) {
                                     // After the 64 KiB head the peer goes silent and, once
                                     // released, drops the connection. The announced 100 MiB are
                                     // therefore not sent in any case.
                                     if (offset >= head.size()) {
                                         gate.wait(sink);
                                         return false;
                                     }
                                     const size_t n = std::min(length, head.size() - offset);
                                     return sink.write(head.data() + offset, n);
                                 });
    });
    auto release = qScopeGuard([&] { gate.open = true; });
    QVERIFY(m_server->start());
    QVERIFY(QDir().mkpath(modelsDir()));
    QString why;
    const std::unique_ptr<ScratchMount> disk = ScratchMount::tmpfs(modelsDir(), 8 * 1024 * 1024, &why);
    if (!disk)
        QSKIP(qPrintable(why));
    // Builds a new QStorageInfo for each call, because an existing one keeps the figures it read
    // earlier.
    const auto freeSpace = [this] { return QStorageInfo(modelsDir()).bytesAvailable(); };
    // Taken before the store exists, so anything the store leaves on the volume shows up in the
    // comparison at the end.
    const qint64 before = freeSpace();

    ModelHubStore store(modelsDir());
    QSignalSpy failed(&store, &ModelHubStore::downloadFailed);
    const auto entry = testEntry(m_server->baseUrl() + QStringLiteral("/model"));
    store.download(entry);
    QVERIFY(waitUntilIdle(store, entry.id));
    QVERIFY(!gate.open.load()); // ended while the peer held the rest back
    const QString text = store.downloadErrors().value(entry.id);
    // The text is matched only up to the leading 1 of the amount: the 100 MB of the model plus the
    // margin give the remaining digits.
    QVERIFY2(text.startsWith(QStringLiteral("다운로드 실패: 디스크 공간이 부족합니다. 이 모델을 받으려면 빈 공간이 1")),
             qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral(" MB 필요합니다.")), qPrintable(text));
    QCOMPARE(failed.count(), 1);
    // Lets tasks still queued in the writer finish, so that a late write or removal cannot slip
    // past the two checks that follow.
    FileWriter::shared().flush();
    QCOMPARE(hiddenFiles(), QStringList());
    QCOMPARE(freeSpace(), before);
    QVERIFY(!store.isInstalled(entry));
}

// Runs the tests with a QCoreApplication, which provides the event loop without needing a display.
// The included moc file is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestModelHub)
#include "tst_modelhub.moc"
