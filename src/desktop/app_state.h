#pragma once
// The five shared state objects every command reaches by type, and the native dialogs. They are
// created once at start-up, in the order below, and live until the process ends.
#include <memory>

#include "desktop/database/database_state.h"
#include "desktop/state/cancellation_state.h"
#include "desktop/state/directory_state.h"
#include "desktop/state/logging_state.h"
#include "desktop/state/metadata_fields_state.h"
#include "desktop/channel.h"

namespace selvane::desktop {

struct AppState {
  LoggingState& logging;
  DirectoryState& directory;
  CancellationState& cancellation;
  DatabaseState& database;
  MetadataFieldsState& metadata_fields;
  desktop::Dialogs& dialogs;
};

// Owns the state objects.
struct StateObjects {
  std::unique_ptr<LoggingState> logging;
  std::unique_ptr<DirectoryState> directory;
  std::unique_ptr<CancellationState> cancellation;
  std::unique_ptr<DatabaseState> database;
  std::unique_ptr<MetadataFieldsState> metadata_fields;

  AppState view(desktop::Dialogs& dialogs) const {
    return AppState{*logging, *directory, *cancellation, *database, *metadata_fields, dialogs};
  }
};

// Creates the workspace (empty), the cancellation state (nothing stopped), the database state (no connection,
// no path) and the metadata fields (the built-in list, then the settings file; a settings file
// that cannot be read or parsed is ignored here), beside the logging state of init_logging.
StateObjects create_state_objects(std::unique_ptr<LoggingState> logging);

}  // namespace selvane::desktop
