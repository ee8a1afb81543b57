#pragma once

#include "core/CancelToken.h"
#include "core/ModelCatalogEntry.h"
#include "core/TalvikAccountSession.h"
#include "core/TranscriptionOutput.h"

#include <QString>
#include <QThreadPool>
#include <functional>
#include <optional>

#include <tl/expected.hpp>

// Turns one audio file into a transcript with the selected engine: the
// official cloud, an OpenAI-compatible service or the local whisper-cli tool.
// Keeps no state between calls.
namespace TranscriptionEngine {

using Result = tl::expected<TranscriptionOutput, TranscriptionError>;
using ProgressFn = std::function<void(double)>;
using DoneFn = std::function<void(Result)>;

struct Request {
    QString audioPath;                              // the recording or imported file
    ModelCatalogEntry entry;                        // the selected engine
    QString language;                               // "ko", "en", "ja" or "auto"
    std::optional<TalvikAccountSession> session;    // the signed-in account
    std::optional<ExternalAPIConfig> externalConfig; // settings of the entry's provider
    std::optional<QString> localModelPath;          // the model file of a local entry
};

// Starts the transcription and returns at once. `progress` (values 0 to 1)
// and `done` (exactly once) are called on the main thread, never from inside
// this call. Cancelling `cancel` ends the work soon and reports
// TranscriptionError::cancellation(); every work file is gone by then.
void transcribe(const Request &request, const CancelToken &cancel, ProgressFn progress, DoneFn done);

// The endpoint an OpenAI-compatible base URL leads to: the base trimmed of
// blanks and of "/" at both ends, then "/audio/transcriptions" unless it
// already ends so.
QString externalEndpoint(const QString &baseURL);

// The response_format a model gets: the gpt-4o transcription models accept
// only "json", every other model gets "verbose_json" with timed segments.
QString responseFormatFor(const QString &modelID);

// Korean message of a finished request whose status is not 2xx.
QString statusMessage(int status, const QByteArray &body);

// The reply of a 2xx request turned into segments; fails on an unreadable
// or empty reply.
Result parseReply(const QByteArray &body, double compactDuration, const QString &engineLabel);

// The engine's own worker threads (conversions, body files, reading the
// tool's output), apart from the shared pool so that other background work
// never holds a transcription up.
QThreadPool *workers();

// Fixed texts callers and tests compare with.
QString onDeviceMessage();
QString emptyReplyMessage();

} // namespace TranscriptionEngine
