/*
 * Appends the setting to any tunables already present, then restarts through /proc/self/exe;
 * finding the setting in the environment ends the second run's call.
 */
#include "app/huge_page_malloc.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

void ensure_huge_page_malloc(char* argv[]) {
    const char* current = std::getenv("GLIBC_TUNABLES");
    std::string tunables = current ? current : "";
    if (tunables.find("glibc.malloc.hugetlb=") != std::string::npos) return;
    tunables += tunables.empty() ? "glibc.malloc.hugetlb=1" : ":glibc.malloc.hugetlb=1";
    if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
    execv("/proc/self/exe", argv);
}
