#pragma once
// The processes a measured program runs as: it and its descendants (WebKit's web and network
// processes are children of the program).
#include <sys/types.h>

#include <vector>

/// `root` and every descendant, found through the parent field of /proc/<pid>/stat.
std::vector<pid_t> processTree(pid_t root);
