// SPDX-License-Identifier: MIT
// One setting of the board, in one row: the launcher's option (its name,
// argument and help), the MCUSIM_* variable that carries it to the preload
// library and the responder, how the launcher checks and normalises a
// value, and how the library takes the variable. The launcher builds its
// parsing and --help from the rows, the library reads every row's
// variable, and the man page is held to --help: a setting is added in its
// row alone (the board's: settings_table.cpp; a model's: its file).
#pragma once

#include <cstddef>

namespace mcusim {

struct launch_image;

enum class setting_kind : unsigned char {
    value,    // takes a value, the variable's form of which to_setting writes
    flag,     // takes none; its variable is "1"
    launcher, // the launcher makes the board's settings of it itself (board files, the MCUs that answer)
};

struct board_setting {
    const char *section; // --help's: "Board", "Faults"...
    const char *name;    // "--clock-start"
    const char *arg;     // "SECS"; "" for a flag
    const char *help;    // --help's words; a line end goes on in the next line
    const char *env;     // "MCUSIM_CLOCK_START"; null for the launcher's
    setting_kind kind;
    char separator;      // the values of several uses joined with it; 0: a later use replaces the value
    unsigned limit;      // at most this many uses; 0: any
    const char *implies; // another flag that this one sets too ("--shell"), or null
    bool for_mcus;       // the MCU models' own: what the virtual device's responder takes too
    // Launcher: checks a value and writes the variable's form of it in
    // `out`; false with the reason in `out`, which follows the option's
    // name and ": " in the message. `image` is known for the models' rows.
    bool (*to_setting)(const char *value, const launch_image &image, char *out, size_t size);
    // Library: takes the variable `name`'s value; null where another row of
    // the same variable does.
    void (*apply)(const char *name, const char *value);
    // A value row whose value comes only as --name=VALUE: bare, to_setting
    // gets an empty value.
    bool value_optional = false;
};

// The rows of each kind, with what they leave out at its default.
using to_setting_fn = bool (*)(const char *value, const launch_image &image, char *out, size_t size);
using apply_fn = void (*)(const char *name, const char *value);
constexpr board_setting value_row(const char *section, const char *name, const char *arg, const char *help,
                                  const char *env, to_setting_fn to_setting, apply_fn apply, char separator = 0,
                                  unsigned limit = 0, bool for_mcus = false)
{
    return {section, name, arg, help, env, setting_kind::value, separator, limit, nullptr, for_mcus, to_setting, apply};
}
constexpr board_setting flag_row(const char *section, const char *name, const char *help, const char *env,
                                 apply_fn apply, bool for_mcus = false, const char *implies = nullptr)
{
    return {section, name, "", help, env, setting_kind::flag, 0, 0, implies, for_mcus, nullptr, apply};
}
constexpr board_setting optional_row(const char *section, const char *name, const char *arg, const char *help,
                                     const char *env, to_setting_fn to_setting, apply_fn apply)
{
    return {section, name, arg, help, env, setting_kind::value, 0, 0, nullptr, false, to_setting, apply, true};
}
constexpr board_setting launcher_row(const char *section, const char *name, const char *arg, const char *help,
                                     const char *implies = nullptr)
{
    return {section, name, arg, help, nullptr, setting_kind::launcher, 0, 0, implies, false, nullptr, nullptr};
}

// A flag's value, as the library reads it: set and not "0".
bool setting_on(const char *value);

} // namespace mcusim
