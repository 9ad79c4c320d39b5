// File: the file library (file.dll) through which the sound system opens,
// reads and lists every file, also the files that the sound engine reads
// through its callbacks.
//
// Files are read-only. File::open accepts the modes "rb" and "r" (and "rt");
// all of them read the bytes exactly as they stand, without newline
// translation, so File::getLength bytes can always be read and text readers
// drop a CR before an LF themselves. Any other mode is refused with a log
// entry.
//
// Each open file (_TavFileType_s, opaque) keeps its own position, a 16 KiB
// read-ahead buffer and its own lock: small reads, as decoders make them, are
// served from the buffer without a system call, and each call on a file is
// whole (a seek and a read from two threads never tear). Two threads that
// read the same file share its position, as they would with stdio.
//
// Threads. Every function may be called from any thread at the same time.
// A thread that opens files or scans directories registers itself first with
// File::registerThread and ends with File::unregisterThread. Registration
// makes the thread the owner of the files it opens: File::unregisterThread
// names in the log (level 1) every file the thread still holds open, so a
// thread that ends with files open is caught. An owned file may still be
// read, sought and closed from any thread (the sound engine reads on threads
// of its own, through its callbacks). The thread that loads file.dll (the
// game's main thread) is registered from the start.
// An unregistered thread calling File::open or File::ScanDir is a caller
// fault: the first such call of each thread logs a warning naming the thread
// and the function, and the call is served as usual; its files belong to no
// thread.
//
// Caller faults (a null file, a file closed twice, an unknown seek origin or
// mode) are logged at level 2 and give the failure result; nothing crashes
// on them.
#pragma once

#ifdef FILE_BUILD
#define FILE_API __declspec(dllexport)
#else
#define FILE_API __declspec(dllimport)
#endif

/// An open file. Opaque: only the file library looks inside.
struct _TavFileType_s;

namespace File {

enum { PATH_SIZE = 260 };  ///< bytes of one directory-list record: 259 characters and a terminator

/// A record of a directory list: a path that File::open accepts.
typedef char PathRecord_t[PATH_SIZE];
/// Filter of File::ScanDir: the entry's path in, non-zero to keep it.
typedef int (*ScanFilter_t)(const char* path);
/// Sort order of File::ScanDir, qsort-style over two records.
typedef int (*ScanCompare_t)(const void* a, const void* b);

/// Opens a file for reading. mode: "rb", "r" or "rt" (all binary, see above).
/// Returns the open file, or null when it cannot be opened (nothing is
/// logged: callers test for existence this way) or the mode is refused
/// (logged).
FILE_API _TavFileType_s* open(const char* path, const char* mode);

/// Closes a file and frees it. Returns 0, or -1 for a null file or one that
/// is not open (logged).
FILE_API int close(_TavFileType_s* file);

/// Reads up to count bytes at the file's position into buffer and advances
/// the position. Returns the number of bytes read: fewer at the end of the
/// file, 0 there or on failure.
FILE_API unsigned int readBytes(void* buffer, unsigned int count, _TavFileType_s* file);

/// Reads up to count elements of size bytes each (fread-style). Returns the
/// number of whole elements read; a partial element at the end of the file is
/// still copied into buffer.
FILE_API unsigned int read(void* buffer, unsigned int size, unsigned int count, _TavFileType_s* file);

/// Moves the position: origin 0 from the start, 1 from the current position,
/// 2 from the end. A position past the end is allowed (reads there give 0).
/// Returns 0, or -1 for a position before the start or an unknown origin,
/// leaving the position unchanged.
FILE_API int seek(_TavFileType_s* file, int offset, int origin);

/// The position in bytes from the start, or -1 for a null file.
FILE_API int tell(_TavFileType_s* file);

/// The file's length in bytes; 0 for an empty file or a null one.
FILE_API unsigned int getLength(_TavFileType_s* file);

/// Lists the files (not subdirectories) of a directory. Each entry's path is
/// the directory, a '/' (unless the directory already ends in a separator;
/// none for the empty directory, meaning the current one) and the entry's
/// name. Entries whose path would exceed 259 characters are skipped with a
/// warning, since a cut path would open another file or none.
/// filter: keeps the entries for which it returns non-zero; null keeps all.
/// compare: sorts the kept records when given; otherwise they keep the
/// system's order.
/// Stores a new list in *list (null when nothing is kept) and returns the
/// number of records in it, or -1 when the directory cannot be listed or
/// memory runs out (*list is then left as it was).
/// The caller frees the list with File::ScanDirFree.
FILE_API int ScanDir(const char* directory, PathRecord_t** list, ScanFilter_t filter, ScanCompare_t compare);

/// Frees a list of File::ScanDir; null is allowed.
FILE_API void ScanDirFree(PathRecord_t* list);

/// Registers the calling thread (see above). Calls may nest; each needs its
/// File::unregisterThread.
FILE_API void registerThread();

/// Ends the calling thread's registration; when its last registration ends,
/// logs the files it still holds open (they stay open). A thread that is not
/// registered gets a warning.
FILE_API void unregisterThread();

}  // namespace File
