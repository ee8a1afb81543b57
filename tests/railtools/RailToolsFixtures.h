#pragma once

#include "app/AppState.h"
#include "services/VoiceTranslatorEngine.h"

#include <QTest>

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
    QTest::qWaitFor([listed] { return *listed; }, 15000);
}

} // namespace RailToolsFixtures
