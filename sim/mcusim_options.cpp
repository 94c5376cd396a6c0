// Command line of the launcher. Everything is checked here, so the preload
// library only ever sees well-formed settings.
#include "mcusim_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

// Holds the help text and turns the argument vector into a mcusim_options. parse_options walks the
// options once, takes a value inline or from the next argument, and leaves the details to small
// helpers for ranges, lists and fault rules. Accepted faults, version readings and clock steps are
// rewritten into one uniform text form, whatever number base the user typed. The first value that
// is refused ends the parse with a usage_error. Whatever follows the options becomes the program's
// command line.
const char MCUSIM_USAGE[] =
    "Usage: mcusim [options] -- PROGRAM [ARGS...]\n"
    "Runs PROGRAM against the simulated board and reports what its MCUs hold.\n"
    "\n"
    "Board:\n"
    "  --board TEXT          build-information file holding TEXT (no newline added)\n"
    "  --build-info FILE     build-information file holding FILE's bytes\n"
    "  --no-bus              there is no /dev/i2c-0\n"
    "  --absent ADDR         no MCU answers at ADDR (0x50 or 0x51)\n"
    "  --version LIST        readings of the 0x50 version register, last repeats (default 3)\n"
    "  --boot-version N      boot version at 0x51 (default 1)\n"
    "Faults:\n"
    "  --fail KIND[/REG]:N[:ERRNO]   Nth (or * every) operation of KIND fails (default EIO);\n"
    "                        KIND: open addr read write raw trigger data finish\n"
    "  --bad-checksum P:K    0x51 answers a wrong checksum for page P the first K times\n"
    "Time:\n"
    "  --clock-start SECS    virtual calendar start (default 1767225600)\n"
    "  --clock-back S@N      after the Nth wait the calendar goes back S seconds\n"
    "  --real-time           real waits and clocks\n"
    "Commands:\n"
    "  --shell               run commands through /bin/sh with the stand-ins\n"
    "  --shell-echo          stand-ins also print their call (implies --shell)\n"
    "  --shell-missing NAME  no stand-in NAME: gpio, ubus, signal-led.sh (implies --shell)\n"
    "Foreign programs:\n"
    "  --runner 'CMD...'     run PROGRAM as CMD... -E LD_PRELOAD=LIB PROGRAM ARGS (a qemu-user\n"
    "                        command line); LD_PRELOAD stays out of CMD's own environment\n"
    "  --preload LIB         the simulator library (a libmcusim.so) built for PROGRAM's\n"
    "                        architecture (default: the one beside mcusim)\n"
    "Output:\n"
    "  --transcript FILE     write the transcript to FILE\n"
    "  --report FILE         write the report to FILE instead of standard error\n"
    "  --image FILE          image to compare the flash with (default: last argument)\n"
    "  --timeout SECS        kill the program after SECS real seconds (default 120, 0: never)\n"
    "  --help                this text\n";

namespace {

// parse_fault accepts exactly these words, and the help text lists them again, so a new kind
// belongs in both places.
const char *const FAULT_KINDS[] = {"open", "addr", "read", "write", "raw", "trigger", "data", "finish"};
// standins_directory matches the accepted names against mcusim::STANDIN_NAMES. A name found only
// here would be accepted and leave nothing out; one found only there would be refused.
const char *const STANDINS[] = {"gpio", "ubus", "signal-led.sh"};

bool parse_integer(const std::string &text, long long &out)
{
    if (text.empty() || text.size() > 30)
        return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: "0x50" is 80, "010" is 8 and "10" is 10. Overflow shows in
    // errno, and trailing text or a lack of digits in *end; out is written only on success.
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno || *end)
        return false;
    out = v;
    return true;
}

// Both bounds are inclusive. The range is tested only after a successful parse, so v is never read
// unset.
long long integer_in(const std::string &option, const std::string &text, long long low, long long high)
{
    long long v;
    if (!parse_integer(text, v) || v < low || v > high)
        throw usage_error(option + ": '" + text + "' is not a number from " + std::to_string(low) +
                          " to " + std::to_string(high));
    return v;
}

std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    // getline yields no final empty piece, so it is added here: "a:" gives "a" and "", and "3,"
    // gives "3" and "", which integer_in then refuses. Empty text gives no pieces at all.
    if (!text.empty() && text.back() == sep)
        parts.emplace_back();
    return parts;
}

// Callers pass at most 0xFF, so the result is four characters: 5 becomes "0x05".
std::string hex_byte(long long v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02llx", v);
    return buf;
}

