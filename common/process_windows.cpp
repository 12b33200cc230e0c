// Windows' half of the child-process runner: CreateProcessW with a command line quoted so that
// every argument arrives as one, the child hidden and at low priority, its standard output and
// error read by a thread each (so the child never waits on a full pipe), and the child inside a
// job object that ends it, and whatever it started, when the job's handle closes: at cancellation,
// and when this program ends however it ends.

#include "common/process_system.h"

#include "common/fs.h"
#include "common/win32_support.h"

#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <stop_token>
#include <thread>

namespace brevona::process_detail {
namespace {

using What = ProcessFailure::What;
using win32::Handle;

std::unexpected<ProcessFailure> failure(What what, std::string message) {
  return std::unexpected(ProcessFailure{what, std::move(message)});
}

std::string lastErrorText() {
  return errnoText(win32::errnoOf(::GetLastError()));
}

// One argument as the C runtime's command-line parser reads it back: quoted when it holds a blank
// or a quote (or is empty), a quote escaped by a backslash, and backslashes doubled only where
// they come before a quote.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The environment block for the child: ours with the description's entries on top.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> parent;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1)
      parent.push_back(win32::narrow(e));
    ::FreeEnvironmentStringsW(env);
  }
  std::vector<const char*> pointers;
  pointers.reserve(parent.size() + 1);
  for (const auto& p : parent)
    pointers.push_back(p.c_str());
  pointers.push_back(nullptr);
  std::wstring block;
  for (const auto& entry : childEnvironment(pointers.data(), extra)) {
    block += win32::widen(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Output of both pipes, handed from the reading threads to the calling thread.
class Mailbox {
public:
  struct Piece {
    bool err = false;
    std::string data;
  };

  void put(bool err, std::string data) {
    {
      const std::lock_guard lock(mu_);
      pieces_.push_back({err, std::move(data)});
    }
    cv_.notify_all();
  }
  void readerDone() {
    {
      const std::lock_guard lock(mu_);
      ++done_;
    }
    cv_.notify_all();
  }
  void wake() {
    {
      const std::lock_guard lock(mu_);
    }
    cv_.notify_all();
  }

  // Waits until there is output, both readers are done, `stop` holds, or `ms` (-1: no limit)
  // have passed; takes what has come.
  template <class Stop> std::deque<Piece> take(int ms, bool& readersDone, Stop stop) {
    std::unique_lock lock(mu_);
    const auto ready = [&] { return !pieces_.empty() || done_ == 2 || stop(); };
    if (ms < 0)
      cv_.wait(lock, ready);
    else
      cv_.wait_for(lock, std::chrono::milliseconds(ms), ready);
    readersDone = done_ == 2 && pieces_.empty();
    return std::exchange(pieces_, {});
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Piece> pieces_;
  int done_ = 0;
};

void readAll(HANDLE pipe, bool err, Mailbox& box) {
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(pipe, buf, sizeof buf, &got, nullptr) || got == 0) break;
    box.put(err, std::string(buf, got));
  }
  box.readerDone();
}

// An inheritable handle to the null device, for a child's standard input.
Handle nullInput() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, 0, nullptr));
}

} // namespace

