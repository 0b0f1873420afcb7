/*
 * Makes mounts a test alone can see. The process enters a mount namespace of its own once, falling
 * back to a user namespace that maps the current user to root. It makes all mounts private, then
 * mounts a sized tmpfs or a read-only bind. A failure comes back as refusal text rather than an
 * exception: an empty refusal means mounted, and only then does the destructor lazily unmount.
 * `SmallFileSystem` first checks that the process has one thread, then mounts on its temporary
 * folder and fills or frees it with a ballast file.
 */
#include "support/PrivateMount.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace zqb::test {
namespace {

std::string failure(const std::string& what) {
    // Must be built right after the failing call, before anything else can change `errno`.
    return what + ": " + std::strerror(errno);
}

bool writeFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string enterPrivateNamespace() {
    // A static local, so the namespace is entered once per process and every later mount reuses
    // the same result, empty or the first refusal.
    static const std::string result = []() -> std::string {
        if (unshare(CLONE_NEWNS) != 0) {
            // Without the right to, a user namespace of our own maps us to root inside it.
            const auto uid = geteuid();
            const auto gid = getegid();
            // The effective ids are read before this call, because inside the new user namespace
            // they read as unmapped until the maps are written.
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
                return failure("a mount namespace of the test's own was refused");
            }
            // `setgroups` must be denied before an unprivileged process may write `gid_map`. Each
            // map makes root inside stand for the one outside id, as in "0 1000 1".
            if (!writeFile("/proc/self/setgroups", "deny") ||
                !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
                return "the user namespace could not be set up";
            }
        }
        // A recursive private mount on / keeps later mounts from propagating back to the parent
        // namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return failure("the mounts could not be made private");
        }
        return "";
    }();
    return result;
}

}  // namespace

PrivateMount PrivateMount::smallFileSystem(const std::filesystem::path& at, std::size_t bytes) {
    if (auto refused = enterPrivateNamespace(); !refused.empty()) {
        return PrivateMount(at, refused);
    }
    // With `bytes` 65536 this gives "size=65536". The options are kept so that a remount keeps the
    // same size.
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return PrivateMount(at, failure("mounting a small tmpfs was refused"));
    }
    return PrivateMount(at, "", options);
}

std::string PrivateMount::setReadOnly(bool readOnly) {
    // Passing false clears `MS_RDONLY`, making the file system writable again with the same size
    // option.
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    if (!mounted() || mount("tmpfs", path_.c_str(), "tmpfs", flags, options_.c_str()) != 0) {
        return failure("remounting was refused");
    }
    return "";
}

PrivateMount PrivateMount::readOnly(const std::filesystem::path& path) {
    if (auto refused = enterPrivateNamespace(); !refused.empty()) {
        return PrivateMount(path, refused);
    }
    // The path is first bound onto itself, since read-only can only be applied by remounting an
    // existing bind.
    if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return PrivateMount(path, failure("a bind mount was refused"));
    }
    if (mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        const std::string refused = failure("a read-only bind mount was refused");
        // Undoes the bind so the path is not left bound and writable.
        umount2(path.c_str(), MNT_DETACH);
        return PrivateMount(path, refused);
    }
    return PrivateMount(path, "");
}

PrivateMount::PrivateMount(PrivateMount&& other) noexcept
    : path_(std::move(other.path_)),
      refusal_(std::move(other.refusal_)),
      options_(std::move(other.options_)) {
    // Marks the moved-from object as not mounted, so its destructor does not unmount the path this
    // one now owns.
    other.refusal_ = "moved";
}

PrivateMount::~PrivateMount() {
    if (mounted()) {
        umount2(path_.c_str(), MNT_DETACH);
    }
}

bool PrivateMount::hasOtherThreads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            // A line "Threads:\t3" leaves "\t3", which `stoi` reads as 3. If the line is missing,
            // the process counts as having other threads.
            return std::stoi(line.substr(8)) > 1;
        }
    }
    return true;
}

SmallFileSystem::SmallFileSystem(std::size_t bytes) {
    // A thread started earlier would stay in the old namespace and not see the mount.
    if (PrivateMount::hasOtherThreads()) {
        refusal_ = "the test must run in a process of its own, as ctest runs it";
        return;
    }
    mount_.emplace(PrivateMount::smallFileSystem(folder_.path(), bytes));
    refusal_ = mount_->refusal();
}

void SmallFileSystem::fill() const {
    std::ofstream out(ballast(), std::ios::binary | std::ios::app);
    const std::string chunk(4096, 'x');
    // Writes 4096-byte chunks until one fails, leaving less than a chunk free. After clearing the
    // error, single bytes take what is left.
    while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && out.flush()) {
    }
    out.clear();
    while (out.put('x') && out.flush()) {
    }
}

void SmallFileSystem::giveBack() const {
    std::error_code ignored;
    // The error is ignored, so giving back an absent ballast does nothing.
    std::filesystem::remove(ballast(), ignored);
}

}  // namespace zqb::test
