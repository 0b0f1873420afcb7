#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zqb::test {

// posix_spawn of a program built for the target: in a cross build the tests run under an emulator, and a
// program they start runs under it too (the kernel of the build machine cannot run it by itself).
int spawnTargetProgram(pid_t* pid, const char* program, const posix_spawn_file_actions_t* actions,
                       char* const argv[], char* const envp[]);

// Whether the tests run under an emulator (a cross build's). The emulator's own memory, the code it has
// translated, is the process's too, and grows with what runs.
bool underEmulator();

// Starts `program` (a path) as a child process, with `arguments` (the first is the program's name) and the
// environment as it is now. Ends the calling process when no child can be started.
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& arguments);

// Starts `program` with `arguments` (the first is the program's name) and `environment` (entries
// "NAME=value"), its standard output and standard error written to the files `output` and `errors` (created,
// or emptied). Ends the calling process when no child can be started.
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::filesystem::path& output,
                   const std::filesystem::path& errors);

// Starts this very program again as a child process, with `arguments` (the first is the program's name) and
// the environment as it is now. Ends the calling process when no child can be started.
pid_t spawnSelf(const std::vector<std::string>& arguments);

// The same with the environment `environment` (entries "NAME=value").
pid_t spawnSelf(const std::vector<std::string>& arguments, const std::vector<std::string>& environment);

// The environment as it is now, without the variables named in `removed` and with the entries of `added`
// ("NAME=value"), which replace any of the same name.
std::vector<std::string> currentEnvironment(const std::vector<std::string>& removed,
                                            const std::vector<std::string>& added);

// Waits for the child to end; true when it exited with status 0.
bool waitForSuccess(pid_t child);

// Waits at most `limit` for the child to end and gives its wait status; a child still running then is
// killed (SIGKILL), and nothing is given; nor for a process that is not a child.
std::optional<int> waitAtMost(pid_t child, std::chrono::milliseconds limit);

// How many descriptors of the process refer to `file` (a file or folder). The library polls a lock it waits
// for instead of sleeping in the kernel's queue of its waiters: a descriptor of the lock's file, beside the
// holder's, is what shows the wait.
std::size_t descriptorsOf(pid_t process, const std::filesystem::path& file);

}  // namespace zqb::test
