#include "app/AppState.h"

void AppState::requestEmailOTP(const QString &, const QString &, std::function<void(QString)> done) { done(QString()); }
void AppState::verifyEmailOTP(const QString &, const QString &, const QString &, std::function<void(QString)> done) { done(QString()); }
void AppState::signInWithAPIKey(const QString &, const QString &, const QString &, std::function<void(QString)> done) { done(QString()); }
void AppState::signOut() { cancelAllTranscriptions(); }
