// The number of threads this process has now (Linux only), for tests that check that a
// component leaves no thread behind.
#pragma once

#include <dirent.h>

inline int threadCount()
{
    int count = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}
