// Downloads a generated 1 GB model from a loopback peer through the model
// hub store, with the model hub shown offscreen, and times a bare
// QNetworkAccessManager GET of the same file into a file in the same run
// (with the store's read-ahead limit).
// Prints both times, their ratio and the peak RSS growth of each.
// Target: the store at most 1.2x the bare time, and under 64 MB of growth.

#include "ModelFilePeer.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/Settings.h"
#include "services/ModelHubStore.h"
#include "ui/TalvikTheme.h"
#include "ui/modelhub/ModelHubDetailView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <cstdio>

namespace {

constexpr qint64 kSize = 1000LL * 1000 * 1000;

qint64 statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Resets the peak RSS to the current RSS; the RSS of this moment.
qint64 startPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
    return statusKb("VmRSS:");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    TalvikTheme::applyApplicationLook(qapp);
    TempHome home;
    ModelFilePeer peer(kSize);
    if (!peer.start())
        return 1;
    Settings::setValue(QString::fromLatin1(ModelHubStore::kModelDownloadBaseKey), peer.base());

    AppState app;
    ModelHubDetailView view(&app);
    view.resize(1000, 700);
    view.show();
    QApplication::processEvents();
    const auto entry = *ModelHubStore::catalogEntry(QStringLiteral("whisper-small-q5"));
    const QString target = app.modelHub()->modelsDirectory() + QLatin1Char('/') + *entry.fileName;

    // Bare: one GET, every chunk written to a file as it comes.
    double bare = 0;
    qint64 bareGrowthKb = 0;
    {
        const qint64 before = startPeak();
        QNetworkAccessManager nam;
        QFile out(home.path() + QStringLiteral("/bare.bin"));
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        QElapsedTimer t;
        t.start();
        QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(peer.base() + *entry.fileName)));
        // The same read-ahead as the store: without it Qt buffers the whole
        // body when the peer outruns the disk, which is no fair reference.
        reply->setReadBufferSize(ModelHubStore::kReadAheadBytes);
        QObject::connect(reply, &QNetworkReply::readyRead, [&] { out.write(reply->readAll()); });
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 600000))
            return 1;
        out.write(reply->readAll());
        out.close();
        bare = t.nsecsElapsed() / 1e9;
        bareGrowthKb = statusKb("VmHWM:") - before;
        reply->deleteLater();
        if (out.size() != kSize) {
            std::fprintf(stderr, "bare download got %lld bytes\n", qint64(out.size()));
            return 1;
        }
        QFile::remove(out.fileName());
    }

    // Through the store, with the card following the progress.
    double store = 0;
    qint64 storeGrowthKb = 0;
    {
        const qint64 before = startPeak();
        QElapsedTimer t;
        t.start();
        app.modelHub()->download(entry);

        if (!QTest::qWaitFor([&] { return !app.modelHub()->isDownloading(entry.id); }, 600000))
            return 1;
        store = t.nsecsElapsed() / 1e9;
        storeGrowthKb = statusKb("VmHWM:") - before;
        if (QFileInfo(target).size() != kSize) {
            std::fprintf(stderr, "store download failed: %s\n",
                         qPrintable(app.modelHub()->downloadErrors().value(entry.id)));
            return 1;
        }
    }

    std::printf("model download, 1 GB from a loopback peer\n");
    std::printf("  bare QNetworkAccessManager GET: %.2f s, peak RSS growth %.1f MB\n", bare, bareGrowthKb / 1024.0);
    std::printf("  model hub store:                %.2f s, peak RSS growth %.1f MB\n", store, storeGrowthKb / 1024.0);
    std::printf("  ratio store/bare: %.2fx (target <= 1.2x), growth target < 64 MB\n", store / bare);
    return 0;
}
