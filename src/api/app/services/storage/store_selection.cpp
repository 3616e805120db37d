/*
 * Keeps one lazily built LocalDataService per process and returns it as both the data store and
 * the image store. When the settings select the azure mode, both accessors throw
 * StoreUnavailableError before the local slot is touched.
 */
#include "storage/store_selection.h"

#include "storage/local_data_service.h"

namespace orlune {
namespace {
[[noreturn]] void azure_unavailable() {
  throw StoreUnavailableError(
      "data_mode is \"azure\", but this build has no cloud document or blob store; "
      "set DATA_MODE=local");
}
}  // namespace

StoreSelection::StoreSelection(const Settings& settings) : settings_(settings) {}

LocalDataService& StoreSelection::local_store() {
  // The lock makes first construction happen once, even with concurrent callers. If the
  // constructor throws, local_ stays empty and the next call retries.
  std::lock_guard guard(lock_);
  if (!local_) local_ = std::make_unique<LocalDataService>(settings_.local_data_dir);
  return *local_;
}

DataStore& StoreSelection::data_store() {
  if (settings_.azure_data_mode()) azure_unavailable();
  return local_store();
}

ImageStore& StoreSelection::image_store() {
  if (settings_.azure_data_mode()) azure_unavailable();
  return local_store();
}

namespace {
StoreSelection& process_stores() {
  // A function-local static is built on its first call, and C++ makes that initialisation
  // thread-safe.
  static StoreSelection selection(settings());
  return selection;
}
}  // namespace

DataStore& get_data_store() { return process_stores().data_store(); }
ImageStore& get_image_store() { return process_stores().image_store(); }

}  // namespace orlune
