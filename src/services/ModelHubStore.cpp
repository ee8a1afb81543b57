#include "services/ModelHubStore.h"

#include "core/AppPaths.h"
#include "core/Clock.h"
#include "core/FileErrors.h"
#include "core/FileWriter.h"
#include "core/HttpClient.h"
#include "core/RecordJson.h"
#include "core/RoomGate.h"
#include "core/SecurityGuard.h"
#include "core/Settings.h"
#include "platform/KeychainStore.h"
#include "platform/Trash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kHubBase = QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/");
const QString kHfLicense = QStringLiteral("MIT License · HuggingFace 직접 다운로드");
const QString kByokKeyringNote = QStringLiteral("BYOK · 키는 시스템 키링에만 저장");

// A whisper.cpp model file starts with the 32-bit little-endian magic 0x67676d6c.
constexpr char kGgmlMagic[4] = {'l', 'm', 'g', 'g'};

QStringList allLanguages() { return {QStringLiteral("ko"), QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("auto")}; }

ModelCatalogEntry localModel(const char *id, const char *name, const QString &subtitle, qint64 size, const char *file)
{
    ModelCatalogEntry e;
    e.id = QString::fromUtf8(id);
    e.name = QString::fromUtf8(name);
    e.subtitle = subtitle;
    e.kind = ModelBackendKind::openSourceLocal;
    e.languages = allLanguages();
    e.sizeBytes = size;
    e.fileName = QString::fromUtf8(file);
    e.downloadURL = kHubBase + *e.fileName;
    e.licenseNote = kHfLicense;
    return e;
}

ModelCatalogEntry externalModel(const char *id, const QString &name, const QString &subtitle, const QString &license,
                                const char *provider, const char *model, const char *baseURL)
{
    ModelCatalogEntry e;
    e.id = QString::fromUtf8(id);
    e.name = name;
    e.subtitle = subtitle;
    e.kind = ModelBackendKind::externalAPI;
    e.languages = allLanguages();
    e.sizeBytes = 0;
    e.licenseNote = license;
    e.providerID = QString::fromUtf8(provider);
    e.defaultModelID = QString::fromUtf8(model);
    e.defaultBaseURL = QString::fromUtf8(baseURL);
    return e;
}

