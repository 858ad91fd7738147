// The working directory and directory creation.
#include <sys/stat.h>

#include <QDir>

#include "ui/toolkit/toolkit.h"

std::string GetDir() { return QDir::currentPath().toStdString(); }

int MakeDir(const char* path)
{
    if (!path) return -1;
    return mkdir(path, 0777) == 0 ? 0 : -1;
}
