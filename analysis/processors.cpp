// Written here: no Debian library reads a control group's CPU quota, and the affinity mask is one
// system call. The files are small and read whole; anything not understood counts as no quota,
// so a strange system runs on its affinity mask, never on zero threads.
#include "analysis/processors.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include <sched.h>
#include <thread>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t\n", at);
        if (start == std::string_view::npos)
            break;
        const size_t end = std::min(line.size(), line.find_first_of(" \t\n", start));
        out.push_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t end = std::min(text.size(), text.find('\n'));
        out.push_back(text.substr(0, end));
        text.remove_prefix(std::min(text.size(), end + 1));
    }
    return out;
}

std::optional<int64_t> Number(std::string_view s)
{
    int64_t v = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// mountinfo writes a space in a path as \040 (and a tab, a line end, a backslash likewise).
std::string Unescaped(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool HasOption(std::string_view options, std::string_view name)
{
    while (!options.empty()) {
        const size_t end = std::min(options.size(), options.find(','));
        if (options.substr(0, end) == name)
            return true;
        options.remove_prefix(std::min(options.size(), end + 1));
    }
    return false;
}

// The smaller of two quotas, either possibly absent.
std::optional<unsigned> Smaller(std::optional<unsigned> a, std::optional<unsigned> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// The quota of one folder of a hierarchy (v2: cpu.max; v1: quota and period).
std::optional<unsigned> FolderQuota(const std::string& folder, bool v2)
{
    if (v2)
        return QuotaProcessors(ReadFile(folder + "/cpu.max"));
    const std::string quota = ReadFile(folder + "/cpu.cfs_quota_us");
    const std::string period = ReadFile(folder + "/cpu.cfs_period_us");
    if (quota.empty() || period.empty())
        return std::nullopt;
    return QuotaProcessors(quota + " " + period);
}

}  // namespace

std::optional<unsigned> QuotaProcessors(std::string_view cpuMax)
{
    const std::vector<std::string_view> f = Fields(cpuMax);
    if (f.size() != 2 || f[0] == "max" || f[0] == "-1")
        return std::nullopt;
    const std::optional<int64_t> quota = Number(f[0]), period = Number(f[1]);
    if (!quota || !period || *quota <= 0 || *period <= 0)
        return std::nullopt;
    // 1.5 processors' worth of time keeps two threads busy three quarters of the time.
    const int64_t processors = (*quota + *period - 1) / *period;
    return unsigned(std::clamp<int64_t>(processors, 1, 1 << 16));
}

std::optional<unsigned> CgroupQuotaProcessors(std::string_view mountInfo, std::string_view cgroups,
                                              const std::string& fileRoot)
{
    // This process's group in each hierarchy: v2's line is "0::/path"; a v1 line names its
    // controllers ("4:cpu,cpuacct:/path").
    std::optional<std::string> v2Group, v1Group;
    for (std::string_view line : Lines(cgroups)) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos)
            continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string group(line.substr(second + 1));
        if (line.substr(0, first) == "0" && controllers.empty())
            v2Group = group;
        else if (HasOption(controllers, "cpu"))
            v1Group = group;
    }
    std::optional<unsigned> smallest;
    for (std::string_view line : Lines(mountInfo)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const std::vector<std::string_view> f = Fields(line);
        const auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 4)
            continue;
        const std::string_view type = dash[1], superOptions = dash[3];
        const bool v2 = type == "cgroup2";
        if (!(v2 && v2Group) && !(type == "cgroup" && HasOption(superOptions, "cpu") && v1Group))
            continue;
        const std::string& group = v2 ? *v2Group : *v1Group;
        const std::string root = Unescaped(f[3]), mountPoint = Unescaped(f[4]);
        // The mount shows the hierarchy from its root on: the group must lie under it (in a
        // container the root is the container's own group, and the group reads "/").
        std::string relative;
        if (root == "/")
            relative = group;
        else if (group == root || group.rfind(root + "/", 0) == 0)
            relative = group.substr(root.size());
        else if (group == "/")
            relative = "/";
        else
            continue;
        // From the group up to the mount's root: a quota anywhere above limits the group too.
        std::string folder = mountPoint + (relative == "/" ? "" : relative);
        for (;;) {
            smallest = Smaller(smallest, FolderQuota(fileRoot + folder, v2));
            if (folder.size() <= mountPoint.size())
                break;
            folder.erase(folder.rfind('/'));
            if (folder.size() < mountPoint.size())
                folder = mountPoint;
        }
    }
    return smallest;
}

unsigned ProcessorsAllowed()
{
    unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        processors = std::max(1, CPU_COUNT(&set));
    const std::optional<unsigned> quota =
        CgroupQuotaProcessors(ReadFile("/proc/self/mountinfo"), ReadFile("/proc/self/cgroup"), "");
    return quota ? std::min(processors, *quota) : processors;
}