QList<ModelCatalogEntry> buildCatalog()
{
    QList<ModelCatalogEntry> c;

    ModelCatalogEntry onDevice;
    onDevice.id = QStringLiteral("talvik-voice-ondevice");
    onDevice.name = QStringLiteral("Talvik Voice v25 (ko · en · ja)");
    onDevice.subtitle = QStringLiteral("한국어·영어·일본어 특화 화자분리 · 로컬 CPU 온디바이스 · KMS 워터마크");
    onDevice.kind = ModelBackendKind::talvikOnDevice;
    onDevice.languages = {QStringLiteral("ko"), QStringLiteral("en"), QStringLiteral("ja")};
    onDevice.sizeBytes = 495000000;
    onDevice.licenseNote = QStringLiteral("Talvik 전용 모델 · 기기 안에서만 처리");
    c.append(onDevice);

    ModelCatalogEntry cloud;
    cloud.id = QStringLiteral("talvik-cloud-api");
    cloud.name = QStringLiteral("Talvik Cloud ASR (talvik-asr-1)");
    cloud.subtitle = QStringLiteral("32 kbps AAC 압축 전송 · 화자분리 지원 · 1회 최대 4시간 · 하루 최대 8시간");
    cloud.kind = ModelBackendKind::talvikCloud;
    cloud.languages = {QStringLiteral("ko"), QStringLiteral("en"), QStringLiteral("ja")};
    cloud.sizeBytes = 0;
    cloud.licenseNote = QStringLiteral("Talvik 계정 필요 · 클라우드 사용량 한도 적용");
    c.append(cloud);

    c.append(localModel("whisper-large-v3-turbo-q5", "Whisper Large v3 Turbo (Q5_0)",
                        QStringLiteral("오픈소스 다국어 추천 · CPU SIMD 가속 · 속도와 정확도 균형"), 574000000,
                        "ggml-large-v3-turbo-q5_0.bin"));
    c.append(localModel("whisper-large-v3-turbo-fp16", "Whisper Large v3 Turbo (FP16)",
                        QStringLiteral("오픈소스 최고 정확도 · 메모리 16 GB 이상 권장"), 1620000000,
                        "ggml-large-v3-turbo.bin"));
    c.append(localModel("whisper-medium-q5", "Whisper Medium (Q5_0)",
                        QStringLiteral("중형 다국어 모델 · 저전력 노트북에 적합"), 539000000, "ggml-medium-q5_0.bin"));
    c.append(localModel("whisper-small-q5", "Whisper Small (Q5_1)",
                        QStringLiteral("초경량 · 빠른 다운로드와 초고속 로컬 전사"), 190000000, "ggml-small-q5_1.bin"));

    c.append(externalModel("byok-openai", QStringLiteral("OpenAI Audio API"),
                           QStringLiteral("본인 OpenAI API 키 연결 (gpt-4o-transcribe / whisper-1)"), kByokKeyringNote,
                           "openai", "gpt-4o-transcribe", "https://api.openai.com/v1"));
    c.append(externalModel("byok-groq", QStringLiteral("Groq Whisper Turbo"),
                           QStringLiteral("초고속 클라우드 Whisper API (whisper-large-v3-turbo)"), kByokKeyringNote, "groq",
                           "whisper-large-v3-turbo", "https://api.groq.com/openai/v1"));
    c.append(externalModel("byok-custom", QStringLiteral("사내 / 커스텀 OpenAI 호환 서버"),
                           QStringLiteral("로컬 Whisper 서버, vLLM, 사내 프록시 엔드포인트 직접 연결"),
                           QStringLiteral("BYOK · OpenAI /v1/audio/transcriptions 호환"), "ollama", "whisper-1",
                           "http://127.0.0.1:8000/v1"));
    return c;
}

QString trimmedKey(const QString &key)
{
    // QString::trimmed removes blanks, tabs and line breaks at both ends.
    return key.trimmed();
}

// What went wrong on the way, in Korean: Qt's own texts are English.
QString transportText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("서버가 연결을 거부했습니다.");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("서버를 찾을 수 없습니다.");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("서버 응답 시간이 초과되었습니다.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("보안 연결을 맺지 못했습니다.");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("네트워크에 연결할 수 없습니다.");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("프록시 서버에 연결할 수 없습니다.");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("서버가 다른 주소로 너무 많이 넘겼습니다.");
    default:
        return QStringLiteral("연결이 끊어졌습니다.");
    }
}

// Runs `fn` on the main thread once control is back in its event loop; any
// thread may call it.
void later(std::function<void()> fn)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

QString installedSizeKey(const QString &fileName)
{
    return QString::fromLatin1(ModelHubStore::kInstalledSizesGroup) + QLatin1Char('/') + fileName;
}

// Sets the entry for `id` to `value`, or removes it when there is none;
// whether the map changed.
template <typename T>
bool updateEntry(QMap<QString, T> &map, const QString &id, const std::optional<T> &value)
{
    if (!value)
        return map.remove(id) > 0;
    const auto it = map.constFind(id);
    if (it != map.cend() && *it == *value)
        return false;
    map.insert(id, *value);
    return true;
}

} // namespace

// The part file of one download. Only jobs on the file writer's thread touch
// it, one after another in the order they were given.
struct ModelHubStore::PartFile {
    explicit PartFile(QString p) : path(std::move(p)) {}
    ~PartFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    // Creates the file (owner-only), once the room gate has let the whole
    // download through where its length is known.
    bool open(std::optional<qint64> length)
    {
        if (!error.isEmpty())
            return false;
        if (fd >= 0)
            return true;
        if (length && *length > 0) {
            if (const RoomGate::Answer room = RoomGate::ask(path, *length); !room.fits())
                return refused(room);
        }
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return fd >= 0 || failed();
    }

