/*
 * Starts the service executable as a child process for a test, waits until it reports its port,
 * and stops it and removes its folder afterwards. The constructor forks and execs the binary
 * inside a new temporary folder, with stdout and stderr sent to service.log, and polls that log
 * for a "listening on" line that carries the port. stop() is used both by the constructor's
 * failure path and by the destructor, and it clears pid_ so a second call does nothing.
 */
#include "service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orlune::testing {
namespace fs = std::filesystem;

fs::path api_binary() { return ORLUNE_API_BINARY; }

fs::path make_temp_dir(const std::string& prefix) {
  std::random_device random;
  fs::path dir = fs::temp_directory_path() /
                 (prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(random()));
  fs::create_directories(dir);
  return dir;
}

ServiceProcess::ServiceProcess(std::map<std::string, std::string> environment,
                               std::vector<std::string> extra_args) {
  work_dir_ = make_temp_dir("orlune-service");
  const fs::path log_path = work_dir_ / "service.log";
  std::vector<std::string> env_strings;
  // Only these inherited variables pass through; a caller's entry with the same name is skipped
  // here and added in the next loop instead.
  for (const char* keep : {"PATH", "HOME", "ORLUNE_MODELS_DIR", "LD_LIBRARY_PATH"}) {
    if (const char* value = std::getenv(keep); value && !environment.count(keep)) {
      env_strings.push_back(std::string(keep) + "=" + value);
    }
  }
  for (const auto& [name, value] : environment) env_strings.push_back(name + "=" + value);
  // Port 0 lets the service choose a free port, which is then read back from its log.
  std::vector<std::string> args = {api_binary().string(), "--host", "127.0.0.1", "--port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // _exit with 127 leaves the child without running the copied parent's destructors or atexit
    // handlers.
    if (chdir(work_dir_.c_str()) != 0) _exit(127);
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(log, 1);
    dup2(log, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+))");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A child that exits before logging its port ends the wait early, and clearing pid_ keeps
    // stop() from signalling a reaped pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::FILE* file = std::fopen(log_path.c_str(), "r");
    if (file) {
      std::string text;
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
      std::fclose(file);
      std::smatch match;
      // The whole log is reread on each 20 ms pass, so a line written across two reads is still
      // found.
      if (std::regex_search(text, match, listening)) {
        port_ = static_cast<unsigned short>(std::stoi(match[1].str()));
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string log;
  if (std::FILE* file = std::fopen(log_path.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) log.append(buffer, n);
    std::fclose(file);
  }
  stop();
  throw std::runtime_error("the service did not start: " + log);
}

int ServiceProcess::stop() {
  // Returns -1 when the process was never started or is already stopped.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  // 500 polls of 20 ms give about 10 seconds for a clean exit before SIGKILL.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

double ServiceProcess::peak_memory_mib() const {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
  if (!file) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, file)) {
    // VmHWM is in kB, so "VmHWM: 204800 kB" gives 200 MiB; atof stops at the unit.
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atof(line + 6);
  }
  std::fclose(file);
  return kib / 1024.0;
}

ServiceProcess::~ServiceProcess() {
  stop();
  std::error_code ignored;
  // The error code is ignored because a destructor must not throw.
  fs::remove_all(work_dir_, ignored);
}

}  // namespace orlune::testing