std::expected<ProcessExit, ProcessFailure> runChild(const ProcessSpec& cmd, const Context& ctx,
                                                    const Chunk& toOut, const Chunk& toErr) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outR = nullptr, outW = nullptr, errR = nullptr, errW = nullptr;
  if (!::CreatePipe(&outR, &outW, &inherit, 0))
    return failure(What::Pipe, "pipe: " + lastErrorText());
  Handle outRead(outR), outWrite(outW);
  if (!::CreatePipe(&errR, &errW, &inherit, 0))
    return failure(What::Pipe, "pipe: " + lastErrorText());
  Handle errRead(errR), errWrite(errW);
  // Our ends stay with us.
  ::SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);

  Handle input;
  if (!cmd.stdinFromDevNull) {
    HANDLE ours = ::GetStdHandle(STD_INPUT_HANDLE);
    HANDLE dup = nullptr;
    if (ours && ours != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &dup, 0, TRUE,
                          DUPLICATE_SAME_ACCESS))
      input.reset(dup);
  }
  if (!input) input = nullInput();
  if (!input) return failure(What::Start, "NUL: " + lastErrorText());

  // Only these three handles reach the child, whatever else is inheritable in this process.
  HANDLE inherited[3] = {input.get(), outWrite.get(), errWrite.get()};
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize))
    return failure(What::Start, "attributes: " + lastErrorText());
  struct AttrsGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrsGuard() { ::DeleteProcThreadAttributeList(a); }
  } attrsGuard{attrs};
  if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   static_cast<void*>(inherited), sizeof inherited, nullptr,
                                   nullptr))
    return failure(What::Start, "attributes: " + lastErrorText());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = input.get();
  si.StartupInfo.hStdOutput = outWrite.get();
  si.StartupInfo.hStdError = errWrite.get();
  si.lpAttributeList = attrs;

  const bool hasFolder = cmd.program.find_first_of("/\\") != std::string::npos;
  const std::wstring application = hasFolder ? win32::systemPath(cmd.program) : std::wstring();
  std::wstring line;
  std::wstring shownProgram = win32::widen(cmd.program);
  for (auto& c : shownProgram)
    if (c == L'/') c = L'\\';
  appendQuoted(line, shownProgram);
  for (const auto& a : cmd.args) {
    line += L' ';
    appendQuoted(line, win32::widen(a));
  }
  std::wstring env;
  if (!cmd.env.empty()) env = environmentBlock(cmd.env);

  // Every child runs hidden; a positive niceness is the lower priority class.
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                EXTENDED_STARTUPINFO_PRESENT;
  if (cmd.niceness > 0) flags |= BELOW_NORMAL_PRIORITY_CLASS;

  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return failure(What::Start, "job object: " + lastErrorText());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
    return failure(What::Start, "job object: " + lastErrorText());

  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr,
                        nullptr, TRUE, flags, env.empty() ? nullptr : env.data(), nullptr,
                        &si.StartupInfo, &pi))
    return failure(What::Start, cmd.program + ": " + lastErrorText());
  Handle process(pi.hProcess), thread(pi.hThread);
  // In the job before it runs a single instruction, so that nothing it starts escapes it.
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    const std::string why = lastErrorText();
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return failure(What::Start, "job object: " + why);
  }
  ::ResumeThread(thread.get());
  thread.reset();
  // The child holds its own copies now: our write ends must go for the reads to end.
  outWrite.reset();
  errWrite.reset();
  input.reset();

  Mailbox box;
  std::jthread outReader([&] { readAll(outRead.get(), false, box); });
  std::jthread errReader([&] { readAll(errRead.get(), true, box); });
  bool killed = false;
  const auto kill = [&] {
    if (!killed) {
      killed = true;
      ::TerminateJobObject(job.get(), 1);
    }
  };
  // Whatever way this function is left (a callback that throws included), the child goes first,
  // so that the readers see the pipes end.
  struct KillGuard {
    const decltype(kill)& k;
    bool armed = true;
    ~KillGuard() {
      if (armed) k();
    }
  } guard{kill};

  const std::stop_callback onStop(ctx.stop, [&] { box.wake(); });
  for (;;) {
    bool readersDone = false;
    const bool ended = ctx.done();
    if (ended) kill();
    auto pieces = box.take(killed ? -1 : pollTimeoutMs(ctx), readersDone,
                           [&] { return !killed && ctx.done(); });
    for (auto& p : pieces)
      (p.err ? toErr : toOut)(p.data);
    if (readersDone) break;
  }
  outReader.join();
  errReader.join();
  ::WaitForSingleObject(process.get(), INFINITE);
  guard.armed = false;
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  // The job's handle closes on the way out: anything the child started goes with it.
  ::TerminateJobObject(job.get(), 1);
  ProcessExit result;
  result.code = static_cast<int>(code);
  result.killedByUs = killed;
  return result;
}

} // namespace brevona::process_detail

namespace brevona {

void fillStandardStreams() {
  // A GUI program has no descriptors 0 to 2 of the C library unless its parent gave handles; the
  // first files it opens would take those numbers and receive what is written to "standard
  // output". The null device holds them until the console (if any) takes its place.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::_get_osfhandle(fd) != -1) continue;
    HANDLE h =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    const int opened = win32::descriptorFor(h, fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::_dup2(opened, fd);
      ::_close(opened);
    }
  }
}

} // namespace brevona
