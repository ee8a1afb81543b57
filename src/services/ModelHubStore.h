#pragma once

#include "core/ModelCatalogEntry.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Everything the application knows about transcription engines: the fixed
// catalogue, the chosen engine and language (kept in the settings), the
// settings of the OpenAI-compatible services (keys in the system keyring),
// the downloaded model files and the downloads that fetch them.
//
// Main thread only. Each download streams into a hidden part file next to its
// destination, written block by block on the file writer's thread, and is
// checked (byte count against Content-Length, model file magic) and synced to
// the disk before it replaces the destination in one rename.
class ModelHubStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedModelID READ selectedModelID WRITE setSelectedModelID NOTIFY selectedModelIDChanged)
    Q_PROPERTY(QString selectedLanguage READ selectedLanguage WRITE setSelectedLanguage NOTIFY selectedLanguageChanged)

public:
    static constexpr const char *kSelectedModelIDKey = "talvik.mac.selectedModelID";
    static constexpr const char *kSelectedLanguageKey = "talvik.mac.selectedLanguage";
    static constexpr const char *kExternalConfigsKey = "talvik.mac.externalConfigs";
    // When set, a local model is fetched from this base plus its file name
    // instead of the built-in host (mirrors, tests). No screen edits it.
    static constexpr const char *kModelDownloadBaseKey = "talvik.mac.modelDownloadBase";
    static constexpr const char *kDefaultModelID = "whisper-large-v3-turbo-q5";
    static constexpr const char *kDefaultLanguage = "ko";
    static constexpr const char *kResponseErrorText = "다운로드 응답 오류";
    static constexpr const char *kFailurePrefix = "다운로드 실패: ";
    static constexpr qint64 kBufferSize = 262144; // bytes per write to the part file and per progress step
    static constexpr qint64 kReadAheadBytes = 4 * 1024 * 1024; // received bytes held before the network waits
    static constexpr qint64 kWriteAheadBytes = 4 * 1024 * 1024; // bytes handed to the writer before reading waits
    // Under this group, by file name: the size of each model file as its
    // download ended (the server's size).
    static constexpr const char *kInstalledSizesGroup = "talvik.mac.modelFileSizes";

    // Uses AppPaths::modelsDir().
    explicit ModelHubStore(QObject *parent = nullptr);
    // Keeps model files in `modelsDirectory` (tests).
    explicit ModelHubStore(const QString &modelsDirectory, QObject *parent = nullptr);
    ~ModelHubStore() override;

    // The nine engines, in their fixed order.
    static const QList<ModelCatalogEntry> &catalog();
    static std::optional<ModelCatalogEntry> catalogEntry(const QString &id);

    QString selectedModelID() const { return m_selectedModelID; }
    // Every assignment is written to the settings; observers hear only changes.
    void setSelectedModelID(const QString &id);
    QString selectedLanguage() const { return m_selectedLanguage; }
    void setSelectedLanguage(const QString &language);

    // The entry a transcription uses: the selected one, else the first local
    // model. The selection itself is left as it is.
    ModelCatalogEntry activeEntry() const;

    // The settings to use for an entry: the saved ones of its provider, else
    // the entry's defaults (not stored). Always holds a value.
    std::optional<ExternalAPIConfig> config(const ModelCatalogEntry &entry) const;
    const QMap<QString, ExternalAPIConfig> &externalConfigs() const { return m_externalConfigs; }

    // Stores the key (trimmed; an empty key removes it) under
    // "byok.<providerID>" and, once the keyring has confirmed it, the
    // settings; no key (nullopt) leaves the stored one as it is. Returns at
    // once; `done` runs later on the main thread while `context` lives, once
    // the settings file has the change: `ok` false when the keyring did not
    // take the key (nothing has changed then) or the settings file could not
    // be written (`settingsError`, the errno; the change stays in the app and
    // is written again later): the caller shows a failure. When `context`
    // goes before the keyring has answered, the save is dropped: the settings
    // stay as they were and the key stored before is put back.
    void saveExternalConfig(const ExternalAPIConfig &config, const std::optional<QString> &apiKey, QObject *context,
                            std::function<void(bool ok, int settingsError)> done);
    static QString keychainAccount(const QString &providerID);

    QString modelsDirectory() const { return m_modelsDirectory; }
    // A local model whose file has the catalogue's size or the size its
    // download ended with; a file cut short is not installed.
    bool isInstalled(const ModelCatalogEntry &entry) const;
    // The model file's path, or none for an entry without a file name.
    std::optional<QString> modelPath(const ModelCatalogEntry &entry) const;

    // The address a local model is fetched from: the download base setting
    // (when present) plus the file name, else the catalogue's address.
    static std::optional<QString> downloadURL(const ModelCatalogEntry &entry);
    // Starts the download of a local model and returns at once. Does nothing
    // for an entry without a safe download address or file name, or when a
    // download of the entry already runs.
    void download(const ModelCatalogEntry &entry);
    void cancelDownload(const ModelCatalogEntry &entry);
    bool isDownloading(const QString &entryID) const { return m_downloadTasks.contains(entryID); }
    // Moves the entry's model file to the Trash; a failure is ignored.
    void removeLocalModel(const ModelCatalogEntry &entry);

    // By entry id: the fraction of a running download (0.01 ... 0.99).
    const QMap<QString, double> &downloadProgress() const { return m_downloadProgress; }
    // By entry id: the text of the entry's last failed download.
    const QMap<QString, QString> &downloadErrors() const { return m_downloadErrors; }

