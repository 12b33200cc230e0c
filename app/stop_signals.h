#pragma once
// SIGTERM, SIGINT and SIGHUP as a stop request. The handler only writes the signal's number into
// a pipe (a self-pipe; the libraries of the window start threads of their own before main, so
// blocking the signals cannot keep them off every thread); a thread of ours reads it and requests
// the stop. The program then stops its job, lets the job and start-up clean up, and ends by its
// normal way out.

#include <stop_token>
#include <thread>

namespace brevona {

class StopSignals {
public:
  // Installs the handlers and starts the reading thread. One instance at a time, made in main.
  StopSignals();
  // Puts the default actions back and ends the thread.
  ~StopSignals();
  // SIGPIPE too: a reader of standard output that has gone (`brevona shrink … | head -1`) then
  // stops the program by its way out instead of killing it with its folders left behind. Only for
  // the terminal command: the window's libraries meet closed sockets of their own.
  void alsoOnBrokenPipe();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Stopped on the first of the signals; later ones change nothing.
  [[nodiscard]] std::stop_token token() const { return source_.get_token(); }
  // The first signal's number; 0 while none has come. Set by the handler itself, so it is known
  // as soon as the call that the signal interrupted returns (a write that met a broken pipe).
  [[nodiscard]] int received() const;

private:
  void watch();

  std::stop_source source_;
  int readFd_ = -1;
  int writeFd_ = -1;
  bool brokenPipe_ = false;
  std::thread thread_;
};

} // namespace brevona
