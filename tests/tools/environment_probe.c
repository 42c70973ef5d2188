// Preloaded into a program under test: reports on stderr every change of the environment made while the process
// has more than one thread, where another thread may be reading the environment (undefined behaviour).
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static int threads(void)
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int count = 0;
    for (struct dirent *entry = readdir(tasks); entry; entry = readdir(tasks))
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

static void note(const char *call, const char *name)
{
    const int count = threads();
    if (count != 1)
        fprintf(stderr, "environment-probe: %s(%s) with %d threads\n", call, name ? name : "", count);
}

typedef int (*Setenv)(const char *, const char *, int);

int setenv(const char *name, const char *value, int overwrite)
{
    note("setenv", name);
    return ((Setenv)dlsym(RTLD_NEXT, "setenv"))(name, value, overwrite);
}

int unsetenv(const char *name)
{
    note("unsetenv", name);
    return ((int (*)(const char *))dlsym(RTLD_NEXT, "unsetenv"))(name);
}

int putenv(char *entry)
{
    note("putenv", entry);
    return ((int (*)(char *))dlsym(RTLD_NEXT, "putenv"))(entry);
}

int clearenv(void)
{
    note("clearenv", "");
    return ((int (*)(void))dlsym(RTLD_NEXT, "clearenv"))();
}
