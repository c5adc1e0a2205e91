#pragma once
// Import batches: folders of SWC files queued for import, each with default metadata. Adding a batch
// reads its files in parallel and appends them to the workspace without clearing it; no events.
#include "desktop/command.h"

namespace selvane::desktop {

// {directoryPath, recursive?, defaultMetadata?} -> AddBatchResult.
CommandResult add_import_batch(CommandContext& context, const Args& args);
// {directories, recursive?} -> [AddBatchResult], one per folder handled.
CommandResult add_multiple_import_batches(CommandContext& context, const Args& args);
// {} -> [ImportBatch] in the order added.
CommandResult get_import_batches(CommandContext& context, const Args& args);
// {batchId, metadata} -> true; "Batch not found: {}".
CommandResult update_batch_metadata(CommandContext& context, const Args& args);
// {batchId} -> true, also for an unknown id.
CommandResult remove_import_batch(CommandContext& context, const Args& args);
// {} -> true; empties the whole workspace, a loaded folder's files included.
CommandResult clear_import_batches(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
