#include "platform/WriteAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int checkWriteAccess(const char* path)
{
    if (!path || !*path)
        return 0;
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    // The effective ids, not the real ones: what a file creation would be checked against.
    return ::faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) == 0 ? 1 : 0;
}
