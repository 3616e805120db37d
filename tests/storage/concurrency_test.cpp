// Parallel writers on one collection: threads of one process, two store objects in one
// process (separate locks, as two processes have) and two real processes. Every writer
// updates its own image of one event and raises the event's image count; a lost update
// shows as a missing image change or a count below the number of rounds.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/local_data_service.h"
#include "storage_test_support.h"
#include "writer_process.h"

extern char** environ;

namespace orlune {
namespace testing_support {

namespace {
void write_rounds(LocalDataService& store, const std::string& event_id, const std::string& image_id,
                  int rounds) {
  for (int round = 0; round < rounds; ++round) {
    store.update_image(event_id, image_id, Json{{"writer_round", round}, {image_id, round}});
    store.increment_image_count(event_id);
  }
}
}  // namespace

int run_writer_process(int argc, char** argv) {
  if (argc != 6) return 2;
  try {
    LocalDataService store(argv[2]);
    write_rounds(store, argv[3], argv[4], std::atoi(argv[5]));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writer process failed: %s\n", e.what());
    return 1;
  }
}

}  // namespace testing_support

namespace {

using testing_support::ScratchDir;

class ParallelWritersTest : public ::testing::Test {
 protected:
  static constexpr int kRounds = 150;
  const std::vector<std::string> images = {"img-a", "img-b"};

  void SetUp() override {
    LocalDataService setup(dir.path());
    NewEvent event;
    event.event_id = "ev";
    setup.create_event(event);
    for (const std::string& id : images) {
      NewImage image;
      image.event_id = "ev";
      image.image_id = id;
      image.blob_url = "/local-data/ev/" + id + ".jpg";
      setup.create_image(image);
    }
  }

  void expect_no_lost_update(int writers_per_image) {
    LocalDataService check(dir.path(), CollectionCache::disabled);
    for (const std::string& id : images) {
      const Json image = *check.get_event_image("ev", id);
      EXPECT_EQ(image.value(id, -1), kRounds - 1) << id;
    }
    EXPECT_EQ(check.get_event("ev")->at("image_count"),
              kRounds * writers_per_image * static_cast<int>(images.size()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "images.json.tmp"));
  }

  ScratchDir dir;
};

// Runs `work` for each image on its own thread; a failure is reported, not fatal.
void on_threads(const std::vector<std::string>& images,
                const std::function<void(const std::string&)>& work) {
  std::mutex failures_lock;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (const std::string& id : images) {
    threads.emplace_back([&, id] {
      try {
        work(id);
      } catch (const std::exception& e) {
        std::lock_guard guard(failures_lock);
        failures.push_back(e.what());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures.front());
}

TEST_F(ParallelWritersTest, ThreadsSharingOneStore) {
  LocalDataService store(dir.path());
  on_threads(images, [&](const std::string& id) {
    testing_support::write_rounds(store, "ev", id, kRounds);
  });
  expect_no_lost_update(1);
}

TEST_F(ParallelWritersTest, SeparateStoreObjectsInOneProcess) {
  // Each object has its own in-process lock and its own cache, so only the lock file
  // keeps them apart, as it does for two processes.
  on_threads(images, [&](const std::string& id) {
    LocalDataService store(dir.path());
    testing_support::write_rounds(store, "ev", id, kRounds);
  });
  expect_no_lost_update(1);
}

TEST_F(ParallelWritersTest, TwoProcesses) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string root = dir.path().string();
  const std::string rounds = std::to_string(kRounds);
  std::vector<pid_t> children;
  for (const std::string& id : images) {
    std::vector<std::string> args = {self,  testing_support::kWriterProcessFlag, root, "ev", id,
                                     rounds};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  expect_no_lost_update(1);
}

}  // namespace
}  // namespace orlune
