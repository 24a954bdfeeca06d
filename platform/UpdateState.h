#pragma once
// The per-user schedule of automatic update checks, one record per program.
// Windows keeps it in the registry below HKEY_CURRENT_USER; Linux in a small
// key=value file below the XDG state folder. Neither loading nor saving ever
// reports a failure: a store that can't be opened reads as "no schedule" and
// takes nothing.
#include <cstdint>
#include <string>

namespace pm {

struct TUpdateRegistryState {
    int64_t NextCheckUtc = 0;      // earliest next automatic check, Unix seconds; 0 = none
    int64_t UserPauseUntilUtc = 0; // end of the user's pause, Unix seconds; 0 = none
    bool SilentErrors = false;     // the last check failed; automatic checks stay quiet

    bool operator==(const TUpdateRegistryState&) const = default;
};

// Where the record of appId lives: on Linux the file
// "Tolvane/Update/<appId>" below $XDG_STATE_HOME (when absolute, else
// ~/.local/state); empty when the environment names no base folder or appId
// could leave that folder.
std::string UpdateRegistryKey(const std::string& appId);

// The stored record; zeros when the store is missing or can't be read. Each
// time that is not a decimal number reads as 0; SilentErrors is true for any
// non-zero number.
TUpdateRegistryState LoadUpdateRegistryState(const std::string& appId) noexcept;

// Replaces the stored record in one step, creating the folders it needs.
void SaveUpdateRegistryState(const std::string& appId, const TUpdateRegistryState& state) noexcept;

} // namespace pm
