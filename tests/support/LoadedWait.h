#pragma once

// The deadline of a test's wait on work it does not drive step by step: a
// save, a child process, a window manager, the sound server, D-Bus, a paint.
// On a shared machine whose cores are all busy such work takes many times its
// usual time, so the deadline is long; a wait ends as soon as its condition
// holds, so the length costs nothing when the work is quick.
constexpr int kLoadedWaitMs = 60000;
