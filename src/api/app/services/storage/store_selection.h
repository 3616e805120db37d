#pragma once
// Picks the data store and the image store by `data_mode` and keeps one of each per
// process. In local mode one LocalDataService plays both roles.
#include <memory>
#include <mutex>
#include <stdexcept>

#include "settings.h"
#include "storage/data_store.h"
#include "storage/image_store.h"

namespace orlune {

class LocalDataService;

// The configured back end cannot be created (for example the cloud stores are not
// configured or not available in this build).
class StoreUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The three store slots of one process. Each slot is filled on first use; a failed
// construction leaves it empty so that the next call tries again.
class StoreSelection {
 public:
  explicit StoreSelection(const Settings& settings);
  DataStore& data_store();
  ImageStore& image_store();
  LocalDataService& local_store();

 private:
  const Settings& settings_;
  std::mutex lock_;
  std::unique_ptr<LocalDataService> local_;
};

// The process-wide stores, chosen by settings().
DataStore& get_data_store();
ImageStore& get_image_store();

}  // namespace orlune
