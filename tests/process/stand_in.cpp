// A stand-in child for the process, runner and probe tests. Each argument is one step, done in
// order; the tests use it in place of the engine programs to make failures on demand.
//   out=TEXT    write TEXT to standard output as it is (no line break added)
//   err=TEXT    write TEXT to standard error
//   flood=MB    write MB mebibytes to standard error, with a progress line on standard output
//               after every 64 KiB
//   long=N      write N bytes of 'x' to standard output (no line break)
//   sleep=S     sleep S seconds
//   exit=N      exit with status N at once
//   raise=SIG   send itself the signal SIG
//   args        write every argument after this one to standard error, each ended by a NUL byte
//   env=NAME    write NAME's value and a line break to standard output ("<unset>" without it)
//   nice        write the niceness and a line break to standard output
//   stdin       write "devnull" or "other" and a line break: is standard input /dev/null?
//   fds         write the open descriptors above 2 and a line break ("none" when there are none)
//   signals     write "ignored:" and "blocked:" with the signal numbers ignored or blocked, and a
//               line break ("ignored: blocked:" when there are none)
//   touch=PATH  create the file PATH
//   stdout-to-err  send what later steps write to standard output to standard error instead
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) std::_Exit(90);
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string openDescriptors() {
  std::string out;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return "unknown";
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == own) continue;
    if (!out.empty()) out += ' ';
    out += e->d_name;
  }
  ::closedir(d);
  return out.empty() ? "none" : out;
}

std::string signalState() {
  std::string ignored, blocked;
  sigset_t mask;
  sigemptyset(&mask);
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa{};
    if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN)
      ignored += " " + std::to_string(sig);
    if (sigismember(&mask, sig) == 1) blocked += " " + std::to_string(sig);
  }
  return "ignored:" + ignored + " blocked:" + blocked;
}

} // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view step = argv[i];
    const std::size_t eq = step.find('=');
    const std::string_view name = step.substr(0, eq);
    const std::string value(eq == std::string_view::npos ? "" : step.substr(eq + 1));
    if (name == "out") {
      writeAll(1, value);
    } else if (name == "err") {
      writeAll(2, value);
    } else if (name == "flood") {
      const std::string chunk(65536, 'e');
      const long chunks = std::atol(value.c_str()) * 16;
      for (long k = 0; k < chunks; ++k) {
        writeAll(2, chunk);
        writeAll(1, "out_time_us=" + std::to_string(k) + "\n");
      }
    } else if (name == "long") {
      writeAll(1, std::string(static_cast<std::size_t>(std::atol(value.c_str())), 'x'));
    } else if (name == "sleep") {
      std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(value.c_str())));
    } else if (name == "exit") {
      std::_Exit(std::atoi(value.c_str()));
    } else if (name == "raise") {
      std::raise(std::atoi(value.c_str()));
    } else if (name == "args") {
      for (int k = i + 1; k < argc; ++k)
        writeAll(2, std::string_view(argv[k], std::strlen(argv[k]) + 1));
      break;
    } else if (name == "env") {
      const char* v = std::getenv(value.c_str());
      writeAll(1, std::string(v ? v : "<unset>") + "\n");
    } else if (name == "nice") {
      writeAll(1, std::to_string(::getpriority(PRIO_PROCESS, 0)) + "\n");
    } else if (name == "stdin") {
      struct stat in{}, null{};
      const bool isNull = ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 &&
                          S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
      writeAll(1, isNull ? "devnull\n" : "other\n");
    } else if (name == "fds") {
      writeAll(1, openDescriptors() + "\n");
    } else if (name == "signals") {
      writeAll(1, signalState() + "\n");
    } else if (name == "stdout-to-err") {
      if (::dup2(2, 1) < 0) return 98;
    } else if (name == "touch") {
      if (FILE* f = std::fopen(value.c_str(), "w")) std::fclose(f);
    } else {
      writeAll(2, "stand-in: unknown step " + std::string(step) + "\n");
      return 99;
    }
  }
  return 0;
}