    // Appends `bytes` (opening the file at the first block), each block
    // asking the room gate first: a download never takes the disk below
    // its margin, whatever else fills it meanwhile.
    bool write(const QByteArray &bytes)
    {
        if (!open(std::nullopt))
            return false;
        if (const RoomGate::Answer room = RoomGate::ask(path, bytes.size(), written + bytes.size()); !room.fits())
            return refused(room);
        const char *data = bytes.constData();
        qint64 left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, data, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return failed(n == 0 ? ENOSPC : errno);
            data += n;
            left -= n;
        }
        // The disk starts on each block at once, so the sync before the
        // rename has little left to wait for.
        ::sync_file_range(fd, written, bytes.size(), SYNC_FILE_RANGE_WRITE);
        written += bytes.size();
        return true;
    }

    // Makes the whole file the model at `destination`: its bytes reach the
    // disk before one rename replaces the old model, so neither a crash nor a
    // power cut leaves a model cut short. An empty text on success; on
    // failure the part file is gone and any old model stays.
    QString install(const QString &destination, std::optional<qint64> contentLength, bool isModel)
    {
        if (error.isEmpty() && fd >= 0 && ::fsync(fd) != 0)
            failed();
        if (fd >= 0 && ::close(fd) != 0 && error.isEmpty())
            failed();
        fd = -1;
        if (error.isEmpty() && contentLength && written != *contentLength)
            error = QStringLiteral("받은 크기(%1 바이트)가 서버가 알린 크기(%2 바이트)와 다릅니다.").arg(written).arg(*contentLength);
        if (error.isEmpty() && !isModel)
            error = QStringLiteral("받은 파일이 whisper 모델 파일이 아닙니다.");
        if (error.isEmpty()
            && std::rename(QFile::encodeName(path).constData(), QFile::encodeName(destination).constData()) != 0)
            failed();
        if (!error.isEmpty()) {
            QFile::remove(path);
            return error;
        }
        // The rename itself is made lasting with the folder.
        const int dir = ::open(QFile::encodeName(QFileInfo(destination).absolutePath()).constData(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return QString();
    }

    void discard()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        QFile::remove(path);
    }

    bool refused(const RoomGate::Answer &room)
    {
        if (error.isEmpty())
            error = FileErrors::cause(room.error) + QStringLiteral(". ")
                + RoomGate::needText(room, QStringLiteral("이 모델을 받으려면"));
        return false;
    }

    bool failed(int code = errno)
    {
        if (error.isEmpty())
            error = FileErrors::cause(code) + QLatin1Char('.');
        return false;
    }

    QString path;
    int fd = -1;
    qint64 written = 0;
    QString error; // the first failure, in words a user reads
};

struct ModelHubStore::Download {
    QString id;
    QString token;
    QString destination;
    QString partPath;
    qint64 sizeBytes = 0;
    QPointer<QNetworkReply> reply;
    std::shared_ptr<PartFile> part; // made at the first bytes of a 2xx response
    QByteArray buffer;              // received bytes not yet handed to the writer
    QByteArray head;                // the first bytes received, for the magic test
    qint64 queued = 0;              // bytes handed to the writer and not yet written
    qint64 received = 0;            // bytes the writer has written
    qint64 total = 0;
    std::optional<qint64> contentLength;
    bool badStatus = false;       // the response was not a 2xx
    bool cancelRequested = false; // cancelDownload or the store going away
    bool detached = false;        // the store is gone: only clean up
    bool ended = false;           // the response has ended; the writer finishes the file
    QString failure;              // a file error met while streaming
    qint64 lastByteMs = 0;        // monotonic time of the last bytes received or written
    std::optional<qint64> previousSize; // the size recorded before the install, put back when it fails
};

