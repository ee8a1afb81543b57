#pragma once

#include <QString>

// Korean words for an FFmpeg error code: a file error by its errno (the
// same words as every other file failure), the common media errors by name,
// anything else by its number; never FFmpeg's English text.
namespace AvErrorText {

// The cause alone, without a final full stop. `reading`: the failed step
// read a file (a refused permission is then one to read).
QString cause(int averror, bool reading = false);
// The errno inside an FFmpeg error code, or 0 when it holds none.
int errnoOf(int averror);

} // namespace AvErrorText
