/*
 * Starts child processes with posix_spawn, either a named program or this very test program, with
 * the current environment or an edited copy, and can send a child's standard output and error to
 * files. Every public start goes through the private spawn, which turns the string vectors into
 * null-terminated pointer arrays and hands them to spawnTargetProgram, which puts the emulator's
 * words first when the build defines an emulator. A failed start ends the calling process instead
 * of returning. The waiting helpers reap children by polling waitpid, and descriptorsOf reads
 * /proc to see which files a process holds open.
 */
#include "support/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Declared here by hand because POSIX has programs declare environ themselves; environmentNow and
// currentEnvironment walk it.
extern char** environ;

namespace zqb::test {

// Decided at compile time by whether ZQB_TEST_EMULATOR is defined, never at run time.
bool underEmulator() {
#ifdef ZQB_TEST_EMULATOR
    return true;
#else
    return false;
#endif
}

int spawnTargetProgram(pid_t* pid, const char* program, const posix_spawn_file_actions_t* actions,
                       char* const argv[], char* const envp[]) {
#ifdef ZQB_TEST_EMULATOR
    // The emulator and its options, then the program with the arguments after its name.
    std::vector<std::string> words;
    // The macro is one string split on whitespace, so an emulator path with spaces in it would be
    // cut into several words.
    std::istringstream emulator(ZQB_TEST_EMULATOR);
    for (std::string word; emulator >> word;) {
        words.push_back(word);
    }
    words.emplace_back(program);
    // argv[0] is skipped because the program path takes its place after the emulator's words; for
    // example emulator "emu -x", program "/p" and argv {"name", "a"} give emu -x /p a.
    for (char* const* argument = argv + (argv[0] != nullptr ? 1 : 0); *argument != nullptr; ++argument) {
        words.emplace_back(*argument);
    }
    // These point into words, which stays alive until posix_spawn has returned.
    std::vector<char*> emulated;
    for (auto& word : words) {
        emulated.push_back(word.data());
    }
    emulated.push_back(nullptr);
    // posix_spawn does not search PATH, so the emulator's first word must be a path.
    return posix_spawn(pid, emulated[0], actions, nullptr, emulated.data(), envp);
#else
    return posix_spawn(pid, program, actions, nullptr, argv, envp);
#endif
}

namespace {

std::vector<std::string> environmentNow() {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    return environment;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment,
            const posix_spawn_file_actions_t* actions = nullptr) {
    // The lists point into the caller's strings, which must outlive the spawn call; const_cast is
    // needed only because posix_spawn takes char* const[].
    const auto pointers = [](const std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (const auto& text : texts) {
            list.push_back(const_cast<char*>(text.c_str()));
        }
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    pid_t pid = -1;
    // posix_spawn gives its error back rather than in errno, which may hold anything.
    if (const int error = spawnTargetProgram(&pid, program.c_str(), actions, argv.data(), envp.data());
        error != 0) {
        std::fprintf(stderr, "posix_spawn %s: %s\n", program.c_str(), std::strerror(error));
        // Exiting means callers never get a pid of -1 back.
        std::exit(2);
    }
    return pid;
}

}  // namespace

pid_t spawnProgram(const std::string& program, const std::vector<std::string>& arguments) {
    return spawn(program, arguments, environmentNow());
}

pid_t spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::filesystem::path& output,
                   const std::filesystem::path& errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opens happen in the child only; O_TRUNC empties a file left by an earlier run.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const pid_t pid = spawn(program, arguments, environment, &actions);
    // The child has already been started by now, so the actions can be freed.
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t spawnSelf(const std::vector<std::string>& arguments) {
    return spawnSelf(arguments, environmentNow());
}

pid_t spawnSelf(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    // The program's own path: under an emulator /proc/self/exe names the emulated program as well.
    return spawn(std::filesystem::read_symlink("/proc/self/exe").string(), arguments, environment);
}

// For example, environment {A=1, B=2} with removed {A} and added {B=3} gives {B=3}: A is dropped,
// the old B is replaced, and added entries always come last.
std::vector<std::string> currentEnvironment(const std::vector<std::string>& removed,
                                            const std::vector<std::string>& added) {
    // An entry without '=' gives its whole text as its name, because find returns npos and substr
    // then takes everything.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const std::string name = nameOf(entry);
        const auto named = [&](const std::string& other) { return nameOf(other) == name; };
        if (std::find(removed.begin(), removed.end(), name) == removed.end() &&
            std::none_of(added.begin(), added.end(), named)) {
            environment.push_back(entry);
        }
    }
    environment.insert(environment.end(), added.begin(), added.end());
    return environment;
}

bool waitForSuccess(pid_t child) {
    int status = 0;
    // A failed wait, for example on a process that is not a child, counts as failure.
    if (waitpid(child, &status, 0) != child) {
        return false;
    }
    // A child ended by a signal is not WIFEXITED, so it gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<int> waitAtMost(pid_t child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            // The raw wait status is returned, and the caller decodes it; stopped children are not
            // reported, since WUNTRACED is not passed.
            return status;
        }
        if (ended < 0) {
            // For example ECHILD, when the pid is not a child or was already reaped.
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // The blocking wait after the kill reaps the child, so no zombie is left.
            waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::size_t descriptorsOf(pid_t process, const std::filesystem::path& file) {
    std::error_code error;
    // Canonical resolves symlinks, so the path compares equal to the targets the kernel shows
    // under /proc; a missing file gives 0.
    const auto wanted = std::filesystem::canonical(file, error);
    if (error) {
        return 0;
    }
    std::size_t count = 0;
    const std::filesystem::path folder = "/proc/" + std::to_string(process) + "/fd";
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code gone;
        // A descriptor closed between the listing and this read sets gone and is not counted.
        if (std::filesystem::read_symlink(it->path(), gone) == wanted && !gone) {
            ++count;
        }
    }
    return count;
}

}  // namespace zqb::test