ModelHubStore::ModelHubStore(QObject *parent) : ModelHubStore(AppPaths::modelsDir(), parent) {}

ModelHubStore::ModelHubStore(const QString &modelsDirectory, QObject *parent)
    : QObject(parent), m_modelsDirectory(modelsDirectory)
{
    AppPaths::ensurePrivateDir(m_modelsDirectory);
    removeStalePartFiles();
    m_selectedModelID = Settings::value(QString::fromLatin1(kSelectedModelIDKey), QString::fromLatin1(kDefaultModelID)).toString();
    m_selectedLanguage = Settings::value(QString::fromLatin1(kSelectedLanguageKey), QString::fromLatin1(kDefaultLanguage)).toString();
    loadExternalConfigs();
    for (const auto &e : catalog()) {
        if (!e.fileName)
            continue;
        bool ok = false;
        const qint64 size = Settings::value(installedSizeKey(*e.fileName)).toLongLong(&ok);
        if (ok && size > 0)
            m_installedSizes.insert(*e.fileName, size);
    }
}

ModelHubStore::~ModelHubStore()
{
    const auto tasks = m_downloadTasks;
    m_downloadTasks.clear();
    for (const auto &task : tasks) {
        task->detached = true;
        task->cancelRequested = true;
        if (task->reply) {
            QObject::disconnect(task->reply, nullptr, this, nullptr);
            task->reply->abort();
        }
    }
}

const QList<ModelCatalogEntry> &ModelHubStore::catalog()
{
    static const QList<ModelCatalogEntry> list = buildCatalog();
    return list;
}

std::optional<ModelCatalogEntry> ModelHubStore::catalogEntry(const QString &id)
{
    for (const auto &e : catalog()) {
        if (e.id == id)
            return e;
    }
    return std::nullopt;
}

void ModelHubStore::setSelectedModelID(const QString &id)
{
    Settings::setValue(QString::fromLatin1(kSelectedModelIDKey), id);
    if (m_selectedModelID == id)
        return;
    m_selectedModelID = id;
    Q_EMIT selectedModelIDChanged();
}

void ModelHubStore::setSelectedLanguage(const QString &language)
{
    Settings::setValue(QString::fromLatin1(kSelectedLanguageKey), language);
    if (m_selectedLanguage == language)
        return;
    m_selectedLanguage = language;
    Q_EMIT selectedLanguageChanged();
}

ModelCatalogEntry ModelHubStore::activeEntry() const
{
    if (auto e = catalogEntry(m_selectedModelID))
        return *e;
    for (const auto &e : catalog()) {
        if (e.kind == ModelBackendKind::openSourceLocal)
            return e;
    }
    return catalog().first();
}

std::optional<ExternalAPIConfig> ModelHubStore::config(const ModelCatalogEntry &entry) const
{
    const QString key = entry.providerID.value_or(entry.id);
    auto it = m_externalConfigs.constFind(key);
    if (it != m_externalConfigs.constEnd())
        return *it;
    ExternalAPIConfig c;
    c.providerID = key;
    c.baseURL = entry.defaultBaseURL.value_or(QString());
    c.modelID = entry.defaultModelID.value_or(QStringLiteral("whisper-1"));
    c.enabled = false;
    return c;
}

QString ModelHubStore::keychainAccount(const QString &providerID)
{
    return QStringLiteral("byok.") + providerID;
}

