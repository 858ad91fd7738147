// The working directory and directory creation.
#include <sys/stat.h>

#include <QDir>

#include "toolkit/toolkit.h"

// A working directory that no longer exists has no path: "." still names it, so
// files formed from it fail to open rather than land in the root directory.
std::string GetDir()
{
    const QString path = QDir::currentPath();
    return path.isEmpty() ? "." : path.toStdString();
}

int MakeDir(const char* path)
{
    if (!path) return -1;
    return mkdir(path, 0777) == 0 ? 0 : -1;
}
