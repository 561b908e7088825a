// How many processors this process may use: the ones its affinity mask allows (a `taskset`, a
// batch runner's job slot, a container's cpuset) and, where its control group sets a CPU quota
// (cgroup v2 `cpu.max`, v1 `cpu.cfs_quota_us`), no more than that quota, rounded up; the
// smaller of the two, at least 1. std::thread::hardware_concurrency() counts the machine's
// processors instead, so that a program given two of fifteen would start fifteen threads.
// Internal to analysis/; the engine's thread count (analysis/jobs.h) starts from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The processors of this process's affinity mask and its quota, read now.
unsigned ProcessorsAllowed();

// The pieces, for tests on files made for them.
// The processors a quota allows, rounded up, from the text of `cpu.max` ("max 100000",
// "150000 100000") or v1's quota and period files joined by a space ("-1 100000"); none when
// unlimited or not understood.
std::optional<unsigned> QuotaProcessors(std::string_view cpuMax);
// The smallest quota on the path from this process's control group to the root, read through
// the mounts of /proc/self/mountinfo (text given) for the groups of /proc/self/cgroup (text
// given); fileRoot is prefixed to every path read ("" for the real files).
std::optional<unsigned> CgroupQuotaProcessors(std::string_view mountInfo, std::string_view cgroups,
                                              const std::string& fileRoot);