void ModelHubStore::saveExternalConfig(const ExternalAPIConfig &config, const std::optional<QString> &apiKey,
                                       QObject *context, std::function<void(bool, int)> done)
{
    QPointer<QObject> caller(context);
    auto finish = [caller, done = std::move(done)](bool ok, int settingsError) {
        if (caller && done)
            done(ok, settingsError);
    };
    // The answer waits for the settings file to have the change.
    auto store = [caller, finish](ModelHubStore *self, const ExternalAPIConfig &config) {
        if (!self->storeExternalConfig(config)) {
            finish(false, 0);
            return;
        }
        Settings::whenWritten(caller.data(), [finish](int error) { finish(error == 0, error); });
    };
    QPointer<ModelHubStore> self(this);
    if (!apiKey) {
        later([self, caller, config, store] {
            if (self && caller)
                store(self.data(), config);
        });
        return;
    }
    // The key first: the settings change only once the keyring has taken it.
    // The key stored now is read before, so that a save whose caller goes
    // away meanwhile (the form dismissed) can put it back.
    const QString account = keychainAccount(config.providerID);
    const QString key = trimmedKey(*apiKey);
    KeychainStore::read(account, this, [self, caller, config, account, key, finish, store](const KeychainStore::ReadResult &before) {
        if (!caller)
            return; // dismissed before anything changed
        KeychainStore::write(key, account, self, [self, caller, config, account, before, finish, store](bool keyStored) {
            if (!keyStored) {
                finish(false, 0);
                return;
            }
            if (!caller) {
                if (before.status == KeychainStore::ReadStatus::found)
                    KeychainStore::write(before.value, account, self, [](bool) {});
                else if (before.status == KeychainStore::ReadStatus::absent)
                    KeychainStore::erase(account, self, [](bool) {});
                return;
            }
            store(self.data(), config);
        });
    });
}

bool ModelHubStore::storeExternalConfig(const ExternalAPIConfig &config)
{
    QMap<QString, ExternalAPIConfig> configs = m_externalConfigs;
    configs.insert(config.providerID, config);
    const auto bytes = RecordJson::encodeConfigMap(configs);
    if (!bytes)
        return false;
    Settings::setValue(QString::fromLatin1(kExternalConfigsKey), *bytes);
    if (configs != m_externalConfigs) {
        m_externalConfigs = configs;
        Q_EMIT externalConfigsChanged();
    }
    return true;
}

void ModelHubStore::loadExternalConfigs()
{
    const QVariant data = Settings::value(QString::fromLatin1(kExternalConfigsKey));
    if (!data.isValid())
        return;
    if (auto map = RecordJson::decodeConfigMap(data.toByteArray()))
        m_externalConfigs = *map;
}

std::optional<QString> ModelHubStore::modelPath(const ModelCatalogEntry &entry) const
{
    if (!entry.fileName)
        return std::nullopt;
    auto safe = SecurityGuard::safeAudioFileURL(m_modelsDirectory, *entry.fileName);
    if (!safe)
        return std::nullopt;
    return safe;
}

bool ModelHubStore::isInstalled(const ModelCatalogEntry &entry) const
{
    if (entry.kind != ModelBackendKind::openSourceLocal)
        return false;
    auto path = modelPath(entry);
    if (!path)
        return false;
    const QFileInfo info(*path);
    if (!info.isFile())
        return false;
    const qint64 size = info.size();
    return (entry.sizeBytes > 0 && size == entry.sizeBytes) || size == m_installedSizes.value(*entry.fileName, -1);
}

void ModelHubStore::setInstalledSize(const QString &fileName, std::optional<qint64> size)
{
    if (size) {
        m_installedSizes.insert(fileName, *size);
        Settings::setValue(installedSizeKey(fileName), *size);
    } else if (m_installedSizes.remove(fileName) > 0) {
        Settings::remove(installedSizeKey(fileName));
    }
}

void ModelHubStore::removeLocalModel(const ModelCatalogEntry &entry)
{
    auto path = modelPath(entry);
    if (!path || !QFileInfo::exists(*path))
        return;
    if (Trash::moveToTrash(*path)) {
        setInstalledSize(QFileInfo(*path).fileName(), std::nullopt);
        Q_EMIT modelFilesChanged();
    }
}

void ModelHubStore::removeStalePartFiles()
{
    // No download outlives its process: a part file found now was left by a
    // process that ended mid-download. They can be over a gigabyte each.
    QDir dir(m_modelsDirectory);
    const auto names = dir.entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names)
        QFile::remove(dir.filePath(name));
}