Q_SIGNALS:
    void selectedModelIDChanged();
    void selectedLanguageChanged();
    void downloadProgressChanged();
    void downloadErrorsChanged();
    void externalConfigsChanged();
    // A model file appeared (finished download) or went to the Trash.
    void modelFilesChanged();
    // A download ended with `errorText` (as downloadErrors() holds it) for
    // the model named `modelName`; the application tells the user wherever
    // the window is. A cancelled download is no failure.
    void downloadFailed(const QString &modelName, const QString &errorText);

private:
    struct Download;
    struct PartFile;

    void loadExternalConfigs();
    // Puts `config` into the settings (the file is written later); false
    // when they could not be encoded.
    bool storeExternalConfig(const ExternalAPIConfig &config);
    void removeStalePartFiles();
    void onReadyRead(const std::shared_ptr<Download> &task);
    // Ends a download that received nothing for 60 s as failed.
    void watchForStall(const std::shared_ptr<Download> &task);
    // Hands the buffered whole blocks (all bytes when `all`) to the writer.
    void handOver(const std::shared_ptr<Download> &task, bool all);
    void blockWritten(const std::shared_ptr<Download> &task, qint64 bytes, bool ok, const QString &error);
    // Writing the part file failed (`error`, in words): the download ends at once.
    void writeFailed(const std::shared_ptr<Download> &task, const QString &error);
    void finishDownload(const std::shared_ptr<Download> &task, int status, QString transportError, bool aborted);
    // The writer's last step is done: the model is in place (installedSize)
    // or the download failed (errorText) or was cancelled (neither).
    void endDownload(const std::shared_ptr<Download> &task, const std::optional<QString> &errorText,
                     std::optional<qint64> installedSize = std::nullopt);
    void setInstalledSize(const QString &fileName, std::optional<qint64> size);
    void setProgress(const QString &id, std::optional<double> value);
    void setError(const QString &id, std::optional<QString> text);

    QString m_selectedModelID;
    QString m_selectedLanguage;
    QMap<QString, double> m_downloadProgress;
    QMap<QString, QString> m_downloadErrors;
    QMap<QString, ExternalAPIConfig> m_externalConfigs;
    QHash<QString, std::shared_ptr<Download>> m_downloadTasks;
    QHash<QString, QString> m_downloadRunTokens;
    QString m_modelsDirectory;
    QHash<QString, qint64> m_installedSizes; // see kInstalledSizesGroup
};
