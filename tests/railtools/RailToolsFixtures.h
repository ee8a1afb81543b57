#pragma once

#include "support/LoadedWait.h"
#include "app/AppState.h"
#include "services/VoiceTranslatorEngine.h"

#include <QLabel>
#include <QTest>
#include <QWidget>

#include <memory>

namespace RailToolsFixtures {

// The speech engine lists the output devices off the main thread when it
// starts, continuing on itself; under Qt 6.4 an engine taken away before that
// continuation ran trips an assertion. A test that may end quickly waits for
// a listing of its own, queued behind the one of the start.
inline void waitForEngineStart(AppState *app)
{
    auto listed = std::make_shared<bool>(false);
    app->translator()->refreshAudioDevices([listed] { *listed = true; });
    QTest::qWaitFor([listed] { return *listed; }, kLoadedWaitMs);
}

// The first child of type T shown within `root` with this accessible name
// (and this accessible description, where one is given).
template <typename T> T *named(QWidget *root, const QString &name, const QString &description = QString())
{
    for (T *w : root->findChildren<T *>()) {
        if (w->accessibleName() == name && w->isVisibleTo(root)
            && (description.isEmpty() || w->accessibleDescription() == description))
            return w;
    }
    return nullptr;
}

// Whether a label shown within `root` reads `text`.
inline bool showsText(QWidget *root, const QString &text)
{
    for (QLabel *l : root->findChildren<QLabel *>()) {
        if (l->isVisibleTo(root) && l->text() == text)
            return true;
    }
    return false;
}

} // namespace RailToolsFixtures