void ModelHubStore::setProgress(const QString &id, std::optional<double> value)
{
    if (updateEntry(m_downloadProgress, id, value))
        Q_EMIT downloadProgressChanged();
}

void ModelHubStore::setError(const QString &id, std::optional<QString> text)
{
    if (updateEntry(m_downloadErrors, id, text))
        Q_EMIT downloadErrorsChanged();
}

std::optional<QString> ModelHubStore::downloadURL(const ModelCatalogEntry &entry)
{
    if (!entry.fileName)
        return std::nullopt;
    const QString key = QString::fromLatin1(kModelDownloadBaseKey);
    if (!Settings::contains(key))
        return entry.downloadURL;
    QString base = Settings::value(key).toString();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + *entry.fileName;
}

void ModelHubStore::download(const ModelCatalogEntry &entry)
{
    const auto address = downloadURL(entry);
    if (!address || !entry.fileName)
        return;
    if (!SecurityGuard::isSafeEndpointURL(*address))
        return;
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return;
    const auto destination = modelPath(entry);
    if (!destination)
        return;
    if (m_downloadTasks.contains(entry.id))
        return;

    setError(entry.id, std::nullopt);
    setProgress(entry.id, 0.01);
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_downloadRunTokens.insert(entry.id, token);

    auto task = std::make_shared<Download>();
    task->id = entry.id;
    task->token = token;
    task->destination = *destination;
    task->partPath = QFileInfo(*destination).absolutePath() + QLatin1Char('/') + QLatin1Char('.')
        + QFileInfo(*destination).fileName() + QLatin1Char('.') + token + QStringLiteral(".part");
    task->sizeBytes = entry.sizeBytes;
    task->buffer.reserve(int(kBufferSize) * 2);
    m_downloadTasks.insert(entry.id, task);

    QNetworkRequest request(url);
    // Model files are stored uncompressed; asking for the identity encoding
    // keeps Content-Length the size of the bytes we receive.
    request.setRawHeader("Accept-Encoding", "identity");
    HttpClient::Options options;
    options.redirects = HttpClient::Redirects::Any; // model hosts hand off to their CDN

    QPointer<ModelHubStore> self(this);
    QNetworkReply *reply = HttpClient::shared().send(
        request, QByteArrayLiteral("GET"), QByteArray(), options, [self, task](const HttpClient::Response &r) {
            // Bytes that no readyRead handler took arrive here.
            if (!task->badStatus && !task->cancelRequested && r.status >= 200 && r.status < 300 && !r.body.isEmpty())
                task->buffer.append(r.body);
            QString transport;
            if (r.error != QNetworkReply::NoError && !r.cancelled)
                transport = transportText(r.error);
            if (self && !task->detached) {
                self->finishDownload(task, r.status, transport, r.cancelled);
            } else {
                auto part = task->part ? task->part : std::make_shared<PartFile>(task->partPath);
                FileWriter::shared().append([part] { part->discard(); });
            }
        });
    task->reply = reply;
    // Back-pressure: the network thread stops reading ahead once this much
    // waits for us, so a fast peer and a slow disk cannot fill the memory.
    if (reply)
        reply->setReadBufferSize(kReadAheadBytes);
    connect(reply, &QNetworkReply::readyRead, this, [this, task] { onReadyRead(task); });
    task->lastByteMs = Clock::instance()->monotonicMs();
    watchForStall(task);
}

void ModelHubStore::watchForStall(const std::shared_ptr<Download> &task)
{
    // A peer that keeps the connection open but sends nothing would leave the
    // download running for ever.
    constexpr int kCheckMs = 5000;
    constexpr qint64 kStallMs = 60000;
    Clock::instance()->callAfter(kCheckMs, this, [this, task] {
        if (!task->reply || task->reply->isFinished() || task->cancelRequested || task->detached)
            return;
        if (Clock::instance()->monotonicMs() - task->lastByteMs >= kStallMs) {
            if (task->failure.isEmpty())
                task->failure = QStringLiteral("60초 동안 받은 데이터가 없어 다운로드를 중단했습니다.");
            task->reply->abort();
            return;
        }
        watchForStall(task);
    });
}

