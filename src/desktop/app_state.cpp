#include "desktop/app_state.h"

#include "desktop/database_commands/metadata_fields.h"

namespace selvane::desktop {

StateObjects create_state_objects(std::unique_ptr<LoggingState> logging) {
  StateObjects objects;
  objects.logging = std::move(logging);
  objects.directory = std::make_unique<DirectoryState>();
  objects.cancellation = std::make_unique<CancellationState>();
  objects.database = std::make_unique<DatabaseState>();
  objects.metadata_fields = std::make_unique<MetadataFieldsState>();
  {
    auto fields = objects.metadata_fields->fields.lock();
    if (fields) **fields = default_metadata_fields();
  }
  // A missing or broken settings file leaves the built-in list in force; nothing is logged.
  (void)load_metadata_fields(*objects.metadata_fields);
  return objects;
}

}  // namespace selvane::desktop
