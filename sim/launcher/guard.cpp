// SPDX-License-Identifier: MIT
#include "guard.h"

#include "shared/sim_names.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <glob.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Judges from a program's file header whether the dynamic loader would put the library into it,
// and masks the host's devices with /dev/null in a private mount namespace. For the first,
// preload_mismatch() finds the file with resolve(), has inspect() fill an elf_kind for the program
// and for the library, and compares the two. The second, hide_host_devices(), changes the calling
// process for good, so it belongs in the forked child before the exec. Both answer with a text,
// empty when there is nothing to object to.
struct elf_kind {
    bool elf = false;
    unsigned char elf_class = 0;
    unsigned char data = 0;
    unsigned machine = 0;
    bool dynamic = false;     // has a program interpreter: the dynamic loader runs it
    std::string interpreter;  // of a "#!" script
};

// Walks the program header table by the file's own entry size: with e_phoff 64 and e_phentsize 56,
// entry 2 is read at 176. A table cut short counts as having no interpreter, so preload_mismatch()
// takes such a file for a static program.
template <typename Header, typename Program>
bool has_interp(int fd, const Header &h)
{
    for (unsigned i = 0; i < h.e_phnum; ++i) {
        Program p{};
        if (pread(fd, &p, sizeof p, static_cast<off_t>(h.e_phoff + i * h.e_phentsize)) != sizeof p)
            return false;
        if (p.p_type == PT_INTERP)
            return true;
    }
    return false;
}

// A file that is missing, unreadable or of neither kind comes back as the default elf_kind, with
// `elf` false and no interpreter; the callers tell failure by that alone.
elf_kind inspect(const std::string &path)
{
    elf_kind kind;
    // Only a regular file is looked into: opening a FIFO would wait for a writer.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return kind;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return kind;
    unsigned char head[128] = {};
    const ssize_t got = pread(fd, head, sizeof head, 0);
    if (got >= 2 && head[0] == '#' && head[1] == '!') {
        const char *p = reinterpret_cast<const char *>(head) + 2;
        while (*p == ' ' || *p == '\t')
            ++p;
        const char *end = p;
        while (*end && *end != ' ' && *end != '\t' && *end != '\n' && end < reinterpret_cast<char *>(head) + got)
            ++end;
        // Only the first word is kept: "#! /bin/sh -e" gives "/bin/sh".
        kind.interpreter.assign(p, end);
    } else if (got >= static_cast<ssize_t>(sizeof(Elf32_Ehdr)) && memcmp(head, ELFMAG, SELFMAG) == 0) {
        kind.elf = true;
        kind.elf_class = head[EI_CLASS];
        kind.data = head[EI_DATA];
        // The two classes lay their headers out differently after e_entry begins, so the class
        // byte has to pick the structure before e_phoff and e_phnum mean anything.
        if (kind.elf_class == ELFCLASS64 && got >= static_cast<ssize_t>(sizeof(Elf64_Ehdr))) {
            Elf64_Ehdr h;
            memcpy(&h, head, sizeof h);
            kind.machine = h.e_machine;
            kind.dynamic = has_interp<Elf64_Ehdr, Elf64_Phdr>(fd, h);
        } else {
            Elf32_Ehdr h;
            memcpy(&h, head, sizeof h);
            kind.machine = h.e_machine;
            kind.dynamic = has_interp<Elf32_Ehdr, Elf32_Phdr>(fd, h);
        }
    }
    close(fd);
    return kind;
}

// The file execvp would run for `program`.
std::string resolve(const std::string &program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // An empty entry stands for the current directory. `<=` lets a trailing colon count as one:
    // for "/bin:" the second round starts at 5, the size, and tries "./" plus the name.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = (end == start ? "." : dirs.substr(start, end - start)) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    // Found nowhere: the bare name goes back, and inspect() then looks for it in the current
    // directory.
    return program;
}

std::string machine_name(const elf_kind &k)
{
    const char *name = nullptr;
    switch (k.machine) {
    case EM_X86_64: name = "x86-64"; break;
    case EM_386: name = "i386"; break;
    case EM_ARM: name = "ARM"; break;
    case EM_AARCH64: name = "AArch64"; break;
    case EM_MIPS: name = "MIPS"; break;
    case EM_RISCV: name = "RISC-V"; break;
    case EM_PPC: name = "PowerPC"; break;
    case EM_PPC64: name = "PowerPC64"; break;
    }
    // A machine without a name here is shown by its number, as in "machine 258".
    std::string text = name ? name : "machine " + std::to_string(k.machine);
    text += k.elf_class == ELFCLASS64 ? " (64-bit" : " (32-bit";
    return text + (k.data == ELFDATA2MSB ? ", big-endian)" : ", little-endian)");
}

