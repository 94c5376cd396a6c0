// SPDX-License-Identifier: MIT
#include "stragglers.h"

#include "errors.h"
#include "processes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A SIGKILLed process is gone in milliseconds; one that is not after this
// long is stuck in the kernel, and the run ends without it.
constexpr int GONE_LIMIT_MS = 10000;
constexpr int TICK_MS = 5;

// The launcher's descendants, `spare`'s own excepted.
std::vector<process_info> descendants(pid_t spare)
{
    const std::vector<process_info> table = process_table();
    std::multimap<pid_t, const process_info *> children;
    for (const process_info &p : table)
        children.emplace(p.ppid, &p);
    std::vector<process_info> found;
    std::vector<pid_t> parents = {getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (it->second->pid == spare)
                continue;
            found.push_back(*it->second);
            parents.push_back(it->second->pid);
        }
    }
    return found;
}

// False only where the kernel lists a process's children (CONFIG_PROC_CHILDREN)
// and the launcher, single-threaded, has none but `spare`: the common end
// of a run, told without reading every process of the host.
bool may_have_children(pid_t spare)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(getpid()));
    FILE *f = std::fopen(path, "re");
    if (!f)
        return true;
    bool others = false;
    for (int pid; std::fscanf(f, "%d", &pid) == 1;)
        others = others || pid != spare;
    std::fclose(f);
    return others;
}

} // namespace

void adopt_orphans()
{
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        throw setup_error(std::string("cannot adopt the run's orphans (PR_SET_CHILD_SUBREAPER): ") +
                          std::strerror(errno));
}

std::vector<std::string> end_descendants(pid_t spare)
{
    std::set<pid_t> killed;
    std::map<std::string, unsigned> names;
    const pid_t self = getpid();
    if (!may_have_children(spare))
        return {};
    for (int waited = 0; waited < GONE_LIMIT_MS; waited += TICK_MS) {
        bool left = false;
        for (const process_info &p : descendants(spare)) {
            left = true;
            if (!p.runs()) {
                if (p.ppid == self)
                    waitpid(p.pid, nullptr, WNOHANG);
                continue;
            }
            if (killed.insert(p.pid).second)
                ++names[p.name];
            kill(p.pid, SIGKILL);
        }
        if (!left)
            break;
        const timespec tick{0, TICK_MS * 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
    std::vector<std::string> out;
    for (const auto &[name, count] : names)
        out.push_back(count > 1 ? name + " (" + std::to_string(count) + ")" : name);
    return out;
}

std::string stragglers_line(const std::vector<std::string> &names)
{
    if (names.empty())
        return {};
    std::string line = "still running when the program ended, killed:";
    for (size_t i = 0; i < names.size(); ++i)
        line += (i ? ", " : " ") + names[i];
    return line + "\n";
}
