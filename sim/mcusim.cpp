// mcusim: runs a program against the simulated board and reports what the
// board's MCUs ended up with.
//
// The board is a state file in a private temporary directory, mapped by
// libmcusim.so in every process of the program; the launcher creates it,
// hands its settings to the library in MCUSIM_* variables, waits for the
// program and then reads the state back for the report.
#include "board_state.h"
#include "mcu_models.h"
#include "mcusim_options.h"
#include "mcusim_report.h"
#include "sim_names.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Drives one simulated run from argument parsing to exit status. main parses the options and calls
// run, which prepares the board's files and a list of settings, turns them into an environment and
// a command line, and hands both to run_program. Once the program has ended, run reads the state
// file back, composes the report and maps the outcome to a status. A board_files object owns the
// temporary directory, so the state must be read before run returns. Failures travel as
// exceptions: usage_error for bad input, setup_error for a board that cannot be prepared.
extern char **environ;

namespace {

// These share the number range of the program's own exit codes: a program that exits with 124
// gives the same status as a timeout, and only the report's first line, "exit 124" or "timeout",
// tells them apart.
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SETUP = 125;   // the board could not be set up
constexpr int EXIT_TIMEOUT = 124;
// Added to the signal number as shells do: death by signal 11 gives 139.
constexpr int SIGNAL_EXIT_BASE = 128;

struct setup_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads errno when called, so nothing that may change errno should come between the failing call
// and this one.
std::string errno_text(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

fs::path own_directory()
{
    // The link names the real executable even when the launcher was started through PATH or a
    // symbolic link, so the files beside it are found from any working directory.
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw setup_error("cannot find my own executable: " + ec.message());
    return self.parent_path();
}

void write_file(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a failed open or write to light as one error; left to the destructor, a
    // failure would pass unnoticed.
    if (!out.flush())
        throw setup_error("cannot write " + path.string());
}

// The image the flash is judged against: at most one byte more than the
// largest flash is read, which is enough to tell that it does not fit.
struct judged_image {
    bool known = false;
    std::vector<uint8_t> bytes;
    // Length of the whole file, which can exceed bytes.size() because the buffer is capped.
    size_t size = 0;

    mcusim::launch_image view() const { return {known, bytes.data(), bytes.size(), size}; }
};

// An image guessed from the last argument may turn out not to be a file, which just leaves known
// false. A path given with --image that cannot be read is a usage error.
judged_image load_image(const mcusim_options &o)
{
    judged_image image;
    std::string path = o.image;
    if (path.empty()) {
        // By default the image is what the tool is given last, if that is a file.
        if (o.program.size() < 2)
            return image;
        struct stat st{};
        path = o.program.back();
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return image;
    }
    size_t largest = 0;
    for (const mcusim::mcu_model *m : mcusim::mcu_models())
        largest = std::max(largest, m->flash_size);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw usage_error("--image: cannot read '" + path + "': " + std::strerror(errno));
    // With a largest flash of 1000 bytes, 1001 are requested: a 600-byte file leaves both bytes
    // and size at 600, while a 5000-byte file leaves 1001 in bytes and 5000 in size.
    image.bytes.resize(largest + 1);
    in.read(reinterpret_cast<char *>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    image.bytes.resize(static_cast<size_t>(in.gcount()));
    image.size = image.bytes.size();
    struct stat st{};
    // Only a regular file has a useful length in stat; for a pipe the size stays one above the
    // largest flash, which is still too big to fit.
    if (image.size > largest && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        image.size = static_cast<size_t>(st.st_size);
    image.known = true;
    return image;
}

// The settings of the MCU models' own options, by variable.
std::vector<std::pair<std::string, std::string>> model_settings(const mcusim_options &o, const judged_image &image)
{
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto &[option, value] : o.model_values) {
        char text[1024];
        // The buffer serves both outcomes: the setting's value on success, the reason for the
        // refusal on failure.
        if (!option->to_setting(value.c_str(), image.view(), text, sizeof text))
            throw usage_error(std::string(option->name) + ": " + text);
        // Values that share a variable are gathered in the order given: "a" and then "b" become
        // "a,b".
        auto same = std::find_if(settings.begin(), settings.end(), [&](const auto &s) { return s.first == option->env; });
        if (same == settings.end())
            settings.emplace_back(option->env, text);
        else
            same->second += std::string(",") + text;
    }
    return settings;
}

std::string join(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

// The addresses that answer: every model's but the absent ones.
std::string present_mcus(const mcusim_options &o)
{
    std::vector<std::string> present;
    for (const mcusim::mcu_model *m : mcusim::mcu_models()) {
        // Repeated addresses in o.absent do no harm, since only their presence matters. With every
        // model absent the result is an empty list.
        if (std::find(o.absent.begin(), o.absent.end(), m->address) != o.absent.end())
            continue;
        char address[8];
        std::snprintf(address, sizeof address, "0x%02x", m->address);
        present.push_back(address);
    }
    return join(present);
}

// The stand-ins the run offers: the built ones, or a copy without the missing.
fs::path standins_directory(const mcusim_options &o, const fs::path &built, const fs::path &run_dir)
{
    if (o.shell_missing.empty())
        return built;
    fs::path dir = run_dir / "standins";
    fs::create_directory(dir);
    for (const char *name : mcusim::STANDIN_NAMES) {
        bool missing = false;
        for (const std::string &m : o.shell_missing)
            missing = missing || m == name;
        if (!missing)
            fs::create_symlink(built / name, dir / name);
    }
    return dir;
}

// Ties the run's temporary directory to a scope: the destructor removes it with its contents, also
// when an exception unwinds run.
class board_files {
public:
    board_files()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mcusim.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        // mkdtemp replaces the XXXXXX in place, so it needs a writable, terminated copy of the
        // pattern.
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            throw setup_error(errno_text("cannot create a directory from " + pattern));
        dir_ = name.data();
    }
    ~board_files()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A copy would remove the directory while the other object still relied on it.
    board_files(const board_files &) = delete;
    board_files &operator=(const board_files &) = delete;
    const fs::path &dir() const { return dir_; }

private:
    fs::path dir_;
};

// The state is initialised in memory and written at its full size, so the file is complete before
// the program starts and can map it.
void create_state(const fs::path &path)
{
    std::string state(mcusim::board_state_size(), '\0');
    mcusim::board_state_init(state.data());
    write_file(path, state);
}

// The state as the program left it; empty when it is damaged.
std::string read_state(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string state(mcusim::board_state_size(), '\0');
    in.read(state.data(), static_cast<std::streamsize>(state.size()));
    // A missing or truncated file gives a short count, so the content check only sees a buffer
    // that was filled completely.
    if (in.gcount() != static_cast<std::streamsize>(state.size()) ||
        !mcusim::board_state_check(state.data(), state.size()))
        return {};
    return state;
}

// With a runner the preload is the guest's alone: a host runner with a
// foreign library preloaded would not start, and the launcher's own
// LD_PRELOAD (host libraries) means nothing to the guest, so it is dropped.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>> &settings,
                                           const fs::path &library, bool runner)
{
    std::vector<std::string> env;
    std::string preload = library.string();
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        // Settings of an outer run must not leak into this board.
        if (entry.rfind(mcusim::ENV_PREFIX, 0) == 0)
            continue;
        if (entry.rfind("LD_PRELOAD=", 0) == 0) {
            // 11 is the length of "LD_PRELOAD=". An inherited value "/x/a.so" gives LIB:/x/a.so,
            // with the simulator first so that its symbols are found first; an empty value adds no
            // stray colon.
            if (entry.size() > 11 && !runner)
                preload += ":" + entry.substr(11);
            continue;
        }
        env.push_back(entry);
    }
    if (!runner)
        env.push_back("LD_PRELOAD=" + preload);
    for (const auto &[name, value] : settings)
        env.push_back(name + "=" + value);
    return env;
}

// RUNNER... -E LD_PRELOAD=LIB PROGRAM ARGS, or the program itself.
std::vector<std::string> command_line(const mcusim_options &o, const fs::path &library)
{
    // Without a runner the library arrives through the LD_PRELOAD that child_environment sets, so
    // both functions must use the same test for a runner.
    if (o.runner.empty())
        return o.program;
    std::vector<std::string> command = o.runner;
    command.push_back("-E");
    command.push_back("LD_PRELOAD=" + library.string());
    command.insert(command.end(), o.program.begin(), o.program.end());
    return command;
}

// The code carries no meaning for timed_out; run then looks at how alone.
struct outcome {
    enum { exited, signalled, timed_out } how;
    int code; // exit status or signal number
};

// Runs the program in its own process group, which a timeout kills whole.
outcome run_program(const std::vector<std::string> &program, const std::vector<std::string> &env, double timeout)
{
    sigset_t handled, original;
    sigemptyset(&handled);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTTOU})
        sigaddset(&handled, sig);
    // Blocked before the fork, so a child that ends at once leaves SIGCHLD pending for the wait
    // below. Blocking SIGTTOU lets tcsetpgrp work from a background group, where it would
    // otherwise stop the launcher.
    sigprocmask(SIG_BLOCK, &handled, &original);

    // An interactive run hands the terminal to the program, as a shell would.
    bool terminal = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();

    std::vector<char *> argv, envp;
    for (const std::string &a : program)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    // Text still buffered here would otherwise appear after the program's own output.
    std::cout.flush();
    std::cerr.flush();
    pid_t pid = fork();
    if (pid < 0)
        throw setup_error(errno_text("cannot fork"));
    if (pid == 0) {
        // Parent and child both set the group and hand over the terminal, so it does not matter
        // which of them runs first.
        setpgid(0, 0);
        if (terminal)
            tcsetpgrp(STDIN_FILENO, getpid());
        // A signal mask survives exec, so without this the program would start with SIGINT and
        // SIGTERM blocked. It follows tcsetpgrp, which needs SIGTTOU blocked.
        sigprocmask(SIG_SETMASK, &original, nullptr);
        execvpe(argv[0], argv.data(), envp.data());
        // Saved because fprintf may change errno. 127 for a program not found and 126 for other
        // failures follow shell custom; _exit skips the exit handlers inherited from the parent.
        int error = errno;
        std::fprintf(stderr, "mcusim: cannot run %s: %s\n", argv[0], std::strerror(error));
        _exit(error == ENOENT ? 127 : 126);
    }
    setpgid(pid, pid);
    if (terminal)
        tcsetpgrp(STDIN_FILENO, pid);

    // Monotonic time, so setting the system clock does not move the limit. At 10.7 s a timeout of
    // 1.5 gives 11 s and 1200000000 ns, which is carried to 12.2 s.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeout);
    deadline.tv_nsec += static_cast<long>((timeout - std::floor(timeout)) * 1e9);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }

    outcome result{outcome::exited, 0};
    for (;;) {
        int status = 0;
        // Asked before each wait, because one pending SIGCHLD can stand for several changes: the
        // status decides, not the signal.
        pid_t done = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (done == pid && WIFSTOPPED(status)) {
            // Stopped from the terminal: stop with it, and carry on together.
            if (terminal)
                tcsetpgrp(STDIN_FILENO, getpgrp());
            // The launcher halts here until something continues it; only then does the program get
            // the terminal and its own SIGCONT.
            kill(getpid(), SIGSTOP);
            if (terminal)
                tcsetpgrp(STDIN_FILENO, pid);
            kill(-pid, SIGCONT);
            continue;
        }
        if (done == pid) {
            result = WIFSIGNALED(status) ? outcome{outcome::signalled, WTERMSIG(status)}
                                         : outcome{outcome::exited, WEXITSTATUS(status)};
            break;
        }
        siginfo_t info{};
        int sig;
        // Zero means no limit, and the deadline computed above is then never consulted.
        if (timeout > 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
            // Borrows a second: 12.2 s less 12.5 s is 0 s and -300000000 ns, which becomes -1 s
            // and 700000000 ns, and the negative seconds show that the deadline has passed.
            if (left.tv_nsec < 0) {
                left.tv_sec -= 1;
                left.tv_nsec += 1000000000L;
            }
            if (left.tv_sec < 0) {
                // The negative pid addresses the group, so children that stayed in it die too;
                // waitpid then reaps the program itself.
                kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
                result = {outcome::timed_out, 0};
                break;
            }
            // Gives -1 when the time runs out or the call is interrupted; the next round checks
            // the child and the deadline again.
            sig = sigtimedwait(&handled, &info, &left);
        } else {
            sig = sigwaitinfo(&handled, &info);
        }
        if (sig > 0 && sig != SIGCHLD && sig != SIGTTOU)
            kill(-pid, sig); // the program decides what an interrupt means
    }
    // Done before the mask is restored: the launcher is in a background group here, and an
    // unblocked SIGTTOU would stop it.
    if (terminal)
        tcsetpgrp(STDIN_FILENO, getpgrp());
    sigprocmask(SIG_SETMASK, &original, nullptr);
    return result;
}