void ModelHubStore::onReadyRead(const std::shared_ptr<Download> &task)
{
    QNetworkReply *reply = task->reply;
    if (!reply || task->cancelRequested || task->detached || task->ended)
        return;
    task->lastByteMs = Clock::instance()->monotonicMs();
    if (task->badStatus || !task->failure.isEmpty()) {
        reply->readAll(); // discard until the reply ends
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        task->badStatus = true;
        reply->readAll();
        return;
    }
    if (!task->part) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            task->contentLength = length.toLongLong();
        // The announced length is the whole; the catalogue's rounded size
        // stands in only when the server gives none.
        task->total = task->contentLength && *task->contentLength > 0 ? *task->contentLength : task->sizeBytes;
        task->part = std::make_shared<PartFile>(task->partPath);
        // A download that cannot fit ends before its first byte is written.
        QPointer<ModelHubStore> self(this);
        std::weak_ptr<Download> weak(task);
        FileWriter::shared().append([self, weak, part = task->part, length = task->contentLength] {
            if (part->open(length))
                return;
            later([self, weak, error = part->error] {
                if (auto t = weak.lock(); t && self)
                    self->writeFailed(t, error);
            });
        });
    }
    // While the writer has this much to write, the bytes wait in the reply,
    // whose full buffer holds the network back; each written block reads on.
    if (task->queued >= kWriteAheadBytes)
        return;
    task->buffer.append(reply->readAll());
    if (task->head.size() < 4)
        task->head = task->buffer.left(4);
    handOver(task, false);
}

void ModelHubStore::handOver(const std::shared_ptr<Download> &task, bool all)
{
    // Whole blocks (and, at the end, the rest) go to the writer; what is left
    // moves to the buffer's front once per arrival, not once per block.
    qint64 offset = 0;
    while (task->buffer.size() - offset >= kBufferSize || (all && offset < task->buffer.size())) {
        const QByteArray block = task->buffer.mid(offset, kBufferSize);
        offset += block.size();
        task->queued += block.size();
        QPointer<ModelHubStore> self(this);
        std::weak_ptr<Download> weak(task);
        FileWriter::shared().append([self, weak, part = task->part, block] {
            const bool ok = part->write(block);
            const QString error = ok ? QString() : part->error;
            later([self, weak, n = qint64(block.size()), ok, error] {
                if (auto t = weak.lock(); t && self)
                    self->blockWritten(t, n, ok, error);
            });
        });
    }
    if (offset > 0)
        task->buffer.remove(0, offset);
}

void ModelHubStore::blockWritten(const std::shared_ptr<Download> &task, qint64 bytes, bool ok, const QString &error)
{
    task->queued -= bytes;
    if (task->cancelRequested || task->detached)
        return;
    if (!ok) {
        writeFailed(task, error);
        return;
    }
    task->received += bytes;
    task->lastByteMs = Clock::instance()->monotonicMs();
    if (task->total > 0)
        setProgress(task->id, std::min(double(task->received) / double(task->total), 0.99));
    if (!task->ended && task->reply && task->reply->bytesAvailable() > 0)
        onReadyRead(task);
}

void ModelHubStore::writeFailed(const std::shared_ptr<Download> &task, const QString &error)
{
    if (task->cancelRequested || task->detached)
        return;
    if (task->failure.isEmpty())
        task->failure = error;
    // Nothing more is read: the reply ends now and the part file goes with it.
    if (task->reply && !task->ended)
        task->reply->abort();
}