// Returns the rule with its defaults filled in: "read/3:2" becomes "read/0x03:2:EIO", and
// "write:*:ENXIO" stays as it is.
std::string parse_fault(const std::string &item)
{
    const std::string option = "--fail";
    std::vector<std::string> parts = split(item, ':');
    if (parts.size() < 2 || parts.size() > 3)
        throw usage_error(option + ": '" + item + "' is not KIND[/REG]:N[:ERRNO]");
    std::string kind = parts[0], selector;
    if (auto slash = kind.find('/'); slash != std::string::npos) {
        selector = kind.substr(slash + 1);
        kind.resize(slash);
    }
    bool known = false;
    for (const char *k : FAULT_KINDS)
        known = known || kind == k;
    if (!known)
        throw usage_error(option + ": unknown kind '" + kind + "'");
    std::string out = kind;
    // The search for a slash catches "read/:1", whose selector is empty: it goes on to integer_in
    // and is refused instead of passing as a rule without a selector.
    if (!selector.empty() || item.find('/') != std::string::npos) {
        if (kind == "open")
            throw usage_error(option + ": the bus open has no register to select");
        // For addr the selector stops at 0x7F, the top of the 7-bit address range; the other kinds
        // take a full byte.
        out += "/" + hex_byte(integer_in(option + " register", selector, 0, kind == "addr" ? 0x7F : 0xFF));
    }
    if (parts[1] == "*")
        out += ":*";
    else
        out += ":" + std::to_string(integer_in(option + " ordinal", parts[1], 1, 0xFFFFFFFFll));
    std::string name = parts.size() == 3 ? parts[2] : "EIO";
    // The name is only tested here; the text keeps the name itself, not its number.
    if (!errno_by_name(name))
        throw usage_error(option + ": unknown errno name '" + name + "'");
    return out + ":" + name;
}

