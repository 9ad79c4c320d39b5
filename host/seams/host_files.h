// Files of the host build: an in-memory file system behind File:: and
// Platform::ScanDir, so that tests and fuzzers name files freely without
// touching the disk. Paths are compared exactly; a folder is every path that
// starts with "<folder>/".
#pragma once

#include <string>

namespace HostFiles {

/// Makes (or replaces) a file.
void put(const std::string& path, const std::string& bytes);
/// Removes every file.
void clear();
/// Files opened and not yet closed.
int openCount();

}  // namespace HostFiles