void ModelHubStore::finishDownload(const std::shared_ptr<Download> &task, int status, QString transportError,
                                   bool aborted)
{
    task->ended = true;
    std::optional<QString> errorText;
    const QString failurePrefix = QString::fromUtf8(kFailurePrefix);
    bool complete = false;

    if (task->cancelRequested) {
        // Cancelled: nothing to report.
    } else if (!task->failure.isEmpty()) {
        errorText = failurePrefix + SecurityGuard::redactSecrets(task->failure);
    } else if (task->badStatus || (status != 0 && (status < 200 || status > 299))) {
        errorText = QString::fromUtf8(kResponseErrorText);
    } else if (status == 0 || !transportError.isEmpty() || aborted) {
        errorText = failurePrefix
            + SecurityGuard::redactSecrets(transportError.isEmpty() ? QStringLiteral("연결이 끊어졌습니다.") : transportError);
    } else {
        complete = true;
    }

    if (!task->part)
        task->part = std::make_shared<PartFile>(task->partPath); // a 2xx with an empty body
    QPointer<ModelHubStore> self(this);
    std::weak_ptr<Download> weak(task);
    if (!complete) {
        task->buffer.clear();
        FileWriter::shared().append([self, weak, part = task->part, errorText] {
            part->discard();
            later([self, weak, errorText] {
                if (auto t = weak.lock(); t && self)
                    self->endDownload(t, errorText);
            });
        });
        return;
    }

    // The size the model will have is recorded before its rename is queued:
    // a model that reaches its place counts as installed whatever ends the
    // process next. A failed install puts the earlier record back.
    const QString fileName = QFileInfo(task->destination).fileName();
    const qint64 expected = task->contentLength.value_or(task->received + task->queued + task->buffer.size());
    task->previousSize = m_installedSizes.contains(fileName) ? std::optional(m_installedSizes.value(fileName)) : std::nullopt;
    setInstalledSize(fileName, expected);

    // The last bytes go after the blocks already handed over; the writer
    // then checks the file and puts it in place.
    if (task->head.size() < 4)
        task->head = task->buffer.left(4);
    handOver(task, true);
    const bool isModel = task->head.size() >= 4 && std::memcmp(task->head.constData(), kGgmlMagic, 4) == 0;
    FileWriter::shared().append([self, weak, part = task->part, destination = task->destination,
                                 length = task->contentLength, isModel, failurePrefix] {
        const QString error = part->install(destination, length, isModel);
        std::optional<QString> errorText;
        if (!error.isEmpty())
            errorText = failurePrefix + SecurityGuard::redactSecrets(error);
        const qint64 size = part->written;
        later([self, weak, errorText, size] {
            if (auto t = weak.lock(); t && self)
                self->endDownload(t, errorText, size);
        });
    });
}

void ModelHubStore::endDownload(const std::shared_ptr<Download> &task, const std::optional<QString> &errorText,
                                std::optional<qint64> installedSize)
{
    const bool current = m_downloadRunTokens.value(task->id) == task->token;
    if (errorText && installedSize)
        setInstalledSize(QFileInfo(task->destination).fileName(), task->previousSize);
    if (current) {
        if (errorText) {
            setError(task->id, errorText);
            if (const auto entry = catalogEntry(task->id))
                Q_EMIT downloadFailed(entry->name, *errorText);
        }
        m_downloadTasks.remove(task->id);
        m_downloadRunTokens.remove(task->id);
        setProgress(task->id, std::nullopt);
    }
    if (!errorText && installedSize) {
        // Recorded before the install already; only a size that differs is written again.
        const QString fileName = QFileInfo(task->destination).fileName();
        if (m_installedSizes.value(fileName, -1) != *installedSize)
            setInstalledSize(fileName, *installedSize);
        Q_EMIT modelFilesChanged();
    }
}

void ModelHubStore::cancelDownload(const ModelCatalogEntry &entry)
{
    auto task = m_downloadTasks.take(entry.id);
    if (task) {
        task->cancelRequested = true;
        if (task->reply)
            task->reply->abort();
    }
    setProgress(entry.id, std::nullopt);
}
