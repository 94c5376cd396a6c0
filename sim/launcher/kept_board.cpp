// SPDX-License-Identifier: MIT
#include "kept_board.h"

#include "errors.h"

#include "board/input_file.h"
#include "board/state.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <unistd.h>

namespace {

constexpr char FILE_MAGIC[8] = {'M', 'C', 'U', 'S', 'I', 'M', 'B', 'D'};
// Raised whenever the layout of board_header or of a model's state changes.
constexpr uint32_t FILE_VERSION = 1;

struct file_header {
    char magic[8];
    uint32_t version;
    uint32_t size; // of the board state that follows
};

} // namespace

void saved_board_load(const std::string &file, std::string &board)
{
    // One byte more than a state holds tells a longer file from a fitting one.
    std::string bytes(sizeof(file_header) + board.size() + 1, '\0');
    mcusim::input_file read{};
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) {
        // A FIFO or a device is refused before it is opened.
        char why[160];
        if (!mcusim::read_input_file(file.c_str(), reinterpret_cast<uint8_t *>(bytes.data()), bytes.size(), read,
                                     why, sizeof why))
            throw usage_error("--state: cannot read " + file + ": " + why);
    }
    bytes.resize(read.held);
    // Written back after the run: find out now whether it can be.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        throw usage_error("--state: cannot write " + file + ": " + std::strerror(errno));
    ::close(fd);
    if (bytes.empty())
        return; // a new board
    file_header head{};
    const bool fits = bytes.size() == sizeof head + board.size();
    if (fits)
        std::memcpy(&head, bytes.data(), sizeof head);
    if (!fits || std::memcmp(head.magic, FILE_MAGIC, sizeof FILE_MAGIC) != 0 || head.version != FILE_VERSION ||
        head.size != board.size())
        throw usage_error("--state: " + file + " is not a board state of this mcusim (version " +
                          std::to_string(FILE_VERSION) + ", " + std::to_string(board.size()) + " bytes)");
    std::string saved = bytes.substr(sizeof head);
    auto *state = mcusim::board_state_check(saved.data(), saved.size());
    if (!state)
        throw usage_error("--state: " + file + " holds a damaged board state");
    mcusim::board_state_new_run(state);
    board = saved;
}

void saved_board_store(const std::string &file, const std::string &board)
{
    file_header head{};
    std::memcpy(head.magic, FILE_MAGIC, sizeof FILE_MAGIC);
    head.version = FILE_VERSION;
    head.size = static_cast<uint32_t>(board.size());
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(&head), sizeof head);
        out.write(board.data(), static_cast<std::streamsize>(board.size()));
        if (!out.flush())
            throw std::runtime_error("cannot write the board state to " + temporary);
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0)
        throw std::runtime_error("cannot rename " + temporary + " to " + file + ": " + std::strerror(errno));
}
