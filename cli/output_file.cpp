// sarnic command-line tool: an output file of `sarnic decode` that appears only once complete.

// Files over 2 GiB must be written on 32-bit builds too; this has to come before any header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "output_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {

namespace {

std::string io_error(const char *what, const std::string &path, int error) {
  return std::string(what) + " '" + path + "': " + std::strerror(error);
}

#ifndef _WIN32
// Temporary files to remove when a signal ends the program; only their slots change while it
// may arrive, and the paths stay put until their slot is cleared.
constexpr int kMaxTemps = 4096;
const char *volatile g_temps[kMaxTemps];
volatile std::sig_atomic_t g_temp_slots = 0;

extern "C" void remove_temps_and_die(int sig) {
  for (int i = 0; i < g_temp_slots; ++i)
    if (const char *path = g_temps[i]) unlink(path);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

int register_temp(const char *path) {
  static bool handlers = false;
  if (!handlers) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction action {};
      action.sa_handler = remove_temps_and_die;
      sigemptyset(&action.sa_mask);
      struct sigaction old {};
      // A signal the shell had us ignore stays ignored.
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        sigaction(sig, &action, nullptr);
    }
    handlers = true;
  }
  for (int i = 0; i < g_temp_slots; ++i) {
    if (!g_temps[i]) {
      g_temps[i] = path;
      return i;
    }
  }
  if (g_temp_slots == kMaxTemps) return -1;
  g_temps[g_temp_slots] = path;
  g_temp_slots = g_temp_slots + 1;
  return g_temp_slots - 1;
}

void unregister_temp(int slot) {
  if (slot >= 0) g_temps[slot] = nullptr;
}
#endif

}  // namespace

bool OutputFile::open(const std::string &path, std::string *error) {
  if (path == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    file_ = stdout;
    name_ = "standard output";
    return true;
  }
  name_ = path;
#ifndef _WIN32
  // A link is followed, so that the file it names is the one replaced.
  std::error_code ec;
  std::string target = path;
  if (std::filesystem::is_symlink(path, ec)) {
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (!ec) target = resolved.string();
  }
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (!exists || S_ISREG(st.st_mode)) {
    if (exists) {
      // A file its owner made read-only is not replaced behind their back.
      if (access(target.c_str(), W_OK) != 0) {
        *error = io_error("cannot create", path, errno);
        return false;
      }
      mode_ = st.st_mode & 07777;
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode_ = 0666 & ~mask;
    }
    const std::filesystem::path p(target);
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    std::string temp = dir + "/." + p.filename().string() + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
      *error = io_error("cannot create", path, errno);
      return false;
    }
    file_ = fdopen(fd, "wb");
    if (!file_) {
      *error = io_error("cannot create", path, errno);
      close(fd);
      unlink(temp.c_str());
      return false;
    }
    owns_file_ = true;
    target_ = target;
    temp_ = std::move(temp);
    registered_ = register_temp(temp_.c_str());
    return true;
  }
#endif
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    *error = io_error("cannot create", path, errno);
    return false;
  }
  owns_file_ = true;
  return true;
}

bool OutputFile::finish(std::string *error) {
  if (!file_) return true;
  bool ok = true;
  if (std::fflush(file_) != 0 || std::ferror(file_)) {
    *error = io_error("cannot write to", name_, errno);
    ok = false;
  }
#ifndef _WIN32
  if (ok && !temp_.empty() && fchmod(fileno(file_), static_cast<mode_t>(mode_)) != 0) {
    *error = io_error("cannot set the permissions of", name_, errno);
    ok = false;
  }
#endif
  if (owns_file_ && std::fclose(file_) != 0 && ok) {
    *error = io_error("cannot close", name_, errno);
    ok = false;
  }
  file_ = nullptr;
  if (!ok) abandon();
  return ok;
}

bool OutputFile::commit(std::string *error) {
  if (file_ && !finish(error)) return false;
  if (temp_.empty()) return true;
#ifndef _WIN32
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    *error = io_error("cannot replace", name_, errno);
    abandon();
    return false;
  }
  unregister_temp(registered_);
  registered_ = -1;
#endif
  temp_.clear();
  return true;
}

void OutputFile::abandon() {
  if (file_ && owns_file_) std::fclose(file_);
  file_ = nullptr;
#ifndef _WIN32
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    unregister_temp(registered_);
    registered_ = -1;
  }
#endif
  temp_.clear();
}

}  // namespace cli