std::string signal_name(int sig)
{
    // Signal 11 becomes "SIGSEGV"; a signal without an abbreviation, such as a real-time one, is
    // reported by number.
    const char *abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
}

int run(const mcusim_options &o)
{
    fs::path dir = own_directory();
    fs::path library = o.preload.empty() ? dir / mcusim::LIBRARY_NAME : fs::absolute(o.preload);
    fs::path built_standins = dir / "standins";
    if (access(library.c_str(), R_OK) != 0)
        throw setup_error(errno_text("cannot find " + library.string()));

    // Both can refuse the user's input, so they run before the temporary directory is made.
    const judged_image image = load_image(o);
    const auto model_values = model_settings(o, image);

    board_files files;
    fs::path state = files.dir() / "board";
    create_state(state);

    std::vector<std::pair<std::string, std::string>> settings{{mcusim::ENV_STATE, state.string()}};
    if (o.build_info) {
        fs::path info = files.dir() / "halvern_build_info";
        write_file(info, *o.build_info);
        settings.emplace_back(mcusim::ENV_BUILD_INFO, info.string());
    }
    if (o.no_bus)
        settings.emplace_back(mcusim::ENV_NO_BUS, "1");
    if (!o.absent.empty())
        settings.emplace_back(mcusim::ENV_MCUS, present_mcus(o));
    if (!o.faults.empty())
        settings.emplace_back(mcusim::ENV_FAULTS, join(o.faults));
    settings.insert(settings.end(), model_values.begin(), model_values.end());
    if (o.clock_start)
        settings.emplace_back(mcusim::ENV_CLOCK_START, std::to_string(*o.clock_start));
    if (!o.clock_backs.empty())
        settings.emplace_back(mcusim::ENV_CLOCK_BACK, join(o.clock_backs));
    if (o.real_time)
        settings.emplace_back(mcusim::ENV_REAL_TIME, "1");
    if (o.shell) {
        settings.emplace_back(mcusim::ENV_SHELL, "1");
        settings.emplace_back(mcusim::ENV_STANDINS, standins_directory(o, built_standins, files.dir()).string());
    }
    if (o.shell_echo)
        settings.emplace_back(mcusim::ENV_SHELL_ECHO, "1");
    if (!o.transcript.empty()) {
        // Absolute, so that a program that changes directory still finds it.
        fs::path transcript = fs::absolute(o.transcript);
        // Created or emptied up front, so an unusable path is refused before the program runs and
        // no old text remains. Only the path is passed on.
        int fd = ::open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw usage_error(errno_text("--transcript: cannot create " + o.transcript));
        ::close(fd);
        settings.emplace_back(mcusim::ENV_TRANSCRIPT, transcript.string());
    }

    outcome result = run_program(command_line(o, library), child_environment(settings, library, !o.runner.empty()),
                                 o.timeout);

    std::string report;
    switch (result.how) {
    case outcome::exited: report = "exit " + std::to_string(result.code) + "\n"; break;
    case outcome::signalled: report = "signal " + signal_name(result.code) + "\n"; break;
    case outcome::timed_out: report = "timeout\n"; break;
    }
    const std::string board = read_state(state);
    // Empty is read_state's sign of damage; the run then ends without a report, not even the
    // outcome line.
    if (board.empty())
        throw setup_error("the board's state file " + state.string() + " is damaged");
    report += board_report(*reinterpret_cast<const mcusim::board_header *>(board.data()), image.view());

    if (o.report.empty()) {
        std::cerr << report << std::flush;
    } else {
        std::ofstream out(o.report, std::ios::trunc);
        out << report;
        if (!out.flush())
            throw setup_error("cannot write the report to " + o.report);
    }
    switch (result.how) {
    case outcome::exited: return result.code;
    case outcome::signalled: return SIGNAL_EXIT_BASE + result.code;
    case outcome::timed_out: return EXIT_TIMEOUT;
    }
    return EXIT_SETUP;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        mcusim_options o = parse_options(argc, argv);
        // Comes first because parse_options returns at --help without asking for a program.
        if (o.help) {
            std::cout << mcusim_usage();
            return 0;
        }
        return run(o);
    } catch (const usage_error &e) {
        std::cerr << "mcusim: " << e.what() << "\nTry 'mcusim --help'.\n";
        return EXIT_USAGE;
    } catch (const setup_error &e) {
        std::cerr << "mcusim: " << e.what() << "\n";
        return EXIT_SETUP;
    } catch (const std::exception &e) {
        // Errors thrown by std::filesystem and the rest of the standard library end up here and
        // count as setup failures.
        std::cerr << "mcusim: " << e.what() << "\n";
        return EXIT_SETUP;
    }
}
