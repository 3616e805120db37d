#pragma once
// Runs the real web service executable on a free loopback port for a test, with its own
// working directory, data directory and environment.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orlune::testing {

using Env = std::map<std::string, std::string>;

class ServiceProcess {
 public:
  // `environment` is added to a clean environment (PATH and HOME are kept).
  ServiceProcess(std::map<std::string, std::string> environment,
                 std::vector<std::string> extra_args = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  unsigned short port() const { return port_; }
  int pid() const { return pid_; }
  // Peak resident memory of the service so far, in MiB (VmHWM).
  double peak_memory_mib() const;
  const std::filesystem::path& work_dir() const { return work_dir_; }
  std::filesystem::path data_dir() const { return work_dir_ / ".local-data"; }
  // Sends SIGTERM and waits; returns the exit status.
  int stop();

 private:
  std::filesystem::path work_dir_;
  int pid_ = -1;
  unsigned short port_ = 0;
};

// Path of a built executable, from the ORLUNE_API_BINARY definition.
std::filesystem::path api_binary();
// A fresh empty folder under the system temporary directory.
std::filesystem::path make_temp_dir(const std::string& prefix);

}  // namespace orlune::testing