// The text goes out in a single write because the kernel accepts an id map only once and whole; a
// short write counts as failure.
bool write_proc(const char *path, const std::string &text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

} // namespace

std::string preload_mismatch(const std::string &program, const std::string &library)
{
    const std::string path = resolve(program);
    elf_kind target = inspect(path);
    // One level only: for "#!/usr/bin/env python3" it is /usr/bin/env that is judged. An
    // interpreter that is itself a script ends as "not ELF" below.
    if (!target.interpreter.empty()) // a script: the library goes into its interpreter
        target = inspect(resolve(target.interpreter));
    const elf_kind lib = inspect(library);
    if (!lib.elf)
        return library + " is not a shared library";
    if (!target.elf)
        return {}; // not a program the launcher can judge; the loaded check after the run still applies
    // Checked before the machine, since a static program ignores LD_PRELOAD even when it is built
    // for the same one.
    if (!target.dynamic)
        return path + " is a static program: the dynamic loader never preloads " + mcusim::LIBRARY_NAME +
               " into it, and it would reach the host's real files and bus";
    // The machine number alone does not settle it: x32 programs carry EM_X86_64 as well, but in
    // the 32-bit class.
    if (target.machine != lib.machine || target.elf_class != lib.elf_class || target.data != lib.data)
        return library + " is built for " + machine_name(lib) + " and " + path + " for " + machine_name(target) +
               ": the dynamic loader would drop the library, and the program would reach the host's real files "
               "and bus; give --preload a " + mcusim::LIBRARY_NAME + " built for " + machine_name(target);
    return {};
}

std::string hide_host_devices()
{
    // What there is to hide, in the host's own view.
    std::vector<std::string> found;
    glob_t matches{};
    glob("/dev/i2c-*", 0, nullptr, &matches);
    glob("/dev/i2c/*", GLOB_APPEND, nullptr, &matches);
    // GLOB_NOCHECK adds the path itself even when nothing matches, so the access() test below
    // decides whether it exists.
    glob(mcusim::BUILD_INFO_PATH, GLOB_APPEND | GLOB_NOCHECK, nullptr, &matches);
    for (size_t i = 0; i < matches.gl_pathc; ++i)
        if (access(matches.gl_pathv[i], F_OK) == 0)
            found.emplace_back(matches.gl_pathv[i]);
    globfree(&matches);

    std::string failed; // the step that failed, with its errno
    // Reads errno, so it has to run straight after the step that failed. Each later step first
    // checks that `failed` is empty, which keeps the first reason.
    auto fails = [&](const std::string &step) { failed = step + ": " + std::strerror(errno); };
    // Read before unshare(): in a new user namespace without id maps, getuid() and getgid() give
    // the overflow ids instead.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    // Root can take a mount namespace directly. Another user needs a user namespace with it, which
    // grants the right to mount inside.
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            fails("unshare");
    } else if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        fails("unshare");
    } else {
        // The same ids inside: the program runs as its own user.
        write_proc("/proc/self/setgroups", "deny");
        // Uid 1000 writes "1000 1000 1": one id, mapped to itself. An unprivileged process may
        // write gid_map only after setgroups is denied, hence the order.
        if (!write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
            !write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
            fails("the user namespace's id maps");
    }
    // Nothing done here may reach the host's own mount table.
    if (failed.empty() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fails("a private mount table");
    for (const std::string &path : found)
        if (failed.empty() && mount("/dev/null", path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            fails("mounting /dev/null over " + path);
    // A failed step matters only if there was something to hide; a host without these devices runs
    // the program even where namespaces are forbidden.
    if (failed.empty() || found.empty())
        return {};
    std::string list;
    for (const std::string &path : found)
        list += (list.empty() ? "" : ", ") + path;
    return "cannot hide the host's " + list + " from the program (" + failed +
           "), and a process that drops the simulator's library would reach it";
}
