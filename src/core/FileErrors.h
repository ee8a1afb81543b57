#pragma once

#include <QString>

// Korean words for a failed file operation, from its errno: the cause a user
// can act on, never the system's English text.
namespace FileErrors {

// Not an errno: a write that failed although the disk takes files (a fault
// of the program, not of the disk).
constexpr int kProgramFault = -1;
// Not an errno: a store file that opens but whose content cannot be read.
constexpr int kBrokenContent = -2;
// Not an errno either: another program kept writing the file through every
// read.
constexpr int kKeepsChanging = -3;
// Not an errno: the store's path is a link whose target is not there (a
// drive or synced folder not mounted yet): nothing is read or written
// through it until the target appears.
constexpr int kDanglingLink = -10;
// Not an errno: the file's read did not end within the start-up's wait (a
// file system that hangs).
constexpr int kNotResponding = -11;
// Not an errno: another program's version of a store, which is kept before
// the app's save replaces it, is larger than the file size limit lets the
// app write (a smaller content of the app's does not help).
constexpr int kCopyPastSizeLimit = -12;

// The cause alone, for example "디스크 공간이 부족합니다".
QString cause(int errnum);
// What the user can do about that cause; empty when there is nothing to say.
QString advice(int errnum);
// "<cause>. <advice>" (the advice left out when there is none).
QString describe(int errnum);
// The same for a save that is not tried again by itself: the advice says
// what to do before trying again.
QString describeForRetryByHand(int errnum);
// The same for a file that could not be read before it is written: the
// cause says what kept it from being read, the advice that the save follows
// by itself once it can be read.
QString describeRead(int errnum);
// Why a file could not be read, for example "읽기 권한이 없습니다".
QString readCause(int errnum);
// What the user can do so that an unreadable store file is read again.
QString readAdvice(int errnum);
// True for the errors that mean the disk (or the user's quota) is full.
bool isDiskFull(int errnum);

} // namespace FileErrors
