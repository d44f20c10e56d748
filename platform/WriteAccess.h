#pragma once

// Whether this process may create files in a folder.

// 1 when the folder grants write and search to the process's effective user and groups, else 0
// (a missing path, a file, a folder without the rights, a read-only volume). Only 1 means
// writable.
int checkWriteAccess(const char* path);