std::string read_file(const std::string &option, const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw usage_error(option + ": cannot read '" + path + "': " + std::strerror(errno));
    // Iterators copy the bytes as they are, zero bytes and line ends included.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int errno_by_name(const std::string &name)
{
    // Searches by number because the C library maps numbers to names and not the reverse. It has
    // one name per number, so "EAGAIN" is found while its alias "EWOULDBLOCK" gives 0.
    for (int e = 1; e < 4096; ++e) {
        const char *n = strerrorname_np(e);
        if (n && name == n)
            return e;
    }
    return 0;
}

mcusim_options parse_options(int argc, char **argv)
{
    mcusim_options o;
    bool has_board = false;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // The separator is dropped, and what follows belongs to the program even if it starts with
        // "--".
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.rfind("--", 0) != 0)
            break; // PROGRAM without the separator
        std::string name = arg, value;
        bool inline_value = false;
        // Splits at the first '=', so "--board=a=b" gives the value "a=b".
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        auto flag = [&] {
            if (inline_value)
                throw usage_error(name + " takes no value");
        };
        // Advances i when the value is a separate argument, so each option may call it only once.
        // The next argument is taken as it stands, even one that starts with "--".
        auto take = [&]() -> std::string {
            if (inline_value)
                return value;
            if (i + 1 >= argc)
                throw usage_error(name + " needs a value");
            return argv[++i];
        };
        if (name == "--help") {
            flag();
            // Returns at once with program possibly empty; later arguments are not looked at, so
            // the caller must test help before using the rest.
            o.help = true;
            return o;
        } else if (name == "--board" || name == "--build-info") {
            // The two options fill the same field, so a second one of either kind is refused
            // rather than replacing the first.
            if (has_board)
                throw usage_error("--board and --build-info name the build-information file once");
            has_board = true;
            std::string v = take();
            o.build_info = name == "--board" ? v : read_file(name, v);
        } else if (name == "--no-bus") {
            flag();
            o.no_bus = true;
        } else if (name == "--absent") {
            long long a = integer_in(name, take(), 0, 0x7F);
            // The wider range above only gives a better message for malformed numbers; this is the
            // test that decides.
            if (a != 0x50 && a != 0x51)
                throw usage_error("--absent: the board's MCUs are 0x50 and 0x51");
            o.absent.push_back(static_cast<unsigned>(a));
        } else if (name == "--fail") {
            o.faults.push_back(parse_fault(take()));
        } else if (name == "--bad-checksum") {
            std::string v = take();
            // Splits at the first colon, so "5:2" is page 5 and count 2, while "5:2:1" fails
            // because "2:1" is not a number.
            auto colon = v.find(':');
            if (colon == std::string::npos)
                throw usage_error("--bad-checksum: '" + v + "' is not P:K");
            o.bad_checksums.push_back(
                {static_cast<unsigned>(integer_in(name + " page", v.substr(0, colon), 0, 127)),
                 static_cast<unsigned>(integer_in(name + " count", v.substr(colon + 1), 0, 0xFFFFFFFFll))});
        } else if (name == "--version") {
            std::string v = take(), list;
            std::vector<std::string> readings = split(v, ',');
            // split gives no pieces only for an empty value; an empty item inside a list is
            // refused by integer_in below.
            if (readings.empty())
                throw usage_error("--version needs at least one reading");
            if (readings.size() > 64)
                throw usage_error("--version takes at most 64 readings");
            // Rewrites each reading in decimal: "3,0x10" becomes "3,16".
            for (const std::string &r : readings)
                list += (list.empty() ? "" : ",") + std::to_string(integer_in(name, r, 0, 255));
            o.versions = list;
        } else if (name == "--boot-version") {
            o.boot_version = static_cast<unsigned>(integer_in(name, take(), 0, 255));
        } else if (name == "--clock-start") {
            // The bound of 2^40 seconds, some 34,800 years either way, leaves a 64-bit second
            // count ample room for later sums.
            o.clock_start = integer_in(name, take(), -(1ll << 40), 1ll << 40);
        } else if (name == "--clock-back") {
            std::string v = take();
            auto at = v.find('@');
            if (at == std::string::npos)
                throw usage_error("--clock-back: '" + v + "' is not S@N");
            long long s = integer_in(name + " seconds", v.substr(0, at), 0, 1ll << 40);
            long long n = integer_in(name + " wait", v.substr(at + 1), 1, 1ll << 40);
            // Tested before the append, so the 16th is accepted and the 17th refused.
            if (o.clock_backs.size() == 16)
                throw usage_error("--clock-back: at most 16");
            // Stored in decimal: "0x3C@3" becomes "60@3".
            o.clock_backs.push_back(std::to_string(s) + "@" + std::to_string(n));
        } else if (name == "--real-time") {
            flag();
            o.real_time = true;
        } else if (name == "--shell") {
            flag();
            o.shell = true;
        } else if (name == "--shell-echo") {
            flag();
            o.shell = o.shell_echo = true;
        } else if (name == "--shell-missing") {
            std::string v = take();
            bool known = false;
            for (const char *s : STANDINS)
                known = known || v == s;
            if (!known)
                throw usage_error("--shell-missing: no stand-in '" + v + "' (gpio, ubus, signal-led.sh)");
            // Without this the missing name would have no effect, since run calls
            // standins_directory only for a shell run.
            o.shell = true;
            o.shell_missing.push_back(v);
        } else if (name == "--transcript") {
            o.transcript = take();
        } else if (name == "--report") {
            o.report = take();
        } else if (name == "--image") {
            o.image = take();
        } else if (name == "--runner") {
            std::string v = take();
            // A repeated --runner replaces the earlier command instead of extending it.
            o.runner.clear();
            std::istringstream words(v);
            // Splits on white space alone; quotes are not interpreted, so a word of the command
            // cannot contain a space.
            for (std::string word; words >> word;)
                o.runner.push_back(word);
            if (o.runner.empty())
                throw usage_error("--runner needs a command");
        } else if (name == "--preload") {
            o.preload = take();
            // The commands' environment loses the library by this name.
            const std::string base = o.preload.substr(o.preload.rfind('/') + 1);
            // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is
            // compared. "/opt/arm/libmcusim.so" passes, and an empty value is refused.
            if (base != "libmcusim.so")
                throw usage_error("--preload: '" + o.preload + "' is not named libmcusim.so");
        } else if (name == "--timeout") {
            std::string v = take();
            char *end = nullptr;
            double t = std::strtod(v.c_str(), &end);
            // Written as !(t >= 0) so that "nan" fails too; "inf" fails the upper bound. The empty
            // text needs its own test because strtod would read it as 0, which means no limit.
            if (v.empty() || *end || !(t >= 0) || t > 1e7)
                throw usage_error("--timeout: '" + v + "' is not a number of seconds");
            o.timeout = t;
        } else {
            throw usage_error("unknown option '" + name + "'");
        }
        // Checked after every option, so the 33rd fault stops the parse at once.
        if (o.faults.size() > 32)
            throw usage_error("--fail: at most 32");
        if (o.bad_checksums.size() > 32)
            throw usage_error("--bad-checksum: at most 32");
    }
    // Copied unchanged, so options meant for the program are never interpreted here.
    for (; i < argc; ++i)
        o.program.emplace_back(argv[i]);
    // run_program executes the first word of its command, so an empty program must not get past
    // this point.
    if (o.program.empty())
        throw usage_error("no PROGRAM to run");
    return o;
}
