// The one way the programs write a file: it appears whole or not at all.
//
// The bytes go to a temporary file .NAME.XXXXXX in the same folder (NAME
// being the file's own name), which is flushed to the disk (fsync), closed
// and renamed over `path` only once complete. A replaced file keeps its
// mode; a new one gets 0666 less the umask. While the temporary file
// exists, SIGINT, SIGTERM and SIGHUP (where not ignored) remove it before
// they end the process, and SIGXFSZ is ignored, so that a write past the
// file size limit fails (EFBIG) instead of killing the process.
//
// Failure: a Status saying why (kIo; kNoMemory; or the writer's own), the
// temporary file removed and
// a previous file at `path` exactly as it was, when the temporary file
// cannot be created or written (a full disk, a file size limit), the
// writer fails, the flush, the close or the rename fails, or `path` exists
// and is not an ordinary file we may write (a folder; a read-only file, by
// its permission or by having no write bit at all, which the superuser
// would otherwise ignore).
#ifndef CBGEN_PLATFORM_ATOMIC_FILE_H_
#define CBGEN_PLATFORM_ATOMIC_FILE_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"

// Writes the file's contents to `file`; not ok when it cannot (a write
// failure of `file` itself is found afterwards anyway; a failure with no
// message is told as "cannot be written").
using FileWriter = std::function<Status(std::FILE* file)>;

Status WriteFileAtomically(const std::string& path, const FileWriter& write);
Status WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);
Status WriteFileAtomically(const std::string& path, std::string_view text);

// An output as cbtool names it: "-" is standard output, and a path where
// something stands that is neither an ordinary file nor a folder (a pipe,
// /dev/stdout, a terminal, /dev/null; /dev/stdout even where standard output
// is an ordinary file) is opened and written as it is, there
// being no file to replace (a failure part-way leaves what was written
// there); anything else goes through WriteFileAtomically. Not ok when the
// writer or the write fails.
Status WriteOutput(const std::string& path, const FileWriter& write);
Status WriteOutput(const std::string& path, std::span<const std::uint8_t> bytes);
Status WriteOutput(const std::string& path, std::string_view text);

// Has the system start writing to the disk what the writer has given
// `file` so far (flushing its buffer first), without waiting for it, so
// that the fsync at the end waits for less: for a writer of a big file,
// called as it goes. Nothing where `file` is no ordinary file; failures
// are left for the flush at the end to find.
void StartWriteback(std::FILE* file);

// Whether WriteOutput writes `path` as it is: "-", or something there that
// is neither an ordinary file nor a folder, or a name of one of the
// process's open files (/dev/stdout, /dev/fd/N, /proc/self/fd/N).
bool WrittenInPlace(const std::string& path);

// For the tests of the write only: when set, called once the temporary
// file holds the bytes, before the flush (where a slow disk keeps a real
// run waiting).
extern void (*g_atomic_write_pause)();

#endif  // CBGEN_PLATFORM_ATOMIC_FILE_H_
